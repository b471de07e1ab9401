// Dumps as devices make them, the checksum worked out here on its own rather than by the
// rules under test.
#pragma once

#include <string>
#include <vector>

// `header`, then `data`, the checksum of [start, end of data) by the rule of that option
// name, `trailing`, F7.
inline std::vector<unsigned char> DeviceDump(const std::vector<unsigned char>& header,
                                             const std::vector<unsigned char>& data, size_t start,
                                             const std::string& rule,
                                             const std::vector<unsigned char>& trailing = {}) {
    std::vector<unsigned char> d = header;
    d.insert(d.end(), data.begin(), data.end());
    unsigned sum = 0, x = 0;
    for (size_t i = start; i < d.size(); ++i) {
        sum += d[i];
        x ^= d[i];
    }
    unsigned char high = (sum >> 7) & 0x7F, low = sum & 0x7F;
    if (rule == "sum14-high") {
        d.insert(d.end(), {high, low});
    } else if (rule == "sum14-low") {
        d.insert(d.end(), {low, high});
    } else {
        unsigned value = rule == "twos"     ? 128 - sum % 128
                         : rule == "sum"    ? sum
                         : rule == "ones"   ? ~sum
                         : rule == "sum-a5" ? sum + 0xA5
                                            : x;
        d.push_back(static_cast<unsigned char>(value & 0x7F));
    }
    d.insert(d.end(), trailing.begin(), trailing.end());
    d.push_back(0xF7);
    return d;
}
