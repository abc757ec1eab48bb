# Script mode: writes OUTPUT, a C++ source holding the bytes of INPUT (a PEM
# bundle) as a byte array, so no compiler limit on string literals applies.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# 32 bytes per line (CMake's regular expressions have no counted repeats).
string(REPEAT "[0-9a-f][0-9a-f]" 32 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${INPUT}; do not edit.
#include <string_view>

namespace reda::net {
namespace {
const unsigned char roots[${size}] = {
${bytes}
};
}  // namespace

std::string_view embedded_public_roots() {
    return std::string_view(reinterpret_cast<const char*>(roots), sizeof roots);
}

}  // namespace reda::net
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
