// Shared by the replay and duel record tests: a lane, an empty replay folder and
// no record file, and a match driven by reproducible inputs.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"
#include "src/vovurov/replay/replay.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_files.h"

// Reproducible busy inputs for both players: sticks, c-sticks, triggers and buttons.
struct ReplayInputScript {
    u32 seed = 0x2545F491u;
    u32 next() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    VovurovInput one() {
        VovurovInput in = {};
        in.stick_x = (i8)((i32)(next() % 161) - 80);
        in.stick_y = (i8)((i32)(next() % 161) - 80);
        in.cstick_x = (i8)(next() % 4 == 0 ? (i32)(next() % 161) - 80 : 0);
        in.trigger = (u8)(next() % 8 == 0 ? next() % 141 : 0);
        in.buttons = (u16)(next() % 3 == 0 ? next() & 0x7F : 0);
        return in;
    }
    VovurovInputFrame frame() {
        VovurovInputFrame f;
        f.players[0] = one();
        f.players[1] = one();
        return f;
    }
};

// A stock match on stage 2 (characters 3 and 5, costumes 0 and 4) recorded into rec for `ticks`
// ticks from reproducible inputs under the two names (local, or online for local_player 0/1); the
// recording keeps running. The match's last state.
inline MatchState replay_test_record(ReplayRecorder* rec, u32 ticks, const char* p1, const char* p2,
                                     i32 local_player = -1, u32 seed = 0x2545F491u) {
    MatchState m;
    sim_reset(&m, 0, 2);
    m.fighters[0].character = 3;
    m.fighters[1].character = 5;
    const i32 chars[2] = {3, 5};
    const i32 costumes[2] = {0, 4};
    replay_recorder_begin(rec, 2, chars, costumes, p1, p2, local_player);
    ReplayInputScript script;
    script.seed = seed;
    for (u32 t = 0; t < ticks; t++) {
        VovurovInputFrame in = script.frame();
        sim_step(&m, &in);
        replay_record_frame(rec, &in, &m);
    }
    return m;
}

// The same match recorded and stopped (saved in the per-user replay folder, which held no other
// replay): its stamp, as the folder's list names it.
inline u64 replay_test_saved_stamp(ReplayRecorder* rec, u32 ticks, const char* p1, const char* p2) {
    replay_test_record(rec, ticks, p1, p2);
    replay_stop(rec);
    EXPECT_EQ(replay_list_load(rec->list), 1u);
    return rec->list[0].stamp;
}

inline std::string replay_test_str(char* p) { return p ? std::string(p) : std::string(); }

struct ReplayFixture : ::testing::Test {
    TestLaneScope lane;
    Arena* arena = nullptr;
    Allocator alloc;
    ReplayRecorder* rec = nullptr;

    void SetUp() override {
        os_setenv("VOVUROV_TAG", "");
        ScratchScope s;
        tctx_scratch_begin(&s, nullptr);
        dir = replay_test_str(replay_dir_path(&s.allocator));
        record_file = replay_test_str(record_path(&s.allocator));
        tctx_temp_end(&s.temp);
        os_directory_remove_tree(dir.c_str(), 0);
        os_directory_create(dir.c_str());
        os_delete_file(record_file.c_str());
        // A record an earlier test found damaged was kept aside beside it; each test starts clean.
        for (const std::string& aside : test_paths_beginning(record_file + ".broken-")) os_delete_file(aside.c_str());
        arena = arena_create(64ull << 20, 1ull << 20, __FILE__, __LINE__);
        arena_allocator(&alloc, arena);
        rec = (ReplayRecorder*)calloc(1, sizeof(ReplayRecorder));
        ASSERT_TRUE(replay_recorder_init(rec, &alloc));
    }
    void TearDown() override {
        os_setenv("VOVUROV_TAG", "");
        free(rec);
        arena_destroy(arena);
    }

    std::string file(u64 stamp, const char* ext) const { return dir + "/" + std::to_string(stamp) + "." + ext; }

    // A stock match on stage 2 recorded for `ticks` ticks (local, or online for local_player 0/1).
    MatchState record_match(u32 ticks, i32 local_player = -1, u32 seed = 0x2545F491u) {
        return replay_test_record(rec, ticks, "ALICE#1", "BOB#2", local_player, seed);
    }

    std::string dir;
    std::string record_file;
};
