#include "analysis/value_encodings.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "analysis/rule_values.h"
#include "analysis/text.h"
#include "common/position.h"

namespace {

// Moves with the order: from this many dumps on, as three random values are in order one
// time in three.
constexpr size_t MIN_ORDER_DUMPS = 4;
// A 14-bit value shows its carry from three dumps on.
constexpr size_t MIN_14BIT_DUMPS = 3;

const double MINUS_INFINITY = -std::numeric_limits<double>::infinity();

// How a row of values moves from dump to dump.
struct Steps {
    int direction = 0;  // +1 rises with every dump, -1 falls with every one, 0 neither
    long long least = 0, most = 0;
};

Steps StepsOf(const std::vector<long long>& v) {
    Steps s;
    if (v.size() < 2 || v[1] == v[0])
        return s;
    int direction = v[1] > v[0] ? 1 : -1;
    s.least = s.most = (v[1] - v[0]) * direction;
    for (size_t k = 2; k < v.size(); ++k) {
        long long step = (v[k] - v[k - 1]) * direction;
        if (step <= 0)
            return s;
        s.least = std::min(s.least, step);
        s.most = std::max(s.most, step);
    }
    s.direction = direction;
    return s;
}

// The log of the chance that n random values below `range` rise or fall with every dump in
// steps as even as `s`'s: the lesser of any order and steps within [s.least, s.most].
double LogChanceOfSteps(size_t count, double range, const Steps& s) {
    double n = static_cast<double>(count);
    double logRange = std::log(range);
    double ordered = n > range ? MINUS_INFINITY
                               : std::log(2.0) + std::lgamma(range + 1) - std::lgamma(n + 1) -
                                     std::lgamma(range - n + 1) - n * logRange;
    // Sequences with every step in some window [t, t + width]: at most (width + 1)^(n - 1)
    // per first value and least step t, and the first value leaves room for n - 1 steps.
    double width = static_cast<double>(s.most - s.least);
    double steps = std::floor((range - 1) / (n - 1));
    double starts = steps * range - (n - 1) * steps * (steps + 1) / 2;
    double even = starts <= 0 ? MINUS_INFINITY
                              : std::log(2.0) + (n - 1) * std::log(width + 1) + std::log(starts) -
                                    n * logRange;
    return std::min(ordered, even);
}

std::string Hex(long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%02llXh", value);
    return text;
}

std::string List(const std::vector<long long>& values, bool hex) {
    std::string text;
    for (size_t k = 0; k < values.size(); ++k)
        text += (k ? ", " : "") + (hex ? Hex(values[k]) : std::to_string(values[k]));
    return text;
}

// Eight into seven, one byte at a time: in a group of eight only its top-bit byte and one
// of its seven change, the top-bit byte only in that byte's bit.
void ClaimPacked(const EncodingRows& rows, Values& v, std::vector<SeriesClaim>& claims) {
    const size_t length = rows.first.size();
    const size_t start = static_cast<size_t>(std::max(rows.dataOffset, 1));
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        size_t g = rows.rows[r];
        if (g < start || (g - start) % 8 != 0 || g + 8 >= length || r + 1 >= rows.rows.size())
            continue;
        size_t d = rows.rows[r + 1];
        bool alone = d < g + 8 && (r + 2 >= rows.rows.size() || rows.rows[r + 2] >= g + 8);
        if (!alone || v.Taken(g) || v.Taken(d))
            continue;
        unsigned bit = static_cast<unsigned>(d - g - 1);
        bool onlyThatBit = true;
        for (size_t k = 1; k < rows.dumps; ++k)
            onlyThatBit = onlyThatBit && ((v.At(g, k) ^ v.At(g, 0)) & ~(1u << bit)) == 0;
        // ... and the top bit moves only with its byte, as a value crossing 128 moves both.
        // Noise that changes the top-bit byte keeps it to one bit once in 127 times; a change
        // of both bytes at once is no evidence, as a run of changed bytes makes it. Unpacked
        // values that rise or fall with every dump, as a swept one does, are more.
        size_t moves = 0;
        for (size_t k = 1; k < rows.dumps; ++k) {
            bool moved = v.At(g, k) != v.At(g, k - 1);
            onlyThatBit = onlyThatBit && (!moved || v.At(d, k) != v.At(d, k - 1));
            moves += moved;
        }
        if (!onlyThatBit)
            continue;
        SeriesClaim c{"packed", {g, d}, "", "", {}, {}};
        for (size_t k = 0; k < rows.dumps; ++k)
            c.values.push_back(v.At(d, k) | (((v.At(g, k) >> bit) & 1) << 7));
        double logChance = static_cast<double>(moves) * std::log(1.0 / 127);
        Steps steps = StepsOf(c.values);
        if (steps.direction != 0)
            logChance += LogChanceOfSteps(rows.dumps, 256, steps);
        if (!WithinBudget(logChance, (length - start) / 8))
            continue;
        c.phrase = "are packed eight into seven, the top bit of " + Position(d, rows.dataOffset) +
                   " in bit " + std::to_string(bit) + " of " + Position(g, rows.dataOffset) + ": " +
                   List(c.values, true) + " unpacked";
        Claim(v, claims, std::move(c));
    }
}

// The order that a run of nibble pairs reads in: 1 low nibble first, -1 high first, 0 where
// both or neither do. A run of at least four pairs whose bytes are printable in every dump,
// three in five of them letters, digits or spaces, reads as text: noise makes each distinct
// byte printable 95 times in 256. A pair whose byte rises or falls with every dump moves with
// the sweep. Either is claimed against both orders at every pair, as the budget counts.
int NibbleOrder(const EncodingRows& rows, const std::vector<SeriesClaim>& claims, size_t from,
                size_t to, size_t pairs) {
    const size_t n = rows.dumps;
    const size_t trials = 2 * std::max<size_t>(pairs, 1);
    auto byte = [&](const SeriesClaim& c, size_t k, bool low) {
        long long v = c.values[k];
        return low ? v : ((v & 0x0F) << 4) | (v >> 4);
    };
    bool text[2] = {}, swept[2] = {};
    for (int o = 0; o < 2; ++o) {
        bool low = o == 0;
        size_t run = 0, letters = 0, distinct = 0;
        for (size_t c = from; c <= to; ++c) {
            bool printed = c < to;
            std::vector<long long> values;
            for (size_t k = 0; printed && k < n; ++k) {
                long long b = byte(claims[c], k, low);
                printed = b >= 0x20 && b <= 0x7E;
                values.push_back(b);
            }
            if (printed) {
                std::sort(values.begin(), values.end());
                values.erase(std::unique(values.begin(), values.end()), values.end());
                for (long long b : values)
                    letters += std::isalnum(static_cast<int>(b)) || b == ' ';
                distinct += values.size();
                ++run;
                continue;
            }
            double logChance = static_cast<double>(distinct) * std::log(95.0 / 256);
            if (run >= 4 && 5 * letters >= 3 * distinct && WithinBudget(logChance, trials))
                text[o] = true;
            run = letters = distinct = 0;
        }
        std::vector<long long> values(n);
        for (size_t c = from; n >= MIN_ORDER_DUMPS && c < to; ++c) {
            for (size_t k = 0; k < n; ++k)
                values[k] = byte(claims[c], k, low);
            Steps s = StepsOf(values);
            swept[o] =
                swept[o] || (s.direction != 0 && WithinBudget(LogChanceOfSteps(n, 256, s), trials));
        }
    }
    if (text[0] != text[1])
        return text[0] ? 1 : -1;
    if (!text[0] && swept[0] != swept[1])
        return swept[0] ? 1 : -1;
    return 0;
}

void ClaimNibbles(const EncodingRows& rows, const LengthFindings& f, Values& v,
                  std::vector<SeriesClaim>& claims) {
    const size_t before = claims.size();
    for (size_t i : rows.rows) {
        if (!f.nibble[i] || v.Taken(i))
            continue;
        size_t a = f.nibblePair[i];
        // The byte is both halves, also one that keeps its nibble in every dump, unless
        // another claim holds that one.
        SeriesClaim c{"nibbles", {}, "", "", {}, {}};
        for (size_t p : {a, a + 1}) {
            if (v.Changes(p) || !v.Taken(p))
                c.indices.push_back(p);
        }
        std::vector<long long> high;
        for (size_t k = 0; k < rows.dumps; ++k) {
            c.values.push_back(v.At(a, k) | (v.At(a + 1, k) << 4));
            high.push_back((v.At(a, k) << 4) | v.At(a + 1, k));
        }
        c.label = Position(a, rows.dataOffset) + "..." + Position(a + 1, rows.dataOffset);
        c.first = a;
        c.last = a + 1;
        c.phrase = "is a nibble-split byte: " + List(c.values, true) + " low nibble first, " +
                   List(high, true) + " high nibble first";
        Claim(v, claims, std::move(c));
    }
    // Each run of neighbouring pairs is read in one order, where the dumps tell which.
    for (size_t c = before; c < claims.size();) {
        size_t end = c + 1;
        while (end < claims.size() && claims[end].first == claims[end - 1].first + 2)
            ++end;
        int order = NibbleOrder(rows, claims, c, end, claims.size() - before);
        for (; order != 0 && c < end; ++c) {
            SeriesClaim& pair = claims[c];
            pair.nibbleOrder = order;
            std::vector<long long> high;
            for (long long value : pair.values)
                high.push_back(((value & 0x0F) << 4) | (value >> 4));
            pair.phrase = std::string("is a nibble-split byte, ") +
                          (order > 0 ? "low nibble first: " + List(pair.values, true)
                                     : "high nibble first: " + List(high, true));
            if (order < 0)
                pair.values = high;
        }
        c = end;
    }
}

// Two neighbours whose combined value moves steadily while the low byte wraps: a carry.
void ClaimFourteenBit(const EncodingRows& rows, Values& v, std::vector<SeriesClaim>& claims) {
    if (rows.dumps < MIN_14BIT_DUMPS)
        return;
    // Tried at every two changing neighbours, both ways round: one such pair alone shows
    // its carry in three dumps with equal steps.
    size_t pairs = 0;
    for (size_t r = 0; r + 1 < rows.rows.size(); ++r)
        pairs += rows.rows[r + 1] == rows.rows[r] + 1;
    const size_t trials = 2 * pairs;
    std::vector<long long> high, low, combined(rows.dumps);
    for (size_t r = 0; r + 1 < rows.rows.size(); ++r) {
        size_t p = rows.rows[r];
        if (rows.rows[r + 1] != p + 1 || v.Taken(p) || v.Taken(p + 1))
            continue;
        for (bool highFirst : {true, false}) {
            // Most neighbours are out of order within a few dumps.
            const unsigned char* hi = &rows.values[(highFirst ? r : r + 1) * rows.dumps];
            const unsigned char* lo = &rows.values[(highFirst ? r + 1 : r) * rows.dumps];
            auto at = [hi, lo](size_t k) { return hi[k] * 128 + lo[k]; };
            bool ordered = true;
            for (size_t k = 2; ordered && k < rows.dumps; ++k)
                ordered = (at(k) - at(k - 1)) * (at(1) - at(0)) > 0;
            if (!ordered)
                continue;
            v.Row(highFirst ? p : p + 1, high);
            v.Row(highFirst ? p + 1 : p, low);
            for (size_t k = 0; k < rows.dumps; ++k)
                combined[k] = high[k] * 128 + low[k];
            Steps s = StepsOf(combined);
            bool carry = false;
            for (size_t k = 1; s.direction != 0 && k < rows.dumps; ++k) {
                carry = carry || ((low[k] - low[k - 1]) * s.direction < 0 &&
                                  (high[k] - high[k - 1]) * s.direction == 1);
            }
            // Steps that vary by 128 or more are the high byte's alone: a counter beside
            // any byte.
            if (!carry || s.most - s.least >= 128 ||
                !WithinBudget(LogChanceOfSteps(rows.dumps, 16384, s), trials))
                continue;
            SeriesClaim c{"14bit", {p, p + 1}, "", "", combined, {}};
            c.lowByteFirst = !highFirst;
            c.phrase = std::string("is a 14-bit value, ") +
                       (highFirst ? "high byte first: " : "low byte first: ") +
                       List(combined, false);
            Claim(v, claims, std::move(c));
            break;
        }
    }
}

// A byte that rises or falls with every dump, and a byte of which only a few bits change:
// both may hold of one byte, and are then said on one line.
void ClaimOrderAndBits(const EncodingRows& rows, Values& v, std::vector<SeriesClaim>& claims) {
    const size_t trials = rows.rows.size();
    std::vector<SeriesClaim> found;
    std::vector<long long> row;
    const size_t n = rows.dumps;
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        size_t i = rows.rows[r];
        if (v.Taken(i))
            continue;
        // Most rows of noise leave both rules within a few dumps: a value out of order, and
        // a change in the top and the bottom bit. Only the others are read whole.
        const unsigned char* raw = &rows.values[r * n];
        bool ordered = n >= MIN_ORDER_DUMPS;
        for (size_t k = 2; ordered && k < n; ++k)
            ordered = (raw[k] - raw[k - 1]) * (raw[1] - raw[0]) > 0;
        unsigned changed = 0;
        for (size_t k = 1; (changed & 0x41) != 0x41 && k < n; ++k)
            changed |= raw[k] ^ raw[0];
        if (!ordered && (changed & 0x41) == 0x41)
            continue;
        v.Row(i, row);
        Steps s = StepsOf(row);
        if (rows.dumps >= MIN_ORDER_DUMPS && s.direction != 0 &&
            WithinBudget(LogChanceOfSteps(rows.dumps, 128, s), trials)) {
            SeriesClaim c{"order", {i}, "", "", row, {}};
            c.phrase = s.direction > 0 ? "rises with every dump" : "falls with every dump";
            if (s.least == s.most)
                c.phrase += ", in steps of " + Hex(s.least);
            found.push_back(std::move(c));
        }
        changed = 0;
        for (long long value : row)
            changed |= static_cast<unsigned>(value ^ row[0]);
        int lowest = std::countr_zero(changed), highest = std::bit_width(changed) - 1;
        int width = highest - lowest + 1;
        unsigned field = ((1u << width) - 1) << lowest;
        bool beside = lowest > 0 || (static_cast<unsigned>(row[0]) & 0x7F & ~field) != 0;
        // Each move to a new value is a draw that noise keeps inside the field one time in
        // 2^(7 - width).
        size_t moves = 0;
        for (size_t k = 1; k < row.size(); ++k)
            moves += row[k] != row[k - 1];
        double logChance =
            std::log(8.0 - width) + static_cast<double>(moves) * (width - 7) * std::log(2.0);
        if (width < 7 && beside && WithinBudget(logChance, trials)) {
            SeriesClaim c{"bits", {i}, "", "", {}, {}};
            for (long long value : row)
                c.values.push_back((value >> lowest) & ((1 << width) - 1));
            c.lowBit = lowest;
            c.highBit = highest;
            c.phrase =
                "changes only in " + BitsText(lowest, highest) + ": " + List(c.values, false);
            found.push_back(std::move(c));
        }
    }
    for (SeriesClaim& c : found)
        Claim(v, claims, std::move(c));
}

}  // namespace

std::string BitsText(int lowBit, int highBit) {
    return lowBit == highBit ? "bit " + std::to_string(lowBit)
                             : "bits " + std::to_string(lowBit) + "-" + std::to_string(highBit);
}

void ClaimEncodings(const EncodingRows& rows, const LengthFindings& f,
                    std::vector<SeriesClaim>& claims) {
    Values v(rows);
    for (const SeriesClaim& c : claims)
        v.Take(c.indices);
    for (size_t i : rows.rows) {
        if (i >= rows.leaveFrom && i < rows.leaveTo)
            v.Take({i});
    }
    if (!rows.made)
        ClaimPacked(rows, v, claims);
    // (Made bytes have nibble runs only where their records' were sought.)
    if (!rows.made || f.nibble.size() == rows.first.size())
        ClaimNibbles(rows, f, v, claims);
    // Names first: a 14-bit pair of a program number and a name's first letter is none.
    ClaimText(rows, v, claims);
    if (!rows.made)
        ClaimFourteenBit(rows, v, claims);
    ClaimOrderAndBits(rows, v, claims);
}
