// kolbex-diff's reading and reporting over any bytes, as a .syx file: the reader, the pairwise
// reports and their rules, the series and its JSON. Each report is complete, its JSON valid,
// and the series' table reads back to the bytes of the dumps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/series.h"
#include "common/syx.h"
#include "diff/diff_report.h"
#include "diff/series_report.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

template <typename Print>
std::string Captured(Print print) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print(out);
    std::fclose(out);
    std::string captured(text, size);
    std::free(text);
    return captured;
}

// Every line ends, and a series of up to 16 dumps keeps its rows within 80 columns.
void CheckSeriesText(const std::string& text, size_t mostDumps) {
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        size_t shown = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\x1b') {
                i = line.find('m', i);
                Check(i != std::string::npos);
            } else {
                ++shown;
            }
        }
        Check(line.rfind("  ", 0) != 0 || mostDumps > 16 || shown <= 80);
    }
    Check(start == text.size());
}

void CheckSeries(const std::vector<DumpFile>& files, int offset) {
    Series series = BuildSeries(files, offset);
    size_t mostDumps = 0;
    for (const SeriesGroup& g : series.groups) {
        const size_t n = g.dumps.size();
        mostDumps = std::max(mostDumps, n);
        // A single dump only as a bank in one message, read by its records.
        Check(n >= 2 || (!g.claims.empty() && g.rows.empty()));
        // The rows are exactly the positions where some dump differs from the first.
        size_t r = 0;
        for (size_t i = 0; i < g.length; ++i) {
            bool changes = false;
            for (const SeriesDump& d : g.dumps)
                changes = changes || (*d.bytes)[i] != (*g.dumps[0].bytes)[i];
            Check(changes == (r < g.rows.size() && g.rows[r] == i));
            for (size_t k = 0; changes && k < n; ++k)
                Check(g.values[r * n + k] == (*g.dumps[k].bytes)[i]);
            r += changes;
        }
        // Every row is claimed or left unexplained, never both.
        std::vector<int> claimed(g.length, 0);
        for (const SeriesClaim& c : g.claims) {
            Check(!c.indices.empty() && !c.label.empty() && !c.phrase.empty());
            for (size_t i : c.indices)
                claimed[i] = 1;
            // A claim on records has a value per record of every dump.
            size_t each = n * (c.record.count > 0 ? c.record.count : 1);
            Check(c.values.empty() || c.values.size() == each);
            Check(c.strings.empty() || c.strings.size() == each);
            Check(c.unpacked.empty() || c.unpacked.size() == c.indices.size());
        }
        for (size_t i : g.unexplained)
            Check(!claimed[i]);
        size_t explained = 0;
        for (size_t i : g.rows)
            explained += claimed[i];
        Check(explained + g.unexplained.size() == g.rows.size());
    }
    for (bool color : {false, true})
        CheckSeriesText(Captured([&](FILE* out) {
                            PrintSeries(files, DiffOptions{offset, color, false, true}, out);
                        }),
                        mostDumps);
    nlohmann::json doc = SeriesJson(files, DiffOptions{offset, false, true, true});
    Check(doc["groups"].size() == series.groups.size());
    std::string text = Captured([&](FILE* out) {
        PrintSeries(files, DiffOptions{offset, false, true, true}, out);
    });
    Check(nlohmann::json::parse(text, nullptr, false).is_object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    std::vector<Message> messages;
    std::string error;
    if (!ParseSysex(bytes, messages, error, SyxReading::Saved)) {
        Check(!error.empty());
        return 0;
    }
    // Inside the header, at it, or past the data: every offset must do.
    int offset = static_cast<int>(size % 11) - 2;
    std::vector<DumpFile> one = {DumpFile{"in.syx", messages, {}}};
    std::vector<DumpFile> each;
    for (size_t m = 0; m < messages.size(); ++m) {
        // Built piece by piece: GCC 12 warns wrongly of "..." + std::string&&.
        std::string name = "m";
        name += std::to_string(m);
        each.push_back(DumpFile{name, {messages[m]}, {}});
    }
    for (const std::vector<DumpFile>* files : {&one, &each}) {
        Captured([&](FILE* out) {
            PrintDiff(*files, DiffOptions{offset, true, false, false}, out);
        });
        std::string json = Captured([&](FILE* out) {
            PrintDiff(*files, DiffOptions{offset, false, true, false}, out);
        });
        Check(nlohmann::json::parse(json, nullptr, false).is_object());
        CheckSeries(*files, offset);
    }
    return 0;
}
