// Telemetry records and batches: the byte format of ".tlm" spool files and of
// telemetry upload bodies.
//
//   u8 buf[65536];
//   TelemetryBatchBuilder b;
//   telemetry_batch_begin(&b, buf, sizeof buf, &info);
//   u8 payload[TELEMETRY_MAX_PAYLOAD];
//   TelemetrySessionEnd e = {duration_ms, exit_code};
//   u16 n = telemetry_encode_session_end(payload, sizeof payload, &e);
//   telemetry_batch_append(&b, TELEMETRY_KIND_SESSION_END, ms, payload, n);
//   u32 length = telemetry_batch_finish(&b);   // 0: overflowed, discard
//
// A batch is a 52-byte header ("QVTL", version 1) and records back to back:
// kind u16, payload length u16, ms since the batch start u32, payload. All
// integers little-endian. Batches come back from disk and other processes, so
// the parser and decoder check every length. Pure functions over caller
// buffers; nothing is allocated or logged; any thread.
#pragma once

#include "qv/src/lib/base.h"

#define TELEMETRY_BATCH_HEADER_BYTES 52u
#define TELEMETRY_RECORD_HEADER_BYTES 8u
#define TELEMETRY_MAX_PAYLOAD 4096u
#define TELEMETRY_MAX_RECORDS 4096u
#define TELEMETRY_MAX_BATCH_BYTES 262144u
#define TELEMETRY_EVENT_KINDS 12u

// Event kinds.
#define TELEMETRY_KIND_BOOT 1u
#define TELEMETRY_KIND_BUILD_FINISHED 2u
#define TELEMETRY_KIND_SESSION_START 3u
#define TELEMETRY_KIND_SESSION_END 4u
#define TELEMETRY_KIND_CLI_COMMAND 5u
#define TELEMETRY_KIND_BUILD 6u
#define TELEMETRY_KIND_RUN 7u
#define TELEMETRY_KIND_CRASH 8u
#define TELEMETRY_KIND_FUNNEL 9u
#define TELEMETRY_KIND_TOOL_LAUNCHED 10u
#define TELEMETRY_KIND_AGENT_SESSION 11u
#define TELEMETRY_KIND_PUBLISH 12u

// Storage codes of a payload field.
#define TELEMETRY_STORE_U8 0u
#define TELEMETRY_STORE_U16 1u
#define TELEMETRY_STORE_U32 2u
#define TELEMETRY_STORE_U64 3u
#define TELEMETRY_STORE_I32 4u
#define TELEMETRY_STORE_TEXT 5u       // u8 length, bytes (cut to 255)
#define TELEMETRY_STORE_LONG_TEXT 6u  // u16 length, bytes (cut to 65535)

// Display kinds of a payload field.
#define TELEMETRY_SHOW_UNSIGNED 0u
#define TELEMETRY_SHOW_SIGNED 1u
#define TELEMETRY_SHOW_HEX 2u
#define TELEMETRY_SHOW_BOOL 3u
#define TELEMETRY_SHOW_ENUM 4u
#define TELEMETRY_SHOW_TEXT 5u

// Build kinds and app kinds of the batch header.
#define TELEMETRY_BUILD_DEV 0u
#define TELEMETRY_BUILD_TEST 1u
#define TELEMETRY_BUILD_PUBLISH 2u
#define TELEMETRY_APP_CLI 0u
#define TELEMETRY_APP_STUDIO 1u
#define TELEMETRY_APP_GAME_DEV 2u
#define TELEMETRY_APP_GAME_PUBLISH 3u
#define TELEMETRY_APP_HOOK 4u

struct TelemetryBatchBuilder {
    u8* buffer;
    u32 capacity;
    u32 used;
    u16 count;
    u32 overflow;  // sticky: nothing more is accepted and finishing gives 0
};

// The header fields besides magic, version and count.
struct TelemetryBatchInfo {
    u8 build_kind;  // TELEMETRY_BUILD_*
    u8 app_kind;    // TELEMETRY_APP_*
    u64 reserved;   // written as 0 by the engine; read back as found
    u64 machine_id;
    u64 session_id;
    u64 engine_sha;
    u64 batch_start_ms;  // ms since 1970-01-01 UTC
};

// A batch that passed telemetry_batch_parse.
struct TelemetryBatchView {
    TelemetryBatchInfo info;
    u16 record_count;
    const u8* records;   // first record
    u32 records_length;  // length - 52
};

struct TelemetryRecord {
    u16 kind;
    u16 length;
    u32 ms;
    const u8* payload;
};

struct TelemetryFieldDesc {
    const char* name;
    u8 storage;  // TELEMETRY_STORE_*
    u8 display;  // TELEMETRY_SHOW_*
    const char* const* enum_names;
    u8 enum_count;
};

struct TelemetryEventSchema {
    u16 kind;
    const char* name;
    const TelemetryFieldDesc* fields;
    u8 field_count;
};

// One decoded field.
struct TelemetryFieldValue {
    const TelemetryFieldDesc* desc;
    u64 value;            // numbers (zero-extended); text length for texts
    i64 signed_value;     // TELEMETRY_STORE_I32 sign-extended; else equal to value
    const char* text;     // text bytes (not NUL-terminated); the enumeration's name for enums
    u32 text_length;
};

// ---------------------------------------------------------------------------
// Event records: the kind's fields in payload order; texts NUL-terminated or null.

struct TelemetryBoot {
    u32 app_version;
    const char* title;
};
struct TelemetryBuildFinished {
    u32 duration_ms;
    u8 success;
    u8 target;  // "windows", "macos", "ios", "wasm", "linux"
    const char* error_class;
};
struct TelemetrySessionStart {
    u8 app_kind;
    u8 reserved;
    u64 project_hash;
    u64 agent_session_hash;
    u16 cpu_cores;
    u32 ram_mb;
    u16 display_w;
    u16 display_h;
    u16 dpr_x100;
    const char* app_version;
    const char* engine_version;
    const char* cli_version;
    const char* os_name;
    const char* os_version;
    const char* cpu_name;
    const char* gpu_vendor;
    const char* gpu_name;
    const char* gpu_driver;
    const char* agent;
    const char* agent_version;
    const char* model;
    const char* game_title;
    const char* bundle_id;
};
struct TelemetrySessionEnd {
    u32 duration_ms;
    i32 exit_code;
};
struct TelemetryCliCommand {
    i32 exit_code;
    u32 duration_ms;
    u8 json;
    const char* command;
    const char* subcommand;
    const char* error_code;
};
struct TelemetryBuild {
    u8 kind;           // "build", "run", "publish", "test"
    u8 config;         // "debug", "release", "publish"
    u8 success;
    u8 failure_class;  // TELEMETRY_FAILURE_*
    u32 duration_ms;
    u32 shaders_ms;
    u32 codegen_ms;
    u32 cook_ms;
    u32 compile_ms;
    u32 link_ms;
    u64 project_hash;
    const char* target;
    const char* template_name;
};
struct TelemetryRun {
    u8 via;  // "cli", "studio"
    u8 reached_first_frame;
    u16 signal;
    i32 exit_code;
    u32 first_frame_ms;
    u32 duration_ms;
    u64 project_hash;
    const char* target;
};
struct TelemetryCrash {
    u8 app_kind;
    u32 signal;
    u64 fault_addr;
    u64 signature;
    u32 uptime_ms;
    u64 project_hash;
    const char* crash_id;
    const char* top_frame;
    const char* app_version;
};
struct TelemetryFunnel {
    u8 step;
    u8 ok;
    u8 flags;
    u32 duration_ms;
    const char* a;
    const char* b;
    const char* c;
};
struct TelemetryToolLaunched {
    u8 ok;
    const char* tool;
};
struct TelemetryPublish {
    u8 signing;
    u8 telemetry_off;
    u64 product_hash;
    u64 project_hash;
    const char* version;
    const char* targets;
    const char* bundle_ids;  // long text
};

// Failure classes of a build.
#define TELEMETRY_FAILURE_NONE 0u
#define TELEMETRY_FAILURE_COMPILE_USER 1u
#define TELEMETRY_FAILURE_COMPILE_ENGINE 2u
#define TELEMETRY_FAILURE_LINK 3u
#define TELEMETRY_FAILURE_TOOLCHAIN_MISSING 4u
#define TELEMETRY_FAILURE_COOK 5u
#define TELEMETRY_FAILURE_SHADER 6u
#define TELEMETRY_FAILURE_SIGNING 8u
#define TELEMETRY_FAILURE_DEPLOY 9u
#define TELEMETRY_FAILURE_OTHER 10u

// ---------------------------------------------------------------------------
// Builder

// Writes the header with count 0 (used = 52). 0 and the overflow flag when capacity < 52.
b32 telemetry_batch_begin(TelemetryBatchBuilder* b, u8* buffer, u32 capacity, const TelemetryBatchInfo* info);
// Appends one record. 0 and the overflow flag after an overflow, for length > 4096, at 4096
// records, or when it does not fit the capacity or 262144 bytes.
b32 telemetry_batch_append(TelemetryBatchBuilder* b, u16 kind, u32 ms, const void* payload, u16 length);
// Whether the same append would succeed.
b32 telemetry_batch_can_append(const TelemetryBatchBuilder* b, u32 length);
// Writes the count; the batch length, 0 after an overflow.
u32 telemetry_batch_finish(TelemetryBatchBuilder* b);

// ---------------------------------------------------------------------------
// Reader

// 1 when bytes hold exactly one valid batch (magic, version, kinds, count, every record inside,
// no trailing byte); fills out.
b32 telemetry_batch_parse(const u8* bytes, u32 length, TelemetryBatchView* out);
// The record at *cursor (an offset into the record area, start at 0); advances the cursor. 0 when
// fewer than 8 bytes remain.
b32 telemetry_batch_next_record(const TelemetryBatchView* batch, u32* cursor, TelemetryRecord* out);
// Schema entry of a kind, null outside 1..12.
const TelemetryEventSchema* telemetry_event_schema(u16 kind);
// Field descriptors of a kind and their count; null (count 0) outside 1..12.
const TelemetryFieldDesc* telemetry_event_fields(u16 kind, u8* out_count);
// Number of fields decoded; 0 for an unknown kind; -1 when room < field count or the payload ends
// before the last field.
i32 telemetry_record_decode(const TelemetryRecord* record, TelemetryFieldValue* out, u32 room);
const char* telemetry_app_kind_name(u8 value);
const char* telemetry_build_kind_name(u8 value);
const char* telemetry_target_name(u8 value);

// ---------------------------------------------------------------------------
// Encoders: the payload length, 0 when it does not fit capacity.

u16 telemetry_encode_boot(u8* out, u16 capacity, const TelemetryBoot* e);
u16 telemetry_encode_build_finished(u8* out, u16 capacity, const TelemetryBuildFinished* e);
u16 telemetry_encode_session_start(u8* out, u16 capacity, const TelemetrySessionStart* e);
u16 telemetry_encode_session_end(u8* out, u16 capacity, const TelemetrySessionEnd* e);
u16 telemetry_encode_cli_command(u8* out, u16 capacity, const TelemetryCliCommand* e);
u16 telemetry_encode_build(u8* out, u16 capacity, const TelemetryBuild* e);
u16 telemetry_encode_run(u8* out, u16 capacity, const TelemetryRun* e);
u16 telemetry_encode_crash(u8* out, u16 capacity, const TelemetryCrash* e);
u16 telemetry_encode_funnel(u8* out, u16 capacity, const TelemetryFunnel* e);
u16 telemetry_encode_tool_launched(u8* out, u16 capacity, const TelemetryToolLaunched* e);
u16 telemetry_encode_publish(u8* out, u16 capacity, const TelemetryPublish* e);
