// The profile file: defaults, another settings version, values out of range, the tag from the
// environment, and the save rules.
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/profile_text.h"
#include "src/vovurov/net/env_setting.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/process_runs.h"
#include "tests/support/test_files.h"

namespace {

struct Profile : ::testing::Test {
    TestLaneScope lane;
    std::string path;
    void SetUp() override {
        unsetenv("VOVUROV_TAG");
        ScratchScope s;
        tctx_scratch_begin(&s, nullptr);
        path = profile_path(&s.allocator);
        tctx_temp_end(&s.temp);
        remove(path.c_str());
    }
    void TearDown() override {
        unsetenv("VOVUROV_TAG");
        remove(path.c_str());
    }
    static VovurovSettings defaults() {
        VovurovProfile p;
        EXPECT_FALSE(profile_parse("", 0, &p));
        return p.settings;
    }
    // A profile of tag ADA#123 whose settings differ from the defaults in the effects' volume and
    // player 1's attack key.
    static VovurovProfile changed() {
        VovurovProfile p;
        profile_parse("", 0, &p);
        string32_set(&p.tag, "ADA#123", 7);
        p.settings.volume_sfx = 3;
        p.settings.keys_p1.attack = INPUT_KEY_Q;
        return p;
    }
    // Loads document as the profile file, which must go aside whole (and is then removed) with one
    // WARN naming the parts kept and those taken from the defaults; what was read is written back
    // at once, so the next start reads it whole without a word. The profile read.
    VovurovProfile load_partly_read(const std::string& document, const char* kept, const char* defaulted) {
        test_write_file(path, document);
        TestLogCapture log;
        VovurovProfile back;
        profile_load(&back);
        const std::vector<std::string> aside = test_paths_beginning(path + ".broken-");
        EXPECT_EQ(aside.size(), 1u);
        EXPECT_EQ(log.count(LOG_WARN, "") + log.count(LOG_ERROR, ""), 1) << log.text();
        EXPECT_EQ(log.text().find('\x1b'), std::string::npos);
        EXPECT_TRUE(test_path_exists(path));
        for (const std::string& a : aside) {
            EXPECT_EQ(test_read_file(a), document);
            EXPECT_TRUE(
                log.has(LOG_WARN, "vovurov", qv_test_msg(GAME_MSG_PROFILE_PARTLY_READ, path, a, kept, defaulted)))
                << log.text();
            remove(a.c_str());
        }
        log.clear();
        VovurovProfile next;
        profile_load(&next);
        EXPECT_EQ(memcmp(&next, &back, sizeof next), 0);
        EXPECT_EQ(log.count(LOG_WARN, "") + log.count(LOG_ERROR, ""), 0) << log.text();
        EXPECT_TRUE(test_paths_beginning(path + ".broken-").empty());
        return back;
    }
    // The saved document of a profile with this tag and default settings.
    std::string document(const char* tag) {
        VovurovProfile p;
        profile_parse("", 0, &p);
        string32_set(&p.tag, tag, (u32)strlen(tag));
        EXPECT_TRUE(profile_save(&p));
        return test_read_file(path);
    }
};

TEST_F(Profile, AMissingFileGivesTheDefaultSettingsAndNoTag) {
    VovurovProfile p;
    memset(&p, 0xAB, sizeof p);
    profile_load(&p);
    EXPECT_EQ(p.tag.len, 0u);
    const VovurovSettings& s = p.settings;
    EXPECT_EQ(s.version, 1u);
    EXPECT_EQ(s.volume_master, 10);
    EXPECT_EQ(s.volume_sfx, 10);
    EXPECT_EQ(s.volume_ui, 10);
    EXPECT_EQ(s.shake, 10);
    EXPECT_EQ(s.hit_flash, 1);
    EXPECT_EQ(s.fullscreen, 0);
    EXPECT_EQ(s.keys_p1.attack, INPUT_KEY_J);
    EXPECT_EQ(s.keys_p1.jump, INPUT_KEY_SPACE);
    EXPECT_EQ(s.keys_p1.pause, -1);
    EXPECT_EQ(s.keys_p2.right, INPUT_KEY_RIGHT);
    EXPECT_EQ(s.keys_p2.c_left, -1);
    EXPECT_EQ(s.pad_p1.shield, 6);
    EXPECT_EQ(s.pad_p2.pause, 9);
}

TEST_F(Profile, ASavedProfileLoadsBackAndAnotherVersionKeepsOnlyItsTag) {
    VovurovProfile p = changed();
    TestLogCapture log;
    ASSERT_TRUE(profile_save(&p));
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_PROFILE_SAVED, path.c_str())));
    VovurovProfile back;
    profile_load(&back);
    EXPECT_EQ(memcmp(&back, &p, sizeof p), 0);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_PROFILE_TAG, "ADA#123")));

    const std::string text = test_read_file(path);
    const std::string v2 = std::regex_replace(text, std::regex("\n  version 1\n"), "\n  version 2\n");
    ASSERT_NE(v2, text) << text;
    test_write_file(path, v2);
    profile_load(&back);
    EXPECT_STREQ(back.tag.value, "ADA#123");
    const VovurovSettings d = defaults();
    EXPECT_EQ(memcmp(&back.settings, &d, sizeof back.settings), 0);
}

TEST_F(Profile, ValuesOutOfRangeAreKeptInsideIt) {
    const std::string text = document("ADA#123");
    auto edit = [&](const std::string& pattern, const std::string& with) {
        const std::string out = std::regex_replace(text, std::regex(pattern), with);
        EXPECT_NE(out, text) << pattern;
        test_write_file(path, out);
        VovurovProfile p;
        profile_load(&p);
        return p;
    };
    EXPECT_EQ(edit("volume_master 10", "volume_master 99").settings.volume_master, 10);
    EXPECT_EQ(edit("volume_sfx 10", "volume_sfx -4").settings.volume_sfx, 0);
    EXPECT_EQ(edit("shake 10", "shake 11").settings.shake, 10);
    const VovurovProfile keys = edit("attack 9\n", "attack 83\n");
    EXPECT_EQ(keys.settings.keys_p1.attack, -1);
    EXPECT_EQ(keys.settings.keys_p1.special, INPUT_KEY_K);
    EXPECT_EQ(edit("pause 9\n", "pause 17\n").settings.pad_p1.pause, -1);
    EXPECT_EQ(edit("jump 52\n", "jump -7\n").settings.keys_p1.jump, -1);
    // Unparsable: defaults and no tag; the file is kept aside whole, said once, and a save that
    // follows writes a new profile without touching it.
    test_write_file(path, "not a profile");
    TestLogCapture log;
    VovurovProfile p;
    profile_load(&p);
    EXPECT_EQ(p.tag.len, 0u);
    const VovurovSettings d = defaults();
    EXPECT_EQ(memcmp(&p.settings, &d, sizeof p.settings), 0);
    const std::vector<std::string> kept = test_paths_beginning(path + ".broken-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test_read_file(kept[0]), "not a profile");
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), qv_test_msg(GAME_MSG_PROFILE_DAMAGED, path, kept[0]));
    EXPECT_TRUE(profile_save(&p));
    EXPECT_EQ(test_read_file(kept[0]), "not a profile");
    remove(kept[0].c_str());
}

// A profile that parses but whose blocks were not all read (cut at a line boundary inside keys_p1,
// or a bit flipped in the name "settings") is kept aside as a damaged one is, with one WARN naming
// the blocks kept and those that start from the defaults; what was read whole stands. A whole
// document, with a tag or without, loads without a word.
TEST_F(Profile, AProfileNotReadWholeIsKeptAsideInOneWarning) {
    VovurovProfile p = changed();
    p.settings.keys_p2.jump = INPUT_KEY_Q;
    p.settings.pad_p1.jump = 2;
    ASSERT_TRUE(profile_save(&p));
    const std::string text = test_read_file(path);
    const size_t keys = text.find("keys_p1");
    ASSERT_NE(keys, std::string::npos) << text;
    const size_t attack = text.find("attack", keys);
    ASSERT_NE(attack, std::string::npos) << text;
    const std::string cut = text.substr(0, text.find('\n', attack) + 1);
    const size_t settings = text.find("settings");
    ASSERT_NE(settings, std::string::npos) << text;
    std::string flipped = text;
    flipped[settings + 1] ^= 0x08;  // "settings" read as "smttings"
    ASSERT_EQ(flipped.substr(settings, 8), "smttings");
    const VovurovSettings d = defaults();
    const struct {
        const char* what;
        std::string document;
        const char* kept;
        const char* defaulted;
    } cases[] = {
        {"cut inside keys_p1", cut, "tag, settings", "keys_p1, keys_p2, pad_p1, pad_p2"},
        {"a name flipped", flipped, "tag", "settings, keys_p1, keys_p2, pad_p1, pad_p2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VovurovProfile back = load_partly_read(c.document, c.kept, c.defaulted);
        EXPECT_STREQ(back.tag.value, "ADA#123");
        EXPECT_EQ(back.settings.keys_p2.jump, d.keys_p2.jump);
        EXPECT_EQ(back.settings.pad_p1.jump, d.pad_p1.jump);
        EXPECT_EQ(back.settings.keys_p1.attack, d.keys_p1.attack);
        EXPECT_EQ(back.settings.volume_sfx, std::string(c.kept) == "tag" ? d.volume_sfx : 3);
        EXPECT_EQ(back.settings.version, (u32)VOVUROV_SETTINGS_VERSION);
    }
    // Whole documents: said nothing of, left where they are.
    for (const char* tag : {"ADA#123", ""}) {
        VovurovProfile whole;
        profile_parse("", 0, &whole);
        string32_set(&whole.tag, tag, (u32)strlen(tag));
        ASSERT_TRUE(profile_save(&whole));
        TestLogCapture log;
        VovurovProfile back;
        profile_load(&back);
        EXPECT_EQ(log.count(LOG_WARN, ""), 0) << tag << "\n" << log.text();
        EXPECT_TRUE(test_paths_beginning(path + ".broken-").empty()) << tag;
        EXPECT_EQ(memcmp(&back, &whole, sizeof whole), 0) << tag;
    }
}

// A value not written as the profile writes it (a stray letter, a flag misspelt, a tag longer than
// its field or cut by a line feed) is not read as what its first characters say: the part it
// belongs to starts from the defaults, the file is kept aside, and one WARN names each part taken
// from the defaults, a stored tag that is no tag among them.
TEST_F(Profile, ADamagedValueIsNamedInTheOneWarning) {
    const VovurovProfile saved = changed();
    ASSERT_TRUE(profile_save(&saved));
    const std::string text = test_read_file(path);
    auto edit = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from << "\n" << text;
        std::string t = text;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const char* others = "tag, version, volume_master, volume_ui, shake, hit_flash, fullscreen, keys_p1, keys_p2, "
                         "pad_p1, pad_p2";
    const struct {
        const char* what;
        std::string document;
        const char* kept;
        const char* defaulted;
        const char* tag;  // the tag read
        i32 volume_sfx;   // and the value read
        i32 hit_flash;
    } cases[] = {
        {"a stray letter", edit("volume_sfx 3\n", "volume_sfx 3q\n"), others, "volume_sfx", "ADA#123", 10, 1},
        {"a second word", edit("volume_sfx 3\n", "volume_sfx 3 4\n"), others, "volume_sfx", "ADA#123", 10, 1},
        {"a flag misspelt", edit("hit_flash true", "hit_flash tru"),
         "tag, version, volume_master, volume_sfx, volume_ui, shake, fullscreen, keys_p1, keys_p2, pad_p1, pad_p2",
         "hit_flash", "ADA#123", 3, 1},
        {"a tag cut by a line feed", edit("\"ADA#123\"", "\"ADA\n#123\""),
         "settings, keys_p1, keys_p2, pad_p1, pad_p2", "tag", "", 3, 1},
        {"a tag longer than its field", edit("ADA#123", std::string(40, 'A') + "#123"),
         "settings, keys_p1, keys_p2, pad_p1, pad_p2", "tag", "", 3, 1},
        {"a tag that is no tag and a stray letter", edit("ADA#123\"", "ada#123\"").replace(
             text.find("volume_sfx 3\n"), 13, "volume_sfx 3q\n"),
         "version, volume_master, volume_ui, shake, hit_flash, fullscreen, keys_p1, keys_p2, pad_p1, pad_p2",
         "tag, volume_sfx", "", 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.document, text);
        const VovurovProfile back = load_partly_read(c.document, c.kept, c.defaulted);
        EXPECT_STREQ(back.tag.value, c.tag);
        EXPECT_EQ(back.settings.volume_sfx, c.volume_sfx);
        EXPECT_EQ(back.settings.hit_flash, c.hit_flash);
        EXPECT_EQ(back.settings.keys_p1.attack, std::string(c.kept).find("keys_p1") != std::string::npos
                                                    ? (i32)INPUT_KEY_Q
                                                    : (i32)INPUT_KEY_J);
    }
    // An empty file (a torn write) gives the defaults and says so once.
    test_write_file(path, "");
    TestLogCapture log;
    VovurovProfile p;
    profile_load(&p);
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), qv_test_msg(GAME_MSG_PROFILE_EMPTY, path));
    const VovurovSettings d = defaults();
    EXPECT_EQ(memcmp(&p.settings, &d, sizeof p.settings), 0);
    EXPECT_EQ(p.tag.len, 0u);
}

// Whether a block was read whole is told by the fields its lines set, each once: a block that
// leaves its first field out and sets the second twice must not pass as whole.
TEST_F(Profile, AFieldSetTwiceInPlaceOfAnotherIsNotWhole) {
    const std::string text = document("ADA#123");
    const size_t keys = text.find("keys_p1");
    ASSERT_NE(keys, std::string::npos) << text;
    const size_t first = text.find('\n', keys) + 1, second = text.find('\n', first) + 1;
    const size_t third = text.find('\n', second) + 1;
    ASSERT_NE(text.substr(first, second - first).find("attack"), std::string::npos) << text;
    const std::string doubled = text.substr(0, first) + text.substr(second, third - second) + text.substr(second);
    TestLogCapture log;
    VovurovProfile p;
    u32 unread = 0;
    EXPECT_TRUE(profile_parse_blocks(doubled.data(), (u32)doubled.size(), &p, &unread)) << doubled;
    EXPECT_EQ(unread, (u32)PROFILE_BLOCK_KEYS_P1);
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
}

// A hand-edited profile may hold its lines in any order and set a field twice (the last line
// stands): it is read whole, without a word from the text reader or the profile, and stays where
// it is.
TEST_F(Profile, LinesMovedOrSetTwiceAreReadWhole) {
    const VovurovProfile saved = changed();
    ASSERT_TRUE(profile_save(&saved));
    const std::string text = test_read_file(path);
    const size_t tag_end = text.find('\n', text.find("tag ")) + 1;
    const size_t tag_at = text.find("tag ");
    const size_t settings_at = text.find("settings");
    const size_t keys_at = text.find("  keys_p1");
    ASSERT_TRUE(tag_at < settings_at && settings_at < keys_at && keys_at != std::string::npos) << text;
    const std::string tag_line = text.substr(tag_at, tag_end - tag_at);
    std::string tag_last = text;
    tag_last.erase(tag_at, tag_line.size());
    tag_last += tag_line;
    std::string twice = text;
    twice.insert(text.find("  volume_sfx 3\n"), "  volume_sfx 7\n");
    std::string values_after_keys = text;
    const size_t sfx = values_after_keys.find("\n  volume_sfx 3\n");
    ASSERT_NE(sfx, std::string::npos) << text;
    values_after_keys.erase(sfx + 1, 15);
    values_after_keys += "  volume_sfx 3\n";
    const struct {
        const char* what;
        std::string document;
    } cases[] = {
        {"the tag last", tag_last},
        {"a volume set twice, the last standing", twice},
        {"a volume after the pads", values_after_keys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.document, text);
        test_write_file(path, c.document);
        TestLogCapture log;
        VovurovProfile back;
        profile_load(&back);
        EXPECT_EQ(memcmp(&back, &saved, sizeof back), 0);
        EXPECT_EQ(log.count(LOG_WARN, "") + log.count(LOG_ERROR, ""), 0) << log.text();
        EXPECT_TRUE(test_paths_beginning(path + ".broken-").empty());
        EXPECT_EQ(test_read_file(path), c.document);
    }
}

TEST_F(Profile, TheTagFromTheEnvironmentWinsAndIsNeverSaved) {
    document("ADA#123");
    const std::string before = test_read_file(path);
    os_setenv("VOVUROV_TAG", "ABCDEFGHIJKL#999");
    TestLogCapture log;
    VovurovProfile p;
    profile_load(&p);
    EXPECT_STREQ(p.tag.value, "ABCDEFGHIJKL#999");
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_PROFILE_TAG_ENV, "ABCDEFGHIJKL#999")));
    p.settings.volume_ui = 2;
    EXPECT_FALSE(profile_save(&p));
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", GAME_MSG_PROFILE_NOT_SAVED));
    EXPECT_EQ(test_read_file(path), before);
}

// A value that is not a tag is refused in one line naming the variable, shown with its control
// characters escaped; the run goes on with the profile's tag, as without the variable (so the
// profile is saved again).
TEST_F(Profile, AValueThatIsNotATagIsRefusedAndTheProfilesTagStands) {
    const struct {
        const char* value;
        const char* shown;
    } cases[] = {
        {"x/../../escaped#123", "x/../../escaped#123"},
        {"ESC#123\x1b]0;owned\x07", "ESC#123\\x1b]0;owned\\x07"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ#0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ#0123456789"},
        {"ADA#12", "ADA#12"},
        {"ada#123", "ada#123"},
    };
    for (const auto& c : cases) {
        document("RHEA#447");
        os_setenv("VOVUROV_TAG", c.value);
        TestLogCapture log;
        VovurovProfile p;
        profile_load(&p);
        EXPECT_STREQ(p.tag.value, "RHEA#447") << c.value;
        EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_TAG", c.shown,
                                                              GAME_TAG_FORM_TEXT, "the profile's tag")))
            << log.text();
        EXPECT_EQ(log.text().find('\x1b'), std::string::npos) << log.text();
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_PROFILE_TAG, "RHEA#447")));
        p.settings.volume_ui = 3;
        EXPECT_TRUE(profile_save(&p)) << c.value;
    }
}

// The stored tag is held to the same form as VOVUROV_TAG: anything else is damage like any other,
// kept aside with the one WARN of a profile not read whole (the rest kept and written back), and its
// escape sequences reach no log line.
TEST_F(Profile, AStoredTagThatIsNotATagIsKeptAsideInOneWarning) {
    const char* cases[] = {"\x1b[31mx/../y#5", "x/../../escaped#123", "ada#123", "ADA#12"};
    for (const char* stored : cases) {
        SCOPED_TRACE(stored);
        // Written by hand: the profile's own writer would blank the control characters.
        const std::string text = document("PLACE#123");
        const size_t at = text.find("PLACE#123");
        ASSERT_NE(at, std::string::npos) << text;
        const VovurovProfile p = load_partly_read(text.substr(0, at) + stored + text.substr(at + 9),
                                                  "settings, keys_p1, keys_p2, pad_p1, pad_p2", "tag");
        EXPECT_EQ(p.tag.len, 0u);
        EXPECT_STREQ(p.tag.value, "");
    }
    document("ADA#123");
    TestLogCapture log;
    VovurovProfile p;
    profile_load(&p);
    EXPECT_STREQ(p.tag.value, "ADA#123");
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
}

// A value longer than the read takes is not silently unset: one WARN refuses it as any start-up
// setting too long is refused, and the run goes on with the profile's tag (and saves it, as without
// the variable).
TEST_F(Profile, AVeryLongTagVariableIsIgnoredInOneWarning) {
    document("RHEA#447");
    os_setenv("VOVUROV_TAG", std::string(VOVUROV_TAG_ENV_CHARS, 'A').c_str());
    TestLogCapture log;
    VovurovProfile p;
    profile_load(&p);
    EXPECT_STREQ(p.tag.value, "RHEA#447");
    EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_TAG", std::string(64, 'A') + "...",
                                                          "at most 255 characters", "the profile's tag")))
        << log.text();
    EXPECT_TRUE(profile_save(&p));
    char tag[VOVUROV_TAG_ENV_CHARS];
    EXPECT_EQ(vovurov_tag_env_read(tag, sizeof tag), TAG_ENV_TOO_LONG);
    // The longest value read is refused as what it holds, not as too long.
    os_setenv("VOVUROV_TAG", std::string(VOVUROV_TAG_ENV_CHARS - 1, 'A').c_str());
    EXPECT_EQ(vovurov_tag_env_read(tag, sizeof tag), TAG_ENV_REFUSED);
    EXPECT_EQ(strlen(tag), (size_t)VOVUROV_TAG_ENV_CHARS - 1);
}

// A folder where the profile goes: said once at load, the run starts from the defaults and its
// saves leave the folder alone without a word.
TEST_F(Profile, AFolderInThePlaceOfTheFileIsOneWarning) {
    ASSERT_TRUE(os_directory_create(path.c_str()));
    TestLogCapture log;
    VovurovProfile p;
    profile_load(&p);
    const VovurovSettings d = defaults();
    EXPECT_EQ(memcmp(&p.settings, &d, sizeof p.settings), 0);
    p.settings.volume_ui = 4;
    EXPECT_FALSE(profile_save(&p));
    EXPECT_FALSE(profile_save(&p));
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), qv_test_msg(GAME_MSG_PROFILE_FOLDER, path));
    EXPECT_EQ(os_path_attributes(path.c_str()) & OS_FILE_ATTRIBUTE_DIRECTORY, OS_FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(test_paths_beginning(path + ".broken-").empty());
}

}  // namespace

namespace {

// Games started together on one damaged profile take turns on it: the first keeps it aside and
// writes back what it read whole, every other one reads that file whole; no written-back file is
// ever moved aside as a damaged one.
TEST_F(Profile, GamesStartedTogetherOnADamagedProfileKeepItAsideOnce) {
    constexpr int kRuns = 6;
    const std::string text = document("ADA#123");
    const size_t sfx = text.find("volume_sfx 10\n");
    ASSERT_NE(sfx, std::string::npos) << text;
    std::string damaged = text;
    test_write_file(path, damaged.replace(sfx, 14, "volume_sfx 1q\n"));
    const int loaded = test_processes_together(kRuns, [](int) {}, [](int) {
        VovurovProfile p;
        profile_load(&p);
        return strcmp(p.tag.value, "ADA#123") == 0 ? 0 : 1;
    });
    EXPECT_EQ(loaded, kRuns);
    const std::vector<std::string> aside = test_paths_beginning(path + ".broken-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test_read_file(aside[0]), damaged);
    TestLogCapture log;
    VovurovProfile p;
    profile_load(&p);
    EXPECT_STREQ(p.tag.value, "ADA#123");
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
    remove(aside[0].c_str());
}

}  // namespace
