// Shared test support: every test program's main points LOCALAPPDATA at a
// fresh temporary folder, so that per-user files never touch the real one.
#pragma once

#include <string>

// The temporary per-user folder of this test process (LOCALAPPDATA).
const std::string& qv_test_local_data_dir();

// A new empty folder under the process's temporary root.
std::string qv_test_make_temp_dir(const char* label);
