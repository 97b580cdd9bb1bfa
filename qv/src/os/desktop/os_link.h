// File-system links and desktop shortcuts. Links let an install tree point at
// shared content; removing one never touches its target. A junction is an
// absolute directory link (made by any user, no privilege needed); a symbolic
// link keeps its target text as given, so a relative target stays relative to
// the link. A shortcut is a desktop entry file that starts a program.
//
//   os_create_junction("sdk/content", "../store/content-1.4");   // absolute link to <sdk>/../store/...
//   if (os_is_link("sdk/content")) os_remove_link("sdk/content");
//   os_create_shortcut(desktop_path, exe_path, "--windowed", install_dir, "Vovurov", icon_path);
//
// Paths are UTF-8 ('\' counts as a separator). Only os_create_shortcut logs
// (ERROR, tag "os"). Stateless; any thread.
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_link.cpp (exact texts; tests compare against them).
#define OS_LINK_MSG_CREATE_SHORTCUT_ENTRY_TEXT "os_create_shortcut: entry text space"
#define OS_LINK_MSG_CREATE_SHORTCUT_TARGET_PATH "os_create_shortcut: target path too long"
#define OS_LINK_MSG_CREATE_SHORTCUT_LNK_PATH "os_create_shortcut: lnk path too long"
#define OS_LINK_MSG_CREATE_SHORTCUT_IPERSISTFILE_SAVE "os_create_shortcut: IPersistFile_Save failed (hr %)"

// Longest junction target, in UTF-16 units of its full path.
#define OS_JUNCTION_TARGET_MAX_UNITS 1021

// 1 when the path itself is a link (to a file or a directory); 0 otherwise, also for null or missing paths.
b32 os_is_link(const char* path);
// 1 when path was a link and the link itself was removed; its target is never touched.
b32 os_remove_link(const char* path);
// Replaces whatever file or empty directory is at link with a symbolic link holding target ('\'
// turned into '/', nothing else changed). 1 when it was created.
b32 os_create_symlink(const char* target, const char* link);
// A link at link to the full path of target (resolved against link's directory, "." and ".."
// folded), replacing an existing link, file or empty directory there and creating link's missing
// parents. 0 for a target path above OS_JUNCTION_TARGET_MAX_UNITS units or any failure.
b32 os_create_junction(const char* link, const char* target);
// 1 when path is a link whose target text fits out (capacity - 1 bytes and a NUL); the text is
// written as stored: a junction's full path, a symbolic link's text as given.
b32 os_read_link(const char* path, char* out, u32 capacity);
// Saves a desktop entry at shortcut_path (a ".lnk" ending becomes ".desktop") that starts
// target_path with the arguments in working_dir, described and with the icon as given (each
// optional; one that is too long is left out). 1 when the file was saved; 0 after
// "os_create_shortcut: target path too long", "os_create_shortcut: lnk path too long" or
// "os_create_shortcut: IPersistFile_Save failed (hr %)".
b32 os_create_shortcut(const char* shortcut_path, const char* target_path, const char* arguments,
                       const char* working_dir, const char* description, const char* icon_path);
