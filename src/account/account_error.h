// How an account service failed, and the one place that turns that into the
// user's text.
#pragma once

#include <string>
#include <utility>

#include "net/client_error.h"

namespace reda::account {

enum class AccountErrorKind {
    exchange,      // the HTTP exchange itself failed
    login_answer,  // a 2xx login answer whose body is late, broken off or not a login record
};

struct AccountError {
    AccountErrorKind kind;
    net::ClientError cause;  // how the exchange, or the reading of the answer, failed

    // The client's text, or "登录响应解析失败：{client text}" for a login
    // answer that could not be read.
    std::string text() const;
};

// A failure of the exchange itself, reported in the client's words.
inline AccountError exchange_failed(net::ClientError cause) {
    return {.kind = AccountErrorKind::exchange, .cause = std::move(cause)};
}

template <class T>
using AccountResult = Outcome<T, AccountError>;

}  // namespace reda::account
