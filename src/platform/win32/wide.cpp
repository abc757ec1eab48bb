/*
 * Converts between UTF-8 and UTF-16 in two passes: a first call measures, a second fills a string
 * of exactly that size. Both narrowing functions share one helper and differ only in the flag they
 * pass.
 */
#include "platform/win32/wide.h"

namespace reda::platform::win32 {

std::wstring widen(std::string_view text) {
    // The API treats a zero length as an error, so empty text is answered before the call.
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

namespace {

std::optional<std::string> convert(std::wstring_view text, DWORD flags) {
    if (text.empty()) return std::string();
    const int n =
        ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    // With WC_ERR_INVALID_CHARS an unpaired surrogate makes the measuring call return 0, which
    // narrow_strict passes on as nullopt.
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

std::string narrow(std::wstring_view text) { return convert(text, 0).value_or(std::string()); }

std::optional<std::string> narrow_strict(std::wstring_view text) { return convert(text, WC_ERR_INVALID_CHARS); }

}  // namespace reda::platform::win32
