// Retirement of the old coding-agent telemetry hook and the dispatcher
// settings that take its place.
#include "qv/src/engine/store/engine_store_agent_hooks.h"

#include "qv/src/engine/store/store_internal.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_file.h"

#define AGENT_HOOK_SCRIPT "qv_telemetry.py"
#define AGENT_HOOK_TEST "test_qv_telemetry.py"
#define AGENT_SCRIPT_BYTES 512u

static const char* const k_agent_events[] = {"PreToolUse", "PostToolUse", "SessionStart"};
#define AGENT_EVENT_COUNT 3u

// One line at the indent level (two spaces each), ended by nl.
static void put_line(StringBuilder* sb, u32 level, const char* text, const char* nl) {
    for (u32 i = 0; i < level; i++) sb_push_str(sb, "  ", 2);
    sb_push_cstr(sb, text);
    sb_push_cstr(sb, nl);
}

// The member holding the PowerShell launcher of one event: base64 of the script's UTF-16LE form.
static const char* windows_command(Allocator* allocator, const char* event) {
    const char* script = store_printf(allocator,
                                      "$ProgressPreference='SilentlyContinue'; $ErrorActionPreference='Stop'; "
                                      "$hookRoot = git rev-parse --show-toplevel; if ($LASTEXITCODE -ne 0) { exit "
                                      "$LASTEXITCODE }; & python3 (Join-Path $hookRoot '.claude/hooks/_dispatch.py') "
                                      "%; exit $LASTEXITCODE",
                                      event);
    u16 units[AGENT_SCRIPT_BYTES];
    const u32 n = utf8_to_utf16((const u8*)script, (u32)cstr_length(script), units, AGENT_SCRIPT_BYTES);
    u8 le[2 * AGENT_SCRIPT_BYTES];
    for (u32 i = 0; i < n; i++) {
        le[2 * i] = (u8)(units[i] & 0xFF);
        le[2 * i + 1] = (u8)(units[i] >> 8);
    }
    char text[4 * AGENT_SCRIPT_BYTES];
    const u32 len = base64_encode(le, 2 * n, text);
    return store_printf(allocator,
                        "\"commandWindows\": \"powershell.exe -NoLogo -NoProfile -NonInteractive -OutputFormat Text "
                        "-EncodedCommand %\"",
                        fmt_str(text, len));
}

static char* agent_document(Allocator* allocator, b32 codex, u32* out_len) {
    const char* nl = codex ? "\r\n" : "\n";
    StringBuilder sb;
    sb_create(&sb, 4096, allocator);
    put_line(&sb, 0, "{", nl);
    if (codex) {
        put_line(&sb, 1,
                 "\"description\": \"QV engine guards. Mirrors .claude/settings.json: one _dispatch.py entry per "
                 "event, hooks declare their own events in .claude/hooks/. Never add a hook here.\",",
                 nl);
    }
    put_line(&sb, 1, "\"hooks\": {", nl);
    for (u32 e = 0; e < AGENT_EVENT_COUNT; e++) {
        const char* event = k_agent_events[e];
        put_line(&sb, 2, store_printf(allocator, "\"%\": [", event), nl);
        put_line(&sb, 3, "{", nl);
        put_line(&sb, 4, "\"matcher\": \"*\",", nl);
        put_line(&sb, 4, "\"hooks\": [", nl);
        put_line(&sb, 5, "{", nl);
        put_line(&sb, 6, "\"type\": \"command\",", nl);
        if (codex) {
            put_line(&sb, 6,
                     store_printf(allocator,
                                  "\"command\": \"python3 \\\"$(git rev-parse --show-toplevel)\\\"/.claude/hooks/"
                                  "_dispatch.py %\",",
                                  event),
                     nl);
            put_line(&sb, 6, "\"statusMessage\": \"qv guards\",", nl);
            put_line(&sb, 6, windows_command(allocator, event), nl);
        } else {
            put_line(&sb, 6,
                     store_printf(allocator,
                                  "\"command\": \"python3 \\\"$CLAUDE_PROJECT_DIR\\\"/.claude/hooks/_dispatch.py %\"",
                                  event),
                     nl);
        }
        put_line(&sb, 5, "}", nl);
        put_line(&sb, 4, "]", nl);
        put_line(&sb, 3, "}", nl);
        put_line(&sb, 2, e + 1 < AGENT_EVENT_COUNT ? "]," : "]", nl);
    }
    put_line(&sb, 1, "}", nl);
    put_line(&sb, 0, "}", nl);
    *out_len = (u32)sb_len(&sb);
    return sb_data(&sb);
}

char* engine_store_agent_settings_text(Allocator* allocator, u32* out_len) { return agent_document(allocator, 0, out_len); }

char* engine_store_agent_codex_text(Allocator* allocator, u32* out_len) { return agent_document(allocator, 1, out_len); }

static b32 exists(const char* path) { return os_path_attributes(path) != OS_INVALID_FILE_ATTRIBUTES; }

void engine_store_replace_agent_file(Allocator* allocator, const char* target, const void* bytes, u64 count) {
    if (!exists(target) || store_is_link(target)) {
        return;
    }
    const char* tmp = store_printf(allocator, "%.qvretire.tmp", target);
    if (!os_write_file(tmp, bytes, count) || !os_rename_file(tmp, target)) {
        os_delete_file(tmp);
    }
}

void engine_store_remove_agent_link(Allocator* allocator, const char* folder, const char* name) {
    const char* path = store_printf(allocator, "%/.claude/hooks/%", folder, name);
    if (store_is_link(path)) {
        os_delete_file(path);
    }
}

// A project is rewritten only when nothing on the way to its files is a link (which would carry
// the writes and deletions into another tree) and the dispatcher the new settings name is there.
static b32 project_is_retirable(Allocator* allocator, const char* p) {
    const char* links[] = {p, store_printf(allocator, "%/.claude", p), store_printf(allocator, "%/.claude/hooks", p),
                           store_printf(allocator, "%/.codex", p)};
    for (const char* path : links) {
        if (store_is_link(path)) {
            return 0;
        }
    }
    const char* script = store_printf(allocator, "%/.claude/hooks/" AGENT_HOOK_SCRIPT, p);
    const char* dispatcher = store_printf(allocator, "%/.claude/hooks/_dispatch.py", p);
    return exists(script) && !store_is_link(script) && os_file_exists(dispatcher);
}

void engine_store_retire_agent_hooks(const char* data_root, String projects_root, const char* const* extra_folders,
                                     u32 extra_folder_count) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    Allocator* a = &s.allocator;
    if (data_root && data_root[0]) {
        const char* agent = store_printf(a, "%/telemetry/agent", data_root);
        if (exists(agent)) {
            store_remove_tree(agent);
        }
    }
    const char* root = projects_root.len ? string_from_bytes(projects_root.value, projects_root.len, a).value : nullptr;
    if (root && store_is_dir(root)) {
        u32 settings_len = 0, codex_len = 0;
        const char* settings = engine_store_agent_settings_text(a, &settings_len);
        const char* codex = engine_store_agent_codex_text(a, &codex_len);
        OsPathList dirs = {};
        os_list_dirs(&dirs, root, a);
        for (u32 i = 0; i < dirs.count; i++) {
            const char* p = dirs.paths[i];
            if (!project_is_retirable(a, p)) {
                continue;
            }
            engine_store_replace_agent_file(a, store_printf(a, "%/.claude/settings.json", p), settings, settings_len);
            engine_store_replace_agent_file(a, store_printf(a, "%/.codex/hooks.json", p), codex, codex_len);
            os_delete_file(store_printf(a, "%/.claude/hooks/" AGENT_HOOK_TEST, p));
            os_delete_file(store_printf(a, "%/.claude/hooks/" AGENT_HOOK_SCRIPT, p));
        }
    }
    for (u32 i = 0; i < extra_folder_count; i++) {
        const char* d = extra_folders[i];
        if (d && d[0]) {
            engine_store_remove_agent_link(a, d, AGENT_HOOK_SCRIPT);
            engine_store_remove_agent_link(a, d, AGENT_HOOK_TEST);
        }
    }
    tctx_temp_end(&s.temp);
}
