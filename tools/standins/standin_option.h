// A stand-in's number option, taken as the game takes its start-up numbers: the whole value is
// digits and within range, else it is an error that names the option and its value.
//
//   u32 port = 0;
//   if (!standin_number("seal_standin", "--port", value, 0xFFFF, "a port 0-65535", &port)) return 2;
//   // seal_standin: --port is "90a", not a port 0-65535
#pragma once

#include <stdio.h>

#include "src/vovurov/net/env_setting.h"

inline bool standin_number(const char* program, const char* option, const char* value, u32 max, const char* wanted,
                           u32* out) {
    if (env_setting_number(value, max, out)) return true;
    char shown[ENV_SETTING_PRINTABLE_BYTES];
    env_setting_printable(value, shown, sizeof shown);
    fprintf(stderr, "%s: %s is \"%s\", not %s\n", program, option, shown, wanted);
    return false;
}
