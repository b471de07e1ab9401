/*
 * Works out the values a sweep sends and tells from the answers what the change moved. ParseValues
 * and EachCcControllers expand what the command line gives. WhatMoved goes through a series group
 * by group, taking the fits to the sent values first, then the claims of the series rules, then
 * the unexplained bytes, and keeps a list of taken positions so that a fitted byte is not told
 * again. The remaining public functions make lines of text from the results.
 */
#include "probe/probe_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "common/position.h"
#include "probe/value_fit.h"

namespace {

// strtol alone would take signs, trailing text and overflow; the tests refuse "+5", "12x" and
// numbers too large. It also skips leading blanks, and those are let through, so "0, 32" works as
// a list. `value` is written even when the result is false.
bool ParseNumber(const std::string& text, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && text[0] != '-' && text[0] != '+' && *end == '\0' && errno == 0 &&
           value >= 0 && value <= max;
}

}  // namespace

std::string ParseValues(const std::string& text, int max, std::vector<int>& values) {
    values.clear();
    const std::string what = "--values '" + text + "'";
    const std::string range = " (0 to " + std::to_string(max) + ")";
    size_t dash = text.find('-');
    if (dash != std::string::npos) {
        size_t slash = text.find('/', dash);
        long first, last, step = 1;
        // "0-127/18" has its dash at 1 and its slash at 5, so LAST is the 3 characters from 2,
        // "127", and STEP is "18". Without a slash the count is npos and LAST takes the rest. A
        // step of 0 would loop without end.
        if (!ParseNumber(text.substr(0, dash), max, first) ||
            !ParseNumber(
                text.substr(dash + 1, slash == std::string::npos ? slash : slash - dash - 1), max,
                last) ||
            (slash != std::string::npos &&
             (!ParseNumber(text.substr(slash + 1), max, step) || step == 0)))
            return what + ": not FIRST-LAST or FIRST-LAST/STEP" + range;
        // Runs up or down by which end is larger, and sends LAST only when a step lands on it:
        // "127-0/64" gives 127 and 63. Equal ends give one value, which the count below refuses.
        for (long v = first; first <= last ? v <= last : v >= last;
             v += first <= last ? step : -step)
            values.push_back(static_cast<int>(v));
    } else {
        std::istringstream in(text);
        for (std::string item; std::getline(in, item, ',');) {
            long v;
            if (!ParseNumber(item, max, v))
                return what + ": '" + item + "' is not a value" + range;
            values.push_back(static_cast<int>(v));
        }
    }
    if (values.size() < 2)
        return what + ": a sweep needs two values or more";
    return "";
}

namespace {

// How the stored value goes with the swept one.
std::string Direction(const std::vector<long long>& stored, const std::vector<int>& values) {
    size_t n = std::min(stored.size(), values.size());
    if (n < 2)
        return "changes with the value";
    int up = 0, down = 0;
    for (size_t k = 1; k < n; ++k) {
        long long ds = stored[k] - stored[k - 1], dv = values[k] - values[k - 1];
        // The sign of the product tells whether both went the same way: stored 10 to 5 while the
        // value goes 0 to 32 is -5 * 32, so down. Two different stored values for the same value
        // leave no direction to tell.
        if (ds * dv > 0)
            ++up;
        else if (ds * dv < 0)
            ++down;
        else if (dv == 0 && ds != 0)
            return "changes with the value";
        // A coarser stored value stays put over a few values: no reversal.
    }
    if (up == down || (up > 0 && down > 0))
        return "changes with the value";
    std::string text = down > 0 ? "falls with the value" : "rises with the value";
    // A whole step: the stored value moves by that much for each step of one in the value.
    long long dv = values[n - 1] - values[0];
    // A sweep that ends where it began, such as 0,64,0, would divide by zero below.
    if (dv == 0)
        return text;
    long long ds = stored[n - 1] - stored[0];
    if (ds % dv != 0)
        return text;
    long long step = ds / dv;
    // The ends alone can mislead: stored 0, 5, 20 for values 0, 10, 20 suggest step 1, but the
    // middle one would then have to be 10.
    for (size_t k = 1; k < n; ++k) {
        if (stored[k] - stored[0] != step * (values[k] - values[0]))
            return text;
    }
    return text + ", step " + std::to_string(step < 0 ? -step : step);
}

std::string Span(const std::vector<size_t>& indices, int dataOffset) {
    if (indices.size() == 1)
        return Position(indices[0], dataOffset);
    return Position(indices.front(), dataOffset) + "..." + Position(indices.back(), dataOffset);
}

// What a fit's step says: as Direction says of a whole step.
std::string StepPhrase(long long step) {
    return std::string(step < 0 ? "falls" : "rises") + " with the value, step " +
           std::to_string(step < 0 ? -step : step);
}

// One shared position is enough, so a claim that a fit covers only in part is dropped whole.
bool Overlaps(const std::vector<size_t>& indices, const std::vector<size_t>& taken) {
    return std::any_of(indices.begin(), indices.end(), [&](size_t i) {
        return std::find(taken.begin(), taken.end(), i) != taken.end();
    });
}

}  // namespace

std::vector<Moved> WhatMoved(const Series& series, const std::vector<DumpFile>& files,
                             const std::vector<int>& swept, int dataOffset) {
    std::vector<Moved> moved;
    for (const SeriesGroup& g : series.groups) {
        // The values of this group's dumps: answers of another length are in other groups.
        std::vector<int> values;
        // `d.file` points into `files`, so its distance from the start is the dump's number. The
        // series must have been built on this very vector, with a value in `swept` for each dump.
        for (const SeriesDump& d : g.dumps)
            values.push_back(swept[static_cast<size_t>(d.file - files.data())]);
        // The values sent read first, a checksum left to its claim; the series rules say
        // what of the rest the fits leave.
        std::vector<size_t> checksums;
        for (const SeriesClaim& claim : g.claims) {
            if (claim.rule == "checksum")
                checksums.insert(checksums.end(), claim.indices.begin(), claim.indices.end());
        }
        std::vector<std::pair<size_t, Moved>> found;  // by first position
        // With the checksum bytes taken from the start, a checksum claim overlaps itself below and
        // is skipped, so a checksum that follows the data is not told as a move.
        std::vector<size_t> taken = checksums;
        for (const ValueFit& f : FitValues(g.rows, g.values, values, checksums)) {
            Moved m{Span(f.indices, dataOffset), f.encoding, StepPhrase(f.step)};
            m.mapped = true;
            m.field.at = f.indices[0];
            if (f.kind == "bits") {
                m.field.encoding = Encoding::Bits;
                m.field.lowBit = f.lowBit;
                m.field.highBit = f.highBit;
            } else if (f.kind == "14bit") {
                m.field.encoding = f.firstHigh ? Encoding::FourteenHigh : Encoding::FourteenLow;
            } else if (f.kind == "nibbles") {
                m.field.encoding = f.firstHigh ? Encoding::NibblesHigh : Encoding::NibblesLow;
            }
            // `start` and `step` let SweepFields work out the range over all values, not just the
            // ones sent.
            m.fitted = true;
            m.step = f.step;
            m.start = f.start;
            m.indices = f.indices;
            found.push_back({f.indices[0], m});
            taken.insert(taken.end(), f.indices.begin(), f.indices.end());
        }
        // A byte both in order and a bit field: the byte, where it moves by a whole step with
        // the value (swept in steps of 8, a plain byte changes only in bits 3-6), otherwise
        // the bit field.
        auto whole = [&](const SeriesClaim& order) {
            // Leans on the wording of Direction: if ", step " changed there, this would be false
            // for every claim.
            return Direction(order.values, values).find(", step ") != std::string::npos;
        };
        for (const SeriesClaim& claim : g.claims) {
            if (Overlaps(claim.indices, taken))
                continue;
            bool other = false;
            for (const SeriesClaim& o : g.claims) {
                if (o.indices != claim.indices)
                    continue;
                // Both tests ask `whole` of the order claim, so exactly one of the pair stays.
                // Stored 0, 16, 32 for values 0, 40, 80 have no whole step (32 % 80 is not 0), and
                // the bit field stays.
                other = other || (claim.rule == "order" && o.rule == "bits" && !whole(claim)) ||
                        (claim.rule == "bits" && o.rule == "order" && whole(o));
            }
            if (other)
                continue;
            Moved m{Span(claim.indices, dataOffset), claim.rule, ""};
            m.indices = claim.indices;
            m.field.at = claim.indices[0];
            // Packed data and records are more than one field at a message position.
            m.mapped = (claim.rule == "order" || claim.rule == "bits" || claim.rule == "14bit" ||
                        claim.rule == "nibbles") &&
                       claim.unpacked.empty() && claim.record.count == 0;
            if (claim.rule == "bits") {
                m.encoding = BitsText(claim.lowBit, claim.highBit);
                m.field.encoding = Encoding::Bits;
                m.field.lowBit = claim.lowBit;
                m.field.highBit = claim.highBit;
            } else if (claim.rule == "14bit") {
                m.encoding += claim.lowByteFirst ? ", low byte first" : ", high byte first";
                m.field.encoding =
                    claim.lowByteFirst ? Encoding::FourteenLow : Encoding::FourteenHigh;
            } else if (claim.rule == "nibbles") {
                // The order the dumps show, in which the rule gives the values.
                if (claim.nibbleOrder != 0)
                    m.encoding +=
                        claim.nibbleOrder > 0 ? ", low nibble first" : ", high nibble first";
                m.field.encoding =
                    claim.nibbleOrder < 0 ? Encoding::NibblesHigh : Encoding::NibblesLow;
                m.field.at = claim.first;
            }
            // The range here is only what the dumps show. Without values there is no range, and
            // min_element would have nothing to point at.
            if (!claim.values.empty()) {
                m.field.hasRange = true;
                m.field.least = *std::min_element(claim.values.begin(), claim.values.end());
                m.field.most = *std::max_element(claim.values.begin(), claim.values.end());
            }
            m.phrase = claim.strings.empty() ? Direction(claim.values, values) : "is text";
            found.push_back({claim.indices[0], m});
        }
        for (size_t i : g.unexplained) {
            if (!Overlaps({i}, taken))
                found.push_back(
                    {i, {Position(i, dataOffset), "unexplained", "changes, not explained"}});
        }
        // Stable, so at an equal first position fits stay ahead of claims. Only this group is
        // sorted; the groups follow one another.
        std::stable_sort(found.begin(), found.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& f : found)
            moved.push_back(std::move(f.second));
    }
    return moved;
}

std::string AnswerLine(const std::string& change, const std::vector<Moved>& moved) {
    if (moved.empty())
        return change + " moves nothing";
    std::string line = change + " moves ";
    for (size_t i = 0; i < moved.size(); ++i) {
        if (i > 0)
            line += "; ";
        line += moved[i].positions;
        if (moved[i].encoding != "order" && moved[i].encoding != "unexplained")
            line += " (" + moved[i].encoding + ")";
        line += ": " + moved[i].phrase;
    }
    return line;
}

std::vector<int> EachCcControllers(int first, int last) {
    std::vector<int> controllers;
    for (int cc = first; cc <= last; ++cc) {
        // A range drops the channel mode messages, so 118-122 gives 118 and 119, and 120-127 gives
        // an empty list, but 121-121 gives 121.
        if (cc < 120 || first == last)
            controllers.push_back(cc);
    }
    return controllers;
}

std::string EachCcSummary(size_t movedSome, size_t movedNone, size_t swept) {
    auto count = [](size_t n, const char* one) {
        return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
    };
    std::string line = count(movedSome, "controller") + " moved something, " +
                       std::to_string(movedNone) + " nothing";
    // `swept` must be at least the sum of the other two, since the subtraction is unsigned. With
    // 10, 5 and 16 the line ends in ", 1 too few answers to tell".
    if (size_t unknown = swept - movedSome - movedNone; unknown > 0)
        line += ", " + std::to_string(unknown) + " too few answers to tell";
    return line;
}

// The newline is included, so lines can be joined as they are.
std::string IndexLine(const std::string& file, const std::string& change, int value) {
    return file + "\t" + change + "\t" + std::to_string(value) + "\n";
}
