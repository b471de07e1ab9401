#include <cstdio>

#include "app/kolbex_main.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    // Fully buffered, with a flush after each printed unit: a report costs a few writes
    // instead of one per line, and redirected output is whole when Ctrl+C ends the process.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    PrepareConsole();
    return KolbexMain(argc, argv);
}
