// Console lines in the tests of the world's commands: one flush makes the world the last flushed
// one, then a line runs as the console would run it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "tests/qv/lib/lane_test_util.h"

inline void console_flush(EcsWorld* w) {
    run_lanes(1, 1, [&](u32) {
        ecs_scope_begin(w);
        ecs_flush_frame(w, 0.0f);
        ecs_scope_end(w);
    }, QV_MB(16));
}

// Runs the line; the command must exist. The command's message is returned.
inline std::string console_run(const char* line) {
    QvCommandResult r;
    qv_command_run_line(&r, line);
    EXPECT_EQ(r.found, 1) << line;
    return r.message;
}
