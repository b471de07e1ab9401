// Positions as kolbex-diff's explanations print them and kolbex-send's --set takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Counted from the data offset: four hex digits, eight inside the header (as kolbex's
// difference lines print a negative position).
inline std::string Position(size_t index, int dataOffset) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x",
                  static_cast<unsigned>(index) - static_cast<unsigned>(dataOffset));
    return text;
}

// A position as the report prints it: one to eight hex digits, a 32-bit two's complement.
inline bool ParsePosition(const std::string& text, int32_t& position) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    position = static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(text.c_str(), 0, 16)));
    return true;
}
