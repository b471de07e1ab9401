// kolbex over the scripted test source, for tests of the watching road without a MIDI
// server. KOLBEX_TEST_PORTS lists the port names, separated by '|'; KOLBEX_TEST_SEND names a
// file of messages in hex, separated by ';', sent to port 0 as soon as it is open (a file,
// as one environment string holds no more than 128 KiB).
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
        for (const auto& m : messages)
            TestSourceSend(0, m);
    }).detach();
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    return KolbexMain(argc, argv);
}
