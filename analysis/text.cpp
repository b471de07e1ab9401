#include "analysis/text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "common/position.h"

namespace {

// A run at least this long, of which at least two positions change (one parameter among
// letters is no name).
constexpr size_t MIN_TEXT_RUN = 4;
constexpr size_t MIN_TEXT_CHANGES = 2;
// The bytes after a name compared between dumps, to tell whether the next field moves with it.
constexpr size_t NEXT_FIELD = 8;

const double MINUS_INFINITY = -std::numeric_limits<double>::infinity();

// Names may hold any printable ASCII; a dump's name may end at a 00h, the rest of its field
// being padding.
bool Printable(unsigned c) {
    return c >= 0x20 && c <= 0x7E;
}

bool LetterOrSpace(unsigned c) {
    return c == ' ' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters, digits and the space: 63 of the 128 values; the other 32 printable ones are marks.
bool Plain(unsigned c) {
    return LetterOrSpace(c) || (c >= '0' && c <= '9');
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (Printable(static_cast<unsigned char>(c))) {
            quoted += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            quoted += escaped;
        }
    }
    return quoted + "\"";
}

// The log of the chance that m random values, none 00h, hold at most `marks` printable ones
// outside letters, digits and the space and at most `odds` unprintable ones, the rest letters,
// digits or spaces; each value is one of these with the chances given (as logs), 7-bit noise's
// by default.
double LogChanceOfNames(size_t m, size_t marks, size_t odds, double plain = std::log(63.0 / 128),
                        double mark = std::log(32.0 / 128), double odd = std::log(32.0 / 128)) {
    double most = MINUS_INFINITY, sum = 0;
    std::vector<double> terms;
    const double dm = static_cast<double>(m);
    for (size_t j = 0; j <= marks && j <= m; ++j) {
        for (size_t o = 0; o <= odds && j + o <= m; ++o) {
            double dj = static_cast<double>(j), dodd = static_cast<double>(o);
            terms.push_back(std::lgamma(dm + 1) - std::lgamma(dj + 1) - std::lgamma(dodd + 1) -
                            std::lgamma(dm - dj - dodd + 1) + (dm - dj - dodd) * plain + dj * mark +
                            dodd * odd);
            most = std::max(most, terms.back());
        }
    }
    for (double t : terms)
        sum += std::exp(t - most);
    return most + std::log(sum);
}

// A name is mostly letters and spaces: three in five of its characters.
bool MostlyLetters(size_t letters, size_t characters) {
    return 5 * letters >= 3 * characters;
}

// A run printable in every dump up to that dump's 00h, some positions changing, mostly
// letters and spaces (three in five of its characters): a name. A byte outside the printable
// ones is let pass at a position where it is one dump's or at most a quarter of them: a
// device's own characters for digits, a stray byte; the field goes on as long as its
// characters do. Each distinct character at each position is a draw that noise fits about
// half the time (a mark or an unprintable byte a quarter, a 00h once in 128); a run found
// around a changing position may be as long as it is on either side of it, which the trials
// count.
}  // namespace

void ClaimText(const EncodingRows& rows, Values& v, std::vector<SeriesClaim>& claims) {
    const size_t length = rows.first.size();
    const size_t n = rows.dumps;
    auto printable = [&](size_t i) {
        for (size_t k = 0; k < n; ++k) {
            if (!Printable(v.At(i, k)))
                return false;
        }
        return true;
    };
    // A name is data: it starts after the header.
    const size_t first = static_cast<size_t>(std::max(rows.dataOffset, 1));
    // A name may cross a byte that is the same in every dump, between two printable ones: a
    // 00h after each character (two-byte characters, or a name in every second byte), or the
    // top-bit byte of a packed group. Such a byte is no draw of the name's: noise makes it
    // alike in every dump as often as a name does, so it neither adds to the chance nor
    // weighs against it.
    bool packedGroup[8] = {};
    for (const SeriesClaim& c : claims) {
        if (c.rule == "packed" && !c.indices.empty())
            packedGroup[c.indices.front() % 8] = true;
    }
    auto crossed = [&](size_t p) {
        return p > first && p + 1 < length && !v.Changes(p) &&
               (v.At(p, 0) == 0 || packedGroup[p % 8]) && printable(p - 1) && printable(p + 1);
    };
    std::vector<size_t> ends(n);  // per dump: where its name ends
    uint32_t seen[256] = {}, stamp = 0;
    size_t next = 1;  // runs already read end before this
    // Where a name is found: printable, or an empty name's 00h.
    auto named = [&](size_t i) {
        size_t printed = 0;
        for (size_t k = 0; k < n; ++k) {
            unsigned c = v.At(i, k);
            if (c != 0 && !Printable(c))
                return false;
            printed += c != 0;
        }
        return printed > 0;
    };
    for (size_t i : rows.rows) {
        if (i < next || i < first || i + 1 >= length || !named(i))
            continue;
        size_t start = i;
        while (start > first && (printable(start - 1) || crossed(start - 1)))
            --start;
        for (size_t k = 0; k < n; ++k)
            ends[k] = v.At(i, k) == 0 ? i : SIZE_MAX;
        size_t end = i + 1;
        for (; end + 1 < length; ++end) {
            if (crossed(end))
                continue;
            size_t live = 0, bad = 0;
            for (size_t k = 0; k < n; ++k) {
                if (ends[k] <= end)
                    continue;
                unsigned c = v.At(end, k);
                if (c == 0) {
                    ends[k] = end;
                } else if (!Printable(c)) {
                    ++bad;
                }
                live += c != 0;
            }
            if (live == 0 || (bad > 1 && 4 * bad > live)) {
                for (size_t k = 0; bad > 0 && k < n; ++k) {
                    if (ends[k] == end && v.At(end, k) == 0)
                        ends[k] = SIZE_MAX;
                }
                break;
            }
        }
        next = end;
        // Letters, digits and spaces, among the characters at p that no 00h has ended: at
        // least `part` quarters of them.
        auto lettered = [&](size_t p, size_t part) {
            size_t letters = 0, all = 0;
            for (size_t k = 0; k < n; ++k) {
                if (ends[k] > p) {
                    ++all;
                    letters += Plain(v.At(p, k));
                }
            }
            return 4 * letters >= part * all;
        };
        // Bytes of the next field that happen to be printable are no part of the name; a
        // name's last positions are mostly its padding's spaces.
        while (end > start && !lettered(end - 1, 3))
            --end;
        while (start < end && !lettered(start, 2))
            ++start;
        std::vector<size_t> changing;
        bool free = true;
        for (size_t p = start; p < end; ++p) {
            if (v.Changes(p))
                changing.push_back(p);
            free = free && (!v.Taken(p) || crossed(p));
        }
        if (end - start < MIN_TEXT_RUN || changing.size() < MIN_TEXT_CHANGES || !free)
            continue;
        // Each distinct character of each position, once.
        size_t m = 0, marks = 0, odds = 0, letters = 0, zeros = 0;
        for (size_t p = start; p < end; ++p) {
            if (crossed(p))
                continue;
            ++stamp;
            for (size_t k = 0; k < n; ++k) {
                if (ends[k] < p)
                    continue;
                unsigned c = v.At(p, k);
                if (seen[c] == stamp)
                    continue;
                seen[c] = stamp;
                if (c == 0) {
                    ++zeros;
                } else {
                    ++m;
                    odds += !Printable(c);
                    marks += Printable(c) && !Plain(c);
                    letters += LetterOrSpace(c);
                }
            }
        }
        // A 00h may end a dump's name at any of the run's positions.
        double logChance =
            LogChanceOfNames(m, marks, odds) +
            static_cast<double>(zeros) * std::log(static_cast<double>(end - start) / 128);
        if (!MostlyLetters(letters, m) ||
            !WithinBudget(logChance, rows.rows.size() * (end - start)))
            continue;
        // A name that ends at a 00h may be followed by the next fields, which then move with
        // its length: the bytes after two dumps' 00h match more often than those after the
        // field's end (00h, as padding, matches anywhere). What every dump holds is then one
        // claim, the longer names' part after it another.
        size_t common = end, atField = 0, atName = 0;
        auto after = [&](size_t k) { return std::min(ends[k], end) + 1; };
        auto same = [&](size_t p, size_t q, size_t k) {
            return std::max(p, q) + 1 < length && v.At(p, k) != 0 && v.At(p, k) == v.At(q, k - 1);
        };
        for (size_t k = 0; k < n; ++k) {
            common = std::min(common, ends[k]);
            for (size_t d = 0; k > 0 && after(k) != after(k - 1) && d < NEXT_FIELD; ++d) {
                atField += same(end + d, end + d, k);
                atName += same(after(k) + d, after(k - 1) + d, k);
            }
        }
        auto changes = [&](size_t from, size_t to) {
            return static_cast<size_t>(std::count_if(
                changing.begin(), changing.end(), [&](size_t p) { return p >= from && p < to; }));
        };
        if (atName < NEXT_FIELD || atName <= 2 * atField || common < start + MIN_TEXT_RUN ||
            changes(start, common) < MIN_TEXT_CHANGES || changes(common, end) == 0)
            common = end;
        auto claim = [&](size_t from, size_t to, const std::string& phrase) {
            // The whole field, also the characters every dump shares.
            SeriesClaim c{"text", {}, "", "", {}, {}};
            for (size_t p = from; p < to; ++p) {
                if (!crossed(p))
                    c.indices.push_back(p);
            }
            std::string shown;
            for (size_t k = 0; k < n; ++k) {
                std::string s;
                for (size_t p = from; p < std::min(to, ends[k]); ++p) {
                    if (!crossed(p))
                        s += static_cast<char>(v.At(p, k));
                }
                shown += (k ? ", " : "") + Quoted(s);
                c.strings.push_back(std::move(s));
            }
            c.label = Position(from, rows.dataOffset) + "..." + Position(to - 1, rows.dataOffset);
            c.phrase = phrase + shown;
            c.runsOn = from > start;
            for (size_t p = from; p < to && !c.crosses; ++p)
                c.crosses = crossed(p);
            c.first = from;
            c.last = to - 1;
            Claim(v, claims, std::move(c));
        };
        claim(start, common, "is text: ");
        if (common < end)
            claim(common, end,
                  "is where the longer names go on, each to its 00h; after a shorter one the next "
                  "fields begin sooner: ");
    }
}

// One dump, with none to compare it with: a name is a run of printable bytes that the dump's
// own bytes would rarely make. The null model is the dump's data: each byte is a letter, digit
// or space, another printable mark, or unprintable, with the shares the data shows (one more
// of each, Laplace's rule), or after a printable byte, whichever is likelier, as parameters
// that are not 00h lie together. Parameter data also holds rows of one value and steps through
// values, which such noise does not: a row is one draw and one row start, at the share of new
// values the data repeats (its further bytes no draw); a byte on the step of the two before it
// is no draw at all; and a name needs MIN_TEXT_RUN distinct characters. The run's chance is
// that of its draws being as plain as they are, times that of its rows, times the ways they
// may follow the draws (each row one draw's); the trials are every start in the data and every
// length up to the run's.
void ClaimTextOfOne(const Dump& d, size_t from, size_t to, int dataOffset,
                    std::vector<SeriesClaim>& claims) {
    if (to <= from + MIN_TEXT_RUN)
        return;
    std::vector<unsigned char> taken(d.size(), 0);
    for (const SeriesClaim& c : claims) {
        for (size_t i : c.indices)
            taken[i] = 1;
    }
    struct Shares {
        // Of all bytes: letters, digits and spaces; other printable ones. Of the bytes after
        // one unlike the byte before it: repeats of it, a row's start.
        size_t plain = 0, marks = 0, all = 0, rows = 0, fresh = 0;
        void Count(const Dump& d, size_t p, size_t from, int sign) {
            auto add = [&](size_t& n, bool yes) { n += yes ? static_cast<size_t>(sign) : 0; };
            add(plain, Plain(d[p]));
            add(marks, Printable(d[p]) && !Plain(d[p]));
            add(all, true);
            bool after = p < from + 2 || d[p - 1] != d[p - 2];
            add(fresh, after);
            add(rows, after && d[p] == d[p - 1]);
        }
        static double Log(size_t n, size_t all, size_t kinds) {
            return std::log((static_cast<double>(n) + 1) / (static_cast<double>(all) + kinds));
        }
    } shares, afterPrintable;
    for (size_t p = from + 1; p < to; ++p) {
        shares.Count(d, p, from, 1);
        if (Printable(d[p - 1]))
            afterPrintable.Count(d, p, from, 1);
    }
    for (size_t s = from, e; s < to; s = e + 1) {
        for (e = s; e < to && Printable(d[e]) && !taken[e];)
            ++e;
        size_t start = s, end = e;
        while (start < end && !Plain(d[start]))
            ++start;
        while (end > start && !Plain(d[end - 1]))
            --end;
        if (end - start < MIN_TEXT_RUN)
            continue;
        size_t draws = 0, odd = 0, letters = 0, rows = 0, distinct = 0;
        bool seen[128] = {};
        for (size_t p = start; p < end; ++p) {
            const int c = d[p];
            distinct += !seen[c];
            seen[c] = true;
            if (p > start && c == d[p - 1]) {
                rows += p < start + 2 || c != d[p - 2];
            } else if (p < start + 2 || c - d[p - 1] != d[p - 1] - d[p - 2]) {
                ++draws;
                odd += !Plain(static_cast<unsigned>(c));
                letters += LetterOrSpace(static_cast<unsigned>(c));
            }
        }
        // (A row follows a byte unlike the one before it, a draw or a sweep's, and a sweep
        // needs two draws: no more rows than draws.)
        rows = std::min(rows, draws);
        if (distinct < MIN_TEXT_RUN || !MostlyLetters(letters, draws))
            continue;
        // After a printable byte, as the rest of the data has it (the run's own left out), or
        // anywhere: the likelier.
        Shares after = afterPrintable;
        for (size_t p = start + 1; p < end; ++p)
            after.Count(d, p, from, -1);
        auto log = [&](size_t Shares::*n, size_t Shares::*all, size_t kinds) {
            return std::max(Shares::Log(shares.*n, shares.*all, kinds),
                            Shares::Log(after.*n, after.*all, kinds));
        };
        double logChance = LogChanceOfNames(draws, odd, 0, log(&Shares::plain, &Shares::all, 3),
                                            log(&Shares::marks, &Shares::all, 3)) +
                           static_cast<double>(rows) * log(&Shares::rows, &Shares::fresh, 2) +
                           std::lgamma(static_cast<double>(draws) + 1) -
                           std::lgamma(static_cast<double>(draws - rows) + 1) -
                           std::lgamma(static_cast<double>(rows) + 1) +
                           LogTrials((to - from) * (end - start));
        if (logChance > LOG_LIKELY_BUDGET)
            continue;
        const bool likely = logChance > LOG_BUDGET;
        std::string name(d.begin() + static_cast<long>(start), d.begin() + static_cast<long>(end));
        SeriesClaim c{"text", {}, "", "", {}, {name}};
        for (size_t p = start; p < end; ++p)
            c.indices.push_back(p);
        c.label = Position(start, dataOffset) + "..." + Position(end - 1, dataOffset);
        c.oneIn = likely ? OneIn(logChance) : 0;
        c.phrase = likely ? "may be text: " : "is text: ";
        c.phrase += Quoted(name);
        if (likely)
            c.phrase += ", 1 in " + std::to_string(c.oneIn) + " by chance";
        c.first = start;
        c.last = end - 1;
        claims.push_back(std::move(c));
    }
}
