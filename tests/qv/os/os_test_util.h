// Small helpers shared by the platform-layer tests: a lane context for the
// test thread (scratch memory from real temporary arenas) and a log capture.
#pragma once

#include <gtest/gtest.h>

#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"

// Installs a lane context on the calling thread for the fixture's lifetime.
using OsLaneContext = TestLaneScope;

// Collects every log line (level, tag and message) while it exists.
using OsLogCapture = TestLogCapture;
