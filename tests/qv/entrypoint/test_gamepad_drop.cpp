// Pad reports and slots, the drop commands, the screenshot's size limit and the CPU box filter the
// GPU downsample is checked against: the parts that need no window.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/input.h"
#include "qv/src/entrypoint/drop_target.h"
#include "qv/src/entrypoint/gamepad.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/screenshot.h"
#include "tests/support/box_filter.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "qv/src/os/desktop/os_hid.h"
#include "qv/src/os/desktop/os_window.h"
#include "qv/src/os/os_log.h"
#include "qv/src/os/os_user_files.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// ---------------------------------------------------------------------------
// HID reports

// A report of `size` bytes with id, sticks, buttons and triggers at the DualShock 4 USB layout
// shifted by o.
std::vector<u8> ds4_report(u8 id, u32 o, u32 size, const u8 sticks[4], const u8 buttons[3], const u8 triggers[2]) {
    // The last byte written is r[9 + o], so size must be at least 10 + o. The ten-byte short
    // report with o = 0 just fits.
    std::vector<u8> r(size, 0);
    r[0] = id;
    for (u32 i = 0; i < 4; ++i) r[1 + o + i] = sticks[i];
    for (u32 i = 0; i < 3; ++i) r[5 + o + i] = buttons[i];
    r[8 + o] = triggers[0];
    r[9 + o] = triggers[1];
    return r;
}

// Takes the same arguments as ds4_report but puts the triggers before the buttons: triggers at 5 +
// o and 6 + o, buttons at 8 + o to 10 + o, and byte 7 + o stays zero. Size must be at least 11 +
// o.
std::vector<u8> dualsense_report(u8 id, u32 o, u32 size, const u8 sticks[4], const u8 buttons[3], const u8 triggers[2]) {
    std::vector<u8> r(size, 0);
    r[0] = id;
    for (u32 i = 0; i < 4; ++i) r[1 + o + i] = sticks[i];
    r[5 + o] = triggers[0];
    r[6 + o] = triggers[1];
    for (u32 i = 0; i < 3; ++i) r[8 + o + i] = buttons[i];
    return r;
}

// In the order left x, left y, right x, right y. The left stick sits at one end and the right
// stick at the other, so swapped sticks or a y axis that is not inverted show up in expect_state.
const u8 kSticks[4] = {0, 0, 255, 255};
const u8 kButtons[3] = {0x20 | 0x02, 0x01 | 0x20, 0x01};  // cross + d-pad right; LB + Start; Guide
// The two values lie on either side of the point where a trigger also counts as a button: 29/255
// is about 0.1137 and 30/255 about 0.1176.
const u8 kTriggers[2] = {29, 30};

// The decoding of kSticks, kButtons and kTriggers, whatever layout carried them. The expected
// values are fixed here, so a change to those three arrays has to be made here too.
void expect_state(const InputPadFrame& p, const char* what) {
    EXPECT_EQ(p.connected, 1u) << what;
    const u32 want = (1u << INPUT_PAD_A) | (1u << INPUT_PAD_DPAD_RIGHT) | (1u << INPUT_PAD_LB) |
                     (1u << INPUT_PAD_START) | (1u << INPUT_PAD_GUIDE) | (1u << INPUT_PAD_RT);
    // The whole mask is compared, so a bit set by mistake fails as well as a missing one.
    EXPECT_EQ(p.buttons, want) << what;  // trigger byte 29 sets no LT, 30 sets RT
    EXPECT_FLOAT_EQ(p.lx, -1.0f) << what;
    EXPECT_FLOAT_EQ(p.ly, 1.0f) << what;  // byte 0 is up
    EXPECT_FLOAT_EQ(p.rx, 1.0f) << what;
    EXPECT_FLOAT_EQ(p.ry, -1.0f) << what;
    // The analogue value is kept even though it is too small to set the LT button.
    EXPECT_FLOAT_EQ(p.lt, 29.0f / 255.0f) << what;
}

// Vendor and product must both match. The last two cases each break one half: a known vendor with
// an unknown product, then a known product under another vendor, and both give kind 0.
TEST(GamepadHid, DeviceKinds) {
    struct Case {
        u32 vendor, product, kind;
    } cases[] = {{0x054C, 0x05C4, 1}, {0x054C, 0x09CC, 1}, {0x054C, 0x0BA0, 1}, {0x054C, 0x0CE6, 2},
                 {0x054C, 0x0DF2, 2}, {0x054C, 0x1234, 0}, {0x045E, 0x05C4, 0}};
    for (const Case& c : cases) EXPECT_EQ(gamepad_hid_kind(c.vendor, c.product), c.kind) << std::hex << c.product;
}

TEST(GamepadHid, ReportLayouts) {
    struct Case {
        const char* name;
        u32 kind;
        std::vector<u8> report;
    } good[] = {
        {"DualShock 4 on USB", GAMEPAD_HID_DUALSHOCK4, ds4_report(0x01, 0, 64, kSticks, kButtons, kTriggers)},
        {"DualShock 4 on Bluetooth reads two bytes later", GAMEPAD_HID_DUALSHOCK4,
         ds4_report(0x11, 2, 78, kSticks, kButtons, kTriggers)},
        {"DualSense on USB", GAMEPAD_HID_DUALSENSE, dualsense_report(0x01, 0, 64, kSticks, kButtons, kTriggers)},
        {"DualSense on Bluetooth", GAMEPAD_HID_DUALSENSE, dualsense_report(0x31, 1, 78, kSticks, kButtons, kTriggers)},
        {"DualSense short Bluetooth report has the DualShock 4 layout", GAMEPAD_HID_DUALSENSE,
         ds4_report(0x01, 0, 10, kSticks, kButtons, kTriggers)},
    };
    for (const Case& c : good) {
        InputPadFrame p = {};
        ASSERT_TRUE(gamepad_hid_parse(c.kind, c.report.data(), (u32)c.report.size(), &p)) << c.name;
        expect_state(p, c.name);
    }
    // The two 11-byte cases are one byte short. Shifted by 2, the DualShock 4 layout ends at byte
    // 9 + 2 = 11, and the DualSense layout shifted by 1 ends at byte 10 + 1 = 11, so both need 12
    // bytes.
    struct Bad {
        const char* name;
        u32 kind;
        std::vector<u8> report;
    } bad[] = {
        {"under 10 bytes", GAMEPAD_HID_DUALSHOCK4, std::vector<u8>(9, 0x01)},
        {"Bluetooth id on a DualSense needs 12 bytes", GAMEPAD_HID_DUALSENSE, std::vector<u8>{0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"id 0x11 of a DualShock 4 needs 12 bytes", GAMEPAD_HID_DUALSHOCK4, std::vector<u8>{0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"id 0x11 is not a DualSense layout", GAMEPAD_HID_DUALSENSE, std::vector<u8>(78, 0x11)},
        {"other report ids", GAMEPAD_HID_DUALSHOCK4, std::vector<u8>(64, 0x05)},
        {"unsupported kind", GAMEPAD_HID_UNSUPPORTED, ds4_report(0x01, 0, 64, kSticks, kButtons, kTriggers)},
    };
    for (const Bad& c : bad) {
        InputPadFrame p = {};
        EXPECT_FALSE(gamepad_hid_parse(c.kind, c.report.data(), (u32)c.report.size(), &p)) << c.name;
    }
}

TEST(GamepadHid, DirectionPad) {
    const u32 up = 1u << INPUT_PAD_DPAD_UP, down = 1u << INPUT_PAD_DPAD_DOWN;
    const u32 left = 1u << INPUT_PAD_DPAD_LEFT, right = 1u << INPUT_PAD_DPAD_RIGHT;
    // Eight directions clockwise from up. The other eight entries are zero-initialised, so hat
    // values 8 to 15 must press nothing.
    const u32 want[16] = {up, up | right, right, down | right, down, down | left, left, up | left};
    for (u8 hat = 0; hat < 16; ++hat) {
        // The hat is the low four bits of the first button byte. Counting only to 15 leaves the
        // upper four bits, the face buttons, at zero, so the mask holds directions alone.
        const u8 buttons[3] = {hat, 0, 0};
        const u8 centre[4] = {128, 128, 128, 128};
        const u8 none[2] = {0, 0};
        const std::vector<u8> r = ds4_report(0x01, 0, 64, centre, buttons, none);
        InputPadFrame p = {};
        ASSERT_TRUE(gamepad_hid_parse(GAMEPAD_HID_DUALSHOCK4, r.data(), (u32)r.size(), &p));
        EXPECT_EQ(p.buttons, want[hat]) << (int)hat;
    }
}

TEST(GamepadSlots, FirstFreeSlotAndControllerDecoding) {
    // The slot table is shared by the whole process, so the test empties it before counting slots
    // and again before it leaves the table behind.
    gamepad_init();
    for (i32 i = 0; i < 4; ++i) EXPECT_EQ(gamepad_slot_alloc(), i);
    // With all four slots taken, allocation reports -1 instead of reusing one.
    EXPECT_EQ(gamepad_slot_alloc(), -1);
    gamepad_slot_free(2);
    EXPECT_EQ(gamepad_slot(2)->connected, 0u);
    // The lowest free index is handed out, so the gap at 2 is filled while 0, 1 and 3 stay taken.
    EXPECT_EQ(gamepad_slot_alloc(), 2);
    EXPECT_EQ(gamepad_slot(2)->connected, 1u);
    gamepad_init();

    OsPadState s = {};
    s.buttons = 1u << INPUT_PAD_B;
    // The 16-bit range is lopsided. Dividing by 32767 would take -32768 just past -1, so it has to
    // be clamped, while -32767 on the next axis must already reach full deflection exactly.
    s.axes[0] = -32768;
    s.axes[1] = -32767;  // up on the window system's axis
    s.axes[2] = 32767;
    s.axes[3] = 0;
    // 3855/32767 is about 0.11765 and sets LT; 3850/32767 is about 0.11750 and leaves RT unset.
    // The button threshold lies between them, as it does for the raw trigger bytes 29 and 30.
    s.axes[4] = 3855;  // just above 0.1176
    s.axes[5] = 3850;
    InputPadFrame p = {};
    gamepad_decode_controller(&s, &p);
    EXPECT_EQ(p.connected, 1u);
    EXPECT_EQ(p.buttons, (1u << INPUT_PAD_B) | (1u << INPUT_PAD_LT));
    EXPECT_FLOAT_EQ(p.lx, -1.0f);
    EXPECT_FLOAT_EQ(p.ly, 1.0f);
    EXPECT_FLOAT_EQ(p.rx, 1.0f);
    EXPECT_FLOAT_EQ(p.ry, 0.0f);
}

// Reports and device changes of pads the table does not hold are ignored; the warnings follow
// whether the window system's game controllers started (they have not in this program, unless
// a windowed test started them).
TEST(GamepadSlots, UntrackedDevicesAndStartWarnings) {
    // The capture has to exist before gamepad_init, because the warnings checked below are logged
    // during that call.
    TestLogCapture log;
    gamepad_init();
    const bool started = os_pads_available();
    EXPECT_FALSE(log.has(LOG_WARN, "entrypoint", GAMEPAD_MSG_HID_UNAVAILABLE)) << log.text();  // "/dev" is watched
    EXPECT_EQ(log.has(LOG_WARN, "entrypoint", GAMEPAD_MSG_CONTROLLERS_UNAVAILABLE), !started) << log.text();

    OsPadState s = {};
    s.buttons = 1u << INPUT_PAD_A;
    struct Case {
        const char* name;
        // The members are, in order, the device number, a decoded controller state or null, the
        // raw report bytes or null, the size of one report and the number of reports.
        GamepadHidReport report;
    };
    const Case cases[] = {
        {"unknown device", {12345, &s, nullptr, 0, 0}},
        {"no state", {12345, nullptr, nullptr, 0, 0}},
    };
    for (const Case& c : cases) {
        gamepad_hid_report(&c.report);
        for (u32 slot = 0; slot < GAMEPAD_SLOTS; ++slot) EXPECT_EQ(gamepad_slot(slot)->connected, 0u) << c.name;
    }
    // A null record must be tolerated like one from an unknown device.
    gamepad_hid_report(nullptr);
    gamepad_hid_device_change(0, 12345);  // removal of a device never seen
    if (!started) {
        gamepad_hid_device_change(1, 0);  // nothing to open without the window system
        gamepad_hid_report(&cases[0].report);
    }
    for (u32 slot = 0; slot < GAMEPAD_SLOTS; ++slot) EXPECT_EQ(gamepad_slot(slot)->connected, 0u) << slot;
}

// ---------------------------------------------------------------------------
// Raw HID pads on device nodes: a device directory of FIFOs standing in for the HID nodes, and a
// device tree of their entries (information, report descriptor), as the kernel lays them out.

// Generic desktop (page 1): game pad (usage 5), joystick (4), keyboard (6).
const std::vector<u8> kGamePadDescriptor = {0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x01, 0xC0};
const std::vector<u8> kKeyboardDescriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0};

// Each test plugs devices into a temporary tree and lets the HID layer find them there. The order
// matters: plug first, then gamepad_init or a pump so that the layer opens the node, then writer
// for the sending end, then send. The lane member gives the test body a lane context for as long
// as the fixture lives.
struct RawHidPads : ::testing::Test {
    TestLaneScope lane;
    std::string root, dev, cls;
    std::vector<int> writers;
    void SetUp() override {
        root = qv_test_make_temp_dir("hid");
        dev = root + "/dev";
        cls = root + "/class";
        // mkdir creates one level at a time, so cls has to come before the two directories inside
        // it.
        for (const std::string& d : {dev, cls, cls + "/hidraw", cls + "/input", root + "/devices"})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
        // This comes before the test body calls gamepad_init, which registers on whatever roots
        // are set at that moment.
        os_hid_set_roots(dev.c_str(), cls.c_str());
    }
    // The roots are reset and the old registration dropped before gamepad_init runs again, so the
    // following test starts with an empty table and without this directory.
    void TearDown() override {
        for (int fd : writers) close(fd);
        os_hid_set_roots(nullptr, nullptr);
        os_hid_unregister();
        gamepad_init();
    }
    // The device's entry in the tree, then (as the kernel does) its node.
    void plug(int n, u32 vendor, u32 product, const std::vector<u8>& descriptor, bool node = true) {
        const std::string hid = root + "/devices/pad" + std::to_string(n);
        ASSERT_EQ(mkdir(hid.c_str(), 0700), 0);
        char uevent[128];
        // The form of the kernel's uevent file: bus, vendor and product in hexadecimal. A call
        // with 0x054C and 0x09CC writes HID_ID=0003:0000054C:000009CC. The text is about 60
        // characters, well within the buffer.
        snprintf(uevent, sizeof uevent, "DRIVER=hid-generic\nHID_ID=0003:%08X:%08X\nHID_NAME=pad\n", vendor, product);
        test_write_file(hid + "/uevent", std::string(uevent));
        test_write_file(hid + "/report_descriptor", descriptor);
        const std::string entry = cls + "/hidraw/hidraw" + std::to_string(n);
        ASSERT_EQ(mkdir(entry.c_str(), 0700), 0);
        ASSERT_EQ(symlink(hid.c_str(), (entry + "/device").c_str()), 0);
        // The node is made last so that whoever notices it can already read the information and
        // the descriptor. With node false the device can be looked up but its arrival is not
        // announced.
        if (node) {
            ASSERT_EQ(mkfifo((dev + "/hidraw" + std::to_string(n)).c_str(), 0600), 0);
        }
    }
    // The writing end of a node; -1 when nobody reads it (the layer did not open it).
    int writer(int n) {
        // Opening a FIFO for writing with O_NONBLOCK fails at once when no process has it open for
        // reading, which is how a test learns whether the layer opened the node. Without the flag
        // the call would block.
        const int fd = open((dev + "/hidraw" + std::to_string(n)).c_str(), O_WRONLY | O_NONBLOCK);
        // The descriptor stays open until TearDown, since closing the last writer of a FIFO can
        // look like end of file to its reader.
        if (fd >= 0) writers.push_back(fd);
        return fd;
    }
    // One report as one read, then the pump that reads it.
    static void send(int fd, const std::vector<u8>& report) {
        // A FIFO keeps no boundaries between writes, so the pump must follow each one. Two writes
        // before a pump could arrive as a single read of both reports.
        ASSERT_EQ(write(fd, report.data(), report.size()), (ssize_t)report.size());
        gamepad_hid_pump();
    }
};

TEST_F(RawHidPads, ReportsFromTheNodesFillTheSlots) {
    plug(0, 0x054C, 0x09CC, kGamePadDescriptor);  // a DualShock 4, present at start-up
    {
        TestLogCapture log;
        gamepad_init();
        EXPECT_FALSE(log.has(LOG_WARN, "entrypoint", GAMEPAD_MSG_HID_UNAVAILABLE)) << log.text();
    }
    // The node has to be open before writer is called, or the non-blocking open there fails.
    gamepad_hid_pump();
    const int ds4 = writer(0);
    ASSERT_GE(ds4, 0) << "the pad's node is not read";
    send(ds4, ds4_report(0x01, 0, 64, kSticks, kButtons, kTriggers));
    expect_state(*gamepad_slot(0), "DualShock 4 on USB");
    // The left stick byte becomes 1 instead of 0, so lx must move off -1. Without this step the
    // next expect_state could pass on values left from the previous report.
    send(ds4, std::vector<u8>(64, 0x01));  // another report changes the slot...
    EXPECT_NE(gamepad_slot(0)->lx, -1.0f);
    send(ds4, ds4_report(0x11, 2, 78, kSticks, kButtons, kTriggers));
    expect_state(*gamepad_slot(0), "DualShock 4 on Bluetooth, two bytes later");
    // ...short reports and other report ids leave it as it was.
    send(ds4, std::vector<u8>(9, 0x01));
    send(ds4, std::vector<u8>(64, 0x05));
    expect_state(*gamepad_slot(0), "after a short report and an unknown id");

    // Arrivals while running: a DualSense is read; a keyboard and another vendor's pad are not.
    plug(1, 0x054C, 0x0CE6, kGamePadDescriptor);
    // It has the same vendor and product as pad 1, so only its report descriptor can tell the
    // layer to leave it alone.
    plug(2, 0x054C, 0x0CE6, kKeyboardDescriptor);
    // The opposite case: the descriptor is that of a game pad, but the vendor and product have no
    // known report layout.
    plug(3, 0x045E, 0x028E, kGamePadDescriptor);
    gamepad_hid_pump();
    const int ds = writer(1);
    ASSERT_GE(ds, 0);
    EXPECT_EQ(writer(2), -1) << "a keyboard's node is read";
    EXPECT_EQ(writer(3), -1) << "an unsupported pad's node is read";
    EXPECT_EQ(gamepad_slot(1)->connected, 0u) << "a slot before the first report";
    send(ds, dualsense_report(0x01, 0, 64, kSticks, kButtons, kTriggers));
    expect_state(*gamepad_slot(1), "DualSense on USB");
    send(ds, std::vector<u8>(64, 0x01));
    EXPECT_NE(gamepad_slot(1)->lx, -1.0f);
    send(ds, dualsense_report(0x31, 1, 78, kSticks, kButtons, kTriggers));
    expect_state(*gamepad_slot(1), "DualSense on Bluetooth");
    // Neither of the rejected devices has taken a slot.
    EXPECT_EQ(gamepad_slot(2)->connected, 0u);

    // Unplugging frees the slot; the other pad keeps its own.
    ASSERT_EQ(unlink((dev + "/hidraw0").c_str()), 0);
    // The removal of the node is noticed by the pump, not at the moment of the unlink.
    gamepad_hid_pump();
    EXPECT_EQ(gamepad_slot(0)->connected, 0u);
    expect_state(*gamepad_slot(1), "the pad left in");
    // Its reports reach the live frame through the poll.
    gamepad_poll();
    // Slot numbers carry over unchanged: slot 1 becomes pads[1] of the live frame, even with slot
    // 0 empty.
    EXPECT_EQ(qv_engine_state()->live_input.pads[1].buttons, gamepad_slot(1)->buttons);
}

TEST_F(RawHidPads, RecordsDecodeTheirLastReport) {
    // The 4 is also the device number used in the records below; it is the number in the node's
    // name.
    plug(4, 0x054C, 0x05C4, kGamePadDescriptor);
    gamepad_init();
    gamepad_hid_pump();
    // Two 64-byte reports back to back. The first is filler that would decode to other stick
    // values, so expect_state passes only if the decoder reads from byte 64, where the last report
    // starts.
    std::vector<u8> two = std::vector<u8>(64, 0x01);
    const std::vector<u8> second = ds4_report(0x01, 0, 64, kSticks, kButtons, kTriggers);
    two.insert(two.end(), second.begin(), second.end());
    const GamepadHidReport record = {4, nullptr, two.data(), 64, 2};
    gamepad_hid_report(&record);
    expect_state(*gamepad_slot(0), "the second of two reports");
    // A record without reports, or of reports under 10 bytes, decodes nothing.
    const GamepadHidReport empty = {4, nullptr, two.data(), 64, 0};
    const GamepadHidReport tiny = {4, nullptr, two.data(), 9, 1};
    gamepad_hid_report(&empty);
    gamepad_hid_report(&tiny);
    expect_state(*gamepad_slot(0), "after empty records");
    // A record of a device never announced adds it: its kind comes from its information.
    plug(5, 0x054C, 0x0DF2, kGamePadDescriptor, false);
    const std::vector<u8> ds = dualsense_report(0x31, 1, 78, kSticks, kButtons, kTriggers);
    // The record is handed in directly, since there is no node to write to. The device takes slot
    // 1 because pad 4 still holds slot 0.
    const GamepadHidReport unannounced = {5, nullptr, ds.data(), (u32)ds.size(), 1};
    gamepad_hid_report(&unannounced);
    expect_state(*gamepad_slot(1), "an unannounced DualSense");
    // Nothing was plugged as 77, so its kind cannot be looked up and the otherwise valid report is
    // dropped.
    const GamepadHidReport unknown = {77, nullptr, ds.data(), (u32)ds.size(), 1};
    gamepad_hid_report(&unknown);
    EXPECT_EQ(gamepad_slot(2)->connected, 0u) << "a device without information";
}

TEST_F(RawHidPads, RegistrationAndDeviceMatching) {
    // Replaces the root set in SetUp by a directory that does not exist, so the registration
    // inside gamepad_init has to fail and warn.
    os_hid_set_roots((root + "/missing").c_str(), cls.c_str());
    {
        TestLogCapture log;
        gamepad_init();
        EXPECT_TRUE(log.has(LOG_WARN, "entrypoint", GAMEPAD_MSG_HID_UNAVAILABLE)) << log.text();
    }
    os_hid_set_roots(dev.c_str(), cls.c_str());
    // An input node belongs to its input device, whose parent is the HID device.
    plug(6, 0x054C, 0x09CC, kGamePadDescriptor);
    const std::string input = root + "/devices/pad6/input";
    ASSERT_EQ(mkdir(input.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((input + "/input9").c_str(), 0700), 0);
    // A relative link is resolved from the directory holding it: from pad6/input/input9, two
    // levels up is pad6, the HID device itself.
    ASSERT_EQ(symlink("../..", (input + "/input9/device").c_str()), 0);
    ASSERT_EQ(mkdir((cls + "/input/event4").c_str(), 0700), 0);
    ASSERT_EQ(symlink((input + "/input9").c_str(), (cls + "/input/event4/device").c_str()), 0);
    // A twin of pad 6 with the same vendor and product, so a match made on those numbers would
    // wrongly give event4 to both. Only the links in the tree tell them apart.
    plug(7, 0x054C, 0x09CC, kGamePadDescriptor);
    EXPECT_TRUE(os_hid_is_device_of(6, "/dev/input/event4"));
    EXPECT_TRUE(os_hid_is_device_of(6, "/dev/hidraw6"));
    EXPECT_FALSE(os_hid_is_device_of(7, "/dev/input/event4"));
    EXPECT_FALSE(os_hid_is_device_of(6, "/dev/hidraw7"));
    // This node has no entry in the tree, so there is nothing to follow and the answer is no.
    EXPECT_FALSE(os_hid_is_device_of(6, "/dev/input/js0"));
    EXPECT_FALSE(os_hid_is_device_of(6, nullptr));

    struct Case {
        const char* name;
        std::vector<u8> descriptor;
        bool game_pad;
    } cases[] = {
        {"game pad", kGamePadDescriptor, true},
        {"keyboard", kKeyboardDescriptor, false},
        {"joystick", {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01}, false},
        {"game pad as a four-byte usage", {0x0B, 0x05, 0x00, 0x01, 0x00, 0xA1, 0x01}, true},
        {"game pad page only", {0x05, 0x01, 0xA1, 0x01}, false},
        {"cut before its collection", {0x05, 0x01, 0x09, 0x05}, false},
        {"cut inside an item", {0x05, 0x01, 0x0A, 0x05}, false},
        {"empty", {}, false},
    };
    // For the empty descriptor data() may be null, so the size has to be checked before the first
    // byte is read.
    for (const Case& c : cases)
        EXPECT_EQ(os_hid_descriptor_is_game_pad(c.descriptor.data(), (u32)c.descriptor.size()), c.game_pad) << c.name;
}

// ---------------------------------------------------------------------------
// Drop commands

struct DropCommands : ::testing::Test {
    TestLaneScope lane;
    // The queue of dropped files outlives a single test, so batches left by an earlier one are
    // drained before the first check.
    void SetUp() override {
        os_user_files_init();
        drop_commands_register();
        drain();
    }
    void TearDown() override {
        drain();
        // A count and active flag of zero end the simulated hover, which would otherwise still be
        // reported to the next test.
        os_user_files_simulate_hover(0, 0, 0, 0);
    }
    // Polling hands out one batch at a time and each is released by its id, until the queue has
    // nothing more to give.
    static void drain() {
        OsUserFilesBatch b;
        while (os_user_files_poll(&b)) os_user_files_release(b.id);
    }
    // Runs a command line in one of two ways. Without an input frame the registry splits the line
    // itself. With one, the line is split here at the first space, because the frame can only be
    // passed through the call structure. The result is not returned; tests look at the log and the
    // queues.
    static void run(const std::string& line, InputFrame* input = nullptr) {
        QvCommandCall call = {};
        QvCommandResult r;
        if (!input) {
            qv_command_run_line(&r, line.c_str());
            return;
        }
        const size_t space = line.find(' ');
        // name and args must stay alive until qv_command_run returns, since the call holds
        // pointers into them. The line "drop_files /t/a|/t/b" becomes the name drop_files and the
        // arguments /t/a|/t/b.
        const std::string name = line.substr(0, space);
        const std::string args = space == std::string::npos ? "" : line.substr(space + 1);
        call.name = name.c_str();
        call.args = args.c_str();
        call.input = input;
        qv_command_run(&r, &call);
    }
};

TEST_F(DropCommands, DragFilesAndLeave) {
    // Numbers may be separated by commas or colons. Missing coordinates count as 0 and a missing
    // count as 1, so "5" means x 5, y 0 and one file.
    struct Case {
        const char* args;
        f32 x, y;
        i32 count;
    } cases[] = {{"10,20", 10, 20, 1}, {"10:20:3", 10, 20, 3}, {"", 0, 0, 1}, {"5", 5, 0, 1}, {"1.5,2.5,7", 1.5f, 2.5f, 7}};
    for (const Case& c : cases) {
        TestLogCapture log;
        run(std::string("drag_files ") + c.args);
        OsUserFilesHover h = {};
        ASSERT_TRUE(os_user_files_simulated_hover(&h)) << c.args;
        EXPECT_EQ(h.active, 1) << c.args;
        EXPECT_EQ(h.x, c.x) << c.args;
        EXPECT_EQ(h.y, c.y) << c.args;
        EXPECT_EQ(h.count, c.count) << c.args;
        // The message is built with the same argument types the command uses, hence the cast of
        // the signed count.
        EXPECT_TRUE(log.has(LOG_INFO, "entrypoint", qv_test_msg(DROP_MSG_DRAG_FILES, (u32)c.count, c.x, c.y))) << log.text();
    }
    TestLogCapture log;
    run("drag_leave");
    OsUserFilesHover h = {};
    os_user_files_simulated_hover(&h);
    EXPECT_EQ(h.active, 0);
    EXPECT_TRUE(log.has(LOG_INFO, "entrypoint", DROP_MSG_DRAG_LEAVE));
}

TEST_F(DropCommands, DropFilesQueuesTheNonEmptyPieces) {
    const std::string dir = qv_test_make_temp_dir("dropcmd");
    for (const char* n : {"a", "b", "c"}) test_write_file(dir + "/" + n, n);
    InputFrame input = {};
    // A drop command has no position of its own; it takes the pointer's from the input frame.
    input.pointer_x = 12.0f;
    input.pointer_y = 34.0f;
    TestLogCapture log;
    // Four pieces between the bars, one of them empty, so three files are queued.
    run("drop_files " + dir + "/a|" + dir + "/b||" + dir + "/c", &input);
    EXPECT_TRUE(log.has(LOG_INFO, "entrypoint", qv_test_msg(DROP_MSG_DROP_FILES, 3u, 12.0f, 34.0f, "queued"))) << log.text();
    OsUserFilesBatch b;
    ASSERT_TRUE(os_user_files_poll(&b));
    EXPECT_EQ(b.source, OS_USER_FILES_SOURCE_COMMAND);
    EXPECT_EQ(b.count, 3u);
    EXPECT_EQ(b.x, 12.0f);
    os_user_files_release(b.id);
    log.clear();
    // No input frame this time, so the logged position is 0, 0. With no path left the drop is
    // refused and nothing may reach the queue.
    run("drop_files ");
    EXPECT_TRUE(log.has(LOG_INFO, "entrypoint", qv_test_msg(DROP_MSG_DROP_FILES, 0u, 0.0f, 0.0f, "refused"))) << log.text();
    EXPECT_FALSE(os_user_files_poll(&b));
}

// ---------------------------------------------------------------------------
// Screenshot size, and the CPU box filter (tests/support) that the GPU downsample is held to

// The drop target's start line says what it is on this platform (the window's drop events), once.
TEST(DropTarget, ItsStartLineNamesTheWindowsDropEventsOnce) {
    // Started before the capture begins, so that the capture holds the status line alone and the
    // second status call must add nothing.
    drop_target_start();
    TestLogCapture log;
    drop_target_log_status();
    drop_target_log_status();
    EXPECT_EQ(log.only(LOG_INFO, "entrypoint"), "drop target: registered on the window's drop events");
    drop_target_stop();
}

TEST(ScreenshotSize, LimitScalesTheLongestSide) {
    struct Case {
        u32 mode, limit, w, h, tw, th;
        bool down;
    } cases[] = {
        {SCRIPT_SHOT_LIMITED, 1024, 3840, 2160, 1024, 576, true},
        {SCRIPT_SHOT_LIMITED, 3840, 3840, 2160, 3840, 2160, false},  // at the longest side: direct
        {SCRIPT_SHOT_LIMITED, 5000, 3840, 2160, 3840, 2160, false},
        {SCRIPT_SHOT_LIMITED, 0, 3840, 2160, 3840, 2160, false},
        {SCRIPT_SHOT_LIMITED, 1, 3840, 2, 1, 1, true},  // never below one pixel
        {SCRIPT_SHOT_FULL, 100, 3840, 2160, 3840, 2160, false},
        {SCRIPT_SHOT_DEFAULT, 100, 640, 480, 640, 480, false},
    };
    for (const Case& c : cases) {
        // Mode and limit are process-wide settings that screenshot_target_size reads, so each case
        // sets both and the default is put back after the loop.
        qv_commands_set_screenshot_size(c.mode, c.limit);
        u32 tw = 0, th = 0;
        // A non-zero result means the image has to be downsampled. For 3840 x 2160 limited to 1024
        // the height becomes 2160 * 1024 / 3840 = 576.
        EXPECT_EQ(screenshot_target_size(c.w, c.h, &tw, &th) != 0, c.down) << c.limit;
        EXPECT_EQ(tw, c.tw) << c.limit;
        EXPECT_EQ(th, c.th) << c.limit;
    }
    qv_commands_set_screenshot_size(SCRIPT_SHOT_DEFAULT, 0);
}

TEST(ScreenshotPath, OverlongPathsAreRefusedNotCut) {
    TestLaneScope lane;
    // Copied into a string, because the current path is changed and restored further down.
    const std::string before = qv_commands_screenshot_path();
    // One character more than the longest path allowed.
    const std::string longest(SCREENSHOT_PATH_MAX + 1, 'p');
    TestLogCapture log;
    EXPECT_FALSE(screenshot_request_composited(longest.c_str()));
    screenshot_schedule(longest.c_str(), 5);
    // A refused path must leave nothing scheduled, or frame 5 would take a shot to a shortened or
    // older path.
    EXPECT_FALSE(screenshot_take_due(5));
    // One error from the immediate request and one from the scheduled one.
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(SCREENSHOT_MSG_PATH_TOO_LONG, (u64)longest.size(), SCREENSHOT_PATH_MAX)), 2);
    EXPECT_EQ(std::string(qv_commands_screenshot_path()), before);
    EXPECT_FALSE(screenshot_busy());
    // A path that fits is kept whole.
    const std::string fits(SCREENSHOT_PATH_MAX, 'q');
    screenshot_schedule(fits.c_str(), 5);
    EXPECT_TRUE(screenshot_take_due(5));
    EXPECT_EQ(std::string(qv_commands_screenshot_path()), fits);
    qv_commands_set_screenshot_path(before.c_str());
}

// The box filter written out plainly: the mean of every source pixel whose centre lies in the
// target pixel's footprint, in double precision.
void reference_box(const std::vector<u8>& src, u32 sw, u32 sh, std::vector<u8>& dst, u32 dw, u32 dh) {
    dst.assign((size_t)dw * dh * 4, 0);
    for (u32 y = 0; y < dh; ++y) {
        for (u32 x = 0; x < dw; ++x) {
            double sum[4] = {0, 0, 0, 0};
            int n = 0;
            for (u32 sy = 0; sy < sh; ++sy) {
                const double cy = (sy + 0.5) * dh / sh;
                // The interval includes its start and excludes its end, so a centre on the border
                // between two target pixels is counted once. From 8 rows to 4, source rows 0 and 1
                // have centres at 0.25 and 0.75 and both fall into target row 0.
                if (cy < y || cy >= y + 1) continue;
                for (u32 sx = 0; sx < sw; ++sx) {
                    const double cx = (sx + 0.5) * dw / sw;
                    if (cx < x || cx >= x + 1) continue;
                    for (int c = 0; c < 4; ++c) sum[c] += src[((size_t)sy * sw + sx) * 4 + c];
                    ++n;
                }
            }
            // Adding 0.5 rounds to the nearest value. n is at least 1 as long as the target is no
            // larger than the source, since each footprint is then at least one pixel wide and
            // high; a larger target would divide by zero.
            for (int c = 0; c < 4; ++c) dst[((size_t)y * dw + x) * 4 + c] = (u8)(sum[c] / n + 0.5);
        }
    }
}

TEST(BoxDownsample, MatchesThePlainFilter) {
    // Each case shrinks by a whole factor, or by none in 7 x 5, so every box covers complete
    // source pixels and the two filters should agree up to rounding.
    struct Case {
        u32 sw, sh, dw, dh;
    } cases[] = {{8, 8, 4, 4}, {8, 8, 1, 1}, {6, 4, 3, 2}, {40, 24, 10, 6}, {7, 5, 7, 5}};
    for (const Case& c : cases) {
        std::vector<u8> src((size_t)c.sw * c.sh * 4);
        // A fixed, uneven pattern: neighbouring pixels differ widely, so a box that is off by one
        // pixel changes the mean noticeably.
        for (size_t i = 0; i < src.size(); ++i) src[i] = (u8)((i * 37 + i / 7) & 0xFF);
        // got must have its full size before the call, while reference_box sizes want itself.
        std::vector<u8> got((size_t)c.dw * c.dh * 4), want;
        test_box_downsample_rgba8(src.data(), c.sw, c.sh, got.data(), c.dw, c.dh);
        reference_box(src, c.sw, c.sh, want, c.dw, c.dh);
        int off = 0;
        // A difference of one step is allowed for the rounding of the two calculations.
        for (size_t i = 0; i < got.size(); ++i) off += abs((int)got[i] - (int)want[i]) > 1;
        EXPECT_EQ(off, 0) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

TEST(BoxDownsample, LimitOfAFourKImage) {
    // 3840 x 2160 to the 1024 x 576 a limit of 1024 asks for: footprints of 3.75 pixels, so the
    // check runs on a smooth gradient where every box mean is known to within one step.
    const u32 sw = 3840, sh = 2160, dw = 1024, dh = 576;
    std::vector<u8> src((size_t)sw * sh * 4);
    for (u32 y = 0; y < sh; ++y) {
        for (u32 x = 0; x < sw; ++x) {
            u8* p = &src[((size_t)y * sw + x) * 4];
            p[0] = (u8)(x * 255 / (sw - 1));
            p[1] = (u8)(y * 255 / (sh - 1));
            p[2] = (u8)((x / 4 + y / 4) & 1 ? 200 : 40);
            p[3] = 255;
        }
    }
    std::vector<u8> dst((size_t)dw * dh * 4);
    test_box_downsample_rgba8(src.data(), sw, sh, dst.data(), dw, dh);
    // Checking every pixel is not needed on a smooth gradient; the strides of 37 and 41 give 16
    // rows of 25 samples spread over the image.
    for (u32 y = 0; y < dh; y += 37) {
        for (u32 x = 0; x < dw; x += 41) {
            const u8* p = &dst[((size_t)y * dw + x) * 4];
            // The centre of the target pixel in source coordinates; for x = 0 it is 0.5 * 3.75 =
            // 1.875. The mean of a linear gradient over a box is its value at the centre, and the
            // tolerance of 2 covers truncation in the source and rounding in the filter.
            const double cx = (x + 0.5) * sw / dw, cy = (y + 0.5) * sh / dh;
            EXPECT_NEAR(p[0], cx * 255 / (sw - 1), 2.0) << x << "," << y;
            EXPECT_NEAR(p[1], cy * 255 / (sh - 1), 2.0) << x << "," << y;
            EXPECT_EQ(p[3], 255);
        }
    }
}

}  // namespace
