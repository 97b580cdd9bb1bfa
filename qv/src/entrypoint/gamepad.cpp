/*
 * Keeps a table of attached controllers, binds them to a fixed number of pad slots, and turns
 * their states and raw reports into the engine's pad frames. Window-system controllers are read in
 * gamepad_poll and raw HID devices in gamepad_hid_pump; both routes meet in gamepad_hid_report,
 * which picks the decoder. gamepad_poll then copies the slots into the live input, so the pump has
 * to run first for fresh raw reports to count in the same poll. gamepad_init clears all this state
 * and must precede the rest.
 */
#include "qv/src/entrypoint/gamepad.h"

#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "qv/src/os/desktop/os_hid.h"
#include "qv/src/os/desktop/os_window.h"

// Raw reports one device may deliver in one pump; the rest wait for the next.
#define GAMEPAD_HID_READS_PER_PUMP 64

// The pair of instance and raw identifies a device, since a controller instance and a HID handle
// may be the same number.
struct GamepadDevice {
    i32 instance;  // the window system's controller instance, or the raw HID device's handle
    b32 raw;       // a raw HID device (its reports decoded here)
    u32 kind;      // raw HID devices: GAMEPAD_HID_*
    b32 known;     // raw HID devices: one of the window system's game controllers reads it
    i32 slot;      // -1 until a slot is free
};

struct GamepadState {
    InputPadFrame slots[GAMEPAD_SLOTS];
    b32 used[GAMEPAD_SLOTS];
    GamepadDevice devices[GAMEPAD_MAX_DEVICES];
    u32 device_count;
};

static GamepadState g_pads;

void gamepad_init() {
    memset(&g_pads, 0, sizeof g_pads);
    // Xbox-class pads, and the PlayStation-class pads the window system knows, arrive as its game
    // controllers; the PlayStation-class pads it does not know as raw HID reports.
    if (!os_pads_available()) QV_WARN("entrypoint", GAMEPAD_MSG_CONTROLLERS_UNAVAILABLE);
    if (!os_hid_register()) QV_WARN("entrypoint", GAMEPAD_MSG_HID_UNAVAILABLE);
}

// Takes the lowest free slot: with 0 and 1 in use, freeing 0 makes the next pad 0 while the other
// stays 1. The frame counts as connected before its first report.
i32 gamepad_slot_alloc() {
    for (i32 i = 0; i < GAMEPAD_SLOTS; ++i) {
        if (g_pads.used[i]) continue;
        g_pads.used[i] = 1;
        g_pads.slots[i] = InputPadFrame{};
        g_pads.slots[i].connected = 1;
        return i;
    }
    return -1;
}

void gamepad_slot_free(i32 slot) {
    if (slot < 0 || slot >= GAMEPAD_SLOTS) return;
    g_pads.used[slot] = 0;
    g_pads.slots[slot] = InputPadFrame{};
}

const InputPadFrame* gamepad_slot(u32 slot) { return slot < GAMEPAD_SLOTS ? &g_pads.slots[slot] : nullptr; }

static GamepadDevice* find_device(i32 instance, b32 raw) {
    for (u32 i = 0; i < g_pads.device_count; ++i)
        if (g_pads.devices[i].instance == instance && g_pads.devices[i].raw == raw) return &g_pads.devices[i];
    return nullptr;
}

// The last entry moves into the gap, so device order changes and earlier pointers into the table
// must not be used afterwards.
static void remove_device(GamepadDevice* d) {
    gamepad_slot_free(d->slot);
    if (d->raw) {
        os_hid_close(d->instance);
    } else {
        os_pad_close(d->instance);
    }
    *d = g_pads.devices[--g_pads.device_count];
}

// A raw device the window system's controllers read is left to them: its reports are not read
// here and it holds no slot. Looked at again whenever the controllers change.
static void set_known(GamepadDevice* d, b32 known) {
    d->known = known;
    if (known) {
        gamepad_slot_free(d->slot);
        d->slot = -1;
        os_hid_close(d->instance);
    } else if (d->kind != GAMEPAD_HID_UNSUPPORTED) {
        os_hid_open(d->instance);
    }
}

void gamepad_hid_device_change(b32 arrival, i32 device) {
    if (arrival) {
        if (g_pads.device_count == GAMEPAD_MAX_DEVICES) return;
        // On arrival `device` is what os_pad_open takes; on removal it is matched against the
        // instance that call returned. An instance already in the table is not added twice.
        const i32 instance = os_pad_open(device);
        if (instance >= 0 && !find_device(instance, 0))
            g_pads.devices[g_pads.device_count++] = GamepadDevice{instance, 0, 0, 0, gamepad_slot_alloc()};
    } else if (GamepadDevice* d = find_device(device, 0)) {
        remove_device(d);
    }
    for (u32 i = 0; i < g_pads.device_count; ++i) {
        GamepadDevice* d = &g_pads.devices[i];
        if (!d->raw) continue;
        // A controller coming or going can change who reads a raw device. Acting only on a
        // difference keeps unchanged devices from being reopened.
        const b32 known = os_pads_know_hid(d->instance);
        if (known != d->known) set_known(d, known);
    }
}

// The raw device's entry, added (device information read, no slot yet) while the table has room.
static GamepadDevice* add_raw_device(i32 handle) {
    // Repeated calls for one handle return the same entry, so a report may come before its arrival
    // notice.
    if (GamepadDevice* d = find_device(handle, 1)) return d;
    if (g_pads.device_count == GAMEPAD_MAX_DEVICES) return nullptr;
    OsHidDeviceInfo info;
    const u32 kind = os_hid_device_info(handle, &info) ? gamepad_hid_kind(info.vendor, info.product) : 0;
    GamepadDevice* d = &g_pads.devices[g_pads.device_count++];
    *d = GamepadDevice{handle, 1, kind, 0, -1};
    set_known(d, os_pads_know_hid(handle));
    return d;
}

void gamepad_hid_raw_device_change(b32 arrival, i32 handle) {
    if (arrival) {
        add_raw_device(handle);
    } else if (GamepadDevice* d = find_device(handle, 1)) {
        remove_device(d);
    }
}

void gamepad_hid_report(const GamepadHidReport* report) {
    if (!report || (!report->state && !report->data)) return;
    // A report with state belongs to a window-system controller and is dropped if that is not in
    // the table; otherwise it is from a raw device, which is added if new.
    GamepadDevice* d = report->state ? find_device(report->device, 0) : add_raw_device(report->device);
    if (!d || (d->raw && (d->kind == GAMEPAD_HID_UNSUPPORTED || d->known))) return;
    // A pad past the fourth waits here until one of the four goes away.
    if (d->slot < 0) d->slot = gamepad_slot_alloc();
    if (d->slot < 0) return;
    if (!d->raw) {
        gamepad_decode_controller(report->state, &g_pads.slots[d->slot]);
        return;
    }
    // A record of `count` reports of `size` bytes each: only the last one is decoded.
    if (report->count == 0 || report->size < 10) return;
    // For 3 reports of 64 bytes the last starts at byte 128. The count test above keeps count - 1
    // from wrapping.
    const u8* last = report->data + (u64)(report->count - 1) * report->size;
    gamepad_hid_parse(d->kind, last, report->size, &g_pads.slots[d->slot]);
}

void gamepad_hid_pump() {
    // Pending arrivals and removals are applied first, so the reads below walk a current table.
    OsHidChange c;
    while (os_hid_poll_change(&c)) gamepad_hid_raw_device_change(c.arrival, c.handle);
    u8 buffer[OS_HID_REPORT_MAX];
    for (u32 i = 0; i < g_pads.device_count; ++i) {
        const GamepadDevice d = g_pads.devices[i];
        if (!d.raw || d.known || d.kind == GAMEPAD_HID_UNSUPPORTED) continue;
        for (i32 reads = 0; reads < GAMEPAD_HID_READS_PER_PUMP; ++reads) {
            const i32 n = os_hid_read(d.instance, buffer, sizeof buffer);
            if (n <= 0) break;
            // Each read is one report. Later ones overwrite the slot, so gamepad_poll sees the
            // last one decoded in this pump.
            const GamepadHidReport report = {d.instance, nullptr, buffer, (u32)n, 1};
            gamepad_hid_report(&report);
        }
    }
}

// -32768 / 32767 would fall just below -1, so that one value is pinned.
static f32 axis(i16 v) { return v == -32768 ? -1.0f : (f32)v / 32767.0f; }

void gamepad_decode_controller(const OsPadState* s, InputPadFrame* out) {
    out->connected = 1;
    out->buttons = s->buttons;
    out->lx = axis(s->axes[0]);
    // The window system's y runs down; the engine's runs up.
    out->ly = -axis(s->axes[1]);
    out->rx = axis(s->axes[2]);
    out->ry = -axis(s->axes[3]);
    out->lt = s->axes[4] > 0 ? (f32)s->axes[4] / 32767.0f : 0.0f;
    out->rt = s->axes[5] > 0 ? (f32)s->axes[5] / 32767.0f : 0.0f;
    if (out->lt > GAMEPAD_TRIGGER_THRESHOLD) out->buttons |= 1u << INPUT_PAD_LT;
    if (out->rt > GAMEPAD_TRIGGER_THRESHOLD) out->buttons |= 1u << INPUT_PAD_RT;
}

b32 gamepad_poll() {
    for (u32 i = 0; i < g_pads.device_count; ++i) {
        OsPadState s;
        const GamepadHidReport report = {g_pads.devices[i].instance, &s, nullptr, 0, 0};
        if (os_pad_read(report.device, &s)) gamepad_hid_report(&report);
    }
    // While scripted commands are active the slots stay up to date but are not copied, so the live
    // pads are left alone.
    if (qv_commands_active()) return 1;
    memcpy(qv_engine_state()->live_input.pads, g_pads.slots, sizeof g_pads.slots);
    return 0;
}

// ---------------------------------------------------------------------------
// HID reports

u32 gamepad_hid_kind(u32 vendor, u32 product) {
    if (vendor != 0x054C) return GAMEPAD_HID_UNSUPPORTED;
    switch (product) {
    case 0x05C4:
    case 0x09CC:
    case 0x0BA0: return GAMEPAD_HID_DUALSHOCK4;
    case 0x0CE6:
    case 0x0DF2: return GAMEPAD_HID_DUALSENSE;
    default: return GAMEPAD_HID_UNSUPPORTED;
    }
}

// 0 maps to -1 and 255 to 1; the centre lies between two bytes, so 128 gives about 0.004 rather
// than 0.
static f32 hid_axis(u8 v) { return ((f32)v - 127.5f) / 127.5f; }

static void hid_decode(const u8* sticks, const u8* triggers, const u8* b, InputPadFrame* out) {
    u32 buttons = 0;
    // Indexed clockwise from up in eighths of a turn, so 1 is up and right, and 4 is down.
    static const u32 dpad[8] = {
        1u << INPUT_PAD_DPAD_UP,
        (1u << INPUT_PAD_DPAD_UP) | (1u << INPUT_PAD_DPAD_RIGHT),
        1u << INPUT_PAD_DPAD_RIGHT,
        (1u << INPUT_PAD_DPAD_DOWN) | (1u << INPUT_PAD_DPAD_RIGHT),
        1u << INPUT_PAD_DPAD_DOWN,
        (1u << INPUT_PAD_DPAD_DOWN) | (1u << INPUT_PAD_DPAD_LEFT),
        1u << INPUT_PAD_DPAD_LEFT,
        (1u << INPUT_PAD_DPAD_UP) | (1u << INPUT_PAD_DPAD_LEFT),
    };
    // The low four bits hold the direction and the high four are buttons: 0x21 is up-right with A,
    // while 0x28 is A alone, since 8 to 15 press no direction.
    const u32 hat = b[0] & 0x0F;
    if (hat < 8) buttons |= dpad[hat];
    if (b[0] & 0x10) buttons |= 1u << INPUT_PAD_X;
    if (b[0] & 0x20) buttons |= 1u << INPUT_PAD_A;
    if (b[0] & 0x40) buttons |= 1u << INPUT_PAD_B;
    if (b[0] & 0x80) buttons |= 1u << INPUT_PAD_Y;
    if (b[1] & 0x01) buttons |= 1u << INPUT_PAD_LB;
    if (b[1] & 0x02) buttons |= 1u << INPUT_PAD_RB;
    if (b[1] & 0x10) buttons |= 1u << INPUT_PAD_BACK;
    if (b[1] & 0x20) buttons |= 1u << INPUT_PAD_START;
    if (b[1] & 0x40) buttons |= 1u << INPUT_PAD_LSTICK;
    if (b[1] & 0x80) buttons |= 1u << INPUT_PAD_RSTICK;
    if (b[2] & 0x01) buttons |= 1u << INPUT_PAD_GUIDE;
    out->lt = (f32)triggers[0] / 255.0f;
    out->rt = (f32)triggers[1] / 255.0f;
    if (out->lt > GAMEPAD_TRIGGER_THRESHOLD) buttons |= 1u << INPUT_PAD_LT;
    if (out->rt > GAMEPAD_TRIGGER_THRESHOLD) buttons |= 1u << INPUT_PAD_RT;
    out->lx = hid_axis(sticks[0]);
    out->ly = -hid_axis(sticks[1]);
    out->rx = hid_axis(sticks[2]);
    out->ry = -hid_axis(sticks[3]);
    out->buttons = buttons;
    out->connected = 1;
}

b32 gamepad_hid_parse(u32 kind, const u8* r, u32 size, InputPadFrame* out) {
    // A rejected report leaves `out` untouched, so the slot keeps its previous state.
    if (!r || size < 10 || kind == GAMEPAD_HID_UNSUPPORTED) return 0;
    if (kind == GAMEPAD_HID_DUALSENSE && (r[0] == 0x31 || (r[0] == 0x01 && size >= 64))) {
        const u32 o = r[0] == 0x31 ? 1u : 0u;
        // The last byte read is r[10 + o], so a 0x31 report needs 12 bytes; its groups sit one
        // byte further on than in the long 0x01 form.
        if (size < 11 + o) return 0;
        hid_decode(r + 1 + o, r + 5 + o, r + 8 + o, out);
        return 1;
    }
    u32 o = 0;
    if (r[0] == 0x01) {
        o = 0;
    } else if (kind == GAMEPAD_HID_DUALSHOCK4 && r[0] == 0x11) {
        o = 2;
    } else {
        return 0;
    }
    // Here the buttons precede the triggers and the last byte read is r[9 + o]: 10 bytes for 0x01,
    // 12 for 0x11. A DualSense 0x01 report under 64 bytes is read this way too.
    if (size < 10 + o) return 0;
    hid_decode(r + 1 + o, r + 8 + o, r + 5 + o, out);
    return 1;
}
