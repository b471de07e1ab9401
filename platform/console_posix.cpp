#include "platform/console.h"

#include <unistd.h>

// Terminals here interpret the colour escapes as they are.
void PrepareConsole() {}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) != 0;
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}
