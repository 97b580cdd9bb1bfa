// The study's four drills: their set-ups, judges, verdicts and score, the restore after an attempt
// and the drill panel.
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/stages.h"

// Sets up, judges and scores the four practice drills. lab_drill_start builds a fresh match,
// applies the drill's set-up and keeps that match as the restore point. After each tick
// lab_drill_judge compares P1, or the dummy in a tech chase, before and after the step, and the
// judges end an attempt through lab_drill_verdict. A verdict with a delay makes
// lab_drill_reset_tick put the start back later; one without lets the match run on. The judges
// share drill_armed, drill_count, drill_mark and drill_mark2, whose meaning differs from drill to
// drill.
#define LAB_DRILL_KINDS 4
#define LAB_LEDGE_INTANGIBLE 37        // as the simulation's own ledge catch gives
#define LAB_LANDCANCEL_LATE_TICKS 16   // ticks after a landing that a late L is still judged
#define LAB_WAVEDASH_DODGE_TICKS 12    // a dodge longer than this never met the ground
#define LAB_WAVEDASH_AIR_TICKS 20      // air ticks without a dodge before the attempt is over
#define LAB_LEDGEDASH_MAX_TICKS 150
#define LAB_LEDGEDASH_DROP FX(70)      // below the ledge's top by this much: the stage is missed
#define LAB_TECH_CHASE_PERCENT 80
#define LAB_DRILL_MESSAGE_BYTES 64
#define LAB_DRILL_PANEL_WIDTH 520.0f
#define LAB_DRILL_CARD_WIDTH 300.0f    // as wide as the info panel's cards

static const char* const DRILL_NAMES[LAB_DRILL_KINDS] = {"LAND-CANCEL", "WAVEDASH", "LEDGEDASH", "TECH CHASE"};
static const char* const DRILL_INSTRUCTIONS[LAB_DRILL_KINDS] = {
    "SHORT HOP AN AERIAL AND PRESS L IN THE 7 FRAMES BEFORE YOU LAND",
    "JUMP, THEN AIR DODGE DOWN AND SIDEWAYS INTO THE GROUND RIGHT AWAY",
    "DROP, DOUBLE JUMP AND WAVELAND ONTO THE STAGE WHILE STILL INTANGIBLE",
    "THEY FALL IN TUMBLE: READ THE TECH, THEN HIT OR GRAB THEM BEFORE THEY CAN ACT",
};
// What the dummy did in a tech chase (drill_count).
static const char* const TECH_CHASE_READS[4] = {"TECHED IN PLACE", "ROLLED TOWARD YOU", "ROLLED AWAY",
                                                "MISSED THE TECH"};

const char* lab_drill_name(i32 drill) {
    // Drill ids count from 1 and the tables from 0, so drill 2 reads entry 1, and LAB_DRILL_NONE
    // gives the empty string instead of an index of -1.
    return drill >= 1 && drill <= LAB_DRILL_KINDS ? DRILL_NAMES[drill - 1] : "";
}

const char* lab_drill_instructions(i32 drill) {
    return drill >= 1 && drill <= LAB_DRILL_KINDS ? DRILL_INSTRUCTIONS[drill - 1] : "";
}

// The ledge a ledgedash starts from: the left one (the first when its side is negative).
static i32 drill_ledge_index(const StageLayout* st) { return st->ledges[0].outward < 0 ? 0 : 1; }

// Hangs the fighter on the ledge the way the simulation's ledge catch does.
static void drill_hang(VovurovSimState* f) {
    const StageLayout* st = sim_fighter_stage(f);
    const i32 i = drill_ledge_index(st);
    const StageLedge& l = st->ledges[i];
    // The ledge index, the position and the missing ground have to agree, because the match is
    // kept with this pose as the drill's start and copied back for each new attempt.
    f->ledge = i;
    f->x = l.hang_x;
    // The fighter's y sits three quarters of its height below the ledge: a height of 40 units puts
    // it 30 units under the top.
    f->y = l.y - sim_physics(f->character)->height * 3 / 4;
    f->vx = f->vy = 0;
    f->kb_vx = f->kb_vy = 0;
    f->ground = -1;
    // Outward points off the stage, so the negated side faces the stage: the left ledge with
    // outward -1 gives facing 1.
    f->facing = -l.outward;
    f->jumps_used = 0;
    f->fastfall = 0;
    f->float_ticks = 0;
    f->intangible = LAB_LEDGE_INTANGIBLE;
    vovurov_set_action(f, ACTION_CLIFF_CATCH);
}

// P1 to the left of centre, the dummy tumbling from above its start toward the floor.
static void drill_tech_chase_setup(VovurovGame* game) {
    LabState* lab = &game->lab;
    // These options replace what the player had chosen in the menu and nothing here saves the old
    // ones, so they stay in force after the drill ends.
    lab->cpu_behaviour = LAB_CPU_STAND;
    lab->cpu_di = LAB_DI_NONE;
    lab->cpu_tech = LAB_TECH_RANDOM;
    lab->after_hitstun = LAB_AFTER_NONE;
    lab->cpu_percent = LAB_TECH_CHASE_PERCENT;
    // lab_drill_start has already written the old percentage into the damage, so the 80 set just
    // above must be written again.
    lab_apply_percent(game, 1);

    VovurovSimState* p1 = &game->match.fighters[0];
    p1->x = FX(-20);
    p1->facing = 1;

    VovurovSimState* p2 = &game->match.fighters[1];
    p2->x = 0;
    // The height is added to the y of the fresh match, so the dummy starts 30 units above its own
    // starting height.
    p2->y += FX(30);
    p2->facing = -1;
    p2->ground = -1;
    p2->vx = p2->vy = 0;
    p2->kb_vx = p2->kb_vy = 0;
    p2->jumps_used = 0;
    p2->fastfall = 0;
    p2->float_ticks = 0;
    vovurov_set_action(p2, ACTION_DAMAGE_FALL);
}

static void drill_watch_again(LabState* lab) {
    // A ledgedash is watched from the first tick because P1 already hangs on the ledge. The other
    // drills arm themselves on an event: an uncancelled landing, a jump squat or the dummy's tech.
    // This reads lab->drill, so the drill has to be set before the call.
    lab->drill_armed = lab->drill == LAB_DRILL_LEDGEDASH;
    // -1 means "not seen yet" in all three, which keeps it apart from a count of 0.
    lab->drill_count = lab->drill_mark = lab->drill_mark2 = -1;
}

void lab_drill_start(VovurovGame* game, i32 drill) {
    // A bad id leaves before anything is changed, so the current match and a running drill go on
    // untouched.
    if (drill < 1 || drill > LAB_DRILL_KINDS) {
        QV_ERROR("vovurov", LAB_MSG_DRILL_BAD, drill);
        return;
    }
    LabState* lab = &game->lab;
    lab->rec_mode = LAB_REC_IDLE;
    // The new match comes first, since the percentages and the set-ups write into its fighters.
    match_start_local(game, 1);
    lab_apply_percent(game, 0);
    lab_apply_percent(game, 1);
    lab_clear_reactions(lab);

    lab->drill = drill;
    // Zeroing the tries also restarts the dummy's random DI and tech choices, whose seeds include
    // drill_tries.
    lab->drill_tries = lab->drill_successes = lab->drill_streak = lab->drill_best = lab->drill_last = 0;
    string64_set_cstr(&lab->drill_message, "");
    lab->drill_reset = 0;
    lab->drill_x = 0;
    if (drill == LAB_DRILL_LEDGEDASH) drill_hang(&game->match.fighters[0]);
    if (drill == LAB_DRILL_TECH_CHASE) drill_tech_chase_setup(game);

    // Copied after the set-up, so a restore brings back the ledge hang or the tumbling dummy and
    // not the plain opening of the match.
    lab->drill_start = game->match;
    drill_watch_again(lab);
    lab_toast(lab, lab_drill_name(drill));
}

void lab_drill_end(VovurovGame* game) {
    LabState* lab = &game->lab;
    lab->drill = LAB_DRILL_NONE;
    // Clearing the countdown stops a restore that was still pending from pulling the match back
    // after the drill is over.
    lab->drill_reset = 0;
    lab->drill_armed = 0;
    lab_toast(lab, LAB_MSG_DRILL_ENDED);
}

void lab_drill_verdict(LabState* lab, b32 success, const char* message, i32 reset_delay) {
    lab->drill_tries += 1;
    if (success) {
        lab->drill_successes += 1;
        lab->drill_streak += 1;
        if (lab->drill_streak > lab->drill_best) lab->drill_best = lab->drill_streak;
        // 1 is a success, -1 a failure and 0 no attempt yet; the panel picks the message colour
        // from the sign.
        lab->drill_last = 1;
    } else {
        lab->drill_streak = 0;
        lab->drill_last = -1;
    }
    string64_set_cstr(&lab->drill_message, message ? message : "");
    // Disarming ends the attempt, so the judges that wait for an armed drill cannot book it twice.
    lab->drill_armed = 0;
    lab->drill_reset = reset_delay > 0 ? reset_delay : 0;
}

void lab_drill_reset_tick(VovurovGame* game) {
    LabState* lab = &game->lab;
    // A countdown of 0 means nothing is pending, so a verdict without a delay never leads to a
    // restore.
    if (lab->drill == LAB_DRILL_NONE || lab->drill_reset <= 0) return;
    lab->drill_reset -= 1;
    // The restore fires only on the step from 1 to 0: with a delay of 30, 29 ticks just count down
    // and the 30th puts the match back. The score and the last message are not part of the match
    // and survive it.
    if (lab->drill_reset != 0) return;
    game->match = lab->drill_start;
    lab_clear_reactions(lab);
    drill_watch_again(lab);
}

void lab_drill_judge(VovurovGame* game, const MatchState* previous) {
    LabState* lab = &game->lab;
    // While a restore is pending the attempt is already booked, and what the fighters do until
    // then must not count.
    if (lab->drill == LAB_DRILL_NONE || lab->drill_reset > 0) return;
    const VovurovSimState* before = &previous->fighters[0];
    const VovurovSimState* now = &game->match.fighters[0];
    switch (lab->drill) {
        case LAB_DRILL_LAND_CANCEL: lab_judge_landcancel(game, before, now); break;
        case LAB_DRILL_WAVEDASH: lab_judge_wavedash(game, before, now); break;
        case LAB_DRILL_LEDGEDASH: lab_judge_ledgedash(game, before, now); break;
        case LAB_DRILL_TECH_CHASE: lab_judge_tech_chase(game, previous, &game->match); break;
        default: break;
    }
}

// The fighter entered action on this tick: it is new, or the same one restarted.
static b32 entered(const VovurovSimState* before, const VovurovSimState* now, i32 action) {
    // A restart of the same action shows only in its frame counter running backwards, for example
    // from 12 to 0.
    return now->action == action && (before->action != action || now->action_frame < before->action_frame);
}

static b32 shield_held(const VovurovSimState* f) { return (f->prev_buttons & VOVUROV_BUTTONS_SHIELD) != 0; }

// L or R pressed on this tick: held now, neither held on the tick before.
static b32 shield_fresh(const VovurovSimState* before, const VovurovSimState* now) {
    return shield_held(now) && !shield_held(before);
}

// drill_count holds the ticks since the last fresh L in the aerial, -1 without one. drill_armed
// marks the late window after an uncancelled landing, and drill_mark counts its ticks.
void lab_judge_landcancel(VovurovGame* game, const VovurovSimState* before, const VovurovSimState* now) {
    LabState* lab = &game->lab;
    char text[LAB_DRILL_MESSAGE_BYTES];
    const b32 fresh = shield_fresh(before, now);
    // Counting before the press check makes the press tick 0: L on tick 10 and a landing on tick
    // 13 read as 3 frames before landing. A second press in the same aerial starts the count
    // again.
    if (lab->drill_count >= 0) lab->drill_count += 1;
    if (fresh && now->action == ACTION_ATTACK_AIR) lab->drill_count = 0;

    if (lab->drill_armed) {
        // The late window after a landing with neither a cancel nor an earlier press.
        lab->drill_mark += 1;
        // The press is checked before the time limit, so an L on the 16th tick is still reported
        // as too late and not as missing.
        if (fresh) {
            format_to_bufferf(text, sizeof text, LAB_MSG_LC_TOO_LATE, lab->drill_mark);
            lab_drill_verdict(lab, 0, text, 0);
        } else if (lab->drill_mark >= LAB_LANDCANCEL_LATE_TICKS) {
            lab_drill_verdict(lab, 0, LAB_MSG_LC_NO_PRESS, 0);
        }
        return;
    }

    // Only the step from an aerial into a landing is judged. The move is read from before, the
    // last state in which the aerial was still running.
    if (before->action != ACTION_ATTACK_AIR || now->action != ACTION_LANDING) return;
    if (before->move < 0 || before->move >= SIM_MOVE_COUNT) return;
    // e is the aerial's full landing lag, d the character's ordinary one and f the lag this
    // landing really got. With e 20 and d 4, f 10 is a cancel, f 20 a miss and f 4 an auto-cancel
    // that is not scored.
    const i32 e = sim_move_get(before->character, before->move, before->move_air)->landing_lag;
    const i32 d = sim_physics(before->character)->landing_lag;
    const i32 f = now->lag;
    // An aerial without lag to cancel, an auto-cancelled landing or a float landing says nothing.
    if (d >= e || f == d || f < 2) return;
    const i32 b = lab->drill_count;
    lab->drill_count = -1;
    if (f < e) {
        // Without a press seen in the aerial the cancelling press came on the landing tick itself.
        format_to_bufferf(text, sizeof text, LAB_MSG_LC_CANCELLED, b < 0 ? 0 : b, f, e);
        lab_drill_verdict(lab, 1, text, 0);
    } else if (b < 0) {
        // The player may still press L late, so the verdict waits for the window at the top of
        // this function.
        lab->drill_armed = 1;
        lab->drill_mark = 0;
    } else {
        format_to_bufferf(text, sizeof text, LAB_MSG_LC_TOO_EARLY, b);
        lab_drill_verdict(lab, 0, text, 0);
    }
}

static const char* wavedash_rating(i32 air_tick) {
    // Air tick 1 is PERFECT, 2 and 3 are GOOD and 4 onward is LATE. The verdict's limit of under 4
    // has to move together with these bounds.
    if (air_tick <= 1) return "PERFECT";
    return air_tick <= 3 ? "GOOD" : "LATE";
}

// drill_mark counts air ticks since the jump, drill_count keeps the air tick of the dodge,
// drill_mark2 counts the dodge's own ticks and drill_x is where the slide is measured from.
void lab_judge_wavedash(VovurovGame* game, const VovurovSimState* before, const VovurovSimState* now) {
    LabState* lab = &game->lab;
    // A new jump squat starts a new attempt and drops an unfinished one without booking it.
    if (entered(before, now, ACTION_KNEE_BEND)) {
        lab->drill_armed = 1;
        lab->drill_mark = lab->drill_mark2 = lab->drill_count = -1;
    }
    if (!lab->drill_armed) return;

    if (entered(before, now, ACTION_JUMP)) lab->drill_mark = 0;
    // The tick that enters the jump is counted too if the fighter is already airborne, so the
    // jump's first air tick is 1.
    if (lab->drill_mark >= 0 && now->ground < 0) lab->drill_mark += 1;
    // A dodge seen before any air tick was counted is taken as air tick 1.
    const i32 air_tick = lab->drill_mark > 0 ? lab->drill_mark : 1;
    if (lab->drill_count < 0 && entered(before, now, ACTION_ESCAPE_AIR)) {
        lab->drill_count = air_tick;
        lab->drill_mark2 = 0;
        lab->drill_x = now->x;
    } else if (lab->drill_count < 0 && entered(before, now, ACTION_LANDING_SPECIAL)) {
        // The dodge met the ground on the tick it began.
        lab->drill_count = air_tick;
        // The dodge and the landing share this tick, so the slide is measured from the position
        // before it.
        lab->drill_x = before->x;
    }

    if (now->action == ACTION_ESCAPE_AIR && lab->drill_mark2 >= 0) {
        // The entry tick already counts as 1, so the attempt fails on the 13th tick of a dodge
        // that is still in the air.
        lab->drill_mark2 += 1;
        if (lab->drill_mark2 > LAB_WAVEDASH_DODGE_TICKS) lab_drill_verdict(lab, 0, LAB_MSG_WD_NO_GROUND, 0);
    } else if (before->action == ACTION_LANDING_SPECIAL && now->action != ACTION_LANDING_SPECIAL &&
               lab->drill_count > 0) {
        char text[LAB_DRILL_MESSAGE_BYTES];
        // The subtraction is done in 64 bits so that two far apart positions cannot overflow;
        // dividing by FX_ONE then gives stage units.
        const i64 slide = (i64)now->x - (i64)lab->drill_x;
        const f64 units = (f64)(slide < 0 ? -slide : slide) / (f64)FX_ONE;
        format_to_bufferf(text, sizeof text, LAB_MSG_WD_SLID, wavedash_rating(lab->drill_count), lab->drill_count,
                          fmt_float_p(units, 2));
        lab_drill_verdict(lab, lab->drill_count < 4, text, 0);
    } else if (entered(before, now, ACTION_LANDING) ||
               (lab->drill_count < 0 && lab->drill_mark > LAB_WAVEDASH_AIR_TICKS)) {
        lab_drill_verdict(lab, 0, LAB_MSG_WD_NO_DODGE, 0);
    }
}

void lab_judge_ledgedash(VovurovGame* game, const VovurovSimState* before, const VovurovSimState* now) {
    LabState* lab = &game->lab;
    if (!lab->drill_armed) return;
    const i32 a = now->action;
    // Hanging on the ledge costs nothing: the clock starts on the first tick off it, which counts
    // as 1. Jump and dodge are reported on that clock.
    if (lab->drill_count == -1 && (a == ACTION_CLIFF_CATCH || a == ACTION_CLIFF_WAIT)) return;
    if (lab->drill_count < 0) lab->drill_count = 0;
    lab->drill_count += 1;
    if (lab->drill_mark == -1 && (entered(before, now, ACTION_JUMP_AERIAL) || entered(before, now, ACTION_CLIFF_JUMP))) {
        lab->drill_mark = lab->drill_count;
    }
    if (lab->drill_mark2 == -1 && entered(before, now, ACTION_ESCAPE_AIR)) lab->drill_mark2 = lab->drill_count;

    const b32 landed = now->ground >= 0 && before->ground < 0;
    if (landed) {
        if (a == ACTION_LANDING_SPECIAL && before->action == ACTION_ESCAPE_AIR) {
            char text[LAB_DRILL_MESSAGE_BYTES];
            // The intangibility left on the landing tick decides: 5 ticks left is a success shown
            // as GALINT 5, 0 left is a failure even with a clean waveland.
            format_to_bufferf(text, sizeof text, LAB_MSG_LD_GALINT, now->intangible, lab->drill_mark,
                              lab->drill_mark2);
            // The take counts 60 ticks to a second, so 45 leaves the result on screen for three
            // quarters of a second before the ledge comes back.
            lab_drill_verdict(lab, now->intangible > 0, text, 45);
        } else {
            lab_drill_verdict(lab, 0, LAB_MSG_LD_NO_WAVELAND, 45);
        }
        return;
    }
    const StageLayout* st = sim_fighter_stage(now);
    const i32 top = st->ledges[drill_ledge_index(st)].y;
    // The early return above covers the first hang, so a catch or wait seen here means P1 left the
    // ledge and came back to it.
    if (a == ACTION_CLIFF_CATCH || a == ACTION_CLIFF_WAIT) {
        lab_drill_verdict(lab, 0, LAB_MSG_LD_REGRABBED, 30);
    } else if (a == ACTION_CLIFF_CLIMB || a == ACTION_CLIFF_ESCAPE || a == ACTION_CLIFF_ATTACK) {
        lab_drill_verdict(lab, 0, LAB_MSG_LD_GOT_UP, 30);
    } else if (a == ACTION_DEAD || (i64)now->y < (i64)top - LAB_LEDGEDASH_DROP ||
               lab->drill_count > LAB_LEDGEDASH_MAX_TICKS) {
        lab_drill_verdict(lab, 0, LAB_MSG_LD_MISSED, 20);
    }
}

void lab_judge_tech_chase(VovurovGame* game, const MatchState* before, const MatchState* now) {
    LabState* lab = &game->lab;
    const VovurovSimState* was = &before->fighters[1];
    const VovurovSimState* dummy = &now->fighters[1];
    // Until the dummy has touched down nothing is scored. This tick only stores what it did, as an
    // index into TECH_CHASE_READS, and the chase is judged from the next tick on.
    if (!lab->drill_armed) {
        i32 read = -1;
        if (entered(was, dummy, ACTION_DOWN_BOUND)) {
            read = 3;
        } else if (entered(was, dummy, ACTION_PASSIVE)) {
            read = 0;
        } else if (entered(was, dummy, ACTION_PASSIVE_ROLL)) {
            // A roll is taken to go against the dummy's facing. With P1 at -20 and the dummy at 0,
            // toward_p1 is -1, so facing 1 reads as rolled toward and facing -1 as rolled away.
            const i32 toward_p1 = now->fighters[0].x > dummy->x ? 1 : -1;
            read = dummy->facing == -toward_p1 ? 1 : 2;
        }
        if (read >= 0) {
            lab->drill_armed = 1;
            lab->drill_count = read;
        }
        return;
    }
    const i32 read = lab->drill_count >= 0 && lab->drill_count <= 3 ? lab->drill_count : 3;
    // Both signs are needed: hitlag that has just begun marks a new contact, and the higher damage
    // shows that the hit went through.
    const b32 struck = dummy->hitlag > 0 && was->hitlag == 0 && dummy->damage > was->damage;
    char text[LAB_DRILL_MESSAGE_BYTES];
    // Tested before the dummy's freedom to act, so a hit on the very tick it recovers still counts
    // as caught.
    if (struck || entered(was, dummy, ACTION_CAPTURE_WAIT)) {
        format_to_bufferf(text, sizeof text, LAB_MSG_TC_CAUGHT, TECH_CHASE_READS[read]);
        lab_drill_verdict(lab, 1, text, 60);
    } else if (vovurov_is_actionable(dummy)) {
        format_to_bufferf(text, sizeof text, LAB_MSG_TC_GOT_AWAY, TECH_CHASE_READS[read]);
        lab_drill_verdict(lab, 0, text, 30);
    }
}

void lab_drill_panel(VovurovGame* game, Arena* arena) {
    const LabState* lab = &game->lab;
    if (lab->drill < 1 || lab->drill > LAB_DRILL_KINDS) return;
    UIElementDecl panel = {};
    panel.id = menu_id("LabDrill", 0, 0);
    panel.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    panel.layout.sizing.width = menu_fixed(LAB_DRILL_PANEL_WIDTH);
    panel.layout.childGap = 6;
    Lyt__OpenElement();
    ui_configure(&panel, __FILE__, __LINE__);

    menu_text(game, "DRILL", 15.0f, menu_warm_white(178), 600, 4.0f);
    menu_text(game, lab_drill_name(lab->drill), 52.0f, menu_warm_white(255), 900, 3.0f);
    UITextStyle wrapped;
    menu_label_style(&wrapped, game, 18.0f, menu_warm_white(216), 500, 2.0f);
    wrapped.wrap_mode = LYT_TEXT_WRAP_WORDS;
    const char* how = lab_drill_instructions(lab->drill);
    const u32 how_length = (u32)cstr_length(how);
    ui_text(Lyt_String{false, (i32)how_length, ui_frame_strdup(how, how_length)}, &wrapped);

    String value = {}, detail = {};
    Allocator a;
    // Without a try there is nothing to divide by, so the fixed texts are shown. Their lengths are
    // written by hand and must follow any change of the wording.
    if (arena && lab->drill_tries > 0) {
        arena_allocator(&a, arena);
        value = string_formatf(&a, "% / %", lab->drill_successes, lab->drill_tries);
        // Each % is a placeholder, so the percent sign itself is passed in as a character. The
        // rate is cut to a whole number: 2 of 3 shows 66%.
        detail = string_formatf(&a, "%%   STREAK %   BEST %", lab->drill_successes * 100 / lab->drill_tries, '%',
                                lab->drill_streak, lab->drill_best);
    } else {
        value = String{(char*)"0 / 0", 5};
        detail = String{(char*)"WAITING FOR YOUR FIRST TRY", 26};
    }
    // The card keeps the info panel's card width, clear of P1 at its start.
    UIElementDecl card = {};
    card.id = menu_id("LabDrillScore", 0, 0);
    card.layout.sizing.width = menu_fixed(LAB_DRILL_CARD_WIDTH);
    card.layout.padding.top = 4;
    Lyt__OpenElement();
    ui_configure(&card, __FILE__, __LINE__);
    lab_card(game, "SCORE", value, menu_warm_white(255), detail);
    Lyt__CloseElement();

    // Before the first verdict there is no message to show and no colour to choose.
    if (lab->drill_last != 0) {
        const Lyt_Color colour = lab->drill_last > 0 ? menu_rgba(124, 224, 150, 255) : menu_rgba(255, 112, 92, 255);
        menu_label_fit(game, lab->drill_message.value, lab->drill_message.len, 26.0f, colour, 700, 1.0f,
                       LAB_DRILL_PANEL_WIDTH);
    }

    UIElementDecl hints = {};
    hints.id = menu_id("LabDrillHints", 0, 0);
    hints.layout.childGap = 18;
    hints.layout.padding.top = 10;
    hints.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    Lyt__OpenElement();
    ui_configure(&hints, __FILE__, __LINE__);
    const b32 pad = game->pad_mode != 0;
    menu_hint(game, pad ? "START" : "TAB", "STUDY MENU", pad, 0.9f);
    menu_hint(game, pad ? "→" : "2", "LOAD", pad, 0.9f);
    Lyt__CloseElement();

    Lyt__CloseElement();
}
