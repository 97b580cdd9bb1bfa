// Test support: hand-made reflection records for tests, fuzz targets and benchmarks whose
// types the generator does not read.
//
//   FieldRecord f = test_field("count", FIELD_TYPE_U32, offsetof(T, count), 4);
//   f.enum_type = &k_mode;   // then whatever the kind needs
//
// Header only and free of GoogleTest.
#pragma once

#include "qv/src/lib/reflect.h"

// A field of the given kind at offset: no element kind, no union tag, everything else zero.
inline FieldRecord test_field(const char* name, u32 kind, u32 offset, u64 size) {
    FieldRecord f = {};
    f.name = name;
    f.type = kind;
    f.offset = offset;
    f.size = size;
    f.element_kind = FIELD_TYPE_UNKNOWN;
    f.union_tag_field = -1;
    return f;
}
