// The UI frame (begin, finish, draw), the layout error handler, the renderer feature "ui" and
// the render entry shared by the three ways of drawing.
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_automation.h"
#include "qv/src/lib/string_builder.h"

// Takes the UI through one frame: ui_begin_frame drops the previous frame's state and opens the
// layout, ui_finish_layout closes it into render commands, and ui_render draws those and empties
// the lists. The layout_finished flag links the steps, letting the layout be closed once however
// many callers ask. Drawing happens either in a pass opened by ui_end_frame_draw or in the overlay
// callback registered with the renderer; while ui->feature is set, ui_end_frame leaves drawing to
// the callback. Layout errors arrive separately through ui_layout_error.
#define UI_FEATURE_NAME "ui"
#define UI_FEATURE_ORDER 1000

// The system travels as the layout context's measure-text user data, so the answer follows
// whichever context is current, and is null without one.
UISystem* ui_current() {
    if (!Lyt_GetCurrentContext()) return nullptr;
    return (UISystem*)Lyt_GetMeasureTextUserData();
}

void ui_begin_frame(UISystem* ui, const InputState* input, f32 dt) {
    if (!ui || !ui->ready) return;
    Lyt_SetCurrentContext(ui->layout);
    ui_buffers_frame_check(ui);
    ui->frame++;
    ui->dt = dt;
    ui_fonts_frame_update(ui);
    ui_surfaces_release_due(ui);
    arena_reset(ui->frame_arena);
    ui_anim_table_expire(&ui->anims);
    // Focus has to be claimed again in each frame. Keeping the previous id lets
    // ui_text_input_focused stay true between this reset and the new claim; an id that is not
    // claimed again is gone at the second begin.
    ui->focused_text_id_prev = ui->focused_text_id;
    ui->focused_text_id = 0;
    // A frame that was finished but never drawn must not keep later frames from laying out.
    ui->layout_finished = 0;
    ui->commands = nullptr;
    ui->command_count = 0;
    ui_read_size(ui);
    // A pending reset is applied only here, before Lyt_BeginLayout, and in ui_finish_layout after
    // Lyt_EndLayout, so neither call falls inside an open layout.
    if (ui->measure_reset_pending) ui_reset_text_measure(ui);
    Lyt_SetLayoutDimensions(Lyt_Dimensions{(f32)ui->width, (f32)ui->height, 0});
    if (input) {
        const b32 down = input->keys[INPUT_KEY_MOUSE_LEFT].down != 0;
        // Suppression outlives frames and ends once the button is seen up. It is cleared before
        // the scroll update below, so the release frame already permits drag scrolling. A frame
        // without input leaves it as it was.
        if (!down) ui->drag_scroll_suppressed = 0;
        Lyt_SetPointerState(Lyt_Vector2{input->pointer_x, input->pointer_y}, down);
        Lyt_UpdateScrollContainers(!ui->drag_scroll_suppressed, Lyt_Vector2{input->wheel_x, input->wheel_y}, dt);
    }
    Lyt_BeginLayout();
}

void ui_finish_layout(UISystem* ui) {
    if (!ui || ui->layout_finished) return;
    ui->commands = nullptr;
    ui->command_count = 0;
    ui->clip_nodes = nullptr;
    ui->clip_node_count = 0;
    if (ui->ready) {
        // Lyt_EndLayout acts on the current context, so an open surface's layout must be selected
        // when there is one.
        Lyt_SetCurrentContext(ui->surface_open ? ui->surface_layout : ui->layout);
        Lyt_RenderCommandArray cmds = Lyt_EndLayout();
        ui->commands = cmds.internalArray;
        ui->command_count = cmds.length;
        ui->clip_nodes = Lyt_GetClipPathNodes(&ui->clip_node_count);
        // Walks ui->commands for glyphs without a bitmap and renders them, so it has to follow the
        // assignments above and precede drawing.
        ui_fonts_render_frame_glyphs(ui);
    }
    ui_plan_text_shadows(ui);
    ui_prepare_paints(ui);
    // Before the copies below: wrapped lines still share their element's text there.
    ui_debug_snapshot(ui->commands, ui->command_count);
    // The commands' texts are copied so that callers may reuse their buffers after this call.
    for (i32 i = 0; i < ui->command_count; ++i) {
        Lyt_RenderCommand* c = &ui->commands[i];
        if (c->commandType != LYT_RENDER_COMMAND_TYPE_TEXT || c->renderData.text.stringContents.length <= 0) continue;
        Lyt_StringSlice* s = &c->renderData.text.stringContents;
        const char* copy = ui_frame_strdup(s->chars, (u64)s->length);
        s->chars = copy;
        s->baseChars = copy;
    }
    if (ui->measure_reset_pending) ui_reset_text_measure(ui);
    ui->layout_finished = 1;
}

void ui_set_clear(UISystem* ui, b32 clear, const f32 rgba[4]) {
    if (!ui) return;
    ui->clear_requested = clear;
    if (rgba) memcpy(ui->clear_color, rgba, sizeof ui->clear_color);
}

// Returns 1 only when a pass was drawn. With the feature attached the layout is still finished, so
// the overlay callback has commands to draw.
b32 ui_end_frame(UISystem* ui) {
    if (!ui) return 0;
    if (ui->feature) {
        QV_ERROR("ui", UI_MSG_END_FRAME_ATTACHED);
        ui_finish_layout(ui);
        return 0;
    }
    return ui_end_frame_draw(ui);
}

b32 ui_end_frame_draw(UISystem* ui) {
    ui_finish_layout(ui);
    // This path never reaches ui_render, which otherwise clears layout_finished, so the flag is
    // cleared here.
    if (ui->command_count == 0) {
        ui->commands = nullptr;
        ui->layout_finished = 0;
        return 0;
    }
    ui->render_mode = UI_RENDER_END_FRAME;
    ui_text_shadow_prepass(ui);
    // Runs ahead of gpu_begin_pass, since it works on what the target holds before the UI;
    // backdrop_next_layer then moves past it.
    if (ui->backdrop_layer_count && ui->backdrop_layers[0] == 0 && !ui->clear_requested) {
        ui_run_backdrop_layer(ui, 0, 0, nullptr);
        ui->backdrop_next_layer = 1;
    }
    GpuPassDesc pass = {};
    pass.render_target = ui->render_target;
    if (ui->clear_requested) {
        memcpy(pass.clear_color, ui->clear_color, sizeof pass.clear_color);
        pass.per_target_clear = 0;
    } else {
        pass.load_color = 1;
    }
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
    ui_render(ui);
    gpu_end_pass();
    ui->render_mode = UI_RENDER_PLAIN;
    return 1;
}

void ui_suppress_drag_scroll(UISystem* ui) {
    if (ui) ui->drag_scroll_suppressed = 1;
}

b32 ui_drag_scroll_suspended(UISystem* ui) { return ui ? ui->drag_scroll_suppressed : 0; }

b32 ui_text_input_focused(UISystem* ui) { return ui && (ui->focused_text_id || ui->focused_text_id_prev); }

// ---------------------------------------------------------------------------
// Layout errors

b32 ui_report_once(UISystem* ui, UIReportSet* set, u32 id) {
    const u32 empty = 0xFFFFFFFFu;
    if (!set->slots) {
        set->slot_count = 64;
        set->slots = (u32*)arena_push(ui->arena, set->slot_count * 2 * sizeof(u32), 16, 0);
        memset(set->slots, 0xFF, set->slot_count * 2 * sizeof(u32));
        set->capacity = 32;
        set->ids = (u32*)arena_push(ui->arena, set->capacity * sizeof(u32), 16, 0);
    }
    // The mask needs a power-of-two slot count. With 64 slots, ids 1 and 321 both start at slot 1,
    // so the later one settles in slot 2.
    for (u32 probe = 0, i = id & (set->slot_count - 1); probe < set->slot_count;
         ++probe, i = (i + 1) & (set->slot_count - 1)) {
        if (set->slots[i * 2] == empty) break;
        if (set->slots[i * 2] == id) return 0;
    }
    // With 64 slots the 33rd distinct id triggers growth to 128; the id list, full at 32, doubles
    // in the same call.
    if (set->count + 1 > set->slot_count / 2 || set->count == set->slot_count) {
        // Doubled before it fills, so probing always finds an empty slot.
        const u32 n = set->slot_count * 2;
        u32* slots = (u32*)arena_push(ui->arena, n * 2 * sizeof(u32), 16, 0);
        memset(slots, 0xFF, n * 2 * sizeof(u32));
        for (u32 k = 0; k < set->count; ++k) {
            // The wider mask moves ids: 321 starts at slot 1 of 64 but at slot 65 of 128.
            u32 j = set->ids[k] & (n - 1);
            while (slots[j * 2] != empty) j = (j + 1) & (n - 1);
            slots[j * 2] = set->ids[k];
            slots[j * 2 + 1] = k;
        }
        set->slots = slots;
        set->slot_count = n;
    }
    if (set->count == set->capacity) {
        u32* ids = (u32*)arena_push(ui->arena, set->capacity * 2 * sizeof(u32), 16, 0);
        memcpy(ids, set->ids, set->count * sizeof(u32));
        set->ids = ids;
        set->capacity *= 2;
    }
    // Probed afresh because growth may have replaced the table since the lookup.
    u32 j = id & (set->slot_count - 1);
    while (set->slots[j * 2] != empty) j = (j + 1) & (set->slot_count - 1);
    set->slots[j * 2] = id;
    set->slots[j * 2 + 1] = set->count;
    set->ids[set->count++] = id;
    return 1;
}

void ui_layout_error(Lyt_ErrorData error) {
    UISystem* ui = (UISystem*)error.userData;
    if (error.errorType == LYT_ERROR_TYPE_SKEW_CLAMPED) {
        // A clamped element can raise this at every layout, so it is warned about once per element
        // id; without a UISystem there is no set to remember it in.
        if (ui && !ui_report_once(ui, &ui->skew_ids, error.elementId.id)) return;
        const Lyt_String name = error.elementId.stringId;
        if (name.length > 0) {
            QV_WARN("ui", UI_MSG_SKEW_CLAMPED, fmt_str(name.chars, (u32)name.length), UI_SKEW_LIMIT);
        } else {
            // The prefix takes 13 characters, so even 16 hex digits, the bracket and the
            // terminator make 31 and fit.
            char anon[32] = "<anonymous 0x";
            u32 n = (u32)strlen(anon);
            n += u64_to_hex(error.elementId.id, anon + n);
            anon[n++] = '>';
            anon[n] = 0;
            QV_WARN("ui", UI_MSG_SKEW_CLAMPED, (const char*)anon, UI_SKEW_LIMIT);
        }
        return;
    }
    if (error.errorType == LYT_ERROR_TYPE_DUPLICATE_ID) {
        ui_report_duplicate_id(ui, &error);
        return;
    }
    QV_ERROR("ui", UI_MSG_LAYOUT_ERROR, (u32)error.errorType,
             fmt_str(error.errorText.chars, (u32)error.errorText.length));
}

// ---------------------------------------------------------------------------
// Renderer feature and render entry

static void ui_render_reset(UISystem* ui) {
    ui->commands = nullptr;
    ui->command_count = 0;
    ui->clip_node_count = 0;
    ui->text_shadow_job_count = 0;
    ui->prepass_done = 0;
    ui->backdrop_job_count = 0;
    ui->backdrop_layer_count = 0;
    ui->paint_records.length = 0;
    ui->layout_finished = 0;
}

// Consumes the commands: a second call before the next finished layout draws nothing.
void ui_render(UISystem* ui) {
    if (!ui) return;
    if (ui->commands && ui->command_count > 0) ui_render_commands(ui, ui->commands, ui->command_count);
    ui_render_reset(ui);
}

// The mode and the renderer pointer hold only for the duration of this callback.
void ui_overlay_record(Renderer* renderer, void*, void* user) {
    UISystem* ui = (UISystem*)user;
    ui->render_mode = UI_RENDER_FEATURE;
    ui->renderer = renderer;
    ui_render(ui);
    ui->render_mode = UI_RENDER_PLAIN;
    ui->renderer = nullptr;
}

b32 ui_has_text_shadow_jobs(void* user) {
    const UISystem* ui = (const UISystem*)user;
    return ui && ui->text_shadow_job_count > 0;
}

// Uses the jobs planned in ui_finish_layout, so the layout must be finished before the renderer
// records this phase.
void ui_before_shadows_record(Renderer*, void*, void* user) { ui_text_shadow_prepass((UISystem*)user); }

RendererFeatureHandle ui_system_attach_to_renderer(UISystem* ui, RendererFeatureRegistry* renderer) {
    if (!ui || !renderer) return 0;
    RendererFeatureDesc d = {};
    d.name = UI_FEATURE_NAME;
    d.user_data = ui;
    d.record[RENDERER_PHASE_OVERLAY] = ui_overlay_record;
    d.record[RENDERER_PHASE_BEFORE_SHADOWS] = ui_before_shadows_record;
    // The cast hides the function's type from the compiler, so its signature must be kept in step
    // with the registry by hand.
    d.phase_extra[RENDERER_PHASE_BEFORE_SHADOWS] = (void*)ui_has_text_shadow_jobs;
    d.order = UI_FEATURE_ORDER;
    d.view_mask = 0;
    ui->feature = renderer_add_feature(renderer, &d);
    // If registration yields 0, both fields stay empty and ui_end_frame goes on drawing in its own
    // pass.
    ui->feature_registry = ui->feature ? renderer : nullptr;
    return ui->feature;
}

void ui_system_detach_from_renderer(UISystem* ui, RendererFeatureRegistry* renderer) {
    if (!ui || !renderer || !ui->feature) return;
    renderer_remove_feature(renderer, ui->feature);
    ui->feature = 0;
    ui->feature_registry = nullptr;
}

// Tests the main layout, not an open surface's. The caller's context is put back because
// ui_current and open layouts depend on it.
b32 ui_point_over(UISystem* ui, Lyt_Vector2 point) {
    if (!ui || !ui->layout) return 0;
    Lyt_Context* previous = Lyt_GetCurrentContext();
    Lyt_SetCurrentContext(ui->layout);
    const b32 over = Lyt_IsPointOverAnyElement(point);
    Lyt_SetCurrentContext(previous);
    return over;
}
