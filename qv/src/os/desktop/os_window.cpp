/*
 * Wraps SDL2 so that callers deal in plain windows, events and pads. os_window_system_init has to
 * succeed first; os_window_create then fills the static g_window and hands out its address, which
 * the window calls take back. os_window_poll pulls SDL events through translate, which skips those
 * with no counterpart and fills an OsWindowEvent from the rest. A dropped file's path stays
 * allocated by SDL until os_window_event_release. Pads arrive through the same queue, by device
 * index when added and by instance id once opened.
 */
#include "qv/src/os/desktop/os_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <stdlib.h>
#include <string.h>

#include "qv/src/os/desktop/os_hid.h"
#include "qv/src/os/desktop/os_window_drag.h"

// Largest client side a saved placement may ask for.
#define OS_WINDOW_MAX_SIDE 16384

// Callers see just the declared name, which keeps SDL types out of the header. g_window is the one
// instance, so this code keeps track of one window at a time.
struct OsWindow {
    SDL_Window* window;
};

static OsWindow g_window;
// Indexed by cursor shape, filled on first use and kept afterwards.
static SDL_Cursor* g_cursors[10];
static b32 g_pads_available;

b32 os_window_system_init() {
    // The engine has its own termination handling; the window system must not add another.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // By default SDL holds back pad input while the window lacks focus; this keeps it coming.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
    // Pads are optional: a machine without a joystick subsystem still gets its window.
    g_pads_available = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    // A drop is delivered as a begin, its files and a complete, so the three events are switched
    // on together.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    return 1;
}

OsWindow* os_window_create(const char* title, u32 width, u32 height) {
    // The window starts hidden so that a caller can place it before the user sees it. The Vulkan
    // flag makes SDL load the Vulkan library here, so a machine without one fails at this call.
    // With high DPI allowed, the drawable may have more pixels than the size asked for.
    SDL_Window* w = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, (int)width, (int)height,
                                     SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN |
                                         SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w) return nullptr;
    g_window.window = w;
    // The live hover of drags over the window (X11 only; elsewhere drops arrive without one).
    os_window_drag_attach(w);
    return &g_window;
}

// Reads the environment alone, so it also works before os_window_system_init. An empty variable
// counts as unset: DISPLAY="" with WAYLAND_DISPLAY="wayland-0" gives "wayland-0".
const char* os_window_display_named() {
    const char* x = getenv("DISPLAY");
    if (x && x[0]) return x;
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return wayland && wayland[0] ? wayland : nullptr;
}

// SDL names no driver until video has started, and its "offscreen" and "dummy" drivers start
// without any display, so a successful init alone does not prove there is a screen.
b32 os_window_display_reached() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0;
}

// SDL does not clear this text when a later call succeeds, so it means something just after a
// failure.
const char* os_window_last_error() {
    const char* e = SDL_GetError();
    return e ? e : "";
}

void* os_window_native(OsWindow* w) { return w ? w->window : nullptr; }

void os_window_show(OsWindow* w) {
    if (w) SDL_ShowWindow(w->window);
}

void os_window_hide(OsWindow* w) {
    if (w) SDL_HideWindow(w->window);
}

// Both outputs are written even for a null window, as 0 and 0; os_window_pixel_ratio relies on
// that.
void os_window_size(OsWindow* w, u32* width, u32* height) {
    int x = 0, y = 0;
    if (w) SDL_GetWindowSize(w->window, &x, &y);
    *width = (u32)(x > 0 ? x : 0);
    *height = (u32)(y > 0 ? y : 0);
}

void os_window_pixel_size(OsWindow* w, u32* width, u32* height) {
    int x = 0, y = 0;
    if (w) SDL_Vulkan_GetDrawableSize(w->window, &x, &y);
    *width = (u32)(x > 0 ? x : 0);
    *height = (u32)(y > 0 ? y : 0);
}

// Taken from the widths alone: 2560 pixels across 1280 units gives 2.0. A null window has width 0
// and so ends at 1.0 instead of a division by zero.
f32 os_window_pixel_ratio(OsWindow* w) {
    u32 ww, wh, pw, ph;
    os_window_size(w, &ww, &wh);
    os_window_pixel_size(w, &pw, &ph);
    if (ww == 0 || pw == 0) return 1.0f;
    return (f32)pw / (f32)ww;
}

b32 os_window_minimized(OsWindow* w) { return w && (SDL_GetWindowFlags(w->window) & SDL_WINDOW_MINIMIZED) != 0; }

// A null window gives an all-zero placement, which os_window_rect_usable turns down for its zero
// width.
OsWindowPlacement os_window_get_placement(OsWindow* w) {
    OsWindowPlacement p = {};
    if (!w) return p;
    SDL_GetWindowPosition(w->window, &p.x, &p.y);
    SDL_GetWindowSize(w->window, &p.width, &p.height);
    const u32 flags = SDL_GetWindowFlags(w->window);
    p.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    p.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    return p;
}

// Size and position go first so that leaving the maximized state returns to the saved rectangle.
// The minimized flag is not acted on.
void os_window_set_placement(OsWindow* w, const OsWindowPlacement* p) {
    if (!w) return;
    SDL_SetWindowSize(w->window, p->width, p->height);
    SDL_SetWindowPosition(w->window, p->x, p->y);
    if (p->maximized) SDL_MaximizeWindow(w->window);
}

// A zero side makes the whole request a no-op, while a side that is too large is cut: 20000 x 900
// asks for 16384 x 900. Cutting before the cast also keeps the value within int.
void os_window_set_size(OsWindow* w, u32 width, u32 height) {
    if (!w || width == 0 || height == 0) return;
    const int cw = width > OS_WINDOW_MAX_SIDE ? OS_WINDOW_MAX_SIDE : (int)width;
    const int ch = height > OS_WINDOW_MAX_SIDE ? OS_WINDOW_MAX_SIDE : (int)height;
    SDL_SetWindowSize(w->window, cw, ch);
}

// The overlap has to be found on a single display; parts lying on two displays are not added up.
b32 os_window_rect_usable(i32 x, i32 y, i32 width, i32 height) {
    if (width <= 0 || height <= 0 || width > OS_WINDOW_MAX_SIDE || height > OS_WINDOW_MAX_SIDE) return 0;
    const int displays = SDL_GetNumVideoDisplays();
    for (int i = 0; i < displays; ++i) {
        SDL_Rect b;
        if (SDL_GetDisplayBounds(i, &b) != 0) continue;
        // At least a corner's worth of the window lies on this display.
        const i64 ix = (i64)(x + width < b.x + b.w ? x + width : b.x + b.w) - (x > b.x ? x : b.x);
        // On each axis the overlap is the nearer far edge minus the farther near edge, negative
        // when the two are apart. On a 1920-wide display at 0, a window 800 wide at x 1880
        // overlaps by 40 and passes; at x 1900 it overlaps by 20 and fails.
        const i64 iy = (i64)(y + height < b.y + b.h ? y + height : b.y + b.h) - (y > b.y ? y : b.y);
        if (ix >= 32 && iy >= 32) return 1;
    }
    return 0;
}

// The desktop variant keeps the display's current mode instead of switching resolution; flag 0
// goes back to a normal window.
b32 os_window_set_fullscreen(OsWindow* w, b32 on) {
    if (!w) return 0;
    return SDL_SetWindowFullscreen(w->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

// Scancodes stand for key positions, so the result does not change with the keyboard layout. The
// ranges rely on SDL numbering these keys in sequence: F4 is 36 + 3 = 39, which is OS_KEY_F4.
static u32 key_from_scancode(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return (u32)(s - SDL_SCANCODE_A);
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return 27u + (u32)(s - SDL_SCANCODE_1);
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) return 36u + (u32)(s - SDL_SCANCODE_F1);
    switch (s) {
    // SDL places 0 after 9, but here 0 comes before 1, so it cannot share the digit range above.
    case SDL_SCANCODE_0: return 26;
    case SDL_SCANCODE_UP: return 48;
    case SDL_SCANCODE_DOWN: return 49;
    case SDL_SCANCODE_LEFT: return 50;
    case SDL_SCANCODE_RIGHT: return 51;
    case SDL_SCANCODE_SPACE: return 52;
    // Both Enter keys give one code, so a receiver cannot tell them apart.
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return 53;
    case SDL_SCANCODE_ESCAPE: return 54;
    case SDL_SCANCODE_TAB: return 55;
    case SDL_SCANCODE_BACKSPACE: return 56;
    case SDL_SCANCODE_DELETE: return 57;
    case SDL_SCANCODE_INSERT: return 58;
    case SDL_SCANCODE_HOME: return 59;
    case SDL_SCANCODE_END: return 60;
    case SDL_SCANCODE_PAGEUP: return 61;
    case SDL_SCANCODE_PAGEDOWN: return 62;
    case SDL_SCANCODE_LSHIFT: return 63;
    case SDL_SCANCODE_RSHIFT: return 64;
    case SDL_SCANCODE_LCTRL: return 65;
    case SDL_SCANCODE_RCTRL: return 66;
    case SDL_SCANCODE_LALT: return 67;
    case SDL_SCANCODE_RALT: return 68;
    case SDL_SCANCODE_LEFTBRACKET: return 72;
    case SDL_SCANCODE_RIGHTBRACKET: return 73;
    case SDL_SCANCODE_GRAVE: return 74;
    case SDL_SCANCODE_MINUS: return 75;
    case SDL_SCANCODE_EQUALS: return 76;
    case SDL_SCANCODE_SEMICOLON: return 77;
    case SDL_SCANCODE_APOSTROPHE: return 78;
    case SDL_SCANCODE_COMMA: return 79;
    case SDL_SCANCODE_PERIOD: return 80;
    case SDL_SCANCODE_SLASH: return 81;
    case SDL_SCANCODE_BACKSLASH: return 82;
    // The event is still delivered with this code, so receivers must expect it and not index a
    // table of 83 keys with it.
    default: return OS_KEY_NONE;
    }
}

// Returns 1 when e is to be delivered and 0 when the SDL event is to be skipped.
static b32 translate(const SDL_Event* s, OsWindowEvent* e) {
    // The cases below set just what differs from zero: a lost focus leaves pressed at 0, and path
    // stays null for everything but a dropped file, which os_window_event_release depends on.
    memset(e, 0, sizeof *e);
    switch (s->type) {
    case SDL_QUIT: e->kind = OS_WINDOW_EVENT_QUIT; return 1;
    case SDL_WINDOWEVENT:
        switch (s->window.event) {
        case SDL_WINDOWEVENT_CLOSE: e->kind = OS_WINDOW_EVENT_CLOSE; return 1;
        // SDL sends this for size changes made by the program as well as by the user, whereas its
        // RESIZED event leaves out the program's own.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            e->kind = OS_WINDOW_EVENT_RESIZED;
            e->ix = s->window.data1;
            e->iy = s->window.data2;
            return 1;
        case SDL_WINDOWEVENT_MINIMIZED: e->kind = OS_WINDOW_EVENT_MINIMIZED; return 1;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: e->kind = OS_WINDOW_EVENT_RESTORED; return 1;
        case SDL_WINDOWEVENT_FOCUS_GAINED: e->kind = OS_WINDOW_EVENT_FOCUS; e->pressed = 1; return 1;
        case SDL_WINDOWEVENT_FOCUS_LOST: e->kind = OS_WINDOW_EVENT_FOCUS; return 1;
        case SDL_WINDOWEVENT_MOVED: e->kind = OS_WINDOW_EVENT_MOVED; return 1;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: e->kind = OS_WINDOW_EVENT_DISPLAY; return 1;
        default: return 0;
        }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        e->kind = OS_WINDOW_EVENT_KEY;
        e->key = key_from_scancode(s->key.keysym.scancode);
        e->pressed = s->type == SDL_KEYDOWN;
        e->repeat = s->key.repeat != 0;
        // The KMOD masks cover the left and right key together, so mods does not say which side is
        // held.
        const u16 m = s->key.keysym.mod;
        e->mods = ((m & KMOD_SHIFT) ? OS_KEY_MOD_SHIFT : 0u) | ((m & KMOD_CTRL) ? OS_KEY_MOD_CTRL : 0u) |
                  ((m & KMOD_ALT) ? OS_KEY_MOD_ALT : 0u);
        return 1;
    }
    case SDL_MOUSEMOTION:
        e->kind = OS_WINDOW_EVENT_MOUSE_MOTION;
        e->x = (f32)s->motion.xrel;
        e->y = (f32)s->motion.yrel;
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        e->kind = OS_WINDOW_EVENT_MOUSE_BUTTON;
        e->pressed = s->type == SDL_MOUSEBUTTONDOWN;
        // SDL numbers the buttons left 1, middle 2, right 3, so they are mapped by name, not by
        // subtracting one.
        if (s->button.button == SDL_BUTTON_LEFT) e->button = 0;
        else if (s->button.button == SDL_BUTTON_RIGHT) e->button = 1;
        else if (s->button.button == SDL_BUTTON_MIDDLE) e->button = 2;
        else return 0;  // extra buttons are not engine keys
        return 1;
    case SDL_MOUSEWHEEL: {
        // With a flipped ("natural") wheel SDL reports negated values; multiplying by -1 undoes
        // that, so a flipped y of -1 comes out as 1.
        const f32 flip = s->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        e->kind = OS_WINDOW_EVENT_WHEEL;
        e->x = (f32)s->wheel.x * flip;
        e->y = (f32)s->wheel.y * flip;
        return 1;
    }
    case SDL_TEXTINPUT:
        e->kind = OS_WINDOW_EVENT_TEXT;
        // Copies the smaller of the two array sizes so that neither is overrun; the last byte is
        // then forced to NUL in case the text was cut.
        memcpy(e->text, s->text.text, sizeof s->text.text < sizeof e->text ? sizeof s->text.text : sizeof e->text);
        e->text[sizeof e->text - 1] = 0;
        return 1;
    // Here which is a device index, the value os_pad_open takes; in the removed event it is an
    // instance id, the value os_pad_close takes.
    case SDL_CONTROLLERDEVICEADDED: e->kind = OS_WINDOW_EVENT_PAD_ADDED; e->pad_id = s->cdevice.which; return 1;
    case SDL_CONTROLLERDEVICEREMOVED: e->kind = OS_WINDOW_EVENT_PAD_REMOVED; e->pad_id = s->cdevice.which; return 1;
    case SDL_DROPBEGIN: e->kind = OS_WINDOW_EVENT_DROP_BEGIN; return 1;
    // Ownership of SDL's string passes to e, so skipping os_window_event_release would leak it.
    case SDL_DROPFILE: e->kind = OS_WINDOW_EVENT_DROP_FILE; e->path = s->drop.file; return 1;
    case SDL_DROPCOMPLETE: e->kind = OS_WINDOW_EVENT_DROP_COMPLETE; return 1;
    // Dropped text is not delivered, but its string is allocated as well and has to be freed here.
    case SDL_DROPTEXT: SDL_free(s->drop.file); return 0;
    // The drag code fills e itself, and its answer decides whether the event is delivered.
    case SDL_SYSWMEVENT: return os_window_drag_message(s->syswm.msg, e);
    default: return 0;
    }
}

// Skipped events do not end the loop, so 0 means that the queue is empty, not that the next event
// was of no interest.
b32 os_window_poll(OsWindowEvent* e) {
    SDL_Event s;
    while (SDL_PollEvent(&s)) {
        if (translate(&s, e)) return 1;
    }
    return 0;
}

// Clearing path makes a second release of the same event harmless.
void os_window_event_release(OsWindowEvent* e) {
    if (e->path) SDL_free(e->path);
    e->path = nullptr;
}

// SDL reports the position relative to the window with mouse focus, as of the last events
// processed.
void os_window_cursor_pos(OsWindow* w, i32* x, i32* y) {
    QV_UNUSED(w);
    int cx = 0, cy = 0;
    SDL_GetMouseState(&cx, &cy);
    *x = cx;
    *y = cy;
}

void os_window_set_relative_mouse(b32 on) { SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE); }

void os_window_warp_cursor(OsWindow* w, i32 x, i32 y) {
    if (w) SDL_WarpMouseInWindow(w->window, x, y);
}

void os_window_set_cursor_shape(u32 shape) {
    // The order is the shape numbering callers use, and the length must match g_cursors and the
    // range check below.
    static const SDL_SystemCursor kinds[10] = {
        SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,   SDL_SYSTEM_CURSOR_HAND,   SDL_SYSTEM_CURSOR_SIZENS,
        SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEALL,
        SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_CROSSHAIR,
    };
    if (shape >= 10) return;
    // A cursor that could not be created stays null, so the next request tries again and the
    // current cursor remains in place.
    if (!g_cursors[shape]) g_cursors[shape] = SDL_CreateSystemCursor(kinds[shape]);
    if (g_cursors[shape]) SDL_SetCursor(g_cursors[shape]);
}

b32 os_window_push_drop(const char* const* paths, u32 count) {
    // Id 0 stands for no window, so drops can be queued before one is created.
    const u32 window_id = g_window.window ? SDL_GetWindowID(g_window.window) : 0;
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.drop.type = SDL_DROPBEGIN;
    e.drop.windowID = window_id;
    if (SDL_PushEvent(&e) < 0) return 0;
    for (u32 i = 0; i < count; ++i) {
        memset(&e, 0, sizeof e);
        e.drop.type = SDL_DROPFILE;
        e.drop.windowID = window_id;
        // The copy must come from SDL's allocator because os_window_event_release frees it with
        // SDL_free; the caller keeps its own strings.
        e.drop.file = SDL_strdup(paths[i]);
        // A failed push leaves the copy with this function.
        if (SDL_PushEvent(&e) < 0) SDL_free(e.drop.file);
    }
    // Zeroing again keeps the last file's pointer out of the complete event.
    memset(&e, 0, sizeof e);
    e.drop.type = SDL_DROPCOMPLETE;
    e.drop.windowID = window_id;
    return SDL_PushEvent(&e) >= 0;
}

b32 os_pads_available() { return g_pads_available; }

// Device indices shift as pads come and go, so the instance id returned here is the one to keep.
// SDL counts opens, and a pad opened twice needs two closes.
i32 os_pad_open(i32 device_index) {
    if (!SDL_IsGameController(device_index)) return -1;
    SDL_GameController* c = SDL_GameControllerOpen(device_index);
    if (!c) return -1;
    return (i32)SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
}

void os_pad_close(i32 instance_id) {
    SDL_GameController* c = SDL_GameControllerFromInstanceID(instance_id);
    if (c) SDL_GameControllerClose(c);
}

// Clearing out before the lookup makes a pad that is not open read as idle.
b32 os_pad_read(i32 instance_id, OsPadState* out) {
    memset(out, 0, sizeof *out);
    SDL_GameController* c = SDL_GameControllerFromInstanceID(instance_id);
    if (!c) return 0;
    // Bits 6 and 7 have no entry and stay 0; the triggers are reported as axes. A and Start held
    // together give 1 + 512 = 513.
    static const struct {
        SDL_GameControllerButton button;
        u32 bit;
    } map[] = {
        {SDL_CONTROLLER_BUTTON_A, 0},          {SDL_CONTROLLER_BUTTON_B, 1},
        {SDL_CONTROLLER_BUTTON_X, 2},          {SDL_CONTROLLER_BUTTON_Y, 3},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 4}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 5},
        {SDL_CONTROLLER_BUTTON_BACK, 8},       {SDL_CONTROLLER_BUTTON_START, 9},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 10}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 11},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 12},   {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 13},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 14}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 15},
        {SDL_CONTROLLER_BUTTON_GUIDE, 16},
    };
    for (const auto& m : map) {
        if (SDL_GameControllerGetButton(c, m.button)) out->buttons |= 1u << m.bit;
    }
    static const SDL_GameControllerAxis axes[6] = {SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,
                                                   SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY,
                                                   SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
    for (u32 i = 0; i < 6; ++i) out->axes[i] = SDL_GameControllerGetAxis(c, axes[i]);
    return 1;
}

// Goes through the connected devices, opened or not, and passes over joysticks that SDL has no
// controller mapping for.
b32 os_pads_know_hid(i32 hid_handle) {
    if (!g_pads_available) return 0;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        if (os_hid_is_device_of(hid_handle, SDL_JoystickPathForIndex(i))) return 1;
    }
    return 0;
}
