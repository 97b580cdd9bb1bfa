#include "qv/src/os/desktop/os_desktop.h"

#include <SDL2/SDL.h>
#include <dbus/dbus.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_vmem.h"

// Messages (exact texts).
#define OS_DESKTOP_MSG_TRAY_CREATE_NO_TRAY "os_tray_create: no tray host (%)"
#define OS_DESKTOP_MSG_CLIPBOARD_GET_CAPACITY_MUST "os_clipboard_get_text: capacity must be at least 1"

// ---------------------------------------------------------------------------
// Tray icon: a status-notifier item on the session bus, with its menu

#define TRAY_WATCHER_NAME "org.kde.StatusNotifierWatcher"
#define TRAY_WATCHER_PATH "/StatusNotifierWatcher"
#define TRAY_ITEM_PATH "/StatusNotifierItem"
#define TRAY_ITEM_INTERFACE "org.kde.StatusNotifierItem"
#define TRAY_MENU_PATH "/MenuBar"
#define TRAY_MENU_INTERFACE "com.canonical.dbusmenu"
#define TRAY_PROPERTIES_INTERFACE "org.freedesktop.DBus.Properties"
#define TRAY_INTROSPECTABLE_INTERFACE "org.freedesktop.DBus.Introspectable"
// How long creation waits for the tray host to take the item.
#define TRAY_REGISTER_TIMEOUT_MS 2000

static i32 g_tray_no_host_logged;
static u32 g_tray_serial;

// Copies at most capacity - 1 bytes of text, cut at a character boundary, with every byte that is
// not part of valid UTF-8 replaced by '?': the bus drops a connection that sends invalid text.
static void tray_copy_text(char* out, u32 capacity, const char* text) {
    u32 n = text ? (u32)strnlen(text, capacity - 1) : 0;
    u32 pos = 0;
    u32 used = 0;
    while (pos < n) {
        u32 cp = 0;
        u32 step = utf8_decode_at((const u8*)text, n, pos, &cp);
        if (cp == 0xFFFFFFFFu) {
            // A character cut by the length limit ends the text; any other bad byte becomes '?'.
            if (text[n] != 0 && pos + 4 > n) {
                break;
            }
            out[used++] = '?';
            pos += 1;
            continue;
        }
        memcpy(out + used, text + pos, step);
        used += step;
        pos += step;
    }
    out[used] = 0;
}

static void tray_push(OsTray* tray, u32 type, i32 value) {
    u32 next = (tray->tail + 1) % OS_TRAY_EVENT_SLOTS;
    if (next == tray->head) {
        return;  // full: the click is dropped
    }
    tray->events[tray->tail].type = type;
    tray->events[tray->tail].value = value;
    tray->tail = next;
}

static void append_variant_basic(DBusMessageIter* it, int type, const char* signature, const void* value) {
    DBusMessageIter v;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, signature, &v);
    dbus_message_iter_append_basic(&v, type, value);
    dbus_message_iter_close_container(it, &v);
}

static void append_variant_string(DBusMessageIter* it, const char* s) {
    append_variant_basic(it, DBUS_TYPE_STRING, "s", &s);
}

static void append_empty_pixmaps(DBusMessageIter* it) {
    DBusMessageIter a;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(iiay)", &a);
    dbus_message_iter_close_container(it, &a);
}

static const char* const TRAY_ITEM_PROPERTIES[] = {
    "Category", "Id",         "Title",           "Status",   "WindowId", "IconName",    "IconPixmap",
    "OverlayIconName", "AttentionIconName", "AttentionMovieName", "ToolTip", "ItemIsMenu", "Menu", "IconThemePath",
};

// Appends the variant value of an item property; 0 for a name it does not have.
static b32 tray_item_property(OsTray* tray, DBusMessageIter* it, const char* name) {
    if (strcmp(name, "Category") == 0) {
        append_variant_string(it, "ApplicationStatus");
    } else if (strcmp(name, "Id") == 0) {
        append_variant_string(it, "qv");
    } else if (strcmp(name, "Title") == 0) {
        append_variant_string(it, "qv tray");
    } else if (strcmp(name, "Status") == 0) {
        append_variant_string(it, "Active");
    } else if (strcmp(name, "WindowId") == 0) {
        dbus_int32_t zero = 0;
        append_variant_basic(it, DBUS_TYPE_INT32, "i", &zero);
    } else if (strcmp(name, "IconName") == 0) {
        append_variant_string(it, "application-x-executable");  // the standard application icon
    } else if (strcmp(name, "IconPixmap") == 0) {
        DBusMessageIter v;
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "a(iiay)", &v);
        append_empty_pixmaps(&v);
        dbus_message_iter_close_container(it, &v);
    } else if (strcmp(name, "OverlayIconName") == 0 || strcmp(name, "AttentionIconName") == 0 ||
               strcmp(name, "AttentionMovieName") == 0 || strcmp(name, "IconThemePath") == 0) {
        append_variant_string(it, "");
    } else if (strcmp(name, "ToolTip") == 0) {
        DBusMessageIter v, s;
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &v);
        dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &s);
        const char* empty = "";
        const char* text = tray->tooltip;
        dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &empty);
        append_empty_pixmaps(&s);
        dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &text);
        dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &empty);
        dbus_message_iter_close_container(&v, &s);
        dbus_message_iter_close_container(it, &v);
    } else if (strcmp(name, "ItemIsMenu") == 0) {
        dbus_bool_t no = FALSE;
        append_variant_basic(it, DBUS_TYPE_BOOLEAN, "b", &no);
    } else if (strcmp(name, "Menu") == 0 && tray->has_menu) {
        const char* path = TRAY_MENU_PATH;
        append_variant_basic(it, DBUS_TYPE_OBJECT_PATH, "o", &path);
    } else {
        return 0;
    }
    return 1;
}

static b32 tray_menu_property(DBusMessageIter* it, const char* name) {
    if (strcmp(name, "Version") == 0) {
        dbus_uint32_t version = 3;
        append_variant_basic(it, DBUS_TYPE_UINT32, "u", &version);
    } else if (strcmp(name, "TextDirection") == 0) {
        append_variant_string(it, "ltr");
    } else if (strcmp(name, "Status") == 0) {
        append_variant_string(it, "normal");
    } else if (strcmp(name, "IconThemePath") == 0) {
        DBusMessageIter v, a;
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "as", &v);
        dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "s", &a);
        dbus_message_iter_close_container(&v, &a);
        dbus_message_iter_close_container(it, &v);
    } else {
        return 0;
    }
    return 1;
}

static const char* const TRAY_MENU_PROPERTIES[] = {"Version", "TextDirection", "Status", "IconThemePath"};

static void dict_entry_begin(DBusMessageIter* dict, DBusMessageIter* entry, const char* key) {
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, entry);
    dbus_message_iter_append_basic(entry, DBUS_TYPE_STRING, &key);
}

// Properties of a menu node: the root (id 0) or an item (1000 + index).
static void tray_menu_node_properties(OsTray* tray, DBusMessageIter* it, i32 id) {
    DBusMessageIter dict, entry;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    if (id == 0) {
        dict_entry_begin(&dict, &entry, "children-display");
        append_variant_string(&entry, "submenu");
        dbus_message_iter_close_container(&dict, &entry);
    } else {
        const char* label = tray->items[id - OS_TRAY_COMMAND_BASE];
        dbus_bool_t yes = TRUE;
        dict_entry_begin(&dict, &entry, "label");
        append_variant_string(&entry, label);
        dbus_message_iter_close_container(&dict, &entry);
        dict_entry_begin(&dict, &entry, "enabled");
        append_variant_basic(&entry, DBUS_TYPE_BOOLEAN, "b", &yes);
        dbus_message_iter_close_container(&dict, &entry);
        dict_entry_begin(&dict, &entry, "visible");
        append_variant_basic(&entry, DBUS_TYPE_BOOLEAN, "b", &yes);
        dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(it, &dict);
}

static b32 tray_menu_id_valid(OsTray* tray, i32 id) {
    return id == 0 || (id >= OS_TRAY_COMMAND_BASE && id < OS_TRAY_COMMAND_BASE + (i32)tray->item_count);
}

static void tray_menu_layout(OsTray* tray, DBusMessageIter* it, i32 id, b32 with_children) {
    DBusMessageIter node, children;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &node);
    dbus_message_iter_append_basic(&node, DBUS_TYPE_INT32, &id);
    tray_menu_node_properties(tray, &node, id);
    dbus_message_iter_open_container(&node, DBUS_TYPE_ARRAY, "v", &children);
    if (id == 0 && with_children) {
        for (u32 i = 0; i < tray->item_count; i++) {
            DBusMessageIter v;
            dbus_message_iter_open_container(&children, DBUS_TYPE_VARIANT, "(ia{sv}av)", &v);
            tray_menu_layout(tray, &v, OS_TRAY_COMMAND_BASE + (i32)i, 0);
            dbus_message_iter_close_container(&children, &v);
        }
    }
    dbus_message_iter_close_container(&node, &children);
    dbus_message_iter_close_container(it, &node);
}

static void tray_menu_event(OsTray* tray, i32 id, const char* event_id) {
    if (strcmp(event_id, "clicked") == 0 && id >= OS_TRAY_COMMAND_BASE && tray_menu_id_valid(tray, id)) {
        tray_push(tray, OS_TRAY_EVENT_MENU, id - OS_TRAY_COMMAND_BASE);
    }
}

static void tray_send_reply(DBusConnection* c, DBusMessage* reply) {
    if (reply) {
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
    }
}

static DBusHandlerResult tray_properties(OsTray* tray, DBusConnection* c, DBusMessage* m, b32 menu) {
    const char* iface = nullptr;
    const char* prop = nullptr;
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(m, TRAY_PROPERTIES_INTERFACE, "Get")) {
        if (!dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                                   DBUS_TYPE_INVALID)) {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        reply = dbus_message_new_method_return(m);
        DBusMessageIter it;
        dbus_message_iter_init_append(reply, &it);
        b32 known = menu ? tray_menu_property(&it, prop) : tray_item_property(tray, &it, prop);
        if (!known) {
            dbus_message_unref(reply);
            reply = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
        }
    } else if (dbus_message_is_method_call(m, TRAY_PROPERTIES_INTERFACE, "GetAll")) {
        reply = dbus_message_new_method_return(m);
        DBusMessageIter it, dict, entry;
        dbus_message_iter_init_append(reply, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
        const char* const* names = menu ? TRAY_MENU_PROPERTIES : TRAY_ITEM_PROPERTIES;
        u32 count = menu ? (u32)(sizeof TRAY_MENU_PROPERTIES / sizeof *TRAY_MENU_PROPERTIES)
                         : (u32)(sizeof TRAY_ITEM_PROPERTIES / sizeof *TRAY_ITEM_PROPERTIES);
        for (u32 i = 0; i < count; i++) {
            if (!menu && strcmp(names[i], "Menu") == 0 && !tray->has_menu) {
                continue;
            }
            dict_entry_begin(&dict, &entry, names[i]);
            if (menu) {
                tray_menu_property(&entry, names[i]);
            } else {
                tray_item_property(tray, &entry, names[i]);
            }
            dbus_message_iter_close_container(&dict, &entry);
        }
        dbus_message_iter_close_container(&it, &dict);
    } else if (dbus_message_is_method_call(m, TRAY_PROPERTIES_INTERFACE, "Set")) {
        reply = dbus_message_new_error(m, DBUS_ERROR_PROPERTY_READ_ONLY, "read-only");
    } else {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    tray_send_reply(c, reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

static DBusHandlerResult tray_introspect(DBusConnection* c, DBusMessage* m, const char* xml) {
    DBusMessage* reply = dbus_message_new_method_return(m);
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
    tray_send_reply(c, reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

static const char* const TRAY_ITEM_XML =
    "<node><interface name=\"org.kde.StatusNotifierItem\">"
    "<method name=\"Activate\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
    "<method name=\"SecondaryActivate\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
    "<method name=\"ContextMenu\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
    "<method name=\"Scroll\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
    "<signal name=\"NewToolTip\"/></interface></node>";

static const char* const TRAY_MENU_XML =
    "<node><interface name=\"com.canonical.dbusmenu\">"
    "<method name=\"GetLayout\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
    "<arg type=\"as\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/>"
    "<arg type=\"(ia{sv}av)\" direction=\"out\"/></method>"
    "<method name=\"Event\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
    "<arg type=\"v\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/></method>"
    "</interface></node>";

static DBusHandlerResult tray_item_handler(DBusConnection* c, DBusMessage* m, void* user) {
    OsTray* tray = (OsTray*)user;
    if (dbus_message_has_interface(m, TRAY_PROPERTIES_INTERFACE)) {
        return tray_properties(tray, c, m, 0);
    }
    if (dbus_message_is_method_call(m, TRAY_INTROSPECTABLE_INTERFACE, "Introspect")) {
        return tray_introspect(c, m, TRAY_ITEM_XML);
    }
    if (dbus_message_is_method_call(m, TRAY_ITEM_INTERFACE, "Activate")) {
        tray_push(tray, OS_TRAY_EVENT_CLICK, 0);
    } else if (!dbus_message_is_method_call(m, TRAY_ITEM_INTERFACE, "SecondaryActivate") &&
               !dbus_message_is_method_call(m, TRAY_ITEM_INTERFACE, "ContextMenu") &&
               !dbus_message_is_method_call(m, TRAY_ITEM_INTERFACE, "Scroll")) {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (!dbus_message_get_no_reply(m)) {
        tray_send_reply(c, dbus_message_new_method_return(m));
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

static DBusHandlerResult tray_menu_handler(DBusConnection* c, DBusMessage* m, void* user) {
    OsTray* tray = (OsTray*)user;
    if (dbus_message_has_interface(m, TRAY_PROPERTIES_INTERFACE)) {
        return tray_properties(tray, c, m, 1);
    }
    if (dbus_message_is_method_call(m, TRAY_INTROSPECTABLE_INTERFACE, "Introspect")) {
        return tray_introspect(c, m, TRAY_MENU_XML);
    }
    DBusMessage* reply = nullptr;
    DBusMessageIter in, out;
    if (dbus_message_is_method_call(m, TRAY_MENU_INTERFACE, "GetLayout")) {
        dbus_int32_t parent = 0;
        dbus_int32_t depth = -1;
        dbus_message_iter_init(m, &in);
        if (dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_INT32) {
            dbus_message_iter_get_basic(&in, &parent);
            dbus_message_iter_next(&in);
            if (dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_INT32) {
                dbus_message_iter_get_basic(&in, &depth);
            }
        }
        if (!tray_menu_id_valid(tray, parent)) {
            reply = dbus_message_new_error(m, DBUS_ERROR_INVALID_ARGS, "no such menu item");
        } else {
            reply = dbus_message_new_method_return(m);
            dbus_message_iter_init_append(reply, &out);
            dbus_uint32_t revision = tray->revision;
            dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &revision);
            tray_menu_layout(tray, &out, parent, depth != 0);
        }
    } else if (dbus_message_is_method_call(m, TRAY_MENU_INTERFACE, "GetGroupProperties")) {
        reply = dbus_message_new_method_return(m);
        dbus_message_iter_init_append(reply, &out);
        DBusMessageIter array, entry;
        dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "(ia{sv})", &array);
        i32 ids[OS_TRAY_MAX_ITEMS + 1];
        u32 id_count = 0;
        dbus_message_iter_init(m, &in);
        if (dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_ARRAY) {
            DBusMessageIter list;
            dbus_message_iter_recurse(&in, &list);
            while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_INT32 && id_count <= OS_TRAY_MAX_ITEMS) {
                dbus_int32_t id = 0;
                dbus_message_iter_get_basic(&list, &id);
                if (tray_menu_id_valid(tray, id)) {
                    ids[id_count++] = id;
                }
                dbus_message_iter_next(&list);
            }
        }
        for (u32 i = 0; i < id_count; i++) {
            dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &ids[i]);
            tray_menu_node_properties(tray, &entry, ids[i]);
            dbus_message_iter_close_container(&array, &entry);
        }
        dbus_message_iter_close_container(&out, &array);
    } else if (dbus_message_is_method_call(m, TRAY_MENU_INTERFACE, "Event")) {
        dbus_int32_t id = 0;
        const char* event_id = "";
        dbus_message_iter_init(m, &in);
        if (dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_INT32) {
            dbus_message_iter_get_basic(&in, &id);
            dbus_message_iter_next(&in);
            if (dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_STRING) {
                dbus_message_iter_get_basic(&in, &event_id);
                tray_menu_event(tray, id, event_id);
            }
        }
        reply = dbus_message_new_method_return(m);
    } else if (dbus_message_is_method_call(m, TRAY_MENU_INTERFACE, "EventGroup")) {
        dbus_message_iter_init(m, &in);
        if (dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_ARRAY) {
            DBusMessageIter list, event;
            dbus_message_iter_recurse(&in, &list);
            while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT) {
                dbus_message_iter_recurse(&list, &event);
                dbus_int32_t id = 0;
                const char* event_id = "";
                if (dbus_message_iter_get_arg_type(&event) == DBUS_TYPE_INT32) {
                    dbus_message_iter_get_basic(&event, &id);
                    dbus_message_iter_next(&event);
                    if (dbus_message_iter_get_arg_type(&event) == DBUS_TYPE_STRING) {
                        dbus_message_iter_get_basic(&event, &event_id);
                        tray_menu_event(tray, id, event_id);
                    }
                }
                dbus_message_iter_next(&list);
            }
        }
        reply = dbus_message_new_method_return(m);
        dbus_message_iter_init_append(reply, &out);
        DBusMessageIter none;
        dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "i", &none);
        dbus_message_iter_close_container(&out, &none);
    } else if (dbus_message_is_method_call(m, TRAY_MENU_INTERFACE, "AboutToShow")) {
        reply = dbus_message_new_method_return(m);
        dbus_bool_t no = FALSE;
        dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &no, DBUS_TYPE_INVALID);
    } else if (dbus_message_is_method_call(m, TRAY_MENU_INTERFACE, "AboutToShowGroup")) {
        reply = dbus_message_new_method_return(m);
        dbus_message_iter_init_append(reply, &out);
        for (u32 k = 0; k < 2; k++) {
            DBusMessageIter none;
            dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "i", &none);
            dbus_message_iter_close_container(&out, &none);
        }
    } else {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (!dbus_message_get_no_reply(m)) {
        tray_send_reply(c, reply);
    } else if (reply) {
        dbus_message_unref(reply);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

static void tray_no_host(const char* reason) {
    if (!atomic_exchange_relaxed(&g_tray_no_host_logged, 1)) {
        QV_WARN("os", OS_DESKTOP_MSG_TRAY_CREATE_NO_TRAY, reason);
    }
}

static void tray_release(OsTray* tray) {
    if (tray->connection) {
        dbus_connection_close(tray->connection);
        dbus_connection_unref(tray->connection);
    }
    os_mem_release(tray, tray->allocation_size);
}

OsTray* os_tray_create(const char* tooltip, const char* const* items, u32 count) {
    u32 item_count = items ? (count < OS_TRAY_MAX_ITEMS ? count : OS_TRAY_MAX_ITEMS) : 0;
    u64 size = sizeof(OsTray);
    for (u32 i = 0; i < item_count; i++) {
        size += 2 * (items[i] ? strlen(items[i]) : 0) + 1;
    }
    OsTray* tray = (OsTray*)os_mem_alloc(size);
    if (!tray) {
        return nullptr;
    }
    tray->allocation_size = size;
    char* text = (char*)(tray + 1);
    for (u32 i = 0; i < item_count; i++) {
        // Stored as menu labels: an underscore marks a mnemonic there, and doubled stands for itself.
        u32 n = items[i] ? (u32)strlen(items[i]) : 0;
        char* clean = text + n;  // the doubled label grows from text over the clean copy's start
        tray_copy_text(clean, n + 1, items[i] ? items[i] : "");
        u32 k = 0;
        for (u32 j = 0; clean[j]; j++) {
            char c = clean[j];
            text[k++] = c;
            if (c == '_') {
                text[k++] = '_';
            }
        }
        text[k] = 0;
        tray->items[i] = text;
        text += 2 * n + 1;
    }
    tray->item_count = item_count;
    tray->has_menu = item_count > 0;
    tray->revision = 1;
    tray_copy_text(tray->tooltip, OS_TRAY_TOOLTIP_BYTES, tooltip);

    DBusError error;
    dbus_error_init(&error);
    // The address is read at every creation (the bus library would keep the first one it saw).
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && address[0]) {
        tray->connection = dbus_connection_open_private(address, &error);
        if (tray->connection && !dbus_bus_register(tray->connection, &error)) {
            dbus_connection_close(tray->connection);
            dbus_connection_unref(tray->connection);
            tray->connection = nullptr;
        }
    } else {
        tray->connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    }
    if (!tray->connection) {
        tray_no_host(error.message ? error.message : "no session bus");
        dbus_error_free(&error);
        tray_release(tray);
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(tray->connection, FALSE);
    if (!dbus_bus_name_has_owner(tray->connection, TRAY_WATCHER_NAME, &error)) {
        tray_no_host(dbus_error_is_set(&error) ? error.message : "no status notifier watcher on the session bus");
        dbus_error_free(&error);
        tray_release(tray);
        return nullptr;
    }
    u32 serial = atomic_add_fetch_relaxed(&g_tray_serial, 1);
    snprintf(tray->bus_name, sizeof tray->bus_name, "org.kde.StatusNotifierItem-%d-%u", (int)getpid(), serial);
    int owned = dbus_bus_request_name(tray->connection, tray->bus_name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    static const DBusObjectPathVTable item_vtable = {nullptr, tray_item_handler, nullptr, nullptr, nullptr, nullptr};
    static const DBusObjectPathVTable menu_vtable = {nullptr, tray_menu_handler, nullptr, nullptr, nullptr, nullptr};
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER ||
        !dbus_connection_register_object_path(tray->connection, TRAY_ITEM_PATH, &item_vtable, tray) ||
        (tray->has_menu &&
         !dbus_connection_register_object_path(tray->connection, TRAY_MENU_PATH, &menu_vtable, tray))) {
        tray_no_host(dbus_error_is_set(&error) ? error.message : "the item could not be published");
        dbus_error_free(&error);
        tray_release(tray);
        return nullptr;
    }
    DBusMessage* call = dbus_message_new_method_call(TRAY_WATCHER_NAME, TRAY_WATCHER_PATH, TRAY_WATCHER_NAME,
                                                     "RegisterStatusNotifierItem");
    const char* name = tray->bus_name;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(tray->connection, call, TRAY_REGISTER_TIMEOUT_MS, &error);
    dbus_message_unref(call);
    if (!reply) {
        tray_no_host(dbus_error_is_set(&error) ? error.message : "the tray host did not answer");
        dbus_error_free(&error);
        tray_release(tray);
        return nullptr;
    }
    dbus_message_unref(reply);
    return tray;
}

// Takes in every call the tray host has sent so far.
static void tray_dispatch(OsTray* tray) {
    DBusConnection* c = tray->connection;
    int fd = -1;
    dbus_connection_get_unix_fd(c, &fd);
    // One read takes in a limited number of bytes; go on while the socket still holds some.
    for (u32 round = 0; round < 64; round++) {
        dbus_connection_read_write(c, 0);
        while (dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (fd < 0 || poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN) || !dbus_connection_get_is_connected(c)) {
            break;
        }
    }
}

b32 os_tray_poll(OsTray* tray, u64* out_event) {
    if (!tray || !out_event) {
        return 0;
    }
    tray_dispatch(tray);
    if (tray->head == tray->tail) {
        return 0;
    }
    OsTrayEvent e = tray->events[tray->head];
    tray->head = (tray->head + 1) % OS_TRAY_EVENT_SLOTS;
    *out_event = (u64)e.type | ((u64)(u32)e.value << 32);
    return 1;
}

void os_tray_set_tooltip(OsTray* tray, const char* text) {
    if (!tray) {
        return;
    }
    tray_copy_text(tray->tooltip, OS_TRAY_TOOLTIP_BYTES, text);
    DBusMessage* signal = dbus_message_new_signal(TRAY_ITEM_PATH, TRAY_ITEM_INTERFACE, "NewToolTip");
    if (signal) {
        dbus_connection_send(tray->connection, signal, nullptr);
        dbus_connection_flush(tray->connection);
        dbus_message_unref(signal);
    }
}

void os_tray_destroy(OsTray* tray) {
    if (!tray) {
        return;
    }
    // Closing the connection gives up the item's name, which tells the host the icon is gone.
    tray_release(tray);
}

// ---------------------------------------------------------------------------
// Clipboard

static pthread_mutex_t g_clipboard_lock = PTHREAD_MUTEX_INITIALIZER;

// The window system's video subsystem, started on first use; 0 where there is no display.
static b32 clipboard_ready() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        return 1;
    }
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

u32 os_clipboard_get_text(char* buffer, u32 capacity) {
    QV_ASSERT_MSG(buffer && capacity >= 1, OS_DESKTOP_MSG_CLIPBOARD_GET_CAPACITY_MUST);
    pthread_mutex_lock(&g_clipboard_lock);
    u32 n = 0;
    if (clipboard_ready() && SDL_HasClipboardText()) {
        char* text = SDL_GetClipboardText();
        if (text) {
            u64 len = strlen(text);
            if (len > 0) {
                n = len < capacity - 1 ? (u32)len : capacity - 1;
                memcpy(buffer, text, n);
                buffer[n] = 0;
            }
            SDL_free(text);
        }
    }
    pthread_mutex_unlock(&g_clipboard_lock);
    return n;
}

b32 os_clipboard_set_text(const char* text, u32 length) {
    // The window system takes NUL-terminated text and keeps its own copy.
    char* copy = (char*)os_mem_alloc((u64)length + 1);
    if (!copy) {
        return 0;
    }
    if (length) {
        memcpy(copy, text, length);
    }
    copy[length] = 0;
    pthread_mutex_lock(&g_clipboard_lock);
    b32 ok = clipboard_ready() && SDL_SetClipboardText(copy) == 0;
    pthread_mutex_unlock(&g_clipboard_lock);
    os_mem_release(copy, (u64)length + 1);
    return ok;
}

// ---------------------------------------------------------------------------
// Autostart

// "<config>/autostart" into out; 0 when no configuration folder is known or it does not fit.
static b32 autostart_dir(char* out, u32 capacity) {
    const char* config = getenv("XDG_CONFIG_HOME");
    int n;
    if (config && config[0] == '/') {
        n = snprintf(out, capacity, "%s/autostart", config);
    } else {
        const char* home = getenv("HOME");
        if (!home || !home[0]) {
            return 0;
        }
        n = snprintf(out, capacity, "%s/.config/autostart", home);
    }
    return n > 0 && (u32)n < capacity;
}

// The entry file of name; 0 for names that are not a plain file name (they would reach other folders).
static b32 autostart_entry_path(const char* name, char* out, u32 capacity) {
    if (!name || !name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strchr(name, '/') ||
        strchr(name, '\\')) {
        return 0;
    }
    char dir[1024];
    if (!autostart_dir(dir, sizeof dir)) {
        return 0;
    }
    int n = snprintf(out, capacity, "%s/%s.desktop", dir, name);
    return n > 0 && (u32)n < capacity;
}

// Appends a value under the entry format's escapes (no text can end its line); in_exec doubles '%'.
static u64 entry_escape(char* out, u64 used, const char* s, b32 in_exec) {
    for (const char* p = s; *p; p++) {
        switch (*p) {
            case '\n': out[used++] = '\\'; out[used++] = 'n'; break;
            case '\r': out[used++] = '\\'; out[used++] = 'r'; break;
            case '\t': out[used++] = '\\'; out[used++] = 't'; break;
            case '\\': out[used++] = '\\'; out[used++] = '\\'; break;
            case '%':
                out[used++] = '%';
                if (in_exec) {
                    out[used++] = '%';
                }
                break;
            default: out[used++] = *p;
        }
    }
    return used;
}

b32 os_autostart_is_enabled(const char* name) {
    char path[2048];
    if (!autostart_entry_path(name, path, sizeof path)) {
        return 0;
    }
    return os_path_attributes(path) != OS_INVALID_FILE_ATTRIBUTES;
}

b32 os_autostart_set(const char* name, const char* command, i32 enable) {
    char path[2048];
    if (!autostart_entry_path(name, path, sizeof path)) {
        return 0;
    }
    if (!enable) {
        if (os_path_attributes(path) == OS_INVALID_FILE_ATTRIBUTES) {
            return 1;
        }
        return os_delete_file(path);
    }
    if (!command || !command[0]) {
        return 0;
    }
    char dir[1024];
    if (!autostart_dir(dir, sizeof dir) || !os_directory_create(dir)) {
        return 0;
    }
    static const char head[] = "[Desktop Entry]\nType=Application\nName=";
    static const char exec[] = "\nExec=";
    static const char tail[] = "\nX-GNOME-Autostart-enabled=true\nHidden=false\n";
    u64 capacity = sizeof head + sizeof exec + sizeof tail + 2 * (strlen(name) + strlen(command));
    char* text = (char*)os_mem_alloc(capacity);
    if (!text) {
        return 0;
    }
    u64 used = 0;
    memcpy(text, head, sizeof head - 1);
    used += sizeof head - 1;
    used = entry_escape(text, used, name, 0);
    memcpy(text + used, exec, sizeof exec - 1);
    used += sizeof exec - 1;
    used = entry_escape(text, used, command, 1);
    memcpy(text + used, tail, sizeof tail - 1);
    used += sizeof tail - 1;
    b32 ok = os_write_file(path, text, used);
    os_mem_release(text, capacity);
    return ok;
}
