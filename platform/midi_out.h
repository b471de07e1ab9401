// kolbex-send's MIDI output, one per process: RtMidi on Linux (midi_out_rtmidi.cpp), the
// platform's own MIDI output functions on Windows (midi_out_winmm.cpp). Every function that
// can fail returns empty on success, otherwise the reason, for a one-line message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The output ports, in their numbered order.
std::string ListMidiOutPorts(std::vector<std::string>& names);

// Opens port `index` of that list.
std::string OpenMidiOutPort(unsigned index);

// Opens a virtual port that other programs list as an input.
std::string OpenVirtualMidiOut(const std::string& name);

// Whether a message may go out in pieces (--chunk).
std::string CheckMidiOutPieces();

// The largest piece of a message the output carries, or 0 when it takes whole messages of
// any size: a longer message goes in pieces of at most this size, one after the other.
size_t MidiOutLargestPiece();

// Sends bytes [data, data + size), a whole message or a piece of one, and returns once the
// port has taken them.
std::string SendMidiOut(const unsigned char* data, size_t size);

// Sends messages one after the other, each as SendMidiOut does, up to the first that fails.
inline std::string SendMidiOutEach(const std::vector<std::vector<unsigned char>>& messages) {
    for (const std::vector<unsigned char>& m : messages) {
        if (std::string problem = SendMidiOut(m.data(), m.size()); !problem.empty())
            return problem;
    }
    return "";
}

// Closes the port once what was sent has gone out.
void CloseMidiOut();
