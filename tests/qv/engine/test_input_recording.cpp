// Input recordings: frames written and replayed come back identical (events of
// every kind, pads, focus, deltas, runs, the frame-time table), the byte form of
// runs and first records, and the reader's handling of bad and cut files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qv/src/engine/input_recording.h"
#include "qv/src/lib/memory.h"
#include "tests/qv/entrypoint/shell_double_run.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// Fields the event type does not use stay zero. Events are later compared byte by byte, so the
// reader has to give those fields back as zero too.
InputEvent key_event(u32 type, u32 key) {
    InputEvent e = {};
    e.type = type;
    e.key = key;
    return e;
}

InputEvent touch_event(u32 type, u32 id, f32 x, f32 y) {
    InputEvent e = {};
    e.type = type;
    e.touch_id = id;
    e.x = x;
    e.y = y;
    return e;
}

InputEvent scroll_event(f32 dx, f32 dy) {
    InputEvent e = {};
    e.type = INPUT_EVENT_SCROLL;
    e.scroll_x = dx;
    e.x = dy;
    return e;
}

InputEvent char_event(u32 cp) {
    InputEvent e = {};
    e.type = INPUT_EVENT_CHAR;
    e.codepoint = cp;
    return e;
}

// Keeps the pointer, not a copy, so the text has to live until the frame is written. Null is
// allowed and comes back as an empty string.
InputEvent text_event(const char* text, i32 tag, u32 last) {
    InputEvent e = {};
    e.type = INPUT_EVENT_TEXT;
    e.text = text;
    e.tag = tag;
    e.extra = last;
    return e;
}

void add(InputFrame* f, const InputEvent& e) { f->events[f->event_count++] = e; }

// Compares what the input state reads of two frames; text events by content.
void expect_same_frame(const InputFrame& want, const InputFrame& got, size_t index) {
    EXPECT_EQ(want.pointer_x, got.pointer_x) << "frame " << index;
    EXPECT_EQ(want.pointer_y, got.pointer_y) << "frame " << index;
    EXPECT_EQ(want.delta_x, got.delta_x) << "frame " << index;
    EXPECT_EQ(want.delta_y, got.delta_y) << "frame " << index;
    EXPECT_EQ(want.focus_lost != 0, got.focus_lost != 0) << "frame " << index;
    EXPECT_EQ(0, memcmp(want.pads, got.pads, sizeof(want.pads))) << "frame " << index;
    // The counts must agree before the loop indexes both frames. A failed ASSERT leaves this
    // function but not the test that called it.
    ASSERT_EQ(want.event_count, got.event_count) << "frame " << index;
    for (u32 i = 0; i < want.event_count; i++) {
        const InputEvent& a = want.events[i];
        const InputEvent& b = got.events[i];
        ASSERT_EQ(a.type, b.type) << "frame " << index << " event " << i;
        if (a.type == INPUT_EVENT_TEXT) {
            // A recording keeps at most 255 bytes of a text and turns null into "", so the
            // expected text is put through the same steps first.
            std::string expected = a.text ? std::string(a.text).substr(0, 255) : std::string();
            ASSERT_NE(b.text, nullptr);
            EXPECT_EQ(expected, std::string(b.text)) << "frame " << index << " event " << i;
            EXPECT_EQ(a.tag, b.tag);
            EXPECT_EQ(a.extra, b.extra);
        } else {
            // Comparing whole events works because those without text hold no pointer; a text
            // event would differ in its address even with equal content.
            EXPECT_EQ(0, memcmp(&a, &b, sizeof(a))) << "frame " << index << " event " << i;
        }
    }
}

// Gives each test its own directory, arena, recorder and reader. record writes a complete file at
// path, and replay reads it back until the reader stops; several tests edit the bytes in between
// to see how the reader reacts.
class InputRecording : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv_test_make_temp_dir("inputrec");
        path = dir + "/run.rec";
        arena = arena_create_raw(QV_MB(16), 0);
        arena_allocator(&allocator, arena);
        rec.reset(new InputRecorder());
        rep.reset(new InputReplay());
    }
    void TearDown() override { arena_destroy(arena); }

    void record(const std::vector<InputFrame>& frames, const std::vector<f32>& times) {
        ASSERT_TRUE(input_recording_open(rec.get(), path.c_str(), 1280, 720, 1.5f, 4));
        for (size_t i = 0; i < frames.size(); i++) input_recording_write_frame(rec.get(), &frames[i], times[i]);
        // Idle frames are counted and written as runs, so the last run reaches the file at close.
        // Read before that, the file would lack those frames.
        input_recording_close(rec.get());
    }

    // Every frame the reader gives until the stream ends.
    void replay(std::vector<InputFrame>* frames, std::vector<f32>* times,
                std::vector<std::vector<std::string>>* texts = nullptr) {
        ASSERT_TRUE(input_replay_open(rep.get(), path.c_str(), &allocator));
        InputFrame f;
        f32 dt;
        // A result of 0 stands for the normal end and for a damaged record alike; the log tells
        // which of the two it was.
        while (input_replay_next(rep.get(), &f, &dt)) {
            frames->push_back(f);
            times->push_back(dt);
            if (texts) {
                std::vector<std::string> t;
                for (u32 i = 0; i < f.event_count; i++) {
                    // Copied while the frame is current. The frames kept in the vector hold
                    // pointers to text they do not own, so tests compare text through these
                    // copies.
                    if (f.events[i].type == INPUT_EVENT_TEXT) t.push_back(f.events[i].text);
                }
                texts->push_back(t);
            }
        }
    }

    OsLaneContext lane;
    std::string dir;
    std::string path;
    Arena* arena = nullptr;
    Allocator allocator;
    std::unique_ptr<InputRecorder> rec;
    std::unique_ptr<InputReplay> rep;
};

TEST_F(InputRecording, ReplayGivesBackEveryFrameAndFrameTime) {
    std::vector<InputFrame> frames;
    std::vector<f32> times;
    const f32 steady = 1.0f / 60.0f;
    InputFrame f = {};
    f.pointer_x = 100;
    f.pointer_y = 50;
    for (int i = 0; i < 400; i++) {
        InputFrame g = f;
        // Pointer, pads and focus carry over from the frame before through f; deltas and events
        // belong to a single frame and start empty.
        g.delta_x = g.delta_y = 0;
        g.event_count = 0;
        f32 dt = steady;
        if (i == 3) {
            add(&g, key_event(INPUT_EVENT_KEY_DOWN, INPUT_KEY_SPACE));
            // Backslash is 82, the highest valid key code, and the character 0x1F600 further down
            // needs more than 16 bits. A field too narrow for either would show.
            add(&g, key_event(INPUT_EVENT_KEY_UP, INPUT_KEY_BACKSLASH));
            add(&g, touch_event(INPUT_EVENT_TOUCH_BEGIN, 7, 10.5f, -3.25f));
            add(&g, touch_event(INPUT_EVENT_TOUCH_MOVE, 7, 11.5f, -4.25f));
            add(&g, touch_event(INPUT_EVENT_TOUCH_END, 7, 12.5f, -5.25f));
            add(&g, scroll_event(-1.0f, 3.0f));
            add(&g, char_event(0x1F600));
        }
        if (i == 5) {
            add(&g, text_event("first", 3, 0xAABBCCDD));
            add(&g, text_event("second", -2, 1));
            add(&g, text_event(nullptr, 0, 0));
        }
        if (i == 6) {
            for (int k = 0; k < INPUT_MAX_EVENTS; k++) add(&g, char_event((u32)('a' + k)));
        }
        if (i == 10) {
            g.pointer_x = 101.25f;
            g.delta_x = 1.25f;
        }
        if (i >= 20 && i < 40) {  // 20 distinct frame times, then old ones again
            // Twenty new times for a table of 16: by frame 39 it has let go of 1/60 and of the
            // times of frames 20 to 23.
            dt = 0.01f + 0.001f * (f32)(i - 20);
        }
        // The same expression as in frames 20 to 24, so the same bits. The first four times are
        // out of the table and have to be stored in full again; storing the first pushes out the
        // time of frame 24, so the fifth is stored in full as well.
        if (i >= 40 && i < 45) dt = 0.01f + 0.001f * (f32)(i - 40);
        if (i == 50) g.focus_lost = 1;
        if (i == 52) g.focus_lost = 0;
        if (i == 60) {
            g.pads[1].connected = 1;
            g.pads[1].buttons = 1u << INPUT_PAD_START;
            g.pads[1].lx = -0.5f;
        }
        if (i == 61) {
            g.pads[1].buttons = 0;
            g.pads[3].connected = 1;
            g.pads[3].rt = 0.75f;
        }
        f = g;
        frames.push_back(g);
        times.push_back(dt);
    }
    record(frames, times);

    std::vector<InputFrame> got;
    std::vector<f32> got_times;
    std::vector<std::vector<std::string>> texts;
    replay(&got, &got_times, &texts);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        // Frame 5 holds the text events. Their pointers must not be followed this late, so the
        // copies made during the replay are checked instead.
        if (i != 5) expect_same_frame(frames[i], got[i], i);
        EXPECT_EQ(0, memcmp(&times[i], &got_times[i], sizeof(f32))) << "frame " << i;
    }
    // Several text events in one frame each keep their own text.
    std::vector<std::string> want_texts = {"first", "second", ""};
    EXPECT_EQ(texts[5], want_texts);
    EXPECT_EQ(got[5].events[0].tag, 3);
    EXPECT_EQ(got[5].events[0].extra, 0xAABBCCDDu);
    EXPECT_EQ(got[5].events[1].tag, -2);
    EXPECT_EQ(rep->header.width, 1280u);
    EXPECT_EQ(rep->header.height, 720u);
    EXPECT_EQ(rep->header.dpr, 1.5f);
    EXPECT_EQ(rep->header.lanes, 4u);
}

TEST_F(InputRecording, HeaderFirstRecordAndRuns) {
    InputFrame changed = {};
    changed.pointer_x = 2;
    changed.pointer_y = 3;
    std::vector<InputFrame> frames(301, changed);
    std::vector<f32> times(301, 0.5f);
    OsLogCapture logs;
    record(frames, times);
    EXPECT_TRUE(logs.has(LOG_INFO, "engine", "input recording: writing " + path + " (1280x720 dpr 1.5 lanes 4)"));
    EXPECT_TRUE(logs.has(LOG_INFO, "engine", qv_test_msg(INPUT_RECORDING_MSG_FRAMES_WRITTEN, "301")));

    std::vector<u8> b = test_read_bytes(path);
    // The fields in order, low byte first: magic, version 2, width 1280 (0x0500), height 720
    // (0x02D0), dpr 1.5, lanes 4, event size 24 and key count 83. The last two tie the file to the
    // input layout of the program that wrote it.
    const u8 header[32] = {'1', 'R', 'E', 'C', 2, 0, 0, 0, 0x00, 0x05, 0, 0, 0xD0, 0x02, 0, 0,
                           0,   0,   0xC0, 0x3F, 4, 0, 0, 0, 24, 0, 0, 0, 83, 0, 0, 0};
    // After the header come 1 flag byte, 5 bytes for the time, 8 for the two pointer floats and 3
    // run bytes, 49 bytes in all.
    ASSERT_EQ(b.size(), 32u + 1 + 5 + 8 + 3);
    EXPECT_EQ(0, memcmp(b.data(), header, 32));
    // First record: the frame time as 0xFF and its value, then the pointer.
    EXPECT_EQ(b[32], INPUT_RECORD_TIME | INPUT_RECORD_POINTER);
    EXPECT_EQ(b[33], 0xFF);
    f32 v;
    memcpy(&v, &b[34], 4);
    EXPECT_EQ(v, 0.5f);
    memcpy(&v, &b[38], 4);
    EXPECT_EQ(v, 2.0f);
    memcpy(&v, &b[42], 4);
    EXPECT_EQ(v, 3.0f);
    // 300 idle frames: two full runs, and a run of 46 written at close.
    EXPECT_EQ(b[46], 0xFF);
    // A run byte is 0x80 plus the count, which can be 127 at most: 127 + 127 + 46 = 300, and 0x80
    // + 46 = 0xAE.
    EXPECT_EQ(b[47], 0xFF);
    EXPECT_EQ(b[48], 0xAE);
}

TEST_F(InputRecording, DeltaFrameThenRun) {
    InputFrame a = {};
    InputFrame moved = a;
    moved.delta_x = 4;
    moved.delta_y = -1;
    // The third frame counts as idle although its delta goes back from 4 to 0. A delta holds for
    // its own frame, so its return to zero is no change, and the last two frames form one run.
    std::vector<InputFrame> frames = {a, moved, a, a};
    std::vector<f32> times(4, 0.25f);
    record(frames, times);
    std::vector<u8> b = test_read_bytes(path);
    // header, first record (1 + 5 + 8), delta record (1 + 8), run of 2 at close
    ASSERT_EQ(b.size(), 32u + 14 + 9 + 1);
    // The frame time is the same as before, so no time flag is set. The record starts at 46 = 32 +
    // 14, because the first record holds the pointer even when it is 0,0.
    EXPECT_EQ(b[46], INPUT_RECORD_DELTA);
    f32 v;
    memcpy(&v, &b[47], 4);
    EXPECT_EQ(v, 4.0f);
    memcpy(&v, &b[51], 4);
    EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(b[55], 0x82);

    std::vector<InputFrame> got;
    std::vector<f32> got_times;
    replay(&got, &got_times);
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < 4; i++) expect_same_frame(frames[i], got[i], i);
}

TEST_F(InputRecording, SeventeenthFrameTimeReplacesTheOldestEntry) {
    std::vector<InputFrame> frames;
    std::vector<f32> times;
    // Times of 1 to 17 ms, all different. The first 16 fill entries 0 to 15, and the seventeenth
    // starts over at entry 0.
    for (int i = 0; i < 17; i++) times.push_back(0.001f * (f32)(i + 1));
    times.push_back(times[1]);  // still in the table at entry 1
    times.push_back(times[0]);  // pushed out by the seventeenth
    times.push_back(times[16]);  // the seventeenth sits in entry 0
    frames.resize(times.size());
    record(frames, times);

    std::vector<u8> b = test_read_bytes(path);
    // 17 records of a new time: first one 1 + 5 + 8 (pointer), then 1 + 5 each.
    size_t at = 32 + 14 + 16 * 6;
    ASSERT_GE(b.size(), at + 2 + 6 + 2);
    EXPECT_EQ(b[at], INPUT_RECORD_TIME);
    EXPECT_EQ(b[at + 1], 1);
    EXPECT_EQ(b[at + 2], INPUT_RECORD_TIME);
    // times[0] is no longer in the table, so it is written in full. It must take an entry other
    // than 0, or the record after it could not refer to entry 0.
    EXPECT_EQ(b[at + 3], 0xFF);
    EXPECT_EQ(b[at + 8], INPUT_RECORD_TIME);
    EXPECT_EQ(b[at + 9], 0) << "the seventeenth time took entry 0";

    std::vector<InputFrame> got;
    std::vector<f32> got_times;
    replay(&got, &got_times);
    ASSERT_EQ(got_times.size(), times.size());
    for (size_t i = 0; i < times.size(); i++) EXPECT_EQ(got_times[i], times[i]) << "frame " << i;
}

TEST_F(InputRecording, LongTextIsCutTo255Bytes) {
    std::string text(300, 't');
    InputFrame f = {};
    add(&f, text_event(text.c_str(), 9, 0));
    record({f}, {0.1f});
    std::vector<InputFrame> got;
    std::vector<f32> got_times;
    std::vector<std::vector<std::string>> texts;
    replay(&got, &got_times, &texts);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(texts[0].size(), 1u);
    EXPECT_EQ(texts[0][0], std::string(255, 't'));
}

TEST_F(InputRecording, HeaderOnlyRecordingIsExhaustedAtOnce) {
    record({}, {});
    OsLogCapture logs;
    std::vector<InputFrame> got;
    std::vector<f32> got_times;
    replay(&got, &got_times);
    EXPECT_TRUE(got.empty());
    // A stream without frames still ends in the normal way, with an info line and a count of 0,
    // not with a warning.
    EXPECT_TRUE(logs.has(LOG_INFO, "engine", qv_test_msg(INPUT_RECORDING_MSG_REPLAY_STREAM_EXHAUSTED_AFTER, "0")));
    InputFrame f;
    f32 dt;
    EXPECT_EQ(input_replay_next(rep.get(), &f, &dt), 0u) << "an ended reader stays ended";
    input_replay_close(rep.get());
    EXPECT_EQ(input_replay_next(rep.get(), &f, &dt), 0u);
}

TEST_F(InputRecording, CutFileReplaysUpToTheLastWholeRecord) {
    std::vector<InputFrame> frames(3);
    frames[1].pointer_x = 5;
    add(&frames[2], touch_event(INPUT_EVENT_TOUCH_BEGIN, 1, 3, 4));
    record(frames, {0.1f, 0.1f, 0.1f});
    std::vector<u8> b = test_read_bytes(path);
    b.resize(b.size() - 2);  // stop inside the touch event
    test_write_file(path, b);

    OsLogCapture logs;
    std::vector<InputFrame> got;
    std::vector<f32> got_times;
    replay(&got, &got_times);
    // The cut record yields no partial frame. The 2 in the warning is the index of the frame that
    // could not be read.
    ASSERT_EQ(got.size(), 2u);
    expect_same_frame(frames[0], got[0], 0);
    expect_same_frame(frames[1], got[1], 1);
    EXPECT_TRUE(logs.has(LOG_WARN, "engine",
                         qv_test_msg(INPUT_RECORDING_MSG_REPLAY_TRUNCATED_RECORD_FRAME, "2")));
}

TEST_F(InputRecording, ValuesOutOfRangeEndTheReplay) {
    // The bytes of a first record, placed after a valid header: a flag byte, then the fields it
    // announces. Time index 3 fails because the table is still empty at this point. Key code 83 is
    // one past the highest, 82. The text length 0x00, 0x01 is 256, low byte first. The frame times
    // are f32 values in the same byte order, so the last case is the negative number nearest to
    // zero, which a check against a small tolerance would let through.
    struct Case {
        const char* what;
        std::vector<u8> record;
    } cases[] = {
        {"time index past the table", {INPUT_RECORD_TIME, 3}},
        {"event count over 20", {INPUT_RECORD_EVENTS, 21}},
        {"event type 8", {INPUT_RECORD_EVENTS, 1, 8}},
        {"key code 83", {INPUT_RECORD_EVENTS, 1, 0, 83}},
        {"text length 256", {INPUT_RECORD_EVENTS, 1, 7, 0x00, 0x01}},
        {"bit 6 set", {0x40}},
        // Frame times no frame takes: the clock would never recover from them.
        {"frame time NaN", {INPUT_RECORD_TIME, 0xFF, 0x00, 0x00, 0xC0, 0x7F}},
        {"frame time +inf", {INPUT_RECORD_TIME, 0xFF, 0x00, 0x00, 0x80, 0x7F}},
        {"frame time -inf", {INPUT_RECORD_TIME, 0xFF, 0x00, 0x00, 0x80, 0xFF}},
        {"frame time -1", {INPUT_RECORD_TIME, 0xFF, 0x00, 0x00, 0x80, 0xBF}},
        {"frame time -tiny", {INPUT_RECORD_TIME, 0xFF, 0x01, 0x00, 0x00, 0x80}},
    };
    record({}, {});
    std::vector<u8> header = test_read_bytes(path);
    for (const Case& c : cases) {
        std::vector<u8> b = header;
        b.insert(b.end(), c.record.begin(), c.record.end());
        test_write_file(path, b);
        OsLogCapture logs;
        // Opening has to succeed, as the header is valid; the bad value is met when the first
        // frame is read.
        ASSERT_TRUE(input_replay_open(rep.get(), path.c_str(), &allocator));
        InputFrame f;
        f32 dt;
        EXPECT_EQ(input_replay_next(rep.get(), &f, &dt), 0u) << c.what;
        EXPECT_TRUE(logs.has(LOG_WARN, "engine",
                             qv_test_msg(INPUT_RECORDING_MSG_REPLAY_TRUNCATED_RECORD_FRAME, "0")))
            << c.what;
    }
    // The end byte 0x80 ends the stream quietly.
    std::vector<u8> b = header;
    b.push_back(INPUT_RECORD_TIME);
    b.push_back(0xFF);
    b.insert(b.end(), {0, 0, 0x80, 0x3F});
    b.push_back(0x80);
    // Would be a run of five frames if it were read. That one frame comes back shows that the 0x80
    // before it stopped the reader.
    b.push_back(0x85);
    test_write_file(path, b);
    std::vector<InputFrame> got;
    std::vector<f32> got_times;
    replay(&got, &got_times);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got_times[0], 1.0f);
}

TEST_F(InputRecording, OpeningBadFilesFails) {
    record({}, {});
    std::vector<u8> good = test_read_bytes(path);
    // Patches one 32-bit header field and leaves the rest valid, so a refusal can be traced to
    // that field: 0 is the magic, 4 the version, 24 the event size and 28 the key count.
    auto with = [&](size_t offset, u32 value) {
        std::vector<u8> b = good;
        memcpy(&b[offset], &value, 4);
        return b;
    };
    // The key count is checked in one direction: 84 is refused while 70 opens, because codes below
    // 70 are in range for a build with 83 keys. The first case is one byte short of a whole header
    // and counts as unreadable.
    struct Case {
        std::vector<u8> bytes;
        std::string message;  // "" when the file opens
    } cases[] = {
        {std::vector<u8>(good.begin(), good.begin() + 31),
         qv_test_msg(INPUT_RECORDING_MSG_REPLAY_COULD_NOT_READ, path)},
        {with(0, 0x43455232), "input replay: " + path + " is not a recording"},
        {with(4, 3), "input replay: " + path + " is version 3, this build reads 2"},
        {with(24, 28),
         "input replay: " + path +
             " was recorded against a different input layout (event size 28/24, key count 83/83)"},
        {with(28, 84),
         "input replay: " + path +
             " was recorded against a different input layout (event size 24/24, key count 84/83)"},
        {with(28, 70), ""},
    };
    for (const Case& c : cases) {
        test_write_file(path, c.bytes);
        OsLogCapture logs;
        b32 opened = input_replay_open(rep.get(), path.c_str(), &allocator);
        EXPECT_EQ(opened, c.message.empty() ? 1u : 0u) << c.message;
        if (!c.message.empty()) {
            EXPECT_TRUE(logs.has(LOG_ERROR, "engine", c.message)) << c.message;
        }
    }
    OsLogCapture logs;
    std::string missing = dir + "/none.rec";
    EXPECT_EQ(input_replay_open(rep.get(), missing.c_str(), &allocator), 0u);
    EXPECT_TRUE(logs.has(LOG_ERROR, "engine", qv_test_msg(INPUT_RECORDING_MSG_REPLAY_COULD_NOT_READ, missing)));
    InputFrame f;
    f32 dt;
    // After a failed open the reader gives no frames, so a caller that goes on regardless gets an
    // empty replay.
    EXPECT_EQ(input_replay_next(rep.get(), &f, &dt), 0u);
}

// Frames whose pads all move, so that every frame takes a 130-byte record.
static InputFrame moving_pads_frame(u32 i) {
    InputFrame f = {};
    // The contents depend on i alone, so the reading side can rebuild the frame it expects instead
    // of keeping 140000 of them. i * 4 + p differs between neighbouring frames, hence no run can
    // shorten the file.
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        f.pads[p].connected = 1;
        f.pads[p].buttons = i * 4 + p;
        f.pads[p].lx = (f32)(i % 1000) * 0.001f;
    }
    return f;
}

// A recording larger than the reader's allocator replays whole: the file is read in pieces.
TEST_F(InputRecording, RecordingLargerThanTheAllocatorReplaysWhole) {
    const u32 count = 140000;  // about 17.4 MB
    ASSERT_TRUE(input_recording_open(rec.get(), path.c_str(), 1280, 720, 1.5f, 4));
    for (u32 i = 0; i < count; i++) {
        const InputFrame f = moving_pads_frame(i);
        input_recording_write_frame(rec.get(), &f, i % 7 == 0 ? 0.02f : 0.015f);
    }
    input_recording_close(rec.get());
    // Guards the premise of the test. If records became smaller, the file could fit the 16 MB
    // arena and the replay would no longer prove that it is read in pieces.
    ASSERT_GT(test_read_bytes(path).size(), (size_t)QV_MB(16));

    ASSERT_TRUE(input_replay_open(rep.get(), path.c_str(), &allocator));
    InputFrame f;
    f32 dt;
    u32 got = 0;
    while (input_replay_next(rep.get(), &f, &dt)) {
        const InputFrame want = moving_pads_frame(got);
        // ASSERT stops at the first wrong frame; otherwise one slip could print a failure for each
        // frame that follows.
        ASSERT_EQ(0, memcmp(want.pads, f.pads, sizeof(f.pads))) << "frame " << got;
        ASSERT_EQ(dt, got % 7 == 0 ? 0.02f : 0.015f) << "frame " << got;
        got++;
    }
    EXPECT_EQ(got, count);
    // Less than 128 KB of the arena served a file of more than 16 MB.
    EXPECT_LT(arena_used(arena), (u64)QV_KB(128));
}

// A recording in memory replays as its file does.
TEST_F(InputRecording, MemoryReplayReadsTheSameStream) {
    std::vector<InputFrame> frames(3);
    frames[1].pointer_x = 5;
    add(&frames[2], text_event("typed", 1, 2));
    record(frames, {0.1f, 0.2f, 0.1f});
    const std::vector<u8> bytes = test_read_bytes(path);
    ASSERT_TRUE(input_replay_open_memory(rep.get(), bytes.data(), bytes.size()));
    InputFrame f;
    f32 dt;
    std::vector<f32> times;
    while (input_replay_next(rep.get(), &f, &dt)) {
        // Compared inside the loop, while the text pointer of f is current. times.size() is the
        // index of the frame just read, since its time is added on the next line.
        expect_same_frame(frames[times.size()], f, times.size());
        times.push_back(dt);
    }
    EXPECT_EQ(times, std::vector<f32>({0.1f, 0.2f, 0.1f}));
    OsLogCapture logs;
    EXPECT_EQ(input_replay_open_memory(rep.get(), bytes.data(), 31), 0u);
    EXPECT_TRUE(logs.has(LOG_ERROR, "engine", "input replay: could not read memory"));
}

// A FIFO (or anything else that is not a regular file) is refused at once, never waited on.
TEST_F(InputRecording, PipesAreRefusedWithoutBlocking) {
    const std::string fifo = dir + "/pipe.rec";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    OsLogCapture logs;
    // A plain blocking open of a FIFO for reading waits for a writer. There is none here, so a
    // reader that waited would hang the test, not fail it.
    EXPECT_EQ(input_replay_open(rep.get(), fifo.c_str(), &allocator), 0u);
    EXPECT_TRUE(logs.has(LOG_ERROR, "engine", "input replay: could not read " + fifo));
    EXPECT_EQ(input_recording_open(rec.get(), fifo.c_str(), 1, 1, 1, 1), 0u);
    EXPECT_TRUE(logs.has(LOG_ERROR, "engine", "input recording: could not open " + fifo));
    // With a reader at the other end the open would go through: still refused.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the read end open without a writer. From then on an open for writing could
    // succeed, so the refusal below has to come from the file type.
    ASSERT_GE(reader, 0);
    EXPECT_EQ(input_recording_open(rec.get(), fifo.c_str(), 1, 1, 1, 1), 0u);
    close(reader);
    // A character device whose data never ends; reading it to the end would not return.
    EXPECT_EQ(input_replay_open(rep.get(), "/dev/zero", &allocator), 0u);
}

TEST_F(InputRecording, RecordingFailuresLeaveTheRecorderClosed) {
    OsLogCapture logs;
    std::string nowhere = dir + "/no/such/folder/run.rec";
    EXPECT_EQ(input_recording_open(rec.get(), nowhere.c_str(), 1, 1, 1, 1), 0u);
    EXPECT_TRUE(logs.has(LOG_ERROR, "engine", qv_test_msg(INPUT_RECORDING_MSG_COULD_NOT_OPEN, nowhere)));
    EXPECT_EQ(rec->open, 0u);

    InputFrame f = {};
    // Counted after the failed open, which has logged an error of its own.
    size_t before = logs.count();
    input_recording_write_frame(rec.get(), &f, 0.1f);
    input_recording_close(rec.get());
    EXPECT_EQ(logs.count(), before) << "a closed recorder ignores writes and closes";
}

// ---------------------------------------------------------------------------
// A recorded headless run of the stand-in game, replayed

#ifdef QV_SHELL_DOUBLE_PATH

// The live run's length is counted in frames: a headless frame lasts 5 ms at least, so the script's
// last entry (0.12 s of the run's clock) is reached by frame 26 however slowly the machine runs, and
// the run quits on frame 40.
TEST(InputRecordingRun, ReplayedRunSeesTheRecordedSnapshots) {
    std::string dir = qv_test_make_temp_dir("record-run");
    std::string rec = dir + "/run.rec";
    // Script entries are time:command, with times in seconds on the run's clock. They cover touch,
    // key, text, pad and scroll input, and the environment variable ends the run by frame number.
    const ProcessRun live = run_double({"--headless", "--lanes", "2", "--record", rec, "--commands",
                                        "0:touch_start:10,20;0.02:touch_move:30,40;0.04:touch_end;"
                                        "0.05:key_down:B;0.06:key_up:B;0.07:type:abc;0.08:pad_down:A;"
                                        "0.09:pad_stick:left:0.5,-0.5;0.1:scroll:1,2;0.12:pad_up:A"},
                                       {"QV_DOUBLE_QUIT_FRAME=40"});
    ASSERT_TRUE(live.exited(0)) << live.out;
    // Given no script and no quit frame: the input comes from the recording, and the run ends once
    // the stream does. The lane count is that of the live run.
    const ProcessRun replayed = run_double({"--headless", "--lanes", "2", "--replay", rec, "--replay-then-quit"});
    ASSERT_TRUE(replayed.exited(0)) << replayed.out;

    const std::vector<std::string>& want = live.frames;
    const std::vector<std::string>& got = replayed.frames;
    // Frame 40 asks to quit and the next one ends the run.
    ASSERT_EQ(want.size(), 42u) << live.out;
    // The whole script reached the recording: the scroll, and the stick held with A released.
    EXPECT_TRUE(std::any_of(want.begin(), want.end(),
                            [](const std::string& f) { return f.find(" ev5:3f800000:40000000") != f.npos; }));
    // Floats are printed as their bits: 3f000000 is 0.5 and bf000000 is -0.5, the script's stick
    // position. The stick has to keep it up to the last frame, with the button mask back at 0
    // after pad_up.
    EXPECT_NE(want.back().find(" pad0:1:0:3f000000:bf000000:"), std::string::npos) << want.back();
    // The replay ends one frame later: the frame that finds the stream exhausted still runs.
    ASSERT_EQ(got.size(), want.size() + 1);
    // Compares whole snapshot lines, so a difference in any printed value counts. The replay's
    // extra last line has no partner and is left out.
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]) << "frame " << i;
}

// Frame times too large to add up stay finite on the engine clock.
TEST(InputRecordingRun, HugeRecordedFrameTimesKeepTheClockFinite) {
    std::string dir = qv_test_make_temp_dir("record-huge");
    std::string rec = dir + "/huge.rec";
    InputRecorder recorder;
    ASSERT_TRUE(input_recording_open(&recorder, rec.c_str(), 1280, 720, 1.0f, 2));
    const InputFrame f = {};
    // 3e38 is finite and so is a frame time the reader accepts, but two of them add up past the
    // f32 maximum of about 3.4e38. A plain f32 sum would be infinite from the second frame on, and
    // later arithmetic could turn that into NaN.
    for (int i = 0; i < 4; i++) input_recording_write_frame(&recorder, &f, 3e38f);
    input_recording_close(&recorder);
    const ProcessRun run = run_double({"--headless", "--lanes", "2", "--replay", rec, "--replay-then-quit"});
    ASSERT_TRUE(run.exited(0)) << run.out;
    const std::vector<std::string>& lines = run.frames;
    // Asks for at least as many lines as recorded frames; with no output at all, the loop below
    // would pass without checking anything.
    ASSERT_GE(lines.size(), 4u);
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find(" t inf"), std::string::npos) << l;
        EXPECT_EQ(l.find(" t nan"), std::string::npos) << l;
    }
}

#endif

}  // namespace
