// Test support: a lane context for test threads (lane 0 of 1), so that code taking
// scratch memory from its lane runs outside a lane runner.
//
//   TestLaneScope lane;                 // installed until the end of the scope
//   tctx_set(test_lane_context());      // or installed for good
//
// Each thread gets its own context on first use. Contexts live for the process: the
// slot table keeps naming the last one installed.
#pragma once

#include "qv/src/lib/thread_context.h"

// The calling thread's test context (lane 0 of 1, 256 MB reserved per scratch arena).
ThreadContext* test_lane_context();

// Installs the calling thread's test context for its lifetime, then the previous one again.
struct TestLaneScope {
    TestLaneScope() : previous(tctx_get()) { tctx_set(test_lane_context()); }
    ~TestLaneScope() { tctx_set(previous); }
    TestLaneScope(const TestLaneScope&) = delete;
    TestLaneScope& operator=(const TestLaneScope&) = delete;
    ThreadContext* previous;
};
