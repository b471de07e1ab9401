// The names of the dumps kolbex saves into a directory: "0001.syx", "0002.syx", ... for
// whole messages, "0003-cut.syx" for one that never got its F7. Numbers are zero-filled to
// four digits at least and go on past 9999 with more.
#pragma once

#include <string>

// The file name for dump `number`.
std::string SavedDumpName(unsigned long number, bool cut);

// Whether `name` (a file name, without any directory) is one of ours; sets `number` and
// `cut` when it is.
bool ParseSavedDumpName(const std::string& name, unsigned long& number, bool& cut);
