// MIDI input from the ALSA sequencer over RtMidi: one client lists the ports, and each open
// port has a client of its own.
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux_backends.h"
#include "platform/port_name.h"
#include "platform/rtmidi_api.h"

struct AlsaInput {
    std::unique_ptr<RtMidiIn> midi;
    BackendReceive receive;
    void* context;
    std::string portName;  // the full name it was last opened under
    // Watches for the port to go away and come back under its name.
    std::thread watcher;
    std::mutex lock;
    std::condition_variable wake;
    bool closing = false;
};

namespace {

// Null when the sequencer cannot be opened.
std::unique_ptr<RtMidiIn> MakeInput(const char* clientName) {
    try {
        auto midi = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, clientName);
        midi->setErrorCallback(QuietRtMidi);
        return midi;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

struct Directory {
    std::mutex lock;
    std::unique_ptr<RtMidiIn> midi;
};

// The client that lists the ports; made on first use.
Directory& TheDirectory() {
    static Directory directory;
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> guard(directory.lock);
        // Named apart, so that an input's client keeps the plain name.
        directory.midi = MakeInput("kolbex-ports");
    });
    return directory;
}

void Forward(double, std::vector<unsigned char>* message, void* userData) {
    auto* input = static_cast<AlsaInput*>(userData);
    if (message != nullptr && !message->empty()) {
        input->receive(input->context, message->data(), message->size());
    }
}

// The index of the port last opened under `name`, or -1 while it is not there. A port
// that came back under another ALSA client number is found by its identity.
long FindPort(const std::string& name, std::string& found) {
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> guard(directory.lock);
    if (!directory.midi) {
        return -1;
    }
    long same = -1;
    try {
        std::string identity = PortIdentity(name);
        unsigned count = directory.midi->getPortCount();
        for (unsigned i = 0; i < count && found != name; ++i) {
            std::string candidate = directory.midi->getPortName(i);
            if (candidate == name || (same < 0 && PortIdentity(candidate) == identity)) {
                same = static_cast<long>(i);
                found = candidate;
            }
        }
    } catch (const RtMidiError&) {
        return -1;
    }
    return same;
}

// A device unplugged and plugged in again, or a sending program restarted, comes back as a
// port of the same name; the connection to it does not. So while a port is open, look for
// it once a second (each look is a few sequencer round trips), and once it is back after
// going away, open it again. Back between two looks, it shows by its new client number.
void Watch(AlsaInput* input) {
    bool lost = false;
    std::unique_lock<std::mutex> guard(input->lock);
    while (!input->wake.wait_for(guard, std::chrono::milliseconds(1000),
                                 [&] { return input->closing; })) {
        std::string found;
        long index = FindPort(input->portName, found);
        if (index < 0) {
            lost = true;
        } else if (lost || found != input->portName) {
            try {
                input->midi->closePort();
                input->midi->openPort(static_cast<unsigned>(index), "in");
                lost = !input->midi->isPortOpen();
                input->portName = found;
            } catch (const RtMidiError&) {
            }
        }
    }
}

}  // namespace

unsigned AlsaDeviceCount() {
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

bool AlsaDeviceName(unsigned id, std::string& name) {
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

AlsaInput* AlsaOpen(unsigned id, BackendReceive receive, void* context) {
    auto input = std::make_unique<AlsaInput>();
    input->receive = receive;
    input->context = context;
    if (!AlsaDeviceName(id, input->portName)) {
        return nullptr;
    }
    input->midi = MakeInput("kolbex");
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

void AlsaClose(AlsaInput* input) {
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
