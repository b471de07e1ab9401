/*
 * Opens and closes the port on one thread, with `running` as the only signal to it. Run tests the
 * flag after each sleep, so a stop may take about IDLE_INTERVAL_MS to be noticed, and Start waits
 * that out.
 */
#include "capture/capture_thread.h"

#include "capture/midi_in_port.h"
#include "common/constants.h"

namespace {

DWORD WINAPI CaptureThreadEntry(LPVOID parameter) {
    return static_cast<CaptureThread*>(parameter)->Run();
}

}  // namespace

CaptureThread::CaptureThread(UINT deviceId)
    : deviceId(deviceId), hThread(nullptr), threadId(0), running(false) {}

void CaptureThread::Start() {
    if (hThread != nullptr) {
        running = false;
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
        hThread = nullptr;
    }
    // Raised first: the new thread's first test must already see it.
    running = true;
    // The thread is given `this`, so the object must outlive it.
    hThread = CreateThread(nullptr, 0, CaptureThreadEntry, this, 0, &threadId);
    if (hThread == nullptr) {
        running = false;
    }
}

DWORD CaptureThread::Run() {
    g_port->Open(deviceId);
    do {
        Sleep(IDLE_INTERVAL_MS);
    } while (running);
    g_port->Close();
    return 0;
}
