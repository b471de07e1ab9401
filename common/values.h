// Values as --set takes them: hex as the reports print it (52h) or as 0x52, or decimal (82).
#pragma once

#include <string>

// Reads `text` as a value: hex with an h after it or 0x before it, otherwise decimal. False
// for anything else, a sign included.
bool ReadValue(const std::string& text, long long& value);

// How a value is written, for a refusal of `text`: "hex is written 7Fh or 0x7F, decimal
// 127" where `text` is plain hex digits, as most likely meant, otherwise the same of 52h.
std::string ValueSpellings(const std::string& text);
