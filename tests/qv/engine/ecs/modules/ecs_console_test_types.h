// Reflected records of the console tests: components whose registered name is a type's name.
#pragma once

#include "qv/src/lib/reflect.h"

QV_REFLECT() struct ConsoleGauge {
    i32 count;
    b32 on;
    u8 tiny;
    f32 weights[4];
    u32 plain;
    f64 precise;
    i64 big;
};

QV_REFLECT() struct Pickable {
    b32 enabled;
};
