// Prints how Windows splits its command line: the raw line first, then one
// line per argument after the program, each as "[" + hex of its UTF-8 bytes
// + "]", so tests can compare exactly what arrived.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
    const wchar_t* raw = ::GetCommandLineW();
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(raw, &argc);
    auto utf8 = [](const wchar_t* w) {
        int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
        return s;
    };
    std::printf("%s\n", utf8(raw).c_str());
    for (int i = 1; i < argc; ++i) {
        std::printf("[");
        for (unsigned char c : utf8(argv[i])) std::printf("%02x", c);
        std::printf("]\n");
    }
    return argc - 1;
}
