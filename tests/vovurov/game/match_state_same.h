// Two match states alike byte for byte.
#pragma once

#include <string.h>

#include "src/vovurov/sim/match_state.h"

inline bool same(const MatchState& a, const MatchState& b) { return memcmp(&a, &b, sizeof a) == 0; }
