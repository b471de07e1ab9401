#include "analysis/packing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include <cstdint>
#include "common/position.h"

namespace {

const double LOG_BUDGET = std::log(1e-4);
// The best grouping's rate of misses must be at most this part of the next best phase's.
constexpr double MAX_MISS_RATIO = 0.55;
constexpr size_t MIN_EVENTS = 24;

struct Tally {
    size_t moves = 0;   // a top bit moved between two dumps, its data byte's low bits not 00h
    size_t misses = 0;  // ... and those low bits stayed as they were
    double Rate() const {
        return moves == 0 ? 1.0 : static_cast<double>(misses) / static_cast<double>(moves);
    }
};

// The log of the chance that at most `misses` of `moves` draws miss, each missing with
// chance q (a Chernoff bound).
double LogChanceOfFewMisses(size_t moves, size_t misses, double q) {
    double n = static_cast<double>(moves), p = static_cast<double>(misses) / n;
    if (p >= q)
        return 0;
    double kl = (1 - p) * std::log((1 - p) / (1 - q)) + (p > 0 ? p * std::log(p / q) : 0);
    return -n * kl;
}

// The log of the chance of `t`'s misses among its moves, each missing with chance q.
double LogLikelihood(const Tally& t, double q) {
    double misses = static_cast<double>(t.misses), kept = static_cast<double>(t.moves - t.misses);
    return (misses > 0 ? misses * std::log(q) : 0) + (kept > 0 ? kept * std::log(1 - q) : 0);
}

}  // namespace

PackedRange FindPackedRange(const std::vector<const Dump*>& dumps, size_t length,
                            const std::vector<size_t>& rows, size_t changesFrom, size_t end,
                            const PackedRange* layout) {
    PackedRange best;
    if (dumps.size() < 2 || end > length || end < changesFrom + 16)
        return best;
    // Per phase (the first top-bit byte's position mod 8) and bit order. A top bit that
    // moves while its byte's low bits stay is rare in packed data (a value moving by
    // exactly 128 away from 00h), common in any other grouping.
    Tally tally[8][2];
    auto choose = [&tally](size_t& phase, int& order, double& next) {
        phase = 0;
        order = 0;
        for (size_t p = 0; p < 8; ++p) {
            for (int o = 0; o < 2; ++o) {
                if (tally[p][o].Rate() < tally[phase][order].Rate())
                    phase = p, order = o;
            }
        }
        next = 1.0;
        for (size_t p = 0; p < 8; ++p) {
            if (p != phase)
                next = std::min({next, tally[p][0].Rate(), tally[p][1].Rate()});
        }
    };
    // Bit b of reversed[x] is bit 6 - b of x; ones[x] counts its bits (a table: the
    // machines the programs are built for may lack an instruction for it).
    unsigned char reversed[128], ones[128];
    for (unsigned x = 0; x < 128; ++x) {
        ones[x] = static_cast<unsigned char>(std::popcount(x));
        reversed[x] = 0;
        for (unsigned b = 0; b < 7; ++b)
            reversed[x] |= static_cast<unsigned char>((x >> b & 1) << (6 - b));
    }
    // What the top bits of the group at g say between two dumps, in each order.
    auto read = [&](const unsigned char* a, const unsigned char* c, size_t g, Tally into[2]) {
        unsigned moved = (a[g] ^ c[g]) & 0x7F;
        if (moved == 0)
            return;
        // Of the seven bytes after it: the same in both and not 00h; 00h in both.
        unsigned kept = 0, none = 0;
        for (unsigned b = 0; b < 7 && g + 1 + b < end; ++b) {
            unsigned char x = a[g + 1 + b], y = c[g + 1 + b];
            kept |= static_cast<unsigned>(x == y && x != 0) << b;
            none |= static_cast<unsigned>(x == 0 && y == 0) << b;
        }
        unsigned inside = end - g - 1 >= 7 ? 0x7F : (1u << (end - g - 1)) - 1;
        for (int order = 0; order < 2; ++order) {
            unsigned m = (order == 0 ? moved : reversed[moved]) & inside & ~none;
            into[order].moves += ones[m];
            into[order].misses += ones[m & kept];
        }
    };
    // Only a changing position's bits move: the rows are all the places to look.
    for (size_t k = 1; k < dumps.size(); ++k) {
        const unsigned char* a = dumps[k - 1]->data();
        const unsigned char* c = dumps[k]->data();
        for (size_t g : rows) {
            if (g >= changesFrom && g + 1 < end)
                read(a, c, g, tally[g % 8]);
        }
    }
    size_t phase = 0;
    int order = 0;
    double next = 1.0;
    choose(phase, order, next);
    // Eight phases in two orders are tried, or the one a layout gives.
    double trials = 16;
    if (layout != nullptr) {
        phase = layout->first % 8;
        order = layout->lowBitFirst ? 0 : 1;
        trials = 1;
    }
    const Tally& t = tally[phase][order];
    if (t.moves < MIN_EVENTS || next <= 0 || t.Rate() > MAX_MISS_RATIO * next ||
        std::log(trials) + LogChanceOfFewMisses(t.moves, t.misses, next) > LOG_BUDGET)
        return best;
    best.first = changesFrom + (phase + 8 - changesFrom % 8) % 8;
    // Plain bytes may come before the packed ones, changing too: a first group whose own
    // moves fit the next best grouping's rate of misses better than the rest of the range's
    // is no packed data. (A layout from another length starts where it does there.)
    Tally rest = t;
    while (layout == nullptr && best.first + 1 < end &&
           std::binary_search(rows.begin(), rows.end(), best.first)) {
        Tally group[2];
        for (size_t k = 1; k < dumps.size(); ++k)
            read(dumps[k - 1]->data(), dumps[k]->data(), best.first, group);
        const Tally& g = group[order];
        rest.moves -= g.moves;
        rest.misses -= g.misses;
        if (rest.moves == 0 || LogLikelihood(g, rest.Rate()) >= LogLikelihood(g, next))
            break;
        best.first += 8;
    }
    if (end < best.first + 16)
        return best;
    best.found = true;
    best.last = end - 1;
    best.lowBitFirst = order == 0;
    return best;
}

Dump Unpack(const Dump& message, const PackedRange& range, std::vector<size_t>* positions) {
    Dump out;
    if (positions != nullptr)
        positions->clear();
    for (size_t g = range.first; g < range.last; g += 8) {
        for (unsigned b = 0; b < 7 && g + 1 + b <= range.last; ++b) {
            unsigned bit = range.lowBitFirst ? b : 6 - b;
            out.push_back(
                static_cast<unsigned char>(message[g + 1 + b] | ((message[g] >> bit & 1) << 7)));
            if (positions != nullptr)
                positions->push_back(g + 1 + b);
        }
    }
    return out;
}

bool UnpackedIndex(const PackedRange& range, size_t i, size_t& index) {
    if (!range.found || i <= range.first || i > range.last || (i - range.first) % 8 == 0)
        return false;
    index = (i - range.first) / 8 * 7 + (i - range.first) % 8 - 1;
    return true;
}

std::vector<size_t> TopBitBytes(const PackedRange& range) {
    std::vector<size_t> bytes;
    for (size_t g = range.first; g < range.last; g += 8)
        bytes.push_back(g);
    return bytes;
}

std::string PackedRangeText(const PackedRange& range, int dataOffset) {
    size_t data = 0;
    for (size_t g = range.first; g < range.last; g += 8)
        data += std::min<size_t>(7, range.last - g);
    std::string option = "kolbex-send --packed=" + Position(range.first, dataOffset) + "-" +
                         Position(range.last, dataOffset) + (range.lowBitFirst ? "" : ":reversed");
    return std::string(
               "is packed eight into seven: the first byte of each group of eight holds "
               "the top bits of the seven after it, bit ") +
           (range.lowBitFirst ? "0" : "6") + " for the first of them; " + std::to_string(data) +
           " bytes unpacked (" + option + ")";
}
