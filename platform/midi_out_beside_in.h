// MIDI output for a program that also holds the MIDI input (windows_midi.h's midiIn
// functions), as kolbex-probe does: the functions of midi_out.h, except that on JACK the
// output goes through the input's own client, so that the process holds one client.
// One source per platform: midi_out_beside_in_linux.cpp, midi_out_beside_in_windows.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Each returns empty on success, otherwise the reason, as midi_out.h's do.
std::string ListOutputPorts(std::vector<std::string>& names);
std::string OpenOutputPort(unsigned index);
// Sends the messages one after the other and returns once the port has taken them all. On
// JACK those that fit its ring together go out in one cycle, so that a change of several
// messages reaches the device whole or, in a cycle it missed, not at all.
std::string SendOutput(const std::vector<std::vector<unsigned char>>& messages);
void CloseOutput();
