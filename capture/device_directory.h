#pragma once

#include "platform/windows_midi.h"

// Number of MIDI input devices.
UINT GetDeviceCount();
// Copies the name of device `deviceId` into `name` (NAME_BUFFER_SIZE characters), or leaves
// an empty name when the device does not exist or cannot be asked.
void GetDeviceName(UINT deviceId, char* name);
