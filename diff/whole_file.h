// Files that appear whole or not at all: written under a temporary name in the same
// directory, flushed to the disk, then renamed.
#pragma once

#include <string>

// Writes `text` to `path`. An existing `path` is replaced only with `replace`; otherwise it
// is left as it is and the call fails. On failure nothing new is left behind, and `error`
// says what went wrong, without the path.
bool WriteWholeFile(const std::string& path, const std::string& text, bool replace,
                    std::string& error);
