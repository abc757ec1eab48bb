// What each platform's part of the sandbox provides (posix/sandbox_os.cpp,
// win32/sandbox_os.cpp) to the shared part (sandbox.cpp).
#pragma once

#include <optional>
#include <string>

namespace reda::test {

namespace os {

std::optional<std::string> get_env(const std::string& k);
// Sets the variable, or removes it when `v` is empty.
void put_env(const std::string& k, const std::optional<std::string>& v);

}  // namespace os
}  // namespace reda::test
