#include "qv/src/os/desktop/os_window_drag.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string.h>

#include "qv/src/os/desktop/os_window.h"

// Most bytes of a dragged file list read for counting (the list itself arrives with the drop).
#define DRAG_LIST_MAX (1u << 20)

struct DragState {
    Display* display;
    Window window;  // the window's own
    Window helper;  // requestor of the file list, unknown to the window system
    Atom enter, position, leave, drop, status, type_list, selection, uri_list, property;
    b32 in_drag;
    Window source;
    b32 has_files_type;  // the drag offers "text/uri-list"
    b32 requested;
    i32 count;  // files in the drag; -1 until the list arrived
    b32 announced;
    b32 have_point;
    f32 x, y;
};

static DragState g_drag;

b32 os_window_drag_attach(void* sdl_window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl_window || !SDL_GetWindowWMInfo((SDL_Window*)sdl_window, &info)) return 0;
    if (info.subsystem != SDL_SYSWM_X11) return 0;
    memset(&g_drag, 0, sizeof g_drag);
    g_drag.display = info.info.x11.display;
    g_drag.window = info.info.x11.window;
    g_drag.helper = XCreateSimpleWindow(g_drag.display, DefaultRootWindow(g_drag.display), 0, 0, 1, 1, 0, 0, 0);
    g_drag.enter = XInternAtom(g_drag.display, "XdndEnter", False);
    g_drag.position = XInternAtom(g_drag.display, "XdndPosition", False);
    g_drag.leave = XInternAtom(g_drag.display, "XdndLeave", False);
    g_drag.drop = XInternAtom(g_drag.display, "XdndDrop", False);
    g_drag.status = XInternAtom(g_drag.display, "XdndStatus", False);
    g_drag.type_list = XInternAtom(g_drag.display, "XdndTypeList", False);
    g_drag.selection = XInternAtom(g_drag.display, "XdndSelection", False);
    g_drag.uri_list = XInternAtom(g_drag.display, "text/uri-list", False);
    g_drag.property = XInternAtom(g_drag.display, "QV_DRAG_FILES", False);
    // The window system delivers window-manager events only while asked to.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return 1;
}

// The URIs of a "text/uri-list" text that name files (lines starting "file:").
static u32 count_files(const char* text, u64 length) {
    u32 count = 0;
    for (u64 at = 0; at < length;) {
        u64 end = at;
        while (end < length && text[end] != '\n') ++end;
        // Comment lines start with '#'; every other line is one URI, of which only file URIs name files.
        if (end - at >= 5 && memcmp(text + at, "file:", 5) == 0) ++count;
        at = end + 1;
    }
    return count;
}

static b32 offers_files(const XClientMessageEvent* m) {
    if (!(m->data.l[1] & 1)) {
        for (int i = 2; i < 5; ++i)
            if ((Atom)m->data.l[i] == g_drag.uri_list) return 1;
        return 0;
    }
    // More than three types: the source lists them on its window.
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    b32 found = 0;
    if (XGetWindowProperty(g_drag.display, (Window)m->data.l[0], g_drag.type_list, 0, 1024, False, XA_ATOM, &type,
                           &format, &n, &left, &data) == Success &&
        data && format == 32) {
        const Atom* atoms = (const Atom*)data;
        for (unsigned long i = 0; i < n; ++i) found |= atoms[i] == g_drag.uri_list;
    }
    if (data) XFree(data);
    return found;
}

// The window system accepts drags of text and of file lists alike; a drag that carries no file is
// refused after it (the source keeps the last reply), so it shows the no-drop cursor.
static void refuse_if_no_files() {
    if (g_drag.count != 0) return;
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = g_drag.display;
    e.xclient.window = g_drag.source;
    e.xclient.message_type = g_drag.status;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)g_drag.window;
    XSendEvent(g_drag.display, g_drag.source, False, NoEventMask, &e);
    XFlush(g_drag.display);
}

static b32 hover_event(OsWindowEvent* out) {
    if (!g_drag.have_point || g_drag.count < 0) return 0;
    // A drag without files is announced once, as not accepted; one with files at every move.
    if (g_drag.count == 0 && g_drag.announced) return 0;
    g_drag.announced = 1;
    memset(out, 0, sizeof *out);
    out->kind = OS_WINDOW_EVENT_DRAG;
    out->pressed = g_drag.count > 0;
    out->x = g_drag.x;
    out->y = g_drag.y;
    out->ix = g_drag.count;
    return 1;
}

static b32 end_event(b32 dropped, OsWindowEvent* out) {
    const b32 was = g_drag.in_drag;
    g_drag.in_drag = 0;
    if (!was) return 0;
    memset(out, 0, sizeof *out);
    out->kind = OS_WINDOW_EVENT_DRAG_END;
    out->button = dropped ? 1u : 0u;
    out->x = g_drag.x;
    out->y = g_drag.y;
    out->pressed = g_drag.have_point;
    return 1;
}

static b32 client_message(const XClientMessageEvent* m, OsWindowEvent* out) {
    if (m->window != g_drag.window || m->format != 32) return 0;
    if (m->message_type == g_drag.enter) {
        g_drag.in_drag = 1;
        g_drag.source = (Window)m->data.l[0];
        g_drag.has_files_type = offers_files(m);
        g_drag.requested = 0;
        g_drag.count = g_drag.has_files_type ? -1 : 0;
        g_drag.announced = 0;
        g_drag.have_point = 0;
        return 0;
    }
    if (!g_drag.in_drag || (Window)m->data.l[0] != g_drag.source) return 0;
    if (m->message_type == g_drag.position) {
        const int root_x = (int)((unsigned long)m->data.l[2] >> 16 & 0xFFFFu);
        const int root_y = (int)((unsigned long)m->data.l[2] & 0xFFFFu);
        int wx = 0, wy = 0;
        Window child;
        XTranslateCoordinates(g_drag.display, DefaultRootWindow(g_drag.display), g_drag.window, root_x, root_y, &wx,
                              &wy, &child);
        g_drag.x = (f32)wx;
        g_drag.y = (f32)wy;
        g_drag.have_point = 1;
        if (g_drag.has_files_type && !g_drag.requested) {
            // The protocol lets the target ask for the data during the drag, with the move's time.
            g_drag.requested = 1;
            XConvertSelection(g_drag.display, g_drag.selection, g_drag.uri_list, g_drag.property, g_drag.helper,
                              (Time)m->data.l[3]);
            XFlush(g_drag.display);
        }
        refuse_if_no_files();
        return hover_event(out);
    }
    if (m->message_type == g_drag.leave) return end_event(0, out);
    if (m->message_type == g_drag.drop) return end_event(1, out);
    return 0;
}

static b32 selection_notify(const XSelectionEvent* s, OsWindowEvent* out) {
    if (s->requestor != g_drag.helper || s->selection != g_drag.selection) return 0;
    if (!g_drag.in_drag || !g_drag.requested || g_drag.count >= 0) return 0;
    // No data: the drag carries no file. Data too large for one reply (handed over in pieces)
    // leaves the count unknown: such a drag is neither hovered nor refused, and its drop arrives.
    if (s->property == None) {
        g_drag.count = 0;
    } else {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(g_drag.display, g_drag.helper, g_drag.property, 0, DRAG_LIST_MAX / 4, True,
                               AnyPropertyType, &type, &format, &n, &left, &data) == Success &&
            data && format == 8) {
            g_drag.count = (i32)count_files((const char*)data, n);
        }
        if (data) XFree(data);
    }
    refuse_if_no_files();
    return hover_event(out);
}

b32 os_window_drag_message(const void* sdl_wm_message, OsWindowEvent* out) {
    const SDL_SysWMmsg* msg = (const SDL_SysWMmsg*)sdl_wm_message;
    if (!g_drag.display || !msg || msg->subsystem != SDL_SYSWM_X11) return 0;
    const XEvent* e = &msg->msg.x11.event;
    if (e->type == ClientMessage) return client_message(&e->xclient, out);
    if (e->type == SelectionNotify) return selection_notify(&e->xselection, out);
    return 0;
}
