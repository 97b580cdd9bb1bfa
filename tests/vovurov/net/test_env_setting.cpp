// A setting refused from the environment: one WARN with the variable, the value as it stands but for
// its control characters, and what the run uses instead.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/vovurov/net/env_setting.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"

TEST(EnvSetting, ControlCharactersAreShownEscapedAndLongValuesCut) {
    const struct {
        std::string value;
        std::string shown;
    } cases[] = {
        {"x/../../escaped#123", "x/../../escaped#123"},
        {"ESC#123\x1b]0;owned\x07", "ESC#123\\x1b]0;owned\\x07"},
        {"a\tb\x7f\n", "a\\x09b\\x7f\\x0a"},
        {"RHEA#4471 \xc3\xa9", "RHEA#4471 \xc3\xa9"},  // text beyond ASCII stands
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::string(64, 'a').append("...")},
        {std::string(64, '\x1b').append("z"), [] {
             std::string s;
             for (int i = 0; i < 64; i++) s += "\\x1b";
             return s + "...";
         }()},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[ENV_SETTING_PRINTABLE_BYTES];
        const u32 n = env_setting_printable(c.value.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.shown) << c.value;
        EXPECT_EQ(n, c.shown.size()) << c.value;
    }
    char small[8];
    env_setting_printable("\x1b\x1b\x1b", small, sizeof small);
    EXPECT_STREQ(small, "\\x1b");  // a short buffer keeps the whole escapes that fit, terminated
}

TEST(EnvSetting, ARefusalIsOneWarningNamingTheVariableTheValueAndWhatStands) {
    TestLaneScope lane;
    TestLogCapture log;
    env_setting_refused("VOVUROV_STAGE", "9\x1b[2J", "a stage 0-5", "stage 0");
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), "setting: VOVUROV_STAGE is \"9\\x1b[2J\", not a stage 0-5; stage 0 instead");
}

// The words between spaces, each whole: one longer than its buffer is told apart, never cut, and
// the words after it are still read.
TEST(EnvSetting, WordsAreTakenWholeOrToldTooLong) {
    const struct {
        const char* text;
        u32 capacity;
        std::vector<std::pair<i32, std::string>> words;
    } cases[] = {
        {"  ab  cdef g ", 4, {{ENV_SETTING_WORD, "ab"}, {ENV_SETTING_WORD_TOO_LONG, ""}, {ENV_SETTING_WORD, "g"}}},
        {"abc", 4, {{ENV_SETTING_WORD, "abc"}}},
        {"abcd", 4, {{ENV_SETTING_WORD_TOO_LONG, ""}}},
        {"a\tb", 8, {{ENV_SETTING_WORD, "a\tb"}}},  // only spaces part words
        {"   ", 4, {}},
        {"", 4, {}},
    };
    for (const auto& c : cases) {
        u32 at = 0;
        char out[16];
        std::vector<std::pair<i32, std::string>> got;
        for (i32 r; (r = env_setting_word(c.text, &at, out, c.capacity)) != ENV_SETTING_NO_WORD;) got.push_back({r, out});
        EXPECT_EQ(got, c.words) << c.text;
        EXPECT_STREQ(out, "") << c.text;  // nothing is left behind once no word is
    }
}

// Whole decimal numbers within range only: no sign, no space, nothing after the digits.
TEST(EnvSetting, NumbersAreTheWholeWord) {
    const struct {
        const char* word;
        u32 max;
        bool taken;
        u32 value;
    } cases[] = {
        {"0", 5, true, 0},       {"5", 5, true, 5},        {"05", 5, true, 5},  {"65535", 0xFFFF, true, 65535},
        {"6", 5, false, 0},      {"65536", 0xFFFF, false, 0}, {"2x", 5, false, 0}, {"x2", 5, false, 0},
        {"+2", 5, false, 0},     {"-0", 5, false, 0},      {"2 ", 5, false, 0}, {"3.5", 5, false, 0},
        {"", 5, false, 0},       {"99999999999", 0xFFFFFFFFu, false, 0},
    };
    for (const auto& c : cases) {
        u32 v = 77;
        EXPECT_EQ(env_setting_number(c.word, c.max, &v), c.taken ? 1 : 0) << c.word;
        EXPECT_EQ(v, c.taken ? c.value : 77u) << c.word;
    }
}

// What stands instead is one list, whatever parts a refusal names.
TEST(EnvSetting, WhatStandsInsteadIsOneList) {
    char instead[40] = {};
    env_setting_instead_add(instead, sizeof instead, "level 1");
    EXPECT_STREQ(instead, "level 1");
    env_setting_instead_add(instead, sizeof instead, "player 1 plays");
    env_setting_instead_words(instead, sizeof instead, 2);
    EXPECT_STREQ(instead, "level 1, player 1 plays, the first 2 wo");  // cut to its buffer, terminated
}
