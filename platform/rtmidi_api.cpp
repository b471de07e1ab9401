/*
 * Silences ALSA, JACK and RtMidi once per process, then picks the RtMidi backend by trying to open
 * an ALSA sequencer client.
 */
#include "platform/rtmidi_api.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>

namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

}  // namespace

void QuietRtMidi(RtMidiError::Type, const std::string&, void*) {}

void SilenceMidiLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(QuietAlsa);
        jack_set_error_function(QuietJack);
        jack_set_info_function(QuietJack);
        // libjack could otherwise start a server when a client opens.
        setenv("JACK_NO_START_SERVER", "1", 1);
        // RtMidi writes its constructors' complaints to std::cerr before any error
        // callback can be set.
        std::cerr.rdbuf(nullptr);
    });
}

RtMidi::Api ChooseMidiApi() {
    SilenceMidiLibraries();
    try {
        // The constructor opens a sequencer client and throws when it cannot; the probe is closed
        // again on return.
        RtMidiIn probe(RtMidi::LINUX_ALSA, "kolbex-probe");
        return RtMidi::LINUX_ALSA;
    } catch (const RtMidiError&) {
        return RtMidi::UNIX_JACK;
    }
}
