#include "analysis/length_findings.h"

#include <algorithm>
#include <cstring>

#include "common/position.h"

namespace {

// Fewer than this many bytes all below 10h are no sign of nibble-split data; nor is a run that
// leaves more than a quarter of the message out, as a device splits its whole payload.
constexpr size_t MIN_NIBBLE_RUN = 8;
// ... nor are runs of mostly zeros, as padding is.
constexpr size_t MIN_NONZERO_NIBBLES = 4;
// Ranges may start anywhere in the first 16 bytes after F0.
constexpr size_t LAST_START = 16;

void FindChecksum(const std::vector<const Dump*>& same, size_t length, int dataOffset,
                  LengthFindings& f) {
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
    if (allowed.empty())
        return;
    // Only a checksum place whose bytes vary between dumps can be told from a constant.
    bool varies[2] = {false, false};
    for (int bytes = 1; bytes <= 2; ++bytes) {
        size_t at = length - 1 - static_cast<size_t>(bytes);
        for (const Dump* d : same) {
            for (size_t b = 0; b < static_cast<size_t>(bytes); ++b)
                varies[bytes - 1] = varies[bytes - 1] || (*d)[at + b] != (*same[0])[at + b];
        }
    }
    // Every range ends at one place, so each dump's sums are its tail's, from the latest
    // start, plus the few bytes before it: the long tail is summed once per dump.
    size_t latest = *std::max_element(allowed.begin(), allowed.end());
    std::vector<RangeSums> sums[2];
    // The tail before a 14-bit sum is the one-byte checksum's tail less its last byte.
    std::vector<RangeSums> tails;
    for (const Dump* d : same)
        tails.push_back(latest < length - 2 ? Sums(*d, latest, length - 2) : RangeSums{});
    for (int bytes = 1; bytes <= 2; ++bytes) {
        size_t end = length - 1 - static_cast<size_t>(bytes);
        if (!varies[bytes - 1])
            continue;
        for (size_t j = 0; j < same.size(); ++j) {
            const Dump* d = same[j];
            RangeSums tail = tails[j];
            if (bytes == 2 && latest < length - 2) {
                tail.sum -= (*d)[length - 3];
                tail.xorred ^= (*d)[length - 3];
            }
            if (latest >= end)
                tail = RangeSums{};
            for (size_t s : allowed) {
                RangeSums r = s < end ? Sums(*d, s, std::min(latest, end)) : RangeSums{};
                r.sum += tail.sum;
                r.xorred ^= tail.xorred;
                sums[bytes - 1].push_back(r);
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
        if (distinct < rule.minDumps || !varies[rule.bytes - 1])
            continue;
        for (size_t k = 0; f.checksum == nullptr && k < allowed.size(); ++k) {
            if (allowed[k] >= at)
                continue;
            bool all = true;
            for (size_t j = 0; all && j < same.size(); ++j)
                all = Holds(rule, *same[j], at, sums[rule.bytes - 1][j * allowed.size() + k]);
            if (all) {
                f.checksum = &rule;
                f.checksumStart = allowed[k];
            }
        }
        if (f.checksum != nullptr)
            break;
    }
}

void FindNibbleRuns(const std::vector<const Dump*>& same, size_t length, int dataOffset,
                    LengthFindings& f) {
    // Runs of data bytes below 10h in every dump, not mere padding.
    // A run must cover three quarters of the message: once too few bytes are left low, no
    // run can be, and noise gets there after a dump or two.
    std::vector<unsigned char> low(length, 1);
    size_t left = length;
    for (size_t j = 0; j < same.size() && left * 4 >= length * 3; ++j) {
        const unsigned char* d = same[j]->data();
        left = 0;
        for (size_t k = 0; k < length; ++k) {
            low[k] &= d[k] < 0x10;
            left += low[k];
        }
    }
    if (left * 4 < length * 3 || left < MIN_NIBBLE_RUN)
        return;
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
}

}  // namespace

LengthFindings FindLengthFindings(const std::vector<const Dump*>& same, size_t length,
                                  int dataOffset) {
    LengthFindings f;
    f.dumps = static_cast<int>(same.size());
    f.nibble.assign(length, 0);
    f.nibblePair.assign(length, 0);
    if (same.size() < 2 || length < 4) {
        return f;
    }
    FindChecksum(same, length, dataOffset, f);
    FindNibbleRuns(same, length, dataOffset, f);
    return f;
}

std::string ChecksumText(const LengthFindings& f, size_t length, int dataOffset) {
    std::string first = Position(f.checksumStart, dataOffset);
    std::string last = Position(length - 2 - static_cast<size_t>(f.checksum->bytes), dataOffset);
    // Ends with the option that makes kolbex-send apply the same rule.
    return std::string(f.checksum->name) + " of " + first + "..." + last + ", in " +
           std::to_string(f.dumps) + " dumps (kolbex-send --checksum=" + f.checksum->option + ":" +
           first + "-" + last + ")";
}
