// The expected-errors window: a thread announces that the errors it is about to
// cause are expected and counts them itself.
//
//   log_expect_errors_begin();
//   ...; if (failed) log_expect_errors_note();
//   u32 n = log_expect_errors_end();
//
// One window per thread (so per lane), in thread-local storage; no locks. The
// log entry point does not consult it.
#pragma once

#include "qv/src/lib/base.h"

// Opens the calling thread's window with a count of 0; asserts when one is open.
void log_expect_errors_begin();
// Counts one error and returns 1 when the calling thread's window is open; else returns 0.
b32 log_expect_errors_note();
// Closes the window and returns the errors noted in it; asserts when none is open.
u32 log_expect_errors_end();
// Closes the window and clears its count without asserting; returns whether one was open.
b32 log_expect_errors_reset();
