#include "probe/value_fit.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "analysis/rule_values.h"
#include "analysis/value_encodings.h"

namespace {

// One way of reading a few bytes of every dump as a number.
struct Reading {
    std::vector<size_t> indices;
    const char* kind;               // "order", "14bit", "nibbles" or "bits"
    bool firstHigh;                 // of a pair: the first byte holds the high part
    int lowBit, highBit;            // of a bit field
    int width;                      // 2 a pair, 1 a byte, 0 a bit field: the wider reads better
    double range;                   // how many numbers it can give
    std::vector<long long> stored;  // per dump
};

struct Fit {
    const Reading* reading;
    long long step, start;
    bool asSent;
};

// Whether the reading is start + step * value in every dump, its step taken from the first
// two dumps of different values.
bool Holds(const std::vector<long long>& stored, const std::vector<int>& sent, long long& step,
           long long& start) {
    size_t other = 1;
    while (other < sent.size() && sent[other] == sent[0])
        ++other;
    if (other == sent.size())
        return false;
    long long ds = stored[other] - stored[0], dv = sent[other] - sent[0];
    if (ds == 0 || ds % dv != 0)
        return false;
    step = ds / dv;
    start = stored[0] - step * sent[0];
    for (size_t k = 0; k < sent.size(); ++k) {
        if (stored[k] != start + step * sent[k])
            return false;
    }
    return true;
}

std::string Encoding(const Reading& r, bool either) {
    std::string kind = r.kind;
    if (kind == "bits")
        return BitsText(r.lowBit, r.highBit);
    if (kind == "order")
        return kind;
    const char* part = kind == "14bit" ? " byte first" : " nibble first";
    return kind + ", " + (either ? "either" : r.firstHigh ? "high" : "low") + part;
}

}  // namespace

std::vector<ValueFit> FitValues(const std::vector<size_t>& rows,
                                const std::vector<unsigned char>& values,
                                const std::vector<int>& sent, const std::vector<size_t>& skip) {
    const size_t n = sent.size();
    auto byte = [&](size_t r, size_t k) { return static_cast<long long>(values[r * n + k]); };
    auto skipped = [&](size_t r) {
        return std::find(skip.begin(), skip.end(), rows[r]) != skip.end();
    };
    std::vector<Reading> readings;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (skipped(r))
            continue;
        Reading whole{{rows[r]}, "order", false, 0, 0, 1, 128, {}};
        for (size_t k = 0; k < n; ++k)
            whole.stored.push_back(byte(r, k));
        readings.push_back(whole);
        // The byte's bit fields narrower than itself that change.
        for (int low = 0; low < 7; ++low) {
            for (int high = low; high < 7 && high - low < 6; ++high) {
                long long mask = (1LL << (high - low + 1)) - 1;
                Reading field{{rows[r]}, "bits", false, low, high, 0, static_cast<double>(mask + 1),
                              {}};
                for (long long b : whole.stored)
                    field.stored.push_back((b >> low) & mask);
                if (std::count(field.stored.begin(), field.stored.end(), field.stored[0]) !=
                    static_cast<long>(n))
                    readings.push_back(field);
            }
        }
        // With the next byte, when that changes too.
        if (r + 1 == rows.size() || rows[r + 1] != rows[r] + 1 || skipped(r + 1))
            continue;
        bool nibbles = true;
        for (size_t k = 0; k < n; ++k)
            nibbles = nibbles && byte(r, k) < 16 && byte(r + 1, k) < 16;
        for (bool firstHigh : {true, false}) {
            Reading pair14{{rows[r], rows[r + 1]}, "14bit", firstHigh, 0, 0, 2, 16384, {}};
            Reading pair4{{rows[r], rows[r + 1]}, "nibbles", firstHigh, 0, 0, 2, 256, {}};
            for (size_t k = 0; k < n; ++k) {
                long long a = byte(r, k), b = byte(r + 1, k);
                pair14.stored.push_back(firstHigh ? a << 7 | b : b << 7 | a);
                pair4.stored.push_back(firstHigh ? a << 4 | b : b << 4 | a);
            }
            readings.push_back(pair14);
            if (nibbles)
                readings.push_back(pair4);
        }
    }

    // Each reading is tried as the value sent and with a step of its own. Noise makes the
    // value sent once in range^dumps; a step and a start of its own take two dumps to set.
    const size_t trials = readings.size() * 2;
    std::vector<Fit> fits;
    for (const Reading& r : readings) {
        long long step = 0, start = 0;
        if (!Holds(r.stored, sent, step, start))
            continue;
        bool asSent = step == 1 && start == 0;
        double dumps = static_cast<double>(asSent ? n : n - 2);
        if (WithinBudget(-dumps * std::log(r.range), trials))
            fits.push_back({&r, step, start, asSent});
    }
    // Best first: as sent, then the wider reading, then the narrower field, then in order.
    auto key = [](const Fit& f) {
        const Reading& r = *f.reading;
        return std::make_tuple(!f.asSent, -r.width, r.highBit - r.lowBit, r.indices[0],
                               !r.firstHigh);
    };
    std::stable_sort(fits.begin(), fits.end(),
                     [&](const Fit& a, const Fit& b) { return key(a) < key(b); });
    std::vector<ValueFit> chosen;
    std::vector<size_t> taken;
    for (const Fit& f : fits) {
        const Reading& r = *f.reading;
        bool free = std::none_of(r.indices.begin(), r.indices.end(), [&](size_t i) {
            return std::find(taken.begin(), taken.end(), i) != taken.end();
        });
        if (!free)
            continue;
        // The pair read the other way round alike: these values cannot tell the order.
        bool either = std::any_of(fits.begin(), fits.end(), [&](const Fit& o) {
            return r.width == 2 && o.reading != &r && o.reading->indices == r.indices &&
                   std::string(o.reading->kind) == r.kind && o.step == f.step && o.start == f.start;
        });
        taken.insert(taken.end(), r.indices.begin(), r.indices.end());
        chosen.push_back({r.indices, Encoding(r, either), f.step, f.start, r.kind, r.firstHigh,
                          either, r.lowBit, r.highBit});
    }
    return chosen;
}
