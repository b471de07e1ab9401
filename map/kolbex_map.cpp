// kolbex-map: drafts a device's map from its dumps, decodes and checks dumps by it, and
// exports it as a document and a Kaitai Struct description. A thin command over map/.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/dump_file.h"
#include "common/output.h"
#include "common/syx.h"
#include "map/device_map.h"
#include "map/map_draft.h"
#include "map/map_export.h"
#include "map/map_values.h"
#include "platform/console.h"
#include "platform/files.h"

// Faults in red, where colour is on.
#define HIGHLIGHT_FAULT "\x1b[31m"

namespace {

// A refusal: one line on standard error, exit status 1.
struct Failure {
    std::string message;
};

DeviceMap LoadMap(const std::string& path, std::string* text = nullptr) {
    DeviceMap map;
    std::string error;
    if (!ReadMapFile(path, map, error, text))
        throw Failure{error};
    return map;
}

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

// The text to `output`, whole or not at all, or to standard output.
void Emit(const std::string& text, const std::string& output, bool replace) {
    if (output.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    std::string error;
    if (!WriteUserFile(output, text, replace, error))
        throw Failure{output + ": " + error};
}

int Run(int argc, char** argv) {
    CLI::App app{
        "Drafts a map of a device's sysex dumps, decodes and checks dumps by it, and "
        "exports it as a document or a Kaitai Struct description.",
        "kolbex-map"};
    app.set_version_flag("--version", "kolbex-map " KOLBEX_VERSION);
    app.require_subcommand(1);
    std::string color = "auto";
    app.add_option(
           "--color", color,
           "highlight faults: auto (on a terminal, unless NO_COLOR is set), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->option_text("WHEN");

    int offset = 0;
    std::vector<std::string> paths;
    std::string output, update, mapPath;
    bool force = false, json = false, markdown = false, ksy = false;

    CLI::App* draft = app.add_subcommand(
        "draft",
        "Write a map of what the series' rules find in the dumps: every claimed field "
        "with a placeholder name, its encoding and the evidence, the checksum, packing "
        "and records. Name the fields in an editor afterwards.");
    draft->add_option("FILES", paths, "the dumps: .syx files, or directories of saved dumps")
        ->required();
    draft->add_option("--offset", offset, "the data offset, where positions count from (default 0)")
        ->check(CLI::Range(0, 65536));
    auto* draftOut =
        draft->add_option("--output", output, "write the map to MAP, not to standard output")
            ->option_text("MAP");
    draft
        ->add_option("--update", update,
                     "add what the dumps show to MAP, keeping every name and comment in it")
        ->option_text("MAP")
        ->excludes(draftOut);
    draft->add_flag("--force", force, "let --output replace an existing file");

    CLI::App* decode = app.add_subcommand(
        "decode", "Each dump's fields by name and decoded, one column per dump.");
    decode->add_option("MAP", mapPath, "the map")->required();
    decode->add_option("FILES", paths, "the dumps")->required();
    decode->add_flag("--json", json, "one JSON document for scripts");

    CLI::App* check = app.add_subcommand(
        "check",
        "Whether the dumps hold to the map: checksums, text, ranges and the bits "
        "outside fields; then what changes and no field covers. Exit status 1 on a "
        "fault.");
    check->add_option("MAP", mapPath, "the map")->required();
    check->add_option("FILES", paths, "the dumps")->required();

    CLI::App* exporter = app.add_subcommand(
        "export", "The map as a Markdown document or a Kaitai Struct description (.ksy).");
    auto* md = exporter->add_flag("--markdown", markdown, "a Markdown document");
    exporter->add_flag("--ksy", ksy, "a Kaitai Struct description")->excludes(md);
    exporter->add_option("MAP", mapPath, "the map")->required();
    exporter->add_option("--output", output, "write to FILE, not to standard output")
        ->option_text("FILE");
    exporter->add_flag("--force", force, "let --output replace an existing file");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        if (what.empty())
            what = e.get_name();
        std::fprintf(stderr, "kolbex-map: %s (kolbex-map --help tells how)\n", what.c_str());
        return 1;
    }

    try {
        if (draft->parsed()) {
            std::vector<DumpFile> files = LoadDumps(paths);
            if (!update.empty()) {
                std::string text;
                DeviceMap map = LoadMap(update, &text);
                size_t added = 0;
                std::string updated = UpdateMapText(text, map, files, added);
                DeviceMap check;
                MapError e;
                if (!ReadMap(updated, check, e))
                    throw Failure{update + ": the update would not read back (line " +
                                  std::to_string(e.line) + ": " + e.message + ")"};
                Emit(updated, update, true);
                std::printf("%s: %zu added\n", update.c_str(), added);
            } else {
                Emit(WriteMap(DraftMap(files, offset)), output, force);
            }
        } else if (decode->parsed()) {
            DeviceMap map = LoadMap(mapPath);
            std::vector<DumpFile> files = LoadDumps(paths);
            std::vector<MapDump> dumps = DumpsOf(files);
            std::string text = json ? DecodeJson(map, dumps) : DecodeText(map, dumps);
            std::fwrite(text.data(), 1, text.size(), stdout);
        } else if (check->parsed()) {
            DeviceMap map = LoadMap(mapPath);
            std::vector<DumpFile> files = LoadDumps(paths);
            std::vector<MapDump> dumps = DumpsOf(files);
            std::vector<std::string> faults, unnamed;
            CheckDumps(map, dumps, faults, unnamed);
            bool on = UseColor(color);
            for (const std::string& f : faults)
                std::printf("%s%s%s\n", on ? HIGHLIGHT_FAULT : "", f.c_str(),
                            on ? HIGHLIGHT_OFF : "");
            std::printf("%zu %s, %zu %s\n", dumps.size(), dumps.size() == 1 ? "dump" : "dumps",
                        faults.size(), faults.size() == 1 ? "fault" : "faults");
            for (const std::string& u : unnamed)
                std::printf("Changing, in no field of %s\n", u.c_str());
            if (!StdoutWritten())
                throw Failure{"cannot write the report"};
            return faults.empty() ? 0 : 1;
        } else if (exporter->parsed()) {
            if (!markdown && !ksy)
                throw Failure{"export: give --markdown or --ksy"};
            DeviceMap map = LoadMap(mapPath);
            Emit(markdown ? MarkdownExport(map) : KaitaiExport(map), output, force);
        }
    } catch (const Failure& f) {
        std::fprintf(stderr, "kolbex-map: %s\n", f.message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return EndOutput("kolbex-map", Run(argc, argv));
}
