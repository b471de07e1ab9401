// kolbex-send: sends sysex from .syx files or from hex bytes on the command line to a MIDI
// output port, or to a virtual port that kolbex can open; edits a dump first, with its
// checksum made to hold again, or writes the edited dump to a file. Companion to kolbex: a
// dump request for devices that send only when asked, saved dumps to try kolbex without a
// device, and a guess about a byte tried on the device.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "common/syx.h"
#include "map/device_map.h"
#include "map/map_values.h"
#include "platform/midi_out.h"
#include "send/dump_edit.h"
#include "send/write_dumps.h"

namespace {

const char* const USAGE =
    "Usage: kolbex-send [options] PORT FILE.syx...\n"
    "       kolbex-send [options] PORT HEX...\n"
    "       kolbex-send [options] --virtual NAME FILE.syx... | HEX...\n"
    "       kolbex-send --set POS=VALUE... [options] --output OUT.syx FILE.syx...\n"
    "Sends every sysex message of the files, in order, or the hex bytes given (for example\n"
    "a dump request: F0 43 20 7F 1C 00 F7), to MIDI output PORT, its number below.\n"
    "\n"
    "  --virtual NAME  open a virtual output port NAME instead, for kolbex to open; the first\n"
    "                  message goes when Enter is pressed (not on Windows)\n"
    "  --wait          send each message only when Enter is pressed\n"
    "  --gap MS        pause between messages, and between the pieces of --chunk\n"
    "                  (default 150)\n"
    "  --chunk BYTES   write long messages in pieces of BYTES, for small input buffers;\n"
    "                  on JACK a long message always goes in pieces of at most 8192\n"
    "  --set POS=VALUE[,POS=VALUE...]\n"
    "                  set data bytes first: POS in hex as kolbex prints positions,\n"
    "                  VALUE as 52h or 82\n"
    "  --offset N      the data offset POS is counted from (default 0)\n"
    "  --message K     edit message K of several (from 1); the others go unchanged\n"
    "  --map MAP       --set NAME=VALUE sets the field NAME of the device map MAP\n"
    "                  (kolbex-map(5)) in its encoding, and the map's checksum is stored\n"
    "  --packed FIRST-LAST[:reversed]\n"
    "                  the range of data packed eight into seven, as kolbex-diff names it:\n"
    "                  --set then takes values up to FFh there, the top bit going into its\n"
    "                  group's first byte\n"
    "  --checksum RULE:FIRST-LAST[@POS]\n"
    "                  store the checksum of the edited range, as kolbex-diff names it\n"
    "                  (twos, sum, ones, sum-a5, xor, sum14-high, sum14-low), right\n"
    "                  before the F7 or at POS\n"
    "  --force         edit even where the checksum does not hold; replace OUT.syx\n"
    "  --output OUT.syx  write the messages to OUT.syx instead of sending them\n"
    "  --color=WHEN    auto, always or never (nothing it prints is coloured)\n"
    "  --help          print this text and exit\n"
    "  --version       print the version and exit\n"
    "\n";

struct Options {
    bool help = false;
    bool version = false;
    std::string port;         // index in the list, or empty with --virtual or --output
    std::string virtualName;  // with --virtual
    bool wait = false;
    int gapMs = 150;
    size_t chunk = 0;  // 0: whole messages
    std::vector<ByteEdit> edits;
    std::vector<std::string> sets;  // as given: with --map, names are read by the map
    std::string mapPath;
    bool offsetGiven = false;
    ChecksumEdit checksum;
    PackedEdit packed;
    int dataOffset = 0;
    long message = 0;  // 0: none picked
    bool force = false;
    std::string output;
    std::vector<std::string> inputs;
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "kolbex-send: %s\n", message.c_str());
    return 1;
}

// Empty on success, otherwise the message for the user.
std::string ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string text, problem;
        long value = 0;
        if (arg == "--wait") {
            options.wait = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (ColorOption(arg, text, problem)) {
            // Nothing kolbex-send prints is coloured; the option is taken as the others do.
        } else if (OptionValue(arg, "--virtual", argc, argv, i, text, problem)) {
            if (problem.empty() && text.empty())
                problem = "--virtual needs a port name";
            options.virtualName = text;
        } else if (OptionValue(arg, "--gap", argc, argv, i, text, problem)) {
            if (problem.empty() && !ParseCount(text, 0, 60000, value))
                problem = "--gap '" + text + "': not 0 to 60000 ms";
            options.gapMs = static_cast<int>(value);
        } else if (OptionValue(arg, "--chunk", argc, argv, i, text, problem)) {
            if (problem.empty() && !ParseCount(text, 1, 1 << 24, value))
                problem = "--chunk '" + text + "': not a byte count";
            options.chunk = static_cast<size_t>(value);
        } else if (OptionValue(arg, "--set", argc, argv, i, text, problem)) {
            options.sets.push_back(text);
        } else if (OptionValue(arg, "--map", argc, argv, i, text, problem)) {
            if (problem.empty() && text.empty())
                problem = "--map needs a file name";
            options.mapPath = text;
        } else if (OptionValue(arg, "--packed", argc, argv, i, text, problem)) {
            if (problem.empty())
                problem = ParsePackedEdit(text, options.packed);
        } else if (OptionValue(arg, "--checksum", argc, argv, i, text, problem)) {
            if (problem.empty())
                problem = ParseChecksumEdit(text, options.checksum);
        } else if (OptionValue(arg, "--offset", argc, argv, i, text, problem)) {
            if (problem.empty() && !ParseCount(text, 0, 65535, value))
                problem = "--offset '" + text + "': not 0 to 65535";
            options.dataOffset = static_cast<int>(value);
            options.offsetGiven = true;
        } else if (OptionValue(arg, "--message", argc, argv, i, text, problem)) {
            if (problem.empty() && !ParseCount(text, 1, 1 << 24, value))
                problem = "--message '" + text + "': not a message number (from 1)";
            options.message = value;
        } else if (OptionValue(arg, "--output", argc, argv, i, text, problem)) {
            if (problem.empty() && text.empty())
                problem = "--output needs a file name";
            options.output = text;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return "unknown option " + arg;
        } else {
            rest.push_back(arg);
        }
        if (!problem.empty())
            return problem;
    }
    for (const std::string& text : options.sets) {
        // With --map, MapEdits reads them once the map is read.
        if (std::string problem =
                options.mapPath.empty() ? ParseByteEdits(text, options.edits) : "";
            !problem.empty())
            return problem;
    }
    if (!options.output.empty() && !options.virtualName.empty())
        return "--output writes a file: no --virtual with it";
    if (options.virtualName.empty() && options.output.empty()) {
        if (rest.empty())
            return "";
        options.port = rest.front();
        rest.erase(rest.begin());
    }
    if (rest.empty())
        return "nothing to send: name .syx files or hex bytes";
    if (options.message != 0 && options.sets.empty() && options.checksum.rule == nullptr)
        return "--message picks the message to edit: give --set or --checksum with it";
    options.inputs = rest;
    return "";
}

// All messages, every input checked before anything is sent.
std::string LoadMessages(const std::vector<std::string>& inputs, std::vector<Message>& messages) {
    unsigned char first;
    if (ParseHexByte(inputs.front(), first)) {
        std::vector<unsigned char> bytes;
        for (size_t i = 0; i < inputs.size(); ++i) {
            unsigned char b;
            if (!ParseHexByte(inputs[i], b)) {
                return "hex byte " + std::to_string(i) + " ('" + inputs[i] + "'): not a hex byte";
            }
            bytes.push_back(b);
        }
        std::string error;
        if (!ParseSysex(bytes, messages, error))
            return "hex bytes: " + error;
        return "";
    }
    for (const std::string& path : inputs) {
        std::string error;
        if (!ReadSyxFile(path, messages, error))
            return path + ": " + error;
    }
    return "";
}

// With --map: the map's data offset taken, the pairs of --set made in turn, a field's by its
// name and a position's as --set reads it, and the map's checksum unless --checksum gives one.
std::string MapEdits(Options& options, Message& message, std::vector<ByteEdit>& made) {
    DeviceMap map;
    std::string error;
    if (!ReadMapFile(options.mapPath, map, error))
        return "--map " + error;
    if (options.offsetGiven && options.dataOffset != map.dataOffset)
        return "--offset " + std::to_string(options.dataOffset) + ": the map counts from " +
               std::to_string(map.dataOffset);
    options.dataOffset = map.dataOffset;
    if (std::string problem = CheckPackedRange(options.packed, options.dataOffset, message);
        !problem.empty())
        return problem;
    // The type of the message as it came: an edit of its header does not change it.
    const MessageType* type = MatchType(map, message);
    for (const std::string& text : options.sets) {
        for (const std::string& pair : SetPairs(text)) {
            std::vector<std::pair<size_t, unsigned char>> bytes;
            bool position = false;
            if (std::string problem = SetByName(type, message, pair, bytes, position);
                !problem.empty())
                return problem;
            for (const auto& [index, value] : bytes)
                made.push_back(
                    {pair, static_cast<int32_t>(static_cast<long long>(index) - map.dataOffset),
                     value});
            if (!position)
                continue;
            std::vector<ByteEdit> edits;
            if (std::string problem = ParseByteEdits(pair, edits); !problem.empty())
                return problem;
            MakeEdit(options.packed, options.dataOffset, edits.front(), message, made);
        }
    }
    if (options.checksum.rule == nullptr && type != nullptr && type->checksum.rule != nullptr)
        return ParseChecksumEdit(type->checksum.text, options.checksum);
    return "";
}

// The edits of --set and --checksum, on the one message they name. Each edit is made on a copy
// of the message as the edits before it left it; EditDump then checks the bytes they set and
// stores them, with the checksum, in the message.
std::string EditMessages(Options& options, std::vector<Message>& messages) {
    if (options.sets.empty() && options.checksum.rule == nullptr)
        return "";
    size_t count = messages.size();
    if (options.message == 0 && count > 1) {
        return "the input holds " + std::to_string(count) +
               " messages: pick the one to edit with --message K";
    }
    if (static_cast<size_t>(options.message) > count) {
        return "--message " + std::to_string(options.message) + ": the input holds " +
               std::to_string(count) + (count == 1 ? " message" : " messages");
    }
    size_t k = options.message == 0 ? 0 : static_cast<size_t>(options.message - 1);
    Message edited = messages[k];
    std::vector<ByteEdit> made;
    if (!options.mapPath.empty()) {
        if (std::string problem = MapEdits(options, edited, made); !problem.empty())
            return problem;
    } else {
        if (std::string problem = CheckPackedRange(options.packed, options.dataOffset, edited);
            !problem.empty())
            return problem;
        for (const ByteEdit& edit : options.edits)
            MakeEdit(options.packed, options.dataOffset, edit, edited, made);
    }
    return EditDump(messages[k], options.dataOffset, made, options.checksum, options.force);
}

void PrintPorts(const std::vector<std::string>& names) {
    std::printf("MIDI output ports: %zu\n", names.size());
    for (size_t i = 0; i < names.size(); ++i)
        std::printf("%02zu: %s\n", i, names[i].c_str());
}

// False when standard input ends (or a Ctrl+C ends the read) instead.
bool WaitForEnter(const char* prompt) {
    std::printf("%s", prompt);
    std::fflush(stdout);
    std::string line;
    return static_cast<bool>(std::getline(std::cin, line));
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string OpenOutput(const Options& options) {
    if (!options.virtualName.empty()) {
        if (std::string problem = OpenVirtualMidiOut(options.virtualName); !problem.empty())
            return "cannot open virtual port " + options.virtualName + ": " + problem;
        std::printf("Virtual port %s is open.\n", options.virtualName.c_str());
        if (!options.wait && !WaitForEnter("Press Enter once the receiver is listening.\n"))
            return "standard input ended before message 1 was sent";
        return "";
    }
    std::vector<std::string> names;
    if (std::string problem = ListMidiOutPorts(names); !problem.empty())
        return problem;
    long index = 0;
    if (!ParseCount(options.port, 0, 9999, index) ||
        static_cast<unsigned long>(index) >= names.size()) {
        return "no MIDI output port '" + options.port + "' (there are " +
               std::to_string(names.size()) + "; run kolbex-send alone to list them)";
    }
    if (std::string problem = OpenMidiOutPort(static_cast<unsigned>(index)); !problem.empty())
        return "cannot open port " + options.port + ": " + problem;
    return "";
}

// `largest`: the output's largest piece, 0 for none. Its pieces follow each other as fast as
// the output takes them; those of --chunk, no larger, are a device's and wait the gap.
std::string SendMessages(const Options& options, const std::vector<Message>& messages,
                         size_t largest) {
    for (size_t m = 0; m < messages.size(); ++m) {
        const Message& message = messages[m];
        if (options.wait) {
            char prompt[128];
            std::snprintf(prompt, sizeof prompt,
                          "Press Enter to send message %zu of %zu (%zu bytes).\n", m + 1,
                          messages.size(), message.size());
            if (!WaitForEnter(prompt)) {
                return "standard input ended before message " + std::to_string(m + 1) + " was sent";
            }
        } else if (m > 0) {
            Pause(options.gapMs);
        }
        size_t piece = options.chunk != 0 ? options.chunk : message.size();
        if (largest != 0)
            piece = std::min(piece, largest);
        for (size_t start = 0; start < message.size(); start += piece) {
            if (start > 0 && options.chunk != 0)
                Pause(options.gapMs);
            size_t end = std::min(message.size(), start + piece);
            if (std::string problem = SendMidiOut(message.data() + start, end - start);
                !problem.empty()) {
                return "sending message " + std::to_string(m + 1) + ": " + problem;
            }
        }
        std::printf("Sent message %zu of %zu (%zu bytes).\n", m + 1, messages.size(),
                    message.size());
        std::fflush(stdout);
    }
    return "";
}

int Run(int argc, char** argv) {
    Options options;
    std::string problem = ParseOptions(argc, argv, options);
    if (!problem.empty())
        return Fail(problem);
    if (options.help) {
        std::printf("%s", USAGE);
        return 0;
    }
    if (options.version) {
        std::printf("kolbex-send %s\n", KOLBEX_VERSION);
        return 0;
    }
    if (options.inputs.empty()) {
        std::vector<std::string> names;
        problem = ListMidiOutPorts(names);
        if (!problem.empty())
            return Fail(problem);
        std::printf("%s", USAGE);
        PrintPorts(names);
        return 0;
    }

    std::vector<Message> messages;
    problem = LoadMessages(options.inputs, messages);
    if (problem.empty())
        problem = EditMessages(options, messages);
    if (!problem.empty())
        return Fail(problem);
    if (!options.output.empty()) {
        problem = WriteDumps(options.output, messages, options.force);
        if (!problem.empty())
            return Fail(problem);
        std::printf("Wrote %zu %s to %s.\n", messages.size(),
                    messages.size() == 1 ? "message" : "messages", options.output.c_str());
        return 0;
    }
    if (options.chunk != 0) {
        problem = CheckMidiOutPieces();
        if (!problem.empty())
            return Fail("--chunk: " + problem);
    }
    problem = OpenOutput(options);
    if (problem.empty())
        problem = SendMessages(options, messages, MidiOutLargestPiece());
    CloseMidiOut();
    if (!problem.empty())
        return Fail(problem);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return EndOutput("kolbex-send", Run(argc, argv));
}
