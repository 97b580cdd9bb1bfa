// Reflection print: reflected values and type descriptions as readable ASCII,
// built from the type records (reflect.h) into a string builder.
//
//   reflect_print_inline(&sb, &weapon, weapon_type);     // { name: ..., weight: 1.50 }
//   reflect_print_struct(&sb, &weapon, weapon_type, 0);  // indented block, one field per line
//   char line[128]; reflect_print_to_buffer(line, sizeof line, &weapon, weapon_type);
//   reflect_log_type(weapon_type);                       // INFO, tag "lib"
//
// The formatter's reflected-value argument (fmt_reflect) prints through
// reflect_print_inline. Nothing here fails or allocates from the caller: kinds
// without a printer print "?" or "<unknown>", and fixed builders truncate.
// String values are quoted with their control bytes written as \xNN (log_escape_push), so a
// value holding a line feed stays one token on one line of any report.
// Values are only read, through the field records; any thread.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"

struct StringBuilder;

// Appends "{ " then "name: value" per field joined by ", ", then " }".
void reflect_print_inline(StringBuilder* sb, const void* value, const TypeRecord* type);
// Appends the multi-line form at indent level `indent` (two spaces per level): a simple type
// (1 to 8 fields of plain kinds) on one line, any other type as a block of field lines.
void reflect_print_struct(StringBuilder* sb, const void* value, const TypeRecord* type, u32 indent);
// Appends one value of kind `kind` at `value` in the multi-line notation. A string is a
// character pointer here, and an array's count its first u32.
void reflect_print_value(StringBuilder* sb, const void* value, u32 kind);
// Writes the type name (cut to capacity - 1), a space when there is room, and the inline form
// into buffer, always NUL-terminated when capacity > 0. Returns the characters written.
u32 reflect_print_to_buffer(char* buffer, u32 capacity, const void* value, const TypeRecord* type);
// Logs the multi-line form (at most 4095 characters) at INFO with tag "lib".
void reflect_log_value(const void* value, const TypeRecord* type);
// Logs the description of a type: size, alignment and every field's kind, offset and size.
void reflect_log_type(const TypeRecord* type);
// Logs the entries of an enumeration with their values.
void reflect_log_enum(const EnumRecord* e);
// "u8" … "mat4" for kinds 0 to 14, "string", "array", "struct", "enum"; "unknown" for the rest.
const char* field_type_name(u32 kind);
