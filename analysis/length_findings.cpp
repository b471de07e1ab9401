#include "analysis/length_findings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/rule_values.h"
#include "common/maker_layouts.h"
#include "common/position.h"

namespace {

// Fewer than this many bytes all below 10h are no sign of nibble-split data; nor is a run that
// leaves more than a quarter of the message out, as a device splits its whole payload.
constexpr size_t MIN_NIBBLE_RUN = 8;
// ... nor are runs of mostly zeros, as padding is.
constexpr size_t MIN_NONZERO_NIBBLES = 4;
// Ranges may start anywhere in the first 16 bytes after F0, or at the data offset.
constexpr size_t LAST_START = 16;
// A checksum is named only where noise would fit it by chance less than once in 10,000
// groups of dumps, over every rule, start and place tried (LOG_BUDGET); a likely one, the
// best explanation by far, below LOG_LIKELY_BUDGET.
// A maker's documented layout, where the message has its shape, is one trial and gets this
// share of the whole budget: two dumps (14 bits) are then enough for a firm claim, one dump
// (7 bits) for a likely one. Every other trial splits the rest.
constexpr double LAYOUT_SHARE = 4.0 / 5;
// The likeliest start, the data offset or else the one just after the header that every dump
// shares, gets this share of a rule's budget; the other starts split the rest.
constexpr double MARKED_SHARE = 4.0 / 5;

RangeSums Add(RangeSums a, RangeSums b) {
    return {a.sum + b.sum, a.xorred ^ b.xorred};
}

// Where a checksum of one width may be stored: right before the F7, or, in one family, before
// two more bytes that are the same in every dump (the message's length).
struct Place {
    size_t at;
    int bytes;
};

// Starts whose ranges sum alike, as each one's first byte is 00h in every dump: one candidate.
struct Run {
    std::vector<size_t> starts;
    bool counted = false;  // a byte count right before it gives the range's length
};

// Whether every dump of `same` is of one maker's layout, with the same range: its rule and
// first byte.
const ChecksumRule* LayoutOf(const std::vector<const Dump*>& same, size_t& start) {
    const MakerLayout* layout = FindMakerLayout(*same[0], start);
    for (const Dump* d : same) {
        size_t other = 0;
        if (layout == nullptr || FindMakerLayout(*d, other) != layout || other != start)
            return nullptr;
    }
    return FindChecksumRule(layout->rule);
}

// One dump tells a checksum only at a maker's usual place, and only as a likely one.
void FindChecksumAlone(const Dump& d, size_t length, LengthFindings& f) {
    size_t start = 0;
    const ChecksumRule* rule = LayoutOf({&d}, start);
    if (rule == nullptr || rule->bytes != 1 || start + 2 > length)
        return;
    size_t at = length - 2;
    if (!Holds(*rule, d, at, Sums(d, start, at)))
        return;
    double logChance = -7 * std::log(2.0) - std::log(LAYOUT_SHARE);
    if (logChance > LOG_LIKELY_BUDGET)
        return;
    f.checksum = rule;
    f.checksumStart = start;
    f.checksumAt = at;
    f.checksumStarts = {start};
    f.likely = true;
    f.oneIn = OneIn(logChance);
}

void FindChecksum(const std::vector<const Dump*>& same, size_t length, int dataOffset,
                  LengthFindings& f) {
    const Dump& first = *same[0];
    size_t layoutStart = 0;
    const ChecksumRule* layoutRule = LayoutOf(same, layoutStart);
    auto constant = [&](size_t i) {
        for (const Dump* d : same) {
            if ((*d)[i] != first[i])
                return false;
        }
        return true;
    };
    // The header every dump shares, as far as a start may lie.
    size_t shared = 0;
    while (shared < length && shared <= LAST_START && constant(shared))
        ++shared;
    // Only a place whose bytes vary between dumps can be told from a constant; at most one
    // place per width is tried.
    std::vector<Place> places;
    for (int bytes = 1; bytes <= 2; ++bytes) {
        for (size_t trailing : {size_t{0}, size_t{2}}) {
            if (length < 3 + trailing + static_cast<size_t>(bytes))
                break;
            size_t at = length - 1 - trailing - static_cast<size_t>(bytes);
            bool varies = false;
            for (size_t b = 0; b < static_cast<size_t>(bytes); ++b)
                varies = varies || !constant(at + b);
            if (varies && (trailing == 0 || (constant(length - 3) && constant(length - 2)))) {
                places.push_back({at, bytes});
                break;
            }
            if (varies)
                break;
        }
    }
    if (places.empty())
        return;
    std::vector<size_t> starts;
    for (size_t s = 1; s <= LAST_START; ++s)
        starts.push_back(s);
    if (dataOffset > static_cast<int>(LAST_START))
        starts.push_back(static_cast<size_t>(dataOffset));
    if (layoutRule != nullptr && layoutStart > LAST_START &&
        layoutStart != static_cast<size_t>(dataOffset)) {
        starts.push_back(layoutStart);
        std::sort(starts.begin(), starts.end());
    }
    size_t marked = dataOffset >= 1        ? static_cast<size_t>(dataOffset)
                    : shared <= LAST_START ? shared
                                           : 0;
    size_t lo = length;  // the earliest place
    for (const Place& p : places)
        lo = std::min(lo, p.at);
    // Every range ends at one of a few neighbouring places, so each dump's sums are the tail's
    // from the latest start before them, plus the bytes before it: the tail is summed once.
    size_t heads = 0;  // starts before `lo`, in order
    while (heads < starts.size() && starts[heads] < lo)
        ++heads;
    size_t top = heads > 0 ? starts[heads - 1] : lo;
    std::vector<RangeSums> head(same.size() * heads);
    std::vector<RangeSums> base(same.size());
    for (size_t j = 0; j < same.size(); ++j) {
        const Dump& d = *same[j];
        base[j] = Sums(d, top, lo);
        RangeSums acc;
        for (size_t k = heads; k-- > 0;) {
            acc = Add(acc, Sums(d, starts[k], k + 1 < heads ? starts[k + 1] : top));
            head[j * heads + k] = acc;
        }
    }
    auto sumsOf = [&](size_t j, size_t start, const Place& p) {
        const Dump& d = *same[j];
        if (start >= lo)
            return Sums(d, start, p.at);
        size_t k = static_cast<size_t>(
            std::lower_bound(starts.begin(), starts.begin() + static_cast<long>(heads), start) -
            starts.begin());
        return Add(Add(head[j * heads + k], base[j]), Sums(d, lo, p.at));
    };
    struct Best {
        const ChecksumRule* rule = nullptr;
        const Place* place = nullptr;
        const Run* run = nullptr;
        double margin = 0;
        double logChance = 0;  // against everything tried
    };
    std::vector<Run> runs[2];
    std::vector<std::pair<size_t, size_t>> blocked;  // the places of 14-bit sums that hold
    Best best, likely;
    // Every rule and range tried that holds in every dump.
    std::vector<std::pair<const ChecksumRule*, const Run*>> holding;
    // A 14-bit sum that holds wins: a one-byte range that takes in its bytes is no
    // explanation.
    for (int bytes = 2; bytes >= 1 && best.rule == nullptr; --bytes) {
        for (const Place& p : places) {
            if (p.bytes != bytes)
                continue;
            std::vector<Run>& rs = runs[bytes - 1];
            for (size_t s : starts) {
                if (s >= p.at)
                    continue;
                if (!rs.empty() && rs.back().starts.back() + 1 == s && first[s - 1] == 0 &&
                    constant(s - 1)) {
                    rs.back().starts.push_back(s);
                } else {
                    rs.push_back({{s}, false});
                }
                // A byte count right before the range, as 7-bit high and low bytes.
                size_t count = p.at - s;
                rs.back().counted =
                    rs.back().counted ||
                    (s >= 3 && count < 16384 && constant(s - 2) && constant(s - 1) &&
                     first[s - 2] == (count >> 7) && first[s - 1] == (count & 0x7F));
            }
            if (rs.empty())
                continue;
            bool hasMarked = false;
            for (const Run& r : rs)
                hasMarked = hasMarked ||
                            std::find(r.starts.begin(), r.starts.end(), marked) != r.starts.end();
            // Evidence: every distinct value of a checksum byte is a 7-bit draw that noise
            // matches one time in 128.
            double bits = 0;
            for (size_t b = 0; b < static_cast<size_t>(bytes); ++b) {
                bool seen[128] = {};
                for (const Dump* d : same) {
                    unsigned char v = (*d)[p.at + b] & 0x7F;
                    bits += seen[v] ? 0 : 7;
                    seen[v] = true;
                }
            }
            for (const ChecksumRule& rule : CHECKSUM_RULES) {
                if (rule.bytes != bytes)
                    continue;
                for (const Run& r : rs) {
                    size_t s = r.starts.front();
                    bool blocks = false;
                    for (const auto& [at, end] : blocked)
                        blocks = blocks || (s < end && at < p.at);
                    if (blocks)
                        continue;
                    bool all = true;
                    for (size_t j = 0; all && j < same.size(); ++j)
                        all = Holds(rule, *same[j], p.at, sumsOf(j, s, p));
                    if (!all)
                        continue;
                    if (bytes == 2)
                        blocked.emplace_back(p.at, p.at + 2);
                    holding.emplace_back(&rule, &r);
                    bool isMarked =
                        std::find(r.starts.begin(), r.starts.end(), marked) != r.starts.end();
                    double share = isMarked ? MARKED_SHARE
                                   : hasMarked
                                       ? (1 - MARKED_SHARE) / static_cast<double>(rs.size() - 1)
                                       : 1.0 / static_cast<double>(rs.size());
                    share *= rule.share;
                    bool isLayout = false;
                    if (layoutRule != nullptr) {
                        isLayout = &rule == layoutRule && p.at + 2 == length &&
                                   std::find(r.starts.begin(), r.starts.end(), layoutStart) !=
                                       r.starts.end();
                        share = isLayout ? LAYOUT_SHARE : share * (1 - LAYOUT_SHARE);
                    }
                    // The layout's own byte count already chose its trial: no more evidence.
                    bool counted = r.counted && !isLayout;
                    double logChance =
                        -(bits + (counted ? 14 : 0)) * std::log(2.0) - std::log(share);
                    double margin = LOG_BUDGET - logChance;
                    if (margin >= 0 && (best.rule == nullptr || margin > best.margin))
                        best = {&rule, &p, &r, margin, logChance};
                    if (LOG_LIKELY_BUDGET >= logChance &&
                        (likely.rule == nullptr || margin > likely.margin))
                        likely = {&rule, &p, &r, margin, logChance};
                }
            }
        }
    }
    // Ranges that hold as well, their starts apart by bytes that are the same in every dump,
    // are the same checksum as far as the dumps tell: the bytes between sum to nothing, or
    // to what turns one rule into the other. All are named.
    auto constantBetween = [&](size_t a, size_t b) {
        for (size_t i = std::min(a, b); i < std::max(a, b); ++i) {
            if (!constant(i))
                return false;
        }
        return true;
    };
    if (best.rule == nullptr && likely.rule != nullptr) {
        // A likely one must be the best by far: no other range or place holds but its own.
        bool alone = true;
        for (const auto& [rule, run] : holding)
            alone = alone && rule->bytes == likely.rule->bytes &&
                    constantBetween(run->starts.front(), likely.run->starts.front());
        if (alone) {
            best = likely;
            f.likely = true;
            f.oneIn = OneIn(likely.logChance);
        }
    }
    if (best.rule == nullptr)
        return;
    f.checksum = best.rule;
    f.checksumAt = best.place->at;
    size_t from = best.run->starts.front();
    // One place per width: every range that holds ends where the best one does.
    for (const auto& held : holding) {
        const ChecksumRule* rule = held.first;
        const Run* run = held.second;
        if (rule->bytes != best.rule->bytes || !constantBetween(run->starts.front(), from))
            continue;
        std::vector<size_t>* into = &f.checksumStarts;
        if (rule != best.rule) {
            auto it = std::find_if(f.checksumAlso.begin(), f.checksumAlso.end(),
                                   [&](const ChecksumAlias& a) { return a.rule == rule; });
            if (it == f.checksumAlso.end())
                it = f.checksumAlso.insert(f.checksumAlso.end(), {rule, {}});
            into = &it->starts;
        }
        into->insert(into->end(), run->starts.begin(), run->starts.end());
    }
    std::sort(f.checksumStarts.begin(), f.checksumStarts.end());
    for (ChecksumAlias& a : f.checksumAlso)
        std::sort(a.starts.begin(), a.starts.end());
    // Of starts that sum alike, the data offset, else the one just after the shared header,
    // else the likeliest range's, after a byte count where there is one.
    const std::vector<size_t>& alike = f.checksumStarts;
    auto in = [&](size_t s) { return std::find(alike.begin(), alike.end(), s) != alike.end(); };
    f.checksumStart = from;
    if (dataOffset >= 1 && in(static_cast<size_t>(dataOffset))) {
        f.checksumStart = static_cast<size_t>(dataOffset);
    } else if (layoutRule == best.rule && in(layoutStart)) {
        f.checksumStart = layoutStart;
    } else if (in(shared)) {
        f.checksumStart = shared;
    } else {
        for (size_t s : best.run->starts) {
            size_t count = f.checksumAt - s;
            if (s >= 3 && count < 16384 && first[s - 2] == (count >> 7) &&
                first[s - 1] == (count & 0x7F)) {
                f.checksumStart = s;
                break;
            }
        }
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
    if (same.size() == 1 && length >= 4)
        FindChecksumAlone(*same[0], length, f);
    if (same.size() < 2 || length < 4) {
        return f;
    }
    FindChecksum(same, length, dataOffset, f);
    FindNibbleRuns(same, length, dataOffset, f);
    return f;
}

namespace {

std::string StartsText(const std::vector<size_t>& starts, int dataOffset) {
    std::string text;
    for (size_t k = 0; k < starts.size(); ++k) {
        text += k == 0 ? "" : k + 1 == starts.size() ? " or " : ", ";
        text += Position(starts[k], dataOffset);
    }
    return text;
}

}  // namespace

bool InChecksum(const LengthFindings& f, size_t i) {
    return f.checksum != nullptr && i >= f.checksumAt &&
           i < f.checksumAt + static_cast<size_t>(f.checksum->bytes);
}

std::string ChecksumText(const LengthFindings& f, size_t length, int dataOffset) {
    // Starts that sum alike are all named: "0005 or 0006...0047".
    std::string starts = f.checksumStarts.empty() ? Position(f.checksumStart, dataOffset)
                                                  : StartsText(f.checksumStarts, dataOffset);
    std::string last = Position(f.checksumAt - 1, dataOffset);
    // Ends with the option that makes kolbex-send apply the same rule, with the checksum's
    // place where it is not right before the F7.
    size_t place =
        f.checksumAt + 1 + static_cast<size_t>(f.checksum->bytes) != length ? f.checksumAt : 0;
    std::string text =
        std::string(f.checksum->name) + " of " + starts + "..." + last + ", in " +
        std::to_string(f.dumps) + (f.dumps == 1 ? " dump" : " dumps") +
        (f.likely ? ", 1 in " + std::to_string(f.oneIn) + " by chance" : "") +
        " (kolbex-send --checksum=" +
        ChecksumOption(*f.checksum, f.checksumStart, f.checksumAt - 1, place, dataOffset) + ")";
    // Other rules that the dumps cannot tell from it.
    for (const ChecksumAlias& a : f.checksumAlso)
        text += std::string("; the same as ") + a.rule->name + " of " +
                StartsText(a.starts, dataOffset) + "..." + last;
    return text;
}
