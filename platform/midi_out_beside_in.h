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
// Returns once the port has taken the bytes.
std::string SendOutput(const unsigned char* data, size_t size);
void CloseOutput();
