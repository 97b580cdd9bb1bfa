// Test support: the GNU build id of this test program as the loader mapped it, in lowercase hex
// ("" when it has none), read through the loader's program headers. Independent of the engine's
// own readers, so tests can check those against it.
#pragma once

#include <string>

std::string test_own_build_id_hex();
