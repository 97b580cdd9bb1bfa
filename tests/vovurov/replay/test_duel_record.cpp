#include <algorithm>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv/src/lib/qvtext.h"
#include "qv/src/os/os_init.h"
#include "qv/src/lib/string_builder.h"
#include "src/vovurov/net/data_folder.h"
#include "src/vovurov/net/netplay_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/process_runs.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/replay/replay_test_util.h"

extern const TypeRecord reflect_type_VovurovRecord;

namespace {

// The info of an online duel seen from local_player.
VovurovReplayInfo duel(i32 local_player, const char* foe, i32 winner, i32 my_stocks = 2, i32 foe_stocks = 0,
                       i32 my_char = 3, i32 foe_char = 4, u64 stamp = 20260101120000ull) {
    VovurovReplayInfo info = {};
    info.sim_version = REPLAY_SIM_VERSION;
    info.stamp = stamp;
    info.online = 1;
    info.local_player = local_player;
    info.winner = winner;
    VovurovReplayPlayer* me = local_player == 0 ? &info.p1 : &info.p2;
    VovurovReplayPlayer* them = local_player == 0 ? &info.p2 : &info.p1;
    string32_set(&me->name, "ME#1", 4);
    string32_set(&them->name, foe, (u32)strlen(foe));
    me->character = my_char;
    them->character = foe_char;
    me->stocks = my_stocks;
    them->stocks = foe_stocks;
    info.frames = 500;
    return info;
}

using DuelRecord = ReplayFixture;

TEST_F(DuelRecord, ResultsCountPerFoeAndPerFighter) {
    struct Case {
        i32 local_player;
        i32 winner;
        i32 result;
        u32 wins, losses;
    };
    const Case cases[] = {
        {0, 0, RECORD_RESULT_WON, 1, 0},       {1, 1, RECORD_RESULT_WON, 1, 0},
        {0, 1, RECORD_RESULT_LOST, 0, 1},      {1, 0, RECORD_RESULT_LOST, 0, 1},
        {0, -1, RECORD_RESULT_UNRESOLVED, 0, 0}, {1, -2, RECORD_RESULT_UNRESOLVED, 0, 0},
    };
    for (const Case& c : cases) {
        os_delete_file(record_file.c_str());  // a duel is added to the file on disk: each case starts without one
        VovurovRecord r = {};
        const VovurovReplayInfo info = duel(c.local_player, "RIVAL#7", c.winner, 3, 0, 2, 5, 20260101120500ull);
        EXPECT_EQ(record_result(&info), c.result);
        TestLogCapture log;
        record_update(&r, &info);
        ASSERT_EQ(r.foes.count, 1u);
        const VovurovRecordFoe& f = r.foes.items[0];
        EXPECT_STREQ(f.name.value, "RIVAL#7");
        EXPECT_EQ(f.duels, 1u);
        EXPECT_EQ(f.wins, c.wins);
        EXPECT_EQ(f.losses, c.losses);
        EXPECT_EQ(f.last, 20260101120500ull);
        EXPECT_EQ(f.last_character, 5);
        ASSERT_EQ(r.chars.count, 1u);
        const VovurovRecordChar& ch = r.chars.items[0];
        EXPECT_EQ(ch.character, 2);
        EXPECT_EQ(ch.duels, 1u);
        EXPECT_EQ(ch.wins, c.wins);
        EXPECT_EQ(ch.losses, c.losses);
        EXPECT_EQ(ch.falls, 1u);   // ended with 3 of 4
        EXPECT_EQ(ch.felled, 4u);  // the foe ended with none
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov",
                            qv_test_msg(DUEL_RECORD_MSG_DUEL, "RIVAL#7", record_result_text(c.result), c.wins,
                                        c.losses)));
    }
}

TEST_F(DuelRecord, LocalMatchesNeverCountAndStockCountsAreClamped) {
    VovurovRecord r = {};
    VovurovReplayInfo local = duel(0, "P2", 0);
    local.online = 0;
    local.local_player = -1;
    record_update(&r, &local);
    VovurovReplayInfo no_player = duel(0, "P2", 0);
    no_player.local_player = -1;
    record_update(&r, &no_player);
    EXPECT_EQ(r.foes.count, 0u);
    EXPECT_EQ(r.chars.count, 0u);
    EXPECT_FALSE(test_path_exists(record_file));

    const VovurovReplayInfo odd = duel(1, "X#1", 1, 9, -3);
    record_update(&r, &odd);
    EXPECT_EQ(r.chars.items[0].falls, 0u);
    EXPECT_EQ(r.chars.items[0].felled, 4u);
    EXPECT_TRUE(test_path_exists(record_file));
}

TEST_F(DuelRecord, StrangersShareOneEntryAndNamesCompareExactly) {
    VovurovRecord r = {};
    for (i32 i = 0; i < 3; i++) {
        const VovurovReplayInfo info = duel(0, REPLAY_STRANGER, i == 0 ? 0 : 1);
        record_update(&r, &info);
    }
    const VovurovReplayInfo lower = duel(0, "a stranger", 0);
    record_update(&r, &lower);
    ASSERT_EQ(r.foes.count, 2u);
    EXPECT_EQ(r.foes.items[0].duels, 3u);
    EXPECT_EQ(r.foes.items[0].wins, 1u);
    EXPECT_EQ(r.foes.items[0].losses, 2u);
    EXPECT_STREQ(r.foes.items[1].name.value, "a stranger");
    EXPECT_EQ(r.chars.count, 1u);
    EXPECT_EQ(r.chars.items[0].duels, 4u);
}

TEST_F(DuelRecord, A65thFoeReplacesTheLeastRecentAndA17thFighterIsNotRecorded) {
    VovurovRecord r = {};
    for (u32 i = 0; i < RECORD_MAX_FOES; i++) {
        const std::string name = "FOE#" + std::to_string(i);
        // Foe 10 is met least recently; foe 20 as early (later in the array, so it stays).
        const u64 stamp = i == 10 || i == 20 ? 20200101000000ull : 20260101000000ull + i;
        const VovurovReplayInfo info = duel(0, name.c_str(), 0, 4, 0, (i32)(i % 7), 0, stamp);
        record_update(&r, &info);
    }
    ASSERT_EQ(r.foes.count, 64u);
    const VovurovReplayInfo newcomer = duel(0, "NEW#1", 1, 4, 0, 0, 6, 20270101000000ull);
    record_update(&r, &newcomer);
    EXPECT_EQ(r.foes.count, 64u);
    EXPECT_STREQ(r.foes.items[10].name.value, "NEW#1");
    EXPECT_EQ(r.foes.items[10].duels, 1u);
    EXPECT_EQ(r.foes.items[10].wins, 0u);
    EXPECT_EQ(r.foes.items[10].losses, 1u);
    EXPECT_EQ(r.foes.items[10].last_character, 6);
    EXPECT_STREQ(r.foes.items[20].name.value, "FOE#20");

    // Fighters beyond 16 are not recorded (the simulation has 7; the record holds what it is given).
    os_delete_file(record_file.c_str());
    VovurovRecord c = {};
    for (i32 i = 0; i < 17; i++) {
        const VovurovReplayInfo info = duel(0, "F#1", 0, 4, 0, 100 + i);
        record_update(&c, &info);
    }
    EXPECT_EQ(c.chars.count, 16u);
    EXPECT_EQ(c.foes.items[0].duels, 17u);
    for (u32 i = 0; i < 16; i++) EXPECT_EQ(c.chars.items[i].character, 100 + (i32)i);
}

TEST(DuelRecordRecent, LatestFirstAtMostTwentyTiesInArrayOrder) {
    for (u32 n : {30u, 7u, 0u}) {
        VovurovRecord r = {};
        r.foes.count = n;
        for (u32 i = 0; i < n; i++) r.foes.items[i].last = 1000 + (i * 7) % 11;  // repeats: ties
        u32 order[RECORD_MAX_FOES];
        const u32 shown = record_recent_foes(&r, order);
        EXPECT_EQ(shown, std::min(n, 20u));
        for (u32 i = 1; i < n; i++) {
            const u64 a = r.foes.items[order[i - 1]].last, b = r.foes.items[order[i]].last;
            EXPECT_GE(a, b);
            if (a == b) {
                EXPECT_LT(order[i - 1], order[i]);
            }
        }
    }
}

TEST_F(DuelRecord, WrittenReadBackAndUpdated) {
    VovurovRecord r = {};
    const VovurovReplayInfo a = duel(0, "ONE#1", 0, 2, 0, 1, 2, 20260101000001ull);
    const VovurovReplayInfo b = duel(1, "TWO#2", 0, 0, 1, 4, 5, 20260101000002ull);
    record_update(&r, &a);
    record_update(&r, &b);

    VovurovRecord back;
    memset(&back, 0x5A, sizeof back);
    TestLogCapture log;
    record_load(&back);
    EXPECT_EQ(log.only(LOG_INFO, "vovurov"), qv_test_msg(DUEL_RECORD_MSG_LOADED, 2, 2));
    EXPECT_EQ(memcmp(&back, &r, sizeof r), 0);

    const VovurovReplayInfo again = duel(0, "TWO#2", 1, 1, 3, 1, 5, 20260101000003ull);
    record_update(&back, &again);
    VovurovRecord third;
    record_load(&third);
    ASSERT_EQ(third.foes.count, 2u);
    EXPECT_EQ(third.foes.items[1].duels, 2u);
    EXPECT_EQ(third.foes.items[1].losses, 2u);
    EXPECT_EQ(third.foes.items[1].last, 20260101000003ull);
    EXPECT_EQ(third.chars.items[0].character, 1);
    EXPECT_EQ(third.chars.items[0].duels, 2u);
    EXPECT_EQ(third.chars.items[0].falls, 2u + 3u);
    EXPECT_EQ(third.chars.items[0].felled, 4u + 1u);
}

// Two games sharing one data folder (both without VOVUROV_TAG) each load the record at start and
// then count their own duels, in turns: no duel either one saved is lost, and each sees the other's.
// Games that count a duel at the same moment (both sides of one match end on the same tick) take
// turns on the shared file: every duel each of them counted is on disk afterwards.
TEST_F(DuelRecord, GamesCountingAtTheSameMomentLoseNoDuel) {
    constexpr int kRuns = 6;
    constexpr int kDuels = 8;
    VovurovRecord mine;
    const int counted = test_processes_together(
        kRuns, [&](int) { record_load(&mine); },
        [&](int i) {
            char foe[16];
            snprintf(foe, sizeof foe, "FOE%d#1", i);
            for (int k = 0; k < kDuels; k++) {
                const VovurovReplayInfo d = duel(0, foe, 0, 2, 0, i % 7, 4, 20260101000100ull + (u64)(i * kDuels + k));
                record_update(&mine, &d);
            }
            return 0;
        });
    ASSERT_EQ(counted, kRuns);
    VovurovRecord disk;
    record_load(&disk);
    ASSERT_EQ(disk.foes.count, (u32)kRuns);
    for (u32 i = 0; i < disk.foes.count; i++) EXPECT_EQ(disk.foes.items[i].duels, (u32)kDuels) << disk.foes.items[i].name.value;
    u32 duels = 0;
    for (u32 i = 0; i < disk.chars.count; i++) duels += disk.chars.items[i].duels;
    EXPECT_EQ(duels, (u32)(kRuns * kDuels));
}

TEST_F(DuelRecord, TwoGamesSharingTheFolderKeepEachOthersDuels) {
    const VovurovReplayInfo before = duel(0, "OLD#1", 0, 2, 0, 1, 2, 20260101000001ull);
    VovurovRecord start = {};
    record_update(&start, &before);
    VovurovRecord a, b;
    record_load(&a);
    record_load(&b);
    const VovurovReplayInfo a1 = duel(0, "BEE#2", 0, 4, 0, 1, 3, 20260101000010ull);  // a beats BEE
    const VovurovReplayInfo b1 = duel(1, "AYE#1", 0, 0, 2, 3, 1, 20260101000011ull);  // b loses to AYE
    const VovurovReplayInfo a2 = duel(0, "OLD#1", 1, 0, 1, 1, 2, 20260101000012ull);  // both meet OLD
    const VovurovReplayInfo b2 = duel(0, "OLD#1", 0, 3, 0, 3, 2, 20260101000013ull);
    record_update(&a, &a1);
    record_update(&b, &b1);
    record_update(&a, &a2);
    record_update(&b, &b2);
    VovurovRecord disk;
    TestLogCapture log;
    record_load(&disk);
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
    EXPECT_EQ(memcmp(&disk, &b, sizeof disk), 0);  // the last to save holds everything
    const struct {
        const char* name;
        u32 duels, wins, losses;
        u64 last;
    } foes[] = {
        {"OLD#1", 3, 2, 1, 20260101000013ull},
        {"BEE#2", 1, 1, 0, 20260101000010ull},
        {"AYE#1", 1, 0, 1, 20260101000011ull},
    };
    ASSERT_EQ(disk.foes.count, 3u);
    for (u32 i = 0; i < 3; i++) {
        SCOPED_TRACE(foes[i].name);
        const VovurovRecordFoe& f = disk.foes.items[i];
        EXPECT_STREQ(f.name.value, foes[i].name);
        EXPECT_EQ(f.duels, foes[i].duels);
        EXPECT_EQ(f.wins, foes[i].wins);
        EXPECT_EQ(f.losses, foes[i].losses);
        EXPECT_EQ(f.last, foes[i].last);
    }
    u32 duels = 0;
    for (u32 i = 0; i < disk.chars.count; i++) duels += disk.chars.items[i].duels;
    EXPECT_EQ(duels, 5u);
    // The first game's record, at its next duel, takes the second's in as well.
    const VovurovReplayInfo a3 = duel(0, "BEE#2", 0, 4, 0, 1, 3, 20260101000020ull);
    record_update(&a, &a3);
    EXPECT_EQ(a.foes.count, 3u);
    EXPECT_EQ(a.foes.items[0].duels, 3u);
    EXPECT_EQ(a.foes.items[1].duels, 2u);
    EXPECT_EQ(a.foes.items[2].duels, 1u);
}

TEST_F(DuelRecord, MissingUnparsableAndInvalidFilesGiveAnEmptyRecord) {
    const std::string head = "type VovurovRecord\nversion 1\n---\n";
    const std::string files[] = {
        "",
        "no separator here",
        "type VovurovRecord\nversion 1\n---\nchars 1\n  character 2\nfoes 1\n",  // out of order
    };
    for (const std::string& text : files) {
        if (text.empty()) os_delete_file(record_file.c_str());
        if (!text.empty()) test_write_file(record_file, text);
        TestLogCapture log;
        VovurovRecord r;
        memset(&r, 0x77, sizeof r);
        record_load(&r);
        VovurovRecord zero = {};
        EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0) << text;
        // A damaged record is kept aside, whole, under a name that says so, and said once.
        const std::vector<std::string> kept = test_paths_beginning(record_file);
        if (text.empty()) {
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(log.count(LOG_WARN, "damaged"), 0) << text;
            continue;
        }
        ASSERT_EQ(kept.size(), 1u) << text;
        EXPECT_NE(kept[0].find(".qvt.broken-"), std::string::npos) << kept[0];
        EXPECT_EQ(test_read_file(kept[0]), text);
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov",
                            qv_test_msg(DUEL_RECORD_MSG_DAMAGED, record_file, "not a record document", kept[0])))
            << log.text();
        EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
        os_delete_file(kept[0].c_str());
    }
    // A name longer than its field is cut to 31 characters, never read past it; the file, not
    // written so, is kept aside whole.
    const std::string long_name = head + "foes 1\n  name \"" + std::string(40, 'N') + "\"\n  duels 3\n";
    test_write_file(record_file, long_name);
    VovurovRecord cut;
    record_load(&cut);
    ASSERT_EQ(cut.foes.count, 1u);
    EXPECT_EQ(cut.foes.items[0].name.len, 31u);
    EXPECT_EQ(std::string(cut.foes.items[0].name.value), std::string(31, 'N'));
    EXPECT_EQ(cut.foes.items[0].duels, 3u);
    const std::vector<std::string> long_kept = test_paths_beginning(record_file + ".broken-");
    ASSERT_EQ(long_kept.size(), 1u);
    EXPECT_EQ(test_read_file(long_kept[0]), long_name);
    os_delete_file(long_kept[0].c_str());

    VovurovRecord bad = {};
    bad.foes.count = 65;
    EXPECT_FALSE(record_valid(&bad, nullptr));
    bad.foes.count = 1;
    bad.foes.items[0].name.len = 32;
    const char* reason = nullptr;
    EXPECT_FALSE(record_valid(&bad, &reason));
    EXPECT_STREQ(reason, "opponent name");
    bad.foes.count = 0;
    bad.chars.count = 17;
    EXPECT_FALSE(record_valid(&bad, &reason));
    EXPECT_STREQ(reason, "fighter count");
}

TEST_F(DuelRecord, TheTagVariableSelectsItsOwnFile) {
    os_setenv("VOVUROV_TAG", "ONE#111");
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const std::string tagged = record_path(&s.allocator);
    os_setenv("VOVUROV_TAG", "ABCDEFGHIJKL#999");  // the longest tag
    const std::string longest = record_path(&s.allocator);
    // Anything but a tag names no file of its own: the run uses "record.qvt".
    for (const char* refused : {"x/../../escaped#123", "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTT", "ONE#11", "one#111"}) {
        os_setenv("VOVUROV_TAG", refused);
        EXPECT_EQ(replay_test_str(record_path(&s.allocator)), record_file) << refused;
    }
    tctx_temp_end(&s.temp);
    EXPECT_EQ(tagged.substr(tagged.rfind('/') + 1), "record-ONE#111.qvt");
    EXPECT_EQ(longest.substr(longest.rfind('/') + 1), "record-ABCDEFGHIJKL#999.qvt");
    EXPECT_EQ(record_file.substr(record_file.rfind('/') + 1), "record.qvt");

    os_setenv("VOVUROV_TAG", "ONE#111");
    VovurovRecord r = {};
    const VovurovReplayInfo info = duel(0, "RIVAL#2", 0);
    record_update(&r, &info);
    EXPECT_TRUE(test_path_exists(tagged));
    EXPECT_FALSE(test_path_exists(record_file));
    VovurovRecord back;
    record_load(&back);
    EXPECT_EQ(back.foes.count, 1u);
    os_setenv("VOVUROV_TAG", "");
    record_load(&back);
    EXPECT_EQ(back.foes.count, 0u);
}

TEST_F(DuelRecord, AFailedSaveIsLoggedAndChangesNothingInMemory) {
    os_delete_file(record_file.c_str());
    os_directory_create((record_file + "/blocker").c_str());  // a folder where the file goes
    VovurovRecord r = {};
    const VovurovReplayInfo info = duel(0, "RIVAL#2", 0);
    TestLogCapture log;
    record_update(&r, &info);
    EXPECT_TRUE(log.has(LOG_ERROR, "vovurov", qv_test_msg(DUEL_RECORD_MSG_SAVE_FAILED, record_file)));
    EXPECT_EQ(r.foes.count, 1u);
    EXPECT_EQ(r.foes.items[0].wins, 1u);
    os_directory_remove_tree(record_file.c_str(), 0);
}

// The recorder counts its saved online replays; a desynchronised match counts as unresolved on both
// machines instead of each side's own diverged winner.
TEST_F(DuelRecord, SavedOnlineReplaysUpdateTheRecordAndADesyncIsUnresolved) {
    NetplaySession* s = (NetplaySession*)calloc(1, sizeof(NetplaySession));
    for (i32 desync = 0; desync < 2; desync++) {
        const i32 chars[2] = {1, 2}, costumes[2] = {0, 1};
        replay_recorder_begin(rec, 0, chars, costumes, "ME#1", "RIVAL#2", 0);
        MatchState m;
        sim_reset(&m, 0, 0);
        VovurovInputFrame in = {};
        replay_record_confirmed(rec, s);  // the session as the recording meets it
        for (u32 t = 0; t < 200; t++) {
            sim_step(&m, &in);
            replay_record_frame(rec, &in, &m);
            if (desync && t == 150) {
                s->desync_count++;
                replay_record_confirmed(rec, s);
            }
        }
        // Player 1 wins on this machine's copy of the match.
        m.phase = MATCH_PHASE_ENDED;
        m.winner = 0;
        m.frame++;
        replay_record_frame(rec, &in, &m);
        TestLogCapture log;
        replay_stop(rec);
        EXPECT_EQ(rec->info.winner, 0);
        const VovurovRecordFoe& f = rec->record.foes.items[0];
        EXPECT_EQ(f.duels, (u32)desync + 1);
        EXPECT_EQ(f.wins, 1u);
        EXPECT_EQ(f.losses, 0u);
        EXPECT_EQ(log.has(LOG_WARN, "vovurov", REPLAY_MSG_DESYNC_UNRESOLVED), desync == 1);
    }
    free(s);
    // The desync of an earlier match does not follow the next recording.
    const i32 chars[2] = {1, 2}, costumes[2] = {0, 1};
    replay_recorder_begin(rec, 0, chars, costumes, "ME#1", "RIVAL#2", 0);
    EXPECT_FALSE(rec->desynced);
    VovurovRecord back;
    record_load(&back);
    EXPECT_EQ(back.foes.items[0].duels, 2u);
}

// A write that fails leaves neither file, reports no save and counts no duel. The writes are made to
// fail by a file size limit: the replay of an empty recording (232 bytes) fits under 240 bytes, its
// info document does not.
TEST_F(DuelRecord, AFailedWriteLeavesNoFileAndCountsNoDuel) {
    struct Case {
        rlim_t limit;
        const char* failed_ext;
    };
    const Case cases[] = {{100, "qva"}, {240, "qvt"}};
    for (const Case& c : cases) {
        const i32 chars[2] = {1, 2}, costumes[2] = {0, 1};
        replay_recorder_begin(rec, 0, chars, costumes, "ME#1", "RIVAL#2", 0);
        rec->state = REPLAY_STATE_IDLE;
        rec->info.winner = 0;
        struct rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
        struct rlimit low = old;
        low.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
        TestLogCapture log;
        const b32 saved = replay_save(rec);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, previous);
        EXPECT_FALSE(saved) << c.failed_ext;
        EXPECT_TRUE(log.has(LOG_ERROR, "vovurov",
                            qv_test_msg(REPLAY_MSG_WRITE_FAILED, file(rec->info.stamp, c.failed_ext))))
            << log.text();
        EXPECT_EQ(log.text().find("replay: saved"), std::string::npos);
        std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
        EXPECT_EQ(replay_list_load(list.data()), 0u);
        EXPECT_FALSE(test_path_exists(file(rec->info.stamp, "qva"))) << c.failed_ext;
        EXPECT_FALSE(test_path_exists(file(rec->info.stamp, "qvt"))) << c.failed_ext;
        EXPECT_EQ(rec->record.foes.count, 0u);
        EXPECT_FALSE(test_path_exists(record_file));
    }
}

}  // namespace

// A record file cut short keeps what it holds (whole entries, and the fields the last one has),
// says what it lacked in one warning, and goes aside whole, so that the next save, which writes
// only what was read, loses nothing of it.
TEST_F(DuelRecord, ACutFileKeepsWhatItHoldsAndGoesAsideWhole) {
    VovurovRecord r = {};
    const VovurovReplayInfo one = duel(0, "ONE#1", 0, 2, 0, 1, 2, 20260101000001ull);
    const VovurovReplayInfo two = duel(0, "TWO#2", 1, 0, 1, 4, 5, 20260101000002ull);
    record_update(&r, &one);
    record_update(&r, &two);
    ASSERT_EQ(r.foes.count, 2u);
    ASSERT_EQ(r.chars.count, 2u);
    const std::string whole = test_read_file(record_file);
    const size_t chars_at = whole.find("\nchars 2\n");
    const size_t second_char = whole.find("  character 4\n");
    const size_t second_foe = whole.find("  name \"TWO#2\"");
    ASSERT_TRUE(chars_at != std::string::npos && second_char != std::string::npos && second_foe != std::string::npos)
        << whole;
    const struct {
        const char* what;
        size_t at;
        u32 foes, chars;
        const char* chars_announced;
    } cases[] = {
        {"before the fighters", chars_at + 1, 2, 0, "an unknown number of"},
        {"in the fighters' line", chars_at + 6, 2, 0, "an unknown number of"},
        {"before the second fighter", second_char, 2, 1, "2"},
        {"inside the second fighter", second_char + 30, 2, 2, "2"},
        {"in the second opponent", second_foe + 20, 2, 0, "an unknown number of"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cut = whole.substr(0, c.at);
        test_write_file(record_file, cut);
        TestLogCapture log;
        VovurovRecord back;
        record_load(&back);
        ASSERT_EQ(back.foes.count, c.foes);
        ASSERT_EQ(back.chars.count, c.chars);
        EXPECT_STREQ(back.foes.items[0].name.value, "ONE#1");
        EXPECT_EQ(back.foes.items[0].wins, 1u);
        if (c.chars > 0) {
            EXPECT_EQ(back.chars.items[0].character, 1);
            EXPECT_EQ(back.chars.items[0].duels, 1u);
        }
        const std::vector<std::string> kept = test_paths_beginning(record_file + ".broken-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(test_read_file(kept[0]), cut);
        EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov",
                            qv_test_msg(DUEL_RECORD_MSG_CUT, record_file, c.foes, "2", c.chars, c.chars_announced,
                                        kept[0])))
            << log.text();
        // The next save writes what was read; the cut file stays aside untouched.
        EXPECT_TRUE(record_save(&back));
        EXPECT_EQ(test_read_file(kept[0]), cut);
        os_delete_file(kept[0].c_str());
    }
    // A whole file is no cut: read as it stands, nothing said but the count.
    test_write_file(record_file, whole);
    TestLogCapture log;
    VovurovRecord back;
    record_load(&back);
    EXPECT_EQ(memcmp(&back, &r, sizeof r), 0);
    EXPECT_EQ(log.only(LOG_INFO, "vovurov"), qv_test_msg(DUEL_RECORD_MSG_LOADED, 2, 2));
    EXPECT_TRUE(test_paths_beginning(record_file + ".broken-").empty());
}

namespace {

// The line number (1 the first) of the line that holds text's byte at.
u32 line_at(const std::string& text, size_t at) { return 1 + (u32)std::count(text.begin(), text.begin() + at, '\n'); }

}  // namespace

// A record file whose values are not all written as the record writes them ("wins 7q", a second
// word, a count with more after it) is not read as what their first digits say: those counts are
// taken as 0, the rest stands, the whole file goes aside and one WARN says how many and where the
// first is; the next save writes what was read and leaves the file aside untouched.
TEST_F(DuelRecord, ADamagedValueIsKeptAsideInOneWarning) {
    VovurovRecord r = {};
    const VovurovReplayInfo one = duel(0, "ONE#1", 0, 2, 0, 1, 2, 20260101000001ull);
    const VovurovReplayInfo two = duel(0, "TWO#2", 1, 0, 1, 4, 5, 20260101000002ull);
    for (int i = 0; i < 7; i++) record_update(&r, &one);
    record_update(&r, &two);
    const std::string whole = test_read_file(record_file);
    const size_t wins = whole.find("  wins 7\n");
    const size_t duels = whole.find("  duels 1\n");
    const size_t chars = whole.find("chars 2\n");
    ASSERT_TRUE(wins != std::string::npos && duels != std::string::npos && chars != std::string::npos) << whole;
    auto edited = [&](size_t at, const std::string& from, const std::string& to) {
        std::string t = whole;
        EXPECT_EQ(t.substr(at, from.size()), from);
        return t.replace(at, from.size(), to);
    };
    const struct {
        const char* what;
        std::string text;
        u32 line;
        u32 first_wins, second_duels;  // as read
    } cases[] = {
        {"a stray letter", edited(wins, "  wins 7\n", "  wins 7q\n"), line_at(whole, wins), 0, 1},
        {"a second word", edited(duels, "  duels 1\n", "  duels 1 2\n"), line_at(whole, duels), 7, 0},
        {"a count with more after it", edited(chars, "chars 2\n", "chars 2x\n"), line_at(whole, chars), 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.text, whole);
        test_write_file(record_file, c.text);
        TestLogCapture log;
        VovurovRecord back;
        record_load(&back);
        ASSERT_EQ(back.foes.count, 2u);
        ASSERT_EQ(back.chars.count, 2u);
        EXPECT_EQ(back.foes.items[0].wins, c.first_wins);
        EXPECT_EQ(back.foes.items[0].duels, 7u);
        EXPECT_EQ(back.foes.items[1].duels, c.second_duels);
        EXPECT_STREQ(back.foes.items[1].name.value, "TWO#2");
        EXPECT_EQ(back.chars.items[1].character, 4);
        const std::vector<std::string> kept = test_paths_beginning(record_file + ".broken-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(test_read_file(kept[0]), c.text);
        EXPECT_EQ(log.count(LOG_WARN, "") + log.count(LOG_ERROR, ""), 1) << log.text();
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(DUEL_RECORD_MSG_VALUES_DAMAGED, record_file, 1u, c.line,
                                                              kept[0])))
            << log.text();
        EXPECT_TRUE(record_save(&back));
        EXPECT_EQ(test_read_file(kept[0]), c.text);
        os_delete_file(kept[0].c_str());
    }
}

// An empty record file (a torn write) is said once, at start; the duels counted after it are saved
// as usual without another word.
TEST_F(DuelRecord, AnEmptyFileIsSaidOnceAtStart) {
    test_write_file(record_file, "");
    TestLogCapture log;
    VovurovRecord r;
    record_load(&r);
    EXPECT_EQ(r.foes.count, 0u);
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(DUEL_RECORD_MSG_EMPTY, record_file))) << log.text();
    EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
    const VovurovReplayInfo one = duel(0, "ONE#1", 0);
    record_update(&r, &one);
    EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
    EXPECT_TRUE(test_paths_beginning(record_file + ".broken-").empty());
    VovurovRecord back;
    record_load(&back);
    EXPECT_EQ(back.foes.count, 1u);
}

// A run killed while writing a file of the data folder leaves the writer's temporary there: the
// start clears every stale one in one WARN and leaves other files alone.
TEST_F(DuelRecord, TheStartClearsTheTemporariesOfTheDataFolder) {
    char dir[1024];
    ASSERT_GT(os_app_data_dir(nullptr, dir, sizeof dir), 0u);
    const std::string stale = std::string(dir) + "/.0123456789abcdef.tmp";
    const std::string other = std::string(dir) + "/.notes.tmp";
    test_write_file(stale, "a record half written");
    test_write_file(other, "not the writer's");
    TestLogCapture log;
    VovurovRecord r;
    record_load(&r);
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(DATA_FOLDER_MSG_TEMPORARIES_REMOVED, 1u, dir))) << log.text();
    EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
    EXPECT_FALSE(test_path_exists(stale));
    EXPECT_TRUE(test_path_exists(other));
    os_delete_file(other.c_str());
}

// Another run holding the data folder's lock past a second: each count goes on without it (no duel
// is lost in this run) and that is said once for the run, not at every count.
TEST_F(DuelRecord, ALockGivenUpIsSaidOncePerRun) {
    char dir[1024];
    ASSERT_GT(os_app_data_dir(nullptr, dir, sizeof dir), 0u);
    data_folder_forget_said();
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(done[1]);
        const i32 lock = os_directory_lock(dir, 0);
        char c = lock >= 0 ? 1 : 0;
        (void)!write(go[1], &c, 1);
        (void)!read(done[0], &c, 1);  // held until the parent is done
        _exit(0);
    }
    close(done[0]);
    char held = 0;
    ASSERT_EQ(read(go[0], &held, 1), 1);
    ASSERT_EQ(held, 1);
    TestLogCapture log;
    VovurovRecord r = {};
    const VovurovReplayInfo one = duel(0, "ONE#1", 0, 2, 0, 1, 2, 20260101000001ull);
    const VovurovReplayInfo two = duel(0, "TWO#2", 1, 0, 1, 4, 5, 20260101000002ull);
    record_update(&r, &one);
    record_update(&r, &two);
    close(done[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(DATA_FOLDER_MSG_LOCK_GIVEN_UP, dir))) << log.text();
    VovurovRecord back;
    record_load(&back);
    EXPECT_EQ(back.foes.count, 2u);
    data_folder_forget_said();
}
