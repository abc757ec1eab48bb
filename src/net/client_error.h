// How an exchange of the HTTP client failed, and the one place that turns
// that into the short English text by which it reaches the page. The text
// never carries the underlying cause; where a request is named, the text ends
// with its URL.
#pragma once

#include <string>

#include "common/result.h"

namespace reda::net {

enum class ClientErrorKind {
    builder,   // the client could not be set up, or the URL is unusable
    send,      // no answer head in time: name, connection, TLS, sending or the wait failed
    redirect,  // more redirects than the profile follows
    decode,    // the body did not arrive in time
    body,      // the transfer broke off while the body was read
};

struct ClientError {
    ClientErrorKind kind;
    std::string url{};  // the request concerned; empty when none is named
    // No answer came before the deadline. The text does not say so (the
    // account services' texts are fixed); callers that decide by it may.
    bool timed_out = false;

    // "builder error", "error sending request", … followed by
    // " for url ({url})" when a URL is named.
    std::string text() const;
};

template <class T>
using ClientResult = Outcome<T, ClientError>;

}  // namespace reda::net
