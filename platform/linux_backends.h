// The two MIDI input backends of Linux, each with the operations of midi_backend.h: the
// ALSA sequencer over RtMidi, and a running JACK server over libjack. midi_backend_linux.cpp
// hands every call to the one chosen.
#pragma once

#include <string>
#include <vector>

#include "platform/midi_backend.h"

struct AlsaInput;
unsigned AlsaDeviceCount();
bool AlsaDeviceName(unsigned id, std::string& name);
AlsaInput* AlsaOpen(unsigned id, BackendReceive receive, void* context);
void AlsaClose(AlsaInput* input);

// One input at a time: a second open while one is open fails.
struct JackInput;
unsigned JackDeviceCount();
bool JackDeviceName(unsigned id, std::string& name);
JackInput* JackOpen(unsigned id, BackendReceive receive, void* context);
void JackClose(JackInput* input);

// A JACK output through the same client as the input, for a program that holds both.
// The other clients' MIDI input ports, in the server's order.
std::vector<std::string> JackOutputNames();
// Connects our output to port `id` of that list; empty on success, otherwise why not.
std::string JackOpenOutput(unsigned id);
// Returns once the messages have gone out in the server's cycles, or why not; those that fit
// the output's ring together go out in one cycle.
std::string JackSend(const std::vector<std::vector<unsigned char>>& messages);
void JackCloseOutput();
