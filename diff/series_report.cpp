#include "diff/series_report.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "analysis/series.h"
#include "common/output.h"
#include "common/position.h"

namespace {

using nlohmann::json;

// Report lines fit 80 columns: longer ones go on at spaces, on lines indented by four.
constexpr size_t WIDTH = 80;
// A row shows this many dumps' values on a line; a longer series goes on below.
constexpr size_t VALUES_PER_LINE = 16;
// The text goes out in pieces of about this size, so that a long series is never held whole.
constexpr size_t PIECE = 1 << 16;
const char* const RULES[] = {"order", "14bit", "nibbles", "bits", "text", "checksum", "packed"};

// Breaks at spaces, never inside a quoted string.
std::string Fold(const std::string& line) {
    std::string out;
    size_t column = 0, start = 0;
    bool quoted = false;
    std::vector<std::string> words;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || (line[i] == ' ' && !quoted)) {
            words.push_back(line.substr(start, i - start));
            start = i + 1;
        } else if (line[i] == '\\') {
            ++i;
        } else if (line[i] == '"') {
            quoted = !quoted;
        }
    }
    for (size_t w = 0; w < words.size(); ++w) {
        if (w > 0 && column + 1 + words[w].size() > WIDTH) {
            out += "\n    ";
            column = 4;
        } else if (w > 0) {
            out += ' ';
            ++column;
        }
        out += words[w];
        column += words[w].size();
    }
    return out + "\n";
}

std::string Sources(const SeriesGroup& g) {
    std::string text;
    for (size_t k = 0; k < g.dumps.size();) {
        size_t last = k;
        while (last + 1 < g.dumps.size() && g.dumps[last + 1].source == g.dumps[k].source &&
               g.dumps[last + 1].message == g.dumps[last].message + 1)
            ++last;
        // Appended piece by piece: GCC 12 warns wrongly of "..." + std::string&&.
        if (k > 0)
            text += ", ";
        text += g.dumps[k].source;
        text += " #";
        text += std::to_string(g.dumps[k].message);
        if (last > k) {
            text += '-';
            text += std::to_string(g.dumps[last].message);
        }
        k = last + 1;
    }
    return text;
}

void Flush(std::string& text, FILE* out) {
    std::fwrite(text.data(), 1, text.size(), out);
    text.clear();
}

void PrintRow(const SeriesGroup& g, size_t index, int dataOffset, bool color, std::string& out,
              FILE* file) {
    if (out.size() >= PIECE)
        Flush(out, file);
    size_t r =
        static_cast<size_t>(std::lower_bound(g.rows.begin(), g.rows.end(), index) - g.rows.begin());
    const size_t n = g.dumps.size();
    const unsigned char* v = &g.values[r * n];
    char position[16];
    std::snprintf(position, sizeof position, "  %-8s", Position(index, dataOffset).c_str());
    out += position;
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && k % VALUES_PER_LINE == 0)
            out += "\n          ";
        const char hex[3] = {"0123456789ABCDEF"[v[k] >> 4], "0123456789ABCDEF"[v[k] & 0xF], 0};
        bool moved = color && k > 0 && v[k] != v[k - 1];
        out += ' ';
        if (moved)
            out += HIGHLIGHT_ON;
        out.append(hex, 2);
        if (moved)
            out += HIGHLIGHT_OFF;
    }
    out += "\n";
}

std::string ClaimText(const SeriesClaim& c) {
    return c.label + " " + c.phrase;
}

void PrintGroup(const SeriesGroup& g, int dataOffset, bool color, std::string& out, FILE* file) {
    out += Fold(std::to_string(g.dumps.size()) + " dumps of " + std::to_string(g.length) +
                " bytes: " + Sources(g));
    for (size_t c = 0; c < g.claims.size();) {
        // Rules that fit the same positions are said on one line.
        std::string line = ClaimText(g.claims[c]);
        size_t next = c + 1;
        for (; next < g.claims.size() && g.claims[next].indices == g.claims[c].indices; ++next)
            line += "; " + g.claims[next].phrase;
        out += Fold(line);
        // Only the positions that change have a row (a packed range names every top-bit
        // byte).
        for (size_t i : g.claims[c].indices) {
            if (std::binary_search(g.rows.begin(), g.rows.end(), i))
                PrintRow(g, i, dataOffset, color, out, file);
        }
        c = next;
    }
    if (!g.unexplained.empty()) {
        out += "Not explained:\n";
        for (size_t i : g.unexplained)
            PrintRow(g, i, dataOffset, color, out, file);
    }
    std::string counts;
    for (const char* rule : RULES) {
        size_t count = 0;
        for (const SeriesClaim& c : g.claims)
            count += c.rule == rule ? c.indices.size() : 0;
        if (count > 0)
            counts +=
                (counts.empty() ? "" : ", ") + std::string(rule) + " " + std::to_string(count);
    }
    out += Fold(std::to_string(g.rows.size()) +
                " positions change; explained: " + (counts.empty() ? "none" : counts) +
                "; unexplained: " + std::to_string(g.unexplained.size()));
}

json GroupJson(const SeriesGroup& g, int dataOffset) {
    auto position = [dataOffset](size_t i) { return static_cast<long long>(i) - dataOffset; };
    json dumps = json::array(), rows = json::array(), claims = json::array(),
         unexplained = json::array();
    for (const SeriesDump& d : g.dumps)
        dumps.push_back(
            {{"file", d.source}, {"message", d.message}, {"hex", UppercaseHex(*d.bytes)}});
    const size_t n = g.dumps.size();
    for (size_t r = 0; r < g.rows.size(); ++r) {
        // Built at its size: a bank's table is most of the document.
        json::array_t values(g.values.begin() + static_cast<long>(r * n),
                             g.values.begin() + static_cast<long>((r + 1) * n));
        rows.push_back({{"position", position(g.rows[r])}, {"values", std::move(values)}});
    }
    json explained = json::object();
    for (const char* rule : RULES)
        explained[rule] = 0;
    for (const SeriesClaim& c : g.claims) {
        json positions = json::array();
        for (size_t i : c.indices)
            positions.push_back(position(i));
        json claim = {{"rule", c.rule}, {"positions", positions}, {"text", ClaimText(c)}};
        if (!c.strings.empty()) {
            claim["values"] = c.strings;
        } else if (!c.values.empty()) {
            claim["values"] = c.values;
        }
        claims.push_back(claim);
        explained[c.rule] = explained[c.rule].get<size_t>() + c.indices.size();
    }
    for (size_t i : g.unexplained)
        unexplained.push_back(position(i));
    return {{"length", g.length},
            {"dumps", dumps},
            {"rows", rows},
            {"claims", claims},
            {"unexplained", unexplained},
            {"summary",
             {{"changing", g.rows.size()},
              {"explained", explained},
              {"unexplained", g.unexplained.size()}}}};
}

}  // namespace

json SeriesJson(const std::vector<DumpFile>& files, const DiffOptions& options) {
    Series series = BuildSeries(files, options.dataOffset);
    json doc = {{"files", json::array()},
                {"offset", options.dataOffset},
                {"groups", json::array()},
                {"notes", series.notes}};
    for (const DumpFile& f : files)
        doc["files"].push_back(f.path);
    for (const SeriesGroup& g : series.groups)
        doc["groups"].push_back(GroupJson(g, options.dataOffset));
    return doc;
}

void PrintSeries(const std::vector<DumpFile>& files, const DiffOptions& options, FILE* out) {
    std::string text;
    if (options.json) {
        // Paths and texts are whatever bytes the user has; never fail on them.
        text = SeriesJson(files, options).dump(2, ' ', false, json::error_handler_t::replace);
        text += "\n";
    } else {
        Series series = BuildSeries(files, options.dataOffset);
        for (size_t g = 0; g < series.groups.size(); ++g) {
            if (g > 0)
                text += "\n";
            PrintGroup(series.groups[g], options.dataOffset, options.color, text, out);
        }
        for (const std::string& note : series.notes)
            text += Fold(note);
    }
    Flush(text, out);
}
