// The game's window and picture tests run only with QV_GAME_WINDOW_TEST=1 (their ctest entries
// set it); without it they skip.
#pragma once

#include <stdlib.h>

inline bool window_tests_on() {
    const char* v = getenv("QV_GAME_WINDOW_TEST");
    return v && v[0] == '1';
}
