/*
 * Drives a two-player rollback ring by hand and checks what it accepts, predicts, replays and
 * refuses. In each test the ring's current_frame is the next frame to simulate, and newest[player]
 * is the last frame whose input is held for that player. Frames simulated past the peer's newest
 * run on a prediction that repeats the peer's last input. A late input that differs from its
 * prediction only marks the frame in mispredicted; the replay happens inside the next
 * rollback_advance, which also needs a local input for the current frame.
 */
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "src/vovurov/net/rollback.h"
#include "src/vovurov/sim/sim_demo.h"
#include "src/vovurov/sim/sim_step.h"

namespace {

VovurovInput press(u16 buttons, i8 stick_x = 0) {
    VovurovInput in = {};
    in.buttons = buttons;
    in.stick_x = stick_x;
    return in;
}

std::unique_ptr<RollbackRing> make_ring(i32 local, i32 delay) {
    auto r = std::make_unique<RollbackRing>();
    rollback_core_init(r.get(), local, delay, 1, 0);
    return r;
}

// Runs the ring to current frame `to` with local inputs as needed and peer inputs up to peer_newest.
void run_to(RollbackRing* r, i32 to, i32 peer_newest, VovurovInput peer_input) {
    const i32 peer = rollback_peer_index(r);
    while (r->current_frame < to) {
        // An input the ring refuses leaves newest unchanged, so this loop would never end on one.
        // The + 8 bound keeps the feed close to the current frame.
        while (r->newest[peer] < peer_newest && r->newest[peer] < r->current_frame + 8) {
            rollback_add_remote_input(r, r->newest[peer] + 1, peer_input);
        }
        while (r->newest[r->local_player] < r->current_frame) rollback_add_local_input(r, VovurovInput{});
        // A stalled ring does not move current_frame; the return inside ASSERT_TRUE is what ends
        // the loop then. It leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(rollback_advance(r));
    }
    while (r->newest[peer] < peer_newest) rollback_add_remote_input(r, r->newest[peer] + 1, peer_input);
}

}  // namespace

TEST(Rollback, InitSetsTheWindow) {
    auto r = make_ring(1, 2);
    EXPECT_EQ(r->local_player, 1);
    EXPECT_EQ(rollback_peer_index(r.get()), 0);
    // A delay of 2 means frames 0 and 1 count as already held for both players, so newest starts
    // at delay - 1.
    EXPECT_EQ(r->newest[0], 1);
    EXPECT_EQ(r->newest[1], 1);
    EXPECT_EQ(r->mispredicted, -1);
    EXPECT_EQ(make_ring(0, 12)->input_delay, ROLLBACK_MAX_DELAY);
    EXPECT_EQ(make_ring(0, -3)->input_delay, 0);
}

TEST(Rollback, OnlyTheNextPeerFrameIsTaken) {
    auto r = make_ring(0, 5);  // peer newest 4
    const i32 frames[] = {5, 5, 7, 6, 7};
    // Each delivery carries its own button bit, so a slot shows which one filled it. The second 5
    // is a duplicate and the first 7 leaves a gap at 6, so both are dropped.
    for (i32 i = 0; i < 5; i++) rollback_add_remote_input(r.get(), frames[i], press((u16)(1 << i)));
    EXPECT_EQ(r->newest[1], 7);
    EXPECT_EQ(rollback_input_slot(r.get(), 1, 5)->buttons, 1 << 0);  // the first 5
    EXPECT_EQ(rollback_input_slot(r.get(), 1, 6)->buttons, 1 << 3);
    EXPECT_EQ(rollback_input_slot(r.get(), 1, 7)->buttons, 1 << 4);  // the second 7
}

TEST(Rollback, WrongPredictionReplaysFromItsFrame) {
    // Frames 10 to 13 ran on predictions (all zero); the real frame 10 differs, 11 to 13 match.
    auto r = make_ring(0, 0);
    run_to(r.get(), 14, 9, VovurovInput{});
    EXPECT_EQ(rollback_frames_ahead(r.get()), 4);
    rollback_add_remote_input(r.get(), 10, press(VOVUROV_BUTTON_JUMP, 40));
    for (i32 f = 11; f < 14; f++) rollback_add_remote_input(r.get(), f, VovurovInput{});
    EXPECT_EQ(r->mispredicted, 10);
    // Without a local input for frame 14 the advance would stall.
    rollback_add_local_input(r.get(), VovurovInput{});
    ASSERT_TRUE(rollback_advance(r.get()));
    EXPECT_EQ(r->rollbacks, 1);
    // The replay covers frames 10 to 13, 14 - 10 = 4 deep; then frame 14 runs as the normal step
    // and current_frame becomes 15.
    EXPECT_EQ(r->last_depth, 4);
    EXPECT_EQ(r->resimulated, 4);
    EXPECT_EQ(r->current_frame, 15);
    EXPECT_EQ(r->mispredicted, -1);
    // The same inputs known from the start, without any prediction, reach the same state.
    auto ref = make_ring(0, 0);
    run_to(ref.get(), 10, 9, VovurovInput{});
    rollback_add_remote_input(ref.get(), 10, press(VOVUROV_BUTTON_JUMP, 40));
    for (i32 f = 11; f < 14; f++) rollback_add_remote_input(ref.get(), f, VovurovInput{});
    // The peer's frame 14 is unknown in both rings, so both run it on the zero input repeated from
    // frame 13.
    run_to(ref.get(), 15, 13, VovurovInput{});
    EXPECT_EQ(ref->rollbacks, 0);
    // memcmp also covers padding, so the replay must rebuild the state byte for byte.
    EXPECT_EQ(memcmp(&r->live, &ref->live, sizeof(MatchState)), 0);
    // And the jump did change the match.
    auto idle = make_ring(0, 0);
    run_to(idle.get(), 15, 13, VovurovInput{});
    EXPECT_NE(sim_checksum(&idle->live), sim_checksum(&r->live));
}

TEST(Rollback, MatchingRealInputsCauseNoRollback) {
    auto r = make_ring(0, 0);
    run_to(r.get(), 14, 9, press(VOVUROV_BUTTON_ATTACK));  // predictions repeat the attack press
    for (i32 f = 10; f < 14; f++) {
        VovurovInput same = press(VOVUROV_BUTTON_ATTACK);
        same.reserved = 9;  // the byte that never travels does not count
        rollback_add_remote_input(r.get(), f, same);
    }
    EXPECT_EQ(r->mispredicted, -1);
    rollback_add_local_input(r.get(), VovurovInput{});
    ASSERT_TRUE(rollback_advance(r.get()));
    EXPECT_EQ(r->rollbacks, 0);
}

TEST(Rollback, EarliestWrongFrameWins) {
    auto r = make_ring(0, 0);
    run_to(r.get(), 14, 9, VovurovInput{});
    rollback_add_remote_input(r.get(), 10, press(VOVUROV_BUTTON_JUMP));
    rollback_add_remote_input(r.get(), 11, VovurovInput{});  // equal to its prediction
    rollback_add_remote_input(r.get(), 12, press(VOVUROV_BUTTON_GRAB));
    // Frame 12 is wrong too, but a replay starting there would keep the wrong result of frame 10.
    EXPECT_EQ(r->mispredicted, 10);
}

TEST(Rollback, StallRules) {
    struct Case {
        i32 peer_newest;
        i32 local_newest;
        b32 steps;
    };
    const Case cases[] = {
        {13, 20, 1},  // frames 14..20 predicted: 7, allowed
        {12, 20, 0},  // 8 would be predicted
        {19, 19, 0},  // no local input for frame 20
    };
    for (const Case& c : cases) {
        auto r = make_ring(0, 0);
        // Getting to frame 20 stays within the limit even with peer newest 12: the last step runs
        // frame 19 with 13 to 19 predicted, which is 7. Local newest is then 19, so the third case
        // adds no input and stalls.
        run_to(r.get(), 20, c.peer_newest, VovurovInput{});
        while (r->newest[0] < c.local_newest) rollback_add_local_input(r.get(), VovurovInput{});
        EXPECT_EQ(rollback_advance(r.get()), c.steps) << c.peer_newest << " " << c.local_newest;
        EXPECT_EQ(r->stalls, c.steps ? 0 : 1);
        EXPECT_EQ(r->current_frame, c.steps ? 21 : 20);
    }
}

TEST(Rollback, ZeroDelayStartsOnEmptyPeerInput) {
    auto r = make_ring(0, 0);
    EXPECT_EQ(r->newest[1], -1);
    rollback_add_local_input(r.get(), press(VOVUROV_BUTTON_JUMP));
    ASSERT_TRUE(rollback_advance(r.get()));
    VovurovInput zero = {};
    // With no peer input to repeat yet, the prediction is the zero input, and the local jump must
    // not show up in the peer's slot.
    EXPECT_TRUE(vovurov_input_equal(*rollback_input_slot(r.get(), 1, 0), zero));
    EXPECT_EQ(rollback_confirmed_frame(r.get()), -1);
}

TEST(Rollback, PeerInputFarAheadIsRefused) {
    // A peer that claims frames far past ours would overwrite slots a rollback still needs.
    auto r = make_ring(0, 0);
    run_to(r.get(), 10, 9, VovurovInput{});
    // Copied by value, since a pointer would compare the slot with itself below. It holds the
    // peer's input for frame 9, the newest one when the match stands at frame 10.
    const VovurovInput at_frame_10 = *rollback_input_slot(r.get(), 1, 9);
    for (i32 f = 10; f < 10 + ROLLBACK_FRAMES + 2; f++) rollback_add_remote_input(r.get(), f, press(VOVUROV_BUTTON_GRAB));
    EXPECT_EQ(r->newest[1], 10 + ROLLBACK_MAX_AHEAD - 1);
    EXPECT_TRUE(vovurov_input_equal(*rollback_input_slot(r.get(), 1, 9), at_frame_10));
    // Once the match catches up the next frames are taken again.
    run_to(r.get(), 20, r->newest[1], VovurovInput{});
    // This very frame was refused while the match stood at 10; at 20 it is within reach and still
    // the next one after newest.
    rollback_add_remote_input(r.get(), 10 + ROLLBACK_MAX_AHEAD, press(VOVUROV_BUTTON_GRAB));
    EXPECT_EQ(r->newest[1], 10 + ROLLBACK_MAX_AHEAD);
}

TEST(Rollback, StateAtReachesBackThirtyOneFrames) {
    auto r = make_ring(0, 0);
    run_to(r.get(), 40, 39, VovurovInput{});
    EXPECT_EQ(rollback_state_at(r.get(), 40), &r->live);
    // The oldest state kept is 40 - 31 = 9; frame 8 is gone and frame 41 has not been reached.
    EXPECT_NE(rollback_state_at(r.get(), 9), nullptr);
    EXPECT_EQ(rollback_state_at(r.get(), 8), nullptr);
    EXPECT_EQ(rollback_state_at(r.get(), 41), nullptr);
    EXPECT_EQ(rollback_state_at(r.get(), 9)->frame, 9u);
}
