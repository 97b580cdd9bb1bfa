// Path scrubbing: before diagnostics text leaves the machine (crash records,
// session-log tails, user reports), every user-folder prefix with its account
// name is replaced by "~", in place.
//
//   length = scrub_user_paths(text, length);   // "/home/alice/x" -> "~/x"
//
// Home form: "/users/<name>" or "/home/<name>" (letters of the prefix in any
// case). Drive form: "<letter>:" separator "users" separator "<name>", where
// a separator is '/', '\' or a doubled backslash as in JSON text. The result
// is never longer than the input; nothing is allocated; any thread.
#pragma once

#include "qv/src/lib/base.h"

// Scrubs text[0..length) in place; returns the new length.
u32 scrub_user_paths(char* text, u32 length);
// Drops everything up to and including the first line feed (the rest moves to the start), then
// scrubs the rest; 0 when the text has no line feed. For a log tail whose first line was cut.
u32 scrub_user_paths_after_first_line(char* text, u32 length);

// The pieces of the two above.
// End of the home-name run after "/users/" or "/home/" at start; 0 when neither prefix matches
// there or the name is empty.
u32 scrub_match_home(const char* text, u32 end, u32 start);
// End of the span the drive form replaces at position; 0 when it does not match there.
u32 scrub_match_drive_users(const char* text, u32 length, u32 position);
// a-z, A-Z, 0-9, '-', '.', '_'.
b32 scrub_is_word_char(u8 c);
// Any byte but control bytes, '/', '\' and " * + , : ; < = > ? [ ] |.
b32 scrub_is_name_char(u8 c);
// 1 for '/', 2 for two '\', 1 for one '\', 0 otherwise or past the end.
u32 scrub_separator_length(const char* text, u32 length, u32 position);
b32 scrub_is_separator(u8 c);
u8 scrub_ascii_lower(u8 c);
// 1 when the lowercase word matches text at index with A-Z folded to lowercase (within length).
b32 scrub_match_nocase(const char* text, u32 length, u32 index, const char* word);
// 1 and the value when s is one or more decimal digits only; 0 for null, empty or anything else.
b32 scrub_parse_decimal(const char* s, u64* out);
