// The study's measurements and its info panel: frame advantage on hit and on shield, the combo on
// the dummy, the land-cancel count, the actionable predicate and its flash, the cards' texts, the
// recorder line and the toast; and the panel's picture over a study match.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/engine/input.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/action_states.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/lab_fixture.h"
#include "tests/vovurov/game/ui_picture_support.h"
#include "tests/vovurov/view/fx_recorder.h"

namespace {

// Green marks an advantage of zero or more and the playback line, red a negative advantage or a
// missed cancel, orange a live combo and the toast. White is the neutral value colour.
const Rgba kGreen = {124, 224, 150, 255};
const Rgba kRed = {255, 112, 92, 255};
const Rgba kOrange = {232, 69, 44, 255};
const Rgba kWhite = {250, 246, 238, 255};

// A fighter that is busy (landing lag) or free (standing), without hitlag unless given.
void busy(VovurovSimState* f, i32 hitlag = 0) {
    // Landing is an action the fighter cannot act out of, whatever its hitlag, so it serves as
    // busy in every test that needs a fighter to be occupied.
    f->action = ACTION_LANDING;
    f->hitlag = hitlag;
}
// The underscore keeps the name apart from the C library's free. Hitlag has to be cleared as well,
// because a standing fighter in hitlag still does not count as free.
void free_(VovurovSimState* f) {
    f->action = ACTION_WAIT;
    f->hitlag = 0;
}

struct LabPanel : Lab {
    FxRecorder fx;
    void SetUp() override {
        Lab::SetUp();
        // Attached after the base set-up, when the game exists. From then on the effects the game
        // plays are recorded here for the tests to count.
        fx.attach(&game()->fx);
    }
    // One tick the way the local driver scores it: next becomes the match (one frame on), scored
    // against the match before it.
    void score(const MatchState& next) {
        // The old match is copied before it is overwritten, since the scoring works on the
        // difference between two ticks, such as hitlag that starts or an action that ends.
        const MatchState before = *match();
        *match() = next;
        // The frame number follows the old match and not next, so a test can change one MatchState
        // and pass it again and again while the ticks still count up by one.
        match()->frame = before.frame + 1;
        lab_drill_score(game(), &before);
    }
    // A frame of the info panel.
    void panel(f32 dt = 1.0f / 60.0f) {
        // dt is passed on both to the panel, which runs the toast down by it, and to the frame
        // around it.
        frame([&] { lab_info_panel(game(), dt); }, dt);
    }
    // Counts every flash since the set-up, for either fighter, so the tests expect running totals.
    u32 flashes() const {
        u32 n = 0;
        for (const FxPlay& p : fx.plays()) n += p.effect == FX_FLASH;
        return n;
    }
    // A hit on the tick after this one: struck goes into stun with its hitlag, the attacker into its
    // own hitlag; then for t = 2, 3, ... the attacker is free from attacker_free on and the struck
    // one from struck_free on. Returns once both are free.
    void exchange(i32 attacker, i32 struck_action, i32 attacker_free, i32 struck_free) {
        // Works on a copy and hands it to score tick by tick. With attacker_free 8 and struck_free
        // 11 the hit lands at t = 1, the attacker is free at t = 8 and the struck one at t = 11,
        // which measures 11 - 8 = 3.
        MatchState m = *match();
        VovurovSimState* a = &m.fighters[attacker];
        VovurovSimState* s = &m.fighters[1 - attacker];
        busy(a);
        // One tick before the hit, with the struck fighter's hitlag at 0. Without it a second
        // exchange could lack the change from none to some that marks a new hit.
        s->action = struck_action == ACTION_GUARD_SET_OFF ? ACTION_GUARD : ACTION_WAIT;
        s->hitlag = 0;
        score(m);
        busy(a, 6);
        s->action = struck_action;
        s->hitlag = 6;
        s->damage += 3 * 65536;
        score(m);
        // The loop runs to the later of the two, so both fighters have had their first free tick
        // when it ends and the measurement is complete.
        const i32 last = attacker_free > struck_free ? attacker_free : struck_free;
        for (i32 t = 2; t <= last; t++) {
            if (t >= attacker_free) free_(a); else busy(a);
            if (t >= struck_free) {
                // A blocked hit goes back to holding the shield and a clean hit to standing. Both
                // count as free, so the readiness falls on exactly this tick.
                s->action = struck_action == ACTION_GUARD_SET_OFF ? ACTION_GUARD : ACTION_WAIT;
            } else {
                s->action = struck_action;
            }
            s->hitlag = 0;
            score(m);
        }
    }
};

// ---------------------------------------------------------------------------
// Frame advantage

TEST_F(LabPanel, AJabOnTheShieldFreeingTheDummyThreeTicksAfterP1ReadsPlusThreeInGreen) {
    // The panel is drawn once before any hit, so the placeholder texts are known to come from the
    // empty state and not from a finished measurement.
    panel();
    EXPECT_NE(text("--"), nullptr);
    EXPECT_NE(text("LAND A HIT OR HIT A SHIELD"), nullptr);

    exchange(0, ACTION_GUARD_SET_OFF, 8, 11);
    EXPECT_EQ(lab()->adv_attacker, 0);
    EXPECT_EQ(lab()->adv_on_shield, 1);
    EXPECT_EQ(lab()->adv_done, 1);
    EXPECT_EQ(lab()->adv_frames, 3);
    // The frame numbers of both readiness ticks are stored too, and their difference must agree
    // with the advantage shown.
    EXPECT_EQ(lab()->adv_defender_ready - lab()->adv_attacker_ready, 3);
    panel();
    const Lyt_RenderCommand* v = text("+3");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(rgba(v->renderData.text.textColor), kGreen);
    EXPECT_NE(text("P1 ON SHIELD"), nullptr);
    EXPECT_NE(text("FRAME ADVANTAGE"), nullptr);
}

TEST_F(LabPanel, TheReverseReadsMinusThreeInRedAndEqualReadinessZeroInGreen) {
    // The struck fighter is free first, 8 - 11 = -3, so the sign tells who may act earlier:
    // negative means the attacker is late.
    exchange(0, ACTION_GUARD_SET_OFF, 11, 8);
    EXPECT_EQ(lab()->adv_frames, -3);
    panel();
    const Lyt_RenderCommand* v = text("-3");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(rgba(v->renderData.text.textColor), kRed);
    EXPECT_NE(text("P1 ON SHIELD"), nullptr);

    // A second exchange on the same match has to replace the first result, including the shield
    // flag, which goes back to 0 for a clean hit. Zero counts as green.
    exchange(0, ACTION_DAMAGE, 9, 9);
    EXPECT_EQ(lab()->adv_frames, 0);
    EXPECT_EQ(lab()->adv_on_shield, 0);
    panel();
    v = text("0");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(rgba(v->renderData.text.textColor), kGreen);
    EXPECT_NE(text("P1 ON HIT"), nullptr);
}

TEST_F(LabPanel, WhileMeasuringThePanelShowsDotsAndANewHitRestarts) {
    MatchState m = *match();
    free_(&m.fighters[0]);
    free_(&m.fighters[1]);
    // A first tick with both free gives the scoring a state without hitlag to compare the hit
    // against.
    score(m);
    // P1 is struck: P2 attacks. Both stay busy, so the measurement runs on.
    busy(&m.fighters[1], 5);
    m.fighters[0].action = ACTION_DAMAGE_FLY;
    m.fighters[0].hitlag = 5;
    score(m);
    EXPECT_EQ(lab()->adv_attacker, 1);
    EXPECT_EQ(lab()->adv_done, 0);
    // -1 means not ready yet. A readiness value is a match frame number otherwise, so it cannot be
    // mistaken for one.
    EXPECT_EQ(lab()->adv_attacker_ready, -1);
    EXPECT_EQ(lab()->adv_defender_ready, -1);
    panel();
    const Lyt_RenderCommand* v = text("...");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(rgba(v->renderData.text.textColor), kWhite);
    EXPECT_NE(text("P2 ON HIT"), nullptr);

    // The attacker frees first; then both are struck in one tick: P2's start wins (P1 attacks).
    free_(&m.fighters[1]);
    m.fighters[0].hitlag = 0;
    score(m);
    // One side is ready but the other is not, so the measurement is still open when the next hit
    // arrives.
    EXPECT_GE(lab()->adv_attacker_ready, 0);
    MatchState both = *match();
    both.fighters[0].action = ACTION_DAMAGE;
    both.fighters[0].hitlag = 4;
    both.fighters[1].action = ACTION_GUARD_SET_OFF;
    both.fighters[1].hitlag = 4;
    score(both);
    // Both fighters go from no hitlag to 4 in the same tick, so either could be taken as struck.
    // P2 is the one counted, which makes P1 the attacker and P2's shield the thing hit. The
    // readiness already noted must be dropped with the restart.
    EXPECT_EQ(lab()->adv_attacker, 0);
    EXPECT_EQ(lab()->adv_on_shield, 1);
    EXPECT_EQ(lab()->adv_attacker_ready, -1);
    EXPECT_EQ(lab()->adv_done, 0);
}

TEST_F(LabPanel, AJabOnTheHeldShieldOfAStudyMatchIsMeasuredFromTheDriver) {
    VovurovSettings* st = &game()->profile.settings;
    key_binds_default(st, 0);
    key_binds_default(st, 1);
    // The dummy has to follow the keyboard here, so that the held shield key below reaches it
    // through the real driver.
    lab()->cpu_behaviour = LAB_CPU_HUMAN;  // P2's own controls hold the shield
    VovurovSimState* p1 = &match()->fighters[0];
    VovurovSimState* p2 = &match()->fighters[1];
    const VovurovMove* jab = sim_move_get(p1->character, MOVE_JAB, 0);
    ASSERT_GT(jab->hitbox_count, 0);
    // Puts P1 where the jab's first hitbox lies on P2: p1->x plus the hitbox offset equals p2->x.
    // The facing of 1 makes that offset point towards P2.
    p1->x = p2->x - jab->hitboxes[0].x;
    p1->facing = 1;
    p2->facing = -1;
    in.keys[st->keys_p2.shield].down = 1;
    // The shield needs some ticks to come up. The assertion after the loop makes sure it is held
    // before the jab starts.
    for (i32 t = 0; t < 12; t++) drive(1);
    ASSERT_EQ(p2->action, ACTION_GUARD);
    press(st->keys_p1.attack);
    drive(1);
    release(st->keys_p1.attack);
    i32 struck = -1, p1_free = -1, p2_free = -1;
    // Ends when both fighters have been free once, or after 90 ticks, so a jab that misses fails
    // the assertions below and does not hang the test.
    for (i32 t = 0; t < 90 && (p1_free < 0 || p2_free < 0); t++) {
        // p1 and p2 point into the live match and change with every tick, so the tick before has
        // to be kept as a copy to see the hitlag start.
        const MatchState before = *match();
        drive(1);
        if (struck < 0 && before.fighters[1].hitlag == 0 && p2->hitlag > 0) struck = (i32)match()->frame;
        // Before the hit both may well be free already. Readiness counts only from the hit on, or
        // the dummy's guard would be noted too early.
        if (struck < 0) continue;
        if (p1_free < 0 && vovurov_is_actionable(p1)) p1_free = (i32)match()->frame;
        if (p2_free < 0 && vovurov_is_actionable(p2)) p2_free = (i32)match()->frame;
    }
    ASSERT_GE(struck, 0) << "the jab never reached the shield";
    ASSERT_GE(p1_free, 0);
    ASSERT_GE(p2_free, 0);
    EXPECT_EQ(lab()->adv_attacker, 0);
    EXPECT_EQ(lab()->adv_on_shield, 1);
    EXPECT_EQ(lab()->adv_done, 1);
    // The expected frames were found by watching the fighters from outside, so they check the
    // stored measurement against a second reckoning.
    EXPECT_EQ(lab()->adv_attacker_ready, p1_free);
    EXPECT_EQ(lab()->adv_defender_ready, p2_free);
    EXPECT_EQ(lab()->adv_frames, p2_free - p1_free);
    EXPECT_EQ(lab()->dummy_hits, 0);  // a shield hit deals no percent
}

// ---------------------------------------------------------------------------
// Combo

TEST_F(LabPanel, TwoHitsBeforeTheDummyActsAreOneLiveComboUntilItIsFree) {
    MatchState m = *match();
    free_(&m.fighters[1]);
    // The dummy starts at 10 percent so that the combo has to count the rise in damage and not the
    // total.
    m.fighters[1].damage = 10 * 65536;
    score(m);
    m.fighters[1].action = ACTION_DAMAGE;
    m.fighters[1].hitlag = 5;
    m.fighters[1].damage += 3 * 65536 + 20000;  // 3.3 %: counts as 3
    score(m);
    // Hitlag returns to 0 while the stun goes on. The next hit is then seen as a new start, and
    // the combo is still the same one.
    m.fighters[1].hitlag = 0;
    score(m);
    EXPECT_EQ(lab()->combo_hits, 1);
    EXPECT_EQ(lab()->combo_live, 1);
    panel();
    EXPECT_NE(text("1 HIT"), nullptr);
    EXPECT_NE(text("3%  LIVE"), nullptr);

    m.fighters[1].hitlag = 4;
    m.fighters[1].damage += 4 * 65536 + 40000;  // 4.6 %: counts as 4
    score(m);
    EXPECT_EQ(lab()->combo_hits, 2);
    // Each hit is cut to whole percents before it is added: 3.3 and 4.6 give 3 + 4 = 7, although
    // together they come to about 7.9.
    EXPECT_EQ(lab()->combo_damage, 7);
    EXPECT_EQ(lab()->dummy_hits, 2);
    panel();
    const Lyt_RenderCommand* v = text("2 HITS");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(rgba(v->renderData.text.textColor), kOrange);
    EXPECT_NE(text("7%  LIVE"), nullptr);

    // Hitlag over, still in hitstun: live. Free: the count stays without "LIVE".
    m.fighters[1].hitlag = 0;
    score(m);
    EXPECT_EQ(lab()->combo_live, 1);
    free_(&m.fighters[1]);
    score(m);
    EXPECT_EQ(lab()->combo_live, 0);
    // A finished combo stays on the card until the next one begins; only the colour and the word
    // for a live count go away.
    panel();
    v = text("2 HITS");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(rgba(v->renderData.text.textColor), kWhite);
    EXPECT_NE(text("7%"), nullptr);
    EXPECT_EQ(text("7%  LIVE"), nullptr);

    // The next hit starts a new count.
    m.fighters[1].action = ACTION_DAMAGE;
    m.fighters[1].hitlag = 3;
    m.fighters[1].damage += 5 * 65536;
    score(m);
    EXPECT_EQ(lab()->combo_hits, 1);
    EXPECT_EQ(lab()->combo_damage, 5);
    // The combo begins again at one hit and five percent, while dummy_hits keeps adding up over
    // all combos.
    EXPECT_EQ(lab()->dummy_hits, 3);
    panel();
    EXPECT_NE(text("1 HIT"), nullptr);
    EXPECT_NE(text("5%  LIVE"), nullptr);

    // Hitlag that brings no damage (a shield hit, a grab's pummel of nothing) is not a hit.
    m.fighters[1].hitlag = 0;
    score(m);
    m.fighters[1].hitlag = 3;
    score(m);
    EXPECT_EQ(lab()->combo_hits, 1);
    EXPECT_EQ(lab()->dummy_hits, 3);
}

// ---------------------------------------------------------------------------
// Land-cancel

TEST_F(LabPanel, OnlyAerialLandingsWhoseLagTellsTheCancelApartAreCounted) {
    const VovurovSimState f1 = match()->fighters[0];
    // d is the fighter's lag for a plain landing and e the full lag of the aerial. A landing can
    // be judged only when the lag lies between what other landings produce and the move's own, so
    // the cases are built from these two values and hold for whatever character is picked.
    const i32 d = sim_physics(f1.character)->landing_lag;
    const i32 e = sim_move_get(f1.character, MOVE_NAIR, 0)->landing_lag;
    ASSERT_LT(d, e) << "the test needs an aerial with more landing lag than a plain landing";
    ASSERT_GT(e / 2, 1);
    // A move whose landing lag is not above the plain one; no aerial has one, so a ground move
    // stands in, as if the fighter landed from it.
    i32 plain_move = -1;
    // Walks down from the last aerial and stops at the first move that fits. The assertion after
    // it guards the table, which would otherwise hold a move of -1.
    for (i32 mv = MOVE_DAIR; mv >= 0 && plain_move < 0; mv--) {
        if (sim_move_get(f1.character, mv, 0)->landing_lag <= d) plain_move = mv;
    }
    ASSERT_GE(plain_move, 0);
    const struct {
        i32 before_action, move, lag;
        i32 counted, ok;
    } cases[] = {
        {ACTION_ATTACK_AIR, MOVE_NAIR, e, 1, 0},      // full lag: missed
        {ACTION_ATTACK_AIR, MOVE_NAIR, e - 1, 1, 1},  // below the move's: cancelled
        {ACTION_ATTACK_AIR, MOVE_NAIR, d, 0, 0},      // the plain lag tells nothing
        {ACTION_ATTACK_AIR, MOVE_NAIR, 1, 0, 0},      // a float cancel's lag of 1
        {ACTION_ATTACK_AIR, MOVE_NONE, e, 0, 0},      // no move
        {ACTION_FALL, MOVE_NAIR, e, 0, 0},            // not an aerial
        {ACTION_ATTACK_AIR, plain_move, 2, 0, 0},     // the move lags no more than plain
    };
    i32 tries = 0, ok = 0;
    for (const auto& c : cases) {
        MatchState m = *match();
        VovurovSimState* p = &m.fighters[0];
        p->action = c.before_action;
        p->move = c.move;
        p->move_air = 0;
        p->hitlag = 0;
        // This tick shows the aerial and the next one the landing. The landing has already lost
        // its move, so the scoring must read the move from the tick before.
        score(m);
        p->action = ACTION_LANDING;
        p->move = MOVE_NONE;
        p->lag = c.lag;
        score(m);
        tries += c.counted;
        ok += c.ok;
        // The totals are compared after every case, so a landing that should not count shows up at
        // its own line and not only in the sum.
        EXPECT_EQ(lab()->landcancel_tries, tries) << c.move << " lag " << c.lag;
        EXPECT_EQ(lab()->landcancel_ok, ok) << c.move << " lag " << c.lag;
        if (c.counted) {
            // The last result is 1 for a cancel and -1 for a miss. It is checked for counted
            // landings only, since the others do not decide it.
            EXPECT_EQ(lab()->landcancel_last, c.ok ? 1 : -1);
        }
    }
    EXPECT_EQ(tries, 2);
    panel();
    // Two landings counted and one of them cancelled: the full lag e missed, e - 1 passed. The
    // card shows 1 / 2 and 50 percent.
    EXPECT_NE(text("1 / 2"), nullptr);
    EXPECT_NE(text("50%   LAST OK"), nullptr);

    // A miss after it: red, "MISSED".
    MatchState m = *match();
    m.fighters[0].character = f1.character;
    m.fighters[0].action = ACTION_ATTACK_AIR;
    m.fighters[0].move = MOVE_NAIR;
    score(m);
    m.fighters[0].action = ACTION_LANDING;
    m.fighters[0].move = MOVE_NONE;
    m.fighters[0].lag = e;
    score(m);
    panel();
    const Lyt_RenderCommand* v = text("1 / 3");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(rgba(v->renderData.text.textColor), kRed);
    // One of three is 33.3 percent, cut to 33. The colour follows the latest landing and not the
    // rate.
    EXPECT_NE(text("33%   LAST MISSED"), nullptr);
}

TEST_F(LabPanel, BeforeTheFirstHitAndLandingTheirCardsShowOnlyDashes) {
    panel();
    std::vector<std::string> all;
    for (const Lyt_RenderCommand* t : texts()) all.push_back(text_of(t));
    // The texts come in drawing order, so the first eight are the three cards and the first key
    // cap of the hints. The empty cards for combo and land-cancel have no detail line, which this
    // exact list proves.
    const std::vector<std::string> cards(all.begin(), all.begin() + 8);
    EXPECT_EQ(cards, (std::vector<std::string>{"FRAME ADVANTAGE", "--", "LAND A HIT OR HIT A SHIELD", "COMBO", "--",
                                               "LAND-CANCEL", "--", "1"}));
    EXPECT_NE(text("SAVE"), nullptr);
    EXPECT_NE(text("STUDY MENU"), nullptr);
    EXPECT_NE(text("TAB"), nullptr);
    EXPECT_TRUE(box("LabInfo").found);
    EXPECT_FALSE(box("LabRec").found);
    // The card's three lines in their sizes and colours.
    const Lyt_RenderCommand* title = text("FRAME ADVANTAGE");
    EXPECT_FLOAT_EQ(title->renderData.text.fontSize, 15.0f);
    EXPECT_EQ(rgba(title->renderData.text.textColor), (Rgba{250, 246, 238, 178}));
    const Lyt_RenderCommand* detail = text("LAND A HIT OR HIT A SHIELD");
    EXPECT_FLOAT_EQ(detail->renderData.text.fontSize, 18.0f);
    EXPECT_EQ(rgba(detail->renderData.text.textColor), (Rgba{250, 246, 238, 204}));
    EXPECT_FLOAT_EQ(text("--")->renderData.text.fontSize, 44.0f);
    // Pads show their own buttons.
    game()->pad_mode = 1;
    panel();
    EXPECT_NE(text("←"), nullptr);
    EXPECT_NE(text("START"), nullptr);
    EXPECT_EQ(text("TAB"), nullptr);
}

// ---------------------------------------------------------------------------
// Actionable

TEST(LabActionable, FreeActionsAttacksPastTheirInterruptAndNeverInHitlag) {
    VovurovSimState f = {};
    f.character = 3;
    f.move = MOVE_NONE;
    // The jab's interrupt frame, and a move without one.
    const VovurovMove* jab = sim_move_get(3, MOVE_JAB, 0);
    // The interrupt cases are built around the jab's own frame number, so it must have one. 0
    // means that a move cannot be interrupted at all.
    ASSERT_NE(jab->interruptible, 0);
    const i32 i = jab->interruptible;
    // Looks for a move without an interrupt frame. If the character has none, the last case falls
    // back to a jab one frame too early, which is not actionable either.
    i32 plain = -1;
    for (i32 mv = 0; mv < MOVE_GRAB && plain < 0; mv++)
        if (sim_move_get(3, mv, 0)->interruptible == 0) plain = mv;
    const VovurovMove* nair = sim_move_get(3, MOVE_NAIR, 0);
    // An attack is free once frame + 2 reaches the interrupt frame: with an interrupt at 20, frame
    // 17 gives 19 and is busy, frame 18 gives 20 and is free. Hitlag overrules everything, even
    // standing.
    const struct {
        i32 action, move, frame, hitlag;
        b32 actionable;
    } cases[] = {
        {ACTION_WAIT, MOVE_NONE, 5, 0, 1},
        {ACTION_WAIT, MOVE_NONE, 5, 1, 0},  // hitlag
        {ACTION_WALK, MOVE_NONE, 0, 0, 1},
        {ACTION_RUN, MOVE_NONE, 0, 0, 1},
        {ACTION_SQUAT_RV, MOVE_NONE, 0, 0, 1},
        {ACTION_JUMP_AERIAL, MOVE_NONE, 0, 0, 1},
        {ACTION_FALL, MOVE_NONE, 0, 0, 1},
        {ACTION_GUARD, MOVE_NONE, 0, 0, 1},
        {ACTION_GUARD, MOVE_NONE, 0, 2, 0},
        {ACTION_CLIFF_WAIT, MOVE_NONE, 0, 0, 1},
        {ACTION_DAMAGE_FALL, MOVE_NONE, 0, 0, 1},
        {ACTION_KNEE_BEND, MOVE_NONE, 0, 0, 0},
        {ACTION_LANDING, MOVE_NONE, 0, 0, 0},
        {ACTION_GUARD_SET_OFF, MOVE_NONE, 0, 0, 0},
        {ACTION_ESCAPE_AIR, MOVE_NONE, 0, 0, 0},
        {ACTION_CLIFF_CATCH, MOVE_NONE, 0, 0, 0},
        {ACTION_DAMAGE, MOVE_NONE, 0, 0, 0},
        {ACTION_DAMAGE_FLY, MOVE_NONE, 0, 0, 0},
        {ACTION_DOWN_WAIT, MOVE_NONE, 0, 0, 0},
        {ACTION_REBIRTH, MOVE_NONE, 0, 0, 0},
        {ACTION_ATTACK, MOVE_JAB, i - 3, 0, 0},  // frame + 2 one short of the interrupt
        {ACTION_ATTACK, MOVE_JAB, i - 2, 0, 1},  // reached
        {ACTION_ATTACK, MOVE_JAB, i + 4, 0, 1},
        {ACTION_ATTACK, MOVE_JAB, i + 4, 3, 0},  // in hitlag
        {ACTION_ATTACK, MOVE_NONE, 40, 0, 0},
        {ACTION_ATTACK_AIR, MOVE_NAIR, nair->interruptible ? nair->interruptible - 2 : 99, 0,
         nair->interruptible != 0},
        {ACTION_ATTACK_AIR, MOVE_NAIR, nair->interruptible ? nair->interruptible - 3 : 0, 0, 0},
        {ACTION_ATTACK, plain < 0 ? MOVE_JAB : plain, plain < 0 ? i - 3 : 200, 0, 0},
    };
    // One fighter is reused for all cases, so each run sets every field that any case varies and
    // nothing carries over.
    for (const auto& c : cases) {
        f.action = c.action;
        f.move = c.move;
        f.move_air = 0;
        f.action_frame = c.frame;
        f.hitlag = c.hitlag;
        EXPECT_EQ(vovurov_is_actionable(&f), c.actionable)
            << sim_action_name(c.action) << " move " << c.move << " frame " << c.frame << " hitlag " << c.hitlag;
    }
}

TEST_F(LabPanel, AFighterBusyForFourTicksFlashesOnItsFirstFreeTickButNotAfterThree) {
    MatchState m = *match();
    free_(&m.fighters[0]);
    free_(&m.fighters[1]);
    score(m);
    ASSERT_EQ(flashes(), 0u);
    for (i32 t = 0; t < 3; t++) {
        busy(&m.fighters[0]);
        score(m);
    }
    // The counter holds the busy ticks in a row and goes back to 0 on the first free one. At 3 it
    // is one short of what a flash needs.
    EXPECT_EQ(lab()->idle_ticks[0], 3);
    free_(&m.fighters[0]);
    score(m);
    EXPECT_EQ(flashes(), 0u) << "three busy ticks do not flash";
    EXPECT_EQ(lab()->idle_ticks[0], 0);

    for (i32 t = 0; t < 4; t++) {
        // The first of the four ticks is spent in hitlag, and it counts towards the four like any
        // other busy tick.
        busy(&m.fighters[0], t == 0 ? 3 : 0);
        score(m);
        EXPECT_EQ(flashes(), 0u);
    }
    // The place is 12.5 units across and 3 up, in fixed point, so a dropped fraction would show in
    // the position.
    m.fighters[0].x = 12 * 65536 + 32768;
    m.fighters[0].y = 3 * 65536;
    free_(&m.fighters[0]);
    score(m);
    ASSERT_EQ(flashes(), 1u);
    const VfxPlacement p = fx.plays().back().p;
    const i32 h = sim_physics(m.fighters[0].character)->height / 2;
    // Dividing by 655360 takes off the 65536 of the fixed point and scales by a tenth: 12.5 units
    // become 1.25 in the view. The height is raised by half the body, so the flash sits at its
    // middle.
    EXPECT_FLOAT_EQ(p.position.x, (f32)m.fighters[0].x / 655360.0f);
    EXPECT_FLOAT_EQ(p.position.y, (f32)(m.fighters[0].y + h) / 655360.0f);
    EXPECT_FLOAT_EQ(p.position.z, 0.3f);
    EXPECT_FLOAT_EQ(p.scale, 1.3f);
    EXPECT_FLOAT_EQ(p.tint.x, 1.0f);
    EXPECT_FLOAT_EQ(p.tint.y, 1.0f);
    EXPECT_FLOAT_EQ(p.tint.z, 1.0f);
    EXPECT_FLOAT_EQ(p.tint.w, 0.9f);
    // The fields checked above are blanked and the rest is compared with a zeroed placement, so a
    // field that is set by accident is noticed as well.
    VfxPlacement rest = p;
    rest.position = vec3{};
    rest.scale = 0.0f;
    rest.tint = vec4{};
    const VfxPlacement zero = {};
    EXPECT_EQ(memcmp(&rest, &zero, sizeof rest), 0) << "every other field is zero";
    score(m);
    EXPECT_EQ(flashes(), 1u) << "only the first free tick";

    // The dummy flashes the same way.
    for (i32 t = 0; t < 5; t++) {
        busy(&m.fighters[1]);
        score(m);
    }
    free_(&m.fighters[1]);
    score(m);
    EXPECT_EQ(flashes(), 2u);
}

TEST_F(LabPanel, NoFlashWithTheOptionOffNorFromAFighterInRebirth) {
    MatchState m = *match();
    free_(&m.fighters[0]);
    free_(&m.fighters[1]);
    score(m);
    lab()->actionable_flash = 0;
    // Six busy ticks are more than enough for a flash, so its absence is due to the option alone.
    for (i32 t = 0; t < 6; t++) {
        busy(&m.fighters[0]);
        score(m);
    }
    free_(&m.fighters[0]);
    score(m);
    EXPECT_EQ(flashes(), 0u);
    EXPECT_EQ(lab()->idle_ticks[0], 0) << "the count restarts even without a flash";

    lab()->actionable_flash = 1;
    // Rebirth is not actionable, so the count climbs one a tick to 40. Without a first free tick
    // there is nothing to flash on, however long it lasts.
    for (i32 t = 0; t < 40; t++) {
        m.fighters[0].action = ACTION_REBIRTH;
        m.fighters[0].hitlag = 0;
        score(m);
    }
    EXPECT_EQ(flashes(), 0u);
    EXPECT_EQ(lab()->idle_ticks[0], 40);
}

// ---------------------------------------------------------------------------
// Recorder line, panel switches and the toast

TEST_F(LabPanel, TheRecorderLineReadsTheTakeWhileRecordingOrPlaying) {
    panel();
    EXPECT_FALSE(box("LabRec").found);

    lab()->rec_mode = LAB_REC_RECORDING;
    lab()->record_vovurov = LAB_RECORD_P2;
    // Ticks are shown as seconds at sixty a second: 90 reads 1.5, and 7, which is 0.117, reads
    // 0.1.
    lab()->rec_frame = 90;
    // The line blinks with the game clock: at full strength in the first half of each second, as
    // at .25, and with alpha 140 in the second half, as at .75.
    game()->time = 10.25f;
    panel();
    EXPECT_TRUE(box("LabRec").found);
    const Lyt_RenderCommand* r = text("● REC P2   1.5 / 20 S");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rgba(r->renderData.text.textColor), (Rgba{255, 70, 60, 255}));
    EXPECT_FLOAT_EQ(r->renderData.text.fontSize, 28.0f);
    game()->time = 10.75f;  // the second half of the second: dimmed
    panel();
    r = text("● REC P2   1.5 / 20 S");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rgba(r->renderData.text.textColor), (Rgba{255, 70, 60, 140}));

    lab()->record_vovurov = LAB_RECORD_P1;
    lab()->rec_frame = 7;
    panel();
    EXPECT_NE(text("● REC P1   0.1 / 20 S"), nullptr);

    lab()->rec_mode = LAB_REC_PLAYING;
    lab()->rec_frame = 60;
    lab()->rec_length[0] = 120;
    // The two players' takes differ in length and the longer one sets the total: 180 ticks give
    // 3.0 seconds, not the 2.0 of the other.
    lab()->rec_length[1] = 180;
    lab()->loop_playback = 1;
    panel();
    r = text("PLAY   1.0 / 3.0 S   LOOP");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rgba(r->renderData.text.textColor), kGreen);
    lab()->loop_playback = 0;
    panel();
    EXPECT_NE(text("PLAY   1.0 / 3.0 S"), nullptr);
}

TEST_F(LabPanel, ThePanelStandsAtItsOffsetsAndTheRecorderLineAndToastAboveItMoveNoCard) {
    panel();
    const Lyt_BoundingBox info = box("LabInfo").boundingBox;
    EXPECT_FLOAT_EQ(info.x, 44.0f);  // no safe-area insets in the test window
    EXPECT_FLOAT_EQ(info.y, 140.0f);
    // The cards are measured before the recorder line and the toast appear, so the check can show
    // that neither pushes them down.
    const Lyt_BoundingBox cards = box("LabCards").boundingBox;
    lab()->rec_mode = LAB_REC_RECORDING;
    lab_toast(lab(), LAB_MSG_RECORDING_P2);
    panel();
    EXPECT_FLOAT_EQ(box("LabCards").boundingBox.y, cards.y);
    const Lyt_BoundingBox rec = box("LabRec").boundingBox;
    const Lyt_BoundingBox toast = box("LabToast").boundingBox;
    // From top to bottom come the toast, the recorder line and the panel, without overlap;
    // touching edges are allowed.
    EXPECT_LE(rec.y + rec.height, info.y);
    EXPECT_LE(toast.y + toast.height, rec.y);
    EXPECT_FLOAT_EQ(rec.x, info.x);
}

TEST_F(LabPanel, WithTheInfoPanelOffOnlyTheRecorderLineAndTheToastAreDrawn) {
    lab()->info_panel = 0;
    lab()->rec_mode = LAB_REC_PLAYING;
    lab()->rec_frame = 30;
    lab()->rec_length[0] = 60;
    lab()->loop_playback = 0;
    lab_toast(lab(), LAB_MSG_STATE_SAVED);
    panel();
    std::vector<std::string> all;
    for (const Lyt_RenderCommand* t : texts()) all.push_back(text_of(t));
    // Sorted so that the comparison does not depend on drawing order. The expected list has to be
    // in sorted order too.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"PLAY   0.5 / 1.0 S", LAB_MSG_STATE_SAVED}));

    // A running drill shows its own panel instead of the cards, whatever INFO PANEL says.
    lab()->info_panel = 1;
    lab()->drill = LAB_DRILL_WAVEDASH;
    panel();
    EXPECT_EQ(text("FRAME ADVANTAGE"), nullptr);
    // The menu hint may appear only together with the drill panel, so its presence is compared
    // with whether that panel was laid out.
    EXPECT_EQ(text("STUDY MENU") != nullptr, box("LabDrill").found) << "only the drill panel's own hints";
    EXPECT_NE(text("PLAY   0.5 / 1.0 S"), nullptr);
    EXPECT_NE(text(LAB_MSG_STATE_SAVED), nullptr);
}

TEST_F(LabPanel, TheToastCountsDownAndFadesOverItsLastThreeTenths) {
    lab_toast(lab(), LAB_MSG_POSITIONS_RESET);
    panel(0.25f);
    // The time is taken off in the same frame that draws the toast, so one frame of 0.25 already
    // shows in the rest.
    EXPECT_FLOAT_EQ(lab()->toast_time, LAB_TOAST_SECONDS - 0.25f);
    const Lyt_RenderCommand* t = text(LAB_MSG_POSITIONS_RESET);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rgba(t->renderData.text.textColor), kOrange);
    EXPECT_FLOAT_EQ(t->renderData.text.fontSize, 24.0f);

    lab()->toast_time = 0.25f;
    panel(0.1f);
    EXPECT_NEAR(lab()->toast_time, 0.15f, 1e-6f);
    t = text(LAB_MSG_POSITIONS_RESET);
    ASSERT_NE(t, nullptr);
    // At about 0.15 seconds left the toast is halfway through its fade of 0.3, so alpha is 255 *
    // 0.5, cut to 127. The expected value uses the stored time, which keeps its float rounding the
    // same.
    EXPECT_EQ(rgba(t->renderData.text.textColor), (Rgba{232, 69, 44, (i32)(255.0f * (lab()->toast_time / 0.3f))}));
    EXPECT_EQ(rgba(t->renderData.text.textColor).a, 127);

    panel(0.2f);
    // 0.15 less 0.2 would be negative; it stops at exactly 0 and the text is no longer drawn.
    EXPECT_EQ(lab()->toast_time, 0.0f);
    EXPECT_EQ(text(LAB_MSG_POSITIONS_RESET), nullptr);
    panel(0.2f);
    EXPECT_EQ(lab()->toast_time, 0.0f) << "never below zero";
}

// ---------------------------------------------------------------------------
// Picture

// The study from the start-up picks: P1 has just measured +3 on the dummy's shield, landed a
// three-hit combo and a land-cancel in two tries, and saved the state ("STATE SAVED").
TEST(VovurovUiPictures, TheStudyInfoPanelWithAMeasureAComboAndAToast) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", "3 5 l");
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_study_data").c_str());
    picture_run(
        "ui_study",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                EXPECT_EQ(game->screen, SCREEN_MATCH);
                EXPECT_EQ(game->lab.on, 1);
                match_start_local(game, 1);
                // The results are written after the match has started, so starting it cannot
                // overwrite them. They are made to agree with each other, as a real measurement
                // would: 103 - 100 = 3.
                LabState* lab = &game->lab;
                lab->adv_attacker = 0;
                lab->adv_on_shield = 1;
                lab->adv_attacker_ready = 100;
                lab->adv_defender_ready = 103;
                lab->adv_done = 1;
                lab->adv_frames = 3;
                lab->combo_hits = 3;
                lab->combo_damage = 27;
                lab->combo_live = 0;
                lab->landcancel_ok = 1;
                lab->landcancel_tries = 2;
                lab->landcancel_last = 1;
            }
            // Saved half a second before the shot at frame 60, so the toast is still on screen in
            // the picture.
            if (since == 30) lab_save_state(game);
            return since == 60;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_MATCH);
            EXPECT_EQ(game->lab.menu_open, 0);
            // More than half a second left means the toast has not reached its fade of the last
            // 0.3 seconds, so the picture shows it at full strength.
            EXPECT_GT(game->lab.toast_time, 0.5f);
            EXPECT_STREQ(game->lab.toast.value, LAB_MSG_STATE_SAVED);
            picture_expect(shot, "ui_study_info.png");
        });
}

}  // namespace
