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

// Where to cut a word that is longer than the `room` left on a line: not inside an escape
// ("\x0A", "\"").
size_t Cut(const std::string& word, size_t from, size_t room) {
    size_t cut = from + room;
    for (size_t i = cut - std::min<size_t>(room, 3); i < cut; ++i) {
        if (word[i] == '\\' && i + (word[i + 1] == 'x' ? 4 : 2) > cut)
            return i;
    }
    return cut;
}

// Breaks at spaces, never inside a quoted string; only a word longer than a line, as a long
// name, is cut where the line ends.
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
        const std::string& word = words[w];
        size_t at = 0;
        while (column + word.size() - at > WIDTH) {
            size_t cut = Cut(word, at, WIDTH - column);
            out.append(word, at, cut - at);
            out += "\n    ";
            column = 4;
            at = cut;
        }
        out.append(word, at);
        column += word.size() - at;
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

// With --map, the field of the claim's first position: "000a (Cutoff) rises ...".
std::string MappedClaimText(const SeriesClaim& c, const SeriesGroup& g, const DiffOptions& o) {
    std::string field =
        o.label ? o.label(*g.dumps[0].bytes, *g.dumps[0].bytes, c.indices.front(), false) : "";
    bool said = field.empty() || (c.rule == "checksum" && field == "checksum");
    return c.label + (said ? "" : " (" + field + ")") + " " + c.phrase;
}

// The group's packed range, where it has one.
PackedRange PackingOf(const SeriesGroup& g) {
    for (const SeriesClaim& c : g.claims) {
        if (c.rule == "packed" && c.packing.found)
            return c.packing;
    }
    return {};
}

// A position as the user names it: inside packed data, by its unpacked index (as a map's
// `unpacked` field takes it), its message position beside it, "0007=000f", one word that a
// folded line keeps whole.
std::string Named(const PackedRange& packing, size_t i, int dataOffset, const char* before) {
    size_t index = 0;
    if (!UnpackedIndex(packing, i, index))
        return Position(i, dataOffset);
    return before + Position(index, 0) + "=" + Position(i, dataOffset);
}

// With --map, the changing positions that no field covers: the next to name.
std::vector<size_t> Unmapped(const SeriesGroup& g, const DiffOptions& o) {
    std::vector<size_t> unmapped;
    for (size_t i : g.rows) {
        if (o.label && o.label(*g.dumps[0].bytes, *g.dumps[0].bytes, i, false) == "not in the map")
            unmapped.push_back(i);
    }
    return unmapped;
}

void PrintGroup(const SeriesGroup& g, const DiffOptions& options, std::string& out, FILE* file) {
    const int dataOffset = options.dataOffset;
    const bool color = options.color;
    // A bank in one message is a group of a single dump.
    out +=
        Fold(std::to_string(g.dumps.size()) + (g.dumps.size() == 1 ? " dump of " : " dumps of ") +
             std::to_string(g.length) + " bytes: " + Sources(g));
    for (size_t c = 0; c < g.claims.size();) {
        // Rules that fit the same positions are said on one line.
        std::string line = MappedClaimText(g.claims[c], g, options);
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
    const PackedRange packing = PackingOf(g);
    if (!g.unexplained.empty()) {
        out += "Not explained:\n";
        std::string unpacked;
        size_t index = 0;
        for (size_t i : g.unexplained) {
            PrintRow(g, i, dataOffset, color, out, file);
            if (UnpackedIndex(packing, i, index))
                unpacked += (unpacked.empty() ? " " : ", ") + Named(packing, i, dataOffset, "");
        }
        if (!unpacked.empty())
            out += Fold("Not explained in the packed data, unpacked index=message position:" +
                        unpacked);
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
    std::string unmapped;
    for (size_t i : Unmapped(g, options)) {
        unmapped += ' ';
        unmapped += Named(packing, i, dataOffset, "unpacked ");
    }
    if (!unmapped.empty())
        out += Fold("Not in the map:" + unmapped);
}

// Where a claim lies: its message positions, and for unpacked data the indices into it, for
// records the records' span.
void WritePlaces(const SeriesClaim& c, int dataOffset, JsonWriter& out) {
    out.Key("positions");
    out.BeginArray();
    for (size_t i : c.indices)
        out.Number(static_cast<long long>(i) - dataOffset);
    out.End();
    if (c.record.count > 0) {
        out.Key("record");
        out.Value({{"first", static_cast<long long>(c.record.first) - dataOffset},
                   {"size", c.record.size},
                   {"count", c.record.count}});
    }
}

// The members of one claim, in the library's order of keys, as are all objects here.
void WriteClaim(const SeriesClaim& c, const SeriesGroup& g, const DiffOptions& options,
                JsonWriter& out) {
    const int dataOffset = options.dataOffset;
    out.BeginObject();
    if (c.oneIn > 0) {
        // A likely claim, and how often noise makes it.
        out.Key("chance");
        out.Value(1.0 / static_cast<double>(c.oneIn));
        out.Key("confidence");
        out.Value("likely");
    }
    if (options.label) {
        // With --map: the field of the claim's first position.
        out.Key("field");
        out.Value(options.label(*g.dumps[0].bytes, *g.dumps[0].bytes, c.indices.front(), false));
    }
    WritePlaces(c, dataOffset, out);
    out.Key("rule");
    out.Value(c.rule);
    out.Key("text");
    out.Value(ClaimText(c));
    if (!c.unpacked.empty()) {
        out.Key("unpacked");
        out.BeginArray();
        for (size_t i : c.unpacked)
            out.Number(static_cast<long long>(i));
        out.End();
    }
    if (!c.strings.empty() || !c.values.empty()) {
        out.Key("values");
        out.BeginArray();
        for (const std::string& s : c.strings)
            out.Value(s);
        if (c.strings.empty()) {
            for (long long v : c.values)
                out.Number(v);
        }
        out.End();
    }
    out.End();
}

void WriteGroup(const SeriesGroup& g, const DiffOptions& options, JsonWriter& out) {
    const int dataOffset = options.dataOffset;
    auto position = [dataOffset](size_t i) { return static_cast<long long>(i) - dataOffset; };
    json explained = json::object();
    for (const char* rule : RULES)
        explained[rule] = 0;
    out.BeginObject();
    out.Key("claims");
    out.BeginArray();
    for (const SeriesClaim& c : g.claims) {
        WriteClaim(c, g, options, out);
        explained[c.rule] = explained[c.rule].get<size_t>() + c.indices.size();
    }
    out.End();
    out.Key("dumps");
    out.BeginArray();
    for (const SeriesDump& d : g.dumps) {
        out.BeginObject();
        out.Key("file");
        out.Value(d.source);
        out.Key("hex");
        out.Hex(*d.bytes);
        out.Key("message");
        out.Number(static_cast<long long>(d.message));
        out.End();
    }
    out.End();
    out.Key("length");
    out.Number(static_cast<long long>(g.length));
    out.Key("rows");
    out.BeginArray();
    const size_t n = g.dumps.size();
    for (size_t r = 0; r < g.rows.size(); ++r) {
        out.BeginObject();
        out.Key("position");
        out.Number(position(g.rows[r]));
        out.Key("values");
        out.BeginArray();
        for (size_t k = 0; k < n; ++k)
            out.Number(g.values[r * n + k]);
        out.End();
        out.End();
    }
    out.End();
    out.Key("summary");
    out.Value({{"changing", g.rows.size()},
               {"explained", explained},
               {"unexplained", g.unexplained.size()}});
    // Positions inside packed data also by their unpacked index, as a map names them.
    const PackedRange packing = PackingOf(g);
    auto write = [&](const char* key, const std::vector<size_t>& positions) {
        out.Key(key);
        out.BeginArray();
        for (size_t i : positions)
            out.Number(position(i));
        out.End();
        json unpacked = json::array();
        size_t index = 0;
        for (size_t i : positions) {
            if (UnpackedIndex(packing, i, index))
                unpacked.push_back({{"position", position(i)}, {"unpacked", index}});
        }
        if (!unpacked.empty()) {
            out.Key(std::string(key) + "_unpacked");
            out.Value(unpacked);
        }
    };
    write("unexplained", g.unexplained);
    if (options.label) {
        // With --map: the changing positions that no field covers.
        write("unmapped", Unmapped(g, options));
    }
    out.End();
}

}  // namespace

void WriteSeriesJson(const Series& series, const std::vector<DumpFile>& files,
                     const DiffOptions& options, JsonWriter& out) {
    const int dataOffset = options.dataOffset;
    out.BeginObject();
    out.Key("files");
    out.BeginArray();
    for (const DumpFile& f : files)
        out.Value(f.path);
    out.End();
    out.Key("groups");
    out.BeginArray();
    for (const SeriesGroup& g : series.groups)
        WriteGroup(g, options, out);
    out.End();
    out.Key("notes");
    out.Value(series.notes);
    out.Key("offset");
    out.Number(dataOffset);
    out.End();
}

void WriteSeriesJson(const std::vector<DumpFile>& files, const DiffOptions& options,
                     JsonWriter& out) {
    WriteSeriesJson(BuildSeries(files, options.dataOffset), files, options, out);
}

json SeriesJson(const std::vector<DumpFile>& files, const DiffOptions& options) {
    std::string text;
    JsonWriter out([&text](std::string_view piece) { text += piece; }, -1);
    WriteSeriesJson(files, options, out);
    out.Finish();
    return json::parse(text);
}

void PrintSeries(const std::vector<DumpFile>& files, const DiffOptions& options, FILE* out) {
    std::string text;
    if (options.json) {
        JsonWriter json(FileSink(out), 2);
        WriteSeriesJson(files, options, json);
        json.Finish();
        text = "\n";
    } else {
        Series series = BuildSeries(files, options.dataOffset);
        for (size_t g = 0; g < series.groups.size(); ++g) {
            if (g > 0)
                text += "\n";
            PrintGroup(series.groups[g], options, text, out);
        }
        for (const std::string& note : series.notes)
            text += Fold(note);
    }
    Flush(text, out);
}
