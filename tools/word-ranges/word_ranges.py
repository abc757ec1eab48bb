#!/usr/bin/env python3
"""Writes src/host/app/external_link_word_ranges.inc: the code points the
external-link check counts as word characters, as inclusive ranges.

They are the word characters of the Unicode regular expressions the page's
pattern is written in: the general categories L*, M*, Nd, Nl and Pc, the two
joiners U+200C and U+200D, and the letter-like circled and squared capitals
(U+24B6-24E9, U+1F130-1F149, U+1F150-1F169, U+1F170-1F189). The character
data is Python's own unicodedata, which must be of the Unicode version the
table names.

  word_ranges.py            prints the table
  word_ranges.py --check F  exits 0 when F is the table byte for byte, 1 when
                            it differs, 77 when this Python's Unicode data is
                            another version (nothing to compare against)
"""
import sys
import unicodedata

UNICODE_VERSION = "14.0.0"
EXTRA = [(0x200C, 0x200D), (0x24B6, 0x24E9), (0x1F130, 0x1F149), (0x1F150, 0x1F169), (0x1F170, 0x1F189)]
LINE_LIMIT = 116  # the C++ line length (.clang-format: 120) less the indent of the including array

HEADER = """// Word characters in the Unicode sense (letters, marks, decimal digits,
// letter numbers, connector punctuation such as "_", the joiners, and the
// letter-like circled and squared capitals), as inclusive code point ranges in
// ascending order. Generated from Unicode 14.0.0 character data by
// tools/word-ranges/word_ranges.py (the test host.word_ranges checks it):
//   category in L*, M*, Nd, Nl, Pc; U+200C, U+200D; U+24B6-24E9,
//   U+1F130-1F149, U+1F150-1F169, U+1F170-1F189
"""


def is_word(cp):
    category = unicodedata.category(chr(cp))
    if category[0] in "LM" or category in ("Nd", "Nl", "Pc"):
        return True
    return any(first <= cp <= last for first, last in EXTRA)


def ranges():
    found = []
    for cp in range(0x110000):
        if not is_word(cp):
            continue
        if found and found[-1][1] == cp - 1:
            found[-1][1] = cp
        else:
            found.append([cp, cp])
    return found


def table():
    lines, line = [], ""
    for first, last in ranges():
        item = "{0x%X, 0x%X}," % (first, last)
        if line and len(line) + 1 + len(item) > LINE_LIMIT:
            lines.append(line)
            line = item
        else:
            line = f"{line} {item}" if line else item
    lines.append(line)
    return HEADER + "\n".join(lines) + "\n"


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        if unicodedata.unidata_version != UNICODE_VERSION:
            print(f"this Python has Unicode {unicodedata.unidata_version}, the table {UNICODE_VERSION}: not checked")
            return 77
        with open(argv[2], encoding="utf-8") as f:
            if f.read() == table():
                return 0
        print(f"{argv[2]} is not what tools/word-ranges/word_ranges.py writes; run it and compare")
        return 1
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    sys.stdout.write(table())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
