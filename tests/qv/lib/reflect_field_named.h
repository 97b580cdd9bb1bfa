// The field of a reflected type with the given name, or null.
#pragma once

#include <string.h>

#include "qv/src/lib/reflect.h"

inline const FieldRecord* field_named(const TypeRecord* t, const char* name) {
    for (u64 i = 0; i < t->field_count; i++)
        if (strcmp(t->fields[i].name, name) == 0) return &t->fields[i];
    return nullptr;
}
