// File and folder pickers. Each dialog runs on a thread of its own, so the
// caller keeps running. The desktop's dialog program (zenity) is started as a
// child process with an argument vector; no dialog program, or a cancel, reads
// as a cancelled dialog.
//
//   char path[1024];
//   if (pick_file("Open level", "levels", "Levels", "*.qvl", path, sizeof path)) ...   // blocks
//
//   pick_file_begin("Open level", 0, 0, 0);        // asynchronous single pick
//   ...each frame: switch (os_pick_poll(path, sizeof path)) { case 2: use path; ... }
//
//   OsPickFilesRequest r = {"Import", "Models", "*.glb;*.gltf", 1};
//   pick_files_begin(&r);
//   ...each frame: u32 id; if (pick_files(&id) == 2) the files arrive as a user-files batch (os_user_files.h)
//
// Paths cross this interface as UTF-8 with '/' separators. A filter is one
// name and a ';'-separated pattern list ("*.png;*.jpg"). The asynchronous state
// belongs to the thread that polls (the main thread).
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_dialog.cpp (exact texts; tests compare against them).
#define OS_DIALOG_MSG_NO_ARGUMENT_SPACE "os_dialog: argument space"
#define OS_DIALOG_MSG_FAILED_CREATE_DIALOG_THREAD "%: failed to create dialog thread"
#define OS_DIALOG_MSG_FAILED_HR "%: % failed (hr %)"
#define OS_DIALOG_MSG_PICK_BEGIN_FAILED_CREATE "pick_begin: failed to create dialog thread"
#define OS_DIALOG_MSG_PICK_POLL_FAILED_HR "os_pick_poll: % failed (hr %)"
#define OS_DIALOG_MSG_PICK_POLL_PATH_TOO "os_pick_poll: path too long (% bytes)"
#define OS_DIALOG_MSG_PICK_FILES_FAILED_CREATE "pick_files_begin: failed to create dialog thread"
#define OS_DIALOG_MSG_PICK_FILES_FAILED_HR "pick_files: % failed (hr %)"

// What pick_files_begin takes.
struct OsPickFilesRequest {
    const char* title;        // or null
    const char* filter_name;  // or null
    const char* filter_spec;  // or null
    u32 multi;                // 1: several files may be chosen
};

struct Arena;

// The dialog program's standard output, as the pickers read it (its one trailing line end dropped).
// A single pick's answer: length bytes in out (capacity bytes; overflow when more did not fit)
// become the NUL-terminated path with '/' separators; null then, else the step that failed (no
// answer, or a path that does not fit, out emptied).
const char* os_dialog_read_path(char* out, u32 capacity, u64 length, b32 overflow);
// A multi-file pick's answer: text's length bytes (text[length] writable) become one path per
// non-empty line, in place, with '/' separators; *paths (from arena) lists them. 0 and *paths null
// for an empty answer.
u32 os_dialog_read_paths(char* text, u64 length, Arena* arena, char*** paths);

// Blocking pickers: 1 when a path was written to out (NUL-terminated), else 0. out is emptied
// first; out null or capacity 0 gives 0 at once. The filter applies when both texts are given and
// convert (name up to 128 UTF-16 units, pattern list up to 256).
b32 pick_file(const char* title, const char* folder, const char* filter_name, const char* filter_spec, char* out,
              u32 capacity);
b32 pick_folder(const char* title, const char* folder, char* out, u32 capacity);

// Asynchronous single pick: 1 when the dialog thread started; 0 while another runs or when the
// thread cannot be made. The texts are copied.
b32 pick_begin(const char* title, const char* folder, u32 want_file, const char* filter_name,
               const char* filter_spec);
b32 pick_file_begin(const char* title, const char* folder, const char* filter_name, const char* filter_spec);
b32 pick_folder_begin(const char* title, const char* folder);
// 0 no pick running; 1 still open; 2 the path (with its NUL) is in out; 3 cancelled or failed,
// or the path did not fit ("os_pick_poll: path too long (% bytes)"). After 0, 2 or 3 a new pick may begin.
u32 os_pick_poll(char* out, u32 capacity);

// Asynchronous multi-file pick (request null: no title, no filter, one file).
b32 pick_files_begin(const OsPickFilesRequest* request);
// 0 none running (*batch_id 0); 1 still open; 2 the files were queued as one user-files batch
// (source 1, position 0, 0) whose id is in *batch_id; 3 refused, cancelled or failed.
u32 pick_files(u32* batch_id);
