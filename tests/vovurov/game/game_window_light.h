// The game's own frame on the test device against the standard lit model on the CPU
// (game_window_light.cpp; its runner is game_frame_run.h).
#pragma once

#include <string>

// Runs the game's frames in cwd (whose "cooked" folder holds the game's data) and checks the
// grass top's centre pixel against the lit model with that frame's sun, ambient and exposure.
void expect_grass_top_is_the_lit_model(const std::string& cwd);
