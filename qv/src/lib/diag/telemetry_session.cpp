/*
 * Gathers system, app and agent facts into session events, and judges failed builds from their
 * compiler log. A session start fills the crash environment first, then records through the
 * client; it also stamps the client's start time, which the session end needs and clears. Agent
 * detection goes through a getter and one caller-supplied buffer that each lookup overwrites, so
 * results are copied out before the next read. Build classification works line by line and passes
 * paths as String views into the log or the fallback, without copying.
 */
#include "qv/src/lib/diag/telemetry_session.h"

#include <string.h>

#include "qv/src/lib/build_info.h"
#include "qv/src/lib/crash_env.h"
#include "qv/src/lib/diag/telemetry_client.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_init.h"

#define TELEMETRY_ENV_VALUE_BYTES 1024u

// ---------------------------------------------------------------------------
// Session events

void telemetry_session_start(TelemetryClient* t, const AppEnvInfo* app) {
    BuildEnvInfo build = {};
    if (t) {
        build.build_kind = t->build_kind;
        build.engine_revision = t->engine_sha;
        build.session_id = t->session_id;
        build.machine_id = t->machine_id;
    }
    // This precedes the enabled check, so a disabled client still supplies its ids, and without a
    // client they stay zero. A null app goes through as null; the empty substitute is set only
    // afterwards.
    crash_set_env_block(&build, app);
    if (!t || !t->enabled) return;
    const AppEnvInfo none = {};
    if (!app) app = &none;

    const OsSystemInfo* os = os_system_info();
    const OsCpuTopology* cpu = os_cpu_info();
    TelemetryAgentInfo agent;
    telemetry_detect_agent_env(&agent);
    TelemetrySessionStart e = {};
    e.app_kind = app->app_kind;
    e.project_hash = app->project_hash ? app->project_hash : build_project_hash();
    e.cpu_cores = cpu->lp_count > 0xFFFFu ? (u16)0xFFFFu : (u16)cpu->lp_count;
    e.ram_mb = (u32)(os->ram_bytes >> 20);
    e.display_w = app->display_width;
    e.display_h = app->display_height;
    e.dpr_x100 = app->pixel_ratio_x100;
    e.app_version = app->app_version;
    e.engine_version = app->engine_version;
    e.cli_version = app->cli_version;
    e.os_name = os->os_name;
    e.os_version = os->os_version;
    e.cpu_name = cpu->name;
    e.gpu_vendor = app->gpu_vendor;
    e.gpu_name = app->gpu_name;
    e.gpu_driver = app->gpu_driver;
    e.agent = agent.name;
    e.agent_version = agent.version;
    e.model = "";
    e.game_title = app->game_title;
    e.bundle_id = app->bundle_id;
    u8 payload[TELEMETRY_MAX_PAYLOAD];
    const u16 n = telemetry_encode_session_start(payload, sizeof payload, &e);
    if (n) {
        telemetry_record(t, TELEMETRY_KIND_SESSION_START, payload, n);
        // Sealing here closes the batch at once instead of leaving the start event in an open
        // batch until it reaches its maximum age.
        telemetry_batch_seal(t);
    }
    // Stamped even when the encoder returned 0. A nonzero value is what marks the session as
    // started for telemetry_session_end.
    t->session_start_ns = telemetry_clock_ns(t);
}

void telemetry_session_end(TelemetryClient* t, i32 exit_code) {
    if (!t || !t->enabled || t->session_start_ns == 0) return;
    const u64 now = telemetry_clock_ns(t);
    // A clock that has not advanced gives 0 rather than a wrapped unsigned difference. The next
    // line caps the result at 4294967295 ms, about 49.7 days.
    const u64 ms = now > t->session_start_ns ? (now - t->session_start_ns) / 1000000ull : 0;
    TelemetrySessionEnd e = {ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)ms, exit_code};
    u8 payload[8];
    const u16 n = telemetry_encode_session_end(payload, sizeof payload, &e);
    telemetry_record(t, TELEMETRY_KIND_SESSION_END, payload, n);
    // Clearing the stamp makes a repeated call return early until another session start.
    t->session_start_ns = 0;
}

// ---------------------------------------------------------------------------
// Coding agents

void telemetry_copy_text(char* buffer, u32 size, const char* text, u32 length) {
    // Rejecting size 0 keeps size - 1 from wrapping. Longer text is cut by bytes, and null text is
    // fine with length 0 because memcpy is then skipped.
    if (!buffer || size == 0) return;
    const u32 n = length < size - 1 ? length : size - 1;
    if (n) memcpy(buffer, text, n);
    buffer[n] = 0;
}

u32 telemetry_env_value(const char* name, char* buffer, u32 size, void*) { return os_getenv(name, buffer, size); }

u32 telemetry_getenv_nonempty(TelemetryEnvGetter getter, void* user, const char* name, char* buffer, u32 size) {
    // Clearing the first byte makes a getter that writes nothing read as empty, rather than
    // exposing the previous lookup's value.
    if (size) buffer[0] = 0;
    const u32 n = getter(name, buffer, size, user);
    return n && buffer[0] ? n : 0;
}

// Splits at the first two underscores: "codex_1-2-3_x" gives name "codex" and version "1.2.3". A
// version already present is kept, and text without an underscore can only supply a name.
void telemetry_parse_ai_agent(const char* text, u32 length, TelemetryAgentInfo* agent, b32 take_name) {
    u32 sep = 0;
    while (sep < length && text[sep] != '_') sep++;
    if (take_name && sep > 0) telemetry_copy_text(agent->name, sizeof agent->name, text, sep);
    if (sep == length || agent->version[0]) return;
    u32 end = sep + 1;
    while (end < length && text[end] != '_') end++;
    telemetry_copy_text(agent->version, sizeof agent->version, text + sep + 1, end - sep - 1);
    for (char* p = agent->version; *p; p++) {
        if (*p == '-') *p = '.';
    }
}

// Table order decides when several agents' variables are set: the first hit wins and stops further
// lookups. AI_AGENT names the agent only when the table finds none. The version comes from
// AI_AGENT first, then from an agent-specific variable.
b32 telemetry_detect_agent(TelemetryEnvGetter getter, void* user, char* buffer, u32 size, TelemetryAgentInfo* out) {
    *out = TelemetryAgentInfo{};
    static const struct {
        const char* vars[3];
        const char* name;
    } AGENTS[] = {
        {{"CODEX_THREAD_ID", "CODEX_SESSION_ID", "CODEX_CI"}, "codex"},
        {{"CLAUDECODE", "CLAUDE_CODE_CHILD_SESSION", nullptr}, "claude-code"},
        {{"GEMINI_CLI", nullptr, nullptr}, "gemini-cli"},
        {{"OPENCODE", nullptr, nullptr}, "opencode"},
        {{"COPILOT_CLI", nullptr, nullptr}, "copilot-cli"},
        {{"CURSOR_AGENT", nullptr, nullptr}, "cursor-agent"},
    };
    const char* named = nullptr;
    for (const auto& a : AGENTS) {
        for (const char* v : a.vars) {
            if (!named && v && telemetry_getenv_nonempty(getter, user, v, buffer, size)) named = a.name;
        }
    }
    const u32 ai = telemetry_getenv_nonempty(getter, user, "AI_AGENT", buffer, size);
    if (named) {
        telemetry_copy_text(out->name, sizeof out->name, named, (u32)strlen(named));
        if (ai) {
            u32 sep = 0;
            while (sep < ai && buffer[sep] != '_') sep++;
            // The whole prefix must equal the detected name, so a version belonging to a different
            // agent is not attached to this one.
            if (sep == strlen(named) && memcmp(buffer, named, sep) == 0) telemetry_parse_ai_agent(buffer, ai, out, 0);
        }
    } else {
        if (!ai) return 0;
        telemetry_parse_ai_agent(buffer, ai, out, 1);
    }
    if (!out->version[0] && strcmp(out->name, "codex") == 0) {
        const u32 n = telemetry_getenv_nonempty(getter, user, "CODEX_VERSION", buffer, size);
        if (n) telemetry_copy_text(out->version, sizeof out->version, buffer, n);
    }
    if (!out->version[0] && strcmp(out->name, "claude-code") == 0) {
        const u32 n = telemetry_getenv_nonempty(getter, user, "CLAUDE_CODE_EXECPATH", buffer, size);
        // Takes the last path component if its parent folder name ends in "versions":
        // "/x/versions/2.1.0" has its last separator at 11 and yields "2.1.0". An unset variable
        // gives sep = -1, and requiring sep >= 8 keeps the comparison inside the buffer.
        i32 sep = (i32)n - 1;
        while (sep >= 0 && buffer[sep] != '/' && buffer[sep] != '\\') sep--;
        if (sep >= 8 && memcmp(buffer + sep - 8, "versions", 8) == 0) {
            telemetry_copy_text(out->version, sizeof out->version, buffer + sep + 1, n - (u32)sep - 1);
        }
    }
    return 1;
}

b32 telemetry_detect_agent_env(TelemetryAgentInfo* out) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    char* buffer = (char*)s.allocator.alloc(s.allocator.user, TELEMETRY_ENV_VALUE_BYTES, 16, 0);
    const b32 found = telemetry_detect_agent(telemetry_env_value, nullptr, buffer, TELEMETRY_ENV_VALUE_BYTES, out);
    // The buffer can be released here because out holds its own copies.
    tctx_temp_end(&s.temp);
    return found;
}

// ---------------------------------------------------------------------------
// Build failures

static b32 is_digit(char c) { return c >= '0' && c <= '9'; }
static b32 is_sep(char c) { return c == '/' || c == '\\'; }

u64 telemetry_parse_decimal(const char* text) {
    u64 v = 0;
    // Stops at the first non-digit, so "12ab" gives 12; null gives 0. There is no range check, and
    // values beyond 64 bits wrap.
    for (; text && is_digit(*text); text++) v = v * 10 + (u64)(*text - '0');
    return v;
}

b32 telemetry_find_error_location(const char* line, u32 length, const char* needle, String* out_path) {
    const u32 n = (u32)strlen(needle);
    u32 at = 0;
    while (at + n <= length && memcmp(line + at, needle, n) != 0) at++;
    if (at + n > length || at == 0) return 0;
    u32 end;
    // Handles the "a.cpp(12): error" form: the path ends at the nearest "(" to the left, and an
    // empty path is refused.
    if (line[at - 1] == ')') {
        i32 open = (i32)at - 2;
        while (open >= 0 && line[open] != '(') open--;
        if (open <= 0) return 0;
        end = (u32)open;
    } else {
        // Handles "a.cpp:12: error" and "a.cpp:12:5: error" by scanning digits leftwards. In the
        // second, the needle is at 10, the first colon found is at 8 and the next at 5, so the
        // path is "a.cpp". Working from the right leaves a drive colon alone.
        i32 i = (i32)at - 1;
        while (i >= 0 && is_digit(line[i])) i--;
        if (i == (i32)at - 1 || i < 0 || line[i] != ':') return 0;
        end = (u32)i;
        i32 j = i - 1;
        while (j >= 0 && is_digit(line[j])) j--;
        if (j < i - 1 && j >= 0 && line[j] == ':') end = (u32)j;
        if (end == 0) return 0;
    }
    *out_path = String{(char*)line, end};
    return 1;
}

// Both needles are needed, since ": error" does not occur inside ": fatal error".
b32 telemetry_line_error_location(const char* line, u32 length, String* out_path) {
    return telemetry_find_error_location(line, length, ": error", out_path) ||
           telemetry_find_error_location(line, length, ": fatal error", out_path);
}

// Calls visit(line, length) for each line of text until it returns 1; 1 then.
template <typename F>
static b32 each_line(const char* text, u32 length, F visit) {
    // A last line without a newline is still visited, and a carriage return stays part of its
    // line.
    u32 start = 0;
    while (start < length) {
        u32 end = start;
        while (end < length && text[end] != '\n') end++;
        if (visit(text + start, end - start)) return 1;
        start = end + 1;
    }
    return 0;
}

b32 telemetry_first_error_location(const char* log, u32 length, String* out_path) {
    return each_line(log, length, [&](const char* line, u32 n) { return telemetry_line_error_location(line, n, out_path); });
}

static b32 toolchain_line(const char* line, u32 n) {
    static const char CL[] = "cl : Command line error";
    if (n >= sizeof CL - 1 && memcmp(line, CL, sizeof CL - 1) == 0) return 1;
    if (n < 5 || memcmp(line, "clang", 5) != 0) return 0;
    // Skips the rest of the program name, so "clang++: error: ..." qualifies, while
    // "clang.cpp:3:1: error" fails because its first colon is not followed by " error".
    u32 p = 5;
    while (p < n && line[p] != ':' && line[p] != ' ') p++;
    if (p + 7 > n || memcmp(line + p, ": error", 7) != 0) return 0;
    for (u32 q = p + 7; q < n; q++) {
        if (line[q] == ':') return 1;
    }
    return 0;
}

b32 telemetry_toolchain_missing(const char* log, u32 length) { return each_line(log, length, toolchain_line); }

b32 telemetry_path_is_absolute(String p) {
    if (p.len >= 1 && is_sep(p.value[0])) return 1;
    return p.len >= 3 && ((p.value[0] | 0x20) >= 'a' && (p.value[0] | 0x20) <= 'z') && p.value[1] == ':' && is_sep(p.value[2]);
}

b32 telemetry_path_under_folder(String path, const char* folder) {
    const u32 n = (u32)strlen(folder);
    // The length test must come before value[n] is read. Requiring a separator there keeps
    // "src2/a" out of "src", and means folders are given without a trailing separator. Letter case
    // matters.
    if (n == 0 || path.len <= n || !is_sep(path.value[n])) return 0;
    for (u32 i = 0; i < n; i++) {
        const char a = path.value[i], b = folder[i];
        if (a != b && !(is_sep(a) && is_sep(b))) return 0;
    }
    return 1;
}

b32 telemetry_path_under(String path, const char* const* folders, u32 count) {
    while (path.len >= 2 && path.value[0] == '.' && is_sep(path.value[1])) path = String{path.value + 2, path.len - 2};
    for (u32 i = 0; i < count; i++) {
        if (folders[i] && telemetry_path_under_folder(path, folders[i])) return 1;
    }
    return 0;
}

u32 telemetry_classify_build_failure(const char* log, u32 log_length, const char* fallback, u32 fallback_length,
                                     const char* const* folders, u32 folder_count) {
    String path = {(char*)fallback, fallback ? fallback_length : 0};
    String found = {};
    // A relative path from the log replaces the fallback; an absolute one leaves the fallback to
    // be judged. The toolchain test runs only when no line names a source location, and an empty
    // path ends up as a user failure.
    if (telemetry_first_error_location(log, log ? log_length : 0, &found)) {
        if (!telemetry_path_is_absolute(found)) path = found;
    } else if (log && telemetry_toolchain_missing(log, log_length)) {
        return TELEMETRY_FAILURE_TOOLCHAIN_MISSING;
    }
    return telemetry_path_under(path, folders, folder_count) ? TELEMETRY_FAILURE_COMPILE_ENGINE
                                                            : TELEMETRY_FAILURE_COMPILE_USER;
}
