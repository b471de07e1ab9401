// What the MIDI input layer needs of a backend: a list of input ports, and a way to open
// one so that every message it receives reaches the layer. One source per backend.
#pragma once

#include <cstddef>
#include <string>

// Called on a thread of the backend's own (never JACK's process thread) with the bytes
// received, in order: whole messages, several at once, or pieces of one; must not block.
using BackendReceive = void (*)(void* context, const unsigned char* bytes, size_t size);

struct BackendInput;

unsigned BackendDeviceCount();
// The port's name as the backend gives it; false when there is no such port.
bool BackendDeviceName(unsigned id, std::string& name);
// Null when the port cannot be opened.
BackendInput* BackendOpen(unsigned id, BackendReceive receive, void* context);
// After it returns, `receive` is not called again.
void BackendClose(BackendInput* input);
