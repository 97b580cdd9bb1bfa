// Player tags ("NAME#123") and the filter that keeps offensive names out of them.
//
//   if (tag_name_blocked(typed)) show("The record will not take that mark.");
//   if (!tag_form_valid(tag, len)) refuse();
//
// Pure functions over caller text; no state, any thread.
#pragma once

#include "qv/src/lib/base.h"

#define TAG_NAME_MAX 12  // letters and digits before the '#'
#define TAG_MAX 16       // NAME#123 at its longest; fits a 16-byte field without a terminator

// 1 when the name part of the tag (the text before the first '#', all of it without one) contains
// a blocked entry; 0 for null or an empty name part. Case-insensitive; digits written for letters
// (0 1 3 4 5 7 for O I E A S T) are caught as well, and innocent words holding an entry pass.
b32 tag_name_blocked(const char* tag);

// 1 when text[0..len) is a whole tag: 1 to 12 characters A-Z or 0-9, '#', a digit 1-9, two
// digits 0-9, nothing after.
b32 tag_form_valid(const char* text, u32 len);

// The name a player typed, reduced to its letters (upper-cased) and digits, at most 12, into out
// (capacity >= 13, NUL-terminated); returns its length.
u32 tag_name_from_entry(const char* typed, char* out, u32 capacity);
