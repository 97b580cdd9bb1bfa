// Whether a running process holds a file: as its executable or through an open
// descriptor. Stricter than os_file_in_use (which sees only advisory locks):
// this is the test an installer makes before replacing or removing a program
// that may be running.
//
//   if (os_file_held_by_process("sdk/1.4/qvbuild")) { /* leave it */ }
//
// Reads the process table of the system (every process the caller may
// inspect, the caller included). Stateless; any thread; nothing is logged.
#pragma once

#include "qv/src/lib/base.h"

// 1 when path exists and some process has the same file (device and inode) as its executable or
// holds it open; 0 otherwise, also for a null or missing path.
b32 os_file_held_by_process(const char* path);
