// toml++ as one header of its own, compiled into the map's library: Debian's package builds it
// as a shared library too, but the Windows program is one file.
#pragma once

#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 1
#include <toml++/impl/preprocessor.h>
// toml++ 3.3 asserts, and in a release build assumes, conditions that malformed input breaks
// ("[[@a]]" reaches its key parser on a character no key starts with); the checks after each
// one refuse such input properly, so they are left to do that: no assertion, no assumption.
#undef TOML_ASSERT_ASSUME
#define TOML_ASSERT_ASSUME(expr) static_assert(true)
#include <toml++/toml.h>
