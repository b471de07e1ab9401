/*
 * Takes one of four roads from the command line: usage text with a device list, one of two error
 * messages, or watching. KolbexMain makes the global port before it chooses, because Watch hands
 * that port to the loop and the shared exit path looks at it on each road. Watch prepares what can
 * fail first, the map and then the save directory, and only then starts the capture and enters the
 * loop.
 */
#include "app/kolbex_main.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/arguments.h"
#include "app/dump_saver.h"
#include "app/live_names.h"
#include "app/watch_loop.h"
#include "capture/capture_thread.h"
#include "capture/device_directory.h"
#include "capture/midi_in_port.h"
#include "common/constants.h"
#include "compare/transmission_comparator.h"

namespace {

void PrintUsage(const char* program) {
    std::printf("Usage: %s [device-id] [data-offset to skip the sysex header]\n\n", program);
    std::printf("KOLBEX opens a MIDI In with the specified device ID and waits\n");
    std::printf("for incoming sysex transmissions. He compares the last with the\n");
    std::printf("penultimate transmission and prints out the changed bytes. This\n");
    std::printf("way you are able to easily analyze a SYSEX format of a musical\n");
    std::printf("device without public or complete specs.\n");
    std::printf("The data offset is subtracted from the offset of the difference,\n");
    std::printf("because most times you want to skip the SYSEX header.\n\n");
    std::printf("Use ANSICON first to enable coloured chars in the console.\n\n");
}

void ListDevices() {
    std::printf("Number of MIDI Input devices: %d\n", static_cast<int>(GetDeviceCount()));
    char name[NAME_BUFFER_SIZE];
    // Ids run from 0 to the count less one, so the printed number is the one to pass as device-id:
    // with two devices the list shows 00 and 01, and "01" reads back as 1.
    for (int id = 0; id < static_cast<int>(GetDeviceCount()); ++id) {
        GetDeviceName(static_cast<UINT>(id), name);
        std::printf("%02d: %s\n", id, name);
    }
}

// Returns only when KOLBEX_MAP names a map that does not read, or KOLBEX_SAVE a directory
// that cannot be used: exit status 1.
int Watch(int deviceId, int dataOffset) {
    // Environment variables, as the command line is fixed. The map first: a map that does not
    // read leaves no directory made.
    const char* mapPath = std::getenv("KOLBEX_MAP");
    static LiveNames names;
    std::string reason;
    if (mapPath != nullptr && !ReadLiveMap(names, mapPath, reason)) {
        std::printf("Cannot use the map: %s\n", reason.c_str());
        return 1;
    }
    const char* saveDir = std::getenv("KOLBEX_SAVE");
    // Static because the saving thread keeps a pointer to this object and uses its queues and lock
    // until the process ends.
    static DumpSaver saver;
    if (saveDir != nullptr && !StartDumpSaver(saver, saveDir, reason)) {
        std::printf("Cannot save dumps in %s: %s\n", saveDir, reason.c_str());
        return 1;
    }
    char name[NAME_BUFFER_SIZE];
    GetDeviceName(static_cast<UINT>(deviceId), name);
    static CaptureThread capture(static_cast<UINT>(deviceId));
    std::printf("Device %d (%s) opened. Waiting for sysex transmission. Press Ctrl+C to exit.\n",
                deviceId, name);
    // Stdout to a pipe or file is buffered in full, so without the flush this line could stay
    // unseen while the loop waits.
    std::fflush(stdout);
    capture.Start();
    static TransmissionComparator comparator(dataOffset);
    // A null pointer tells the loop that the variable was not set, so nothing is saved or no names
    // are read from a map.
    WatchLoop(*g_port, comparator, saveDir != nullptr ? &saver : nullptr,
              mapPath != nullptr ? &names : nullptr);
}

}  // namespace

int KolbexMain(int argc, char** argv) {
    g_port = new MidiInPort;
    std::printf("KOLBEX v1.0 | Sysex change finder | Build on %s %s\n", __DATE__, __TIME__);
    std::fflush(stdout);
    int deviceId = 0;
    int dataOffset = 0;
    // Only Watch changes this, so the usage text and both argument errors end with status 0.
    int status = 0;
    switch (ChooseRoad(argc, argv, deviceId, dataOffset)) {
        case Road::Usage:
            PrintUsage(argv[0]);
            ListDevices();
            break;
        case Road::BadDevice:
            std::printf("Invalid device number\n");
            break;
        case Road::BadOffset:
            std::printf("Invalid data offset\n");
            break;
        case Road::Watch:
            status = Watch(deviceId, dataOffset);
    }
    // Watch's early returns also arrive here, before the capture object exists, so the port is
    // closed only if it holds a handle.
    if (g_port->hMidiIn != nullptr) {
        g_port->Close();
    }
    std::fflush(stdout);
    return status;
}
