// Test data packed eight into seven as the common bank formats pack it: a byte of top bits,
// bit b for the group's data byte b, then up to seven data bytes.
#pragma once

#include <cstddef>
#include <vector>

inline std::vector<unsigned char> Packed(const std::vector<unsigned>& data) {
    std::vector<unsigned char> out;
    for (size_t g = 0; g < data.size(); g += 7) {
        unsigned char top = 0;
        for (size_t b = 0; b < 7 && g + b < data.size(); ++b)
            top |= static_cast<unsigned char>((data[g + b] >> 7 & 1) << b);
        out.push_back(top);
        for (size_t b = 0; b < 7 && g + b < data.size(); ++b)
            out.push_back(static_cast<unsigned char>(data[g + b] & 0x7F));
    }
    return out;
}
