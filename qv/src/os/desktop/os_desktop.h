// Small desktop services: a tray icon with a tooltip and a popup menu whose
// clicks are queued as events, plain-text clipboard access and registration in
// the user's autostart list.
//
//   const char* items[] = {"Show", "Quit"};
//   OsTray* tray = os_tray_create("Vovurov", items, 2);   // null where no tray host runs
//   u64 ev;
//   while (os_tray_poll(tray, &ev)) { u32 type = (u32)ev; i32 value = (i32)(ev >> 32); ... }
//   os_tray_destroy(tray);
//
// The tray item is published on the session bus for the desktop's tray host,
// which draws the icon and the menu; its calls are taken in by os_tray_poll on
// the thread that polls. The clipboard starts the window system's video
// subsystem on first use. Autostart entries are desktop entry files
// "<config>/autostart/<name>.desktop" ($XDG_CONFIG_HOME, else $HOME/.config).
#pragma once

#include "qv/src/lib/base.h"

struct DBusConnection;

#define OS_TRAY_MAX_ITEMS 8
#define OS_TRAY_TOOLTIP_BYTES 128
#define OS_TRAY_EVENT_SLOTS 16
#define OS_TRAY_COMMAND_BASE 1000

// Event types (low 32 bits of a polled event; the value is in the high 32 bits).
#define OS_TRAY_EVENT_CLICK 1u  // the icon was clicked (value 0)
#define OS_TRAY_EVENT_MENU 2u   // a menu item was chosen (value = its index)

struct OsTrayEvent {
    u32 type;
    i32 value;
};

struct OsTray {
    DBusConnection* connection;        // private session-bus connection of this item
    char bus_name[96];                 // the item's well-known name
    char tooltip[OS_TRAY_TOOLTIP_BYTES];
    char* items[OS_TRAY_MAX_ITEMS];    // menu texts, stored after the record
    u32 has_menu;                      // 1 when items were given
    u32 item_count;                    // 0..8
    u32 revision;                      // menu layout revision
    OsTrayEvent events[OS_TRAY_EVENT_SLOTS];
    u32 head;                          // next entry to read
    u32 tail;                          // next entry to write; full when tail + 1 == head (mod 16)
    u64 allocation_size;
};

// A tray icon with the tooltip (at most 127 bytes kept) and a menu of min(count, 8) items (none for
// count 0). Null, after logging "os_tray_create: no tray host (%)" once per process, when no session
// bus or tray host answers.
OsTray* os_tray_create(const char* tooltip, const char* const* items, u32 count);
// Takes in the tray host's calls, then hands out the oldest queued event (type | value << 32).
// 1 when one was taken; 0 also for a null tray or out. The thread that created the tray.
b32 os_tray_poll(OsTray* tray, u64* out_event);
// Replaces the tooltip (at most 127 bytes). Null tray ignored.
void os_tray_set_tooltip(OsTray* tray, const char* text);
// Removes the icon and releases the record. Null ignored.
void os_tray_destroy(OsTray* tray);

// Copies the clipboard's text up to capacity - 1 bytes plus a NUL; its length. 0 when the
// clipboard cannot be opened or holds no text (buffer untouched). capacity must be at least 1.
u32 os_clipboard_get_text(char* buffer, u32 capacity);
// Places length bytes of text on the clipboard. 1 on success.
b32 os_clipboard_set_text(const char* text, u32 length);

// 1 when an autostart entry of that name exists; 0 for a null or empty name.
b32 os_autostart_is_enabled(const char* name);
// enable non-zero: writes the entry starting command (non-empty); 0: removes it (a missing entry
// counts as removed). 1 on success; 0 for a null or empty name, a name that is not a plain file
// name, or a folder that cannot be written.
b32 os_autostart_set(const char* name, const char* command, i32 enable);
