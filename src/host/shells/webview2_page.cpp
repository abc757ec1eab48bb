// The page's requests in the WebView2 shell: every request to the page origin
// is answered here, from the embedded page; none reaches the network, not
// even one that cannot be read.
#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <optional>
#include <string>

#include "host/shells/webview2_shell.h"
#include "platform/win32/wide.h"

namespace reda::host {

HRESULT Win32Shell::on_resource(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
    std::optional<ServedFile> file;
    Com<wv::ICoreWebView2WebResourceRequest> request;
    CoString uri;
    if (SUCCEEDED(args->get_Request(request.put())) && request && SUCCEEDED(request->get_Uri(uri.put()))) {
        file = core_.serve(utf8(uri));
    }

    Com<IStream> body;
    std::wstring headers;
    int status = 404;
    const wchar_t* reason = L"Not Found";
    if (file) {
        *body.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                          static_cast<UINT>(file->bytes.size()));
        if (body) {
            headers = L"Content-Type: " + platform::win32::widen(file->content_type);
            status = 200;
            reason = L"OK";
        } else {
            status = 500;
            reason = L"Internal Server Error";
        }
    }
    Com<wv::ICoreWebView2WebResourceResponse> response;
    HRESULT hr = env_->CreateWebResourceResponse(body.get(), status, reason, headers.c_str(), response.put());
    if (SUCCEEDED(hr)) hr = args->put_Response(response.get());
    if (FAILED(hr)) std::fprintf(stderr, "a page request could not be answered: %s\n", hresult_text(hr).c_str());
    return hr;
}

}  // namespace reda::host
