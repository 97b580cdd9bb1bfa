// A stand-in's number option, taken as the game takes its start-up numbers: the whole value is
// digits and within range, else it is an error that names the option and its value.
//
//   u32 port = 0;
//   if (!standin_number("seal_standin", "--port", value, 0xFFFF, "a port 0-65535", &port)) return 2;
//   // seal_standin: --port is "90a", not a port 0-65535
#pragma once

#include <stdio.h>

#include "src/vovurov/net/env_setting.h"

// text as the game shows a refused value: control characters as \xNN, at most 64 characters (a
// value shown cut ends in "..."), so that a mistyped option never reaches the terminal raw.
struct StandinShown {
    char text[ENV_SETTING_PRINTABLE_BYTES];
    explicit StandinShown(const char* value) { env_setting_printable(value, text, sizeof text); }
};

// An option the stand-in does not know: named as shown, then the usage. Returns the exit code 2.
inline int standin_unknown_option(const char* program, const char* option, const char* usage) {
    fprintf(stderr, "%s: unknown option %s\n%s", program, StandinShown(option).text, usage);
    return 2;
}

// An option given last, without its value. Returns the exit code 2.
inline int standin_option_needs_value(const char* program, const char* option, const char* usage) {
    fprintf(stderr, "%s: %s needs a value\n%s", program, StandinShown(option).text, usage);
    return 2;
}

inline bool standin_number(const char* program, const char* option, const char* value, u32 max, const char* wanted,
                           u32* out) {
    if (env_setting_number(value, max, out)) return true;
    fprintf(stderr, "%s: %s is \"%s\", not %s\n", program, option, StandinShown(value).text, wanted);
    return false;
}
