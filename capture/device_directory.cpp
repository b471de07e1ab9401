/*
 * Asks the platform for the device count and the device names.
 */
#include "capture/device_directory.h"

#include <cstring>

UINT GetDeviceCount() {
    return midiInGetNumDevs();
}

void GetDeviceName(UINT deviceId, char* name) {
    name[0] = '\0';
    MIDIINCAPSA caps;
    if (deviceId < GetDeviceCount() && midiInGetDevCapsA(deviceId, &caps, sizeof caps) == 0) {
        // Forces a terminator, so that strlen stops inside szPname.
        caps.szPname[sizeof caps.szPname - 1] = '\0';
        std::memcpy(name, caps.szPname, std::strlen(caps.szPname) + 1);
    }
}
