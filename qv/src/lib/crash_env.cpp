#include "qv/src/lib/crash_env.h"

#include <string.h>

#include "qv/src/lib/build_info.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/path.h"
#include "qv/src/lib/scrub.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/crash_handler.h"
#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_init.h"

#define CRASH_ENV_ROOT_BYTES 1024u
#define CRASH_SIGNATURE_FRAMES 5u

static const u64 FNV64_BASIS = 0xcbf29ce484222325ull;

b32 crash_report_prepare_dir() {
    char root[CRASH_ENV_ROOT_BYTES];
    if (!qv_user_data_dir(root, sizeof root)) return 0;
    char pending[CRASH_ENV_ROOT_BYTES + 32];
    const u64 n = format_to_bufferf(pending, sizeof pending, "%/crashes/pending", (const char*)root);
    if (n + 1 >= sizeof pending) return 0;
    return crash_handler_arm(pending);
}

// "key value\n" for a non-empty text, the value's control bytes turned into spaces.
static void push_text_line(StringBuilder* sb, const char* key, const char* value) {
    if (!value || !value[0]) return;
    sb_push_cstr(sb, key);
    sb_push_char(sb, ' ');
    const u64 start = sb_len(sb);
    sb_push_cstr(sb, value);
    char* data = sb_data(sb);
    for (u64 i = start; i < sb_len(sb); i++) {
        const u8 c = (u8)data[i];
        if (c < 0x20 || c == 0x7F) data[i] = ' ';
    }
    sb_push_char(sb, '\n');
}

static void push_hex_line(StringBuilder* sb, const char* key, u64 value) {
    sb_formatf(sb, "% %\n", key, fmt_hex(value, 16));
}

String crash_env_block_write(const BuildEnvInfo* build, const AppEnvInfo* app, Allocator* allocator) {
    static const char* const app_kinds[] = {"cli", "studio", "game_dev", "game_publish", "hook"};
    static const char* const build_kinds[] = {"dev", "test", "publish"};
    StringBuilder sb;
    sb_create(&sb, 4096, allocator);
    const AppEnvInfo none_app = {};
    const BuildEnvInfo none_build = {};
    if (!app) app = &none_app;
    if (!build) build = &none_build;
    sb_push_cstr(&sb, "app_kind ");
    sb_push_cstr(&sb, app->app_kind < 5 ? app_kinds[app->app_kind] : "unknown");
    sb_push_cstr(&sb, "\nbuild_kind ");
    sb_push_cstr(&sb, build->build_kind < 3 ? build_kinds[build->build_kind] : "unknown");
    sb_push_char(&sb, '\n');
    push_text_line(&sb, "app_version", app->app_version);
    push_text_line(&sb, "engine_version", app->engine_version);
    push_text_line(&sb, "cli_version", app->cli_version);
    push_hex_line(&sb, "engine_sha", build->engine_revision);
    push_hex_line(&sb, "session", build->session_id);
    push_hex_line(&sb, "machine", build->machine_id);
    push_hex_line(&sb, "project_hash", app->project_hash ? app->project_hash : build_project_hash());
    push_text_line(&sb, "game_title", app->game_title);
    push_text_line(&sb, "bundle_id", app->bundle_id);
    const OsSystemInfo* os = os_system_info();
    const OsCpuTopology* cpu = os_cpu_info();
    push_text_line(&sb, "os_name", os->os_name);
    push_text_line(&sb, "os_version", os->os_version);
    push_text_line(&sb, "cpu", cpu->name);
    sb_formatf(&sb, "cpu_cores %\nram_mb %\n", (u64)cpu->lp_count, os->ram_bytes >> 20);
    push_text_line(&sb, "gpu_vendor", app->gpu_vendor);
    push_text_line(&sb, "gpu_name", app->gpu_name);
    push_text_line(&sb, "gpu_driver", app->gpu_driver);
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}

void crash_set_env_block(const BuildEnvInfo* build, const AppEnvInfo* app) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    const String block = crash_env_block_write(build, app, &scratch.allocator);
    crash_handler_set_env(block.value, block.len);
    tctx_temp_end(&scratch.temp);
}

u32 crash_record_scrub(char* text, u32 length) {
    if (!text || length == 0) return 0;
    u32 in = 0;
    u32 out = 0;
    while (in < length) {
        const char* eol = (const char*)memchr(text + in, '\n', length - in);
        const u32 line_end = eol ? (u32)(eol - text) + 1 : length;
        const u32 line_length = line_end - in;
        const u32 content = line_length - (eol ? 1u : 0u);
        const b32 is_tail = content >= 8 && memcmp(text + in, "log_tail", 8) == 0 && (content == 8 || text[in + 8] == ' ');
        if (is_tail) {
            const String value = content > 9 ? String{text + in + 9, content - 9} : String{nullptr, 0};
            const i64 want = crash_parse_int(value);
            const u32 left = length - line_end;
            const u32 take = want < 0 ? 0 : ((u64)want < left ? (u32)want : left);
            // The tail is scrubbed where it lies, then moved behind its rewritten count line.
            char* tail = text + line_end;
            u32 kept = take >= CRASH_LOG_TAIL_BYTES ? scrub_user_paths_after_first_line(tail, take)
                                                    : scrub_user_paths(tail, take);
            char count[32];
            u32 count_length = (u32)format_to_bufferf(count, sizeof count, "log_tail %\n", (u64)kept);
            // Outside text may spell the count shorter than its decimal form: the output never
            // grows past the input it replaces, so a tail that would is cut.
            const u32 room = line_end + take - out;
            if (count_length > room) return out;
            if (kept > room - count_length) {
                kept = room - count_length;
                count_length = (u32)format_to_bufferf(count, sizeof count, "log_tail %\n", (u64)kept);
            }
            memmove(text + out + count_length, tail, kept);
            memcpy(text + out, count, count_length);
            out += count_length + kept;
            in = line_end + take;
            continue;
        }
        memmove(text + out, text + in, line_length);
        out += scrub_user_paths(text + out, line_length);
        in = line_end;
    }
    return out;
}

b32 crash_is_system_module(const char* path, u32 length) {
    if (!path || length == 0) return 1;
    auto at = [&](u32 i) -> char {
        const char c = path[i];
        if (c == '\\') return '/';
        return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
    };
    auto starts = [&](const char* prefix) {
        const u32 n = (u32)strlen(prefix);
        if (length < n) return false;
        for (u32 i = 0; i < n; i++) {
            if (at(i) != prefix[i]) return false;
        }
        return true;
    };
    if (starts("/usr/lib/") || starts("/system/") || starts("/lib/") || starts("/lib64/") || starts("/usr/lib64/")) {
        return 1;
    }
    if (length > 8) {
        for (u32 i = 0; i + 9 <= length; i++) {
            u32 k = 0;
            while (k < 9 && at(i + k) == "/windows/"[k]) k++;
            if (k == 9) return 1;
        }
    }
    return length == 6 && path[0] == '[' && at(1) == 'v';
}

u64 crash_record_symbolize(const CrashRecordView* view, Allocator* allocator, String* out_top_frame) {
    *out_top_frame = String{nullptr, 0};
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, allocator_get_arena(allocator));
    StringBuilder joined;
    sb_create(&joined, 256, &scratch.allocator);
    u32 entries = 0;
    u64 first_length = 0;
    for (u32 f = 0; f < view->frame_count && entries < CRASH_SIGNATURE_FRAMES; f++) {
        const u64 address = view->frames[f];
        const CrashModule* module = nullptr;
        for (u32 m = 0; m < view->module_count; m++) {
            const CrashModule* c = &view->modules[m];
            if (c->base <= address && address - c->base < c->size) {
                module = c;
                break;
            }
        }
        if (!module || module->path.len == 0 || crash_is_system_module(module->path.value, module->path.len)) continue;
        const String name = path_basename(module->path);
        if (entries) sb_push_char(&joined, '\n');
        sb_push_str(&joined, name.value, name.len);
        sb_formatf(&joined, "+0x%", fmt_hex(address - module->base));
        if (entries == 0) first_length = sb_len(&joined);
        entries++;
    }
    const u64 signature = entries ? fnv1a64_continue(FNV64_BASIS, sb_data(&joined), sb_len(&joined)) : FNV64_BASIS;
    if (entries) {
        char* top = (char*)allocator->alloc(allocator->user, first_length + 1, 16, 0);
        if (top) {
            memcpy(top, sb_data(&joined), first_length);
            top[first_length] = 0;
            *out_top_frame = String{top, (u32)first_length};
        }
    } else if (view->frame_count) {
        *out_top_frame = string_formatf(allocator, "0x%", fmt_hex(view->frames[0]));
    }
    tctx_temp_end(&scratch.temp);
    return signature;
}
