/*
 * Computes checksums over a byte range and converts a rule with its range to and from option text.
 * Sums goes over the range once; ChecksumBytes turns those totals into a rule's stored bytes, and
 * Holds compares them with the bytes of a dump, so the same totals serve several rules. The table
 * is the one source for the lookup by name and for the names listed in refusals.
 */
#include "common/checksum_rules.h"

#include "common/position.h"

// In fiftieths the shares are 40 + 4 * 1 + 2 * 3 = 50; a new row has to take its share from the
// others.
const ChecksumRule CHECKSUM_RULES[7] = {
    {"twos", "the 7-bit two's complement of the sum", ChecksumKind::TwosComplement, 1, false,
     4.0 / 5},
    {"sum", "the 7-bit sum", ChecksumKind::Sum, 1, false, 1.0 / 50},
    {"ones", "the ones' complement of the 7-bit sum", ChecksumKind::OnesComplement, 1, false,
     1.0 / 50},
    {"sum-a5", "the 7-bit sum plus A5h", ChecksumKind::SumPlusA5, 1, false, 1.0 / 50},
    {"xor", "the XOR", ChecksumKind::Xor, 1, false, 1.0 / 50},
    {"sum14-high", "a 14-bit sum, high 7 bits first,", ChecksumKind::Sum14, 2, true, 3.0 / 50},
    {"sum14-low", "a 14-bit sum, low 7 bits first,", ChecksumKind::Sum14, 2, false, 3.0 / 50},
};

const ChecksumRule* FindChecksumRule(const std::string& option) {
    for (const ChecksumRule& rule : CHECKSUM_RULES) {
        if (option == rule.option)
            return &rule;
    }
    return nullptr;
}

std::string ChecksumOption(const ChecksumRule& rule, size_t first, size_t last, size_t at,
                           int dataOffset) {
    std::string text = std::string(rule.option) + ":" + Position(first, dataOffset) + "-" +
                       Position(last, dataOffset);
    // Appended piece by piece: GCC 12 warns wrongly of "..." + std::string&&.
    if (at != 0) {
        text += '@';
        text += Position(at, dataOffset);
    }
    return text;
}

// An empty range gives zeros.
RangeSums Sums(const std::vector<unsigned char>& d, size_t start, size_t end) {
    RangeSums r;
    for (size_t i = start; i < end; ++i) {
        r.sum += d[i];
        r.xorred ^= d[i];
    }
    return r;
}

void ChecksumBytes(const ChecksumRule& rule, RangeSums r, unsigned char bytes[2]) {
    unsigned value = 0;
    switch (rule.kind) {
        case ChecksumKind::TwosComplement:
            // A sum of 300 leaves 44, and 128 - 44 = 84. A remainder of 0 would give 128, which
            // the outer % brings back to 0.
            value = (128 - r.sum % 128) % 128;
            break;
        case ChecksumKind::Sum:
            value = r.sum & 0x7F;
            break;
        case ChecksumKind::OnesComplement:
            value = ~r.sum & 0x7F;
            break;
        case ChecksumKind::SumPlusA5:
            value = (r.sum + 0xA5) & 0x7F;
            break;
        case ChecksumKind::Xor:
            value = r.xorred & 0x7F;
            break;
        case ChecksumKind::Sum14: {
            // A sum of 300 gives high 2 and low 44.
            unsigned char high = (r.sum >> 7) & 0x7F, low = r.sum & 0x7F;
            bytes[0] = rule.highFirst ? high : low;
            bytes[1] = rule.highFirst ? low : high;
            return;
        }
    }
    // One-byte rules leave bytes[1] as the caller set it.
    bytes[0] = static_cast<unsigned char>(value);
}

// The caller makes sure that `at`, and `at + 1` for a two-byte rule, lie inside `d`.
bool Holds(const ChecksumRule& rule, const std::vector<unsigned char>& d, size_t at, RangeSums r) {
    unsigned char expected[2] = {0, 0};
    ChecksumBytes(rule, r, expected);
    return d[at] == expected[0] && (rule.bytes == 1 || d[at + 1] == expected[1]);
}

namespace {

std::string RuleNames() {
    std::string names;
    for (const ChecksumRule& rule : CHECKSUM_RULES)
        names += std::string(names.empty() ? "" : ", ") + rule.option;
    return names;
}

}  // namespace

// Each mark is looked for from the one before it, so the dash in a name such as sum14-high is
// passed over. In sum:0005-0044@0046 the marks are at 3, 8 and 13. A missing mark makes the next
// search start at the end and find nothing. On failure `edit` may be partly filled.
std::string ParseChecksumEdit(const std::string& text, ChecksumEdit& edit) {
    size_t colon = text.find(':');
    size_t dash = text.find('-', colon == std::string::npos ? text.size() : colon);
    size_t atSign = text.find('@', dash == std::string::npos ? text.size() : dash);
    edit.placed = atSign != std::string::npos;
    if (colon == std::string::npos || dash == std::string::npos ||
        !ParsePosition(text.substr(colon + 1, dash - colon - 1), edit.first) ||
        !ParsePosition(
            text.substr(dash + 1, atSign == std::string::npos ? atSign : atSign - dash - 1),
            edit.last) ||
        (edit.placed && !ParsePosition(text.substr(atSign + 1), edit.at))) {
        return "--checksum '" + text + "': not RULE:FIRST-LAST[@POS] (RULE one of " + RuleNames() +
               ")";
    }
    std::string name = text.substr(0, colon);
    edit.rule = FindChecksumRule(name);
    if (edit.rule == nullptr)
        return "--checksum " + text + ": no rule " + name + " (" + RuleNames() + ")";
    edit.text = text;
    return "";
}
