// The replay viewer and the hit effects: frames played at speed show their effects, frames
// re-simulated by a scrub (back or forward) or by the run to the end at start-up show none.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "src/vovurov/game/game.h"
#include "tests/vovurov/replay/replay_test_util.h"
#include "tests/vovurov/view/fx_recorder.h"

namespace {

struct FxReplay : ReplayFixture {
    VovurovGame* game = nullptr;
    InputState input;
    FxRecorder fx;
    void SetUp() override {
        ReplayFixture::SetUp();
        game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        game->recorder = *rec;
        input_state_init(&input);
        fx.attach(&game->fx);
    }
    void TearDown() override {
        free(game);
        ReplayFixture::TearDown();
    }
    u64 saved(u32 ticks) {
        record_match(ticks);
        replay_stop(rec);
        std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
        EXPECT_EQ(replay_list_load(list.data()), 1u);
        return list[0].stamp;
    }
    void frame(i32 ticks, u32 key = INPUT_KEY_COUNT) {
        for (u32 type : {INPUT_EVENT_KEY_DOWN, INPUT_EVENT_KEY_UP}) {
            InputFrame f = {};
            if (key < INPUT_KEY_COUNT) {
                f.event_count = 1;
                f.events[0].type = type;
                f.events[0].key = key;
            }
            input_state_apply_events(&input, &f, 0.0f);
            if (type == INPUT_EVENT_KEY_DOWN) replay_view_tick(game, &input, ticks);
        }
    }
};

TEST_F(FxReplay, AScrubbedReplayPlaysNoEffect) {
    ASSERT_TRUE(replay_play(game, saved(900)));
    ReplayRecorder* r = &game->recorder;
    // Played at speed, the busy match raises dust and sparks.
    for (i32 i = 0; i < 150; i++) frame(4);
    ASSERT_EQ(r->cursor, 600u);
    EXPECT_GT(fx.count(), 0u);

    fx.clear();
    frame(0, INPUT_KEY_LEFT);  // back 300: rewound and re-simulated to 300
    EXPECT_EQ(r->cursor, 300u);
    frame(0, INPUT_KEY_LEFT);
    EXPECT_EQ(r->cursor, 0u);
    frame(0, INPUT_KEY_RIGHT);  // forward 300 without effects too
    frame(0, INPUT_KEY_RIGHT);
    EXPECT_EQ(r->cursor, 600u);
    frame(0, INPUT_KEY_R);  // a restart rewinds without a tick
    EXPECT_EQ(r->cursor, 0u);
    EXPECT_EQ(fx.count(), 0u);

    // The same frames played at speed again show the same effects as the first time.
    frame(4);
    EXPECT_EQ(r->cursor, 4u);
    const u32 first4 = fx.count();
    fx.clear();
    replay_rewind(game);
    for (i32 i = 0; i < 4; i++) replay_play_tick(game, 0);
    EXPECT_EQ(fx.count(), 0u);
    replay_rewind(game);
    for (i32 i = 0; i < 4; i++) replay_play_tick(game, 1);
    EXPECT_EQ(fx.count(), first4);
}

}  // namespace
