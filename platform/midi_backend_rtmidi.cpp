// MIDI input over RtMidi: the ALSA sequencer where it can be opened, otherwise a running
// JACK server, otherwise no ports at all. A JACK server is never started.
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/midi_backend.h"
#include "platform/rtmidi_api.h"

struct BackendInput {
    std::unique_ptr<RtMidiIn> midi;
    BackendReceive receive;
    void* context;
    std::string portName;
    // Watches for the port to go away and come back under its name.
    std::thread watcher;
    std::mutex lock;
    std::condition_variable wake;
    bool closing = false;
};

namespace {

// Null when the API cannot be used here.
std::unique_ptr<RtMidiIn> MakeInput(RtMidi::Api api, const char* clientName) {
    try {
        auto midi = std::make_unique<RtMidiIn>(api, clientName);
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
        RtMidi::Api api = ChooseMidiApi();
        // Named apart, so that the input client keeps the plain name ("kolbex:in").
        if ((directory.midi = MakeInput(api, "kolbex-ports"))) {
            directory.api = api;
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

// The port's index in the list, or -1 while it is not there.
long FindPort(const std::string& name);

// A device unplugged and plugged in again, or a sending program restarted, comes back as a
// port of the same name; the connection to it does not. So while a port is open, look for
// it once a second (each look is a few server round trips), and once it is back after going
// away, open it again.
void Watch(BackendInput* input) {
    bool lost = false;
    std::unique_lock<std::mutex> guard(input->lock);
    while (!input->wake.wait_for(guard, std::chrono::milliseconds(1000),
                                 [&] { return input->closing; })) {
        long index = FindPort(input->portName);
        if (index < 0) {
            lost = true;
        } else if (lost) {
            try {
                input->midi->closePort();
                input->midi->openPort(static_cast<unsigned>(index), "in");
                lost = !input->midi->isPortOpen();
            } catch (const RtMidiError&) {
            }
        }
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

namespace {

long FindPort(const std::string& name) {
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> guard(directory.lock);
    if (!directory.midi) {
        return -1;
    }
    try {
        unsigned count = directory.midi->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            if (directory.midi->getPortName(i) == name) {
                return static_cast<long>(i);
            }
        }
    } catch (const RtMidiError&) {
    }
    return -1;
}

}  // namespace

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
    if (!BackendDeviceName(id, input->portName)) {
        return nullptr;
    }
    input->midi = MakeInput(api, "kolbex");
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
    try {
        input->watcher = std::thread(Watch, input.get());
    } catch (const std::system_error&) {
        // Capture works all the same; only a lost port is not found again.
    }
    return input.release();
}

void BackendClose(BackendInput* input) {
    if (input == nullptr) {
        return;
    }
    if (input->watcher.joinable()) {
        {
            std::lock_guard<std::mutex> guard(input->lock);
            input->closing = true;
        }
        input->wake.notify_one();
        input->watcher.join();
    }
    try {
        input->midi->closePort();
    } catch (const RtMidiError&) {
    }
    delete input;
}
