// The replay viewer: loading, the checksum lines, and the controls (speed, scrub, play/pause).
#include <stdlib.h>

#include <gtest/gtest.h>

#include <vector>

#include "src/vovurov/game/game.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/vovurov/replay/replay_test_util.h"

namespace {

struct ReplayView : ReplayFixture {
    VovurovGame* game = nullptr;
    InputState input;
    void SetUp() override {
        ReplayFixture::SetUp();
        game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        game->recorder = *rec;  // the fixture's buffers
        input_state_init(&input);
    }
    void TearDown() override {
        free(game);
        ReplayFixture::TearDown();
    }
    // Records and saves a replay of ticks ticks; returns its stamp.
    u64 saved(u32 ticks) {
        record_match(ticks);
        const u64 stamp = rec->info.stamp;
        replay_stop(rec);
        std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
        EXPECT_EQ(replay_list_load(list.data()), 1u);
        return list[0].stamp ? list[0].stamp : stamp;
    }
    // One frame with key pressed (down this frame) and ticks ticks.
    void frame(i32 ticks, u32 key = INPUT_KEY_COUNT) {
        InputFrame f = {};
        if (key < INPUT_KEY_COUNT) {
            f.event_count = 1;
            f.events[0].type = INPUT_EVENT_KEY_DOWN;
            f.events[0].key = key;
        }
        input_state_apply_events(&input, &f, 0.0f);
        replay_view_tick(game, &input, ticks);
        InputFrame up = {};
        if (key < INPUT_KEY_COUNT) {
            up.event_count = 1;
            up.events[0].type = INPUT_EVENT_KEY_UP;
            up.events[0].key = key;
        }
        input_state_apply_events(&input, &up, 0.0f);
    }
};

TEST_F(ReplayView, AReplayOf600FramesLogsItsPeriodicLineAndEndsInSync) {
    const u64 stamp = saved(600);
    TestLogCapture log;
    ASSERT_TRUE(replay_play(game, stamp));
    EXPECT_EQ(game->screen, SCREEN_REPLAY);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_REPLAY_PLAYING, stamp, 600)));
    for (i32 i = 0; i < 150; i++) frame(4);
    EXPECT_TRUE(game->recorder.ended);
    const u32 end = game->recorder.info.end_checksum;
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_REPLAY_CHECKSUM, 600, fmt_hex(end))));
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_REPLAY_END, 600, fmt_hex(end), fmt_hex(end), "in sync")));
    EXPECT_FALSE(log.has(LOG_ERROR, "vovurov", "replay: drifted"));
    EXPECT_FALSE(replay_play(game, stamp + 1));  // no such replay: nothing changes
    EXPECT_EQ(game->screen, SCREEN_REPLAY);
}

TEST_F(ReplayView, SpeedCarriesItsFractionAndScrubbingStopsAtTheEnds) {
    ASSERT_TRUE(replay_play(game, saved(400)));
    ReplayRecorder* r = &game->recorder;
    frame(0, INPUT_KEY_DOWN);
    frame(0, INPUT_KEY_DOWN);  // 1/4x
    for (i32 i = 0; i < 7; i++) frame(1);
    EXPECT_EQ(r->cursor, 1u);  // 7 x 0.25
    frame(0, INPUT_KEY_UP);    // a speed change drops the carried fraction
    frame(1);
    EXPECT_EQ(r->cursor, 1u);
    frame(1);
    EXPECT_EQ(r->cursor, 2u);  // 2 x 0.5

    frame(0, INPUT_KEY_SPACE);  // pause
    EXPECT_TRUE(r->paused);
    frame(0, INPUT_KEY_R);      // restart plays from 0
    EXPECT_EQ(r->cursor, 0u);
    EXPECT_FALSE(r->paused);
    frame(0, INPUT_KEY_SPACE);
    frame(0, INPUT_KEY_LEFT);   // paused at 0: stays
    EXPECT_EQ(r->cursor, 0u);
    frame(0, INPUT_KEY_RIGHT);
    EXPECT_EQ(r->cursor, 1u);
    frame(0, INPUT_KEY_SPACE);  // play: a scrub is 300 ticks
    frame(0, INPUT_KEY_RIGHT);
    EXPECT_EQ(r->cursor, 301u);
    frame(0, INPUT_KEY_RIGHT);
    EXPECT_EQ(r->cursor, 400u);
    EXPECT_TRUE(r->ended);
    frame(0, INPUT_KEY_SPACE);  // after the end: again from the start
    EXPECT_EQ(r->cursor, 0u);
    EXPECT_FALSE(r->ended);
    EXPECT_FALSE(r->paused);

    frame(0, INPUT_KEY_ESCAPE);
    EXPECT_EQ(game->screen, SCREEN_RECORD);
    EXPECT_EQ(r->state, REPLAY_STATE_IDLE);
}

// Back from a replay the record's mark stands on that replay's row, on the DUELS tab, whichever
// row it is; one the list no longer holds leaves the mark on the first row.
TEST_F(ReplayView, BackFromAReplayLeavesTheRecordsMarkOnIt) {
    for (u32 i = 0; i < 4; i++) {
        record_match(200 + 10 * i);
        replay_stop(rec);
    }
    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    ASSERT_EQ(replay_list_load(list.data()), 4u);
    for (const u32 row : {2u, 3u, 0u}) {
        game->record_tab = 1;  // left on another tab since
        ASSERT_TRUE(replay_play(game, list[row].stamp)) << row;
        frame(0, INPUT_KEY_ESCAPE);
        EXPECT_EQ(game->screen, SCREEN_RECORD) << row;
        EXPECT_EQ(game->record_tab, 0) << row;
        EXPECT_EQ(game->menu_cursor, (i32)row);
    }
    ASSERT_TRUE(replay_play(game, list[1].stamp));
    game->recorder.info.stamp = 1;  // a replay the list does not hold
    frame(0, INPUT_KEY_ESCAPE);
    EXPECT_EQ(game->menu_cursor, 0);
}

}  // namespace
