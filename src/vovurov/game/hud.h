// The match HUD: the shade, the clock, one card per player, the phase banner and the online
// status, redeclared every frame from the game state on the match, online-match and replay
// screens. Main lane, inside the UI frame; nothing without a UI system.
//
//   hud_draw(game, elapsed);
#pragma once

#include "qv/src/engine/ui/layout.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

struct VovurovGame;

void hud_draw(VovurovGame* game, f32 time);
void hud_card(VovurovGame* game, u32 player, f32 time);
void hud_banner(VovurovGame* game);
void hud_net_status(VovurovGame* game);
// The damage ramp: white at 0, yellow at 40, orange at 90, red at 150, dark red from 250.
Lyt_Color hud_percent_colour(i32 whole_damage);
// "%:%%" of a timer in ticks, whole seconds rounded up ("8:00" at 28800); into out (capacity >= 16).
void hud_timer_text(char* out, u32 capacity, i32 timer_ticks);
// A text in the UI default family at size and colour, no wrapping; text is copied.
void ui_text_plain(const char* text, u16 size, Lyt_Color colour);
// "MAR 4  9:05" from a stamp of the decimal digits YYYYMMDDhhmmss; into arena.
const char* date_label(Arena* arena, u64 stamp);

// ---------------------------------------------------------------------------
// Debug HUD: the developer overlay that F3 toggles (debug_hud): the simulation frame and checksum,
// the net test's counters while one runs, a readout of each fighter's state and the help of the
// controls, in plain text on dark panels. Drawn right after the match HUD; it keeps no state.
//
//   hud_draw(game, time);
//   hud_debug_draw(game);   // nothing unless game->debug_hud is set

void hud_debug_draw(VovurovGame* game);
