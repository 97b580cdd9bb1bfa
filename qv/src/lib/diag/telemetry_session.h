// Session events and the judgements that fill them: the session start and
// end of a run, which coding agent launched the process (from environment
// variables), and the class of a failed build from its compiler output.
//
//   telemetry_session_start(t, &app);     // after telemetry_create; also updates the crash environment
//   ...
//   telemetry_session_end(t, 0);          // then telemetry_batch_seal
//   TelemetryAgentInfo agent;
//   if (telemetry_detect_agent_env(&agent)) use(agent.name, agent.version);
//
// The environment is read through a getter, so tests give their own. Lane 0
// (session events); the detection and classification are pure.
#pragma once

#include "qv/src/lib/base.h"

struct TelemetryClient;
struct AppEnvInfo;

#define TELEMETRY_AGENT_TEXT_BYTES 32u

struct TelemetryAgentInfo {
    char name[TELEMETRY_AGENT_TEXT_BYTES];     // empty when none was detected
    char version[TELEMETRY_AGENT_TEXT_BYTES];  // empty when none is known
};

// Reads variable name into buffer (size bytes); the value's length, 0 when unset.
typedef u32 (*TelemetryEnvGetter)(const char* name, char* buffer, u32 size, void* user);

// Hands the build and session values to the crash environment (always), then, for an enabled
// client, records the session_start event and seals the batch.
void telemetry_session_start(TelemetryClient* t, const AppEnvInfo* app);
// Records session_end (duration since the start, exit code) for a started session.
void telemetry_session_end(TelemetryClient* t, i32 exit_code);

// 1 when an agent name or an agent text was found.
b32 telemetry_detect_agent(TelemetryEnvGetter getter, void* user, char* buffer, u32 size, TelemetryAgentInfo* out);
// telemetry_detect_agent over the process environment (a 1024-byte value buffer).
b32 telemetry_detect_agent_env(TelemetryAgentInfo* out);
// The process environment's getter (os_getenv; a value that does not fit counts as unset).
u32 telemetry_env_value(const char* name, char* buffer, u32 size, void* user);
// The value's length when it is set and non-empty, else 0.
u32 telemetry_getenv_nonempty(TelemetryEnvGetter getter, void* user, const char* name, char* buffer, u32 size);
// AI_AGENT ("<name>_<version>[_...]"): the name (with take_name, unless empty) and, when none is
// set yet, the version ('-' becomes '.'), each at most 31 characters.
void telemetry_parse_ai_agent(const char* text, u32 length, TelemetryAgentInfo* agent, b32 take_name);
// Copies at most size - 1 bytes and a NUL.
void telemetry_copy_text(char* buffer, u32 size, const char* text, u32 length);

// Class of a failed build: TELEMETRY_FAILURE_COMPILE_USER, _COMPILE_ENGINE or _TOOLCHAIN_MISSING.
u32 telemetry_classify_build_failure(const char* log, u32 log_length, const char* fallback, u32 fallback_length,
                                     const char* const* folders, u32 folder_count);
// 1 when a line of log starts "cl : Command line error", or is a clang driver error line.
b32 telemetry_toolchain_missing(const char* log, u32 length);
// The source path of the first line that names one.
b32 telemetry_first_error_location(const char* log, u32 length, String* out_path);
b32 telemetry_line_error_location(const char* line, u32 length, String* out_path);
b32 telemetry_find_error_location(const char* line, u32 length, const char* needle, String* out_path);
// 1 when path begins with one of the folders followed by a separator ('/' and '\' equal).
b32 telemetry_path_under(String path, const char* const* folders, u32 count);
b32 telemetry_path_under_folder(String path, const char* folder);
b32 telemetry_path_is_absolute(String path);
// The value of the leading decimal digits (0 when none).
u64 telemetry_parse_decimal(const char* text);
