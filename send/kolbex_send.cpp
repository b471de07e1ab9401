// kolbex-send: sends sysex from .syx files or from hex bytes on the command line to a MIDI
// output port, or to a virtual port that kolbex can open; edits a dump first, with its
// checksum made to hold again, or writes the edited dump to a file. Companion to kolbex: a
// dump request for devices that send only when asked, saved dumps to try kolbex without a
// device, and a guess about a byte tried on the device.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/syx.h"
#include "map/device_map.h"
#include "map/map_decode.h"
#include "map/map_set.h"
#include "platform/midi_out.h"
#include "send/dump_edit.h"
#include "send/send_line.h"
#include "send/write_dumps.h"

namespace {

const char* const PROGRAM = "kolbex-send";

// All messages, every input checked before anything is sent.
std::string LoadMessages(const std::vector<std::string>& inputs, std::vector<Message>& messages) {
    // The first input decides for all of them: if it reads as a hex byte, the rest must too,
    // otherwise all are file names. `inputs` must not be empty; main returns earlier when it is.
    unsigned char first;
    if (ParseHexByte(inputs.front(), first)) {
        std::vector<unsigned char> bytes;
        for (size_t i = 0; i < inputs.size(); ++i) {
            unsigned char b;
            if (!ParseHexByte(inputs[i], b)) {
                // Counted from 0: in "F0 43 zz" the bad one is byte 2.
                return "hex byte " + std::to_string(i) + " ('" + inputs[i] + "'): not a hex byte";
            }
            bytes.push_back(b);
        }
        std::string error;
        // Parsed in one go after the loop, because a message is spread over many words and there
        // may be several of them.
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
std::string MapEdits(SendArguments& options, Message& message, std::vector<ByteEdit>& made) {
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
        for (const std::string& pair : MapSetPairs(type, text)) {
            std::vector<std::pair<size_t, unsigned char>> bytes;
            bool position = false;
            if (std::string problem = SetByName(map, type, message, pair, bytes, position);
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
std::string EditMessages(SendArguments& options, std::vector<Message>& messages) {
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

// The numbers start at 0 and are the indices OpenOutput looks up in its own listing.
void PrintPorts(const std::vector<std::string>& names) {
    std::printf("MIDI output ports: %zu\n", names.size());
    for (size_t i = 0; i < names.size(); ++i)
        std::printf("%02zu: %s\n", i, names[i].c_str());
}

// False when standard input ends (or a Ctrl+C ends the read) instead.
bool WaitForEnter(const char* prompt) {
    std::printf("%s", prompt);
    // The prompt must be out before the read blocks, even when standard output is a pipe and so
    // fully buffered.
    std::fflush(stdout);
    std::string line;
    // Whatever is typed before Enter is dropped.
    return static_cast<bool>(std::getline(std::cin, line));
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string OpenOutput(const SendArguments& options) {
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
std::string SendMessages(const SendArguments& options, const std::vector<Message>& messages,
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
    SendArguments options;
    if (Reading reading = ReadSendLine(argc, argv, options); reading.road != Road::Go)
        return Finish(PROGRAM, reading);
    std::string problem;
    if (options.inputs.empty()) {
        std::vector<std::string> names;
        problem = ListMidiOutPorts(names);
        if (!problem.empty())
            return Fail(PROGRAM, problem);
        std::printf("%s\n", options.usage.c_str());
        PrintPorts(names);
        return 0;
    }

    std::vector<Message> messages;
    problem = LoadMessages(options.inputs, messages);
    if (problem.empty())
        problem = EditMessages(options, messages);
    if (!problem.empty())
        return Fail(PROGRAM, problem);
    if (!options.sets.empty() && options.checksum.rule == nullptr && options.mapPath.empty())
        Warn(PROGRAM,
             "no checksum was updated (the dump keeps its old one): give --checksum "
             "RULE:FIRST-LAST as kolbex-diff prints it, or --map MAP");
    if (!options.output.empty()) {
        problem = WriteDumps(options.output, messages, options.force);
        if (!problem.empty())
            return Fail(PROGRAM, problem);
        std::printf("Wrote %zu %s to %s.\n", messages.size(),
                    messages.size() == 1 ? "message" : "messages", options.output.c_str());
        return 0;
    }
    if (options.chunk != 0) {
        problem = CheckMidiOutPieces();
        if (!problem.empty())
            return Fail(PROGRAM, "--chunk: " + problem);
    }
    problem = OpenOutput(options);
    if (problem.empty())
        problem = SendMessages(options, messages, MidiOutLargestPiece());
    CloseMidiOut();
    if (!problem.empty())
        return Fail(PROGRAM, problem);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return EndOutput(PROGRAM, Run(argc, argv));
}
