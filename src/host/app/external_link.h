// Which addresses `openExternal` may hand to the system: the pattern
//   ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
// with \w the Unicode word characters. Only the start is anchored.
#pragma once

#include <string_view>

namespace reda::host {

// Whether the code point counts as a word character (\w, Unicode sense).
bool is_word_char(char32_t cp);

// Whether `url` (UTF-8) matches the external-link pattern.
bool external_link_allowed(std::string_view url);

}  // namespace reda::host
