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
// Every engine and game setting taken from the environment is read through
// os_getenv. Reads and writes of the environment are serialised here, so
// os_setenv is safe against os_getenv on other threads. Only os_dynlib_load logs.
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_env.cpp (exact texts; tests compare against them).
#define OS_ENV_MSG_DYNLIB_LOAD_FAILED "os_dynlib_load failed. Error code %"

struct Allocator;

// The running executable's full path with '/' separators and its length; 0 with an empty out when
// it cannot be read or does not fit (length >= capacity).
u32 os_exe_path(char* out, u32 capacity);
// The variable's value and its length; 0 with an empty out (capacity > 0) when it is missing, empty
// or does not fit (a value needs length + 1 bytes).
u32 os_getenv(const char* name, char* out, u32 capacity);
// As os_getenv, but a value that does not fit gives its first capacity - 1 bytes (and that length).
u32 os_getenv_head(const char* name, char* out, u32 capacity);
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
