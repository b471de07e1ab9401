#include "analysis/records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

const double LOG_BUDGET = std::log(1e-4);
// A bank is long: at least this many bytes, in at least four records of at least 16.
constexpr size_t MIN_BANK = 512;
constexpr size_t MIN_RECORDS = 4;
constexpr size_t MIN_RECORD = 16;
// Records packed eight into seven, of a length not a multiple of seven, repeat only every
// seven of them, in eight times their length: up to 8 KiB for records of 1 KiB.
constexpr size_t MAX_RECORD = 8192;
// Each lag is measured over at most this many positions.
constexpr size_t WINDOW = 1 << 13;

// The log of the chance that at least `equal` of `span` pairs agree, each agreeing with
// chance q (a Chernoff bound).
double LogChanceOfManyRepeats(size_t span, size_t equal, double q) {
    double n = static_cast<double>(span), p = static_cast<double>(equal) / n;
    if (p <= q || q <= 0 || q >= 1)
        return 0;
    double kl = p * std::log(p / q) + (p < 1 ? (1 - p) * std::log((1 - p) / (1 - q)) : 0);
    return -n * kl;
}

}  // namespace

RecordLayout FindRecords(const unsigned char* bytes, size_t from, size_t end, size_t longest) {
    RecordLayout layout;
    if (end < from + MIN_BANK)
        return layout;
    const size_t n = end - from;
    const unsigned char* d = bytes + from;
    const size_t most = std::min({n / MIN_RECORDS, MAX_RECORD, std::max(longest, MIN_RECORD)});
    // Lags to most, and beyond it by half as much: a lag is weighed against those a shorter
    // period's length away.
    const size_t last = std::min(n - 1, most + most / 2 + 1);
    // Per lag, the positions equal to the one `lag` after them, of `spans`.
    std::vector<size_t> equal(last + 1, 0), spans(last + 1, 1);
    std::vector<double> repeats(last + 1, 0);
    for (size_t lag = 1; lag <= last; ++lag) {
        size_t span = std::min(n - lag, WINDOW), same = 0, i = 0;
        // Eight positions at a time: a byte of x ^ y is zero where they agree.
        for (; i + 8 <= span; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, d + i, 8);
            std::memcpy(&y, d + i + lag, 8);
            uint64_t t = x ^ y;
            uint64_t low = 0x7F7F7F7F7F7F7F7FULL;
            uint64_t zero = ~(((t & low) + low) | t | low);
            same += static_cast<size_t>(((zero >> 7) * 0x0101010101010101ULL) >> 56);
        }
        for (; i < span; ++i)
            same += d[i] == d[i + lag];
        equal[lag] = same;
        spans[lag] = span;
        repeats[lag] = static_cast<double>(same) / static_cast<double>(span);
    }
    // Unrelated bytes agree as often as two drawn from the values' own spread.
    double counts[256] = {};
    size_t span = std::min(n, WINDOW);
    for (size_t i = 0; i < span; ++i)
        counts[d[i]] += 1;
    double agree = 0;
    for (double c : counts)
        agree += (c / static_cast<double>(span)) * (c / static_cast<double>(span));
    // The log of the chance of the repeats at `lag`, against chance, the lags beside it, and
    // those `step` away (0: none), over `over` of its pairs where given (fewer than its span:
    // the pairs that differ). Runs of one value, or fields a shorter period repeats, raise a
    // lag's neighbours as much as it.
    auto chance = [&](size_t lag, size_t step, size_t over = 0) {
        double q = std::max({agree, repeats[lag - 1], lag + 1 <= last ? repeats[lag + 1] : 0.0});
        if (step != 0)
            q = std::max({q, repeats[lag - step], lag + step <= last ? repeats[lag + step] : 0.0});
        if (over == 0)
            return LogChanceOfManyRepeats(spans[lag], equal[lag], q);
        auto agreeing = static_cast<size_t>(repeats[lag] * static_cast<double>(over));
        return LogChanceOfManyRepeats(over, agreeing, q);
    };
    // Above chance by the bound over every lag tried.
    const double lags = std::log(static_cast<double>(most));
    auto stands = [&](size_t lag, size_t step, size_t over = 0) {
        return lags + chance(lag, step, over) <= LOG_BUDGET;
    };
    // Records repeat at every multiple of their length: a structure inside them (operators
    // of one voice alike, say) repeats at its own lag only within a record. A lag stands by
    // the bound, and each multiple repeats more than the lags beside it (the farther ones
    // less surely where the bytes change along the message: as noise, K multiples would
    // have one chance in 3^K).
    auto above = [&](size_t lag) {
        return repeats[lag] > std::max(repeats[lag - 1], lag + 1 <= last ? repeats[lag + 1] : 0.0);
    };
    std::vector<size_t> periods;  // lags that repeat at every multiple, shortest first
    std::vector<size_t> records;  // ... of them, those a shorter one does not explain
    for (size_t lag = 2; lag <= most; ++lag) {
        bool all = stands(lag, 0);
        for (size_t m = 2 * lag; all && m <= most; m += lag)
            all = above(m);
        if (!all)
            continue;
        // A multiple of a shorter period (a group of packed bytes, two nibbles) repeats above
        // the lags that period's length away only where records are.
        bool explained = false;
        for (size_t shorter : periods)
            explained = explained || (lag % shorter == 0 && !stands(lag, shorter));
        periods.push_back(lag);
        if (lag >= MIN_RECORD && !explained)
            records.push_back(lag);
    }
    if (records.empty())
        return layout;
    // The records are the lag that stands most above chance, or the shortest that it is a
    // multiple of. Records of M bytes repeat whatever pairs of their bytes agree P apart, in
    // every record: P's repeats are evidence over M positions, not over all of them, and make
    // P the records' length only if they are evidence over M.
    size_t best = records[0];
    for (size_t lag : records) {
        if (chance(lag, 0) < chance(best, 0))
            best = lag;
    }
    size_t period = best;
    for (size_t lag : records) {
        if (lag < best && best % lag == 0 && stands(lag, 0, best)) {
            period = lag;
            break;
        }
    }
    layout.found = true;
    layout.sharpness = -chance(period, 0);
    layout.size = period;
    layout.count = n / period;
    layout.first = end - layout.count * period;
    // A common block before the records, read as the first of them, shares far fewer bytes
    // with the next than the records share with theirs: below the rest's rate by the chance
    // bound, over the records that could be dropped, it is no record.
    auto shared = [&](size_t k) {
        const unsigned char* a = bytes + layout.first + k * period;
        size_t same = 0;
        for (size_t j = 0; j < period; ++j)
            same += a[j] == a[j + period];
        return same;
    };
    std::vector<size_t> next(layout.count - 1);
    size_t rest = 0;
    for (size_t k = 0; k + 1 < layout.count; ++k) {
        next[k] = shared(k);
        rest += k > 0 ? next[k] : 0;
    }
    const double drops = std::log(static_cast<double>(layout.count));
    for (size_t k = 0; layout.count > MIN_RECORDS; ++k) {
        double pairs = static_cast<double>((layout.count - 2) * period);
        double rate = static_cast<double>(rest) / pairs;
        double p = static_cast<double>(next[k]) / static_cast<double>(period);
        if (p >= rate || rate >= 1)
            break;
        double kl = (p > 0 ? p * std::log(p / rate) : 0) + (1 - p) * std::log((1 - p) / (1 - rate));
        if (drops - static_cast<double>(period) * kl > LOG_BUDGET)
            break;
        layout.first += period;
        layout.count -= 1;
        rest -= next[k + 1];
    }
    return layout;
}
