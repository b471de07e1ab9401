// MIDI input over RtMidi: the ALSA sequencer where it can be opened, otherwise a running
// JACK server, otherwise no ports at all. A JACK server is never started.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/midi_backend.h"

struct BackendInput {
    std::unique_ptr<RtMidiIn> midi;
    BackendReceive receive;
    void* context;
};

namespace {

const char* const CLIENT_NAME = "kolbex";

// Nothing of ALSA's, JACK's or RtMidi's may reach standard error.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}
void QuietRtMidi(RtMidiError::Type, const std::string&, void*) {}

void Silence() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(QuietAlsa);
        jack_set_error_function(QuietJack);
        jack_set_info_function(QuietJack);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // RtMidi writes its constructors' complaints to std::cerr before any error
        // callback can be set; the program itself never writes there.
        std::cerr.rdbuf(nullptr);
    });
}

// Null when the API cannot be used here.
std::unique_ptr<RtMidiIn> MakeInput(RtMidi::Api api) {
    try {
        auto midi = std::make_unique<RtMidiIn>(api, CLIENT_NAME);
        midi->setErrorCallback(QuietRtMidi);
        return midi;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

struct Directory {
    std::mutex lock;
    RtMidi::Api api = RtMidi::UNSPECIFIED;
    std::unique_ptr<RtMidiIn> midi;
};

// The chosen backend's client that lists the ports; made on first use.
Directory& TheDirectory() {
    static Directory directory;
    static std::once_flag once;
    std::call_once(once, [] {
        Silence();
        for (RtMidi::Api api : {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK}) {
            if ((directory.midi = MakeInput(api))) {
                directory.api = api;
                break;
            }
        }
    });
    return directory;
}

void Forward(double, std::vector<unsigned char>* message, void* userData) {
    auto* input = static_cast<BackendInput*>(userData);
    if (message != nullptr && !message->empty()) {
        input->receive(input->context, message->data(), message->size());
    }
}

}  // namespace

unsigned BackendDeviceCount() {
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> guard(directory.lock);
    if (!directory.midi) {
        return 0;
    }
    try {
        return directory.midi->getPortCount();
    } catch (const RtMidiError&) {
        return 0;
    }
}

bool BackendDeviceName(unsigned id, std::string& name) {
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> guard(directory.lock);
    if (!directory.midi) {
        return false;
    }
    try {
        if (id >= directory.midi->getPortCount()) {
            return false;
        }
        name = directory.midi->getPortName(id);
        return true;
    } catch (const RtMidiError&) {
        return false;
    }
}

BackendInput* BackendOpen(unsigned id, BackendReceive receive, void* context) {
    Directory& directory = TheDirectory();
    RtMidi::Api api;
    {
        std::lock_guard<std::mutex> guard(directory.lock);
        api = directory.api;
    }
    if (api == RtMidi::UNSPECIFIED) {
        return nullptr;
    }
    auto input = std::make_unique<BackendInput>();
    input->receive = receive;
    input->context = context;
    input->midi = MakeInput(api);
    if (!input->midi) {
        return nullptr;
    }
    try {
        // Sysex wanted; clock and active sensing are dropped here already.
        input->midi->ignoreTypes(false, true, true);
        input->midi->setCallback(Forward, input.get());
        input->midi->openPort(id, "in");
        if (!input->midi->isPortOpen()) {
            return nullptr;
        }
    } catch (const RtMidiError&) {
        return nullptr;
    }
    return input.release();
}

void BackendClose(BackendInput* input) {
    if (input == nullptr) {
        return;
    }
    try {
        input->midi->closePort();
    } catch (const RtMidiError&) {
    }
    delete input;
}
