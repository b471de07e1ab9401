#include "platform/console.h"

#include <unistd.h>

#include <csignal>

// Terminals here interpret the colour escapes as they are.
void PrepareConsole() {}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

namespace {

void (*g_interrupted)() = nullptr;

void OnSignal(int) {
    g_interrupted();
}

}  // namespace

void CatchInterrupt(void (*handler)()) {
    g_interrupted = handler;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}
