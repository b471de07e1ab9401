// Positions as kolbex-diff's explanations print them and kolbex-send's --set takes them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Counted from the data offset: four hex digits, eight inside the header (as kolbex's
// difference lines print a negative position).
inline std::string Position(size_t index, int dataOffset) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x",
                  static_cast<unsigned>(index) - static_cast<unsigned>(dataOffset));
    return text;
}
