// kolbex-synth: a virtual synthesizer for the tests and the demo. It opens a virtual MIDI
// input and output (on the ALSA sequencer or JACK, as RtMidi finds them), holds an edit
// buffer and a bank of eight patches in a format of its own (FORMAT below: the one table
// the tests compare kolbex-probe's findings with), answers its dump requests, and applies
// controllers through its CC map, NRPNs and its own parameter-change sysex.
//
//   kolbex-synth [--name NAME] [--jack [--lose-every N]] [--din] [--answer-every N]
//                [--ack-every N] [--table]
//
// --jack makes it a plain JACK client of its own instead, as a device's own JACK program is:
// one client with an input and an output port and its own process callback, which takes
// each event as one whole message; --lose-every N then drops what every Nth cycle that
// brought any brings, as a server does to a client that missed its cycle; --din sends at MIDI's
// wire speed, and acts on a message only once it would have come down the cable; --answer-every N
// answers the first dump request, then every Nth after it; --ack-every N answers every Nth with
// a short acknowledgment instead of the dump;
// --table prints the format.
//
// It prints "ready" once its ports are open. Lines on standard input, each answered once what
// came in before it has been acted on: "state" prints the edit buffer as an edit-buffer dump
// in hex ("state F0 ... F7"); "requests" prints how many dump requests came; "log" prints
// every message received, in hex, in order ("log B0 4A 00, F0 7D 2A 10 10 F7"); "lost"
// prints how many cycles --lose-every dropped. SIGINT and SIGTERM close the ports and end it.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "common/checksum_rules.h"
#include "platform/rtmidi_api.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// The dumps: F0 7D 2A 10 TYPE PROGRAM DATA... CHECKSUM F7. The checksum is the two's
// complement of the data's sum; the program number in the header is left out of it.
constexpr unsigned char HEADER[] = {0xF0, 0x7D, 0x2A, 0x10};
constexpr size_t DATA_AT = 6;
constexpr size_t DATA_SIZE = 24;
constexpr size_t DUMP_SIZE = DATA_AT + DATA_SIZE + 2;
constexpr unsigned char EDIT_DUMP = 0x20, BANK_DUMP = 0x21;
constexpr unsigned char EDIT_REQUEST = 0x10, BANK_REQUEST = 0x11;
// F0 7D 2A 10 30 PARAM VH VL CHECKSUM F7: value VH * 128 + VL for the field at data
// position PARAM; the checksum is the two's complement of PARAM + VH + VL.
constexpr unsigned char PARAMETER_CHANGE = 0x30;
// F0 7D 2A 10 7F F7: the answer of a busy device, with --ack-every.
constexpr unsigned char ACKNOWLEDGE = 0x7F;
constexpr size_t PATCHES = 8;
constexpr double WIRE_BYTES_PER_SECOND = 3125.0;

enum class Encoding {
    Text,     // ASCII, one character a byte
    Plain,    // one byte, 0-127
    Bits,     // bits `low` up, `width` wide, of a byte that holds other bits too
    High14,   // two bytes, high 7 bits first
    Nibbles,  // two bytes, the low nibble first
};

struct Field {
    const char* name;
    Encoding encoding;
    size_t at;  // data position
    size_t size;
    int low, width;  // for Bits
    int max;
    int cc;    // -1: no controller sets it
    int nrpn;  // MSB * 128 + LSB, -1: none
    int initial;
};

// The format: every field, where it lies in the data and how MIDI reaches it. Every field
// also takes the parameter-change sysex at its data position.
const Field FORMAT[] = {
    {"name", Encoding::Text, 0, 10, 0, 0, 127, -1, -1, 0},
    {"cutoff", Encoding::Plain, 10, 1, 0, 0, 127, 74, -1, 64},
    {"resonance", Encoding::Plain, 11, 1, 0, 0, 127, 71, -1, 20},
    {"attack", Encoding::Plain, 12, 1, 0, 0, 127, 73, -1, 5},
    {"release", Encoding::Plain, 13, 1, 0, 0, 127, 72, -1, 40},
    {"volume", Encoding::Plain, 14, 1, 0, 0, 127, 7, -1, 100},
    {"pan", Encoding::Plain, 15, 1, 0, 0, 127, 10, -1, 64},
    {"fine tune", Encoding::High14, 16, 2, 0, 0, 16383, -1, 1 * 128 + 5, 8192},
    {"detune", Encoding::Nibbles, 18, 2, 0, 0, 255, 94, -1, 0x35},
    {"octave", Encoding::Bits, 20, 1, 0, 4, 15, -1, -1, 5},
    {"waveform", Encoding::Bits, 20, 1, 4, 3, 7, 70, -1, 1},
    {"lfo rate", Encoding::Plain, 21, 1, 0, 0, 127, 76, -1, 30},
    {"lfo depth", Encoding::Plain, 22, 1, 0, 0, 127, 77, -1, 0},
    {"portamento", Encoding::Plain, 23, 1, 0, 0, 127, -1, -1, 0},
};
const char* const NAMES[PATCHES] = {"Warm Keys ", "Bright Saw", "Sub Bass  ", "Soft Pad  ",
                                    "Pluck     ", "Wide Lead ", "Hollow    ", "Bells     "};

struct Patch {
    unsigned char data[DATA_SIZE] = {};
};

const char* EncodingName(Encoding e) {
    switch (e) {
        case Encoding::Text:
            return "text";
        case Encoding::Plain:
            return "order";
        case Encoding::Bits:
            return "bits";
        case Encoding::High14:
            return "14bit";
        case Encoding::Nibbles:
            return "nibbles";
    }
    return "";
}

void Store(Patch& p, const Field& f, int value) {
    value = std::max(0, std::min(f.max, value));
    unsigned char* d = p.data + f.at;
    switch (f.encoding) {
        case Encoding::Text:
        case Encoding::Plain:
            d[0] = static_cast<unsigned char>(value);
            break;
        case Encoding::Bits: {
            unsigned mask = ((1u << f.width) - 1) << f.low;
            d[0] = static_cast<unsigned char>((d[0] & ~mask) | ((value << f.low) & mask));
            break;
        }
        case Encoding::High14:
            d[0] = static_cast<unsigned char>(value >> 7);
            d[1] = static_cast<unsigned char>(value & 0x7F);
            break;
        case Encoding::Nibbles:
            d[0] = static_cast<unsigned char>(value & 0x0F);
            d[1] = static_cast<unsigned char>(value >> 4);
            break;
    }
}

Patch MakePatch(size_t number) {
    Patch p;
    std::memcpy(p.data, NAMES[number], 10);
    for (const Field& f : FORMAT) {
        if (f.encoding != Encoding::Text)
            Store(p, f, f.initial + static_cast<int>(number) % 3);
    }
    return p;
}

Bytes Dump(unsigned char type, unsigned char program, const Patch& p) {
    Bytes d(HEADER, HEADER + sizeof HEADER);
    d.push_back(type);
    d.push_back(program);
    d.insert(d.end(), p.data, p.data + DATA_SIZE);
    unsigned char cs[2];
    ChecksumBytes(*FindChecksumRule("twos"), Sums(d, DATA_AT, d.size()), cs);
    d.push_back(cs[0]);
    d.push_back(0xF7);
    return d;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, text.empty() ? "%02X" : " %02X", c);
        text += b;
    }
    return text;
}

struct Options {
    std::string name = "kolbex-synth";
    bool jack = false;
    unsigned loseEvery = 0;  // with --jack: every Nth cycle with events is lost; 0: none
    bool din = false;
    unsigned answerEvery = 1;
    unsigned ackEvery = 0;  // every Nth answer a short acknowledgment instead; 0: never
    bool table = false;
};

// The device: its memory, and what it does with each message received.
struct Synth {
    Options options;
    std::mutex lock;  // over everything below
    Patch edit;
    unsigned char program = 0;
    Patch bank[PATCHES];
    unsigned long requests = 0;
    int nrpn = -1;  // the NRPN selected: MSB * 128 + LSB
    int nrpnMsb = 0, nrpnLsb = 0, dataMsb = 0;
    std::vector<Bytes> answers;  // to send, in order, after the lock is released
};

void SetNrpn(Synth& s, int value) {
    for (const Field& f : FORMAT) {
        if (f.nrpn >= 0 && f.nrpn == s.nrpn)
            Store(s.edit, f, value);
    }
}

void Controller(Synth& s, int cc, int value) {
    switch (cc) {
        case 99:
            s.nrpnMsb = value;
            s.nrpn = s.nrpnMsb * 128 + s.nrpnLsb;
            return;
        case 98:
            s.nrpnLsb = value;
            s.nrpn = s.nrpnMsb * 128 + s.nrpnLsb;
            return;
        case 6:
            s.dataMsb = value;
            SetNrpn(s, value << 7);
            return;
        case 38:
            SetNrpn(s, (s.dataMsb << 7) | value);
            return;
    }
    for (const Field& f : FORMAT) {
        if (f.cc == cc) {
            // A controller's 0-127 spread over the field's range.
            Store(s.edit, f, f.max == 127 ? value : value * (f.max + 1) / 128);
        }
    }
}

bool Ours(const Bytes& m) {
    return m.size() >= 6 && std::equal(HEADER, HEADER + sizeof HEADER, m.begin()) &&
           m.back() == 0xF7;
}

void Sysex(Synth& s, const Bytes& m) {
    if (!Ours(m))
        return;
    unsigned char type = m[4];
    if (type == EDIT_REQUEST || type == BANK_REQUEST) {
        ++s.requests;
        // The first, as a probe's trial finds the device there, then every Nth after it.
        if ((s.requests - 1) % s.options.answerEvery != 0)
            return;
        if (s.options.ackEvery != 0 && s.requests % s.options.ackEvery == 0) {
            s.answers.push_back({0xF0, 0x7D, 0x2A, 0x10, ACKNOWLEDGE, 0xF7});
            return;
        }
        if (type == EDIT_REQUEST) {
            s.answers.push_back(Dump(EDIT_DUMP, s.program, s.edit));
        } else {
            for (size_t i = 0; i < PATCHES; ++i)
                s.answers.push_back(Dump(BANK_DUMP, static_cast<unsigned char>(i), s.bank[i]));
        }
        return;
    }
    unsigned char cs[2];
    if ((type == EDIT_DUMP || type == BANK_DUMP) && m.size() == DUMP_SIZE) {
        if (!Holds(*FindChecksumRule("twos"), m, DUMP_SIZE - 2, Sums(m, DATA_AT, DUMP_SIZE - 2)) ||
            m[5] >= PATCHES)
            return;
        Patch& p = type == EDIT_DUMP ? s.edit : s.bank[m[5]];
        std::memcpy(p.data, &m[DATA_AT], DATA_SIZE);
        if (type == EDIT_DUMP)
            s.program = m[5];
        return;
    }
    if (type == PARAMETER_CHANGE && m.size() == 10) {
        ChecksumBytes(*FindChecksumRule("twos"), Sums(m, 5, 8), cs);
        if (m[8] != cs[0])
            return;
        for (const Field& f : FORMAT) {
            if (f.at == m[5] && f.encoding != Encoding::Text)
                Store(s.edit, f, m[6] * 128 + m[7]);
        }
    }
}

// Splits the bytes received into messages and acts on each. Channel messages on any
// channel count; running status is kept.
struct Parser {
    Bytes message;
    unsigned char status = 0;
    bool sysex = false;

    void Feed(Synth& s, const unsigned char* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            unsigned char b = bytes[i];
            if (b >= 0xF8)
                continue;
            if (b == 0xF0) {
                sysex = true;
                message.assign(1, b);
                continue;
            }
            if (sysex) {
                if (b == 0xF7 || b < 0x80)
                    message.push_back(b);
                if (b >= 0x80) {
                    sysex = false;
                    if (b == 0xF7)
                        Sysex(s, message);
                    else
                        i--;  // a status byte that cut the sysex short starts anew
                }
                continue;
            }
            if (b >= 0x80) {
                status = b;
                message.clear();
                continue;
            }
            message.push_back(b);
            unsigned char kind = status & 0xF0;
            size_t needed = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            if (status == 0 || status >= 0xF0 || message.size() < needed)
                continue;
            if (kind == 0xB0)
                Controller(s, message[0], message[1]);
            if (kind == 0xC0 && message[0] < PATCHES) {
                s.program = message[0];
                s.edit = s.bank[s.program];
            }
            message.clear();
        }
    }
};

std::atomic<bool> g_stop{false};

void OnSignal(int) {
    g_stop = true;
}

// Received bytes, waiting for the worker, and every message received for "log".
struct Inbox {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<Clock::time_point, Bytes>> messages;
    bool busy = false;  // the worker is acting on one
    std::string log;
};

// With the inbox's lock held.
void Take(Inbox& in, Bytes message) {
    in.log += (in.log.empty() ? "" : ", ") + Hex(message);
    in.messages.emplace_back(Clock::now(), std::move(message));
    in.wake.notify_one();
}

void Received(double, std::vector<unsigned char>* message, void* inbox) {
    auto* in = static_cast<Inbox*>(inbox);
    std::lock_guard<std::mutex> guard(in->lock);
    Take(*in, *message);
}

// --jack: the client, and a ring each way between its process callback and the threads.
// Each message in a ring is its size (4 bytes), then its bytes.
struct JackDevice {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    jack_ringbuffer_t* received = nullptr;
    jack_ringbuffer_t* sending = nullptr;
    std::counting_semaphore<> filled{0};
    unsigned loseEvery = 0;
    std::atomic<unsigned> eventful{0};  // cycles that brought events
};

int JackProcess(jack_nframes_t frames, void* arg) {
    auto* d = static_cast<JackDevice*>(arg);
    void* in = jack_port_get_buffer(d->in, frames);
    bool any = false;
    uint32_t count = jack_midi_get_event_count(in);
    if (count != 0 && d->loseEvery != 0 && ++d->eventful % d->loseEvery == 0)
        count = 0;  // lost
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        uint32_t size = 0;
        if (jack_midi_event_get(&event, in, i) != 0 ||
            jack_ringbuffer_write_space(d->received) < sizeof size + event.size)
            continue;
        size = static_cast<uint32_t>(event.size);
        jack_ringbuffer_write(d->received, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(d->received, reinterpret_cast<const char*>(event.buffer), size);
        any = true;
    }
    if (any)
        d->filled.release();
    // Each answer one event; one that finds no room in this cycle goes in the next.
    void* out = jack_port_get_buffer(d->out, frames);
    jack_midi_clear_buffer(out);
    uint32_t size = 0;
    while (jack_ringbuffer_peek(d->sending, reinterpret_cast<char*>(&size), sizeof size) ==
               sizeof size &&
           jack_ringbuffer_read_space(d->sending) >= sizeof size + size) {
        jack_midi_data_t* data = jack_midi_event_reserve(out, 0, size);
        if (data == nullptr)
            break;
        jack_ringbuffer_read_advance(d->sending, sizeof size);
        jack_ringbuffer_read(d->sending, reinterpret_cast<char*>(data), size);
    }
    return 0;
}

std::string OpenJack(JackDevice& d, const std::string& name, unsigned loseEvery) {
    d.loseEvery = loseEvery;
    d.client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (d.client == nullptr)
        return "no JACK server";
    d.received = jack_ringbuffer_create(1u << 20);
    d.sending = jack_ringbuffer_create(1u << 16);
    d.in = jack_port_register(d.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    d.out = jack_port_register(d.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (d.received == nullptr || d.sending == nullptr || d.in == nullptr || d.out == nullptr ||
        jack_set_process_callback(d.client, JackProcess, &d) != 0 || jack_activate(d.client) != 0)
        return "cannot open its ports";
    return "";
}

// Hands what the process callback received to the worker, event by event.
void JackReceive(JackDevice& d, Inbox& inbox) {
    while (!g_stop) {
        static_cast<void>(d.filled.try_acquire_for(std::chrono::milliseconds(100)));
        // Under the inbox's lock, so that a message is always in the ring, in the inbox or
        // with the worker.
        std::lock_guard<std::mutex> guard(inbox.lock);
        uint32_t size = 0;
        while (jack_ringbuffer_read(d.received, reinterpret_cast<char*>(&size), sizeof size) ==
               sizeof size) {
            Bytes message(size);
            jack_ringbuffer_read(d.received, reinterpret_cast<char*>(message.data()), size);
            Take(inbox, std::move(message));
        }
    }
}

void JackSend(JackDevice& d, const Bytes& message) {
    uint32_t size = static_cast<uint32_t>(message.size());
    while (jack_ringbuffer_write_space(d.sending) < sizeof size + size && !g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    jack_ringbuffer_write(d.sending, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(d.sending, reinterpret_cast<const char*>(message.data()), size);
}

Clock::duration WireTime(size_t bytes) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(bytes) / WIRE_BYTES_PER_SECOND));
}

// Acts on what came in, in order; with --din a message is acted on once its last byte would
// have come down the cable, and an answer goes out once its last byte would have gone.
void Work(Synth& s, Inbox& in, const std::function<void(const Bytes&)>& send) {
    Parser parser;
    Clock::time_point inFree = Clock::now(), outFree = Clock::now();
    while (!g_stop) {
        std::pair<Clock::time_point, Bytes> next;
        {
            std::unique_lock<std::mutex> guard(in.lock);
            if (!in.wake.wait_for(guard, std::chrono::milliseconds(100),
                                  [&] { return !in.messages.empty(); }))
                continue;
            next = std::move(in.messages.front());
            in.messages.pop_front();
            in.busy = true;
        }
        if (s.options.din) {
            inFree = std::max(inFree, next.first) + WireTime(next.second.size());
            std::this_thread::sleep_until(inFree);
        }
        std::vector<Bytes> answers;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            // A JACK device takes each event as a message of its own.
            if (s.options.jack)
                parser = Parser{};
            parser.Feed(s, next.second.data(), next.second.size());
            answers.swap(s.answers);
        }
        for (const Bytes& answer : answers) {
            if (s.options.din) {
                outFree = std::max(outFree, Clock::now()) + WireTime(answer.size());
                std::this_thread::sleep_until(outFree);
            }
            send(answer);
        }
        std::lock_guard<std::mutex> guard(in.lock);
        in.busy = false;
    }
}

// Waits until what came in has been acted on, so that an answer to standard input tells of
// every message the process callback had received before it was asked.
void Settle(Inbox& in, const JackDevice& jack) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(in.lock);
            bool ring = jack.received != nullptr && jack_ringbuffer_read_space(jack.received) > 0;
            if (!ring && in.messages.empty() && !in.busy)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

nlohmann::json Table() {
    nlohmann::json fields = nlohmann::json::array();
    for (const Field& f : FORMAT) {
        nlohmann::json positions = nlohmann::json::array();
        for (size_t i = 0; i < f.size; ++i)
            positions.push_back(f.at + i);
        nlohmann::json field = {{"name", f.name},
                                {"encoding", EncodingName(f.encoding)},
                                {"positions", positions},
                                {"max", f.max},
                                {"parameter", f.at}};
        if (f.encoding == Encoding::Bits)
            field["bits"] = {f.low, f.low + f.width - 1};
        if (f.cc >= 0)
            field["cc"] = f.cc;
        if (f.nrpn >= 0)
            field["nrpn"] = {f.nrpn / 128, f.nrpn % 128};
        fields.push_back(field);
    }
    return {{"offset", DATA_AT},
            {"length", DUMP_SIZE},
            {"patches", PATCHES},
            {"edit_request", Hex({0xF0, 0x7D, 0x2A, 0x10, EDIT_REQUEST, 0xF7})},
            {"bank_request", Hex({0xF0, 0x7D, 0x2A, 0x10, BANK_REQUEST, 0xF7})},
            {"fields", fields}};
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kolbex-synth: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Synth synth;
    Options& o = synth.options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--din") {
            o.din = true;
        } else if (arg == "--jack") {
            o.jack = true;
        } else if (arg == "--table") {
            o.table = true;
        } else if (arg == "--name" && i + 1 < argc) {
            o.name = argv[++i];
        } else if (arg == "--lose-every" && i + 1 < argc) {
            o.loseEvery = static_cast<unsigned>(std::max(0L, std::atol(argv[++i])));
        } else if (arg == "--ack-every" && i + 1 < argc) {
            o.ackEvery = static_cast<unsigned>(std::max(0L, std::atol(argv[++i])));
        } else if (arg == "--answer-every" && i + 1 < argc) {
            o.answerEvery = static_cast<unsigned>(std::max(1L, std::atol(argv[++i])));
        } else {
            return Fail("unknown option " + arg);
        }
    }
    if (o.table) {
        std::printf("%s\n", Table().dump(2).c_str());
        return 0;
    }
    for (size_t i = 0; i < PATCHES; ++i)
        synth.bank[i] = MakePatch(i);
    synth.edit = synth.bank[0];

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    Inbox inbox;
    std::unique_ptr<RtMidiIn> in;
    std::unique_ptr<RtMidiOut> out;
    JackDevice jack;
    std::thread receiver;
    std::function<void(const Bytes&)> send;
    if (o.jack) {
        if (std::string problem = OpenJack(jack, o.name, o.loseEvery); !problem.empty())
            return Fail(problem);
        receiver = std::thread(JackReceive, std::ref(jack), std::ref(inbox));
        send = [&jack](const Bytes& answer) { JackSend(jack, answer); };
    } else {
        RtMidi::Api api = ChooseMidiApi();
        try {
            in = std::make_unique<RtMidiIn>(api, o.name);
            out = std::make_unique<RtMidiOut>(api, o.name);
        } catch (const RtMidiError& e) {
            return Fail(std::string("no MIDI: ") + e.what());
        }
        // RtMidi tells of a port it could not open only through the error callback.
        static std::string failed;
        auto keep = [](RtMidiError::Type type, const std::string& text, void*) {
            if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
                failed = text;
        };
        in->setErrorCallback(keep);
        out->setErrorCallback(keep);
        in->ignoreTypes(false, true, true);
        in->setCallback(Received, &inbox);
        in->openVirtualPort("in");
        out->openVirtualPort("out");
        if (!failed.empty())
            return Fail("cannot open its ports: " + failed);
        send = [&out](const Bytes& answer) { out->sendMessage(&answer); };
    }
    std::thread worker(Work, std::ref(synth), std::ref(inbox), std::cref(send));
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (!g_stop) {
        pollfd fd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[256];
        ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            // Standard input closed: run on until a signal, as a device does.
            while (!g_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
        }
        line.append(buffer, static_cast<size_t>(count));
        for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
            std::string command = line.substr(0, end);
            Settle(inbox, jack);
            std::lock_guard<std::mutex> guard(synth.lock);
            if (command == "state")
                std::printf("state %s\n", Hex(Dump(EDIT_DUMP, synth.program, synth.edit)).c_str());
            else if (command == "requests")
                std::printf("requests %lu\n", synth.requests);
            else if (command == "lost")
                std::printf("lost %u\n", jack.loseEvery == 0 ? 0 : jack.eventful / jack.loseEvery);
            else if (command == "log") {
                std::lock_guard<std::mutex> taking(inbox.lock);
                std::printf("log %s\n", inbox.log.c_str());
            }
            std::fflush(stdout);
        }
    }
    worker.join();
    if (o.jack) {
        receiver.join();
        jack_client_close(jack.client);
    } else {
        in->closePort();
        out->closePort();
    }
    return 0;
}
