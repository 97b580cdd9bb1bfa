// Text operations on paths: base name, directory, extension, stem, joining and
// containment, plus the two paths read from the environment (the per-user
// engine directory and the executable search path).
//
//   String name = path_basename(p);                 // slice of p
//   String full = path_join(dir, name, &alloc);     // NUL-terminated copy
//   if (path_in_dir(&rel, "assets")) ...
//
// A separator is "/" or "\"; every path built here uses "/". Results are slices
// of the input unless they say "copy" (a NUL-terminated allocation). The empty
// `String` {null, 0} means none. Nothing touches the file system, logs or
// asserts. No state; any thread.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

// Slice after the last separator; the whole path when it has none.
String path_basename(String path);
// Copy of the text before the last separator; none when there is no separator.
String path_dirname(String path, Allocator* allocator);
// Index just after the last separator; 0 when there is none.
u32 path_dir_length(String path);
// Slice of the base name from its last "." on; none without a dot (".hidden" is all extension).
String path_extension(String path);
// Base name without its last extension: a copy when it has a dot, else a slice of the base name.
String path_stem(String path, Allocator* allocator);
// a and b joined by exactly one separator (a copy); b itself when a is empty, a itself when b is.
String path_join(String a, String b, Allocator* allocator);
// 1 when path lies inside dir. First strips leading "./" and ".\" pairs from the caller's *path.
b32 path_in_dir(String* path, const char* dir);
// Writes the per-user engine directory (the local data folder with "/" separators, then "/qv")
// and a NUL into out; 0 when out is null, capacity is 0, the folder is unknown or it does not fit.
// Does not create the directory.
b32 qv_user_data_dir(char* out, u32 capacity);
// The value of PATH and its length; 0 with an empty out when it is missing or does not fit.
u32 os_getenv_path(char* out, u32 capacity);
