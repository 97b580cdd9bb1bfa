// A menu step with confirm pressed.
#pragma once

#include "src/vovurov/game/game.h"

inline MenuInput nav_confirm() {
    MenuInput m = {};
    m.confirm = 1;
    return m;
}
