// MIDI input over RtMidi: the ALSA sequencer where it can be opened, otherwise a running
// JACK server, otherwise no ports at all. A JACK server is never started.
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/midi_backend.h"
#include "platform/port_name.h"
#include "platform/rtmidi_api.h"

struct BackendInput {
    std::unique_ptr<RtMidiIn> midi;
    unsigned generation = 0;  // of the directory's connection that `midi` was made under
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
    // JACK only: a client of our own that hears of the server's end, which RtMidi does not
    // pass on. Every client of a server that ended is dead, so all are made anew.
    jack_client_t* serverWatch = nullptr;
    std::atomic<bool> serverGone{false};
    unsigned generation = 0;  // counts the connections made
};

void ServerEnded(jack_status_t, const char*, void* directory) {
    static_cast<Directory*>(directory)->serverGone = true;
}

// Under the directory's lock. False while the API cannot be used (no JACK server runs).
bool Connect(Directory& directory, RtMidi::Api api) {
    directory.api = api;
    if (api == RtMidi::UNIX_JACK) {
        directory.serverWatch = jack_client_open("kolbex-watch", JackNoStartServer, nullptr);
        if (directory.serverWatch == nullptr) {
            return false;
        }
        directory.serverGone = false;
        jack_on_info_shutdown(directory.serverWatch, ServerEnded, &directory);
    }
    // Named apart, so that the input client keeps the plain name ("kolbex:in").
    directory.midi = MakeInput(api, "kolbex-ports");
    ++directory.generation;
    return directory.midi != nullptr;
}

// The chosen backend's client that lists the ports; made on first use.
Directory& TheDirectory() {
    static Directory directory;
    static std::once_flag once;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> guard(directory.lock);
        if (!Connect(directory, ChooseMidiApi())) {
            // Looked for again only by an open port's watcher.
            directory.serverGone = directory.api == RtMidi::UNIX_JACK;
        }
    });
    return directory;
}

// Under the directory's lock: whether its client can list ports (not one of an ended server).
bool Usable(const Directory& directory) {
    return directory.midi && !directory.serverGone;
}

// After the JACK server ended, and every input has closed its client of it: connects to a
// server of the same name once one runs again. Returns the connection's generation.
unsigned Reconnect() {
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> guard(directory.lock);
    if (directory.serverGone) {
        directory.midi.reset();
        if (directory.serverWatch != nullptr) {
            jack_client_close(directory.serverWatch);
            directory.serverWatch = nullptr;
        }
        if (!Connect(directory, directory.api)) {
            directory.serverGone = true;
        }
    }
    return directory.generation;
}

void Forward(double, std::vector<unsigned char>* message, void* userData) {
    auto* input = static_cast<BackendInput*>(userData);
    if (message != nullptr && !message->empty()) {
        input->receive(input->context, message->data(), message->size());
    }
}

// The index of the port last opened under `name`, or -1 while it is not there. A port
// that came back under another ALSA client number is found by its identity.
long FindPort(const std::string& name, std::string& found);

// Made for the directory's current connection, with `input`'s callback.
bool MakeClient(BackendInput* input, unsigned generation);

// A device unplugged and plugged in again, or a sending program restarted, comes back as a
// port of the same name; the connection to it does not, nor does a JACK server that ended
// and was started again. So while a port is open, look for it once a second (each look is a
// few server round trips), and once it is back after going away, open it again.
void Watch(BackendInput* input) {
    bool lost = false;
    std::unique_lock<std::mutex> guard(input->lock);
    while (!input->wake.wait_for(guard, std::chrono::milliseconds(1000),
                                 [&] { return input->closing; })) {
        if (TheDirectory().serverGone) {
            // libjack reaches a new server only once every client of the old one is closed.
            input->midi.reset();
        }
        unsigned generation = Reconnect();
        if (generation != input->generation || !input->midi) {
            // The old client died with its server: open the port anew through a new one.
            MakeClient(input, generation);
            lost = true;
        }
        if (!input->midi) {
            continue;
        }
        std::string found;
        long index = FindPort(input->portName, found);
        if (index < 0) {
            lost = true;
        } else if (lost) {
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

unsigned BackendDeviceCount() {
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> guard(directory.lock);
    if (!Usable(directory)) {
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
    if (!Usable(directory)) {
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

long FindPort(const std::string& name, std::string& found) {
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> guard(directory.lock);
    if (!Usable(directory)) {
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

bool MakeClient(BackendInput* input, unsigned generation) {
    Directory& directory = TheDirectory();
    RtMidi::Api api;
    {
        std::lock_guard<std::mutex> guard(directory.lock);
        api = directory.api;
    }
    input->generation = generation;
    input->midi.reset();
    input->midi = MakeInput(api, "kolbex");
    if (!input->midi) {
        return false;
    }
    try {
        // Sysex wanted; clock and active sensing are dropped here already.
        input->midi->ignoreTypes(false, true, true);
        input->midi->setCallback(Forward, input);
    } catch (const RtMidiError&) {
        input->midi.reset();
        return false;
    }
    return true;
}

}  // namespace

BackendInput* BackendOpen(unsigned id, BackendReceive receive, void* context) {
    Directory& directory = TheDirectory();
    unsigned generation;
    {
        std::lock_guard<std::mutex> guard(directory.lock);
        if (!Usable(directory)) {
            return nullptr;
        }
        generation = directory.generation;
    }
    auto input = std::make_unique<BackendInput>();
    input->receive = receive;
    input->context = context;
    if (!BackendDeviceName(id, input->portName) || !MakeClient(input.get(), generation)) {
        return nullptr;
    }
    try {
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
        if (input->midi) {
            input->midi->closePort();
        }
    } catch (const RtMidiError&) {
    }
    delete input;
}
