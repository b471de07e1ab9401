// kolbex-diff: kolbex's report for dumps saved in .syx files, with the changed bytes that are
// checksums or packed data explained. Companion to kolbex, for dumps at hand without the
// device.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/syx.h"
#include "diff/diff_report.h"
#include "diff/html_report.h"
#include "diff/series_report.h"
#include "map/device_map.h"
#include "map/map_values.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

const char* const USAGE =
    "Usage: kolbex-diff [options] FILE.syx...|DIR\n"
    "Compares sysex dumps saved in files, as kolbex compares those it receives. One file:\n"
    "each message with the one before it. Two or more: message k of each file with message k\n"
    "of the file before, as for a bank dumped before and after one edit. Changed bytes that\n"
    "are checksums, halves of nibble-split bytes or packed eight into seven are explained.\n"
    "A directory is read as one file holding the dumps kolbex saved into it (KOLBEX_SAVE),\n"
    "0001.syx, 0002.syx, ... in number order.\n"
    "With --series, every message of the files in order, grouped by length: per group the\n"
    "positions that change, their values in each dump, and what they are where a rule shows\n"
    "it (moves with the order, a 14-bit value, nibbles, a bit field, text, a checksum, packed).\n"
    "\n"
    "  --series        one table of every dump, per length, instead of pairs\n"
    "  --offset N      subtract N from every position, to skip the sysex header (default 0)\n"
    "  --color=WHEN    highlight changed bytes: auto (on a terminal, unless NO_COLOR is set),\n"
    "                  always or never\n"
    "  --json          one JSON document for scripts: the changes, explanations and dumps\n"
    "  --map MAP       name changed positions by the device map MAP (kolbex-map(5)), and\n"
    "                  mark those it does not cover as not in the map; positions count\n"
    "                  from its data offset unless --offset gives one\n"
    "  --html OUT.html write the report as one page that opens in a browser, offline,\n"
    "                  instead of printing it; an existing file is left alone\n"
    "  --force         let --html replace an existing file\n"
    "  --help          print this text and exit\n"
    "  --version       print the version and exit\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "kolbex-diff: %s\n", message.c_str());
    return 1;
}

bool ParseOffset(const std::string& text, int& value) {
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || parsed < -(1L << 30) || parsed > (1L << 30))
        return false;
    value = static_cast<int>(parsed);
    return true;
}

int Run(int argc, char** argv) {
    DiffOptions options;
    std::string color = "auto";
    std::vector<std::string> paths;
    bool onlyFiles = false;
    std::string html;  // the page's path, if one is asked for
    std::string mapPath;
    bool offsetGiven = false;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value, problem;
        if (onlyFiles || arg == "-" || arg.rfind("-", 0) != 0) {
            paths.push_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s", USAGE);
            return 0;
        } else if (arg == "--version") {
            std::printf("kolbex-diff %s\n", KOLBEX_VERSION);
            return 0;
        } else if (arg == "--json") {
            options.json = true;
        } else if (OptionValue(arg, "--html", argc, argv, i, html, problem)) {
            if (!problem.empty() || html.empty())
                return Fail("--html needs a file name");
        } else if (OptionValue(arg, "--map", argc, argv, i, mapPath, problem)) {
            if (!problem.empty())
                return Fail("--map needs a file name");
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--series") {
            options.series = true;
        } else if (ColorOption(arg, color, problem)) {
            if (!problem.empty())
                return Fail(problem);
        } else if (OptionValue(arg, "--offset", argc, argv, i, value, problem)) {
            if (!problem.empty())
                return Fail(problem);
            if (!ParseOffset(value, options.dataOffset))
                return Fail("--offset '" + value + "': not a whole number");
            offsetGiven = true;
        } else {
            return Fail("unknown option " + arg);
        }
    }
    if (!html.empty() && options.json)
        return Fail("--html and --json: one report at a time");
    if (paths.empty())
        return Fail("no files to compare (kolbex-diff --help tells how)");

    DeviceMap map;
    if (!mapPath.empty()) {
        std::string error;
        if (!ReadMapFile(mapPath, map, error))
            return Fail(error);
        // Positions count as the map counts them, unless --offset says otherwise.
        if (!offsetGiven)
            options.dataOffset = map.dataOffset;
        options.label = [&map](const Message& before, const Message& after, size_t index,
                               bool values) {
            return ChangeLabel(map, before, after, index, values);
        };
    }

    // Every file is read and checked before anything is printed.
    std::vector<DumpFile> files;
    for (const std::string& path : paths) {
        DumpFile file{path, {}, {}};
        std::string error;
        if (!ReadDumps(path, file.messages, error, SyxReading::Saved, &file.sources, &file.notes))
            return Fail(path + ": " + error);
        files.push_back(std::move(file));
    }

    if (!html.empty()) {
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
        if (!WriteUserFileInPieces(html, page, force, error))
            return Fail(html + ": " + error);
        return 0;
    }

    options.color = !options.json && UseColor(color);
    // stdout keeps its own small buffer: the report writes in large pieces, which then go
    // out without being copied into it.
    if (options.series) {
        PrintSeries(files, options, stdout);
    } else {
        PrintDiff(files, options, stdout);
    }
    return StdoutWritten() ? 0 : Fail("cannot write the report");
}

}  // namespace

int main(int argc, char** argv) {
    return EndOutput("kolbex-diff", Run(argc, argv));
}
