// kolbex-send: sends sysex from .syx files or from hex bytes on the command line to a MIDI
// output port, or to a virtual port that kolbex can open. Companion to kolbex: a dump request
// for devices that send only when asked, or saved dumps to try kolbex without a device.
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/syx.h"
#include "platform/rtmidi_api.h"

namespace {

const char* const USAGE =
    "Usage: kolbex-send [options] PORT FILE.syx...\n"
    "       kolbex-send [options] PORT HEX...\n"
    "       kolbex-send [options] --virtual NAME FILE.syx... | HEX...\n"
    "Sends every sysex message of the files, in order, or the hex bytes given (for example\n"
    "a dump request: F0 43 20 7F 1C 00 F7), to MIDI output PORT, its number below.\n"
    "\n"
    "  --virtual NAME  open a virtual output port NAME instead, for kolbex to open; the first\n"
    "                  message goes when Enter is pressed\n"
    "  --wait          send each message only when Enter is pressed\n"
    "  --gap MS        pause between messages, and between pieces (default 150)\n"
    "  --chunk BYTES   write long messages in pieces of BYTES, for small input buffers\n"
    "  --color=WHEN    auto, always or never (nothing it prints is coloured)\n"
    "  --help          print this text and exit\n"
    "  --version       print the version and exit\n"
    "\n";

struct Options {
    bool help = false;
    bool version = false;
    std::string port;         // index in the list, or empty with --virtual
    std::string virtualName;  // with --virtual
    bool wait = false;
    int gapMs = 150;
    size_t chunk = 0;  // 0: whole messages
    std::vector<std::string> inputs;
};

// RtMidi reports failures to its error callback instead of throwing once one is set.
std::string g_midiError;

void KeepMidiError(RtMidiError::Type type, const std::string& text, void*) {
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        g_midiError = text;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kolbex-send: %s\n", message.c_str());
    return 1;
}

bool ParseCount(const std::string& text, long min, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && value >= min && value <= max;
}

// Empty on success, otherwise the message for the user.
std::string ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        long value = 0;
        if (arg == "--wait") {
            options.wait = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--color" || arg.rfind("--color=", 0) == 0) {
            std::string when = arg == "--color" ? "auto" : arg.substr(8);
            if (when != "auto" && when != "always" && when != "never")
                return "--color '" + when + "': not auto, always or never";
        } else if (arg == "--virtual" || arg == "--gap" || arg == "--chunk") {
            if (!hasValue)
                return arg + " needs a value";
            std::string text = argv[++i];
            if (arg == "--virtual") {
                if (text.empty())
                    return "--virtual needs a port name";
                options.virtualName = text;
            } else if (arg == "--gap") {
                if (!ParseCount(text, 0, 60000, value))
                    return "--gap '" + text + "': not 0 to 60000 ms";
                options.gapMs = static_cast<int>(value);
            } else {
                if (!ParseCount(text, 1, 1 << 24, value))
                    return "--chunk '" + text + "': not a byte count";
                options.chunk = static_cast<size_t>(value);
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return "unknown option " + arg;
        } else {
            rest.push_back(arg);
        }
    }
    if (options.virtualName.empty()) {
        if (rest.empty())
            return "";
        options.port = rest.front();
        rest.erase(rest.begin());
    }
    if (rest.empty())
        return "nothing to send: name .syx files or hex bytes";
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

void ListPorts(RtMidiOut& midi) {
    unsigned count = 0;
    try {
        count = midi.getPortCount();
    } catch (const RtMidiError&) {
    }
    std::printf("MIDI output ports: %u\n", count);
    for (unsigned i = 0; i < count; ++i) {
        std::printf("%02u: %s\n", i, midi.getPortName(i).c_str());
    }
}

void WaitForEnter(const char* prompt) {
    std::printf("%s", prompt);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int main(int argc, char** argv) {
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

    RtMidi::Api api = ChooseMidiApi();
    std::unique_ptr<RtMidiOut> midi;
    try {
        midi = std::make_unique<RtMidiOut>(api, "kolbex-send");
    } catch (const RtMidiError& e) {
        return Fail(std::string("no MIDI output: ") + e.what());
    }
    midi->setErrorCallback(KeepMidiError);

    if (options.inputs.empty()) {
        std::printf("%s", USAGE);
        ListPorts(*midi);
        return 0;
    }
    std::vector<Message> messages;
    problem = LoadMessages(options.inputs, messages);
    if (!problem.empty())
        return Fail(problem);
    if (options.chunk != 0 && api == RtMidi::LINUX_ALSA) {
        return Fail("--chunk: the ALSA sequencer takes only whole messages here");
    }

    if (!options.virtualName.empty()) {
        midi->openVirtualPort(options.virtualName);
        if (!g_midiError.empty()) {
            return Fail("cannot open virtual port " + options.virtualName + ": " + g_midiError);
        }
        std::printf("Virtual port %s is open.\n", options.virtualName.c_str());
        if (!options.wait)
            WaitForEnter("Press Enter once the receiver is listening.\n");
    } else {
        long index = 0;
        unsigned count = midi->getPortCount();
        if (!ParseCount(options.port, 0, 9999, index) ||
            static_cast<unsigned long>(index) >= count) {
            return Fail("no MIDI output port '" + options.port + "' (there are " +
                        std::to_string(count) + "; run kolbex-send alone to list them)");
        }
        midi->openPort(static_cast<unsigned>(index), "out");
        if (!midi->isPortOpen())
            return Fail("cannot open port " + options.port + ": " + g_midiError);
    }

    for (size_t m = 0; m < messages.size(); ++m) {
        const Message& message = messages[m];
        if (options.wait) {
            char prompt[128];
            std::snprintf(prompt, sizeof prompt,
                          "Press Enter to send message %zu of %zu (%zu bytes).\n", m + 1,
                          messages.size(), message.size());
            WaitForEnter(prompt);
        } else if (m > 0) {
            Pause(options.gapMs);
        }
        size_t piece = options.chunk != 0 ? options.chunk : message.size();
        for (size_t start = 0; start < message.size(); start += piece) {
            if (start > 0)
                Pause(options.gapMs);
            size_t end = std::min(message.size(), start + piece);
            midi->sendMessage(message.data() + start, end - start);
            if (!g_midiError.empty())
                return Fail("sending message " + std::to_string(m + 1) + ": " + g_midiError);
        }
        std::printf("Sent message %zu of %zu (%zu bytes).\n", m + 1, messages.size(),
                    message.size());
        std::fflush(stdout);
    }
    // Let the backend deliver the last message before the port goes away.
    Pause(std::max(options.gapMs, 500));
    return 0;
}
