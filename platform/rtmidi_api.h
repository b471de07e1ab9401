// Which RtMidi API to use here, and quiet MIDI libraries.
#pragma once

#include <rtmidi/RtMidi.h>

// Keeps ALSA, JACK and RtMidi from writing to standard error; call before any RtMidi use.
void SilenceMidiLibraries();
// The ALSA sequencer where it can be opened, otherwise JACK (which lists no ports when no
// server runs; none is ever started). Silences the libraries first.
RtMidi::Api ChooseMidiApi();
// RtMidi's complaints after construction go to its error callback: this one drops them.
void QuietRtMidi(RtMidiError::Type type, const std::string& text, void* userData);
