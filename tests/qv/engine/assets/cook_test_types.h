// Records the cook hash tests reflect: one refers to itself, one nests it.
#pragma once

#include "qv/src/lib/reflect.h"

QV_REFLECT() struct TestCookSelf {
    u32 value;
    TestCookSelf* next;
};

QV_REFLECT() struct TestCookOuter {
    u32 a;
    TestCookSelf inner;
};
