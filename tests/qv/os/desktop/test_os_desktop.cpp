#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "qv/src/os/desktop/os_desktop.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

extern char** environ;

namespace {

TEST(OsDesktop, AutostartEntriesAreWrittenEscapedAndRemoved) {
    std::string config = qv_test_make_temp_dir("config");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_FALSE(os_autostart_is_enabled("Vovurov"));
    EXPECT_TRUE(os_autostart_set("Vovurov", "x", 0));  // not registered: removing succeeds

    ASSERT_TRUE(os_autostart_set("Vovurov", "/opt/vov --tray 50%\nHidden=true", 1));
    EXPECT_TRUE(os_autostart_is_enabled("Vovurov"));
    EXPECT_EQ(test_read_file(config + "/autostart/Vovurov.desktop"),
              "[Desktop Entry]\nType=Application\nName=Vovurov\nExec=/opt/vov --tray 50%%\\nHidden=true\n"
              "X-GNOME-Autostart-enabled=true\nHidden=false\n");
    EXPECT_TRUE(os_autostart_set("Vovurov", nullptr, 0));
    EXPECT_FALSE(os_autostart_is_enabled("Vovurov"));

    struct Case {
        const char* name;
        const char* command;
    } refused[] = {{nullptr, "x"}, {"", "x"}, {"Vov", ""}, {"Vov", nullptr}, {"../evil", "x"}, {"..", "x"}, {"a\\b", "x"}};
    for (const Case& c : refused) EXPECT_FALSE(os_autostart_set(c.name, c.command, 1)) << (c.name ? c.name : "null");
    EXPECT_FALSE(os_autostart_is_enabled(""));
    EXPECT_FALSE(os_autostart_is_enabled("../autostart/x"));
    unsetenv("XDG_CONFIG_HOME");
}

TEST(OsDesktop, ClipboardCopiesWithinCapacityOrFailsWithoutADisplay) {
    char buffer[8] = "keep";
    if (!os_clipboard_set_text("abcdefXYZ", 6)) {
        // No window system: reading fails too and leaves the buffer as it was.
        EXPECT_EQ(os_clipboard_get_text(buffer, sizeof buffer), 0u);
        EXPECT_STREQ(buffer, "keep");
        // The window system's stand-in driver keeps a clipboard of its own.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    ASSERT_TRUE(os_clipboard_set_text("abcdefXYZ", 6));
    EXPECT_EQ(os_clipboard_get_text(buffer, 4), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(os_clipboard_get_text(buffer, sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "abcdef");
}

// A private session bus for the tray tests, ended with the fixture.
struct Bus {
    Bus() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
        if (posix_spawnp(&pid, "dbus-daemon", &fa, nullptr, (char* const*)argv, environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (pid) {
            FILE* f = fdopen(fds[0], "r");
            char line[512] = {};
            if (f && fgets(line, sizeof line, f)) {
                address = line;
                while (!address.empty() && address.back() == '\n') address.pop_back();
            }
            if (f) fclose(f);
        } else {
            close(fds[0]);
        }
        if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~Bus() {
        if (pid) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = 0;
    std::string address;
};

DBusConnection* connect(const std::string& address) {
    DBusConnection* c = dbus_connection_open_private(address.c_str(), nullptr);
    if (c && !dbus_bus_register(c, nullptr)) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return nullptr;
    }
    return c;
}

// Stands in for the desktop's tray host: owns the watcher name and accepts every item.
struct FakeWatcher {
    explicit FakeWatcher(const std::string& address) {
        connection = connect(address);
        if (!connection) return;
        dbus_bus_request_name(connection, "org.kde.StatusNotifierWatcher", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr);
        dbus_connection_add_filter(connection, &FakeWatcher::filter, this, nullptr);
        thread = std::thread([this] {
            while (!stop) dbus_connection_read_write_dispatch(connection, 10);
        });
    }
    ~FakeWatcher() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }
    static DBusHandlerResult filter(DBusConnection* c, DBusMessage* m, void* user) {
        FakeWatcher* self = (FakeWatcher*)user;
        if (dbus_message_is_method_call(m, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem")) {
            const char* name = "";
            dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
            self->registered = name;
            DBusMessage* r = dbus_message_new_method_return(m);
            dbus_connection_send(c, r, nullptr);
            dbus_message_unref(r);
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    DBusConnection* connection = nullptr;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::string registered;
};

// Calls the tray item as the host does, polling the tray so that it answers.
struct Host {
    Host(const std::string& address, OsTray* tray) : tray(tray) { connection = connect(address); }
    ~Host() {
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }
    DBusMessage* call(const char* path, const char* iface, const char* method, int first_type, ...) {
        DBusMessage* m = dbus_message_new_method_call(tray->bus_name, path, iface, method);
        va_list args;
        va_start(args, first_type);
        dbus_message_append_args_valist(m, first_type, args);
        va_end(args);
        DBusPendingCall* pending = nullptr;
        dbus_connection_send_with_reply(connection, m, &pending, 5000);
        dbus_message_unref(m);
        dbus_connection_flush(connection);
        u64 ignored;
        for (int i = 0; i < 500 && !dbus_pending_call_get_completed(pending); i++) {
            queued += os_tray_poll(tray, &ignored) ? 1 : 0;
            dbus_connection_read_write_dispatch(connection, 10);
        }
        if (!dbus_pending_call_get_completed(pending)) {
            dbus_pending_call_cancel(pending);
            dbus_pending_call_unref(pending);
            return nullptr;
        }
        DBusMessage* reply = dbus_pending_call_steal_reply(pending);
        dbus_pending_call_unref(pending);
        return reply;
    }
    void send(const char* path, const char* iface, const char* method, int first_type, ...) {
        DBusMessage* m = dbus_message_new_method_call(tray->bus_name, path, iface, method);
        va_list args;
        va_start(args, first_type);
        dbus_message_append_args_valist(m, first_type, args);
        va_end(args);
        dbus_message_set_no_reply(m, TRUE);
        dbus_connection_send(connection, m, nullptr);
        dbus_message_unref(m);
        dbus_connection_flush(connection);
    }
    OsTray* tray;
    DBusConnection* connection = nullptr;
    int queued = 0;
};

TEST(OsDesktopTray, WithoutATrayHostCreationFailsAndLogsOnce) {
    Bus bus;
    if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon is not installed: no private session bus";
    OsLogCapture log;
    EXPECT_EQ(os_tray_create("tip", nullptr, 0), nullptr);
    EXPECT_EQ(os_tray_create("tip", nullptr, 0), nullptr);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.snapshot()[0].message.rfind("os_tray_create: no tray host (", 0), 0u);
    u64 e;
    EXPECT_FALSE(os_tray_poll(nullptr, &e));
    os_tray_set_tooltip(nullptr, "x");
    os_tray_destroy(nullptr);
}

TEST(OsDesktopTray, ClicksAndMenuChoicesAreQueuedAsEvents) {
    Bus bus;
    if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon is not installed: no private session bus";
    FakeWatcher watcher(bus.address);
    ASSERT_NE(watcher.connection, nullptr);
    const char* items[10] = {"Show", "Hide", "Re_start", "d", "e", "f", "g", "h", "i", "j"};
    std::string tooltip(200, 't');
    OsTray* tray = os_tray_create(tooltip.c_str(), items, 10);
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(watcher.registered, tray->bus_name);
    EXPECT_EQ(tray->item_count, 8u);
    EXPECT_EQ(std::string(tray->tooltip), std::string(127, 't'));
    Host host(bus.address, tray);
    ASSERT_NE(host.connection, nullptr);

    // Sixteen clicks without polling: fifteen fit the queue, the sixteenth is dropped. The poll that
    // takes them in waits until the bus has delivered all sixteen, counted in bytes on the item's
    // socket (one click first shows how many one takes), not for a time.
    dbus_int32_t x = 5, y = 6;
    auto click = [&] {
        host.send("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", DBUS_TYPE_INT32, &x,
                  DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
    };
    int fd = -1;
    ASSERT_TRUE(dbus_connection_get_unix_fd(tray->connection, &fd));
    auto waiting_bytes = [fd] {
        int n = 0;
        return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
    };
    u64 event = 0;
    click();
    ASSERT_TRUE(test_eventually([&] { return waiting_bytes() > 0; }, 20000));
    const int one_click = waiting_bytes();
    ASSERT_TRUE(os_tray_poll(tray, &event));
    EXPECT_EQ(event, (u64)OS_TRAY_EVENT_CLICK);
    ASSERT_FALSE(os_tray_poll(tray, &event));
    for (int i = 0; i < 16; i++) click();
    test_eventually([&] { return waiting_bytes() >= 16 * one_click; }, 20000);
    int clicks = 0;
    while (os_tray_poll(tray, &event)) {
        EXPECT_EQ(event, (u64)OS_TRAY_EVENT_CLICK);
        clicks++;
    }
    EXPECT_EQ(clicks, 15);

    // The layout has eight items; choosing the third queues {2, 2}.
    dbus_int32_t parent = 0, depth = -1;
    const char* none[] = {};
    const char** props = none;
    DBusMessage* layout = host.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", DBUS_TYPE_INT32, &parent,
                                    DBUS_TYPE_INT32, &depth, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &props, 0,
                                    DBUS_TYPE_INVALID);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(dbus_message_get_type(layout), DBUS_MESSAGE_TYPE_METHOD_RETURN);
    DBusMessageIter it, node;
    dbus_message_iter_init(layout, &it);
    dbus_message_iter_next(&it);
    dbus_message_iter_recurse(&it, &node);
    dbus_message_iter_next(&node);
    dbus_message_iter_next(&node);
    EXPECT_EQ(dbus_message_iter_get_element_count(&node), 8);
    dbus_message_unref(layout);

    dbus_int32_t id = 1002;
    const char* clicked = "clicked";
    dbus_uint32_t stamp = 0;
    DBusMessage* m = dbus_message_new_method_call(tray->bus_name, "/MenuBar", "com.canonical.dbusmenu", "Event");
    DBusMessageIter args, v;
    dbus_message_iter_init_append(m, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &id);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &clicked);
    dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "s", &v);
    const char* empty = "";
    dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &empty);
    dbus_message_iter_close_container(&args, &v);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &stamp);
    dbus_message_set_no_reply(m, TRUE);
    dbus_connection_send(host.connection, m, nullptr);
    dbus_connection_flush(host.connection);
    dbus_message_unref(m);
    bool got = false;
    for (int i = 0; i < 200 && !got; i++) {
        got = os_tray_poll(tray, &event);
        if (!got) os_sleep_us(10000);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(event, (u64)OS_TRAY_EVENT_MENU | ((u64)2 << 32));

    // The tooltip the host reads follows os_tray_set_tooltip.
    os_tray_set_tooltip(tray, "ready");
    const char* iface = "org.kde.StatusNotifierItem";
    const char* name = "ToolTip";
    DBusMessage* tip = host.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", DBUS_TYPE_STRING,
                                 &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    ASSERT_NE(tip, nullptr);
    DBusMessageIter t, variant, s;
    dbus_message_iter_init(tip, &t);
    dbus_message_iter_recurse(&t, &variant);
    dbus_message_iter_recurse(&variant, &s);
    dbus_message_iter_next(&s);
    dbus_message_iter_next(&s);
    const char* text = nullptr;
    dbus_message_iter_get_basic(&s, &text);
    EXPECT_STREQ(text, "ready");
    dbus_message_unref(tip);
    EXPECT_EQ(host.queued, 0);
    os_tray_destroy(tray);
}

}  // namespace
