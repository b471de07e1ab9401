// toml++ as one header of its own, compiled into the map's library: Debian's package builds it
// as a shared library too, but the Windows program is one file.
#pragma once

#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 1
#include <toml++/toml.h>
