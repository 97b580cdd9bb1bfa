// The world's console commands, the lookups they share and the world's text dump.
#include "qv/src/engine/ecs/modules/ecs_console.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/ecs/ecs_name.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/lib/fmt_lines.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/reflect_print.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_log.h"

// ---------------------------------------------------------------------------
// Lookups

// Every table with rows whose type holds the component, in table order.
template <typename Fn>
static void each_carrier_table(EcsWorld* w, u64 component, Fn fn) {
    // The callback cannot end the walk, so a search that wants to stop early has to keep its own
    // flag and ignore the later tables.
    for (i32 t = 0; t < w->table_count; ++t) {
        EcsTable* table = ecs_table_get(w, t);
        if (table && table->rows > 0 && ecs_table_has(table, component)) fn(table);
    }
}

// Resolves a name by scanning the types of the existing tables, including those without rows. A
// component that is in no table's type therefore gives 0, the same answer as a null or empty name.
// Ids from 256 up are skipped before their name is asked for.
u64 ecs_component_lookup(EcsWorld* w, const char* name) {
    if (!w || !name || !name[0]) return 0;
    for (i32 t = 0; t < w->table_count; ++t) {
        const EcsTable* table = ecs_table_get(w, t);
        for (i32 k = 0; table && k < table->type.count; ++k) {
            const u64 id = table->type.ids[k];
            if (id < 256 && strcmp(ecs_component_name(w, id), name) == 0) return id;
        }
    }
    return 0;
}

// The strnlen test proves there is a terminator inside the fixed buffer before strcmp reads it. A
// buffer filled to its last byte without one never matches.
static b32 name_equals(const EntityName* n, const char* name) {
    return strnlen(n->name.value, sizeof n->name.value) < sizeof n->name.value && strcmp(n->name.value, name) == 0;
}

// With duplicate names the first match in table order, then row order, wins. Once found is set,
// the row loop ends at once in this table and in the later ones.
EcsEntity ecs_find_by_name(EcsWorld* w, const char* name) {
    if (!w || !name) return 0;
    const u64 id = ecs_entity_name_component(w);
    EcsEntity found = 0;
    each_carrier_table(w, id, [&](EcsTable* table) {
        const i32 column = ecs_table_column_index(table, id);
        for (i32 row = 0; !found && row < table->rows; ++row)
            if (name_equals((const EntityName*)ecs_table_element(table, (u32)row, column), name))
                found = table->entities[row];
    });
    return found;
}

// The field of that name in a reflected type: the first one, or the last one when last is set.
static const FieldRecord* field_named(const TypeRecord* type, const char* name, b32 last) {
    // The two callers differ only when a field name occurs twice: the on/off check takes the
    // first, the set command the last. A null type yields null.
    const FieldRecord* found = nullptr;
    for (u64 i = 0; type && i < type->field_count; ++i) {
        if (strcmp(type->fields[i].name, name) != 0) continue;
        found = &type->fields[i];
        if (!last) break;
    }
    return found;
}

// Reports off only when the entity has the component, the field exists as a b32 and it reads zero.
// Anything absent counts as not off, so an entity without Pickable stays eligible in the nearest
// search.
static b32 field_off(EcsWorld* w, EcsEntity e, u64 component, const char* field) {
    if (!component) return 0;
    const void* value = ecs_get(w, e, component);
    const FieldRecord* f = value ? field_named(ecs_component_reflect(w, component), field, 0) : nullptr;
    if (!f || f->type != FIELD_TYPE_B32) return 0;
    u32 v;
    // Copying the bytes avoids assuming that the field's address is aligned or typed as u32.
    memcpy(&v, (const u8*)value + f->offset, sizeof v);
    return v == 0;
}

b32 ecs_field_is_off(EcsWorld* w, EcsEntity e, const char* component, const char* field) {
    return field_off(w, e, ecs_component_lookup(w, component), field);
}

// The square root is left out because it does not change which distance is smaller: (1, 2, 2)
// against the origin gives 9 rather than 3. Limits compared with this value must be squared too.
static f32 distance_sq(vec3 a, vec3 b) {
    const f32 x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

// Scans the component's tables for the smallest squared distance, passing over tables without
// WorldTransform as a whole. The strict comparison keeps the first entity on a tie, and one whose
// squared distance is not below ECS_NEAREST_NONE is never chosen.
static EcsEntity find_nearest(EcsWorld* w, const char* component, vec3 point, vec3* out, b32 pickable) {
    const u64 id = ecs_component_lookup(w, component);
    if (!id) return 0;
    const u64 world = ecs_transform_ids(w).world;
    // If no table's type holds Pickable this is 0 and the filter below is skipped, which leaves
    // every placed carrier eligible.
    const u64 pickable_id = pickable ? ecs_component_lookup(w, "Pickable") : 0;
    EcsEntity best = 0;
    f32 best_d = ECS_NEAREST_NONE;
    vec3 best_p = {};
    each_carrier_table(w, id, [&](EcsTable* table) {
        const i32 column = ecs_table_column_index(table, world);
        if (column < 0) return;
        for (i32 row = 0; row < table->rows; ++row) {
            const EcsEntity e = table->entities[row];
            if (pickable_id && field_off(w, e, pickable_id, "enabled")) continue;
            const vec3 p = ((const WorldTransform*)ecs_table_element(table, (u32)row, column))->position;
            const f32 d = distance_sq(p, point);
            if (d < best_d) {
                best_d = d;
                best = e;
                best_p = p;
            }
        }
    });
    // The caller's vector is written only on a hit and otherwise keeps its old value.
    if (best && out) *out = best_p;
    return best;
}

EcsEntity ecs_find_nearest_with(EcsWorld* w, const char* component, vec3 point, vec3* out) {
    return find_nearest(w, component, point, out, 0);
}

EcsEntity ecs_find_nearest_pickable(EcsWorld* w, const char* component, vec3 point, vec3* out) {
    return find_nearest(w, component, point, out, 1);
}

// Explains an empty search result by counting carriers and choosing the first message that fits.
// With 5 carriers, 5 of them unplaced, it reports the missing transform; with 2 unplaced and 3
// switched off, it reports the switched-off ones. It only logs and changes nothing in the world.
void ecs_explain_unaddressable(EcsWorld* w, const char* command, const char* component) {
    const u64 id = ecs_component_lookup(w, component);
    if (!id) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_NO_COMPONENT_NAMED, command, component);
        return;
    }
    const u64 world = ecs_transform_ids(w).world;
    const u64 pickable_id = ecs_component_lookup(w, "Pickable");
    u32 carriers = 0, without_transform = 0, off = 0;
    each_carrier_table(w, id, [&](EcsTable* table) {
        const b32 placed = ecs_table_has(table, world);
        for (i32 row = 0; row < table->rows; ++row) {
            ++carriers;
            // An entity without a transform is counted here and not checked for being off, so the
            // two counts never overlap and their sum cannot exceed carriers.
            if (!placed) {
                ++without_transform;
            } else if (field_off(w, table->entities[row], pickable_id, "enabled")) {
                ++off;
            }
        }
    });
    if (!carriers) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_NO_CARRIER, command, component);
    } else if (without_transform == carriers) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_NO_TRANSFORM, command, carriers, component);
    } else if (off) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_SWITCHED_OFF, command, component, off, carriers);
    } else {
        QV_WARN("ecs", ECS_CONSOLE_MSG_UNADDRESSED, command, carriers, component);
    }
}

// ---------------------------------------------------------------------------
// Dumps

static void push_type_list(StringBuilder* sb, EcsWorld* w, const EcsType* type) {
    sb_push_char(sb, '[');
    for (i32 k = 0; k < type->count; ++k) {
        if (k) sb_push_cstr(sb, ", ");
        const char* name = ecs_component_name(w, type->ids[k]);
        // An empty name falls back to the number, so a type holding Camera and an unnamed id 12
        // prints as [Camera, <12>].
        if (name[0]) {
            sb_push_cstr(sb, name);
        } else {
            sb_formatf(sb, "<%>", type->ids[k]);
        }
    }
    sb_push_char(sb, ']');
}

// The words carry their own trailing space because the dump's format puts the term name directly
// behind them; a plain term adds nothing.
static const char* term_op(u8 op) {
    switch (op) {
        case ECS_OP_NOT: return "not ";
        case ECS_OP_OPTIONAL: return "optional ";
        case ECS_OP_OR: return "or ";
        default: return "";
    }
}

static const char* access_name(u32 access, b32 resource) {
    static const char* const names[] = {"default", "in", "out", "inout", "none", "extern_in", "extern_out", "extern_inout"};
    // The access value indexes the array directly, so the order of the names must follow the
    // ECS_ACCESS values. Resources stop at "none", and values outside the range read as "default".
    const u32 known = resource ? ECS_ACCESS_NONE : ECS_ACCESS_EXTERN_INOUT;
    return access >= ECS_ACCESS_IN && access <= known ? names[access] : "default";
}

// Builds the text in memory from the given allocator, so the result must be used before that
// allocator's memory is released. The heading counts all tables, while the list below leaves out
// those without rows.
StringBuilder ecs_world_dump(EcsWorld* w, b32 with_components, Allocator* allocator) {
    StringBuilder sb;
    sb_create(&sb, ECS_DUMP_WORLD_BYTES, allocator);
    sb_formatf(&sb, "ecs world: % entities, % tables, % systems\n", ecs_entity_count(w), w->table_count,
               w->system_count);
    sb_push_cstr(&sb, "\n--- tables ---\n");
    for (i32 t = 0; t < w->table_count; ++t) {
        const EcsTable* table = ecs_table_get(w, t);
        if (!table || table->rows <= 0) continue;
        sb_formatf(&sb, "table %: % entities ", t, table->rows);
        push_type_list(&sb, w, &table->type);
        sb_push_char(&sb, '\n');
        for (i32 row = 0; row < table->rows; ++row) {
            // Only the low 32 bits of the entity id are printed here, so 0x100000007 shows as 7.
            // The dump_entity command prints all 64 bits.
            sb_formatf(&sb, "  entity %\n", (u32)table->entities[row]);
            if (!with_components) continue;
            // This walks columns rather than type ids, so an id without stored data appears in the
            // table's type list but gets no line here.
            for (i32 k = 0; k < table->column_count; ++k) {
                const u64 id = table->columns[k].info->id;
                const char* name = ecs_component_name(w, id);
                const TypeRecord* type = ecs_component_reflect(w, id);
                if (type) {
                    sb_formatf(&sb, "    %\n", name);
                    reflect_print_struct(&sb, ecs_table_element(table, (u32)row, k), type, 3);
                } else {
                    sb_formatf(&sb, "    % (no reflection)\n", name[0] ? name : "?");
                }
            }
        }
    }
    sb_push_cstr(&sb, "\n--- systems ---\n");
    const u64 name_id = ecs_entity_name_component(w);
    for (i32 i = 0; i < w->system_count; ++i) {
        const EcsSystem* s = ecs_system_get(w, (u32)i);
        const EcsQuery* q = s->query;
        // The match list is read only from a cached query. A system with no query or an uncached
        // one prints 0 matched tables and gets no table section.
        const u32 matched = q && q->cached ? q->matches.count : 0;
        sb_formatf(&sb, "system '%' -> % matched tables\n", s->name ? s->name : "(unnamed)", matched);
        // Resource terms are left out of the count so the heading does not stand above an empty
        // list. A non-zero count also implies that q is not null, which the loop below relies on.
        u32 terms = 0;
        for (u32 k = 0; q && k < q->term_count; ++k) terms += !q->terms[k].is_resource;
        if (terms) {
            sb_push_cstr(&sb, "  query:\n");
            for (u32 k = 0; k < q->term_count; ++k) {
                const EcsQueryTerm& term = q->terms[k];
                if (term.is_resource) continue;
                const char* name = term.id < 256 ? ecs_component_name(w, term.id) : "";
                sb_formatf(&sb, "    %% [%]\n", term_op(term.op), name[0] ? name : "?", access_name(term.access, 0));
            }
        }
        if (s->resource_count) {
            sb_push_cstr(&sb, "  resources:\n");
            for (u32 k = 0; k < s->resource_count; ++k) {
                const EcsSystemResourceTerm& r = s->resource_terms[k];
                // Resource ids start at 1: 0 means none, and an id equal to resource_count is
                // still valid. With 3 resources, ids 1 to 3 are looked up and 4 prints as "?".
                const EcsResource* rec =
                    r.id && (i32)r.id <= w->resource_count ? ecs_resource_record(w, r.id) : nullptr;
                const char* name = rec && rec->name && rec->name[0] ? rec->name : "?";
                sb_formatf(&sb, "    % [%]\n", name, access_name(r.access, 1));
            }
        }
        // A non-zero count means q exists and is cached, so its match list can be followed without
        // another check.
        if (!matched) continue;
        sb_push_cstr(&sb, "  tables:\n");
        for (const EcsQueryMatch* m = q->matches.first; m; m = m->next) {
            const EcsTable* table = m->table;
            sb_formatf(&sb, "    (% entities) ", table->rows);
            push_type_list(&sb, w, &table->type);
            sb_push_char(&sb, '\n');
            const i32 name_column = ecs_table_column_index(table, name_id);
            for (i32 row = 0; row < table->rows; ++row) {
                const u32 index = (u32)table->entities[row];
                const EntityName* n =
                    name_column >= 0 ? (const EntityName*)ecs_table_element(table, (u32)row, name_column) : nullptr;
                if (n && n->name.len) {
                    // Names come from outside (a dropped model's submesh names): the log keeps a
                    // dump's lines as they stand, so a name is escaped where the dump embeds it.
                    sb_formatf(&sb, "      entity % '", index);
                    // The stored len only decides whether there is a name; the length printed is
                    // measured within the buffer, so a wrong len cannot carry the read past its
                    // end.
                    log_escape_push(&sb, n->name.value, strnlen(n->name.value, sizeof n->name.value));
                    sb_push_str(&sb, "'\n", 2);
                } else {
                    sb_formatf(&sb, "      entity %\n", index);
                }
            }
        }
    }
    return sb;
}

// A null or empty path sends the text to the log and counts as success; only a failed file write
// returns 0. The text must be null-terminated, since its length is taken with strlen.
b32 ecs_dump_emit(const char* path, const char* text) {
    if (!path || !path[0]) {
        QV_INFO("ecs", ECS_CONSOLE_MSG_DUMP_LOG, fmt_lines(text));
        return 1;
    }
    if (!os_write_file(path, text, strlen(text))) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_DUMP_FAILED, path);
        return 0;
    }
    QV_INFO("ecs", ECS_CONSOLE_MSG_DUMP_FILE, path);
    return 1;
}

// ---------------------------------------------------------------------------
// Commands

EcsWorld* ecs_console_world(const char* command, const char* tag) {
    // Commands act on the world that was flushed last. When there is none the warning is logged
    // here, so callers just return on null.
    EcsWorld* w = ecs_last_flushed_world();
    if (!w) QV_WARN(tag, ECS_CONSOLE_MSG_NO_WORLD, command);
    return w;
}

static EcsWorld* flushed_world(const char* command) { return ecs_console_world(command, "ecs"); }

static void cmd_find(QvCommandContext* ctx, void*) {
    EcsWorld* w = flushed_world("find");
    if (!w) return;
    vec3 p = {};
    // The whole argument is taken as the component name, and nearest means nearest to the world
    // origin.
    const EcsEntity e = ecs_find_nearest_with(w, ctx->args, vec3{0, 0, 0}, &p);
    if (!e) {
        ecs_explain_unaddressable(w, "find", ctx->args);
        return;
    }
    QV_INFO("ecs", ECS_CONSOLE_MSG_FIND, ctx->args, (u64)e, p.x, p.y, p.z);
}

// Stores value into a scalar of the given kind; 0 for a kind that is not a scalar.
static b32 store_scalar(void* at, u32 kind, f64 v) {
    // Converting an out-of-range f64 to an integer is undefined in C++, so each case tests the
    // range before its cast. The upper bounds are exclusive because 2^63 itself does not fit an
    // i64. NaN fails both comparisons and takes the fallback: 3e9 or NaN stored as an i32 gives
    // INT32_MIN.
    const f64 two31 = 2147483648.0, two63 = 9223372036854775808.0;
    switch (kind) {
        case FIELD_TYPE_I32: {
            const i32 x = v >= -two31 && v < two31 ? (i32)v : INT32_MIN;
            memcpy(at, &x, 4);
            return 1;
        }
        case FIELD_TYPE_I64: {
            const i64 x = v >= -two63 && v < two63 ? (i64)v : INT64_MIN;
            memcpy(at, &x, 8);
            return 1;
        }
        case FIELD_TYPE_U32: {
            // Going through i64 makes the value wrap to its low 32 bits: -1 becomes 4294967295 and
            // 4294967297 becomes 1. Values outside the i64 range end as 0, the low half of
            // INT64_MIN.
            const i64 x = v >= -two63 && v < two63 ? (i64)v : INT64_MIN;
            const u32 low = (u32)(u64)x;
            memcpy(at, &low, 4);
            return 1;
        }
        case FIELD_TYPE_U64: {
            u64 x;
            // Values from 2^63 up to but not including 2^64 fit only a u64 and are cast directly.
            // The rest go through i64, so -1 sets all 64 bits, and NaN or anything larger gives
            // 2^63.
            if (v >= two63 && v < 2 * two63) {
                x = (u64)v;
            } else {
                x = (u64)(v >= -two63 && v < two63 ? (i64)v : INT64_MIN);
            }
            memcpy(at, &x, 8);
            return 1;
        }
        case FIELD_TYPE_F32: {
            const f32 x = (f32)v;
            memcpy(at, &x, 4);
            return 1;
        }
        case FIELD_TYPE_F64: memcpy(at, &v, 8); return 1;
        case FIELD_TYPE_B32: {
            // Comparing instead of casting keeps fractions true: 0.25 stores 1. NaN fails both
            // comparisons and stores 0.
            const u32 x = (v < 0 || v > 0) ? 1 : 0;
            memcpy(at, &x, 4);
            return 1;
        }
        default: return 0;
    }
}

// The longest name accepted on either side of the dot; the buffers add one byte for the
// terminator.
#define SET_NAME_MAX 95u

// Parses component.field=value, with an optional [index] after the field, and writes the number
// into that field on every entity that has the component. Syntax, number, component, field and
// index are all checked before the first write.
static void cmd_set(QvCommandContext* ctx, void*) {
    EcsWorld* w = flushed_world("set");
    if (!w) return;
    const char* arg = ctx->args;
    const char* dot = strchr(arg, '.');
    // The '=' is searched for behind the first dot, so a dot inside the number does no harm:
    // Pos.x=1.5 splits into Pos, x and 1.5.
    const char* eq = dot ? strchr(dot + 1, '=') : nullptr;
    if (!dot || !eq || (u32)(dot - arg) > SET_NAME_MAX || (u32)(eq - dot - 1) > SET_NAME_MAX) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_SET_SYNTAX, arg);
        return;
    }
    char component[SET_NAME_MAX + 1], field_text[SET_NAME_MAX + 1];
    memcpy(component, arg, (size_t)(dot - arg));
    component[dot - arg] = 0;
    memcpy(field_text, dot + 1, (size_t)(eq - dot - 1));
    field_text[eq - dot - 1] = 0;
    const char* value_text = eq + 1;
    f64 value = 0;
    if (!cstr_parse_f64(value_text, &value)) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_SET_NUMBER, value_text);
        return;
    }
    const u64 id = ecs_component_lookup(w, component);
    if (!id) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_SET_NO_COMPONENT, component);
        return;
    }
    const TypeRecord* type = ecs_component_reflect(w, id);
    if (!type) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_SET_NOT_REFLECTED, component);
        return;
    }
    // -1 stands for no usable index. The range test precedes the cast, which drops the fraction,
    // so 2.7 selects element 2. Cutting the text at the bracket leaves the bare field name for the
    // lookup.
    i64 index = -1;
    char* bracket = strchr(field_text, '[');
    if (bracket) {
        f32 at = 0;
        if (cstr_parse_f32(bracket + 1, &at) && at >= -2147483648.0f && at < 2147483648.0f) index = (i64)at;
        *bracket = 0;
    }
    const FieldRecord* f = field_named(type, field_text, 1);
    if (!f) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_SET_NO_FIELD, component, field_text);
        return;
    }
    u64 offset = f->offset;
    u32 kind = f->type;
    if (index >= 0 && f->type == FIELD_TYPE_FIXED_ARRAY) {
        // An element past the array would be written outside the component.
        if ((u64)index >= f->array_count) {
            QV_WARN("ecs", ECS_CONSOLE_MSG_SET_INDEX, index, f->array_count, field_text);
            return;
        }
        // Elements without a type record are taken as 4 bytes wide. For a field at offset 16 with
        // elements_offset 0 and 12-byte elements, index 2 lands at 16 + 0 + 24 = 40. The kind then
        // becomes that of the element, not of the array.
        const u64 element = f->element_type ? f->element_type->size : 4;
        offset += f->elements_offset + (u64)index * element;
        kind = f->element_kind;
    }
    u32 count = 0;
    for (i32 t = 0; t < w->table_count; ++t) {
        EcsTable* table = ecs_table_get(w, t);
        if (!table || !ecs_table_has(table, id)) continue;
        for (i32 row = 0; row < table->rows; ++row) {
            const EcsEntity e = table->entities[row];
            u8* data = (u8*)ecs_get(w, e, id);
            if (!data) continue;
            // Offset and kind are the same for all rows, so a field that is not a scalar is
            // refused at the first element, before anything has been changed.
            if (!store_scalar(data + offset, kind, value)) {
                QV_WARN("ecs", ECS_CONSOLE_MSG_SET_NOT_SCALAR, field_text);
                return;
            }
            // Writing through the pointer does not stamp the column, so the change has to be
            // reported separately.
            ecs_mark_changed(w, e, id);
            ++count;
        }
    }
    // A count of 0 is still reported as done and takes the plural ending. The value is narrowed to
    // f32 for the message only.
    QV_INFO("ecs", ECS_CONSOLE_MSG_SET_DONE, component, field_text, (f32)value, count, count == 1 ? "y" : "ies");
}

static void cmd_dump_world(QvCommandContext* ctx, void*) {
    EcsWorld* w = flushed_world("dump_world");
    if (!w) return;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const StringBuilder sb = ecs_world_dump(w, 0, &s.allocator);
    // The text lives in scratch memory, so it must be written out before the scratch scope ends.
    ecs_dump_emit(ctx->args, sb_data(&sb));
    tctx_temp_end(&s.temp);
}

#define DUMP_ENTITY_ARG_MAX 191u

// Takes a name, optionally followed by '|' and a file path: Lamp|out.txt writes to out.txt, while
// Lamp alone goes to the log. Name and path share one buffer, and anything past 191 bytes is cut
// off.
static void cmd_dump_entity(QvCommandContext* ctx, void*) {
    EcsWorld* w = flushed_world("dump_entity");
    if (!w) return;
    char name[DUMP_ENTITY_ARG_MAX + 1];
    const size_t n = strnlen(ctx->args, DUMP_ENTITY_ARG_MAX);
    memcpy(name, ctx->args, n);
    name[n] = 0;
    const char* path = nullptr;
    if (char* bar = strchr(name, '|')) {
        *bar = 0;
        // The path points into the local name buffer, so it stays valid only until this function
        // returns.
        path = bar + 1;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    StringBuilder sb;
    sb_create(&sb, ECS_DUMP_ENTITY_BYTES, &s.allocator);
    const u64 name_id = ecs_entity_name_component(w);
    const EcsTransformIds tr = ecs_transform_ids(w);
    const u64 visibility = ecs_component_find_by_hash(w, reflect_type_hash("EcsVisibility"));
    u32 matched = 0;
    // Unlike ecs_find_by_name, this does not stop at the first hit: all entities sharing the name
    // are dumped, each under its own id.
    each_carrier_table(w, name_id, [&](EcsTable* table) {
        const i32 column = ecs_table_column_index(table, name_id);
        for (i32 row = 0; row < table->rows; ++row) {
            if (!name_equals((const EntityName*)ecs_table_element(table, (u32)row, column), name)) continue;
            const EcsEntity e = table->entities[row];
            ++matched;
            sb_formatf(&sb, "entity % name=", (u64)e);
            log_escape_push(&sb, name, strlen(name));
            sb_push_char(&sb, '\n');
            const WorldTransform* wt = (const WorldTransform*)ecs_get(w, e, tr.world);
            if (wt) {
                sb_formatf(&sb, "  world pos % % %  scale % % %\n", wt->position.x, wt->position.y, wt->position.z,
                           wt->scale.x, wt->scale.y, wt->scale.z);
            } else {
                sb_push_cstr(&sb, "  no WorldTransform\n");
            }
            // The component's first 32 bits are read as the visible flag. An id of 0 prints the
            // same ABSENT line as an entity that lacks the component.
            const u32* vis = visibility ? (const u32*)ecs_get(w, e, visibility) : nullptr;
            sb_formatf(&sb, "  EcsVisibility: %\n",
                       !vis ? "ABSENT - renderer will not sync this" : (vis[0] ? "visible" : "hidden"));
            for (i32 k = 0; k < table->type.count; ++k) {
                const u64 id = table->type.ids[k];
                const TypeRecord* type = id < 256 ? ecs_component_reflect(w, id) : nullptr;
                // Components without reflection or without fields are passed over silently,
                // whereas the world dump prints a line for those it cannot reflect.
                const void* value = type && type->field_count ? ecs_get(w, e, id) : nullptr;
                if (value) reflect_print_struct(&sb, value, type, 1);
            }
        }
    });
    // The miss is reported through the same output as a dump, so when a path was given the file is
    // still written and holds this message.
    if (!matched) {
        sb_push_cstr(&sb, "no entity named '");
        log_escape_push(&sb, name, strlen(name));
        sb_push_str(&sb, "'\n", 2);
    }
    ecs_dump_emit(path, sb_data(&sb));
    tctx_temp_end(&s.temp);
}

#define TELEPORT_NAME_MAX 191u

// Reads one coordinate ending at a ',' (required when need_comma) or the end; *next follows it.
static b32 read_coordinate(const char* text, f32* out, b32 need_comma, const char** next) {
    const char* comma = strchr(text, ',');
    if (need_comma && !comma) return 0;
    char buf[64];
    const size_t n = comma ? (size_t)(comma - text) : strlen(text);
    // Empty text and text of 64 bytes or more are refused, which leaves room for the terminator.
    // In "1,,3" the second coordinate is empty, so the read fails there.
    if (n == 0 || n >= sizeof buf) return 0;
    memcpy(buf, text, n);
    buf[n] = 0;
    *next = comma ? comma + 1 : text + n;
    return cstr_parse_f32(buf, out);
}

// Expects name:x,y,z, as in Lamp:1,2.5,-3. The name ends at the first colon and must not be empty.
static void cmd_teleport(QvCommandContext* ctx, void*) {
    EcsWorld* w = flushed_world("teleport");
    if (!w) return;
    const char* arg = ctx->args;
    const char* colon = strchr(arg, ':');
    vec3 p = {};
    const char* rest = colon ? colon + 1 : nullptr;
    // The order of this chain matters: rest is null without a colon, so colon is tested first, and
    // each read moves rest to the text that the next one parses. A name has at most 190 bytes
    // here, which fits the buffer below.
    const b32 ok = colon && colon > arg && (u32)(colon - arg) < TELEPORT_NAME_MAX && rest[0] &&
                   read_coordinate(rest, &p.x, 1, &rest) && read_coordinate(rest, &p.y, 1, &rest) &&
                   read_coordinate(rest, &p.z, 0, &rest);
    if (!ok) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_TELEPORT_SYNTAX, arg);
        return;
    }
    char name[TELEPORT_NAME_MAX + 1];
    memcpy(name, arg, (size_t)(colon - arg));
    name[colon - arg] = 0;
    // When several entities share the name, only the first one found is moved.
    const EcsEntity e = ecs_find_by_name(w, name);
    if (!e) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_TELEPORT_NO_ENTITY, name);
        return;
    }
    const EcsTransformIds tr = ecs_transform_ids(w);
    WorldTransform* wt = (WorldTransform*)ecs_get(w, e, tr.world);
    LocalTransform* lt = (LocalTransform*)ecs_get(w, e, tr.local);
    // One of the two transforms is enough. Each one present gets the same position and its own
    // change mark.
    if (!wt && !lt) {
        QV_WARN("ecs", ECS_CONSOLE_MSG_TELEPORT_NO_TRANSFORM, name);
        return;
    }
    if (wt) {
        wt->position = p;
        ecs_mark_changed(w, e, tr.world);
    }
    if (lt) {
        lt->position = p;
        ecs_mark_changed(w, e, tr.local);
    }
    QV_INFO("ecs", ECS_CONSOLE_MSG_TELEPORT, name, p.x, p.y, p.z);
}

// The handlers ignore their second parameter, so null is registered for it. Each one looks up the
// world when it runs, so registration does not need a world to exist.
void ecs_console_register() {
    qv_command_register("find", cmd_find, nullptr);
    qv_command_register("set", cmd_set, nullptr);
    qv_command_register("dump_world", cmd_dump_world, nullptr);
    qv_command_register("dump_entity", cmd_dump_entity, nullptr);
    qv_command_register("teleport", cmd_teleport, nullptr);
}
