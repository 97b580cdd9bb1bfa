// HUD message channels: the enter, hold and leave cycle, the priority queue, keys, replace mode,
// delays and clears; the request path through the ECS; limits on what requests carry.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "gameplay_blocks/src/gameplay/hud/hud_messages.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Message channels are driven by requests and ticks, and their state, queue and texts are checked
// after each step. Channel wraps a HudMessages and configures channel 0; its push and clear apply
// a request at once and tick advances time, so the channel sees events in the order the test makes
// them. One later test goes through an ECS world instead, where a push leaves a request that the
// frame flush applies before it ticks. The refusals of bad channels and styles are covered for
// both paths.
HudMsgDesc msg(const char* title, i32 priority = 0, f32 duration = 0, u32 key = 0, f32 delay = 0) {
    HudMsgDesc m = {};
    string256_set_cstr(&m.title, title);
    m.priority = priority;
    m.duration = duration;
    m.key = key;
    m.delay = delay;
    return m;
}

struct Channel {
    HudMessages hud = {};
    explicit Channel(HudMsgChannelConfig c) { hud.config[0] = c; }
    HudMsgChannel& ch() { return hud.channels[0]; }
    // A zeroed request shows its message on channel 0. It bypasses the ECS, so the effect is
    // visible as soon as the call returns.
    void push(const HudMsgDesc& m) {
        HudMsgRequest r = {};
        r.msg = m;
        hud_msg_apply_request(&hud, &r);
    }
    void clear() {
        HudMsgRequest r = {};
        r.kind = HUD_MSG_REQUEST_CLEAR;
        hud_msg_apply_request(&hud, &r);
    }
    void tick(f32 dt) { hud_msg_tick(&hud, dt); }
    std::string current() const { return hud.channels[0].current.title.value; }
    std::string queued(u32 i) const { return hud.channels[0].queue[i].title.value; }
};

TEST(HudMsg, EntryHoldAndExitFollowTheChannelTimes) {
    // The config reads mode, entry time, exit time and restart flag. A tick of 0.125 against the
    // entry time of 0.25 gives t 0.5.
    Channel c({HUD_MSG_MODE_QUEUE, 0.25f, 0.5f, 0});
    c.push(msg("a", 0, 1.0f));
    EXPECT_EQ(c.ch().state, HUD_MSG_IN);
    EXPECT_EQ(c.ch().t, 0.0f);
    EXPECT_EQ(c.ch().show_count, 1u);
    c.tick(0.125f);
    EXPECT_FLOAT_EQ(c.ch().t, 0.5f);
    c.tick(0.125f);
    EXPECT_EQ(c.ch().state, HUD_MSG_HOLD);
    // The hold starts at 0 on the tick that completes the entry.
    EXPECT_EQ(c.ch().hold, 0.0f);
    c.tick(0.5f);
    EXPECT_EQ(c.ch().state, HUD_MSG_HOLD);
    c.tick(0.5f);  // hold reaches the duration
    EXPECT_EQ(c.ch().state, HUD_MSG_OUT);
    c.tick(0.25f);
    // t counts up again during the exit: 0.25 of 0.5.
    EXPECT_FLOAT_EQ(c.ch().t, 0.5f);
    c.tick(0.25f);
    EXPECT_EQ(c.ch().state, HUD_MSG_IDLE);
    // The 77 is a marker that would be overwritten if an idle channel filled in the view.
    HudMsgView view = {nullptr, 77, 0, 0};
    EXPECT_FALSE(hud_msg_current(&c.hud, 0, &view));
    EXPECT_EQ(view.state, 77u);  // untouched
}

TEST(HudMsg, ADurationOfZeroHoldsUntilReplacedOrPreempted) {
    // With entry and exit times of 0 a message is holding as soon as it is shown, and leaving
    // takes no tick.
    Channel c({HUD_MSG_MODE_QUEUE, 0, 0, 0});
    c.push(msg("stay", 1, 0));
    for (int i = 0; i < 100; ++i) c.tick(0.5f);
    EXPECT_EQ(c.ch().state, HUD_MSG_HOLD);
    EXPECT_EQ(c.ch().t, 1.0f);
    // Priority 10 pre-empts with no exit time: idle at once; a further push of the same batch is
    // shown at once, ahead of the queued one, which the tick shows after it.
    c.push(msg("urgent", 10, 0));
    EXPECT_EQ(c.ch().state, HUD_MSG_IDLE);
    EXPECT_EQ(c.ch().queue_count, 1u);
    c.push(msg("next", 0, 0));
    EXPECT_EQ(c.current(), "next");
    EXPECT_EQ(c.ch().state, HUD_MSG_HOLD);
    // The message that pre-empted is still waiting although its priority is higher: the idle
    // channel took the next push directly.
    EXPECT_EQ(c.queued(0), "urgent");
}

TEST(HudMsg, KeyedMessagesUpdateInPlace) {
    Channel c({HUD_MSG_MODE_QUEUE, 0.5f, 0.5f, 0});
    c.push(msg("score 1", 0, 0.25f, 7));
    c.tick(0.5f);
    c.tick(0.125f);
    ASSERT_EQ(c.ch().state, HUD_MSG_HOLD);
    c.push(msg("score 2", 0, 0.25f, 7));
    EXPECT_EQ(c.current(), "score 2");
    // An update with the same key starts the hold again but is not a new showing, so show_count
    // stays at 1.
    EXPECT_EQ(c.ch().hold, 0.0f);
    EXPECT_EQ(c.ch().show_count, 1u);
    // This tick uses up the hold of 0.25 and starts the exit; the next one brings the exit to 0.25
    // / 0.5.
    c.tick(0.25f);
    c.tick(0.25f);  // leaving, t 0.5
    ASSERT_EQ(c.ch().state, HUD_MSG_OUT);
    c.push(msg("score 3", 0, 0.25f, 7));
    EXPECT_EQ(c.ch().state, HUD_MSG_IN);
    // The message returns from where its exit had got to instead of starting again from t 0.
    EXPECT_FLOAT_EQ(c.ch().t, 0.5f);
    // A key matching a queued message replaces it where it stands, even with a new priority.
    c.push(msg("low", -1, 0, 0));
    // Negative priorities stay below the shown message, so these wait without pre-empting it. Key
    // 0, as on the message before, means no key.
    c.push(msg("queued keyed", -2, 0, 9));
    c.push(msg("queued keyed again", -5, 0, 9));
    ASSERT_EQ(c.ch().queue_count, 2u);
    EXPECT_EQ(c.queued(0), "low");
    EXPECT_EQ(c.queued(1), "queued keyed again");
}

TEST(HudMsg, TheQueueKeepsPriorityThenArrivalAndDropsTheLeast) {
    Channel c({HUD_MSG_MODE_QUEUE, 0, 0, 0});
    // Priority 100 keeps this message on screen, so every later push has to go to the queue.
    c.push(msg("shown", 100));
    c.push(msg("5a", 5));
    c.push(msg("5b", 5));
    c.push(msg("3", 3));
    c.push(msg("5c", 5));
    EXPECT_EQ(c.queued(0), "5a");
    EXPECT_EQ(c.queued(1), "5b");
    // Insertion goes behind equal priorities and ahead of lower ones, so 5c passes the 3 that
    // arrived before it.
    EXPECT_EQ(c.queued(2), "5c");
    EXPECT_EQ(c.queued(3), "3");
    // The three 4s go in between 5c and 3, and the 2 then takes the last free place.
    for (int i = 0; i < 3; ++i) c.push(msg("4", 4));
    c.push(msg("2", 2));
    ASSERT_EQ(c.ch().queue_count, HUD_MSG_QUEUE);
    TestLogCapture log;
    c.push(msg("2 again", 2));  // does not outrank the last: dropped with the warning
    EXPECT_EQ(log.only(LOG_WARN, "hud"), HUD_MSG_QUEUE_FULL);
    log.clear();
    c.push(msg("3 again", 3));  // outranks it: the last goes silently
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(c.queued(HUD_MSG_QUEUE - 1), "3 again");
    // The newcomer shares priority 3 with this one and arrived later, so it stands behind it in
    // the place of the dropped 2.
    EXPECT_EQ(c.queued(HUD_MSG_QUEUE - 2), "3");
}

TEST(HudMsg, ReplaceModeSwapsTheMessageAndKeepsNoQueue) {
    Channel c({HUD_MSG_MODE_REPLACE, 0.5f, 0.5f, 0});
    c.push(msg("first"));
    c.tick(0.25f);
    c.push(msg("second"));
    EXPECT_EQ(c.current(), "second");
    EXPECT_EQ(c.ch().state, HUD_MSG_IN);
    EXPECT_FLOAT_EQ(c.ch().t, 0.5f);  // the entry was not restarted
    EXPECT_EQ(c.ch().queue_count, 0u);
    EXPECT_EQ(c.ch().show_count, 1u);
    // With the restart flag set, a replacement begins its entry again and counts as a new showing.
    Channel r({HUD_MSG_MODE_REPLACE, 0.5f, 0.5f, 1});
    r.push(msg("first"));
    r.tick(0.25f);
    r.push(msg("second"));
    EXPECT_EQ(r.ch().t, 0.0f);
    EXPECT_EQ(r.ch().show_count, 2u);
}

TEST(HudMsg, ClearsAndDelays) {
    Channel c({HUD_MSG_MODE_QUEUE, 0, 0.5f, 0});
    c.push(msg("d1", 0, 0, 0, 0.25f));
    c.push(msg("d2", 0, 0, 0, 0.25f));
    // Delayed messages wait in their own list, so the channel stays idle and its queue empty until
    // a delay runs out.
    EXPECT_EQ(c.ch().state, HUD_MSG_IDLE);
    ASSERT_EQ(c.ch().delayed_count, 2u);
    c.tick(0.125f);
    EXPECT_EQ(c.ch().delayed_count, 2u);
    c.tick(0.125f);  // both reach exactly 0: submitted in list order
    EXPECT_EQ(c.ch().delayed_count, 0u);
    EXPECT_EQ(c.current(), "d1");
    EXPECT_EQ(c.queued(0), "d2");
    // Pre-empted into its exit, then cleared: the exit continues, queue and delays are emptied.
    c.push(msg("top", 5));
    // Priority 5 pre-empts d1, but the exit time of 0.5 keeps the channel leaving while "top"
    // waits in the queue.
    ASSERT_EQ(c.ch().state, HUD_MSG_OUT);
    c.push(msg("later", 0, 0, 0, 1.0f));
    c.clear();
    EXPECT_EQ(c.ch().state, HUD_MSG_OUT);
    EXPECT_EQ(c.ch().queue_count, 0u);
    EXPECT_EQ(c.ch().delayed_count, 0u);
    // A full delay list drops with its warning.
    for (u32 i = 0; i < HUD_MSG_DELAYED; ++i) c.push(msg("wait", 0, 0, 0, 9.0f));
    // Capture starts once the list is full, so only the extra push can account for the warning.
    TestLogCapture log;
    c.push(msg("one more", 0, 0, 0, 9.0f));
    EXPECT_EQ(log.only(LOG_WARN, "hud"), HUD_MSG_DELAY_FULL);
}

TEST(HudMsg, RequestsNamingNoChannelOrStyleAreRefused) {
    HudMessages hud = {};
    TestLogCapture log;
    HudMsgRequest r = {};
    r.channel = 3;
    r.msg.channel = 3;
    hud_msg_apply_request(&hud, &r);
    r.kind = HUD_MSG_REQUEST_CLEAR;
    hud_msg_apply_request(&hud, &r);
    // The fresh request names the valid channel 0, which leaves the style number as the only
    // reason to refuse it.
    r = HudMsgRequest{};
    r.msg.kind = 4;
    hud_msg_apply_request(&hud, &r);
    EXPECT_EQ(log.count(LOG_WARN, "names no channel or style"), 3) << log.text();
    for (const HudMsgChannel& ch : hud.channels) EXPECT_EQ(ch.state, HUD_MSG_IDLE);
}

TEST(HudMsg, PushedMessagesArriveThroughTheFlushWithTheirTextsCut) {
    // The lambda captures nothing, so results leave it through statics. The HUD is read while the
    // guard still keeps the world.
    static HudMessages* hud;
    static u32 requests_left;
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        HudMsgChannelConfig cfg[3] = {{HUD_MSG_MODE_QUEUE, 0.5f, 0.5f, 0}, {}, {}};
        hud = hud_msg_init(w, cfg);
        HudMsgDesc m = msg("hello");
        // Only the lengths are raised; the characters stay as they are. Each length is cut to one
        // below a power of two: 255, 127 and 31.
        m.title.len = 300;  // longer than its storage
        m.body.len = 200;
        m.icon.len = 40;
        hud_msg_push(w, &m);
        ecs_scope_begin(w);
        hud_msg_schedule(w);
        ecs_flush_frame(w, 0.25f);
        ecs_scope_end(w);
        // Requests are used up by the flush, so none is left to show the message again next frame.
        requests_left = ecs_component_entity_count(w, hud_msg_request_component(w));
    });
    WorldGuard guard{w};
    EXPECT_EQ(requests_left, 0u);
    const HudMsgChannel& ch = hud->channels[0];
    EXPECT_EQ(ch.state, HUD_MSG_IN);
    EXPECT_FLOAT_EQ(ch.t, 0.5f);  // shown by the request and advanced by the same frame's tick
    EXPECT_EQ(ch.current.title.len, 255u);
    EXPECT_EQ(ch.current.body.len, 127u);
    EXPECT_EQ(ch.current.icon.len, 31u);
}

// Pushing to a channel past the last stops the program, while a request that reaches
// hud_msg_apply_request with such a channel is dropped with a warning.
TEST(HudMsgDeathTest, PushOutsideTheChannelsStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            run_world(1, [](EcsWorld* w, u32) {
                HudMsgDesc m = msg("x");
                m.channel = 3;
                hud_msg_push(w, &m);
            });
        },
        HUD_MSG_OUT_OF_RANGE);
}

}  // namespace
