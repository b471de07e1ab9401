// MIDI input on Linux: the ALSA sequencer where it can be opened, otherwise a running JACK
// server, otherwise no ports at all. The choice is made once, on first use.
#include <rtmidi/RtMidi.h>

#include "platform/linux_backends.h"
#include "platform/midi_backend.h"
#include "platform/rtmidi_api.h"

struct BackendInput {
    AlsaInput* alsa = nullptr;
    JackInput* jack = nullptr;
};

namespace {

bool OnJack() {
    static const bool jack = ChooseMidiApi() == RtMidi::UNIX_JACK;
    return jack;
}

}  // namespace

unsigned BackendDeviceCount() {
    return OnJack() ? JackDeviceCount() : AlsaDeviceCount();
}

bool BackendDeviceName(unsigned id, std::string& name) {
    return OnJack() ? JackDeviceName(id, name) : AlsaDeviceName(id, name);
}

BackendInput* BackendOpen(unsigned id, BackendReceive receive, void* context) {
    BackendInput input;
    if (OnJack()) {
        input.jack = JackOpen(id, receive, context);
    } else {
        input.alsa = AlsaOpen(id, receive, context);
    }
    if (input.jack == nullptr && input.alsa == nullptr) {
        return nullptr;
    }
    return new BackendInput(input);
}

void BackendClose(BackendInput* input) {
    if (input == nullptr) {
        return;
    }
    if (input->jack != nullptr) {
        JackClose(input->jack);
    } else {
        AlsaClose(input->alsa);
    }
    delete input;
}
