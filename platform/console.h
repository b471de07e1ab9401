#pragma once

// Readies standard output for the green highlighting where the console needs telling;
// changes nothing where it cannot, so the same bytes are printed either way.
void PrepareConsole();
// True when standard output is a terminal (a console on Windows), not a file or pipe.
bool StdoutIsTerminal();
// The same for standard error, where a companion's progress line goes.
bool StderrIsTerminal();
