// The two MIDI input backends of Linux, each with the operations of midi_backend.h: the
// ALSA sequencer over RtMidi, and a running JACK server over libjack. midi_backend_linux.cpp
// hands every call to the one chosen.
#pragma once

#include <string>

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
