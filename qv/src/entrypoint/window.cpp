/*
 * Turns what the window system reports into the engine's live input, and keeps the engine's size,
 * the swap chain and the window in step. window_pump drives it: it polls events, sends keys,
 * scrolls and characters through push_live into the live frame or the waiting backlog, and passes
 * size changes to window_resize. Typed text is gathered on its own and becomes text-input events,
 * each pointing into a rotating slot of g_window. A size asked for by window_request_size stays
 * pending until a later pump finds it granted or gives up. The placement functions write the
 * window's rectangle to a small fixed-layout file and read it back before the window is shown.
 */
#include "qv/src/entrypoint/window.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/input.h"
#include "qv/src/entrypoint/drop_target.h"
#include "qv/src/entrypoint/gamepad.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/desktop/os_window.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"

// These two values are stored at byte 8 of the placement file. Decoding compares with the
// maximized one, so another value there is read as a normal window.
#define WINDOW_SHOW_NORMAL 1u
#define WINDOW_SHOW_MAXIMIZED 3u
// Text-input events that may wait at once (the frame's events and the backlog), and one more.
#define WINDOW_TEXT_SLOTS (INPUT_MAX_EVENTS + WINDOW_EVENT_BACKLOG + 1u)

// One instance, g_window, serves the whole program. A null window means none was created, and
// several functions below test for that before they touch the window system.
struct WindowState {
    OsWindow* window;
    b32 cursor_locked;
    i32 cursor_shape;  // -1 none chosen
    b32 fullscreen;
    OsWindowPlacement saved;  // the placement before fullscreen
    i32 text_input;
    InputEvent backlog[WINDOW_EVENT_BACKLOG];
    // The backlog is a ring: start is the slot of the oldest waiting event, and the newest sits at
    // start + count - 1, modulo the capacity.
    u32 backlog_start, backlog_count;
    // Text typed while the text input is active, gathered over one pump into one text-input event.
    char pending_text[INPUT_TEXT_BYTES];
    // Bytes gathered so far, without a terminator; zero means that there is no text to send.
    u32 pending_length;
    // Every text-input event points into its own slot until the frame that applies it is over: at
    // most the frame's events and the backlog wait, so a slot is reused only after they are gone.
    char texts[WINDOW_TEXT_SLOTS][INPUT_TEXT_BYTES];
    u32 next_text;
    // A size asked of the window that has not yet reached the engine and the swap chain.
    b32 resize_pending;
    // In the window's logical units, as passed to window_request_size; settle_resize compares them
    // with the engine's own width and height.
    u32 resize_width, resize_height;
    u32 resize_frames;  // pumps since it was asked
};

// The initialiser goes by position, so a field added to WindowState needs its value at the same
// place here. The -1 is cursor_shape, where zero would already be a valid shape.
static WindowState g_window = {nullptr, 0, -1, 0, {}, 0, {}, 0, 0, {}, 0, {}, 0, 0, 0, 0, 0};

// ---------------------------------------------------------------------------
// Live input

b32 input_frame_push_event(InputFrame* frame, u32 type, u32 value, f32 x, f32 y) {
    // A full frame is reported with 0 and left unchanged, so the caller can tell that the event
    // was not taken.
    if (frame->event_count >= INPUT_MAX_EVENTS) return 0;
    InputEvent* e = &frame->events[frame->event_count++];
    // Slots are reused from frame to frame, so fields not set below must be cleared or they would
    // keep an earlier event's values, such as its text pointer.
    memset(e, 0, sizeof *e);
    e->type = type;
    e->key = value;
    e->x = x;
    e->y = y;
    return 1;
}

b32 input_frame_push_key(InputFrame* frame, u32 key, b32 pressed) {
    // A key outside the range is dropped but reported as 1, because 0 tells the caller that the
    // frame is full.
    if (key >= INPUT_KEY_COUNT) return 1;
    return input_frame_push_event(frame, pressed ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP, key, 0.0f, 0.0f);
}

// A frame holds 20 events; the rest wait here in order, so a key-up is late but never lost.
static void push_live(const InputEvent* e) {
    InputFrame* live = &qv_engine_state()->live_input;
    // Room in the frame is not enough: while older events wait, a new one must queue behind them,
    // or a key-up could arrive before its key-down.
    if (g_window.backlog_count == 0 && live->event_count < INPUT_MAX_EVENTS) {
        live->events[live->event_count++] = *e;
        return;
    }
    // With frame and backlog both full, the newest event is discarded and those already waiting
    // keep their places.
    if (g_window.backlog_count == WINDOW_EVENT_BACKLOG) return;
    // The index is that of the first free slot. With start at the last slot and one event waiting,
    // start + 1 equals the capacity and wraps to slot 0.
    g_window.backlog[(g_window.backlog_start + g_window.backlog_count++) % WINDOW_EVENT_BACKLOG] = *e;
}

// Moves waiting events into the live frame, oldest first, until the frame is full or the backlog
// is empty. What does not fit keeps its order for the next call.
void qv_input_carry_backlog() {
    InputFrame* live = &qv_engine_state()->live_input;
    while (g_window.backlog_count > 0 && live->event_count < INPUT_MAX_EVENTS) {
        live->events[live->event_count++] = g_window.backlog[g_window.backlog_start];
        g_window.backlog_start = (g_window.backlog_start + 1) % WINDOW_EVENT_BACKLOG;
        --g_window.backlog_count;
    }
}

u32 qv_input_backlog_count() { return g_window.backlog_count; }

// Ends the live frame at the index input_frame_press_cut gives and returns the events from there
// on to the front of the backlog, so that a later frame sees them before anything already waiting.
void qv_input_cut_between_taps() {
    InputFrame* live = &qv_engine_state()->live_input;
    const u32 cut = input_frame_press_cut(live);
    const u32 rest = live->event_count - cut;
    // With no room for them all in the backlog the frame stays whole, as it came.
    if (rest == 0 || g_window.backlog_count + rest > WINDOW_EVENT_BACKLOG) return;
    // Each step puts one event in front of the ring, so the walk goes from last to first to keep
    // the order. With events A B C D and a cut at 2, D goes in and then C before it; the ring then
    // reads C, D, older events.
    for (u32 k = rest; k-- > 0;) {
        // The capacity is added before 1 is taken away because the index is unsigned: from slot 0
        // the step back lands on the last slot.
        g_window.backlog_start = (g_window.backlog_start + WINDOW_EVENT_BACKLOG - 1) % WINDOW_EVENT_BACKLOG;
        g_window.backlog[g_window.backlog_start] = live->events[cut + k];
        ++g_window.backlog_count;
    }
    live->event_count = cut;
}

void qv_input_push_event(u32 type, u32 value, f32 x, f32 y) {
    InputEvent e = {};
    e.type = type;
    e.key = value;
    e.x = x;
    e.y = y;
    push_live(&e);
}

void qv_input_push_key(u32 key, b32 pressed) {
    // Out-of-range keys are dropped here, before they can take up a place in the frame or the
    // backlog.
    if (key >= INPUT_KEY_COUNT) return;
    qv_input_push_event(pressed ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP, key, 0.0f, 0.0f);
}

// The vertical amount travels in x and the horizontal one in scroll_x, so a reader of scroll
// events must not take x for the horizontal axis.
void qv_input_push_scroll(f32 horizontal, f32 vertical) {
    InputEvent e = {};
    e.type = INPUT_EVENT_SCROLL;
    e.scroll_x = horizontal;
    e.x = vertical;
    push_live(&e);
}

void qv_input_push_char(u32 code) { qv_input_push_event(INPUT_EVENT_CHAR, code, 0.0f, 0.0f); }

// Motion is summed over the frame instead of queued, so many small moves use up no event slots.
// The result is the horizontal sum so far, not the amount just added.
f32 qv_input_add_pointer_delta(f32 dx, f32 dy) {
    InputFrame* live = &qv_engine_state()->live_input;
    live->delta_x += dx;
    live->delta_y += dy;
    return live->delta_x;
}

b32 qv_scripted_input() { return qv_commands_active(); }

void qv_input_set_pointer(f32 x, f32 y) {
    // While a script is loaded the pointer belongs to it; a live position written here would
    // overwrite the scripted one.
    if (qv_scripted_input()) return;
    InputFrame* live = &qv_engine_state()->live_input;
    live->pointer_x = x;
    live->pointer_y = y;
}

// pad_block must hold at least sizeof(InputPadFrame) bytes in that struct's layout, since it is
// copied raw. A script in the store, an index out of range or a null block leaves the pad as it
// was.
void qv_input_set_pad(u32 index, const void* pad_block) {
    if (qv_scripted_input() || index >= INPUT_MAX_PADS || !pad_block) return;
    memcpy(&qv_engine_state()->live_input.pads[index], pad_block, sizeof(InputPadFrame));
}

// ---------------------------------------------------------------------------
// Window and size

// After a failed start of the window: the cause a person can act on.
static void window_say_why() {
    const char* display = os_window_display_named();
    if (!display) {
        QV_ERROR("entrypoint", WINDOW_MSG_NO_DISPLAY);
        return;
    }
    if (!os_window_display_reached()) {
        QV_ERROR("entrypoint", WINDOW_MSG_DISPLAY_UNREACHABLE, display);
        return;
    }
    const char* said = os_window_last_error();
    if (said[0]) QV_ERROR("entrypoint", WINDOW_MSG_SYSTEM_SAID, said);
}

// Needs the title in the engine state to be set. On failure it logs the step that failed and then
// the likely cause, and returns 0; on success the window's pixel ratio is recorded for
// window_ratio.
b32 window_create(u32 client_width, u32 client_height) {
    if (!os_window_system_init()) {
        QV_ERROR("entrypoint", WINDOW_MSG_REGISTER_CLASS);
        window_say_why();
        return 0;
    }
    g_window.window = os_window_create(qv_engine_state()->title, client_width, client_height);
    if (!g_window.window) {
        QV_ERROR("entrypoint", WINDOW_MSG_CREATE);
        window_say_why();
        return 0;
    }
    qv_engine_state()->window_dpr = os_window_pixel_ratio(g_window.window);
    return 1;
}

void window_hide() { os_window_hide(g_window.window); }

void window_logical_size(u32* width, u32* height) { os_window_size(g_window.window, width, height); }

void* window_native() { return os_window_native(g_window.window); }

f32 qv_render_dpr() { return qv_engine_state()->render_dpr; }

// Sets a new logical size and pixel ratio in the engine, then sizes the swap chain in pixels.
// Calls before the engine runs, or with a zero side, change nothing.
void window_resize(u32 width, u32 height, f32 dpr, const f32 insets[4]) {
    QvEngineState* e = qv_engine_state();
    EngineContext* ctx = qv_engine_context();
    if (!ctx || !atomic_load_acquire(&e->running) || width == 0 || height == 0) return;
    // The insets change places within each pair: 0 with 1, and 2 with 3. They are stored before
    // the check for an unchanged size, so new insets take effect even when the size stays.
    ctx->safe_area[0] = insets[1];
    ctx->safe_area[1] = insets[0];
    ctx->safe_area[2] = insets[3];
    ctx->safe_area[3] = insets[2];
    // Compared with the uncapped device_dpr, because the ratio in ctx->dpr may have been lowered
    // by the cap and would then differ on every call.
    if (width == ctx->width && height == ctx->height && dpr == e->device_dpr) return;
    const f32 render = qv_render_dpr_cap(dpr, e->max_dpr, e->max_pixels, width, height);
    e->render_dpr = render;
    ctx->dpr = render;
    e->device_dpr = dpr;
    ctx->width = width;
    ctx->height = height;
    // The pixel size is the logical size times the capped ratio, rounded down: 801 by 600 at 1.5
    // gives 1201 by 900.
    if (gpu_is_initialized()) gpu_resize_swapchain((u32)((f32)width * render), (u32)((f32)height * render));
}

// Without a window the size is applied at once. With one it is a request: the engine's size
// changes when the resize event comes through window_pump, and settle_resize follows it until
// then. A second request replaces the first and restarts the wait.
void window_request_size(u32 width, u32 height) {
    QvEngineState* e = qv_engine_state();
    if (e->headless || !g_window.window) {
        const f32 insets[4] = {0, 0, 0, 0};
        window_resize(width, height, e->device_dpr, insets);
        return;
    }
    os_window_set_size(g_window.window, width, height);
    g_window.resize_pending = 1;
    g_window.resize_width = width;
    g_window.resize_height = height;
    g_window.resize_frames = 0;
}

b32 window_resize_pending() { return g_window.resize_pending; }

// After a pump: whether the size asked of the window has arrived, in the engine's size and in a
// swap chain of the window's pixel size. The window system may take frames to grant it, or keep
// the window as it is (a maximised or tiled window): then the run goes on at that size.
static void settle_resize() {
    if (!g_window.resize_pending) return;
    const EngineContext* ctx = qv_engine_context();
    u32 pw = 0, ph = 0, sw = 0, sh = 0;
    os_window_pixel_size(g_window.window, &pw, &ph);
    // Without a GPU there is no swap chain to wait for, so the engine's size alone decides.
    const b32 chain = !gpu_is_initialized() || (gpu_swapchain_size(&sw, &sh) && sw == pw && sh == ph);
    if (ctx && ctx->width == g_window.resize_width && ctx->height == g_window.resize_height && chain) {
        g_window.resize_pending = 0;
        return;
    }
    // Counts this pump and keeps waiting below the limit. Once it is reached, the warning gives
    // both the size asked for and the size the window has, and the request is dropped so that
    // nobody waits on it forever.
    if (++g_window.resize_frames < WINDOW_RESIZE_WAIT_FRAMES) return;
    u32 w = 0, h = 0;
    os_window_size(g_window.window, &w, &h);
    QV_WARN("entrypoint", WINDOW_MSG_RESIZE_NOT_GRANTED, g_window.resize_width, g_window.resize_height, w, h,
            g_window.resize_frames);
    g_window.resize_pending = 0;
}

void window_set_max_dpr(f32 ratio) {
    QvEngineState* e = qv_engine_state();
    // Zero, a negative number or NaN selects the platform's default, 2 on mobile and 0 elsewhere.
    // The new limit is only recorded here; the flag below marks that it still has to be applied.
    e->max_dpr = ratio > 0.0f ? ratio : (os_is_mobile() ? 2.0f : 0.0f);
    e->dpr_change_pending = 1;
}

void window_set_max_pixels(u32 count) {
    QvEngineState* e = qv_engine_state();
    e->max_pixels = count;
    e->dpr_change_pending = 1;
}

f32 window_max_dpr() { return qv_engine_state()->max_dpr; }
u32 window_max_pixels() { return qv_engine_state()->max_pixels; }
b32 window_is_fullscreen() { return g_window.fullscreen; }

void window_set_fullscreen(b32 on) {
    // Made exactly 0 or 1, so that the comparison with the stored flag holds for any non-zero
    // argument.
    on = on != 0;
    if (on == g_window.fullscreen) return;
    // Must be read before the switch, since afterwards the window reports its fullscreen
    // rectangle. The early return above keeps a repeated call from overwriting it.
    if (on) g_window.saved = os_window_get_placement(g_window.window);
    os_window_set_fullscreen(g_window.window, on);
    if (!on && g_window.window) os_window_set_placement(g_window.window, &g_window.saved);
    g_window.fullscreen = on;
}

b32 window_focused() { return qv_engine_state()->focused; }
void window_set_focused(b32 focused) { qv_engine_state()->focused = focused; }
b32 qv_is_headless() { return qv_engine_state()->headless; }
b32 qv_gpu_present() { return qv_engine_state()->gpu_present; }

f64 window_refresh_rate_hz() { return g_window.window ? (f64)os_monitor_refresh_rate(window_native()) : 0.0; }

// ---------------------------------------------------------------------------
// Placement

u32 window_placement_path(char* out, u32 capacity) {
    char dir[WINDOW_PLACEMENT_PATH_CAPACITY];
    u32 n = os_app_data_dir(nullptr, dir, sizeof dir);
    const char* name = n ? "/window.dat" : "window.dat";
    if (!n) dir[0] = 0;
    // A directory of 20 characters and the 11 of "/window.dat" make 31, so out needs 32 bytes. The
    // second limit below also keeps n within dir for the copy.
    const u64 len = (u64)n + strlen(name);
    // A path that does not fit is refused whole: a cut one would name another file.
    if (len + 1 > capacity || len + 1 > WINDOW_PLACEMENT_PATH_CAPACITY) {
        QV_ERROR("entrypoint", WINDOW_MSG_PATH_TOO_LONG, WINDOW_PLACEMENT_PATH_CAPACITY - 1);
        if (capacity) out[0] = 0;
        return 0;
    }
    memcpy(out, dir, n);
    memcpy(out + n, name, strlen(name) + 1);
    return (u32)len;
}

// Writes the lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
// get32 reverses it.
static void put32(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}
static u32 get32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// The offsets are the file format and must match those in window_placement_decode. Bytes not
// written explicitly stay zero from the memset.
void window_placement_encode(const OsWindowPlacement* p, u8 out[WINDOW_PLACEMENT_BYTES]) {
    memset(out, 0, WINDOW_PLACEMENT_BYTES);
    put32(out + 0, WINDOW_PLACEMENT_LENGTH);
    put32(out + 4, 0);
    put32(out + 8, p->maximized ? WINDOW_SHOW_MAXIMIZED : WINDOW_SHOW_NORMAL);
    put32(out + 28, (u32)p->x);
    put32(out + 32, (u32)p->y);
    // Edges are stored instead of sizes: x 100 and width 800 give left 100 and right 900, and
    // decoding subtracts them again.
    put32(out + 36, (u32)(p->x + p->width));
    put32(out + 40, (u32)(p->y + p->height));
    // Window rectangle and arranged flag stay zero: this window system has no snapped state.
}

b32 window_placement_decode(const u8* bytes, u64 size, OsWindowPlacement* out) {
    // Size and length field must both match exactly, which rejects a cut, longer or foreign file
    // before any field is used. The size test comes first, so get32 does not read past a short
    // buffer.
    if (size != WINDOW_PLACEMENT_BYTES || get32(bytes) != WINDOW_PLACEMENT_LENGTH) return 0;
    // Read through i32 so that negative positions, as on a display left of the main one, survive,
    // then widened so that the subtraction cannot overflow. Edges of -2147483648 and 2147483647
    // give a width of 4294967295, which the range check refuses.
    const i64 left = (i32)get32(bytes + 28), top = (i32)get32(bytes + 32);
    const i64 right = (i32)get32(bytes + 36), bottom = (i32)get32(bytes + 40);
    const i64 w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return 0;
    // A placement that is empty, larger than any display or off every display would hide the window.
    if (!os_window_rect_usable((i32)left, (i32)top, (i32)w, (i32)h)) return 0;
    memset(out, 0, sizeof *out);
    out->x = (i32)left;
    out->y = (i32)top;
    out->width = (i32)w;
    out->height = (i32)h;
    out->maximized = get32(bytes + 8) == WINDOW_SHOW_MAXIMIZED;
    return 1;
}

void window_placement_save() {
    if (!g_window.window) return;
    char path[WINDOW_PLACEMENT_PATH_CAPACITY];
    if (!window_placement_path(path, sizeof path)) return;
    // In fullscreen the current rectangle is that of the display, so the one kept from before the
    // switch is saved instead.
    const OsWindowPlacement p = g_window.fullscreen ? g_window.saved : os_window_get_placement(g_window.window);
    u8 bytes[WINDOW_PLACEMENT_BYTES];
    window_placement_encode(&p, bytes);
    os_write_file(path, bytes, sizeof bytes);
}

b32 window_placement_restore() {
    if (!g_window.window) return 0;
    char path[WINDOW_PLACEMENT_PATH_CAPACITY];
    b32 applied = 0;
    if (window_placement_path(path, sizeof path)) {
        // One byte more than a valid file: a longer file then reads as a size that decoding
        // refuses, instead of passing as a valid one cut short.
        u8 bytes[WINDOW_PLACEMENT_BYTES + 1];
        const i64 n = (i64)os_read_file_range(path, 0, sizeof bytes, bytes);
        OsWindowPlacement p;
        if (n > 0 && window_placement_decode(bytes, (u64)n, &p)) {
            os_window_set_placement(g_window.window, &p);
            applied = 1;
        }
    }
    // Shown whether or not a placement was found, and after it is applied, so the window appears
    // in its final place. The result tells only whether a saved placement was used.
    os_window_show(g_window.window);
    return applied;
}

// ---------------------------------------------------------------------------
// Pump

static f32 window_ratio() {
    const f32 r = qv_engine_state()->window_dpr;
    return r > 0.0f ? r : 1.0f;
}

// The text gathered in this pump becomes one text-input event (tag 0).
static void flush_text() {
    // Makes it harmless to call with nothing gathered: no empty event is sent and no slot is used
    // up.
    if (g_window.pending_length == 0) return;
    char* slot = g_window.texts[g_window.next_text];
    g_window.next_text = (g_window.next_text + 1) % WINDOW_TEXT_SLOTS;
    memcpy(slot, g_window.pending_text, g_window.pending_length);
    // The terminator takes one byte beyond the text, so INPUT_TEXT_BYTES must exceed
    // INPUT_TEXT_MAX by at least one.
    slot[g_window.pending_length] = 0;
    g_window.pending_length = 0;
    InputEvent e = {};
    e.type = INPUT_EVENT_TEXT;
    e.text = slot;
    push_live(&e);
}

// Feeds typed UTF-8 into two channels: each decoded code point goes out at once as a character
// event, and while text input is active the bytes are also gathered for a text-input event. The
// text need not be terminated within capacity.
void window_text_event(const char* text, u32 capacity) {
    const u32 len = (u32)strnlen(text, capacity);
    for (u32 pos = 0; pos < len;) {
        u32 cp = 0;
        const u32 step = utf8_decode_at((const u8*)text, len, pos, &cp);
        // Bytes that do not decode produce no event, but step still moves past them.
        if (cp != 0xFFFFFFFFu) qv_input_push_char(cp);
        pos += step;
    }
    if (!g_window.text_input || len == 0) return;
    // A text-input event holds at most INPUT_TEXT_MAX bytes: what does not fit starts the next one.
    // The window system hands text over in whole code points, and a piece is never split here.
    u32 from = 0;
    while (from < len) {
        u32 take = len - from;
        // Written as a subtraction from the limit, which cannot wrap because pending_length never
        // exceeds INPUT_TEXT_MAX. If text is already waiting it is sent first, and the same piece
        // is tried again with an empty buffer.
        if (take > INPUT_TEXT_MAX - g_window.pending_length) {
            if (g_window.pending_length > 0) {
                flush_text();
                continue;
            }
            // One piece longer than a whole event: cut it at the last code point that fits.
            take = INPUT_TEXT_MAX;
            while (take > 0 && ((u8)text[from + take] & 0xC0u) == 0x80u) --take;
            // Reached when there are only continuation bytes to step back over. Taking a full
            // event's worth then keeps the loop moving, where zero would repeat it without end.
            if (take == 0) take = INPUT_TEXT_MAX;
        }
        memcpy(g_window.pending_text + g_window.pending_length, text + from, take);
        g_window.pending_length += take;
        from += take;
    }
}

// Handles every waiting window event, then does the work that belongs after them: the last text is
// sent, the pads are pumped, and a pending size is checked once the resize events of this pump
// have been applied.
void window_pump() {
    QvEngineState* e = qv_engine_state();
    OsWindowEvent ev;
    while (os_window_poll(&ev)) {
        // Text gathered so far goes out before any other kind of event, so typing "a" and then
        // pressing Enter arrives in that order.
        if (ev.kind != OS_WINDOW_EVENT_TEXT) flush_text();
        switch (ev.kind) {
        case OS_WINDOW_EVENT_QUIT:  // the window system's quit: Ctrl+C in the terminal
            qv_request_quit_because(QV_QUIT_INTERRUPTED);
            // This case leaves the function, so it releases its event itself. Events still queued,
            // the pads and the pending size are not handled in this pump.
            os_window_event_release(&ev);
            return;
        case OS_WINDOW_EVENT_CLOSE:
            window_placement_save();
            qv_request_quit_because(QV_QUIT_WINDOW_CLOSED);
            break;
        case OS_WINDOW_EVENT_RESIZED:
            if (!os_window_minimized(g_window.window) && atomic_load_acquire(&e->running)) {
                const f32 insets[4] = {0, 0, 0, 0};
                // Negative sizes become 0, which window_resize ignores; a plain cast would turn
                // them into huge unsigned ones.
                window_resize((u32)(ev.ix > 0 ? ev.ix : 0), (u32)(ev.iy > 0 ? ev.iy : 0), window_ratio(), insets);
            }
            break;
        case OS_WINDOW_EVENT_DISPLAY: {
            // A display of another pixel ratio: the logical size stays, the swap chain follows.
            e->window_dpr = os_window_pixel_ratio(g_window.window);
            const EngineContext* ctx = qv_engine_context();
            if (ctx && atomic_load_acquire(&e->running)) {
                const f32 insets[4] = {0, 0, 0, 0};
                window_resize(ctx->width, ctx->height, window_ratio(), insets);
            }
            break;
        }
        case OS_WINDOW_EVENT_FOCUS:
            e->focused = ev.pressed;
            // Losing focus gives the cursor back to the other programs. The lock is not taken
            // again when focus returns; that needs a new call of window_set_cursor_locked.
            if (!ev.pressed && g_window.cursor_locked) {
                g_window.cursor_locked = 0;
                os_window_set_relative_mouse(0);
            }
            break;
        case OS_WINDOW_EVENT_KEY:
            if (ev.key == OS_KEY_F4 && (ev.mods & OS_KEY_MOD_ALT) && ev.pressed) {
                qv_request_quit_because(QV_QUIT_WINDOW_CLOSED);
                break;
            }
            qv_input_push_key(ev.key, ev.pressed);
            break;
        // Converted from window units to logical ones: at a ratio of 2, a move of 10 counts as 5.
        case OS_WINDOW_EVENT_MOUSE_MOTION: qv_input_add_pointer_delta(ev.x / window_ratio(), ev.y / window_ratio()); break;
        // Mouse buttons travel as keys, numbered upwards from INPUT_KEY_MOUSE_LEFT, so they keep
        // their order among key events.
        case OS_WINDOW_EVENT_MOUSE_BUTTON: qv_input_push_key(INPUT_KEY_MOUSE_LEFT + ev.button, ev.pressed); break;
        case OS_WINDOW_EVENT_WHEEL:
            if (ev.y != 0.0f) qv_input_push_scroll(0.0f, ev.y);
            break;
        case OS_WINDOW_EVENT_TEXT: window_text_event(ev.text, sizeof ev.text); break;
        case OS_WINDOW_EVENT_PAD_ADDED: gamepad_hid_device_change(1, ev.pad_id); break;
        case OS_WINDOW_EVENT_PAD_REMOVED: gamepad_hid_device_change(0, ev.pad_id); break;
        case OS_WINDOW_EVENT_DROP_BEGIN:
        case OS_WINDOW_EVENT_DROP_FILE:
        case OS_WINDOW_EVENT_DROP_COMPLETE: drop_target_event(ev.kind, ev.path); break;
        case OS_WINDOW_EVENT_DRAG:
            drop_target_hover(ev.pressed, ev.x / window_ratio(), ev.y / window_ratio(), ev.ix);
            break;
        case OS_WINDOW_EVENT_DRAG_END:
            drop_target_drag_end(ev.button == 1, ev.pressed, ev.x / window_ratio(), ev.y / window_ratio());
            break;
        default: break;
        }
        os_window_event_release(&ev);
    }
    flush_text();
    gamepad_hid_pump();
    settle_resize();
}

void window_update_cursor() {
    // A locked cursor sits at the centre, so its position says nothing; the stored pointer is left
    // alone and motion comes through the summed deltas.
    if (g_window.cursor_locked) {
        window_recentre_cursor();
        return;
    }
    f32 x = 0.0f, y = 0.0f;
    window_cursor_pos(&x, &y);
    qv_input_set_pointer(x, y);
}

// ---------------------------------------------------------------------------
// Cursor

void window_cursor_pos(f32* x, f32* y) {
    // Leaves x and y untouched, so callers must give them a value first, as window_update_cursor
    // does.
    if (g_window.cursor_locked || !g_window.window) return;
    i32 cx = 0, cy = 0;
    os_window_cursor_pos(g_window.window, &cx, &cy);
    *x = (f32)cx / window_ratio();
    *y = (f32)cy / window_ratio();
}

b32 window_cursor_locked() { return g_window.cursor_locked; }

void window_set_cursor_locked(b32 on) {
    on = on != 0;
    if (on == g_window.cursor_locked) return;
    g_window.cursor_locked = on;
    // Relative mode is the lock: the cursor is hidden and held in the window, motion still arrives.
    os_window_set_relative_mouse(on);
    if (on) window_recentre_cursor();
}

void window_recentre_cursor() {
    if (!g_window.window || os_window_minimized(g_window.window)) return;
    u32 w = 0, h = 0;
    os_window_size(g_window.window, &w, &h);
    i32 x = 0, y = 0;
    os_window_cursor_pos(g_window.window, &x, &y);
    // Warps only when the cursor has moved off the centre, which saves a request to the window
    // system on frames without motion. Halves are rounded down: a width of 801 gives 400.
    if (x != (i32)(w / 2) || y != (i32)(h / 2)) os_window_warp_cursor(g_window.window, (i32)(w / 2), (i32)(h / 2));
}

void window_set_cursor_shape(u32 shape) {
    // Shapes 0 to 9 are accepted; a higher number keeps the current shape.
    if (shape > 9) return;
    g_window.cursor_shape = (i32)shape;
    os_window_set_cursor_shape(shape);
}

// Takes the window's origin away and scales to logical units: x 300 with the window at 100 and a
// ratio of 2 gives 100. Points outside the window are not clamped and may come out negative.
b32 window_screen_to_logical(i32 x, i32 y, f32* out_x, f32* out_y) {
    OsWindowPlacement p = os_window_get_placement(g_window.window);
    *out_x = (f32)(x - p.x) / window_ratio();
    *out_y = (f32)(y - p.y) / window_ratio();
    return 1;
}

// ---------------------------------------------------------------------------
// Platform services for the UI

void os_text_input_begin(const void* request) {
    QV_UNUSED(request);
    g_window.text_input = 1;
}
b32 os_text_input_active() { return g_window.text_input; }
void os_text_input_end() {
    g_window.text_input = 0;
    // Text gathered but not yet sent is thrown away, so it cannot reach whatever starts text input
    // next.
    g_window.pending_length = 0;
}
void os_text_input_update() {}
b32 os_text_input_native() { return 0; }
b32 os_text_input_dismissed() { return 0; }

// Picking a colour is not offered here, and calling any of these three is a programming error. The
// assertion must not return, since __builtin_unreachable makes running on undefined.
void os_pick_color_begin() { QV_ASSERT_MSG(0, WINDOW_MSG_PICK_COLOR, "os_pick_color_begin"); __builtin_unreachable(); }
void os_pick_color_pending() { QV_ASSERT_MSG(0, WINDOW_MSG_PICK_COLOR, "os_pick_color_pending"); __builtin_unreachable(); }
void os_pick_color_poll() { QV_ASSERT_MSG(0, WINDOW_MSG_PICK_COLOR, "os_pick_color_poll"); __builtin_unreachable(); }
