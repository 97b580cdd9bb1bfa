// What the crash path needs from the healthy engine, and what is done to a
// crash record before it leaves the machine:
//
//   crash_report_prepare_dir();                // arms the handler on <root>/crashes/pending
//   crash_set_env_block(&build, &app);         // the lines every record carries
//   u32 n = crash_record_scrub(text, length);  // user paths out, the log tail included
//   String top; u64 sig = crash_record_symbolize(&view, &allocator, &top);
//
// The environment block is lines of a key, a space and a value (control bytes
// of text values become spaces). Symbolising names the first frames that lie
// in the application's own modules ("game+0x1a2b") and hashes the first five
// into a signature that groups equal crashes. Main thread for the first two;
// the rest any thread.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/crash_record.h"
#include "qv/src/lib/memory.h"

// The application description (filled by the session owner). Texts are NUL-terminated; null or
// empty when absent.
struct AppEnvInfo {
    u8 app_kind;  // 0 "cli", 1 "studio", 2 "game_dev", 3 "game_publish", 4 "hook"
    const char* app_version;
    const char* engine_version;
    const char* cli_version;
    const char* gpu_vendor;
    const char* gpu_name;
    const char* gpu_driver;
    u16 display_width;   // logical pixels; not in the crash block
    u16 display_height;  // logical pixels; not in the crash block
    u16 pixel_ratio_x100;
    const char* game_title;
    const char* bundle_id;
    u64 project_hash;  // 0 = the build's project hash
};

// Build and identity values.
struct BuildEnvInfo {
    u8 build_kind;        // 0 "dev", 1 "test", 2 "publish"
    u64 engine_revision;  // written as "engine_sha"
    u64 session_id;       // 0 before the telemetry session exists
    u64 machine_id;
};

// 1 when the crash handler is armed on "<diagnostics root>/crashes/pending"; 0 without a root
// (no local data folder, or it is too long) or when arming fails. Main thread.
b32 crash_report_prepare_dir();
// Builds the block (lane scratch memory) and hands it to the crash handler. Main thread.
void crash_set_env_block(const BuildEnvInfo* build, const AppEnvInfo* app);
// The block in memory of allocator (NUL-terminated).
String crash_env_block_write(const BuildEnvInfo* build, const AppEnvInfo* app, Allocator* allocator);
// Scrubs a record in place line by line, its log tail with the tail rules; returns the new length.
u32 crash_record_scrub(char* text, u32 length);
// The signature (FNV-1a 64 over the first five frames in the application's modules, as
// "<module name>+0x<offset>" joined by line feeds; the offset basis when there are none) and the
// top frame (a NUL-terminated copy in allocator: the first such entry, else "0x<first frame>",
// else {null, 0} for a record without frames).
u64 crash_record_symbolize(const CrashRecordView* view, Allocator* allocator, String* out_top_frame);
// 1 for system modules: an empty path, one under /usr/lib/, /system/, /lib/, /lib64/ or
// /usr/lib64/, one longer than 8 bytes holding "/windows/", and "[v..." of 6 bytes ("[vdso]").
// Letters compared in lowercase, '\' taken as '/'.
b32 crash_is_system_module(const char* path, u32 length);
