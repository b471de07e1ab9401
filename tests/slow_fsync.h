// The slow disk of slow_fsync.cpp, for a test that makes it slow for a while only.
#pragma once

// Every fsync from now on first waits `milliseconds` (0: none).
void SetTestFsyncDelay(int milliseconds);
