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
constexpr size_t MAX_RECORD = 4096;
// Each lag is measured over at most this many positions.
constexpr size_t WINDOW = 1 << 13;
// The period's repeats must stand this far above the lags beside it.
constexpr double MIN_SHARPNESS = 0.1;
// At least one four-byte run in this many comes again.
constexpr size_t MIN_AGAIN = 20;
constexpr size_t RUNS_WINDOW = 1 << 11;

}  // namespace

RecordLayout FindRecords(const unsigned char* bytes, size_t from, size_t end) {
    RecordLayout layout;
    if (end < from + MIN_BANK)
        return layout;
    const size_t n = end - from;
    const unsigned char* d = bytes + from;
    // Records repeat their fields: without four-byte runs that come again, no lag will. The
    // runs seen are kept as bits of a hash of each (a few false agreements do no harm).
    std::vector<uint64_t> seen(1 << 12, 0);
    size_t runs = 0, again = 0;
    for (size_t i = 0; i + 4 <= std::min(n, RUNS_WINDOW); ++i, ++runs) {
        uint32_t run = static_cast<uint32_t>(d[i]) << 24 | static_cast<uint32_t>(d[i + 1]) << 16 |
                       static_cast<uint32_t>(d[i + 2]) << 8 | d[i + 3];
        uint32_t h = (run * 2654435761u) >> 14;
        uint64_t bit = uint64_t{1} << (h % 64);
        again += (seen[h / 64] & bit) != 0;
        seen[h / 64] |= bit;
    }
    if (again * MIN_AGAIN < runs)
        return layout;
    const size_t most = std::min(n / MIN_RECORDS, MAX_RECORD);
    // The share of positions equal to the one `lag` after them.
    std::vector<double> repeats(most + 2, 0);
    for (size_t lag = 1; lag <= most + 1; ++lag) {
        size_t span = std::min(n - lag, WINDOW), equal = 0, i = 0;
        // Eight positions at a time: a byte of x ^ y is zero where they agree.
        for (; i + 8 <= span; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, d + i, 8);
            std::memcpy(&y, d + i + lag, 8);
            uint64_t t = x ^ y;
            uint64_t low = 0x7F7F7F7F7F7F7F7FULL;
            uint64_t zero = ~(((t & low) + low) | t | low);
            equal += static_cast<size_t>(((zero >> 7) * 0x0101010101010101ULL) >> 56);
        }
        for (; i < span; ++i)
            equal += d[i] == d[i + lag];
        repeats[lag] = static_cast<double>(equal) / static_cast<double>(span);
    }
    auto sharpness = [&](size_t lag) {
        return repeats[lag] - std::max(repeats[lag - 1], repeats[lag + 1]);
    };
    size_t best = 2;
    for (size_t lag = 2; lag <= most; ++lag) {
        if (sharpness(lag) > sharpness(best))
            best = lag;
    }
    // The period is the shortest lag nearly as sharp whose multiple the sharpest is.
    size_t period = best;
    for (size_t lag = 2; lag < best; ++lag) {
        if (best % lag == 0 && sharpness(lag) >= sharpness(best) / 2) {
            period = lag;
            break;
        }
    }
    if (period < MIN_RECORD || sharpness(best) < MIN_SHARPNESS)
        return layout;
    // Noise repeats as often as two bytes drawn from its values agree.
    double counts[256] = {};
    size_t span = std::min(n, WINDOW);
    for (size_t i = 0; i < span; ++i)
        counts[d[i]] += 1;
    double agree = 0;
    for (double c : counts)
        agree += (c / static_cast<double>(span)) * (c / static_cast<double>(span));
    double p = repeats[period], pairs = static_cast<double>(std::min(n - period, WINDOW));
    if (p <= agree || p >= 1)
        return layout;
    double kl = p * std::log(p / agree) + (1 - p) * std::log((1 - p) / (1 - agree));
    if (std::log(static_cast<double>(most)) - pairs * kl > LOG_BUDGET)
        return layout;
    layout.found = true;
    layout.sharpness = sharpness(period);
    layout.size = period;
    layout.count = n / period;
    layout.first = end - layout.count * period;
    return layout;
}
