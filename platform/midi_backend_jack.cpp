// MIDI input from a running JACK server, over libjack: one client for the whole process lists
// the ports, hears of the server's end and receives. A process ended by a signal while it
// holds several clients stalls the server about half a second for each one beyond the
// first, and every program on that server with it. A JACK server is never started.
//
// The process callback runs on JACK's real-time thread, where nothing may block or
// allocate: it only copies each event into a lock-free ring, and a thread of the input's own
// hands the bytes on to the layer.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux_backends.h"
#include "platform/port_name.h"

namespace {

// Room for several cycles of a busy port: a burst of dumps, or a long one in large pieces.
constexpr size_t RING_BYTES = 1u << 20;
// An undefined status byte: the intake takes it as the end of a sysex cut short, so a
// message that lost a piece to a full ring is dropped whole instead of passed on with a gap.
constexpr char CUT_SHORT = static_cast<char>(0xF4);
// How often an open input looks for its port and its server again.
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(1000);

}  // namespace

struct JackInput {
    BackendReceive receive;
    void* context;
    std::string portName;         // the source, as last connected
    jack_port_t* port = nullptr;  // ours, "kolbex:in"; null while no server has it
    jack_ringbuffer_t* ring = nullptr;
    std::atomic<bool> lostBytes{false};  // written on the process thread only
    // Wakes the delivery thread; `signalled` spares it a release for every cycle.
    std::counting_semaphore<> filled{0};
    std::atomic<bool> signalled{false};
    std::atomic<bool> closing{false};
    std::thread delivery;
};

// A MIDI output through the input's client, for a program that both sends and receives:
// one client a process.
struct JackOutput {
    jack_port_t* port = nullptr;  // ours, "kolbex:out"
    // From the sender to the process thread: each message as its size (4 bytes), then its
    // bytes, which may still be arriving while the first ones go out.
    jack_ringbuffer_t* ring = nullptr;
    uint32_t left = 0;                // process thread: bytes of the message under way still to go
    std::atomic<uint64_t> queued{0};  // messages the sender has begun
    std::atomic<uint64_t> done{0};    // messages wholly out, on the process thread
    std::atomic<uint64_t> lastCycle{0};  // the cycle the last of them went out in
    std::counting_semaphore<> sent{0};   // released with each, so that the sender wakes at once
};

namespace {

struct Connection {
    std::mutex lock;  // over everything here but the atomics
    // Written under the lock; also read by the registration callback.
    std::atomic<jack_client_t*> client{nullptr};
    std::atomic<bool> serverGone{false};
    JackInput* input = nullptr;  // the one open input
    // What the process callback reads: the open input while the client is active.
    std::atomic<JackInput*> receiving{nullptr};
    std::atomic<bool> inCycle{false};  // the process callback is running
    // The source's port as last connected, and whether that port has gone since: a source
    // that went and came back is connected again, while a connection the user undid stays
    // undone, whatever other clients come and go.
    std::atomic<jack_port_t*> source{nullptr};
    std::atomic<bool> sourceGone{false};
    JackOutput* output = nullptr;  // the one open output, through the same client
    std::atomic<JackOutput*> sending{nullptr};
    bool active = false;              // the client is activated
    std::atomic<uint64_t> cycles{0};  // process cycles run
};

void Wake(JackInput* input) {
    if (!input->signalled.exchange(true)) {
        input->filled.release();
    }
}

void Receive(JackInput* input, jack_nframes_t frames) {
    void* buffer = jack_port_get_buffer(input->port, frames);
    uint32_t count = jack_midi_get_event_count(buffer);
    bool wrote = false;
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) {
            continue;
        }
        bool lost = input->lostBytes.load(std::memory_order_relaxed);
        if (jack_ringbuffer_write_space(input->ring) < event.size + (lost ? 1 : 0)) {
            input->lostBytes.store(true, std::memory_order_relaxed);
            continue;
        }
        if (lost) {
            jack_ringbuffer_write(input->ring, &CUT_SHORT, 1);
            input->lostBytes.store(false, std::memory_order_relaxed);
        }
        jack_ringbuffer_write(input->ring, reinterpret_cast<const char*>(event.buffer), event.size);
        wrote = true;
    }
    if (wrote) {
        Wake(input);
    }
}

void Transmit(JackOutput* output, jack_nframes_t frames, uint64_t cycle);

int Process(jack_nframes_t frames, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    connection->inCycle = true;
    if (JackInput* input = connection->receiving) {
        Receive(input, frames);
    }
    if (JackOutput* output = connection->sending) {
        Transmit(output, frames, connection->cycles.load(std::memory_order_relaxed));
    }
    connection->cycles.fetch_add(1, std::memory_order_relaxed);
    connection->inCycle.store(false, std::memory_order_release);
    return 0;
}

// Once it returns, the process callback no longer uses the input, whatever the server does.
void StopReceiving(Connection& connection) {
    connection.receiving = nullptr;
    while (connection.inCycle) {
        std::this_thread::yield();
    }
}

void ServerEnded(jack_status_t, const char*, void* connection) {
    static_cast<Connection*>(connection)->serverGone = true;
}

// On libjack's notification thread. A port looked up by name stays known to the client
// under its id, so the source is recognised even as it goes.
void PortRegistered(jack_port_id_t id, int registered, void* arg) {
    auto* connection = static_cast<Connection*>(arg);
    jack_port_t* source = connection->source;
    if (!registered && source != nullptr && jack_port_by_id(connection->client, id) == source) {
        connection->sourceGone = true;
    }
}

// Under the connection's lock. False while no server runs.
bool Connect(Connection& connection) {
    connection.client = jack_client_open("kolbex", JackNoStartServer, nullptr);
    if (connection.client == nullptr) {
        return false;
    }
    connection.serverGone = false;
    jack_on_info_shutdown(connection.client, ServerEnded, &connection);
    jack_set_process_callback(connection.client, Process, &connection);
    jack_set_port_registration_callback(connection.client, PortRegistered, &connection);
    return true;
}

// The process's client; made on first use, and never destroyed: threads of libjack and of
// an open input may still use it while the process ends.
Connection& TheConnection() {
    static Connection* connection = [] {
        auto* made = new Connection;
        Connect(*made);
        return made;
    }();
    return *connection;
}

// Under the connection's lock: whether its client can list ports (not one of an ended server).
bool Usable(const Connection& connection) {
    return connection.client != nullptr && !connection.serverGone;
}

// Under the connection's lock: every MIDI output port of the server, in its order.
std::vector<std::string> SourcePorts(const Connection& connection) {
    std::vector<std::string> names;
    if (!Usable(connection)) {
        return names;
    }
    const char** ports =
        jack_get_ports(connection.client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
        names.push_back(ports[i]);
    }
    jack_free(ports);
    return names;
}

// Under the connection's lock: registers the input's port, starts the process callback and
// connects the source. False when any of it fails; the port stays for the next try.
bool Attach(Connection& connection, JackInput* input, const std::string& source) {
    if (input->port == nullptr) {
        input->port =
            jack_port_register(connection.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (input->port == nullptr) {
            return false;
        }
        connection.receiving = input;
        if (!connection.active && jack_activate(connection.client) != 0) {
            StopReceiving(connection);
            jack_port_unregister(connection.client, input->port);
            input->port = nullptr;
            return false;
        }
        connection.active = true;
    }
    // Known before the connection is made, so that its going is heard at any moment.
    connection.sourceGone = false;
    connection.source = jack_port_by_name(connection.client, source.c_str());
    if (connection.source == nullptr ||
        jack_connect(connection.client, source.c_str(), jack_port_name(input->port)) != 0) {
        connection.sourceGone = true;  // tried again at the next look
        return false;
    }
    input->portName = source;
    return true;
}

// Under the connection's lock: ends reception through the client, which stays open.
void Detach(Connection& connection, JackInput* input) {
    StopReceiving(connection);
    if (input->port != nullptr && Usable(connection)) {
        // An output still open keeps the client running.
        if (connection.output == nullptr) {
            jack_deactivate(connection.client);
            connection.active = false;
        }
        jack_port_unregister(connection.client, input->port);
    }
    input->port = nullptr;
}

// A device's bridge or a sending program restarted comes back as a port of the same name;
// the connection to it does not, nor does a JACK server that ended and was started again.
// So once a second the input checks that it is still connected, and connects again once
// the port is back, through a new client when the server was new.
void Watch(JackInput* input) {
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    if (connection.serverGone) {
        // Every client of an ended server is dead, and libjack reaches a new one only once
        // they are all closed.
        StopReceiving(connection);
        jack_client_close(connection.client);
        connection.client = nullptr;
        connection.source = nullptr;
        connection.active = false;
        input->port = nullptr;
    }
    if (connection.client == nullptr && !Connect(connection)) {
        return;
    }
    if (input->port != nullptr && jack_port_connected_to(input->port, input->portName.c_str())) {
        return;
    }
    // A port that came back under another ALSA client number (through a bridge) is found by
    // its identity.
    std::string identity = PortIdentity(input->portName);
    std::string found;
    for (const std::string& candidate : SourcePorts(connection)) {
        if (candidate == input->portName) {
            found = candidate;
            break;
        }
        if (found.empty() && PortIdentity(candidate) == identity) {
            found = candidate;
        }
    }
    if (!found.empty() && (input->port == nullptr || connection.sourceGone)) {
        Attach(connection, input, found);
    }
}

// The input's own thread: hands on what the process callback received, and watches.
void Deliver(JackInput* input) {
    std::vector<char> bytes(64u << 10);
    auto nextWatch = std::chrono::steady_clock::now() + WATCH_INTERVAL;
    while (!input->closing) {
        static_cast<void>(input->filled.try_acquire_until(nextWatch));
        input->signalled = false;
        while (size_t count = jack_ringbuffer_read(input->ring, bytes.data(), bytes.size())) {
            input->receive(input->context, reinterpret_cast<unsigned char*>(bytes.data()), count);
        }
        if (!input->closing && std::chrono::steady_clock::now() >= nextWatch) {
            Watch(input);
            nextWatch = std::chrono::steady_clock::now() + WATCH_INTERVAL;
        }
    }
}

void Release(JackInput* input) {
    if (input->ring != nullptr) {
        jack_ringbuffer_free(input->ring);
    }
    delete input;
}

}  // namespace

unsigned JackDeviceCount() {
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    return static_cast<unsigned>(SourcePorts(connection).size());
}

bool JackDeviceName(unsigned id, std::string& name) {
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    std::vector<std::string> names = SourcePorts(connection);
    if (id >= names.size()) {
        return false;
    }
    name = names[id];
    return true;
}

JackInput* JackOpen(unsigned id, BackendReceive receive, void* context) {
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    std::vector<std::string> names = SourcePorts(connection);
    if (connection.input != nullptr || id >= names.size()) {
        return nullptr;
    }
    auto* input = new JackInput;
    input->receive = receive;
    input->context = context;
    input->ring = jack_ringbuffer_create(RING_BYTES);
    if (input->ring == nullptr) {
        Release(input);
        return nullptr;
    }
    // Kept in memory where it may be, so that the process thread never waits on a page.
    jack_ringbuffer_mlock(input->ring);
    if (!Attach(connection, input, names[id])) {
        Detach(connection, input);
        Release(input);
        return nullptr;
    }
    try {
        input->delivery = std::thread(Deliver, input);
    } catch (const std::system_error&) {
        Detach(connection, input);
        Release(input);
        return nullptr;
    }
    connection.input = input;
    return input;
}

void JackClose(JackInput* input) {
    input->closing = true;
    Wake(input);
    input->delivery.join();
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    Detach(connection, input);
    connection.input = nullptr;
    Release(input);
}

namespace {

constexpr size_t OUT_RING_BYTES = 1u << 16;

// Writes what the ring holds into this cycle's events. A message that fits a cycle's buffer
// goes whole, in one event, as a device that takes each event for a message needs it: one
// that finds too little room left, or is not all in the ring yet, waits for the next cycle.
// A longer one goes in as few events as the buffer allows; the receiver's intake joins them.
void Transmit(JackOutput* output, jack_nframes_t frames, uint64_t cycle) {
    void* buffer = jack_port_get_buffer(output->port, frames);
    jack_midi_clear_buffer(buffer);
    const size_t whole = jack_midi_max_event_size(buffer);
    for (;;) {
        if (output->left == 0) {
            uint32_t size = 0;
            if (jack_ringbuffer_peek(output->ring, reinterpret_cast<char*>(&size), sizeof size) <
                sizeof size) {
                return;
            }
            // (One that fits a cycle but not the ring goes in pieces all the same.)
            bool inOne = size <= whole && sizeof size + size < OUT_RING_BYTES;
            if (inOne && (jack_ringbuffer_read_space(output->ring) < sizeof size + size ||
                          jack_midi_max_event_size(buffer) < size)) {
                return;
            }
            jack_ringbuffer_read_advance(output->ring, sizeof size);
            output->left = size;
        }
        size_t count =
            std::min({static_cast<size_t>(output->left), jack_midi_max_event_size(buffer),
                      jack_ringbuffer_read_space(output->ring)});
        if (count == 0) {
            return;
        }
        jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, count);
        if (data == nullptr) {
            return;
        }
        jack_ringbuffer_read(output->ring, reinterpret_cast<char*>(data), count);
        output->left -= static_cast<uint32_t>(count);
        if (output->left == 0) {
            output->lastCycle.store(cycle, std::memory_order_relaxed);
            output->done.fetch_add(1, std::memory_order_release);
            output->sent.release();
        }
    }
}

// Writes bytes that fit the ring's free space with one move of its write pointer: the process
// thread sees all of them or none.
void WriteAtOnce(jack_ringbuffer_t* ring, const char* data, size_t size) {
    jack_ringbuffer_data_t room[2];
    jack_ringbuffer_get_write_vector(ring, room);
    size_t first = std::min(size, room[0].len);
    std::memcpy(room[0].buf, data, first);
    if (size > first) {
        std::memcpy(room[1].buf, data + first, size - first);
    }
    jack_ringbuffer_write_advance(ring, size);
}

// Under the connection's lock: the MIDI input ports of the server but our own, in its order,
// as a JACK sender lists its outputs.
std::vector<std::string> SinkPorts(const Connection& connection) {
    std::vector<std::string> names;
    if (!Usable(connection)) {
        return names;
    }
    std::string own = std::string(jack_get_client_name(connection.client)) + ":";
    const char** ports =
        jack_get_ports(connection.client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
        if (std::string(ports[i]).rfind(own, 0) != 0) {
            names.push_back(ports[i]);
        }
    }
    jack_free(ports);
    return names;
}

}  // namespace

std::vector<std::string> JackOutputNames() {
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    return SinkPorts(connection);
}

std::string JackOpenOutput(unsigned id) {
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    std::vector<std::string> names = SinkPorts(connection);
    if (!Usable(connection)) {
        return "no JACK server";
    }
    if (connection.output != nullptr) {
        return "an output is open already";
    }
    if (id >= names.size()) {
        return "no such port";
    }
    auto* output = new JackOutput;
    output->ring = jack_ringbuffer_create(OUT_RING_BYTES);
    output->port = output->ring == nullptr
                       ? nullptr
                       : jack_port_register(connection.client, "out", JACK_DEFAULT_MIDI_TYPE,
                                            JackPortIsOutput, 0);
    if (output->port == nullptr) {
        if (output->ring != nullptr) {
            jack_ringbuffer_free(output->ring);
        }
        delete output;
        return "the JACK server refused a port";
    }
    jack_ringbuffer_mlock(output->ring);
    connection.output = output;
    connection.sending = output;
    if (!connection.active) {
        if (jack_activate(connection.client) != 0) {
            connection.sending = nullptr;
            connection.output = nullptr;
            jack_port_unregister(connection.client, output->port);
            jack_ringbuffer_free(output->ring);
            delete output;
            return "the JACK server refused to run the client";
        }
        connection.active = true;
    }
    if (jack_connect(connection.client, jack_port_name(output->port), names[id].c_str()) != 0) {
        return "cannot connect to " + names[id];
    }
    // A connection carries events from the cycle after the graph took it in: what is sent
    // before then is lost. Two whole cycles make sure.
    uint64_t start = connection.cycles;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (connection.cycles < start + 3 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
}

std::string JackSend(const std::vector<std::vector<unsigned char>>& messages) {
    Connection& connection = TheConnection();
    JackOutput* output = connection.output;
    if (output == nullptr) {
        return "no output is open";
    }
    auto gone = [&] { return connection.serverGone.load(); };
    size_t total = 0;
    for (const std::vector<unsigned char>& m : messages) {
        total += m.size();
    }
    // A cable carries 3,125 bytes a second: a third of that, and two seconds more, is long.
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000 + total);
    auto waitForSpace = [&](size_t needed) {
        while (jack_ringbuffer_write_space(output->ring) < needed) {
            if (gone() || std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    // Messages that fit the ring together go in with one write, so that the process thread
    // takes them into one cycle: a change of several messages reaches the device whole, or
    // with a cycle the device missed, not at all.
    std::vector<char> batch;
    uint64_t batched = 0;
    auto flush = [&] {
        if (batch.empty() || !waitForSpace(batch.size())) {
            return batch.empty();
        }
        WriteAtOnce(output->ring, batch.data(), batch.size());
        output->queued += batched;
        batch.clear();
        batched = 0;
        return true;
    };
    for (const std::vector<unsigned char>& m : messages) {
        uint32_t length = static_cast<uint32_t>(m.size());
        if (batch.size() + sizeof length + m.size() >= OUT_RING_BYTES && !flush()) {
            return gone() ? "the JACK server ended" : "the JACK server takes nothing";
        }
        const char* data = reinterpret_cast<const char*>(m.data());
        if (sizeof length + m.size() < OUT_RING_BYTES) {
            const char* size = reinterpret_cast<const char*>(&length);
            batch.insert(batch.end(), size, size + sizeof length);
            batch.insert(batch.end(), data, data + m.size());
            ++batched;
            continue;
        }
        // A message longer than the ring goes in as the process thread makes room.
        if (!waitForSpace(sizeof length)) {
            return gone() ? "the JACK server ended" : "the JACK server takes nothing";
        }
        jack_ringbuffer_write(output->ring, reinterpret_cast<const char*>(&length), sizeof length);
        ++output->queued;
        for (size_t sent = 0; sent < m.size();) {
            if (!waitForSpace(1)) {
                return "the JACK server stopped taking the message";
            }
            size_t count = std::min(m.size() - sent, jack_ringbuffer_write_space(output->ring));
            sent += jack_ringbuffer_write(output->ring, data + sent, count);
        }
    }
    if (!flush()) {
        return gone() ? "the JACK server ended" : "the JACK server takes nothing";
    }
    uint64_t ticket = output->queued;
    while (output->done.load(std::memory_order_acquire) < ticket) {
        if (gone() || std::chrono::steady_clock::now() > limit) {
            return "the JACK server did not send it";
        }
        static_cast<void>(output->sent.try_acquire_for(std::chrono::milliseconds(10)));
    }
    return "";
}

void JackCloseOutput() {
    Connection& connection = TheConnection();
    JackOutput* output = connection.output;
    if (output == nullptr) {
        return;
    }
    // A client after ours in the graph reads what went out in the same cycle; one before
    // ours, whose output comes back to our input, reads it a cycle later (the connection that
    // closes such a loop carries its events late). So the port stays, clearing its buffer
    // each cycle, until the cycle after the last message's has run.
    if (output->done.load(std::memory_order_acquire) != 0) {
        uint64_t gone = output->lastCycle.load(std::memory_order_relaxed) + 2;
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (connection.cycles.load() < gone && !connection.serverGone &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::lock_guard<std::mutex> guard(connection.lock);
    connection.sending = nullptr;
    while (connection.inCycle) {
        std::this_thread::yield();
    }
    if (Usable(connection)) {
        if (connection.input == nullptr) {
            jack_deactivate(connection.client);
            connection.active = false;
        }
        jack_port_unregister(connection.client, output->port);
    }
    connection.output = nullptr;
    jack_ringbuffer_free(output->ring);
    delete output;
}
