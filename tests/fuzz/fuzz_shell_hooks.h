// The application shell links against a game's hooks. A fuzz target over code that lives in the
// shell (gamepad reports, scripted commands) has no game of its own: it includes this once for
// empty ones.
#pragma once

#include "qv/src/entrypoint/qv_engine.h"

extern const QvAppConfig qv_app_config = {
    "Fuzz", 320, 200, 0, 5.0f, 0, nullptr, 0, 0, 0, 0x1000000u, 0, 1, 1, 0, 0.0f, 0,
};
void vovurov_register_types() {}
u64 vovurov_state_size() { return 16; }
void vovurov_init(EngineContext*) {}
void vovurov_frame(EngineContext*) {}
