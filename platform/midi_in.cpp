// The MIDI input functions, on whichever backend is linked in.
//
// As on the platform, sysex goes into the headers queued at the moment it arrives, in the
// order they were queued; a message longer than a header continues in the next one, and
// whatever finds no queued header is lost. Each open device has a delivery thread of its
// own that completes the filled headers and calls the client back, so the callback never
// runs on the backend's thread (JACK's process thread must not print) nor on the caller's.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/midi_backend.h"
#include "platform/port_name.h"
#include "platform/sysex_intake.h"
#include "platform/windows_midi.h"

namespace {

// A header the backend's thread has filled, waiting for its completion.
struct Filled {
    MIDIHDR* header;
    DWORD count;
};

}  // namespace

struct MidiInDevice {
    MidiInProc callback = nullptr;
    DWORD_PTR instance = 0;
    BackendInput* input = nullptr;
    std::thread delivery;

    std::mutex lock;
    std::condition_variable wake;     // the delivery thread waits on it
    std::condition_variable flushed;  // midiInReset waits on it
    bool started = false;
    bool stopping = false;
    bool completing = false;  // the delivery thread is calling the client back
    SysexIntake intake;
    std::deque<MIDIHDR*> headers;  // queued and still empty
    std::deque<Filled> filled;
};

namespace {

std::mutex g_devicesLock;
std::set<MidiInDevice*> g_devices;

bool IsOpen(MidiInDevice* device) {
    std::lock_guard<std::mutex> guard(g_devicesLock);
    return g_devices.count(device) != 0;
}

void Notify(MidiInDevice* device, UINT message, DWORD_PTR param1) {
    if (device->callback != nullptr) {
        device->callback(device, message, device->instance, param1, 0);
    }
}

// The client may poll dwFlags from any thread while another thread queues the header, so
// every access here is atomic.
std::atomic_ref<DWORD> Flags(MIDIHDR* header) {
    return std::atomic_ref<DWORD>(header->dwFlags);
}

// The callback runs before the done bit is published: once the client sees MHDR_DONE the
// header is wholly its own again, with no reader left on this side.
void Complete(MidiInDevice* device, MIDIHDR* header, DWORD recorded) {
    header->dwBytesRecorded = recorded;
    Flags(header).fetch_and(~DWORD{MHDR_INQUEUE}, std::memory_order_relaxed);
    Notify(device, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
    Flags(header).fetch_or(MHDR_DONE, std::memory_order_release);
}

void Receive(void* context, const unsigned char* bytes, size_t size) {
    auto* device = static_cast<MidiInDevice*>(context);
    std::vector<std::vector<unsigned char>> completed;
    std::unique_lock<std::mutex> guard(device->lock);
    if (!device->started) {
        return;
    }
    device->intake.Feed(bytes, size, completed);
    bool any = false;
    for (const auto& message : completed) {
        for (size_t sent = 0; sent < message.size() && !device->headers.empty();) {
            MIDIHDR* header = device->headers.front();
            device->headers.pop_front();
            size_t count = std::min<size_t>(header->dwBufferLength, message.size() - sent);
            std::memcpy(header->lpData, message.data() + sent, count);
            sent += count;
            device->filled.push_back({header, static_cast<DWORD>(count)});
            any = true;
        }
    }
    guard.unlock();
    if (any) {
        device->wake.notify_one();
    }
}

// Ends the delivery thread; the backend must be closed or never opened.
void StopDelivery(MidiInDevice* device) {
    {
        std::lock_guard<std::mutex> guard(device->lock);
        device->stopping = true;
    }
    device->wake.notify_one();
    device->delivery.join();
}

void Deliver(MidiInDevice* device) {
    std::unique_lock<std::mutex> guard(device->lock);
    for (;;) {
        device->wake.wait(guard, [&] { return device->stopping || !device->filled.empty(); });
        if (device->stopping) {
            return;
        }
        Filled next = device->filled.front();
        device->filled.pop_front();
        device->completing = true;
        guard.unlock();
        Complete(device, next.header, next.count);
        guard.lock();
        device->completing = false;
        if (device->filled.empty()) {
            device->flushed.notify_all();
        }
    }
}

// What every header call checks first.
MMRESULT CheckHeaderCall(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    if (!IsOpen(hmi)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pmh == nullptr || cbmh != sizeof(MIDIHDR) || pmh->lpData == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

}  // namespace

UINT midiInGetNumDevs() {
    return BackendDeviceCount();
}

MMRESULT midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic) {
    if (pmic == nullptr || cbmic != sizeof(MIDIINCAPSA)) {
        return MMSYSERR_INVALPARAM;
    }
    // Each name is shortened with all the others in view, so that no two list alike.
    std::vector<std::string> names;
    std::string name;
    for (unsigned id = 0; BackendDeviceName(id, name); ++id) {
        names.push_back(name);
    }
    if (uDeviceID >= names.size()) {
        return MMSYSERR_BADDEVICEID;
    }
    std::string shown = ShortPortNames(names, sizeof pmic->szPname - 1)[uDeviceID];
    std::memset(pmic, 0, sizeof *pmic);
    std::memcpy(pmic->szPname, shown.data(), shown.size());
    return MMSYSERR_NOERROR;
}

MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen) {
    if (phmi == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *phmi = nullptr;
    if (fdwOpen != CALLBACK_FUNCTION && fdwOpen != CALLBACK_NULL) {
        return MMSYSERR_INVALFLAG;
    }
    if (uDeviceID >= BackendDeviceCount()) {
        return MMSYSERR_BADDEVICEID;
    }
    auto* device = new MidiInDevice;
    if (fdwOpen == CALLBACK_FUNCTION) {
        device->callback = reinterpret_cast<MidiInProc>(dwCallback);
    }
    device->instance = dwInstance;
    try {
        device->delivery = std::thread(Deliver, device);
    } catch (const std::system_error&) {
        delete device;
        return MMSYSERR_NOMEM;
    }
    device->input = BackendOpen(uDeviceID, Receive, device);
    if (device->input == nullptr) {
        StopDelivery(device);
        delete device;
        return MMSYSERR_ALLOCATED;
    }
    {
        std::lock_guard<std::mutex> guard(g_devicesLock);
        g_devices.insert(device);
    }
    *phmi = device;
    Notify(device, MIM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStart(HMIDIIN hmi) {
    if (!IsOpen(hmi)) {
        return MMSYSERR_INVALHANDLE;
    }
    std::lock_guard<std::mutex> guard(hmi->lock);
    hmi->started = true;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT result = CheckHeaderCall(hmi, pmh, cbmh)) {
        return result;
    }
    Flags(pmh).fetch_or(MHDR_PREPARED, std::memory_order_relaxed);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT result = CheckHeaderCall(hmi, pmh, cbmh)) {
        return result;
    }
    if (Flags(pmh).load(std::memory_order_acquire) & MHDR_INQUEUE) {
        return MIDIERR_STILLPLAYING;
    }
    Flags(pmh).fetch_and(~DWORD{MHDR_PREPARED}, std::memory_order_relaxed);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT result = CheckHeaderCall(hmi, pmh, cbmh)) {
        return result;
    }
    if (pmh->dwBufferLength == 0) {
        return MMSYSERR_INVALPARAM;
    }
    DWORD flags = Flags(pmh).load(std::memory_order_acquire);
    if (!(flags & MHDR_PREPARED)) {
        return MIDIERR_UNPREPARED;
    }
    if (flags & MHDR_INQUEUE) {
        return MIDIERR_STILLPLAYING;
    }
    pmh->dwBytesRecorded = 0;
    Flags(pmh).store((flags & ~MHDR_DONE) | MHDR_INQUEUE, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(hmi->lock);
        hmi->headers.push_back(pmh);
    }
    hmi->wake.notify_one();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN hmi) {
    if (!IsOpen(hmi)) {
        return MMSYSERR_INVALHANDLE;
    }
    // Every header comes back done: those already filled with their bytes, then the empty
    // ones, in the order they were queued.
    std::unique_lock<std::mutex> guard(hmi->lock);
    hmi->started = false;
    hmi->intake.Clear();
    for (MIDIHDR* header : hmi->headers) {
        hmi->filled.push_back({header, 0});
    }
    hmi->headers.clear();
    hmi->wake.notify_one();
    hmi->flushed.wait(guard, [&] { return hmi->filled.empty() && !hmi->completing; });
    return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN hmi) {
    if (!IsOpen(hmi)) {
        return MMSYSERR_INVALHANDLE;
    }
    {
        std::lock_guard<std::mutex> guard(hmi->lock);
        if (!hmi->headers.empty() || !hmi->filled.empty()) {
            return MIDIERR_STILLPLAYING;
        }
    }
    {
        std::lock_guard<std::mutex> guard(g_devicesLock);
        g_devices.erase(hmi);
    }
    BackendClose(hmi->input);
    StopDelivery(hmi);
    Notify(hmi, MIM_CLOSE, 0);
    delete hmi;
    return MMSYSERR_NOERROR;
}
