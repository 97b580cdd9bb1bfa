// The type registry of a test program, shared by every test that looks types up:
// the engine's table plus the records declared in this program's test headers
// (the generator's table reflect_test_types), registered and finalized once.
//
//   TEST(Foo, Bar) { reflect_test_types_ready(); const TypeRecord* t = type_table_get("TestFoo"); ... }
//
// Registration is one-way per process; tests that need a fresh registry run it in
// a death-test child (EXPECT_EXIT), where nothing has been registered yet.
#pragma once

#include "qv/src/lib/reflect.h"

extern "C" const TypeTable reflect_test_types __attribute__((weak));

inline void reflect_test_types_ready() {
    static const bool ready = [] {
        if (!type_table_is_finalized()) {
            engine_register_types();
            if (&reflect_test_types && reflect_test_types.count) {
                type_table_register(reflect_test_types.types, reflect_test_types.count);
            }
            type_table_finalize();
        }
        return true;
    }();
    (void)ready;
}
