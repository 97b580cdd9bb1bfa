/*
 * Follows one window of another program through Xlib and times how it leaves the screen. find must
 * succeed first: it opens the connection, stores the window and subscribes to the events that
 * wait_until_off_screen reads. Either ask_to_close or mark_asked sets the start time in between.
 */
#include "tests/vovurov/game/game_window_watch.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <string.h>
#include <time.h>

namespace {
// Xlib's default handler ends the process on an error such as BadWindow; its return value is
// ignored.
int ignore_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

GameWindowWatch::~GameWindowWatch() {
    if (display) XCloseDisplay((Display*)display);
}

double GameWindowWatch::now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

bool GameWindowWatch::find(const char* title, int timeout_ms) {
    if (!display) display = XOpenDisplay(nullptr);
    Display* d = (Display*)display;
    if (!d) return false;
    // A window that goes while it is looked at is no failure of the test's.
    XSetErrorHandler(ignore_errors);
    // Monotonic time, so setting the system clock does not stretch or cut the wait.
    const double until = now() + timeout_ms * 1e-3;
    while (now() < until) {
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
            for (unsigned i = 0; i < n && !window; i++) {
                XWindowAttributes a;
                char* name = nullptr;
                // The name is fetched only for viewable windows; it is freed below whether or not
                // it matches.
                if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && XFetchName(d, kids[i], &name) &&
                    name && strcmp(name, title) == 0) {
                    window = kids[i];
                }
                if (name) XFree(name);
            }
            if (kids) XFree(kids);
        }
        if (window) {
            XSelectInput(d, window, StructureNotifyMask);
            // A program withdrawing its window tells the root so (a window manager listens there).
            XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
            // Makes the server handle both subscriptions before returning, so an unmap right
            // afterwards is not missed.
            XSync(d, False);
            return true;
        }
        const timespec pause = {0, 50000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void GameWindowWatch::mark_asked() { asked_at = now(); }

void GameWindowWatch::ask_to_close() {
    Display* d = (Display*)display;
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // Marked before sending, so the measured time includes delivery.
    mark_asked();
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
}

GameWindowWatch::Outcome GameWindowWatch::wait_until_off_screen(int timeout_ms) {
    Display* d = (Display*)display;
    const double until = now() + timeout_ms * 1e-3;
    while (now() < until) {
        // Xlib may already hold events in its own queue, which poll on the socket would not show,
        // so the queue is emptied first.
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == DestroyNotify && e.xdestroywindow.window == window) {
                if (off_screen_at == 0.0) off_screen_at = now();
                return GONE_AT_EXIT;
            }
            if (e.type != UnmapNotify || e.xunmap.window != window) continue;
            // Keeps the first unmap's time. A plain unmap sets it but does not settle the outcome:
            // the loop waits on for the client-sent notice or the destruction.
            if (off_screen_at == 0.0) off_screen_at = now();
            if (e.xunmap.send_event) return HIDDEN;
        }
        pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 20);
    }
    return STILL_SHOWN;
}
