#include "diff/explain.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/checksum_rules.h"

namespace {

// Fewer than this many bytes all below 10h are no sign of nibble-split data; nor is a run that
// leaves more than a quarter of the message out, as a device splits its whole payload.
constexpr size_t MIN_NIBBLE_RUN = 8;
// ... nor are runs of mostly zeros, as padding is.
constexpr size_t MIN_NONZERO_NIBBLES = 4;
// Ranges may start anywhere in the first 16 bytes after F0.
constexpr size_t LAST_START = 16;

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
    size_t checksumStart = 0;           // the range is [checksumStart, the checksum)
    std::vector<unsigned char> nibble;  // per index: inside a nibble-split run
    std::vector<uint32_t> nibblePair;   // per index in a run: the first byte of its pair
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
    f.nibble.assign(length, 0);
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
    // The sums of each allowed range, for both places a checksum can end: the range stops at
    // the byte before F7 (one checksum byte) or the one before that (a 14-bit sum).
    std::vector<size_t> allowed;
    for (size_t s : starts) {
        if (s <= shared && s + 3 < length)
            allowed.push_back(s);
    }
    // Only a checksum place whose bytes vary between dumps can be told from a constant.
    bool varies[2] = {false, false};
    for (int bytes = 1; bytes <= 2; ++bytes) {
        size_t at = length - 1 - static_cast<size_t>(bytes);
        for (const Dump* d : same) {
            for (size_t b = 0; b < static_cast<size_t>(bytes); ++b)
                varies[bytes - 1] = varies[bytes - 1] || (*d)[at + b] != (*same[0])[at + b];
        }
    }
    std::vector<RangeSums> sums[2];
    for (int bytes = 1; bytes <= 2; ++bytes) {
        size_t end = length - 1 - static_cast<size_t>(bytes);
        for (size_t s : allowed) {
            for (const Dump* d : same) {
                sums[bytes - 1].push_back(varies[bytes - 1] && s < end ? Sums(*d, s, end)
                                                                       : RangeSums{});
            }
        }
    }
    // How many of the dumps differ from one another.
    std::vector<const Dump*> sorted = same;
    // All of one length: compared as plain bytes.
    auto before = [length](const Dump* a, const Dump* b) {
        return std::memcmp(a->data(), b->data(), length) < 0;
    };
    std::sort(sorted.begin(), sorted.end(), before);
    size_t distinct = 1;
    for (size_t k = 1; k < sorted.size(); ++k)
        distinct += before(sorted[k - 1], sorted[k]);
    for (const ChecksumRule& rule : CHECKSUM_RULES) {
        size_t at = length - 1 - static_cast<size_t>(rule.bytes);
        if (distinct < rule.minDumps)
            continue;
        for (size_t k = 0; varies[rule.bytes - 1] && f.checksum == nullptr && k < allowed.size();
             ++k) {
            if (allowed[k] >= at)
                continue;
            bool all = true;
            for (size_t j = 0; all && j < same.size(); ++j)
                all = Holds(rule, *same[j], at, sums[rule.bytes - 1][k * same.size() + j]);
            if (all) {
                f.checksum = &rule;
                f.checksumStart = allowed[k];
            }
        }
        if (f.checksum != nullptr)
            break;
    }
    // Runs of data bytes below 10h in every dump, not mere padding.
    std::vector<unsigned char> low(length, 1);
    for (const Dump* d : same) {
        for (size_t k = 0; k < length; ++k)
            low[k] &= (*d)[k] < 0x10;
    }
    const unsigned char* lows = low.data();
    for (size_t i = 1; i + 1 < length;) {
        const void* first = std::memchr(lows + i, 1, length - 1 - i);
        if (first == nullptr)
            break;
        i = static_cast<size_t>(static_cast<const unsigned char*>(first) - lows);
        const void* last = std::memchr(lows + i, 0, length - 1 - i);
        size_t end = last == nullptr
                         ? length - 1
                         : static_cast<size_t>(static_cast<const unsigned char*>(last) - lows);
        bool run = end - i >= MIN_NIBBLE_RUN && (end - i) * 4 >= length * 3;
        for (const Dump* d : same) {
            size_t nonzero = 0;
            for (size_t k = i; run && k < end; ++k)
                nonzero += (*d)[k] != 0;
            run = run && nonzero >= MIN_NONZERO_NIBBLES;
        }
        // Paired from the data offset where the run holds it (a header's low bytes, as a
        // device number, often come right before), else from the run's start; an odd byte
        // at the end belongs to no pair.
        size_t origin = dataOffset > 0 && static_cast<size_t>(dataOffset) >= i &&
                                static_cast<size_t>(dataOffset) < end
                            ? static_cast<size_t>(dataOffset)
                            : i;
        for (size_t k = origin; run && k < origin + (end - origin) / 2 * 2; ++k) {
            f.nibble[k] = 1;
            f.nibblePair[k] = static_cast<uint32_t>(origin + (k - origin) / 2 * 2);
        }
        i = end;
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
    // Packed eight into seven: only a group's top-bit byte and one byte of its seven changed,
    // and the top-bit byte only in that byte's bit. Worked out once per group.
    size_t group = SIZE_MAX, data = 0;
    bool packed = false;
    for (size_t i = 1; i + 1 < length; ++i) {
        if (before[i] == after[i]) {
            continue;
        }
        if (f.checksum != nullptr) {
            size_t at = length - 1 - static_cast<size_t>(f.checksum->bytes);
            if (i >= at) {
                std::string range = pos(f.checksumStart) + "..." + pos(at - 1);
                std::string what = f.checksum->bytes == 1 ? "the checksum: "
                                   : (i == at) == f.checksum->highFirst
                                       ? "the high byte of the checksum: "
                                       : "the low byte of the checksum: ";
                // Ends with the option that makes kolbex-send apply the same rule.
                out.push_back({i, "checksum",
                               "Offset " + pos(i) + " is " + what + f.checksum->name + " of " +
                                   range + ", in " + std::to_string(f.dumps) +
                                   " dumps (kolbex-send --checksum=" + f.checksum->option + ":" +
                                   pos(f.checksumStart) + "-" + pos(at - 1) + ")",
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
        if (i < groupStart) {
            continue;
        }
        size_t g = groupStart + (i - groupStart) / 8 * 8;
        if (g != group) {
            // The group's changed bytes: its first two, and how many.
            group = g;
            size_t changed[2] = {0, 0};
            int count = 0;
            for (size_t k = g; k < g + 8 && k < length; ++k) {
                if (before[k] != after[k] && count++ < 2)
                    changed[count - 1] = k;
            }
            data = changed[1];
            packed = g + 8 < length && count == 2 && changed[0] == g &&
                     (before[g] ^ after[g]) == (1u << (data - g - 1));
        }
        if (!packed) {
            continue;
        }
        unsigned bit = static_cast<unsigned>(data - g - 1);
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
