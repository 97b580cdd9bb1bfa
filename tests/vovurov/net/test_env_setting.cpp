// A setting refused from the environment: one WARN with the variable, the value as it stands but for
// its control characters, and what the run uses instead.
#include <string>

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
