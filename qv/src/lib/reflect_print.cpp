/*
 * Turns raw memory into text by walking the field records of its type, with each value read at
 * base plus field offset and appended to a StringBuilder. One path writes a single line with field
 * names, recursing into embedded records; the other writes an indented block, where
 * print_field_block_value and reflect_print_struct call each other for nested records. Small flat
 * types shrink to a parenthesised tuple in the block form. The buffer and logging entry points
 * wrap these walks around a fixed buffer, and the type and enumeration reports are built straight
 * from the records. The field records must describe the memory exactly, since offsets, kinds and
 * storage flags are used as given.
 */
#include "qv/src/lib/reflect_print.h"

#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/fmt_lines.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_log.h"

// Size in bytes of the stack buffer that each logging function below formats into; a longer report
// is cut rather than grown.
#define REFLECT_LOG_BUFFER 4096

// Values are read by copying: blob fields need not be aligned for their type.
template <typename T>
static T load(const u8* p) {
    // T must be trivially copyable, because the bytes are copied without running a constructor.
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

static void push_indent(StringBuilder* sb, u32 levels) {
    for (u32 i = 0; i < levels; i++) {
        sb_push_str(sb, "  ", 2);
    }
}

static void push_i64(StringBuilder* sb, i64 v) {
    // The longest i64, -9223372036854775808, takes 20 characters, so 24 bytes hold any value.
    char buf[24];
    const u32 n = i64_to_dec(v, buf);
    sb_push_str(sb, buf, n);
}

static void push_fixed(StringBuilder* sb, f64 v, i32 decimals) {
    char buf[FORMAT_DOUBLE_CAPACITY];
    const u32 n = format_double(v, buf, decimals, 1);
    sb_push_str(sb, buf, n);
}

// vec2 … vec4: "(" components joined by ", " ")".
static void push_vector(StringBuilder* sb, const u8* p, u32 components, i32 decimals) {
    sb_push_char(sb, '(');
    for (u32 i = 0; i < components; i++) {
        if (i > 0) {
            sb_push_str(sb, ", ", 2);
        }
        // Components are packed f32 values 4 bytes apart, so a vec3 is read at offsets 0, 4 and 8.
        push_fixed(sb, (f64)load<f32>(p + 4 * i), decimals);
    }
    sb_push_char(sb, ')');
}

// A string value is outside text (a blob's, a dropped file's): its control bytes are escaped here,
// as the log escapes its arguments, since the dumps reach the log as reports that keep their lines.
static void push_quoted(StringBuilder* sb, const char* text, u32 len) {
    sb_push_char(sb, '"');
    log_escape_push(sb, text, len);
    sb_push_char(sb, '"');
}

// A string field in any of its three storages. Only a character pointer can be null.
static void push_string_field(StringBuilder* sb, const u8* p, const FieldRecord* f, const char* null_text) {
    // The blob form stores an offset counted from the address of the StringBlob itself. The text
    // is therefore found from p, never from the local copy s, and an empty string does not use its
    // offset at all.
    if (f->is_blob_string) {
        const StringBlob s = load<StringBlob>(p);
        push_quoted(sb, s.len ? (const char*)p + s.offset : "", s.len);
        return;
    }
    const char* text = load<const char*>(p);
    if (!text) {
        sb_push_cstr(sb, null_text);
        return;
    }
    // Both remaining storages begin with the text pointer, which is why it could be loaded before
    // telling them apart. A bare pointer needs NUL-terminated text for strlen, while a String
    // supplies its own length.
    if (f->is_pointer) {
        push_quoted(sb, text, (u32)strlen(text));
    } else {
        push_quoted(sb, text, load<String>(p).len);
    }
}

// Element count of an array field by its layout.
static u64 array_field_count(const u8* p, const FieldRecord* f) {
    if (f->is_dyn_array) {
        // A dynamic array keeps its count in the second u32, unlike the plain array at the end,
        // which has it in the first.
        return load<u32>(p + 4);
    }
    if (f->is_blob_array) {
        const BlobPtr b = load<BlobPtr>(p);
        // A blob array records its size in bytes, so 48 bytes of 16-byte elements count as 3. An
        // element size of zero gives 0 instead of a division by zero.
        return b.type_size ? b.size / b.type_size : 0;
    }
    return load<u32>(p);
}

// Tells whether a kind may appear in a one-line tuple. The switch lists the exceptions, so a kind
// newly added to the enumeration counts as simple until it is named here.
static b32 kind_is_simple(u32 kind) {
    switch (kind) {
        case FIELD_TYPE_STRING:
        case FIELD_TYPE_ARRAY:
        case FIELD_TYPE_FIXED_ARRAY:
        case FIELD_TYPE_STRUCT:
        case FIELD_TYPE_BLOB_HEADER:
        case FIELD_TYPE_UNKNOWN:
            return 0;
        default:
            return 1;
    }
}

// Chooses between tuple and block in the multi-line form. Three f32 fields make a tuple, but one
// string among them forces a block, and so does a type with no fields.
static b32 type_is_simple(const TypeRecord* t) {
    if (t->field_count < 1 || t->field_count > 8) {
        return 0;
    }
    for (u64 i = 0; i < t->field_count; i++) {
        if (!kind_is_simple(t->fields[i].type)) {
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Inline form

static void inline_field_value(StringBuilder* sb, const u8* p, const FieldRecord* f) {
    // Kinds with no case here, such as fixed arrays, handles, asset references and entity
    // references, end in the default and print "?", although reflect_print_value has a notation
    // for them.
    switch (f->type) {
        case FIELD_TYPE_U8: sb_push_u64(sb, load<u8>(p)); break;
        case FIELD_TYPE_U16: sb_push_u64(sb, load<u16>(p)); break;
        case FIELD_TYPE_U32: sb_push_u64(sb, load<u32>(p)); break;
        case FIELD_TYPE_U64: sb_push_u64(sb, load<u64>(p)); break;
        case FIELD_TYPE_I8: push_i64(sb, load<i8>(p)); break;
        case FIELD_TYPE_I16: push_i64(sb, load<i16>(p)); break;
        case FIELD_TYPE_I32: push_i64(sb, load<i32>(p)); break;
        case FIELD_TYPE_I64: push_i64(sb, load<i64>(p)); break;
        case FIELD_TYPE_F32: push_fixed(sb, (f64)load<f32>(p), 2); break;
        // The value passes through f32 first, so it is printed with f32 precision: 16777217.0 is
        // rounded to 16777216.0 before formatting.
        case FIELD_TYPE_F64: push_fixed(sb, (f64)(f32)load<f64>(p), 2); break;
        case FIELD_TYPE_B32: sb_push_cstr(sb, load<u32>(p) ? "true" : "false"); break;
        case FIELD_TYPE_VEC2: push_vector(sb, p, 2, 1); break;
        case FIELD_TYPE_VEC3: push_vector(sb, p, 3, 1); break;
        case FIELD_TYPE_VEC4: push_vector(sb, p, 4, 1); break;
        case FIELD_TYPE_MAT4: sb_push_cstr(sb, "[mat4]"); break;
        case FIELD_TYPE_STRING: push_string_field(sb, p, f, "null"); break;
        case FIELD_TYPE_ARRAY:
            sb_push_char(sb, '[');
            sb_push_u64(sb, array_field_count(p, f));
            sb_push_char(sb, ']');
            break;
        case FIELD_TYPE_STRUCT:
            // A pointer field holds an address (or a blob offset), not the record.
            if (f->element_type && !f->is_pointer) {
                // The recursion ends because an embedded record lies inside its parent by value,
                // and a type cannot contain itself that way.
                reflect_print_inline(sb, p, f->element_type);
            } else {
                sb_push_cstr(sb, "{...}");
            }
            break;
        case FIELD_TYPE_ENUM: {
            const i32 v = load<i32>(p);
            const EnumRecord* e = f->enum_type;
            if (e) {
                for (u64 i = 0; i < e->count; i++) {
                    // Only the first entry with the matching value is considered, so among entries
                    // sharing a value the earliest one names it.
                    if (e->entries[i].value == v) {
                        if (e->entries[i].name) {
                            sb_push_cstr(sb, e->entries[i].name);
                            return;
                        }
                        // This break leaves only the loop, so a matching entry without a name goes
                        // on to the numeric form below, as does a value with no entry.
                        break;
                    }
                }
            }
            push_i64(sb, v);
            break;
        }
        default: sb_push_char(sb, '?'); break;
    }
}

// A null type appends nothing, while a null value appends "null". A type without fields gives
// braces with two spaces between them, because the opening and closing pieces each carry one.
void reflect_print_inline(StringBuilder* sb, const void* value, const TypeRecord* type) {
    if (!sb || !type) {
        return;
    }
    if (!value) {
        sb_push_cstr(sb, "null");
        return;
    }
    const u8* base = (const u8*)value;
    sb_push_str(sb, "{ ", 2);
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        if (i > 0) {
            sb_push_str(sb, ", ", 2);
        }
        sb_push_cstr(sb, f->name);
        sb_push_str(sb, ": ", 2);
        inline_field_value(sb, base + f->offset, f);
    }
    sb_push_str(sb, " }", 2);
}

// ---------------------------------------------------------------------------
// Multi-line form

void reflect_print_value(StringBuilder* sb, const void* value, u32 kind) {
    if (!sb) {
        return;
    }
    if (!value) {
        sb_push_cstr(sb, "<unknown>");
        return;
    }
    const u8* p = (const u8*)value;
    // Only the kind is known here, not the field record. Enumerations therefore print as a number,
    // records as a placeholder, and strings and arrays are read in one assumed layout; field_value
    // handles the other layouts.
    switch (kind) {
        case FIELD_TYPE_U8: sb_push_u64(sb, load<u8>(p)); break;
        case FIELD_TYPE_U16: sb_push_u64(sb, load<u16>(p)); break;
        case FIELD_TYPE_U32: sb_push_u64(sb, load<u32>(p)); break;
        case FIELD_TYPE_U64: sb_push_u64(sb, load<u64>(p)); break;
        case FIELD_TYPE_I8: push_i64(sb, load<i8>(p)); break;
        case FIELD_TYPE_I16: push_i64(sb, load<i16>(p)); break;
        case FIELD_TYPE_I32: push_i64(sb, load<i32>(p)); break;
        case FIELD_TYPE_I64: push_i64(sb, load<i64>(p)); break;
        case FIELD_TYPE_F32: push_fixed(sb, (f64)load<f32>(p), 3); break;
        case FIELD_TYPE_F64: push_fixed(sb, (f64)(f32)load<f64>(p), 3); break;
        case FIELD_TYPE_B32: sb_push_cstr(sb, load<u32>(p) ? "true" : "false"); break;
        case FIELD_TYPE_VEC2: push_vector(sb, p, 2, 2); break;
        case FIELD_TYPE_VEC3: push_vector(sb, p, 3, 2); break;
        case FIELD_TYPE_VEC4: push_vector(sb, p, 4, 2); break;
        case FIELD_TYPE_MAT4: sb_push_cstr(sb, "[mat4]"); break;
        case FIELD_TYPE_STRING: {
            const char* text = load<const char*>(p);
            if (text) {
                push_quoted(sb, text, (u32)strlen(text));
            } else {
                sb_push_cstr(sb, "(null)");
            }
            break;
        }
        case FIELD_TYPE_ARRAY:
            sb_push_char(sb, '[');
            sb_push_u64(sb, load<u32>(p));
            sb_push_cstr(sb, " elements]");
            break;
        case FIELD_TYPE_FIXED_ARRAY: sb_push_cstr(sb, "<fixed_array>"); break;
        case FIELD_TYPE_STRUCT: sb_push_cstr(sb, "{...}"); break;
        case FIELD_TYPE_ENUM: sb_formatf(sb, "<enum:%>", load<i32>(p)); break;
        case FIELD_TYPE_ASSET_REF: {
            const u64 h = load<u64>(p + offsetof(BlobAssetRef, handle));
            // A zero upper half marks the reference as unresolved, whatever the lower half holds.
            // Otherwise the lower half is printed first: 0x0000000300000007 gives asset(7:3).
            if ((h >> 32) == 0) {
                sb_push_cstr(sb, "<unresolved>");
            } else {
                sb_formatf(sb, "asset(%:%)", (u32)h, (u32)(h >> 32));
            }
            break;
        }
        case FIELD_TYPE_ENTITY_REF: {
            const u64 id = load<u64>(p);
            if (id == 0) {
                sb_push_cstr(sb, "<none>");
            } else {
                sb_formatf(sb, "entity(%)", id);
            }
            break;
        }
        case FIELD_TYPE_HANDLE: {
            const u64 h = load<u64>(p);
            // The same split as for asset references: only the upper half decides whether there is
            // something to print.
            if ((h >> 32) == 0) {
                sb_push_cstr(sb, "<none>");
            } else {
                sb_formatf(sb, "handle(%:%)", (u32)h, (u32)(h >> 32));
            }
            break;
        }
        default: sb_push_cstr(sb, "<unknown>"); break;
    }
}

// The value printer with the field's storage taken into account for strings and arrays.
static void field_value(StringBuilder* sb, const u8* p, const FieldRecord* f) {
    // Strings and arrays are caught before reflect_print_value, which could not tell a blob string
    // or a dynamic array from the plain layout.
    if (f->type == FIELD_TYPE_STRING) {
        push_string_field(sb, p, f, "(null)");
    } else if (f->type == FIELD_TYPE_ARRAY) {
        sb_push_char(sb, '[');
        sb_push_u64(sb, array_field_count(p, f));
        sb_push_cstr(sb, " elements]");
    } else {
        reflect_print_value(sb, p, f->type);
    }
}

// Writes the values without their names, in field order, so two f32 fields give (1.500, 2.000).
// Callers normally check first that the fields are simple; the values themselves go through
// field_value.
static void print_tuple(StringBuilder* sb, const u8* base, const TypeRecord* t) {
    sb_push_char(sb, '(');
    for (u64 i = 0; i < t->field_count; i++) {
        if (i > 0) {
            sb_push_str(sb, ", ", 2);
        }
        field_value(sb, base + t->fields[i].offset, &t->fields[i]);
    }
    sb_push_char(sb, ')');
}

static void print_fixed_array_element(StringBuilder* sb, const u8* p, const FieldRecord* f, u64 element_size) {
    const TypeRecord* et = f->element_type;
    // An element type without fields stands for a plain value, so the kind comes from the field
    // record. The caller has already made sure that element_type is not null.
    if (et->field_count == 0) {
        u32 kind = f->element_kind;
        // With no recorded kind, the element size picks a float notation: 12 bytes print as a
        // vec3. Any other size keeps the unknown kind and prints "<unknown>".
        if (kind == FIELD_TYPE_UNKNOWN) {
            switch (element_size) {
                case 4: kind = FIELD_TYPE_F32; break;
                case 8: kind = FIELD_TYPE_VEC2; break;
                case 12: kind = FIELD_TYPE_VEC3; break;
                case 16: kind = FIELD_TYPE_VEC4; break;
                default: break;
            }
        }
        reflect_print_value(sb, p, kind);
        return;
    }
    // Same limits as type_is_simple; zero fields were dealt with above. A larger or nested element
    // becomes a placeholder, which keeps each array element on one line.
    b32 plain = et->field_count <= 8;
    for (u64 i = 0; plain && i < et->field_count; i++) {
        plain = kind_is_simple(et->fields[i].type);
    }
    if (plain) {
        print_tuple(sb, p, et);
    } else {
        sb_push_cstr(sb, "{...}");
    }
}

// Writes what follows "name: " on a field line. `indent` is the level of the enclosing record, not
// of the field, so nested output has to add to it.
static void print_field_block_value(StringBuilder* sb, const u8* base, const FieldRecord* f, u32 indent) {
    const u8* p = base + f->offset;
    if (f->type == FIELD_TYPE_STRUCT && f->element_type && !f->is_pointer) {
        if (type_is_simple(f->element_type)) {
            print_tuple(sb, p, f->element_type);
        } else {
            // The nested block starts on its own line because reflect_print_struct writes its own
            // indentation and type name first.
            sb_push_char(sb, '\n');
            reflect_print_struct(sb, p, f->element_type, indent + 1);
        }
        return;
    }
    // The count test also protects the division below. A fixed array without an element type or
    // with no elements falls through to field_value and prints "<fixed_array>".
    if (f->type == FIELD_TYPE_FIXED_ARRAY && f->element_type && f->array_count != 0) {
        sb_push_char(sb, '[');
        sb_push_u64(sb, f->array_count);
        sb_push_str(sb, "]\n", 2);
        // The distance between elements is derived from the field size: 48 bytes with a count of 4
        // gives 12 bytes each.
        const u64 element_size = f->size / f->array_count;
        const u8* first = p + f->elements_offset;
        for (u64 i = 0; i < f->array_count; i++) {
            if (i > 0) {
                sb_push_char(sb, '\n');
            }
            // Field names stand at indent + 1, so elements go one level deeper.
            push_indent(sb, indent + 2);
            print_fixed_array_element(sb, first + i * element_size, f, element_size);
        }
        return;
    }
    field_value(sb, p, f);
}

void reflect_print_struct(StringBuilder* sb, const void* value, const TypeRecord* type, u32 indent) {
    if (!sb || !type) {
        return;
    }
    push_indent(sb, indent);
    // The name is written before the null check, so a null value still shows which type was
    // expected.
    sb_push_cstr(sb, type->name);
    if (!value) {
        sb_push_cstr(sb, " null\n");
        return;
    }
    const u8* base = (const u8*)value;
    // The simple form ends its line here, so the block code below only sees types that need one
    // line per field.
    if (type_is_simple(type)) {
        sb_push_char(sb, ' ');
        print_tuple(sb, base, type);
        sb_push_char(sb, '\n');
        return;
    }
    sb_push_str(sb, " {\n", 3);
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        push_indent(sb, indent + 1);
        sb_push_cstr(sb, f->name);
        sb_push_str(sb, ": ", 2);
        print_field_block_value(sb, base, f, indent);
        sb_push_char(sb, '\n');
    }
    push_indent(sb, indent);
    sb_push_str(sb, "}\n", 2);
}

// ---------------------------------------------------------------------------
// Buffer form and logging

u32 reflect_print_to_buffer(char* buffer, u32 capacity, const void* value, const TypeRecord* type) {
    if (!buffer || capacity == 0) {
        return 0;
    }
    StringBuilder sb;
    // The builder writes straight into the caller's buffer, so nothing has to be copied at the
    // end. With a null type it stays empty and the result is 0.
    sb_init(&sb, buffer, capacity);
    if (type) {
        sb_push_cstr(&sb, type->name);
        sb_push_char(&sb, ' ');
        reflect_print_inline(&sb, value, type);
    }
    return (u32)sb.length;
}

// The text is passed as an argument and not as the format, so a % inside a printed value is not
// taken for a placeholder. fmt_lines marks it as a report whose line breaks are kept.
static void log_text(const StringBuilder* sb) { QV_INFO("lib", "%", fmt_lines(sb->data, (u32)sb->length)); }

void reflect_log_value(const void* value, const TypeRecord* type) {
    char buffer[REFLECT_LOG_BUFFER];
    StringBuilder sb;
    sb_init(&sb, buffer, sizeof buffer);
    reflect_print_struct(&sb, value, type, 0);
    log_text(&sb);
}

// A null type logs nothing, whereas reflect_log_value with a null type still sends an empty
// message.
void reflect_log_type(const TypeRecord* type) {
    if (!type) {
        return;
    }
    char buffer[REFLECT_LOG_BUFFER];
    StringBuilder sb;
    sb_init(&sb, buffer, sizeof buffer);
    sb_formatf(&sb, "=== % ===\n", type->name);
    sb_formatf(&sb, "  size: % bytes, alignment: %\n", type->size, type->alignment);
    sb_formatf(&sb, "  fields (%): \n", type->field_count);
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        sb_formatf(&sb, "    [%] % : ", i, f->name);
        sb_push_cstr(&sb, field_type_name(f->type));
        sb_formatf(&sb, " (offset=%, size=%)", f->offset, f->size);
        // The arrow shows the type a field refers to. Many kinds have neither an element type nor
        // an enumeration, so the pointer is tested before its name.
        if (f->element_type && f->element_type->name) {
            sb_formatf(&sb, " -> %", f->element_type->name);
        }
        if (f->enum_type && f->enum_type->name) {
            sb_formatf(&sb, " -> %", f->enum_type->name);
        }
        sb_push_char(&sb, '\n');
    }
    log_text(&sb);
}

void reflect_log_enum(const EnumRecord* e) {
    if (!e) {
        return;
    }
    char buffer[REFLECT_LOG_BUFFER];
    StringBuilder sb;
    sb_init(&sb, buffer, sizeof buffer);
    sb_formatf(&sb, "=== % (enum) ===\n", e->name);
    sb_formatf(&sb, "  values (%): \n", e->count);
    for (u64 i = 0; i < e->count; i++) {
        sb_formatf(&sb, "    % = %\n", e->entries[i].name, e->entries[i].value);
    }
    log_text(&sb);
}

const char* field_type_name(u32 kind) {
    // The table is indexed by kind, so its order must follow the numbering of the FIELD_TYPE_
    // values: index 9 is "f64" and index 14 "mat4". Inserting a kind in that range means inserting
    // its name here.
    static const char* const k_names[] = {"u8",  "u16", "u32", "u64", "i8",   "i16",  "i32",  "i64",
                                          "f32", "f64", "b32", "vec2", "vec3", "vec4", "mat4"};
    if (kind < QV_ARRAY_COUNT(k_names)) {
        return k_names[kind];
    }
    switch (kind) {
        case FIELD_TYPE_STRING: return "string";
        case FIELD_TYPE_ARRAY: return "array";
        case FIELD_TYPE_STRUCT: return "struct";
        case FIELD_TYPE_ENUM: return "enum";
        // Fixed arrays, handles, asset references and entity references also end here, so
        // reflect_log_type shows them as unknown.
        default: return "unknown";
    }
}
