// Process environment: the executable's own path, environment variables, the
// search for a program along PATH, and dynamic libraries.
//
//   char v[64];
//   if (os_getenv("QV_LANES", v, sizeof v)) ...          // 0: missing, empty or too long
//   os_getenv_head("QV_NAME", v, sizeof v);               // at most the first 63 characters
//   char git[512];
//   if (os_find_executable("git", git, sizeof git)) ...  // a PATH directory holding it
//   void* lib = os_dynlib_load("libvulkan.so.1");
//   auto fn = (PFN)os_dynlib_symbol(lib, "vkGetInstanceProcAddr");
//
// Every engine and game setting taken from the environment is read through the
// settings' readers below; os_getenv reads the system's own variables (PATH, HOME,
// DISPLAY...) and what those readers build on. Reads and writes of the environment are serialised here, so
// os_setenv is safe against os_getenv on other threads. Only os_dynlib_load and
// the settings' readers below log.
//
// A start-up setting is read whole or not at all, through one set of readers that say a value they
// cannot take in one WARN naming the variable, the value as it stands (control characters written
// as \xNN, at most 64 characters, and "..." after a value shown cut) and what the run uses instead:
//
//   char v[32];
//   if (os_setting_read("lib", "QV_LANES", v, sizeof v, "auto")) ...  // over 31 characters: WARN, 0
//   // WARN "setting: QV_LANES is "1111...", not at most 31 characters; auto instead"
//   if (bad) os_setting_refused("lib", "QV_LANES", v, "a positive count or \"auto\"", "auto");
//   char token[256];
//   os_setting_read_secret("diag", "QV_API_TOKEN", token, sizeof token, "the build's token");  // never shown
//
// A setting read again and again (at every request) passes its own static word, starting at 0, as
// said: its refusal is then said once for each value it meets.
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_env.cpp (exact texts; tests compare against them).
#define OS_ENV_MSG_DYNLIB_LOAD_FAILED "os_dynlib_load failed. Error code %"
#define OS_SETTING_MSG_REFUSED "setting: % is \"%\", not %; % instead"
#define OS_SETTING_MSG_SECRET_REFUSED "setting: % (a secret, not shown) is % characters long, not %; % instead"

#define OS_SETTING_SHOWN_CHARS 64  // characters of a value shown; a value shown cut ends in "..."
#define OS_SETTING_CUT_MARK "..."
// Room for a shown value: 64 characters that are all escapes, the mark and the terminator.
#define OS_SETTING_PRINTABLE_BYTES (OS_SETTING_SHOWN_CHARS * 4 + 4)
#define OS_SETTING_READ_MAX 1024  // the largest capacity os_setting_read takes
#define OS_SETTING_TOO_LONG_TEXT "at most % characters"  // what a value too long should have been
// The same for a value within the limit in characters whose characters take more bytes than it holds.
#define OS_SETTING_TOO_LONG_BYTES_TEXT "at most % bytes"

struct Allocator;

// The running executable's full path with '/' separators and its length; 0 with an empty out when
// it cannot be read or does not fit (length >= capacity).
u32 os_exe_path(char* out, u32 capacity);
// The variable's value and its length; 0 with an empty out (capacity > 0) when it is missing, empty
// or does not fit (a value needs length + 1 bytes).
u32 os_getenv(const char* name, char* out, u32 capacity);
// As os_getenv, but a value that does not fit gives its first capacity - 1 bytes (and that length).
u32 os_getenv_head(const char* name, char* out, u32 capacity);
// Characters of a value (UTF-8: every byte that is not a continuation byte begins one).
u32 os_setting_chars(const char* value);
// Bytes of value's first chars characters: a cut there ends at a character's start.
u32 os_setting_char_cut(const char* value, u32 chars);
// Bytes of value's longest head of at most bytes bytes that ends at a character's start.
u32 os_setting_byte_cut(const char* value, u32 bytes);
// value with every byte below 0x20 and 0x7f written as \xNN, at most OS_SETTING_SHOWN_CHARS of its
// characters (cut at a character's start), then "..." when it has more, NUL-terminated in out
// (whole escapes cut to capacity); returns the length.
u32 os_setting_printable(const char* value, char* out, u32 capacity);
// The refusal: one WARN under tag naming the variable, the printable value, what it should have
// been and what stands instead. Never pass a secret's value (os_setting_refused_secret).
void os_setting_refused(const char* tag, const char* name, const char* value, const char* wanted,
                        const char* instead);
// The same, said when name and value differ from those last said through *said (see above).
void os_setting_refused_once(u32* said, const char* tag, const char* name, const char* value, const char* wanted,
                             const char* instead);
// The refusal of an address (a URL): shown without its user information ("https://user:secret@host/"
// as "https://host/"), once for each value as os_setting_refused_once says.
void os_setting_refused_address(u32* said, const char* tag, const char* name, const char* value, const char* wanted,
                                const char* instead);
// The refusal of a secret: its length is said, never a character of it (once per length and
// reason when said is given).
void os_setting_refused_secret(const char* tag, const char* name, u32 length, const char* wanted,
                               const char* instead, u32* said = nullptr);
// The variable's value in out (at most capacity - 1 characters, capacity <= OS_SETTING_READ_MAX) and
// its length in bytes; 0 with an empty out when it is unset or empty (an empty value counts as unset,
// without a word), and when it is longer, which is refused ("not at most N characters; <instead>
// instead"; "at most N bytes" for one of fewer characters that take more bytes than out holds),
// once per value when said is given.
u32 os_setting_read(const char* tag, const char* name, char* out, u32 capacity, const char* instead,
                    u32* said = nullptr);
// The same for a secret, whose refusal names its length only; the reader's own copies are wiped.
u32 os_setting_read_secret(const char* tag, const char* name, char* out, u32 capacity, const char* instead,
                           u32* said = nullptr);
// The same for an address: a refusal shows it as os_setting_refused_address does.
u32 os_setting_read_address(const char* tag, const char* name, char* out, u32 capacity, const char* instead,
                            u32* said = nullptr);
// 1 with *out set when text is one decimal number between spaces (digits only: no sign, no other
// blank, nothing after it; "10x" and "2 3" are none) of at most max; else 0, out untouched.
b32 os_setting_number(const char* text, u32 max, u32* out);
// 1 when text holds a byte below 0x21 or 0x7f (a space, a tab, a line feed, an escape...): a value
// that names a place, a key or a word holds none.
b32 os_setting_has_blank_or_control(const char* text);
// 1 when text holds a byte below 0x20 or 0x7f (a tab, a line feed, an escape...): a value that holds a
// name or a text a person typed, spaces allowed, holds none.
b32 os_setting_has_control(const char* text);
// Sets the variable for this process and the children it starts; a null value removes it. 1 on success.
b32 os_setenv(const char* name, const char* value);
// Hold the environment lock while reading the process environment directly
// (a child's environment is built from it); pairs with os_setenv and os_getenv.
void os_env_lock();
void os_env_unlock();
// 1 when an executable of that name was found in a PATH directory (':'-separated; empty entries
// skipped, surrounding blanks and quotes dropped); its path, '/'-separated, is in out.
b32 os_find_executable(const char* name, char* out, i32 capacity);
// 1 when the executable was found in dir; its path is in out.
b32 os_find_executable_at(const char* dir, const char* name, char* out, i32 capacity);
// The candidate test of both searches: dir/name must exist (links by their target) and be
// executable. Candidates are formatted in allocator memory. A candidate that exists but does not
// fit out (capacity < length + 1) ends the search with 0.
b32 os_find_executable_in_dir(Allocator* allocator, const char* dir, const char* name, char* out, u32 capacity);
// Loads a shared library by name with the system's search order; null after logging
// "os_dynlib_load failed. Error code %" on failure.
void* os_dynlib_load(const char* name);
// The symbol's address; null for a null module or a missing symbol.
void* os_dynlib_symbol(void* module, const char* symbol);
// Unloads the library; null is ignored.
void os_dynlib_unload(void* module);
