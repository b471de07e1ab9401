// A scripted MIDI backend for the unit tests: ports are names in a list, and a test sends
// bytes to an open port as a backend thread would.
#pragma once

#include <string>
#include <vector>

// Replaces the list of input ports; any open port stays open.
void TestSourceSetPorts(const std::vector<std::string>& names);
// Makes the next opens fail (true) or succeed again (false).
void TestSourceFailOpen(bool fail);
// Hands `bytes` to the layer as one backend message from port `id`, on the calling thread.
// False when the port is not open.
bool TestSourceSend(unsigned id, const std::vector<unsigned char>& bytes);
bool TestSourceIsOpen(unsigned id);
