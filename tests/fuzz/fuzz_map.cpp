// The device map over any bytes: a map's text, and after a NUL byte the dumps as a .syx file.
// A map that reads writes back to a map that reads the same; decode, check, set, the live
// names and every export take every map and dump; a draft of any dumps reads back, holds on
// its own dumps and its update by the same dumps adds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/syx.h"
#include "map/device_map.h"
#include "map/map_check.h"
#include "map/map_decode.h"
#include "map/map_draft.h"
#include "map/map_dumps.h"
#include "map/map_encode.h"
#include "map/map_export.h"
#include "map/map_knobkraft.h"
#include "map/map_labels.h"
#include "map/map_table.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// The table rows of decode fit 80 columns.
void CheckDecodeText(const std::string& text) {
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        bool listing = line.rfind("  #", 0) == 0 ||
                       line.find(": matches no message type") != std::string::npos ||
                       line.find(" dump") != std::string::npos;
        Check(listing || line.size() <= 80);
    }
    Check(start == text.size());
}

void CheckMap(const DeviceMap& map, const std::vector<DumpFile>& files) {
    std::string written = WriteMap(map);
    DeviceMap again;
    MapError e;
    Check(ReadMap(written, again, e));
    Check(WriteMap(again) == written);
    Check(!MarkdownExport(map).empty());
    std::vector<std::string> raw;
    Check(KaitaiExport(map, &raw).rfind("meta:\n", 0) == 0);
    KnobkraftSample sample{"in.syx", files[0].messages};
    Check(KnobkraftExport(map, &sample).rfind("\"\"\"A KnobKraft Orm adaptation", 0) == 0);
    std::vector<MapDump> dumps = DumpsOf(files);
    CheckDecodeText(DecodeText(map, dumps));
    Check(nlohmann::json::parse(DecodeJson(map, dumps), nullptr, false).is_object());
    std::vector<std::string> faults, unnamed;
    Check(CheckDumps(map, dumps, faults, unnamed) == faults.size());
    // Each dump against the next, as kolbex with the map names a change: of one kind both
    // ways or neither; two equal dumps have at most their checksum to say.
    for (size_t i = 0; i + 1 < dumps.size(); ++i) {
        const Message& a = *dumps[i].bytes;
        const Message& b = *dumps[i + 1].bytes;
        Check(SameKind(map, a, b) == SameKind(map, b, a));
        if (!SameKind(map, a, b))
            continue;
        std::vector<std::string> lines = NameChanges(map, a, b, map.dataOffset);
        Check(a != b || lines.size() <= 1);
    }
    // Each field's value, set again, decodes to itself; a message never changes length.
    for (const MapDump& d : dumps) {
        const MessageType* t = MatchType(map, *d.bytes);
        if (t == nullptr)
            continue;
        for (const MapField& f : t->fields) {
            for (size_t r = 0; r < Repeats(*t, f) && r < 4; ++r) {
                Message m = *d.bytes;
                FieldValue v = Decode(*t, f, m, r);
                std::string why = Encode(*t, f, m, v.isText ? v.text : std::to_string(v.number), r);
                Check(m.size() == d.bytes->size());
                if (why.empty()) {
                    FieldValue back = Decode(*t, f, m, r);
                    Check(back.isText ? back.text.substr(0, v.text.size()) == v.text
                                      : back.number == v.number);
                }
                ChangeLabel(map, *d.bytes, m, f.place == Place::Message ? f.at : 1);
            }
        }
    }
}

void CheckDraft(const std::vector<DumpFile>& files, int offset) {
    DeviceMap draft = DraftMap(files, offset);
    std::string text = WriteMap(draft);
    DeviceMap read;
    MapError e;
    Check(ReadMap(text, read, e));
    std::vector<std::string> faults, unnamed;
    CheckDumps(read, DumpsOf(files), faults, unnamed);
    // A dump of a length no other dump has is left out of the draft: it alone may fail. And
    // the series reads a name that holds one odd byte in one dump, which check then names.
    for (const std::string& f : faults)
        Check(f.find(": matches no message type") != std::string::npos ||
              f.find(" is not printable text") != std::string::npos);
    size_t added = 1;
    Check(UpdateMapText(text, read, files, added) == text);
    Check(added == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string text = input.substr(0, nul);
    std::vector<unsigned char> bytes;
    if (nul != std::string::npos)
        bytes.assign(input.begin() + static_cast<long>(nul) + 1, input.end());
    std::vector<Message> messages;
    std::string error;
    if (!ParseSysex(bytes, messages, error, SyxReading::Saved))
        messages.clear();
    std::vector<DumpFile> files = {DumpFile{"in.syx", messages, {}}};
    DeviceMap map;
    MapError e;
    if (ReadMap(text, map, e))
        CheckMap(map, files);
    else
        Check(!e.message.empty());
    CheckDraft(files, static_cast<int>(size % 8));
    return 0;
}
