/*
 * Gives an account failure its user text, adding a prefix only for unreadable login answers.
 */
#include "account/account_error.h"

namespace reda::account {

std::string AccountError::text() const {
    switch (kind) {
        case AccountErrorKind::login_answer: return "登录响应解析失败：" + cause.text();
        case AccountErrorKind::exchange: break;
    }
    return cause.text();
}

}  // namespace reda::account
