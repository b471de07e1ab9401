// The end-to-end tests' MIDI source: a JACK client with one MIDI output port, driven by
// commands on standard input, one per line:
//   send HEX...     queue one message (hex bytes, any content, clock bytes included)
//   sleep MS        pause reading commands
//   flush           wait until every queued message is out, then print "sent"
//   wait-connected  wait until some input is connected to the port, then print "connected"
//   wait-disconnected  wait until nothing is connected to the port, then print "disconnected"
//   max-event       print the largest event the server takes in one piece
//   piece N         write at most N bytes of a message per process cycle (0: no limit)
//   per-cycle N     write up to N whole messages per process cycle (default 1)
// A message longer than the largest event the server takes goes out in pieces, one per
// process cycle, as a continuing sysex. Prints "ready" once the port exists.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

jack_port_t* g_port = nullptr;
std::mutex g_lock;
std::deque<std::vector<unsigned char>> g_queue;
size_t g_sent = 0;  // bytes of the front message already written
std::atomic<size_t> g_outstanding{0};
std::atomic<size_t> g_maxEvent{0};
std::atomic<size_t> g_piece{0};
std::atomic<size_t> g_perCycle{1};

int Process(jack_nframes_t frames, void*) {
    void* buffer = jack_port_get_buffer(g_port, frames);
    jack_midi_clear_buffer(buffer);
    size_t room = jack_midi_max_event_size(buffer);
    g_maxEvent = room;
    std::unique_lock<std::mutex> guard(g_lock, std::try_to_lock);
    if (!guard.owns_lock() || g_queue.empty()) {
        return 0;
    }
    size_t limit = g_piece != 0 ? std::min<size_t>(room, g_piece) : room;
    for (size_t written = 0; written < g_perCycle && !g_queue.empty(); ++written) {
        std::vector<unsigned char>& message = g_queue.front();
        size_t count = std::min(limit, message.size() - g_sent);
        if (count > jack_midi_max_event_size(buffer) ||
            jack_midi_event_write(buffer, 0, message.data() + g_sent, count) != 0) {
            break;  // the buffer is full: the rest goes next cycle
        }
        g_sent += count;
        if (g_sent < message.size()) {
            break;  // a message in pieces: one piece a cycle
        }
        g_queue.pop_front();
        g_sent = 0;
        --g_outstanding;
    }
    return 0;
}

std::vector<unsigned char> ParseHex(std::istringstream& in) {
    std::vector<unsigned char> bytes;
    std::string word;
    while (in >> word) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

void Quiet(const char*) {}

}  // namespace

int main(int argc, char** argv) {
    const char* clientName = argc > 1 ? argv[1] : "kolbex-sender";
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status;
    jack_client_t* client = jack_client_open(
        clientName, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client == nullptr) {
        std::printf("no server\n");
        return 1;
    }
    g_port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, Process, nullptr);
    if (g_port == nullptr || jack_activate(client) != 0) {
        std::printf("no port\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "send") {
            std::vector<unsigned char> bytes = ParseHex(in);
            std::lock_guard<std::mutex> guard(g_lock);
            g_queue.push_back(std::move(bytes));
            ++g_outstanding;
        } else if (command == "sleep") {
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (command == "flush") {
            while (g_outstanding > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::printf("sent\n");
        } else if (command == "wait-connected") {
            while (jack_port_connected(g_port) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::printf("connected\n");
        } else if (command == "wait-disconnected") {
            while (jack_port_connected(g_port) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::printf("disconnected\n");
        } else if (command == "piece" || command == "per-cycle") {
            size_t n = 0;
            in >> n;
            (command == "piece" ? g_piece : g_perCycle) = n;
        } else if (command == "max-event") {
            std::printf("%zu\n", g_maxEvent.load());
        }
        std::fflush(stdout);
    }
    jack_client_close(client);
    return 0;
}
