#pragma once

#include <atomic>

#include "platform/windows_midi.h"

// The thread that opens the device and holds it open while `running` is raised.
class CaptureThread {
  public:
    explicit CaptureThread(UINT deviceId);

    // Main thread: stops a thread started before (waiting for it to close the device), then
    // starts a new one. `running` stays lowered when the thread cannot be created.
    void Start();
    // The thread's body: opens the device on g_port, idles while `running`, closes it.
    DWORD Run();

    UINT deviceId;
    HANDLE hThread;
    DWORD threadId;
    std::atomic<bool> running;
};
