// kolbex-diff: kolbex's report for dumps saved in .syx files, with the changed bytes that are
// checksums or packed data explained. Companion to kolbex, for dumps at hand without the
// device.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/syx.h"
#include "diff/diff_line.h"
#include "diff/diff_report.h"
#include "diff/html_report.h"
#include "diff/series_report.h"
#include "map/device_map.h"
#include "map/map_labels.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

const char* const PROGRAM = "kolbex-diff";

// An offset at or past the end of every message would print every position from before
// the F0.
std::string PastTheEnd(const std::vector<DumpFile>& files, const DiffArguments& a) {
    size_t longest = 0;
    for (const DumpFile& f : files)
        for (const Message& m : f.messages)
            longest = std::max(longest, m.size());
    if (a.options.dataOffset < 0 || static_cast<size_t>(a.options.dataOffset) < longest)
        return "";
    std::string offset = std::to_string(a.options.dataOffset);
    return (a.offsetGiven ? "--offset " : "the map's offset ") + offset +
           ": past the end of every message (the longest is " + std::to_string(longest) + " bytes)";
}

int Run(int argc, char** argv) {
    DiffArguments a;
    if (Reading reading = ReadDiffLine(argc, argv, a); reading.road != Road::Go)
        return Finish(PROGRAM, reading);
    DiffOptions& options = a.options;

    DeviceMap map;
    if (!a.mapPath.empty()) {
        std::string error;
        if (!ReadMapFile(a.mapPath, map, error))
            return Fail(PROGRAM, error);
        // Positions count as the map counts them, unless --offset says otherwise.
        if (!a.offsetGiven)
            options.dataOffset = map.dataOffset;
        options.label = [&map](const Message& before, const Message& after, size_t index,
                               bool values) {
            return ChangeLabel(map, before, after, index, values);
        };
        options.kindHeader = [&map](const Message& m) { return KindHeaderSize(map, m); };
    }

    // Every file is read and checked before anything is printed.
    std::vector<DumpFile> files;
    for (const std::string& path : a.paths) {
        DumpFile file{path, {}, {}};
        std::string error;
        if (!ReadDumps(path, file.messages, error, SyxReading::Saved, &file.sources, &file.notes))
            return Fail(PROGRAM, path + ": " + error);
        files.push_back(std::move(file));
    }
    if (std::string problem = PastTheEnd(files, a); !problem.empty())
        return Fail(PROGRAM, problem);

    if (!a.html.empty()) {
        // The series' document is written into the page as it goes: a bank's is many times
        // the size of its dumps.
        auto document = [&](JsonWriter& json) {
            if (options.series) {
                WriteSeriesJson(files, options, json);
            } else {
                json.Value(DiffJson(files, options));
            }
        };
        auto page = [&](const std::function<void(std::string_view)>& put) {
            WritePage(document, put);
        };
        std::string error;
        if (!WriteUserFileInPieces(a.html, page, a.force, error))
            return Fail(PROGRAM, a.html + ": " + error);
        std::printf("Wrote the report to %s.\n", a.html.c_str());
        return 0;
    }

    options.color = !options.json && UseColor(a.color);
    // stdout keeps its own small buffer: the report writes in large pieces, which then go
    // out without being copied into it.
    if (options.series) {
        PrintSeries(files, options, stdout);
    } else {
        PrintDiff(files, options, stdout);
    }
    return StdoutWritten() ? 0 : Fail(PROGRAM, "cannot write the report");
}

}  // namespace

int main(int argc, char** argv) {
    return EndOutput(PROGRAM, Run(argc, argv));
}
