#pragma once

#include <string>

// Readies standard output for the green highlighting where the console needs telling;
// changes nothing where it cannot, so the same bytes are printed either way.
void PrepareConsole();
// True when standard output is a terminal (a console on Windows), not a file or pipe.
bool StdoutIsTerminal();
// The same for standard error, where a companion's progress line goes.
bool StderrIsTerminal();
// Whether a companion colours standard output for --color=WHEN: always; auto on a terminal
// unless NO_COLOR is set and not empty; never. Readies a terminal for it when so.
bool UseColor(const std::string& when);
// Calls `handler` on Ctrl+C (and on SIGTERM where there is one) instead of ending the
// process, so that a companion can finish cleanly. On Windows the handler runs on a thread
// of the system's and must return at once; call this again after opening a device whose
// driver installs a handler of its own, as the last one installed runs first.
void CatchInterrupt(void (*handler)());
