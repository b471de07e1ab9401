/*
 * Reads a typed number by settling its base from its suffix or prefix before checking the digits
 * left, and words the accepted spellings for a refusal.
 */
#include "common/values.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char* const HEX_DIGITS = "0123456789abcdefABCDEF";

}  // namespace

bool ReadValue(const std::string& text, long long& value) {
    std::string digits = text;
    int base = 10;
    // The suffix is tested first and rules out the prefix branch, so "0x52h" leaves "0x52", whose
    // x fails the digit check.
    if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) {
        digits.pop_back();
        base = 16;
    } else if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) {
        digits = digits.substr(2);
        base = 16;
    }
    // Twelve digits at most: no overflow, and anything larger is no value of a dump.
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of(base == 16 ? HEX_DIGITS : "0123456789") != std::string::npos)
        return false;
    // Set only here, so a refusal leaves the caller's value untouched.
    value = std::strtoll(digits.c_str(), nullptr, base);
    return true;
}

std::string ValueSpellings(const std::string& text) {
    unsigned value = 0x52;
    // Four digits at most: "7F" gives 127, while "12345" keeps the 52h example.
    if (!text.empty() && text.size() <= 4 &&
        text.find_first_not_of(HEX_DIGITS) == std::string::npos)
        value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16));
    char spelled[64];
    std::snprintf(spelled, sizeof spelled, "hex is written %02Xh or 0x%02X, decimal %u", value,
                  value, value);
    return spelled;
}
