// Port names that fit the platform's 31-character name field and still tell ports apart.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Room in MIDIINCAPSA's szPname, less the terminator.
constexpr size_t PORT_NAME_WIDTH = 31;

// The name of a port as the backend gives it, shortened to at most `width` bytes when it is
// longer. ALSA names ("client:port client-number:port-number") keep the port's own name and
// its address; JACK names ("client:port", a2j's bridged ALSA ports included) keep the port's
// own name. A client name that the port name repeats is dropped first; a name that is cut
// is cut in its middle and shows "..": the ends of names are what tell ports apart.
std::string ShortPortName(const std::string& name, size_t width = PORT_NAME_WIDTH);

// Every port's short name, in order, with any two that would still list alike told apart by
// their number in the list. Bytes outside printable ASCII become '?'.
std::vector<std::string> ShortPortNames(const std::vector<std::string>& names,
                                        size_t width = PORT_NAME_WIDTH);

// What stays of a port when it goes away and comes back, maybe under another ALSA client
// number: its name without the address.
std::string PortIdentity(const std::string& name);
