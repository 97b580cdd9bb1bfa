/*
 * Looks up scripted input in two constant tables of tick spans, one per player. Nothing is kept
 * between calls, so ticks may be asked for in any order. Both scripts run out early: after tick
 * 202 for player 0 and 299 for player 1 the input stays neutral.
 */
#include "src/vovurov/sim/sim_demo.h"

struct DemoSpan {
    u32 first, last;  // inclusive ticks
    i8 stick_x, stick_y;
    u8 trigger;
    u16 buttons;
};

// Player 1 walks and turns, jumps, wavedashes, hops onto a platform and drops.
static const DemoSpan DEMO_P1[] = {
    {0, 19, 80, 0, 0, 0},
    {20, 29, -80, 0, 0, 0},
    {30, 39, 80, 0, 0, 0},
    {70, 71, 0, 0, 0, VOVUROV_BUTTON_JUMP},
    {72, 75, 56, 0, 0, 0},
    {76, 81, 56, -56, 140, VOVUROV_BUTTON_SHIELD_R},
    {120, 131, 0, 0, 0, VOVUROV_BUTTON_JUMP},
    {132, 159, 40, 0, 0, 0},
    {160, 161, 0, 0, 0, VOVUROV_BUTTON_JUMP},
    {200, 202, 0, -80, 0, 0},
};

// Player 2 walks in, hops, crouches and runs across.
static const DemoSpan DEMO_P2[] = {
    {0, 39, -40, 0, 0, 0},
    {40, 41, 0, 0, 0, VOVUROV_BUTTON_JUMP},
    {42, 69, -60, 0, 0, 0},
    {130, 131, 0, -80, 0, 0},
    {132, 299, 80, 0, 0, 0},
};

VovurovInput sim_demo_input(u32 tick, i32 player) {
    VovurovInput in = {};
    if (player != 0 && player != 1) return in;
    const DemoSpan* spans = player == 0 ? DEMO_P1 : DEMO_P2;
    u32 count = player == 0 ? (u32)QV_ARRAY_COUNT(DEMO_P1) : (u32)QV_ARRAY_COUNT(DEMO_P2);
    // The first matching span wins, so an overlapping later one would be hidden. Player 0 holds
    // stick 56, 0 at tick 75; tick 76 brings the trigger.
    for (u32 i = 0; i < count; i++) {
        if (tick >= spans[i].first && tick <= spans[i].last) {
            in.stick_x = spans[i].stick_x;
            in.stick_y = spans[i].stick_y;
            in.trigger = spans[i].trigger;
            in.buttons = spans[i].buttons;
            break;
        }
    }
    return in;
}
