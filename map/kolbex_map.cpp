// kolbex-map: drafts a device's map from its dumps, decodes and checks dumps by it, and
// exports it as a document, a Kaitai Struct description and a librarian's adaptation. A thin
// command over map/.
#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/dump_file.h"
#include "common/output.h"
#include "common/syx.h"
#include "map/device_map.h"
#include "map/map_check.h"
#include "map/map_decode.h"
#include "map/map_draft.h"
#include "map/map_dumps.h"
#include "map/map_export.h"
#include "map/map_knobkraft.h"
#include "map/map_line.h"
#include "map/map_table.h"
#include "platform/console.h"
#include "platform/files.h"

// Faults in red, where colour is on.
#define HIGHLIGHT_FAULT "\x1b[31m"

namespace {

const char* const PROGRAM = "kolbex-map";

// A refusal: one line on standard error, exit status 1.
struct Failure {
    std::string message;
};

// Throws Failure instead of returning a status, so it belongs inside the try block of Run. `text`
// is handed on to ReadMapFile; only the draft update asks for it, because it edits the map's own
// text instead of writing the model out anew.
DeviceMap LoadMap(const std::string& path, std::string* text = nullptr) {
    DeviceMap map;
    std::string error;
    if (!ReadMapFile(path, map, error, text))
        throw Failure{error};
    return map;
}

// Keeps the order of `paths`. The first file that cannot be read ends the command, so a caller
// gets every file or none.
std::vector<DumpFile> LoadDumps(const std::vector<std::string>& paths) {
    std::vector<DumpFile> files;
    for (const std::string& path : paths) {
        DumpFile file{path, {}, {}};
        std::string error;
        if (!ReadDumps(path, file.messages, error, SyxReading::Saved, &file.sources))
            throw Failure{path + ": " + error};
        files.push_back(std::move(file));
    }
    return files;
}

// The text to `output`, whole or not at all, then a line naming the file as `what` (unless
// empty); or to standard output.
void Emit(const std::string& text, const std::string& output, bool replace,
          const std::string& what) {
    // On standard output the text goes out alone, without the "Wrote" line, so that it can be
    // piped on as it is.
    if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    std::string error;
    if (!WriteUserFile(output, text, replace, error))
        throw Failure{output + ": " + error};
    if (!what.empty())
        std::printf("Wrote %s to %s.\n", what.c_str(), output.c_str());
}

int Run(int argc, char** argv) {
    MapArguments a;
    // Any road but Go ends here, with the status Finish gives; nothing has been loaded by then.
    if (Reading reading = ReadMapLine(argc, argv, a); reading.road != Road::Go)
        return Finish(PROGRAM, reading);
    const std::string& mapPath = a.mapPath;
    const std::string& output = a.output;
    const std::string& update = a.update;
    bool unmatched = false;  // decode: a dump of no type of the map

    // LoadMap, LoadDumps and Emit report trouble by throwing Failure, which the handler below
    // turns into the program's one-line refusal.
    try {
        if (a.command == MapCommand::Draft) {
            std::vector<DumpFile> files = LoadDumps(a.paths);
            if (!update.empty()) {
                std::string text;
                DeviceMap map = LoadMap(update, &text);
                size_t added = 0;
                std::string updated = UpdateMapText(text, map, files, added);
                // The updated text is parsed again before Emit replaces the user's map. If it does
                // not read back, the Failure leaves the file on disk as it was.
                DeviceMap check;
                MapError e;
                if (!ReadMap(updated, check, e))
                    throw Failure{update + ": the update would not read back (line " +
                                  std::to_string(e.line) + ": " + e.message + ")"};
                // `replace` is true because the file being updated is there already, whatever
                // a.force says. The empty `what` drops the "Wrote" line in favour of the count
                // below.
                Emit(updated, update, true, "");
                std::printf("%s: %zu added\n", update.c_str(), added);
            } else {
                Emit(WriteMap(DraftMap(files, static_cast<int>(a.offset))), output, a.force,
                     "the map");
            }
        } else if (a.command == MapCommand::Decode) {
            DeviceMap map = LoadMap(mapPath);
            std::vector<DumpFile> files = LoadDumps(a.paths);
            std::vector<MapDump> dumps = DumpsOf(files);
            std::string text = a.json ? DecodeJson(map, dumps) : DecodeText(map, dumps);
            std::fwrite(text.data(), 1, text.size(), stdout);
            // As check: a dump of no type of the map is a fault, said in its place above.
            for (const MapDump& d : dumps)
                unmatched = unmatched || MatchType(map, *d.bytes) == nullptr;
        } else if (a.command == MapCommand::Check) {
            DeviceMap map = LoadMap(mapPath);
            std::vector<DumpFile> files = LoadDumps(a.paths);
            std::vector<MapDump> dumps = DumpsOf(files);
            std::vector<std::string> faults, unnamed;
            CheckDumps(map, dumps, faults, unnamed);
            bool on = UseColor(a.color);
            for (const std::string& f : faults)
                std::printf("%s%s%s\n", on ? HIGHLIGHT_FAULT : "", f.c_str(),
                            on ? HIGHLIGHT_OFF : "");
            std::printf("%zu %s, %zu %s\n", dumps.size(), dumps.size() == 1 ? "dump" : "dumps",
                        faults.size(), faults.size() == 1 ? "fault" : "faults");
            for (const std::string& u : unnamed)
                std::printf("Changing, in no field of %s\n", u.c_str());
            // Asked before the exit status is chosen, so that a report that could not be written
            // is refused as such and not passed off as a result.
            if (!StdoutWritten())
                throw Failure{"cannot write the report"};
            // Only faults set the status; changing positions that no field covers are reported but
            // still give 0.
            return faults.empty() ? 0 : 1;
        } else if (a.knobkraft) {
            DeviceMap map = LoadMap(mapPath);
            KnobkraftSample sample;
            if (!a.testData.empty()) {
                // One path gives exactly one entry or a Failure, so [0] is there.
                sample.messages = LoadDumps({a.testData})[0].messages;
                // The file name without its directories: in "banks/a.syx" the last separator is at
                // 5, so the name starts at 6. Without a separator find_last_of gives npos, and
                // npos + 1 wraps to 0, which keeps the whole string.
                sample.file = a.testData.substr(a.testData.find_last_of("/\\") + 1);
            }
            Emit(KnobkraftExport(map, a.testData.empty() ? nullptr : &sample), output, a.force,
                 "the KnobKraft Orm adaptation");
        } else {
            DeviceMap map = LoadMap(mapPath);
            Emit(a.markdown ? MarkdownExport(map) : KaitaiExport(map), output, a.force,
                 a.markdown ? "the Markdown document" : "the Kaitai Struct description");
        }
    } catch (const Failure& f) {
        return Fail(PROGRAM, f.message);
    }
    // Only decode sets `unmatched`; the other commands that get this far return 0.
    return unmatched ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // EndOutput takes the status of Run, so it acts after all of the command's output has been
    // issued.
    return EndOutput(PROGRAM, Run(argc, argv));
}
