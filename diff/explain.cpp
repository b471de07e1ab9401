#include "diff/explain.h"

#include <algorithm>
#include <cstdio>

namespace {

// Checksums stored right before the F7, over a range that ends at them.
struct ChecksumRule {
    const char* name;
    int bytes;  // 1, or 2 for the 14-bit sums
    bool highFirst;
};

const ChecksumRule kChecksums[] = {
    {"the 7-bit two's complement of the sum", 1, false},
    {"the 7-bit sum", 1, false},
    {"the ones' complement of the 7-bit sum", 1, false},
    {"the 7-bit sum plus A5h", 1, false},
    {"the XOR", 1, false},
    {"a 14-bit sum, high 7 bits first,", 2, true},
    {"a 14-bit sum, low 7 bits first,", 2, false},
};

// Fewer than this many bytes all below 10h are no sign of nibble-split data.
constexpr size_t MIN_NIBBLE_RUN = 8;
// ... nor are runs of mostly zeros, as padding is.
constexpr size_t MIN_NONZERO_NIBBLES = 4;
// Ranges may start anywhere in the first 16 bytes after F0.
constexpr size_t LAST_START = 16;

bool Holds(const ChecksumRule& rule, const Dump& d, size_t start) {
    size_t end = d.size() - 1 - static_cast<size_t>(rule.bytes);
    unsigned sum = 0, xorred = 0;
    for (size_t i = start; i < end; ++i) {
        sum += d[i];
        xorred ^= d[i];
    }
    unsigned stored = d[end];
    switch (&rule - kChecksums) {
        case 0:
            return stored == ((128 - sum % 128) % 128);
        case 1:
            return stored == (sum & 0x7F);
        case 2:
            return stored == (~sum & 0x7F);
        case 3:
            return stored == ((sum + 0xA5) & 0x7F);
        case 4:
            return stored == (xorred & 0x7F);
        default: {
            unsigned high = (sum >> 7) & 0x7F, low = sum & 0x7F;
            unsigned next = d[end + 1];
            return rule.highFirst ? (stored == high && next == low)
                                  : (stored == low && next == high);
        }
    }
}

std::string Position(size_t index, int dataOffset) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x",
                  static_cast<unsigned>(index) - static_cast<unsigned>(dataOffset));
    return text;
}

}  // namespace

// What holds in every dump of one length.
struct LengthFindings {
    int dumps = 0;
    const ChecksumRule* checksum = nullptr;
    size_t checksumStart = 0;  // the range is [checksumStart, the checksum)
    std::vector<bool> nibble;  // per index: inside a nibble-split run
    std::vector<size_t> nibblePair;  // per index in a run: the first byte of its pair
};

DumpCorpus::DumpCorpus(std::vector<const Dump*> dumps, int dataOffset)
    : dumps(std::move(dumps)), dataOffset(dataOffset) {}

DumpCorpus::~DumpCorpus() = default;

const LengthFindings& DumpCorpus::For(size_t length) const {
    auto& found = findings_[length];
    if (found) {
        return *found;
    }
    found = std::make_unique<LengthFindings>();
    LengthFindings& f = *found;
    std::vector<const Dump*> same;
    for (const Dump* d : dumps) {
        if (d->size() == length)
            same.push_back(d);
    }
    f.dumps = static_cast<int>(same.size());
    f.nibble.assign(length, false);
    f.nibblePair.assign(length, 0);
    if (same.size() < 2 || length < 4) {
        return f;
    }
    // A range starts after a header that every dump shares.
    size_t shared = 0;
    while (shared < length) {
        bool equal = true;
        for (const Dump* d : same)
            equal = equal && (*d)[shared] == (*same[0])[shared];
        if (!equal)
            break;
        ++shared;
    }
    std::vector<size_t> starts;
    if (dataOffset >= 1 && static_cast<size_t>(dataOffset) <= LAST_START + 1)
        starts.push_back(static_cast<size_t>(dataOffset));
    for (size_t s = 1; s <= LAST_START; ++s) {
        if (s != static_cast<size_t>(dataOffset))
            starts.push_back(s);
    }
    for (const ChecksumRule& rule : kChecksums) {
        size_t at = length - 1 - static_cast<size_t>(rule.bytes);
        if (at < 2)
            continue;
        // Claimed only where two dumps tell it from a constant.
        bool varies = false;
        for (const Dump* d : same) {
            for (int b = 0; b < rule.bytes; ++b)
                varies = varies || (*d)[at + static_cast<size_t>(b)] != (*same[0])[at + static_cast<size_t>(b)];
        }
        if (!varies)
            continue;
        for (size_t s : starts) {
            if (s >= at || s > shared)
                continue;
            bool all = true;
            for (const Dump* d : same)
                all = all && Holds(rule, *d, s);
            if (all) {
                f.checksum = &rule;
                f.checksumStart = s;
                break;
            }
        }
        if (f.checksum != nullptr)
            break;
    }
    // Runs of data bytes below 10h in every dump, not mere padding.
    for (size_t i = 1; i + 1 < length;) {
        size_t end = i;
        while (end + 1 < length) {
            bool low = true;
            for (const Dump* d : same)
                low = low && (*d)[end] < 0x10;
            if (!low)
                break;
            ++end;
        }
        bool run = end - i >= MIN_NIBBLE_RUN;
        for (const Dump* d : same) {
            size_t nonzero = 0;
            for (size_t k = i; k < end; ++k)
                nonzero += (*d)[k] != 0;
            run = run && nonzero >= MIN_NONZERO_NIBBLES;
        }
        // Paired from the run's start; an odd byte at its end belongs to no pair.
        for (size_t k = i; run && k < i + (end - i) / 2 * 2; ++k) {
            f.nibble[k] = true;
            f.nibblePair[k] = i + (k - i) / 2 * 2;
        }
        i = end + 1;
    }
    return f;
}

std::vector<Explanation> Explain(const DumpCorpus& corpus, const Dump& before, const Dump& after) {
    std::vector<Explanation> out;
    const size_t length = before.size();
    if (after.size() != length || length < 4) {
        return out;
    }
    const LengthFindings& f = corpus.For(length);
    const int offset = corpus.dataOffset;
    auto pos = [offset](size_t i) { return Position(i, offset); };
    size_t groupStart = static_cast<size_t>(std::max(offset, 1));
    for (size_t i = 1; i + 1 < length; ++i) {
        if (before[i] == after[i]) {
            continue;
        }
        if (f.checksum != nullptr) {
            size_t at = length - 1 - static_cast<size_t>(f.checksum->bytes);
            if (i >= at) {
                std::string range = pos(f.checksumStart) + "..." + pos(at - 1);
                std::string what = f.checksum->bytes == 1
                                       ? "the checksum: "
                                       : (i == at) == f.checksum->highFirst
                                             ? "the high byte of the checksum: "
                                             : "the low byte of the checksum: ";
                out.push_back({i, "checksum",
                               "Offset " + pos(i) + " is " + what + f.checksum->name +
                                   " of " + range + ", in " + std::to_string(f.dumps) + " dumps",
                               f.dumps});
                continue;
            }
        }
        if (f.nibble[i]) {
            size_t a = f.nibblePair[i];
            auto low = [a](const Dump& d) { return d[a] | (d[a + 1] << 4); };
            auto high = [a](const Dump& d) { return (d[a] << 4) | d[a + 1]; };
            char text[160];
            std::snprintf(text, sizeof text,
                          "Offset %s is half of the nibble-split byte %s...%s: %02Xh -> %02Xh "
                          "low nibble first, %02Xh -> %02Xh high nibble first, in %d dumps",
                          pos(i).c_str(), pos(a).c_str(), pos(a + 1).c_str(), low(before),
                          low(after), high(before), high(after), f.dumps);
            out.push_back({i, "nibbles", text, f.dumps, low(before), low(after)});
            continue;
        }
        // Packed eight into seven: only this group's top-bit byte and one byte of its seven
        // changed, and the top-bit byte only in that byte's bit.
        if (i < groupStart) {
            continue;
        }
        size_t g = groupStart + (i - groupStart) / 8 * 8;
        if (g + 8 >= length) {
            continue;
        }
        std::vector<size_t> changed;
        for (size_t k = g; k < g + 8; ++k) {
            if (before[k] != after[k])
                changed.push_back(k);
        }
        if (changed.size() != 2 || changed[0] != g) {
            continue;
        }
        size_t data = changed[1];
        unsigned bit = static_cast<unsigned>(data - g - 1);
        if ((before[g] ^ after[g]) != (1u << bit)) {
            continue;
        }
        int oldValue = before[data] | (((before[g] >> bit) & 1) << 7);
        int newValue = after[data] | (((after[g] >> bit) & 1) << 7);
        char text[160];
        if (i == g) {
            std::snprintf(text, sizeof text,
                          "Offset %s is packed eight into seven: its bit %u is the top bit of %s",
                          pos(g).c_str(), bit, pos(data).c_str());
        } else {
            std::snprintf(text, sizeof text,
                          "Offset %s is packed eight into seven, its top bit in %s: %02Xh (%03d) "
                          "-> %02Xh (%03d) unpacked",
                          pos(data).c_str(), pos(g).c_str(), oldValue, oldValue, newValue,
                          newValue);
        }
        out.push_back({i, "packed", text, 2, oldValue, newValue});
    }
    return out;
}
