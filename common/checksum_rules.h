// The checksum rules that sysex dumps use, named once for every program: kolbex-diff finds
// them, kolbex-send applies them. A checksum is stored right after the range it covers: most
// often right before the F7, in one family before two more bytes (the message's length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ChecksumKind { TwosComplement, Sum, OnesComplement, SumPlusA5, Xor, Sum14 };

struct ChecksumRule {
    const char* option;  // as kolbex-send's --checksum takes it
    const char* name;    // as kolbex-diff's explanations say it
    ChecksumKind kind;
    int bytes;  // 1, or 2 for the 14-bit sums
    bool highFirst;
    // Its share of the chance that the finder names a checksum that is not there: the common
    // rule gets most of it, so that two dumps (14 bits) suffice for it at the likeliest start;
    // the shares add up to 1.
    double share;
};

// Every rule, the likeliest first.
extern const ChecksumRule CHECKSUM_RULES[7];

// The rule of that option name, or null.
const ChecksumRule* FindChecksumRule(const std::string& option);

// The rule over first...last as kolbex-send's --checksum takes it, "twos:0000-003f", with
// "@POS" where `at` is not 0 (a checksum not right before the F7).
std::string ChecksumOption(const ChecksumRule& rule, size_t first, size_t last, size_t at,
                           int dataOffset);

// The sum and the XOR of the bytes of a range.
struct RangeSums {
    unsigned sum = 0;
    unsigned xorred = 0;
};

// Of d[start, end).
RangeSums Sums(const std::vector<unsigned char>& d, size_t start, size_t end);

// The checksum's bytes for a range whose sums are `r`, in the order they are stored.
void ChecksumBytes(const ChecksumRule& rule, RangeSums r, unsigned char bytes[2]);

// Whether the checksum stored at d[at] (and d[at + 1] for a 14-bit sum) is `rule`'s of the
// range whose sums are `r`.
bool Holds(const ChecksumRule& rule, const std::vector<unsigned char>& d, size_t at, RangeSums r);

// One --checksum: the rule and its range, both ends included, in the report's positions,
// and where the checksum goes when it is not right before the F7.
struct ChecksumEdit {
    std::string text;
    const ChecksumRule* rule = nullptr;
    int32_t first = 0;
    int32_t last = 0;
    bool placed = false;
    int32_t at = 0;
};

// Parses "RULE:FIRST-LAST[@POS]". Empty on success, otherwise the message.
std::string ParseChecksumEdit(const std::string& text, ChecksumEdit& edit);
