#include "core/core_error.h"

namespace reda::core {

std::string to_text(CoreError error) {
    switch (error) {
        case CoreError::not_found: return "未找到 mihomo/clash 内核";
        case CoreError::version_check_timed_out: return "内核版本检测超时";
    }
    return {};
}

}  // namespace reda::core
