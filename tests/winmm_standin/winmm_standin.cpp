// A stand-in winmm.dll for testing the Windows program under Wine, which has no MIDI device
// here. It offers one input device and plays a script of sysex messages into the headers
// the program queues, through the platform's call sequence, and is strict where the platform
// is: a header must be prepared before it is queued, every record size must be right, and a
// device with a header still queued does not close. Every call and its result is logged.
//
// KOLBEX_STANDIN_SCRIPT names the script, one command a line:
//   send HEX...    a message as the device would send it (clock bytes may fall inside)
//   sleep MS       a pause
//   wait-queued N  wait until the program has N headers queued (a user who waits until
//                  the program is ready before pressing "send" on the device)
//   wait-sent N    wait until the output device has sent N messages in all (a device that
//                  answers a request)
// As on the platform, a message goes into the headers queued when it arrives: one longer
// than a header fills it and continues in the next, and whatever finds no header queued is
// lost. Nothing is received before midiInStart. KOLBEX_STANDIN_LOG names the log.
// It offers one output device too; see the output device's part below.
#include <windows.h>
// After windows.h, which it builds on.
#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sysex_intake.h"

namespace {

const char* const DEVICE_NAME = "KOLBEX Stand-in";

struct Device {
    std::mutex lock;
    std::condition_variable wake;
    bool open = false;
    bool started = false;
    bool closing = false;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    std::deque<MIDIHDR*> headers;
    std::thread* player = nullptr;  // never destroyed: the process may end with it running
};

Device g_device;
std::mutex g_logLock;

HMIDIIN Handle() {
    return reinterpret_cast<HMIDIIN>(&g_device);
}

MMRESULT Log(MMRESULT result, const char* format, ...) {
    const char* path = std::getenv("KOLBEX_STANDIN_LOG");
    if (path == nullptr)
        return result;
    std::lock_guard<std::mutex> guard(g_logLock);
    FILE* log = std::fopen(path, "a");
    if (log == nullptr)
        return result;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fprintf(log, " -> %u\n", result);
    std::fclose(log);
    return result;
}

void Notify(UINT message, DWORD_PTR param1) {
    if (g_device.callback != 0) {
        reinterpret_cast<void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(
            g_device.callback)(Handle(), message, g_device.instance, param1, 0);
    }
}

// The callback runs before the done bit is set, so its line always comes before the
// program's own lines for the same header, and the expected text is exact.
void Complete(MIDIHDR* header, DWORD recorded) {
    header->dwBytesRecorded = recorded;
    header->dwFlags &= ~MHDR_INQUEUE;
    Notify(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
    InterlockedOr(reinterpret_cast<volatile LONG*>(&header->dwFlags), MHDR_DONE);
}

// False when the device is closing.
bool Deliver(const std::vector<unsigned char>& message) {
    for (size_t sent = 0; sent < message.size();) {
        std::unique_lock<std::mutex> guard(g_device.lock);
        if (g_device.closing)
            return false;
        if (!g_device.started || g_device.headers.empty())
            return true;  // the rest is lost
        MIDIHDR* header = g_device.headers.front();
        g_device.headers.pop_front();
        guard.unlock();
        size_t count = std::min<size_t>(header->dwBufferLength, message.size() - sent);
        std::memcpy(header->lpData, message.data() + sent, count);
        sent += count;
        Complete(header, static_cast<DWORD>(count));
    }
    return true;
}

// False when the device is closing.
bool WaitQueued(size_t count) {
    std::unique_lock<std::mutex> guard(g_device.lock);
    g_device.wake.wait(guard, [count] {
        return g_device.closing || (g_device.started && g_device.headers.size() >= count);
    });
    return !g_device.closing;
}

// Messages the output device has sent, for wait-sent.
std::mutex g_sentLock;
std::condition_variable g_sentWake;
size_t g_sent = 0;

bool WaitSent(size_t count) {
    std::unique_lock<std::mutex> guard(g_sentLock);
    g_sentWake.wait(guard, [count] { return g_sent >= count; });
    std::lock_guard<std::mutex> device(g_device.lock);
    return !g_device.closing;
}

void Play() {
    const char* path = std::getenv("KOLBEX_STANDIN_SCRIPT");
    if (path == nullptr)
        return;
    std::ifstream script(path);
    SysexIntake intake;
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "sleep") {
            int ms = 0;
            in >> ms;
            Sleep(static_cast<DWORD>(ms));
        } else if (command == "wait-queued") {
            size_t count = 0;
            in >> count;
            if (!WaitQueued(count))
                return;
        } else if (command == "wait-sent") {
            size_t count = 0;
            in >> count;
            if (!WaitSent(count))
                return;
        } else if (command == "send") {
            std::vector<unsigned char> bytes;
            std::string word;
            while (in >> word)
                bytes.push_back(static_cast<unsigned char>(std::stoul(word, 0, 16)));
            std::vector<std::vector<unsigned char>> completed;
            intake.Feed(bytes.data(), bytes.size(), completed);
            for (const auto& message : completed) {
                if (!Deliver(message))
                    return;
            }
        }
    }
}

bool Valid(HMIDIIN hmi) {
    std::lock_guard<std::mutex> guard(g_device.lock);
    return hmi == Handle() && g_device.open;
}

MMRESULT CheckHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    if (!Valid(hmi))
        return MMSYSERR_INVALHANDLE;
    if (pmh == nullptr || cbmh != sizeof(MIDIHDR) || pmh->lpData == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace

extern "C" {

UINT WINAPI StandinGetNumDevs() {
    return 1;
}

MMRESULT WINAPI StandinGetDevCapsA(UINT_PTR id, LPMIDIINCAPSA caps, UINT size) {
    if (id != 0)
        return Log(MMSYSERR_BADDEVICEID, "midiInGetDevCapsA %u %u", id, size);
    if (caps == nullptr || size != sizeof(MIDIINCAPSA)) {
        return Log(MMSYSERR_INVALPARAM, "midiInGetDevCapsA %u %u", id, size);
    }
    std::memset(caps, 0, sizeof *caps);
    std::strcpy(caps->szPname, DEVICE_NAME);
    return Log(MMSYSERR_NOERROR, "midiInGetDevCapsA %u %u", id, size);
}

MMRESULT WINAPI StandinOpen(LPHMIDIIN phmi, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                            DWORD flags) {
    const char* what = "midiInOpen %u %s";
    const char* kind = flags == CALLBACK_FUNCTION ? "CALLBACK_FUNCTION" : "other";
    if (phmi == nullptr)
        return Log(MMSYSERR_INVALPARAM, what, id, kind);
    if (id != 0)
        return Log(MMSYSERR_BADDEVICEID, what, id, kind);
    if (flags != CALLBACK_FUNCTION)
        return Log(MMSYSERR_INVALFLAG, what, id, kind);
    {
        std::lock_guard<std::mutex> guard(g_device.lock);
        if (g_device.open)
            return Log(MMSYSERR_ALLOCATED, what, id, kind);
        g_device.open = true;
        g_device.started = false;
        g_device.closing = false;
        g_device.callback = callback;
        g_device.instance = instance;
    }
    *phmi = Handle();
    Notify(MIM_OPEN, 0);
    g_device.player = new std::thread(Play);
    return Log(MMSYSERR_NOERROR, what, id, kind);
}

MMRESULT WINAPI StandinStart(HMIDIIN hmi) {
    if (!Valid(hmi))
        return Log(MMSYSERR_INVALHANDLE, "midiInStart");
    {
        std::lock_guard<std::mutex> guard(g_device.lock);
        g_device.started = true;
    }
    g_device.wake.notify_all();
    return Log(MMSYSERR_NOERROR, "midiInStart");
}

MMRESULT WINAPI StandinPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT result = CheckHeader(hmi, pmh, cbmh)) {
        return Log(result, "midiInPrepareHeader %u", cbmh);
    }
    pmh->dwFlags |= MHDR_PREPARED;
    return Log(MMSYSERR_NOERROR, "midiInPrepareHeader %u", cbmh);
}

MMRESULT WINAPI StandinUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT result = CheckHeader(hmi, pmh, cbmh)) {
        return Log(result, "midiInUnprepareHeader %u", cbmh);
    }
    if (pmh->dwFlags & MHDR_INQUEUE) {
        return Log(MIDIERR_STILLPLAYING, "midiInUnprepareHeader %u", cbmh);
    }
    pmh->dwFlags &= ~MHDR_PREPARED;
    return Log(MMSYSERR_NOERROR, "midiInUnprepareHeader %u", cbmh);
}

MMRESULT WINAPI StandinAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT result = CheckHeader(hmi, pmh, cbmh)) {
        return Log(result, "midiInAddBuffer %u", cbmh);
    }
    if (!(pmh->dwFlags & MHDR_PREPARED)) {
        return Log(MIDIERR_UNPREPARED, "midiInAddBuffer %u", cbmh);
    }
    if (pmh->dwFlags & MHDR_INQUEUE) {
        return Log(MIDIERR_STILLPLAYING, "midiInAddBuffer %u", cbmh);
    }
    pmh->dwBytesRecorded = 0;
    pmh->dwFlags = (pmh->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    {
        std::lock_guard<std::mutex> guard(g_device.lock);
        g_device.headers.push_back(pmh);
    }
    g_device.wake.notify_all();
    return Log(MMSYSERR_NOERROR, "midiInAddBuffer %u", cbmh);
}

MMRESULT WINAPI StandinReset(HMIDIIN hmi) {
    if (!Valid(hmi))
        return Log(MMSYSERR_INVALHANDLE, "midiInReset");
    std::deque<MIDIHDR*> returned;
    {
        std::lock_guard<std::mutex> guard(g_device.lock);
        g_device.started = false;
        returned.swap(g_device.headers);
    }
    for (MIDIHDR* header : returned)
        Complete(header, 0);
    return Log(MMSYSERR_NOERROR, "midiInReset");
}

MMRESULT WINAPI StandinClose(HMIDIIN hmi) {
    if (!Valid(hmi))
        return Log(MMSYSERR_INVALHANDLE, "midiInClose");
    {
        std::lock_guard<std::mutex> guard(g_device.lock);
        if (!g_device.headers.empty())
            return Log(MIDIERR_STILLPLAYING, "midiInClose");
        g_device.closing = true;
    }
    g_device.wake.notify_all();
    if (g_device.player != nullptr) {
        g_device.player->join();
        delete g_device.player;
        g_device.player = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(g_device.lock);
        g_device.open = false;
    }
    Notify(MIM_CLOSE, 0);
    return Log(MMSYSERR_NOERROR, "midiInClose");
}

}  // extern "C"

// The output device. A long message is sent on a thread of its own at a fixed rate, and the
// header is marked done only once every byte is out, as the platform does; the bytes are
// appended to the file KOLBEX_STANDIN_OUT_RECORD names. KOLBEX_STANDIN_OUT_FAULT makes the
// device misbehave: "prepare" refuses to prepare a header (no memory), "stall" never gets
// a message out.
namespace {

const char* const OUT_DEVICE_NAME = "KOLBEX Stand-in Out";
// Bytes sent per millisecond: 32 times a cable's speed, so that big dumps stay quick.
const size_t OUT_BYTES_PER_MS = 100;

struct OutDevice {
    std::mutex lock;
    std::condition_variable wake;
    bool open = false;
    bool closing = false;
    std::deque<MIDIHDR*> headers;
    std::thread* sender = nullptr;
};

OutDevice g_out;

HMIDIOUT OutHandle() {
    return reinterpret_cast<HMIDIOUT>(&g_out);
}

bool OutFault(const char* fault) {
    const char* value = std::getenv("KOLBEX_STANDIN_OUT_FAULT");
    return value != nullptr && std::strcmp(value, fault) == 0;
}

void Record(const void* bytes, size_t size) {
    const char* path = std::getenv("KOLBEX_STANDIN_OUT_RECORD");
    if (path == nullptr)
        return;
    if (FILE* file = std::fopen(path, "ab")) {
        std::fwrite(bytes, 1, size, file);
        std::fclose(file);
    }
}

void CountSent() {
    {
        std::lock_guard<std::mutex> sent(g_sentLock);
        ++g_sent;
    }
    g_sentWake.notify_all();
}

void SendQueued() {
    std::unique_lock<std::mutex> guard(g_out.lock);
    while (true) {
        g_out.wake.wait(guard, [] { return g_out.closing || !g_out.headers.empty(); });
        if (g_out.closing)
            return;
        MIDIHDR* header = g_out.headers.front();
        if (OutFault("stall")) {
            g_out.wake.wait(guard, [header] {
                return g_out.closing || g_out.headers.empty() || g_out.headers.front() != header;
            });
            continue;
        }
        // Sent in the time a message of its size takes; a reset may take it back meanwhile.
        auto ms = std::chrono::milliseconds(1 + header->dwBufferLength / OUT_BYTES_PER_MS);
        bool taken = g_out.wake.wait_for(guard, ms, [header] {
            return g_out.closing || g_out.headers.empty() || g_out.headers.front() != header;
        });
        if (taken)
            continue;
        g_out.headers.pop_front();
        Record(header->lpData, header->dwBufferLength);
        CountSent();
        header->dwFlags &= ~MHDR_INQUEUE;
        InterlockedOr(reinterpret_cast<volatile LONG*>(&header->dwFlags), MHDR_DONE);
    }
}

bool ValidOut(HMIDIOUT hmo) {
    std::lock_guard<std::mutex> guard(g_out.lock);
    return hmo == OutHandle() && g_out.open;
}

MMRESULT CheckOutHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    if (!ValidOut(hmo))
        return MMSYSERR_INVALHANDLE;
    if (pmh == nullptr || cbmh != sizeof(MIDIHDR) || pmh->lpData == nullptr ||
        pmh->dwBufferLength == 0) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace

extern "C" {

UINT WINAPI StandinOutGetNumDevs() {
    return 1;
}

MMRESULT WINAPI StandinOutGetDevCapsA(UINT_PTR id, LPMIDIOUTCAPSA caps, UINT size) {
    if (id != 0)
        return Log(MMSYSERR_BADDEVICEID, "midiOutGetDevCapsA %u %u", id, size);
    if (caps == nullptr || size != sizeof(MIDIOUTCAPSA)) {
        return Log(MMSYSERR_INVALPARAM, "midiOutGetDevCapsA %u %u", id, size);
    }
    std::memset(caps, 0, sizeof *caps);
    std::strcpy(caps->szPname, OUT_DEVICE_NAME);
    return Log(MMSYSERR_NOERROR, "midiOutGetDevCapsA %u %u", id, size);
}

MMRESULT WINAPI StandinOutGetErrorTextA(MMRESULT result, LPSTR text, UINT size) {
    if (text == nullptr || size == 0)
        return MMSYSERR_INVALPARAM;
    const char* what = result == MMSYSERR_NOMEM         ? "Unable to allocate memory."
                       : result == MIDIERR_UNPREPARED   ? "The header is not prepared."
                       : result == MIDIERR_STILLPLAYING ? "The buffer is still in use."
                       : result == MMSYSERR_BADDEVICEID ? "The device ID is out of range."
                       : result == MMSYSERR_INVALHANDLE ? "The handle is invalid."
                                                        : "Unknown error.";
    std::snprintf(text, size, "%s", what);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI StandinOutOpen(LPHMIDIOUT phmo, UINT id, DWORD_PTR, DWORD_PTR, DWORD flags) {
    const char* what = "midiOutOpen %u %s";
    const char* kind = flags == CALLBACK_NULL ? "CALLBACK_NULL" : "other";
    if (phmo == nullptr)
        return Log(MMSYSERR_INVALPARAM, what, id, kind);
    if (id != 0)
        return Log(MMSYSERR_BADDEVICEID, what, id, kind);
    if (flags != CALLBACK_NULL)
        return Log(MMSYSERR_INVALFLAG, what, id, kind);
    {
        std::lock_guard<std::mutex> guard(g_out.lock);
        if (g_out.open)
            return Log(MMSYSERR_ALLOCATED, what, id, kind);
        g_out.open = true;
        g_out.closing = false;
    }
    *phmo = OutHandle();
    g_out.sender = new std::thread(SendQueued);
    return Log(MMSYSERR_NOERROR, what, id, kind);
}

MMRESULT WINAPI StandinOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT result = CheckOutHeader(hmo, pmh, cbmh)) {
        return Log(result, "midiOutPrepareHeader %u", cbmh);
    }
    if (OutFault("prepare"))
        return Log(MMSYSERR_NOMEM, "midiOutPrepareHeader %u", cbmh);
    pmh->dwFlags |= MHDR_PREPARED;
    return Log(MMSYSERR_NOERROR, "midiOutPrepareHeader %u", cbmh);
}

MMRESULT WINAPI StandinOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT result = CheckOutHeader(hmo, pmh, cbmh)) {
        return Log(result, "midiOutUnprepareHeader %u", cbmh);
    }
    if (pmh->dwFlags & MHDR_INQUEUE) {
        return Log(MIDIERR_STILLPLAYING, "midiOutUnprepareHeader %u", cbmh);
    }
    pmh->dwFlags &= ~MHDR_PREPARED;
    return Log(MMSYSERR_NOERROR, "midiOutUnprepareHeader %u", cbmh);
}

// A channel message, packed status first; recorded at once, as a cable takes it in a
// millisecond.
MMRESULT WINAPI StandinOutShortMsg(HMIDIOUT hmo, DWORD message) {
    if (!ValidOut(hmo))
        return Log(MMSYSERR_INVALHANDLE, "midiOutShortMsg %08x", message);
    unsigned char bytes[3] = {static_cast<unsigned char>(message),
                              static_cast<unsigned char>(message >> 8),
                              static_cast<unsigned char>(message >> 16)};
    unsigned char kind = bytes[0] & 0xF0;
    Record(bytes, kind == 0xC0 || kind == 0xD0 ? 2 : 3);
    CountSent();
    return Log(MMSYSERR_NOERROR, "midiOutShortMsg %08x", message);
}

MMRESULT WINAPI StandinOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    const char* what = "midiOutLongMsg %u %u";
    DWORD length = pmh != nullptr ? pmh->dwBufferLength : 0;
    if (MMRESULT result = CheckOutHeader(hmo, pmh, cbmh)) {
        return Log(result, what, cbmh, length);
    }
    if (!(pmh->dwFlags & MHDR_PREPARED)) {
        return Log(MIDIERR_UNPREPARED, what, cbmh, length);
    }
    if (pmh->dwFlags & MHDR_INQUEUE) {
        return Log(MIDIERR_STILLPLAYING, what, cbmh, length);
    }
    pmh->dwFlags = (pmh->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    {
        std::lock_guard<std::mutex> guard(g_out.lock);
        g_out.headers.push_back(pmh);
    }
    g_out.wake.notify_all();
    return Log(MMSYSERR_NOERROR, what, cbmh, length);
}

MMRESULT WINAPI StandinOutReset(HMIDIOUT hmo) {
    if (!ValidOut(hmo))
        return Log(MMSYSERR_INVALHANDLE, "midiOutReset");
    {
        std::lock_guard<std::mutex> guard(g_out.lock);
        for (MIDIHDR* header : g_out.headers) {
            header->dwFlags &= ~MHDR_INQUEUE;
            InterlockedOr(reinterpret_cast<volatile LONG*>(&header->dwFlags), MHDR_DONE);
        }
        g_out.headers.clear();
    }
    g_out.wake.notify_all();
    return Log(MMSYSERR_NOERROR, "midiOutReset");
}

MMRESULT WINAPI StandinOutClose(HMIDIOUT hmo) {
    if (!ValidOut(hmo))
        return Log(MMSYSERR_INVALHANDLE, "midiOutClose");
    {
        std::lock_guard<std::mutex> guard(g_out.lock);
        if (!g_out.headers.empty())
            return Log(MIDIERR_STILLPLAYING, "midiOutClose");
        g_out.closing = true;
    }
    g_out.wake.notify_all();
    g_out.sender->join();
    delete g_out.sender;
    g_out.sender = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_out.lock);
        g_out.open = false;
    }
    return Log(MMSYSERR_NOERROR, "midiOutClose");
}

}  // extern "C"
