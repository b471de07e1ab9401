// kolbex over the scripted test source, for tests of the watching road without a MIDI
// server. KOLBEX_TEST_PORTS lists the port names, separated by '|'; KOLBEX_TEST_SEND names a
// file of messages in hex, separated by ';', sent to port 0 as soon as it is open and every
// header is queued (a file, as one environment string holds no more than 128 KiB).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kolbex_main.h"
#include "capture/midi_in_port.h"
#include "platform/test_midi_source.h"

namespace {

std::vector<std::string> Split(const char* text, char separator) {
    std::vector<std::string> parts;
    if (text == nullptr || *text == '\0')
        return parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    TestSourceSetPorts(Split(std::getenv("KOLBEX_TEST_PORTS"), '|'));
    std::vector<std::vector<unsigned char>> messages;
    const char* sendFile = std::getenv("KOLBEX_TEST_SEND");
    std::ifstream in(sendFile != nullptr ? sendFile : "");
    std::string sendList(std::istreambuf_iterator<char>(in), {});
    for (const std::string& hex : Split(sendList.c_str(), ';')) {
        std::istringstream in(hex);
        std::vector<unsigned char> bytes;
        for (unsigned value; in >> std::hex >> value;)
            bytes.push_back(static_cast<unsigned char>(value));
        messages.push_back(bytes);
    }
    std::thread([messages] {
        while (!TestSourceIsOpen(0))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Opened after g_port was set; the headers are queued in ring order just after.
        MIDIHDR& last = g_port->headers[SYSEX_HEADER_COUNT - 1];
        while ((std::atomic_ref<DWORD>(last.dwFlags).load(std::memory_order_acquire) &
                MHDR_INQUEUE) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (const auto& m : messages)
            TestSourceSend(0, m);
    }).detach();
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    return KolbexMain(argc, argv);
}
