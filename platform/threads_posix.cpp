// The thread and sleep functions over std::thread.
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/windows_midi.h"

namespace {

// What a HANDLE from CreateThread points to; CloseHandle deletes it, after which the handle must
// not be used.
struct ThreadObject {
    std::thread thread;
    // Lets a second wait return at once, and tells CloseHandle that there is nothing left to
    // detach.
    bool joined = false;
};

std::atomic<DWORD> g_nextThreadId{1};

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, DWORD* lpThreadId) {
    if (lpThreadAttributes != nullptr || dwStackSize != 0 || dwCreationFlags != 0 ||
        lpStartAddress == nullptr) {
        return nullptr;
    }
    auto* object = new ThreadObject;
    try {
        // Copies the routine and its parameter, as this call may return before the thread runs;
        // the routine's result is dropped.
        object->thread = std::thread([=] { lpStartAddress(lpParameter); });
    } catch (const std::system_error&) {
        delete object;
        return nullptr;
    }
    if (lpThreadId != nullptr) {
        *lpThreadId = g_nextThreadId++;
    }
    return object;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto* object = static_cast<ThreadObject*>(hHandle);
    if (object == nullptr || dwMilliseconds != INFINITE) {
        return WAIT_FAILED;
    }
    if (!object->joined) {
        // A thread that joined itself would wait for its own end.
        if (object->thread.get_id() == std::this_thread::get_id()) {
            return WAIT_FAILED;
        }
        object->thread.join();
        object->joined = true;
    }
    return WAIT_OBJECT_0;
}

int CloseHandle(HANDLE hObject) {
    auto* object = static_cast<ThreadObject*>(hObject);
    if (object == nullptr) {
        return 0;
    }
    // Closing the handle of a running thread leaves the thread running, as on Windows.
    if (!object->joined) {
        // Destroying a std::thread that is still joinable ends the whole process.
        object->thread.detach();
    }
    delete object;
    return 1;
}

void Sleep(DWORD dwMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
