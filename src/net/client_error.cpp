/*
 * Joins a fixed phrase, picked by the failure's kind, with the URL of the request when one is set.
 */
#include "net/client_error.h"

#include <string_view>

namespace reda::net {
namespace {

std::string_view kind_text(ClientErrorKind kind) {
    switch (kind) {
        case ClientErrorKind::builder: return "builder error";
        case ClientErrorKind::send: return "error sending request";
        case ClientErrorKind::redirect: return "error following redirect";
        case ClientErrorKind::decode: return "error decoding response body";
        case ClientErrorKind::body: break;
    }
    // Reached by body through its break, and by a value outside the enumerators, so no path ends
    // without a return.
    return "request or response body error";
}

}  // namespace

std::string ClientError::text() const {
    std::string out(kind_text(kind));
    if (!url.empty()) out += " for url (" + url + ")";
    return out;
}

}  // namespace reda::net
