#include "platform/port_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct NameCase {
    const char* backend;  // as RtMidi gives it
    const char* shown;
};

// Real-shaped names from the ALSA sequencer and from JACK.
const NameCase kNames[] = {
    // Short enough: unchanged.
    {"kolbex-sender:out", "kolbex-sender:out"},
    {"MySynth:MySynth MIDI 1 20:0", "MySynth:MySynth MIDI 1 20:0"},
    {"system:midi_capture_1", "system:midi_capture_1"},
    {"0123456789012345678901234567890", "0123456789012345678901234567890"},
    // The port name repeats the client's: the client goes first.
    {"Midi Through:Midi Through Port-0 14:0", "Midi Through Port-0 14:0"},
    {"Arturia KeyStep 37:Arturia KeyStep 37 MIDI 1 20:0", "Arturia KeyStep 37 MIDI 1 20:0"},
    // ... and the port name itself is cut in its middle, keeping its end and the address.
    {"Roland Digital Piano:Roland Digital Piano MIDI 1 24:0", "Roland Digit..Piano MIDI 1 24:0"},
    // A client name the port does not repeat is cut in its middle.
    {"Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0", "Virtua..DI 0-0:VirMIDI 0-0 16:0"},
    {"Virtual Raw MIDI 1-3:VirMIDI 1-3 23:0", "Virtua..DI 1-3:VirMIDI 1-3 23:0"},
    {"USB MIDI Interface:USB MIDI Interface MIDI 2 28:1", "USB MIDI Interface MIDI 2 28:1"},
    // No room left for the client: the port and its address.
    {"Scarlett 2i4 USB:Scarlett 2i4 USB MIDI In Port 1 32:0", "Scarlett 2i4..DI In Port 1 32:0"},
    {"E-MU Xmidi 2x2:E-MU Xmidi 2x2 Port A 0123456789 40:1", "E-MU Xmidi 2..A 0123456789 40:1"},
    // JACK's bridge of ALSA ports.
    {"a2j:MySynth [20] (capture): MySynth MIDI 1", "MySynth MIDI 1 [20]"},
    {"a2j:Roland Digital Piano [24] (capture): Roland Digital Piano MIDI 1",
     "Roland Digit..Piano MIDI 1 [24]"},
    // No structure at all: cut in the middle.
    {"0123456789012345678901234567890123", "012345678901234..01234567890123"},
};

TEST(ShortPortName, KeepsWhatTellsPortsApart) {
    for (const NameCase& c : kNames) {
        std::string shown = ShortPortName(c.backend);
        EXPECT_EQ(shown, c.shown) << c.backend;
        EXPECT_LE(shown.size(), PORT_NAME_WIDTH) << c.backend;
    }
}

// Ports that differ list differently, also when shortening alone would make them alike.
TEST(ShortPortNames, NoTwoPortsListAlike) {
    const std::vector<std::vector<std::string>> setups = {
        // The VM's four virtual ports.
        {"Midi Through:Midi Through Port-0 14:0", "Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0",
         "Virtual Raw MIDI 0-1:VirMIDI 0-1 17:0", "Virtual Raw MIDI 0-2:VirMIDI 0-2 18:0",
         "Virtual Raw MIDI 0-3:VirMIDI 0-3 19:0"},
        // Two synths of one model, over ALSA and over JACK's bridge.
        {"Roland Digital Piano:Roland Digital Piano MIDI 1 24:0",
         "Roland Digital Piano:Roland Digital Piano MIDI 1 28:0"},
        {"a2j:Roland Digital Piano [24] (capture): Roland Digital Piano MIDI 1",
         "a2j:Roland Digital Piano [28] (capture): Roland Digital Piano MIDI 1"},
        // Names that differ only in their middle.
        {"client:a very long port name that differs HERE in its middle only, really",
         "client:a very long port name that differs THERE in its middle only, really"},
        // Names that differ only in bytes that are not shown.
        {"synth\x01:out", "synth\x02:out"},
    };
    for (const auto& names : setups) {
        std::vector<std::string> shown = ShortPortNames(names);
        ASSERT_EQ(shown.size(), names.size());
        EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()).size(), names.size())
            << names.front();
        for (const std::string& s : shown)
            EXPECT_LE(s.size(), PORT_NAME_WIDTH) << s;
    }
    EXPECT_EQ(ShortPortNames({"client:a very long port name that differs HERE in its middle",
                              "client:a very long port name that differs THERE in its middle"}),
              (std::vector<std::string>{"a very long p..in its middle #0",
                                        "a very long p..in its middle #1"}));
}

TEST(ShortPortNames, ControlsAndNonAsciiShowAsQuestionMarks) {
    EXPECT_EQ(ShortPortNames({"evil\x1b[2J\x07name\xc3\xa9:out"}),
              (std::vector<std::string>{"evil?[2J?name??:out"}));
}

// A port keeps its identity when it comes back under another client number.
TEST(PortIdentity, LeavesOutTheAddress) {
    EXPECT_EQ(PortIdentity("Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0"),
              "Virtual Raw MIDI 0-0:VirMIDI 0-0");
    EXPECT_EQ(PortIdentity("Virtual Raw MIDI 0-0:VirMIDI 0-0 20:0"),
              "Virtual Raw MIDI 0-0:VirMIDI 0-0");
    EXPECT_EQ(PortIdentity("a2j:MySynth [20] (capture): MySynth MIDI 1"), "MySynth:MySynth MIDI 1");
    EXPECT_EQ(PortIdentity("kolbex-sender:out"), "kolbex-sender:out");
}

}  // namespace
