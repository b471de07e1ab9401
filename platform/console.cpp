/*
 * Turns a colour setting into yes or no; "always" into a pipe is yes, without readying a console.
 */
#include "platform/console.h"

#include <cstdlib>

bool UseColor(const std::string& when) {
    const char* noColor = std::getenv("NO_COLOR");
    bool terminal = StdoutIsTerminal();
    bool on = when == "always" ||
              (when == "auto" && terminal && (noColor == nullptr || *noColor == '\0'));
    if (on && terminal)
        PrepareConsole();
    return on;
}
