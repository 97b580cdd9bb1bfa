#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_init.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rollback.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/process_runs.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/replay/replay_test_util.h"

extern const TypeRecord reflect_type_VovurovReplayInfo;

namespace {

u32 rd32(const std::vector<u8>& b, size_t at) {
    u32 v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
u64 rd64(const std::vector<u8>& b, size_t at) {
    u64 v;
    memcpy(&v, b.data() + at, 8);
    return v;
}
void wr32(std::vector<u8>& b, size_t at, u32 v) { memcpy(b.data() + at, &v, 4); }

// The names in the replay folder with an extension.
std::set<std::string> names_with(const std::string& dir, const char* ext) {
    std::set<std::string> out;
    OsPathList files = {};
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    os_list_files(&files, dir.c_str(), ext, &s.allocator);
    for (u32 i = 0; i < files.count; i++) {
        std::string p = files.paths[i];
        out.insert(p.substr(p.rfind('/') + 1));
    }
    tctx_temp_end(&s.temp);
    return out;
}

// An info document as a local replay would have it.
VovurovReplayInfo test_info(u64 stamp, b32 keep) {
    VovurovReplayInfo info = {};
    info.sim_version = REPLAY_SIM_VERSION;
    info.stamp = stamp;
    string32_set(&info.p1.name, "P1", 2);
    string32_set(&info.p2.name, "P2", 2);
    info.p1.stocks = info.p2.stocks = 4;
    info.p2.costume = 1;
    info.local_player = -1;
    info.frames = 200;
    info.winner = -2;
    info.keep = keep;
    return info;
}

// Waits until the current second is early enough that the next few seconds stay in this minute.
void wait_clear_of_minute_end() {
    for (;;) {
        OsLocalTime t;
        os_local_time(&t);
        if (t.second < 55) return;
        usleep(200 * 1000);
    }
}

using ReplayFiles = ReplayFixture;

TEST_F(ReplayFiles, A121TickMatchIsSavedWithTheDocumentedLayoutAnd120LeaveNothing) {
    record_match(120);
    replay_stop(rec);
    EXPECT_EQ(rec->state, REPLAY_STATE_IDLE);
    EXPECT_TRUE(names_with(dir, "").empty());

    // The checksums the file must hold: after tick 60 and tick 120.
    MatchState m = record_match(121);
    u32 sum60 = rec->sums[0], sum120 = rec->sums[1];
    std::vector<VovurovInputFrame> inputs(rec->frames, rec->frames + 121);
    TestLogCapture log;
    replay_stop(rec);
    const u64 stamp = rec->info.stamp;
    EXPECT_EQ(names_with(dir, ".qva"), std::set<std::string>{std::to_string(stamp) + ".qva"});
    EXPECT_EQ(names_with(dir, ".qvt"), std::set<std::string>{std::to_string(stamp) + ".qvt"});
    const std::vector<u8> b = test_read_bytes(file(stamp, "qva"));
    ASSERT_EQ(b.size(), 2176u);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov",
                        qv_test_msg(REPLAY_MSG_SAVED, 121, fmt_bytes(2176), fmt_hex(sim_checksum(&m)),
                                    file(stamp, "qva"))));

    const u8 magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
    EXPECT_EQ(memcmp(b.data(), magic, 8), 0);
    EXPECT_EQ(rd64(b, 8), 2176u);
    EXPECT_EQ(rd64(b, 16), (u64)reflect_type_hash("VovurovReplayBlob"));
    EXPECT_EQ(rd32(b, 24), 23u);
    for (size_t at = 28; at < 56; at += 4) EXPECT_EQ(rd32(b, at), 0u) << at;  // flags, layout, reserved, deps
    EXPECT_EQ(rd32(b, 56), 6u);
    EXPECT_EQ(rd32(b, 60), 0u);
    EXPECT_EQ(rd64(b, 64), stamp);
    EXPECT_EQ(rd32(b, 72), 7u);
    EXPECT_EQ(std::string((const char*)b.data() + 76), "ALICE#1");
    EXPECT_EQ(rd32(b, 108), 3u);
    EXPECT_EQ(rd32(b, 112), 0u);
    EXPECT_EQ(rd32(b, 116), (u32)m.fighters[0].stocks);
    EXPECT_EQ(std::string((const char*)b.data() + 124), "BOB#2");
    EXPECT_EQ(rd32(b, 156), 5u);
    EXPECT_EQ(rd32(b, 160), 4u);
    EXPECT_EQ(rd32(b, 168), 2u);
    EXPECT_EQ(rd32(b, 172), 0u);
    EXPECT_EQ((i32)rd32(b, 176), -1);
    EXPECT_EQ(rd32(b, 180), 121u);
    EXPECT_EQ(rd32(b, 184), sim_checksum(&m));
    EXPECT_EQ((i32)rd32(b, 188), -2);
    EXPECT_EQ(rd32(b, 192), 0u);
    EXPECT_EQ(rd32(b, 196), 0u);
    EXPECT_EQ(rd32(b, 200), 32u);
    EXPECT_EQ(rd32(b, 204), 16u * 121);
    EXPECT_EQ(rd32(b, 208), 16u);
    EXPECT_EQ(rd32(b, 212), reflect_type_hash("VovurovInputFrame"));
    EXPECT_EQ(rd32(b, 216), 16u * 121 + 16);
    EXPECT_EQ(rd32(b, 220), 8u);
    EXPECT_EQ(rd32(b, 224), 4u);
    EXPECT_EQ(rd32(b, 228), reflect_type_hash("u32"));
    EXPECT_EQ(memcmp(b.data() + 232, inputs.data(), 16 * 121), 0);
    EXPECT_EQ(rd32(b, 2168), sum60);
    EXPECT_EQ(rd32(b, 2172), sum120);
}

TEST_F(ReplayFiles, LoadRewindAndResimulateReproduceEveryChecksum) {
    const MatchState played = record_match(3000, -1, 77);
    replay_stop(rec);
    const u64 stamp = rec->info.stamp;
    const VovurovReplayInfo saved = rec->info;

    ReplayRecorder* other = (ReplayRecorder*)calloc(1, sizeof(ReplayRecorder));
    ASSERT_TRUE(replay_recorder_init(other, &alloc));
    ASSERT_TRUE(replay_load(other, stamp));
    EXPECT_EQ(memcmp(&other->info, &saved, sizeof saved), 0);
    EXPECT_EQ(other->frame_count, 3000u);
    EXPECT_EQ(other->drift_frame, -1);
    other->state = REPLAY_STATE_PLAYING;

    MatchState m;
    memset(&m, 0xAB, sizeof m);
    i32 costumes[2] = {-1, -1};
    other->cursor = 99;
    replay_rewind_match(other, &m, costumes);
    EXPECT_EQ(other->cursor, 0u);
    EXPECT_EQ(costumes[0], 0);
    EXPECT_EQ(costumes[1], 4);
    EXPECT_EQ(m.stage, 2);
    EXPECT_EQ(m.frame, 0u);
    u32 checked = 0;
    for (u32 t = 0; t < other->frame_count; t++) {
        sim_step(&m, &other->frames[t]);
        if ((t + 1) % REPLAY_SUM_INTERVAL == 0) {
            ASSERT_EQ(sim_checksum(&m), other->sums[(t + 1) / REPLAY_SUM_INTERVAL - 1]) << "tick " << t + 1;
            checked++;
        }
    }
    EXPECT_EQ(checked, 50u);
    EXPECT_EQ(sim_checksum(&m), other->info.end_checksum);
    EXPECT_EQ(memcmp(&m, &played, sizeof m), 0);

    // Playback tick by tick finds no drift in the sound replay and the first disagreeing
    // checksum tick in altered ones (inputs that change a stored checksum, or a stored end checksum).
    struct Drift {
        u32 first, last;  // frames altered; none when last < first
        u32 end_flip;     // XORed into the stored end checksum
        i32 want;
    };
    const Drift drifts[] = {{1, 0, 0, -1}, {300, 359, 0, 360}, {1, 0, 1, 3000}};
    for (const Drift& d : drifts) {
        ASSERT_TRUE(replay_load(other, stamp));
        other->info.end_checksum ^= d.end_flip;
        for (u32 t = d.first; t <= d.last; t++) {
            other->frames[t].players[0].stick_x = 80;
            other->frames[t].players[0].buttons ^= VOVUROV_BUTTON_GRAB | VOVUROV_BUTTON_JUMP;
        }
        replay_rewind_match(other, &m, costumes);
        u32 ticks = 0;
        while (replay_play_tick(other, &m)) ticks++;
        EXPECT_EQ(ticks, 3000u);
        EXPECT_TRUE(other->ended);
        EXPECT_EQ(other->drift_frame, d.want) << d.first;
        EXPECT_FALSE(replay_play_tick(other, &m));
    }
    free(other);
}

// Every refusal leaves the recorder's previous replay whole.
TEST_F(ReplayFiles, DamagedFilesAreRefusedWithTheirMessage) {
    record_match(600);
    replay_stop(rec);
    const u64 good = rec->info.stamp;
    const std::vector<u8> original = test_read_bytes(file(good, "qva"));
    ASSERT_EQ(original.size(), 232u + 16 * 600 + 4 * 10);
    ASSERT_TRUE(replay_load(rec, good));
    const std::vector<VovurovInputFrame> frames(rec->frames, rec->frames + 600);

    struct Case {
        const char* what;
        void (*mutate)(std::vector<u8>&);
        const char* message;  // REPLAY_MSG_*
        const char* fault;    // for REPLAY_MSG_DAMAGED
        bool version = false;
    };
    const Case cases[] = {
        {"truncated", [](std::vector<u8>& b) { b.resize(b.size() - 4); }, REPLAY_MSG_NOT_A_REPLAY, nullptr},
        {"shorter than the root", [](std::vector<u8>& b) { b.resize(200); }, REPLAY_MSG_NOT_A_REPLAY, nullptr},
        {"magic", [](std::vector<u8>& b) { b[1] = 'X'; }, REPLAY_MSG_NOT_A_REPLAY, nullptr},
        {"type hash", [](std::vector<u8>& b) { wr32(b, 16, reflect_type_hash("VovurovRecord")); },
         REPLAY_MSG_NOT_A_REPLAY, nullptr},
        {"sim version 5", [](std::vector<u8>& b) { wr32(b, 56, 5); }, REPLAY_MSG_SIM_VERSION, nullptr, true},
        {"frame hash", [](std::vector<u8>& b) { wr32(b, 212, reflect_type_hash("u32")); }, REPLAY_MSG_DAMAGED,
         "frame array"},
        {"frame bytes", [](std::vector<u8>& b) { wr32(b, 204, 16 * 600 - 8); }, REPLAY_MSG_DAMAGED, "frame array"},
        {"sum size", [](std::vector<u8>& b) { wr32(b, 224, 8); }, REPLAY_MSG_DAMAGED, "checksum array"},
        {"frames past the end", [](std::vector<u8>& b) { wr32(b, 200, 80); }, REPLAY_MSG_DAMAGED,
         "arrays outside the file"},
        {"frames before the start", [](std::vector<u8>& b) { wr32(b, 200, (u32)-400); }, REPLAY_MSG_DAMAGED,
         "arrays outside the file"},
        {"info frames", [](std::vector<u8>& b) { wr32(b, 180, 601); }, REPLAY_MSG_DAMAGED, "frame count"},
        {"checksum count", [](std::vector<u8>& b) { wr32(b, 220, 4 * 9); }, REPLAY_MSG_DAMAGED, "checksum count"},
        {"long name", [](std::vector<u8>& b) { wr32(b, 72, 40); }, REPLAY_MSG_DAMAGED, "name"},
        {"unterminated name", [](std::vector<u8>& b) { memset(b.data() + 76, 'A', 32); }, REPLAY_MSG_DAMAGED,
         "name"},
        {"negative costume", [](std::vector<u8>& b) { wr32(b, 160, (u32)-1); }, REPLAY_MSG_DAMAGED, "costume"},
        {"character", [](std::vector<u8>& b) { wr32(b, 108, 7); }, REPLAY_MSG_DAMAGED, "character"},
        {"stage", [](std::vector<u8>& b) { wr32(b, 168, 6); }, REPLAY_MSG_DAMAGED, "stage"},
        {"online player", [](std::vector<u8>& b) { wr32(b, 176, 1); }, REPLAY_MSG_DAMAGED, "online player"},
        {"winner", [](std::vector<u8>& b) { wr32(b, 188, 5); }, REPLAY_MSG_DAMAGED, "winner"},
    };
    u64 stamp = 1000;
    for (const Case& c : cases) {
        std::vector<u8> b = original;
        c.mutate(b);
        stamp++;
        test_write_file(file(stamp, "qva"), b);
        TestLogCapture log;
        EXPECT_FALSE(replay_load(rec, stamp)) << c.what;
        std::string expected;
        if (c.version) {
            expected = qv_test_msg(c.message, file(stamp, "qva"), 5, 6);
        } else if (c.fault) {
            expected = qv_test_msg(c.message, file(stamp, "qva"), c.fault);
        } else {
            expected = qv_test_msg(c.message, file(stamp, "qva"));
        }
        EXPECT_EQ(log.only(LOG_ERROR, "vovurov"), expected) << c.what;
        EXPECT_EQ(rec->info.stamp, good) << c.what;
        EXPECT_EQ(rec->frame_count, 600u) << c.what;
        EXPECT_EQ(memcmp(rec->frames, frames.data(), 16 * 600), 0) << c.what;
    }
    TestLogCapture log;
    EXPECT_FALSE(replay_load(rec, 999));
    EXPECT_EQ(log.only(LOG_ERROR, "vovurov"), qv_test_msg(REPLAY_MSG_NOT_A_REPLAY, file(999, "qva")));

    // The header's own version word is not the replay's business.
    std::vector<u8> b = original;
    wr32(b, 24, 99);
    test_write_file(file(5000, "qva"), b);
    EXPECT_TRUE(replay_load(rec, 5000));
}

TEST_F(ReplayFiles, ARecordingThatFallsBehindTheMatchIsDropped) {
    MatchState m = record_match(200);
    VovurovInputFrame idle = {};
    sim_step(&m, &idle);  // stepped but not recorded
    sim_step(&m, &idle);
    TestLogCapture log;
    EXPECT_FALSE(replay_record_frame(rec, &idle, &m));
    EXPECT_EQ(log.only(LOG_ERROR, "vovurov"), qv_test_msg(REPLAY_MSG_FRAME_MISMATCH, 201, 202));
    EXPECT_EQ(rec->state, REPLAY_STATE_IDLE);
    replay_stop(rec);
    EXPECT_TRUE(names_with(dir, "").empty());
}

TEST_F(ReplayFiles, WinnerStocksAndTheStopSignal) {
    const i32 chars[2] = {0, 1}, costumes[2] = {0, 1};
    replay_recorder_begin(rec, 0, chars, costumes, "A NAME LONGER THAN THIRTY-ONE CHARACTERS", "P2", -1);
    EXPECT_EQ(rec->info.p1.name.len, 31u);
    EXPECT_EQ(rec->info.online, 0);
    MatchState m;
    sim_reset(&m, 0, 0);
    VovurovInputFrame in = {};
    for (u32 t = 1; t <= 10; t++) {
        m.frame = t;
        EXPECT_FALSE(replay_record_frame(rec, &in, &m));
        EXPECT_EQ(rec->info.winner, REPLAY_WINNER_UNFINISHED);
    }
    m.phase = MATCH_PHASE_ENDED;
    m.winner = -1;
    m.fighters[0].stocks = 0;
    m.fighters[1].stocks = 0;
    m.phase_tick = 59;
    m.frame = 11;
    EXPECT_FALSE(replay_record_frame(rec, &in, &m));
    EXPECT_EQ(rec->info.winner, -1);
    EXPECT_EQ(rec->info.p1.stocks, 0);
    m.phase_tick = 60;
    m.frame = 12;
    m.winner = 1;
    EXPECT_TRUE(replay_record_frame(rec, &in, &m));
    EXPECT_EQ(rec->info.winner, 1);

    // A full buffer asks to stop and stores nothing more.
    rec->frame_count = REPLAY_MAX_FRAMES;
    EXPECT_TRUE(replay_record_frame(rec, &in, &m));
    EXPECT_EQ(rec->frame_count, (u32)REPLAY_MAX_FRAMES);
    replay_recorder_drop(rec);
    EXPECT_EQ(rec->state, REPLAY_STATE_IDLE);
    EXPECT_FALSE(replay_record_frame(rec, &in, &m));
    EXPECT_TRUE(names_with(dir, "").empty());
}

TEST(ReplayStamp, DateAndTimeWithPlayerTwosStep) {
    const OsLocalTime t = {2026, 12, 18, 7, 5, 9};
    EXPECT_EQ(replay_stamp_for(&t, -1), 20261218070509ull);
    EXPECT_EQ(replay_stamp_for(&t, 0), 20261218070509ull);
    EXPECT_EQ(replay_stamp_for(&t, 1), 20261218070510ull);
    const u64 now = replay_stamp_now();
    EXPECT_GT(now, 20240101000000ull);
    EXPECT_LT(now, 30000101000000ull);
}

// Writes an info document (and a stand-in replay file) the way a save leaves them.
void plant_replay(const ReplayFixture& f, const VovurovReplayInfo& info) {
    ASSERT_TRUE(replay_info_save(&info));
    test_write_file(f.file(info.stamp, "qva"), "replay");
}

TEST_F(ReplayFiles, SavesWithinOneSecondTakeTheNextFreeStamps) {
    wait_clear_of_minute_end();
    const u64 now = replay_stamp_now();
    for (u64 s = now; s < now + 3; s++) plant_replay(*this, test_info(s, 1));
    record_match(121);
    replay_stop(rec);
    const u64 first = rec->info.stamp;
    EXPECT_GE(first, now + 3);
    record_match(121);
    record_match(10);  // beginning anew saves the running recording first
    EXPECT_EQ(rec->frame_count, 10u);
    replay_stop(rec);  // 10 ticks: discarded
    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    ASSERT_EQ(replay_list_load(list.data()), 2u + 3u);
    EXPECT_GT(list[0].stamp, first);
    EXPECT_EQ(list[1].stamp, first);
    EXPECT_EQ(list[0].frames, 121u);
    EXPECT_EQ(list[4].stamp, now);
    EXPECT_TRUE(test_path_exists(file(list[0].stamp, "qva")));
    EXPECT_EQ(names_with(dir, ".qva").size(), 3u + 2u);  // the three taken names and the two saved
}


TEST_F(ReplayFiles, PruningKeepsTheFiftyNewestUnkeptAndEveryKeptOne) {
    for (u64 i = 0; i < 60; i++) plant_replay(*this, test_info(20200101000000ull + i * 7, 0));
    for (u64 i = 0; i < 3; i++) plant_replay(*this, test_info(20190101000000ull + i, 1));
    TestLogCapture log;
    record_match(121);
    replay_stop(rec);
    const u64 saved = rec->info.stamp;
    std::set<std::string> want;
    want.insert(std::to_string(saved) + ".qvt");
    for (u64 i = 11; i < 60; i++) want.insert(std::to_string(20200101000000ull + i * 7) + ".qvt");
    for (u64 i = 0; i < 3; i++) want.insert(std::to_string(20190101000000ull + i) + ".qvt");
    EXPECT_EQ(names_with(dir, ".qvt"), want);
    EXPECT_EQ(names_with(dir, ".qva").size(), 53u);
    for (u64 i = 0; i < 11; i++) {
        EXPECT_FALSE(test_path_exists(file(20200101000000ull + i * 7, "qva")));
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(REPLAY_MSG_REMOVED, 20200101000000ull + i * 7)));
    }
}

TEST_F(ReplayFiles, PruningLooksAtEveryInfoDocumentNotTheFirst256Listed) {
    std::vector<u64> stamps;
    for (u64 i = 0; i < 300; i++) stamps.push_back(20210101000000ull + i);
    std::reverse(stamps.begin() + 100, stamps.end());  // listing order must not matter
    for (u64 s : stamps) {
        VovurovReplayInfo info = test_info(s, 0);
        ScratchScope sc;
        tctx_scratch_begin(&sc, nullptr);
        StringBuilder sb;
        sb_create(&sb, 2048, &sc.allocator);
        qvtext_write_header(&sb, &reflect_type_VovurovReplayInfo, &info, 1);
        test_write_file(file(s, "qvt"), std::string(sb_data(&sb), sb_len(&sb)));
        tctx_temp_end(&sc.temp);
    }
    replay_prune();
    std::set<std::string> want;
    for (u64 i = 250; i < 300; i++) want.insert(std::to_string(20210101000000ull + i) + ".qvt");
    EXPECT_EQ(names_with(dir, ".qvt"), want);

    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    ASSERT_EQ(replay_list_load(list.data()), 50u);
    EXPECT_EQ(list[0].stamp, 20210101000299ull);
    EXPECT_EQ(list[49].stamp, 20210101000250ull);
}

TEST_F(ReplayFiles, ListingSkipsInfoDocumentsThatAreNotSound) {
    plant_replay(*this, test_info(20220101000001ull, 0));
    plant_replay(*this, test_info(20220101000003ull, 1));
    plant_replay(*this, test_info(20220101000002ull, 0));
    struct Bad {
        const char* why;
        std::string text;
    };
    const std::string head = "type VovurovReplayInfo\nversion 1\n---\nsim_version 6\n";
    const Bad bad[] = {
        {"garbage", "not a document at all"},
        {"another type", "type VovurovRecord\nversion 1\n---\n"},
        {"sim version", "type VovurovReplayInfo\nversion 1\n---\nsim_version 5\nstamp 20220101000010\n"},
        {"negative costume",
         head + "stamp 20220101000011\np1\n  name \"X\"\n  costume -3\n  stocks 4\np2\n  stocks 4\nlocal_player -1\n"},
        {"character", head + "stamp 20220101000012\np1\n  character 40\np2\nlocal_player -1\n"},
        {"online without a player", head + "stamp 20220101000013\nonline 1\nlocal_player -1\n"},
        {"under another stamp", head + "stamp 20220101000001\nlocal_player -1\n"},
    };
    u64 s = 20220101000010ull;
    for (const Bad& b : bad) test_write_file(file(s++, "qvt"), b.text);

    TestLogCapture log;
    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    ASSERT_EQ(replay_list_load(list.data()), 3u);
    EXPECT_EQ(list[0].stamp, 20220101000003ull);
    EXPECT_EQ(list[0].keep, 1u);
    EXPECT_EQ(list[1].stamp, 20220101000002ull);
    EXPECT_EQ(list[2].stamp, 20220101000001ull);
    EXPECT_EQ(std::string(list[2].p2.name.value), "P2");

    // Each unsound document was said once and kept aside whole under a name that says so.
    s = 20220101000010ull;
    for (const Bad& b : bad) {
        const std::string path = file(s++, "qvt");
        const std::vector<std::string> kept = test_paths_beginning(path);
        ASSERT_EQ(kept.size(), 1u) << b.why;
        EXPECT_NE(kept[0].find(".qvt.broken-"), std::string::npos) << b.why;
        EXPECT_EQ(test_read_file(kept[0]), b.text) << b.why;
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(REPLAY_MSG_INFO_DAMAGED, path, kept[0]))) << b.why;
    }
    EXPECT_EQ(log.count(LOG_WARN, ""), (int)(sizeof bad / sizeof bad[0]));
    // Later listings and pruning meet none of them again and delete nothing of theirs.
    log.clear();
    ASSERT_EQ(replay_list_load(list.data()), 3u);
    replay_prune();
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
    EXPECT_EQ(names_with(dir, ".qvt").size(), 3u);
    EXPECT_EQ(test_paths_beginning(dir + "/2022010100001").size(), sizeof bad / sizeof bad[0]);
}

// A run killed between a replay's write and its rename leaves the writer's temporary: the listing
// removes every stale one of the folder (the shared name and a writer's own name) in one WARN, and
// leaves a temporary a writer still holds and every other file alone.
TEST_F(ReplayFiles, ListingRemovesTheTemporariesAKilledRunLeft) {
    plant_replay(*this, test_info(20220101000001ull, 0));
    const std::string stale = dir + "/.0123456789abcdef.tmp", own = dir + "/.0123456789abcdef.4242.7.tmp";
    const std::string held = dir + "/.fedcba9876543210.tmp", other = dir + "/.notes.tmp";
    for (const std::string& p : {stale, own, held, other}) test_write_file(p, std::string(2176, 'r'));
    const int fd = open(held.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // as a writer at work holds it
    TestLogCapture log;
    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    EXPECT_EQ(replay_list_load(list.data()), 1u);
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), qv_test_msg(REPLAY_MSG_TEMPORARIES_REMOVED, 2u, dir));
    EXPECT_FALSE(test_path_exists(stale));
    EXPECT_FALSE(test_path_exists(own));
    EXPECT_TRUE(test_path_exists(held));
    EXPECT_TRUE(test_path_exists(other));
    close(fd);
    // Once the writer is gone, the next listing takes its temporary too; then nothing is said.
    log.clear();
    replay_list_load(list.data());
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), qv_test_msg(REPLAY_MSG_TEMPORARIES_REMOVED, 1u, dir));
    log.clear();
    replay_list_load(list.data());
    EXPECT_EQ(log.count(), 0u) << log.text();
    EXPECT_TRUE(test_path_exists(other));
}

// A run killed between a replay's two files leaves the replay without its info document: the
// listing makes the document from the replay's own copy (one WARN), so it is listed, loads and is
// pruned as any other. A file without a document that does not load is moved aside; one whose
// document was moved aside as damaged is left as it was.
TEST_F(ReplayFiles, AReplayWithoutItsInfoDocumentIsListedAgain) {
    record_match(121);
    replay_stop(rec);
    const VovurovReplayInfo saved = rec->info;
    const std::string document = test_read_file(file(saved.stamp, "qvt"));
    ASSERT_TRUE(os_delete_file(file(saved.stamp, "qvt").c_str()));
    test_write_file(file(20220101000005ull, "qva"), "not a replay");
    test_write_file(file(20220101000006ull, "qva"), "a replay whose document was damaged");
    test_write_file(file(20220101000006ull, "qvt") + ".broken-1", "damaged");
    TestLogCapture log;
    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    ASSERT_EQ(replay_list_load(list.data()), 1u);
    EXPECT_EQ(list[0].stamp, saved.stamp);
    EXPECT_EQ(list[0].frames, 121u);
    EXPECT_EQ(test_read_file(file(saved.stamp, "qvt")), document);
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(REPLAY_MSG_INFO_REMADE, file(saved.stamp, "qva"))))
        << log.text();
    const std::vector<std::string> aside = test_paths_beginning(file(20220101000005ull, "qva."));
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test_read_file(aside[0]), "not a replay");
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov",
                        qv_test_msg(REPLAY_MSG_ORPHAN_KEPT, file(20220101000005ull, "qva"), "not a replay", aside[0])))
        << log.text();
    EXPECT_EQ(log.count(LOG_WARN, ""), 2) << log.text();
    EXPECT_TRUE(test_path_exists(file(20220101000006ull, "qva")));
    EXPECT_FALSE(test_path_exists(file(20220101000006ull, "qvt")));
    // Set right once: nothing more is said, and the replay plays.
    log.clear();
    ASSERT_EQ(replay_list_load(list.data()), 1u);
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
    EXPECT_TRUE(replay_load(rec, saved.stamp));
    EXPECT_EQ(rec->frame_count, 121u);
    // And it is pruned as any other: behind 50 newer unkept replays it goes, files and all.
    ASSERT_TRUE(os_delete_file(file(saved.stamp, "qvt").c_str()));
    for (u64 i = 0; i < 50; i++) plant_replay(*this, test_info(saved.stamp + 1 + i, 0));
    replay_prune();
    EXPECT_FALSE(test_path_exists(file(saved.stamp, "qva")));
    EXPECT_FALSE(test_path_exists(file(saved.stamp, "qvt")));
}

// The newest replay is the newest replay file there is, whatever its info document says.
TEST_F(ReplayFiles, TheNewestReplayFileIsFoundFromTheReplayFiles) {
    u64 newest = 1;
    EXPECT_FALSE(replay_newest_file(&newest));
    EXPECT_EQ(newest, 0u);
    plant_replay(*this, test_info(20220101000001ull, 0));
    plant_replay(*this, test_info(20220101000003ull, 0));
    test_write_file(file(20220101000003ull, "qvt"), "damaged");
    test_write_file(dir + "/20990101000000.qva.tmp", "not a replay's name");
    test_write_file(dir + "/x20990101000000.qva", "nor this");
    test_write_file(dir + "/99999999999999999999.qva", "a stamp past 64 bits");
    ASSERT_TRUE(replay_newest_file(&newest));
    EXPECT_EQ(newest, 20220101000003ull);
}

TEST(ReplaySpeed, TableAndOutOfRangeSteps) {
    const f32 factors[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
    const char* labels[] = {"1/4x", "1/2x", "1x", "2x", "4x"};
    for (i32 i = 0; i < 5; i++) {
        EXPECT_EQ(replay_speed_factor(i), factors[i]);
        EXPECT_STREQ(replay_speed_label(i), labels[i]);
    }
    for (i32 step : {-1, 5, 1000}) {
        EXPECT_EQ(replay_speed_factor(step), 1.0f);
        EXPECT_STREQ(replay_speed_label(step), "1x");
    }
}

TEST(ReplayPlayerName, TrustedTagsChecksAndChallenges) {
    NetplaySession* s = (NetplaySession*)calloc(1, sizeof(NetplaySession));
    struct Case {
        const char* peer;
        u16 rendezvous_port;
        const char* checked;
        i32 verdict;
        b32 challenging;
        const char* want;
    };
    const Case cases[] = {
        {"RIVAL#1", 0, nullptr, 3, 0, "RIVAL#1"},        // a direct session
        {"RIVAL#1", 7778, "RIVAL#1", 0, 0, "RIVAL#1"},   // fit
        {"RIVAL#1", 7778, "RIVAL#1", 2, 0, "RIVAL#1"},   // no verdict
        {"RIVAL#1", 7778, "RIVAL#1", 1, 1, "A STRANGER"}, // refused, even when challenged
        {"RIVAL#1", 7778, "RIVAL#1", 3, 0, "A STRANGER"}, // pending
        {"RIVAL#1", 7778, "RIVAL#1", 3, 1, "CALLED#9"},   // pending, a challenge in progress
        {"RIVAL#1", 7778, "OTHER#2", 0, 0, "A STRANGER"}, // checked another tag
        {"", 0, nullptr, 0, 1, "CALLED#9"},
        {"", 0, nullptr, 0, 0, "A STRANGER"},
    };
    for (const Case& c : cases) {
        snprintf(s->peer_tag, sizeof s->peer_tag, "%s", c.peer);
        s->rendezvous_port = c.rendezvous_port;
        EXPECT_STREQ(replay_player_name(s, c.checked, c.verdict, c.challenging, "CALLED#9"), c.want)
            << c.peer << " " << c.rendezvous_port << " " << (c.checked ? c.checked : "-") << " " << c.verdict;
    }
    free(s);
}

// An online match through the rollback core with the peer's inputs arriving late: the recording
// holds only confirmed frames with the states they finally had, so it re-simulates exactly.
TEST_F(ReplayFiles, OnlineRecordingHoldsOnlyConfirmedFrames) {
    NetplaySession* s = (NetplaySession*)calloc(1, sizeof(NetplaySession));
    RollbackRing* rb = &s->rollback;
    rollback_core_init(rb, 0, 2, 0, 1);
    rb->live.fighters[0].character = 2;
    rb->live.fighters[1].character = 6;
    const i32 chars[2] = {2, 6}, costumes[2] = {0, 1};
    replay_recorder_begin(rec, 1, chars, costumes, "ME#1", "RIVAL#2", 0);
    ReplayInputScript local, peer;
    peer.seed = 99;
    std::vector<VovurovInput> peer_inputs;
    const i32 lag = 5;
    for (i32 tick = 0; tick < 900; tick++) {
        while (rb->newest[0] - rb->current_frame < rb->input_delay) rollback_add_local_input(rb, local.one());
        peer_inputs.push_back(peer.one());
        const i32 arrived = tick - lag;
        if (arrived >= 0) rollback_add_remote_input(rb, arrived, peer_inputs[(size_t)arrived]);
        rollback_advance(rb);
        EXPECT_FALSE(replay_record_confirmed(rec, s));
        ASSERT_EQ(rec->state, REPLAY_STATE_RECORDING);
        EXPECT_LE((i32)rec->frame_count, rollback_confirmed_frame(rb) + 1);
    }
    ASSERT_GT(rec->frame_count, 800u);
    EXPECT_GT(rb->rollbacks, 0);

    MatchState m;
    sim_reset(&m, 0, 1);
    m.fighters[0].character = 2;
    m.fighters[1].character = 6;
    for (u32 t = 0; t < rec->frame_count; t++) {
        EXPECT_EQ(rec->frames[t].players[1].buttons, peer_inputs[t].buttons) << t;
        sim_step(&m, &rec->frames[t]);
        if ((t + 1) % 60 == 0) {
            ASSERT_EQ(sim_checksum(&m), rec->sums[t / 60]) << t;
        }
    }
    EXPECT_EQ(sim_checksum(&m), rec->info.end_checksum);

    // A recorder that falls more than the ring's 32 frames behind records nothing more.
    const u32 before = rec->frame_count;
    for (i32 tick = 900; tick < 940; tick++) {
        while (rb->newest[0] - rb->current_frame < rb->input_delay) rollback_add_local_input(rb, local.one());
        peer_inputs.push_back(peer.one());
        rollback_add_remote_input(rb, tick - lag, peer_inputs[(size_t)(tick - lag)]);
        rollback_advance(rb);
    }
    EXPECT_FALSE(replay_record_confirmed(rec, s));
    EXPECT_EQ(rec->frame_count, before);
    free(s);
}

}  // namespace

namespace {

// Loads the replay of stamp and plays it through: 1 when it loaded and every stored checksum held.
bool replay_verifies(ReplayRecorder* rec, u64 stamp) {
    if (!replay_load(rec, stamp)) return false;
    MatchState m;
    i32 costumes[2];
    replay_rewind_match(rec, &m, costumes);
    while (replay_play_tick(rec, &m)) {
    }
    return rec->ended && rec->drift_frame == -1;
}

}  // namespace

// Games sharing the data folder that save at the same moment (their stamps all in one second) each
// keep their own replay under its own name: every one is listed and plays in sync.
TEST_F(ReplayFiles, GamesSavingAtTheSameMomentEachKeepTheirOwnReplay) {
    constexpr int kRuns = 8;
    wait_clear_of_minute_end();
    // Told apart by their lengths; each saves when all are recorded.
    const int saved = test_processes_together(
        kRuns, [&](int i) { record_match(121 + (u32)i, -1, 0x1000u + (u32)i); },
        [&](int) { return replay_stop(rec) ? 0 : 1; });
    ASSERT_EQ(saved, kRuns);
    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    ASSERT_EQ(replay_list_load(list.data()), (u32)kRuns);
    EXPECT_EQ(names_with(dir, ".qva").size(), (size_t)kRuns);
    std::set<u32> lengths;
    for (int i = 0; i < kRuns; i++) {
        SCOPED_TRACE(list[i].stamp);
        EXPECT_TRUE(replay_verifies(rec, list[i].stamp));
        EXPECT_EQ(rec->frame_count, list[i].frames);
        lengths.insert(rec->frame_count);
    }
    std::set<u32> want;
    for (int i = 0; i < kRuns; i++) want.insert(121 + (u32)i);
    EXPECT_EQ(lengths, want);
}

// An info document not read whole (torn in its last line, a stray letter, a flag misspelt, a line
// of no field) is kept aside in one WARN and made anew from its replay: listed again, its keep mark
// as the damaged one's keep line said when that line was whole, else sealed while in doubt, so a
// replay the player sealed is never pruned for a torn document.
TEST_F(ReplayFiles, ADamagedInfoDocumentIsMadeAnewAndASealedReplayStaysSealed) {
    record_match(121);
    ASSERT_TRUE(replay_stop(rec));
    const VovurovReplayInfo saved = rec->info;
    const std::string path = file(saved.stamp, "qvt");
    VovurovReplayInfo mark = saved;
    mark.keep = 1;
    ASSERT_TRUE(replay_info_save(&mark));
    const std::string sealed = test_read_file(path);
    mark.keep = 0;
    ASSERT_TRUE(replay_info_save(&mark));
    const std::string unsealed = test_read_file(path);
    auto edited = [](std::string t, const std::string& from, const std::string& to) {
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from << "\n" << t;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    ASSERT_EQ(sealed.substr(sealed.size() - 10), "keep true\n") << sealed;
    const struct {
        const char* what;
        std::string text;
        b32 keep;
        const char* mark;
    } cases[] = {
        {"torn inside its last line", sealed.substr(0, sealed.size() - 3), 1, REPLAY_KEEP_IN_DOUBT},
        {"a stray letter", edited(sealed, "frames 121\n", "frames 121x\n"), 1, REPLAY_KEEP_SEALED},
        {"a flag misspelt", edited(sealed, "keep true\n", "keep tru\n"), 1, REPLAY_KEEP_IN_DOUBT},
        {"a stray letter in an unsealed one", edited(unsealed, "stage 2\n", "stage 2q\n"), 0, REPLAY_KEEP_UNSEALED},
        {"a line of no field", unsealed + "colour 3\n", 0, REPLAY_KEEP_UNSEALED},
    };
    std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_write_file(path, c.text);
        TestLogCapture log;
        ASSERT_EQ(replay_list_load(list.data()), 1u);
        EXPECT_EQ(list[0].stamp, saved.stamp);
        EXPECT_EQ(list[0].keep, c.keep);
        EXPECT_EQ(list[0].frames, 121u);
        EXPECT_EQ(list[0].stage, saved.stage);
        EXPECT_STREQ(list[0].p1.name.value, "ALICE#1");
        const std::vector<std::string> aside = test_paths_beginning(path + ".broken-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test_read_file(aside[0]), c.text);
        EXPECT_EQ(log.count(LOG_WARN, "") + log.count(LOG_ERROR, ""), 1) << log.text();
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(REPLAY_MSG_INFO_REMADE_DAMAGED, path, aside[0], c.mark)))
            << log.text();
        // Made right once: the next listing reads it whole without a word.
        log.clear();
        ASSERT_EQ(replay_list_load(list.data()), 1u);
        EXPECT_EQ(list[0].keep, c.keep);
        EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
        os_delete_file(aside[0].c_str());
    }
    // The sealed replay torn in its last line, behind 50 newer unkept ones: pruning keeps it.
    test_write_file(path, cases[0].text);
    for (u64 i = 0; i < 50; i++) plant_replay(*this, test_info(saved.stamp + 1 + i, 0));
    record_match(121);
    ASSERT_TRUE(replay_stop(rec));  // saves and prunes
    EXPECT_TRUE(test_path_exists(file(saved.stamp, "qva")));
    EXPECT_TRUE(replay_verifies(rec, saved.stamp));
}
