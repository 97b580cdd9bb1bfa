// The record browser's rows: a saved replay, an opponent met online and one of the player's
// fighters, with their shared frame, number cells and texts.
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"

void record_row_decl(UIElementDecl* out, Lyt_ElementId id, f32 c, f32 fade) { (void)out, (void)id, (void)c, (void)fade; }
void record_stat_cell(VovurovGame* game, const char* value, const char* label, f32 width, f32 alpha,
                      Lyt_Color colour) {
    (void)game, (void)value, (void)label, (void)width, (void)alpha, (void)colour;
}
b32 record_replay_row(VovurovGame* game, const InputState* input, u32 j, f32 fade) {
    (void)game, (void)input, (void)j, (void)fade;
    return 0;
}
b32 record_met_row(VovurovGame* game, const InputState* input, const VovurovRecordFoe* foe, u32 j, f32 fade) {
    (void)game, (void)input, (void)foe, (void)j, (void)fade;
    return 0;
}
void record_vovurov_row(VovurovGame* game, const InputState* input, const VovurovRecordChar* entry, u32 j,
                        f32 fade) {
    (void)game, (void)input, (void)entry, (void)j, (void)fade;
}
const char* replay_result_text(Arena* arena, const VovurovReplayInfo* info) { (void)arena, (void)info; return ""; }
const char* duration_label(Arena* arena, u32 frames) { (void)arena, (void)frames; return ""; }
const char* presence_status_name(i32 status) { (void)status; return "AT REST"; }
