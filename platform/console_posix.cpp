#include "platform/console.h"

// Terminals here interpret the colour escapes as they are.
void PrepareConsole() {}
