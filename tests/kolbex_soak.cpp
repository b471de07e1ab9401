// The long run: kolbex's capture, watch step and report over the real MIDI functions, with
// the watch loop's pause cut to a millisecond, so that thousands of transmissions pass in
// seconds. Usage: kolbex_soak DEVICE-ID COUNT. After COUNT receipts it waits for the end of
// its standard input, so that its memory can still be read, and ends.
#include <cstdio>
#include <cstdlib>

#include "app/watch_loop.h"
#include "capture/capture_thread.h"
#include "capture/midi_in_port.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    g_port = new MidiInPort;
    static CaptureThread capture(static_cast<UINT>(std::atoi(argv[1])));
    capture.Start();
    static TransmissionComparator comparator(0);
    long count = std::atol(argv[2]);
    for (long received = 0; received < count;) {
        int handled = WatchStep(*g_port, comparator);
        received += handled;
        if (handled == 0) {
            Sleep(1);
        }
    }
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    std::_Exit(0);
}
