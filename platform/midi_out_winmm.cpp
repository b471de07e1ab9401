// kolbex-send's output on Windows: the platform's own MIDI output functions. Each message
// goes as a long message in a prepared header, and the next waits until the device is done
// with it. The header is unprepared and the device reset and closed on every road, Ctrl+C
// included: a device left open stays taken until the driver gives up on it.
#include <windows.h>
// After windows.h, which it builds on.
#include <mmsystem.h>

#include <mutex>

#include "platform/midi_out.h"

namespace {

// The state the console's Ctrl+C handler cleans up from its own thread, under g_lock.
std::mutex g_lock;
HMIDIOUT g_out = nullptr;
MIDIHDR* g_pending = nullptr;  // a header prepared and maybe still with the device

std::string Refused(const char* call, MMRESULT result) {
    char text[MAXERRORLENGTH] = "";
    midiOutGetErrorTextA(result, text, sizeof text);
    return std::string(call) + " refused it: " + text + " (" + std::to_string(result) + ")";
}

// Ends what is under way; with g_lock held.
void Release() {
    if (g_out == nullptr)
        return;
    // A reset hands back the header still queued, marked done, so that it can be unprepared.
    midiOutReset(g_out);
    if (g_pending != nullptr) {
        midiOutUnprepareHeader(g_out, g_pending, sizeof(MIDIHDR));
        g_pending = nullptr;
    }
    midiOutClose(g_out);
    g_out = nullptr;
}

BOOL WINAPI OnConsoleControl(DWORD) {
    std::lock_guard<std::mutex> guard(g_lock);
    Release();
    // The platform's own exit status for Ctrl+C.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

std::string ListMidiOutPorts(std::vector<std::string>& names) {
    UINT count = midiOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        MIDIOUTCAPSA caps = {};
        MMRESULT result = midiOutGetDevCapsA(i, &caps, sizeof caps);
        if (result != MMSYSERR_NOERROR)
            return Refused("midiOutGetDevCapsA", result);
        names.push_back(caps.szPname);
    }
    return "";
}

std::string OpenMidiOutPort(unsigned index) {
    std::lock_guard<std::mutex> guard(g_lock);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    MMRESULT result = midiOutOpen(&g_out, index, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        g_out = nullptr;
        return Refused("midiOutOpen", result);
    }
    return "";
}

std::string OpenVirtualMidiOut(const std::string&) {
    return "Windows has no virtual MIDI ports (send to one of the list)";
}

std::string CheckMidiOutPieces() {
    return "";
}

size_t MidiOutLargestPiece() {
    return 0;
}

std::string SendMidiOut(const unsigned char* data, size_t size) {
    // A channel message goes as a short message: a long one is for sysex, and Wine's winmm,
    // for one, wraps what it is given in F0 ... F7.
    if (size >= 2 && size <= 3 && data[0] >= 0x80 && data[0] < 0xF0) {
        DWORD packed = data[0] | (DWORD{data[1]} << 8) | (size == 3 ? DWORD{data[2]} << 16 : 0);
        std::lock_guard<std::mutex> guard(g_lock);
        MMRESULT result = midiOutShortMsg(g_out, packed);
        return result == MMSYSERR_NOERROR ? "" : Refused("midiOutShortMsg", result);
    }
    MIDIHDR header = {};
    header.lpData = reinterpret_cast<LPSTR>(const_cast<unsigned char*>(data));
    header.dwBufferLength = static_cast<DWORD>(size);
    header.dwBytesRecorded = static_cast<DWORD>(size);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        MMRESULT result = midiOutPrepareHeader(g_out, &header, sizeof header);
        if (result != MMSYSERR_NOERROR)
            return Refused("midiOutPrepareHeader", result);
        g_pending = &header;
        result = midiOutLongMsg(g_out, &header, sizeof header);
        if (result != MMSYSERR_NOERROR) {
            midiOutUnprepareHeader(g_out, &header, sizeof header);
            g_pending = nullptr;
            return Refused("midiOutLongMsg", result);
        }
    }
    // A cable carries 3,125 bytes a second: a third of that, and two seconds more, is long.
    DWORD limit = 2000 + static_cast<DWORD>(size);
    DWORD started = GetTickCount();
    while (!(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&header.dwFlags), 0, 0) &
             MHDR_DONE) &&
           GetTickCount() - started < limit) {
        Sleep(1);
    }
    std::lock_guard<std::mutex> guard(g_lock);
    bool done = header.dwFlags & MHDR_DONE;
    if (!done)
        midiOutReset(g_out);
    midiOutUnprepareHeader(g_out, &header, sizeof header);
    g_pending = nullptr;
    if (!done)
        return "the device was not done with it after " + std::to_string(limit / 1000) + " s";
    return "";
}

void CloseMidiOut() {
    std::lock_guard<std::mutex> guard(g_lock);
    Release();
}
