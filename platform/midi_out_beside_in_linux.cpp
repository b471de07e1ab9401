// On the ALSA sequencer the output is midi_out.h's, over RtMidi; on JACK it goes through the
// input's libjack client: RtMidi would open a second one, and a JACK server stalls for every
// extra client of a process that ends on a signal. The choice is the input's, made once.
#include "platform/midi_out_beside_in.h"

#include "platform/linux_backends.h"
#include "platform/midi_out.h"
#include "platform/rtmidi_api.h"

namespace {

bool OnJack() {
    static const bool jack = ChooseMidiApi() == RtMidi::UNIX_JACK;
    return jack;
}

}  // namespace

std::string ListOutputPorts(std::vector<std::string>& names) {
    if (!OnJack())
        return ListMidiOutPorts(names);
    names = JackOutputNames();
    return "";
}

std::string OpenOutputPort(unsigned index) {
    return OnJack() ? JackOpenOutput(index) : OpenMidiOutPort(index);
}

std::string SendOutput(const std::vector<std::vector<unsigned char>>& messages) {
    return OnJack() ? JackSend(messages) : SendMidiOutEach(messages);
}

void CloseOutput() {
    if (OnJack()) {
        JackCloseOutput();
    } else {
        CloseMidiOut();
    }
}
