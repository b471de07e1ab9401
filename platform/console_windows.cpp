#include <windows.h>

#include "platform/console.h"

// Windows 10 and later interpret the escapes once virtual-terminal processing is on. An older
// console, or output redirected to a file or pipe, refuses the mode and is left as it is.
void PrepareConsole() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
        SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool StdoutIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool StderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

void (*g_interrupted)() = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    g_interrupted();
    return TRUE;
}

}  // namespace

void CatchInterrupt(void (*handler)()) {
    g_interrupted = handler;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}
