// kolbex-send's output over RtMidi: the ALSA sequencer, or JACK. One RtMidiOut does the
// listing, the sending and the virtual port: a JACK server stalls for every extra client of a
// process that ends on a signal.
#include <chrono>
#include <memory>
#include <thread>

#include "platform/midi_out.h"
#include "platform/rtmidi_api.h"

namespace {

// RtMidi's JACK output queues each message whole, after its length, in a ring of 16,384
// bytes, and drops one that can never fit there (16,380 bytes or more) without a word; for
// one that can, it waits until the process callback has made room. In pieces of 8 KiB the
// ring holds one at a time, so a piece goes in only once the one before it is in a cycle's
// port buffer, and all the ring holds fits one cycle's buffer (32,720 bytes on jackd2).
constexpr size_t JACK_PIECE = 8192;

std::unique_ptr<RtMidiOut> g_midi;
RtMidi::Api g_api = RtMidi::UNSPECIFIED;
// RtMidi reports failures to its error callback instead of throwing once one is set.
std::string g_midiError;
bool g_sent = false;

void KeepMidiError(RtMidiError::Type type, const std::string& text, void*) {
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING)
        g_midiError = text;
}

std::string Connect() {
    if (g_midi)
        return "";
    g_api = ChooseMidiApi();
    try {
        g_midi = std::make_unique<RtMidiOut>(g_api, "kolbex-send");
    } catch (const RtMidiError& e) {
        return std::string("no MIDI output: ") + e.what();
    }
    g_midi->setErrorCallback(KeepMidiError);
    return "";
}

}  // namespace

std::string ListMidiOutPorts(std::vector<std::string>& names) {
    if (std::string problem = Connect(); !problem.empty())
        return problem;
    unsigned count = g_midi->getPortCount();
    for (unsigned i = 0; i < count; ++i)
        names.push_back(g_midi->getPortName(i));
    return "";
}

std::string OpenMidiOutPort(unsigned index) {
    if (std::string problem = Connect(); !problem.empty())
        return problem;
    g_midi->openPort(index, "out");
    if (!g_midi->isPortOpen())
        return g_midiError;
    return "";
}

std::string OpenVirtualMidiOut(const std::string& name) {
    if (std::string problem = Connect(); !problem.empty())
        return problem;
    g_midi->openVirtualPort(name);
    return g_midiError;
}

std::string CheckMidiOutPieces() {
    if (std::string problem = Connect(); !problem.empty())
        return problem;
    if (g_api == RtMidi::LINUX_ALSA)
        return "the ALSA sequencer takes only whole messages here";
    return "";
}

size_t MidiOutLargestPiece() {
    if (std::string problem = Connect(); !problem.empty())
        return 0;
    return g_api == RtMidi::UNIX_JACK ? JACK_PIECE : 0;
}

std::string SendMidiOut(const unsigned char* data, size_t size) {
    g_midiError.clear();
    g_sent = true;
    g_midi->sendMessage(data, size);
    return g_midiError;
}

void CloseMidiOut() {
    // RtMidi queues what it sends: let the backend deliver the last message before the port
    // goes away.
    if (g_sent)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    g_midi.reset();
}
