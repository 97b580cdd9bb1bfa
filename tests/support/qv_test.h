// Shared test support: every test program's main points LOCALAPPDATA at a
// fresh temporary folder, so that per-user files never touch the real one.
//
//   const std::string dir = qv_test_make_temp_dir("saves");   // removed with the process's root
//   std::ifstream golden(qv_test_source_path("tests/vovurov/sim/golden_demo_checksums.txt"));
#pragma once

#include <string>

// The temporary per-user folder of this test process (LOCALAPPDATA).
const std::string& qv_test_local_data_dir();

// A new empty folder under the process's temporary root.
std::string qv_test_make_temp_dir(const char* label);

// The absolute path of a file of the source tree (rel from the repository's root), for data
// kept beside the tests; __FILE__ is no help, as compiler caches may make it relative.
std::string qv_test_source_path(const char* rel);
