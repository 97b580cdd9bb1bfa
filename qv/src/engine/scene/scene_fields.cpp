// Which reflected fields a scene row can carry, and the type predicates that choose how a
// cooked column is filled.
#include "qv/src/engine/scene/scene.h"

// Classifies reflected types by walking their field records, and asserts on fields that a scene
// row cannot carry. type_holds and owns_storage search a type recursively, and scene_column_flags
// turns their answers into the flags of a column. The checks are a separate walk: scene_check_type
// and scene_check_field reach nested types by calling each other through check_fields_of. This
// table is indexed by field kind, so its order has to follow the kind values.
static const char* const k_kind_names[27] = {
    "U8",  "U16",  "U32",  "U64",  "I8",   "I16",   "I32",          "I64",   "F32",
    "F64", "B32",  "VEC2", "VEC3", "VEC4", "MAT4",  "STRING",       "FIXED_STRING", "ARRAY",
    "FIXED_ARRAY", "STRUCT", "ENUM", "ASSET_REF", "ENTITY_REF", "BLOB_HEADER", "HANDLE", "UNION", "UNKNOWN",
};

// Kind 26 gives "UNKNOWN"; 27 and above get the fallback text instead of a read past the table,
// which lets scene_check_field print a kind that is out of range.
const char* scene_field_type_name(u32 kind) { return kind < 27 ? k_kind_names[kind] : "out-of-range"; }

b32 scene_type_is_blob(const TypeRecord* t) {
    return t && t->field_count && t->fields[0].type == FIELD_TYPE_BLOB_HEADER;
}

// The reference has to be the whole value: a second field, another size or a non-zero offset makes
// this 0.
b32 scene_type_is_entity_ref(const TypeRecord* t, u32 size) {
    return t && size == 8 && t->field_count == 1 && t->fields[0].type == FIELD_TYPE_ENTITY_REF && t->fields[0].offset == 0;
}

// 1 when a field of kind `want` sits anywhere in the type (arrays, fixed arrays, structs, union members).
static b32 type_holds(const TypeRecord* t, u32 want, u32 depth) {
    // The depth bound ends the walk on a type that contains itself; past 32 levels the answer is
    // "not found".
    if (!t || depth > 32) return 0;
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        if (f->type == want || ((f->type == FIELD_TYPE_ARRAY || f->type == FIELD_TYPE_FIXED_ARRAY) && f->element_kind == want))
            return 1;
        if (f->type == FIELD_TYPE_UNION && f->union_info) {
            for (u64 m = 0; m < f->union_info->member_count; ++m) {
                const UnionMember* u = &f->union_info->members[m];
                if (u->kind == want || type_holds(u->type, want, depth + 1)) return 1;
            }
            continue;
        }
        if (f->is_pointer && f->type == FIELD_TYPE_STRUCT) continue;  // an owned blob keeps its own references
        if (type_holds(f->element_type, want, depth + 1)) return 1;
    }
    return 0;
}

b32 scene_type_has_entity_ref(const TypeRecord* t) { return type_holds(t, FIELD_TYPE_ENTITY_REF, 0); }
b32 scene_type_has_asset_ref(const TypeRecord* t) { return type_holds(t, FIELD_TYPE_ASSET_REF, 0); }

// A dynamic array answers at once, whatever its elements are, because the array itself is the
// storage. Only fixed arrays and structs held by value need a look inside.
static b32 owns_storage(const TypeRecord* t, u32 depth) {
    if (!t || depth > 32) return 0;
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        if (f->type == FIELD_TYPE_ARRAY && f->is_dyn_array) return 1;
        if (f->type == FIELD_TYPE_STRUCT && f->is_pointer) return 1;
        if ((f->type == FIELD_TYPE_FIXED_ARRAY || f->type == FIELD_TYPE_STRUCT) && owns_storage(f->element_type, depth + 1))
            return 1;
    }
    return 0;
}

b32 scene_type_owns_storage(const TypeRecord* t) { return owns_storage(t, 0); }

u32 scene_column_flags(const TypeRecord* t) {
    if (!t) return 0;
    u32 flags = scene_type_has_asset_ref(t) ? SCENE_COLUMN_ASSET_REFS : 0;
    // Either reason is enough. A struct of one F32 and one ENTITY_REF gets SCENE_COLUMN_CONVERT
    // alone; a struct of plain floats gets 0.
    if (scene_type_has_entity_ref(t) || scene_type_owns_storage(t)) flags |= SCENE_COLUMN_CONVERT;
    return flags;
}

static void check_fields_of(const TypeRecord* t) {
    if (!t) return;
    for (u64 i = 0; i < t->field_count; ++i) scene_check_field(&t->fields[i], t->name);
}

// Nested fields are reported under the type that directly declares them, since check_fields_of
// passes that type's name as the owner.
void scene_check_field(const FieldRecord* f, const char* owner) {
    switch (f->type) {
    case FIELD_TYPE_ARRAY:
        QV_ASSERT_MSG(f->is_dyn_array, SCENE_MSG_ARRAY_NOT_DYN, owner, f->name);
        check_fields_of(f->element_type);
        return;
    case FIELD_TYPE_FIXED_ARRAY:
        check_fields_of(f->element_type);
        return;
    case FIELD_TYPE_STRUCT:
        if (f->is_pointer) {
            // The walk stops at an owned pointer: its target only has to begin with a blob header,
            // and the target's own fields are not checked.
            QV_ASSERT_MSG(scene_type_is_blob(f->element_type), SCENE_MSG_OWNED_POINTER, owner, f->name);
            return;
        }
        check_fields_of(f->element_type);
        return;
    case FIELD_TYPE_UNION:
        if (!f->union_info) return;
        for (u64 m = 0; m < f->union_info->member_count; ++m) {
            const UnionMember* u = &f->union_info->members[m];
            QV_ASSERT_MSG(!(u->kind == FIELD_TYPE_STRUCT && scene_type_has_entity_ref(u->type)), SCENE_MSG_UNION_MEMBER,
                          owner, f->name, u->name);
        }
        return;
    case FIELD_TYPE_STRING:
        QV_ASSERT_MSG(0, SCENE_MSG_RUNTIME_STRING, owner, f->name);
        return;
    case FIELD_TYPE_UNKNOWN:
        QV_ASSERT_MSG(0, SCENE_MSG_UNREFLECTED, owner, f->name, owner, owner);
        return;
    default:
        // Kinds without a case of their own pass here as long as they are in range.
        QV_ASSERT_MSG(f->type <= FIELD_TYPE_UNKNOWN, SCENE_MSG_UNSUPPORTED_KIND, owner, f->name,
                      scene_field_type_name(f->type), f->type);
        return;
    }
}

void scene_check_type(const TypeRecord* t) { check_fields_of(t); }
