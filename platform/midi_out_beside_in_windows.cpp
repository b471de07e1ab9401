// On Windows every MIDI device is the system's: the output is midi_out.h's own.
#include "platform/midi_out_beside_in.h"

#include "platform/midi_out.h"

std::string ListOutputPorts(std::vector<std::string>& names) {
    return ListMidiOutPorts(names);
}

std::string OpenOutputPort(unsigned index) {
    return OpenMidiOutPort(index);
}

std::string SendOutput(const std::vector<std::vector<unsigned char>>& messages) {
    return SendMidiOutEach(messages);
}

void CloseOutput() {
    CloseMidiOut();
}
