/*
 * Writes and reads the binary telemetry batch: a fixed header followed by records, each a small
 * header plus a payload of little-endian numbers and length-prefixed texts. A sender encodes an
 * event struct into payload bytes, then passes them through begin, append and finish on a
 * TelemetryBatchBuilder. A reader goes the other way: parse checks the whole batch, next_record
 * walks it, and decode splits a payload by its kind's schema. Encoders and schema tables describe
 * the same byte layout separately, so a field changed in one must change in the other. Nothing
 * here allocates; all bytes live in the caller's buffers.
 */
#include "qv/src/lib/telemetry_records.h"

#include <string.h>

// Four bytes on the wire; the literal's NUL is left out of both the copy and the compare.
#define TELEMETRY_MAGIC "QVTL"
// The parser accepts this exact value only, so raising it makes batches already written with the
// old number unreadable to the new code.
#define TELEMETRY_VERSION 1u

// ---------------------------------------------------------------------------
// Little-endian bytes

static void put_le(u8* p, u64 v, u32 bytes) {
    // Low byte first, whatever the host's byte order: 0x0102 in 2 bytes becomes 02 01. Bits above
    // the given width are dropped without notice. bytes must not exceed 8, or the shift would
    // reach the width of v.
    for (u32 i = 0; i < bytes; i++) p[i] = (u8)(v >> (8 * i));
}

static u64 get_le(const u8* p, u32 bytes) {
    u64 v = 0;
    // The cast comes before the shift because a u8 promotes to int, which is too narrow for the
    // upper bytes of a 64-bit value.
    for (u32 i = 0; i < bytes; i++) v |= (u64)p[i] << (8 * i);
    return v;
}

// ---------------------------------------------------------------------------
// Schema

static const char* const TARGET_NAMES[] = {"windows", "macos", "ios", "wasm", "linux"};
// In these name lists the position is the stored byte: 0 is "cli", 4 is "hook". New names belong
// at the end, since inserting or removing one relabels every later value, including those in
// batches already written.
static const char* const APP_KIND_NAMES[] = {"cli", "studio", "game_dev", "game_publish", "hook"};
static const char* const BUILD_KIND_NAMES[] = {"dev", "test", "publish"};
static const char* const KIND_NAMES[] = {"build", "run", "publish", "test"};
static const char* const CONFIG_NAMES[] = {"debug", "release", "publish"};
// "reserved" holds position 7, so that "signing" stays 8, "deploy" 9 and "other" 10.
static const char* const FAILURE_NAMES[] = {"none",   "compile_user", "compile_engine", "link",
                                            "toolchain_missing", "cook", "shader", "reserved",
                                            "signing", "deploy", "other"};
static const char* const VIA_NAMES[] = {"cli", "studio"};
static const char* const STEP_NAMES[] = {"studio_first_launch", "engine_installed", "project_created",
                                         "toolchain_installed", "update_applied"};
static const char* const SIGNING_NAMES[] = {"none", "ad-hoc", "developer_id", "app_store", "development"};

// These macros supply the last four initializers of a TelemetryFieldDesc: storage, display, enum
// names, name count. ENUM_OF takes the count with sizeof, so it needs the array itself; a pointer
// would give a wrong count.
#define ENUM_OF(list) TELEMETRY_STORE_U8, TELEMETRY_SHOW_ENUM, list, (u8)(sizeof(list) / sizeof(list[0]))
#define U8_ TELEMETRY_STORE_U8, TELEMETRY_SHOW_UNSIGNED, nullptr, 0
#define BOOL_ TELEMETRY_STORE_U8, TELEMETRY_SHOW_BOOL, nullptr, 0
#define U16_ TELEMETRY_STORE_U16, TELEMETRY_SHOW_UNSIGNED, nullptr, 0
#define U32_ TELEMETRY_STORE_U32, TELEMETRY_SHOW_UNSIGNED, nullptr, 0
#define I32_ TELEMETRY_STORE_I32, TELEMETRY_SHOW_SIGNED, nullptr, 0
#define HEX32_ TELEMETRY_STORE_U32, TELEMETRY_SHOW_HEX, nullptr, 0
#define HEX64_ TELEMETRY_STORE_U64, TELEMETRY_SHOW_HEX, nullptr, 0
#define TEXT_ TELEMETRY_STORE_TEXT, TELEMETRY_SHOW_TEXT, nullptr, 0
#define LONG_TEXT_ TELEMETRY_STORE_LONG_TEXT, TELEMETRY_SHOW_TEXT, nullptr, 0

// Entries in the field tables stand in wire order. The format carries no field tags, so the
// decoder finds a field only by adding up the sizes of those before it; reordering or resizing one
// shifts all that follow.
static const TelemetryFieldDesc F_BOOT[] = {{"app_version", U32_}, {"title", TEXT_}};
static const TelemetryFieldDesc F_BUILD_FINISHED[] = {
    {"duration_ms", U32_}, {"success", BOOL_}, {"target", ENUM_OF(TARGET_NAMES)}, {"error_class", TEXT_}};
// The widest table, 23 fields: 9 numbers and 14 texts. A decode array with 23 entries is therefore
// enough for every kind.
static const TelemetryFieldDesc F_SESSION_START[] = {
    {"app_kind", ENUM_OF(APP_KIND_NAMES)}, {"reserved", U8_},      {"project_hash", HEX64_},
    {"agent_session_hash", HEX64_},        {"cpu_cores", U16_},    {"ram_mb", U32_},
    {"display_w", U16_},                   {"display_h", U16_},    {"dpr_x100", U16_},
    {"app_version", TEXT_},                {"engine_version", TEXT_}, {"cli_version", TEXT_},
    {"os_name", TEXT_},                    {"os_version", TEXT_},  {"cpu_name", TEXT_},
    {"gpu_vendor", TEXT_},                 {"gpu_name", TEXT_},    {"gpu_driver", TEXT_},
    {"agent", TEXT_},                      {"agent_version", TEXT_}, {"model", TEXT_},
    {"game_title", TEXT_},                 {"bundle_id", TEXT_}};
static const TelemetryFieldDesc F_SESSION_END[] = {{"duration_ms", U32_}, {"exit_code", I32_}};
static const TelemetryFieldDesc F_CLI_COMMAND[] = {{"exit_code", I32_}, {"duration_ms", U32_}, {"json", BOOL_},
                                                   {"command", TEXT_},  {"subcommand", TEXT_}, {"error_code", TEXT_}};
static const TelemetryFieldDesc F_BUILD[] = {
    {"kind", ENUM_OF(KIND_NAMES)}, {"config", ENUM_OF(CONFIG_NAMES)}, {"success", BOOL_},
    {"failure_class", ENUM_OF(FAILURE_NAMES)}, {"duration_ms", U32_}, {"shaders_ms", U32_},
    {"codegen_ms", U32_}, {"cook_ms", U32_}, {"compile_ms", U32_}, {"link_ms", U32_},
    {"project_hash", HEX64_}, {"target", TEXT_}, {"template", TEXT_}};
static const TelemetryFieldDesc F_RUN[] = {{"via", ENUM_OF(VIA_NAMES)}, {"reached_first_frame", BOOL_},
                                           {"signal", U16_},           {"exit_code", I32_},
                                           {"first_frame_ms", U32_},   {"duration_ms", U32_},
                                           {"project_hash", HEX64_},   {"target", TEXT_}};
// The signal takes 4 bytes here and is shown in hexadecimal, while the run event stores its signal
// in 2 bytes and shows it as a plain number.
static const TelemetryFieldDesc F_CRASH[] = {
    {"app_kind", ENUM_OF(APP_KIND_NAMES)}, {"signal", HEX32_}, {"fault_addr", HEX64_},
    {"signature", HEX64_}, {"uptime_ms", U32_}, {"project_hash", HEX64_},
    {"crash_id", TEXT_}, {"top_frame", TEXT_}, {"app_version", TEXT_}};
static const TelemetryFieldDesc F_FUNNEL[] = {{"step", ENUM_OF(STEP_NAMES)}, {"ok", BOOL_}, {"flags", U8_},
                                              {"duration_ms", U32_}, {"a", TEXT_}, {"b", TEXT_}, {"c", TEXT_}};
static const TelemetryFieldDesc F_TOOL_LAUNCHED[] = {{"ok", BOOL_}, {"tool", TEXT_}};
static const TelemetryFieldDesc F_AGENT_SESSION[] = {
    {"hooks_active", BOOL_}, {"session_hash", HEX64_}, {"tool_calls", U32_}, {"tavrel_calls", U32_},
    {"duration_ms", U32_}, {"agent", TEXT_}, {"agent_version", TEXT_}, {"models", LONG_TEXT_},
    {"skills", LONG_TEXT_}};
static const TelemetryFieldDesc F_PUBLISH[] = {
    {"signing", ENUM_OF(SIGNING_NAMES)}, {"telemetry_off", BOOL_}, {"product_hash", HEX64_},
    {"project_hash", HEX64_}, {"version", TEXT_}, {"targets", TEXT_}, {"bundle_ids", LONG_TEXT_}};

#define SCHEMA(kind, name, f) {kind, name, f, (u8)(sizeof(f) / sizeof(f[0]))}
// Looked up by kind - 1, never searched, so the rows must stay in the order of the kind numbers.
static const TelemetryEventSchema SCHEMAS[TELEMETRY_EVENT_KINDS] = {
    SCHEMA(TELEMETRY_KIND_BOOT, "boot", F_BOOT),
    SCHEMA(TELEMETRY_KIND_BUILD_FINISHED, "build_finished", F_BUILD_FINISHED),
    SCHEMA(TELEMETRY_KIND_SESSION_START, "session_start", F_SESSION_START),
    SCHEMA(TELEMETRY_KIND_SESSION_END, "session_end", F_SESSION_END),
    SCHEMA(TELEMETRY_KIND_CLI_COMMAND, "cli_command", F_CLI_COMMAND),
    SCHEMA(TELEMETRY_KIND_BUILD, "build", F_BUILD),
    SCHEMA(TELEMETRY_KIND_RUN, "run", F_RUN),
    SCHEMA(TELEMETRY_KIND_CRASH, "crash", F_CRASH),
    SCHEMA(TELEMETRY_KIND_FUNNEL, "funnel", F_FUNNEL),
    SCHEMA(TELEMETRY_KIND_TOOL_LAUNCHED, "tool_launched", F_TOOL_LAUNCHED),
    SCHEMA(TELEMETRY_KIND_AGENT_SESSION, "agent_session", F_AGENT_SESSION),
    SCHEMA(TELEMETRY_KIND_PUBLISH, "publish", F_PUBLISH),
};

const TelemetryEventSchema* telemetry_event_schema(u16 kind) {
    // Kinds start at 1. Zero is refused here, before kind - 1 could index in front of the table.
    if (kind < 1 || kind > TELEMETRY_EVENT_KINDS) return nullptr;
    return &SCHEMAS[kind - 1];
}

const TelemetryFieldDesc* telemetry_event_fields(u16 kind, u8* out_count) {
    const TelemetryEventSchema* s = telemetry_event_schema(kind);
    // The count is set to 0 for an unknown kind, so a loop over it does nothing with the null
    // result.
    if (out_count) *out_count = s ? s->field_count : 0;
    return s ? s->fields : nullptr;
}

static const char* name_in(const char* const* names, u32 count, u8 value) {
    // Values past the list, such as one added by a newer sender, get a printable name and not an
    // out-of-range read. The result is never null, which lets the decoder call strlen on it.
    return value < count ? names[value] : "unknown";
}

// The counts in these three are written by hand and must grow with their lists; a new name would
// otherwise still print as "unknown".
const char* telemetry_app_kind_name(u8 value) { return name_in(APP_KIND_NAMES, 5, value); }
const char* telemetry_build_kind_name(u8 value) { return name_in(BUILD_KIND_NAMES, 3, value); }
const char* telemetry_target_name(u8 value) { return name_in(TARGET_NAMES, 5, value); }

// ---------------------------------------------------------------------------
// Builder

b32 telemetry_batch_begin(TelemetryBatchBuilder* b, u8* buffer, u32 capacity, const TelemetryBatchInfo* info) {
    *b = TelemetryBatchBuilder{};
    b->buffer = buffer;
    b->capacity = capacity;
    if (!buffer || capacity < TELEMETRY_BATCH_HEADER_BYTES) {
        // Marking the builder here makes later appends fail and finish return 0, so a caller may
        // check only the final result.
        b->overflow = 1;
        return 0;
    }
    // A null info gives a header with zero ids and kinds. The stand-by record is declared outside
    // the if because info points to it for the rest of the function.
    const TelemetryBatchInfo none = {};
    if (!info) info = &none;
    // Must come before the fields are written. It also zeroes the record count at 48 and the two
    // bytes at 50, which the parser requires to be zero.
    memset(buffer, 0, TELEMETRY_BATCH_HEADER_BYTES);
    memcpy(buffer, TELEMETRY_MAGIC, 4);
    put_le(buffer + 4, TELEMETRY_VERSION, 2);
    // Both kinds are stored unchecked, yet the parser refuses a batch whose build or app kind lies
    // beyond its last known value; callers must pass values within those ranges.
    buffer[6] = info->build_kind;
    buffer[7] = info->app_kind;
    put_le(buffer + 8, info->reserved, 8);
    put_le(buffer + 16, info->machine_id, 8);
    put_le(buffer + 24, info->session_id, 8);
    put_le(buffer + 32, info->engine_sha, 8);
    put_le(buffer + 40, info->batch_start_ms, 8);
    b->used = TELEMETRY_BATCH_HEADER_BYTES;
    return 1;
}

// Tests without changing the builder. Ask this first when a full batch should be finished and a
// new one begun, because a refused append spoils the batch for good.
b32 telemetry_batch_can_append(const TelemetryBatchBuilder* b, u32 length) {
    if (b->overflow || length > TELEMETRY_MAX_PAYLOAD || b->count >= TELEMETRY_MAX_RECORDS) return 0;
    // Summed in 64 bits so that a huge length cannot wrap around and seem to fit. The end is held
    // to the buffer and also to the batch limit that the parser enforces.
    const u64 end = (u64)b->used + TELEMETRY_RECORD_HEADER_BYTES + length;
    return end <= b->capacity && end <= TELEMETRY_MAX_BATCH_BYTES;
}

b32 telemetry_batch_append(TelemetryBatchBuilder* b, u16 kind, u32 ms, const void* payload, u16 length) {
    // A null payload is accepted only with length 0. Any refusal sets overflow, which stays set
    // until the next begin: finish then returns 0 even though earlier records were stored whole.
    if (!telemetry_batch_can_append(b, length) || (length && !payload)) {
        b->overflow = 1;
        return 0;
    }
    u8* p = b->buffer + b->used;
    put_le(p, kind, 2);
    put_le(p + 2, length, 2);
    put_le(p + 4, ms, 4);
    if (length) memcpy(p + TELEMETRY_RECORD_HEADER_BYTES, payload, length);
    b->used += TELEMETRY_RECORD_HEADER_BYTES + length;
    b->count++;
    return 1;
}

u32 telemetry_batch_finish(TelemetryBatchBuilder* b) {
    // 0 means there is no batch to send. A good batch without records still returns the header
    // size, and the parser accepts it.
    if (b->overflow) return 0;
    // The count reaches the header only here, so bytes taken from the buffer before finish would
    // show a stale count. The builder is not closed: more records may follow if finish is called
    // again.
    put_le(b->buffer + 48, b->count, 2);
    return b->used;
}

// ---------------------------------------------------------------------------
// Reader

b32 telemetry_batch_parse(const u8* bytes, u32 length, TelemetryBatchView* out) {
    // Checks everything before touching out, which stays unchanged on failure; a null out just
    // validates. Record kinds are not examined, so a batch with unknown kinds still passes.
    if (!bytes || length < TELEMETRY_BATCH_HEADER_BYTES || length > TELEMETRY_MAX_BATCH_BYTES) return 0;
    if (memcmp(bytes, TELEMETRY_MAGIC, 4) != 0 || get_le(bytes + 4, 2) != TELEMETRY_VERSION) return 0;
    if (bytes[6] > TELEMETRY_BUILD_PUBLISH || bytes[7] > TELEMETRY_APP_HOOK) return 0;
    const u32 count = (u32)get_le(bytes + 48, 2);
    if (get_le(bytes + 50, 2) != 0 || count > TELEMETRY_MAX_RECORDS) return 0;
    u64 at = TELEMETRY_BATCH_HEADER_BYTES;
    for (u32 i = 0; i < count; i++) {
        // The record header must lie within the bytes before its length field is read, and the
        // payload must fit before the position moves on.
        if (at + TELEMETRY_RECORD_HEADER_BYTES > length) return 0;
        const u32 n = (u32)get_le(bytes + at + 2, 2);
        if (n > TELEMETRY_MAX_PAYLOAD || at + TELEMETRY_RECORD_HEADER_BYTES + n > length) return 0;
        at += TELEMETRY_RECORD_HEADER_BYTES + n;
    }
    // The records must end exactly at length; both leftover bytes and a count that is too small
    // are refused.
    if (at != length) return 0;
    if (out) {
        *out = TelemetryBatchView{};
        out->info.build_kind = bytes[6];
        out->info.app_kind = bytes[7];
        out->info.reserved = get_le(bytes + 8, 8);
        out->info.machine_id = get_le(bytes + 16, 8);
        out->info.session_id = get_le(bytes + 24, 8);
        out->info.engine_sha = get_le(bytes + 32, 8);
        out->info.batch_start_ms = get_le(bytes + 40, 8);
        out->record_count = (u16)count;
        // Points into the caller's bytes, which must outlive the view and stay unchanged while it
        // is used.
        out->records = bytes + TELEMETRY_BATCH_HEADER_BYTES;
        out->records_length = length - TELEMETRY_BATCH_HEADER_BYTES;
    }
    return 1;
}

b32 telemetry_batch_next_record(const TelemetryBatchView* batch, u32* cursor, TelemetryRecord* out) {
    // Start with the cursor at 0. The first test keeps the unsigned subtraction from wrapping. At
    // the end this returns 0 and leaves cursor and out alone.
    if (*cursor > batch->records_length || batch->records_length - *cursor < TELEMETRY_RECORD_HEADER_BYTES) return 0;
    const u8* p = batch->records + *cursor;
    out->kind = (u16)get_le(p, 2);
    // The length is taken as read, with no comparison against the remaining bytes, so the view
    // must come from a successful telemetry_batch_parse.
    out->length = (u16)get_le(p + 2, 2);
    out->ms = (u32)get_le(p + 4, 4);
    out->payload = p + TELEMETRY_RECORD_HEADER_BYTES;
    *cursor += TELEMETRY_RECORD_HEADER_BYTES + out->length;
    return 1;
}

// Returns the number of fields, 0 for an unknown kind, or -1 when room is too small or the payload
// ends early. After -1 some entries of out may already be filled. Payload bytes beyond the last
// known field are ignored.
i32 telemetry_record_decode(const TelemetryRecord* record, TelemetryFieldValue* out, u32 room) {
    const TelemetryEventSchema* s = telemetry_event_schema(record->kind);
    if (!s) return 0;
    if (room < s->field_count) return -1;
    // Indexed by the storage value, so it must keep that enum's order. The two text storages never
    // get here, as their branch continues the loop first.
    static const u32 WIDTH[] = {1, 2, 4, 8, 4};
    const u8* p = record->payload;
    const u32 end = record->length;
    u32 at = 0;
    for (u32 i = 0; i < s->field_count; i++) {
        const TelemetryFieldDesc* f = &s->fields[i];
        TelemetryFieldValue* v = &out[i];
        *v = TelemetryFieldValue{};
        v->desc = f;
        if (f->storage == TELEMETRY_STORE_TEXT || f->storage == TELEMETRY_STORE_LONG_TEXT) {
            const u32 w = f->storage == TELEMETRY_STORE_TEXT ? 1 : 2;
            // at never passes end, so end - at cannot wrap; comparing the remainder also avoids
            // the overflow that at + n could have.
            if (end - at < w) return -1;
            const u32 n = (u32)get_le(p + at, w);
            at += w;
            if (end - at < n) return -1;
            v->value = n;
            v->signed_value = n;
            // Text points into the payload and has no NUL: use text_length, and keep the batch
            // bytes alive. Enum names below are static strings instead.
            v->text = (const char*)(p + at);
            v->text_length = n;
            at += n;
            continue;
        }
        const u32 w = WIDTH[f->storage];
        if (end - at < w) return -1;
        v->value = get_le(p + at, w);
        // Narrowing to 32 bits first restores the sign: the bytes FF FF FF FF give value
        // 4294967295 and signed_value -1.
        v->signed_value = f->storage == TELEMETRY_STORE_I32 ? (i64)(i32)(u32)v->value : (i64)v->value;
        at += w;
        if (f->display == TELEMETRY_SHOW_ENUM) {
            v->text = name_in(f->enum_names, f->enum_count, (u8)v->value);
            v->text_length = (u32)strlen(v->text);
        }
    }
    return s->field_count;
}

// ---------------------------------------------------------------------------
// Encoders

namespace {
// Writes fields one after another; the first one that does not fit stops every later write.
struct PayloadWriter {
    u8* out;
    u32 capacity;
    u32 at;
    // Once 0 it is never set back, so encoders can write all their fields in a row and check once,
    // in done().
    b32 ok;

    void number(u64 v, u32 bytes) {
        // at stays at or below capacity, so the difference is the true room left and cannot wrap.
        if (!ok || capacity - at < bytes) {
            ok = 0;
            return;
        }
        put_le(out + at, v, bytes);
        at += bytes;
    }
    // Any nonzero value becomes 1. Storing the low byte directly would turn 256 into 0.
    void flag(u32 v) { number(v ? 1 : 0, 1); }
    void text(const char* s, u32 length_bytes) {
        // The longest text its prefix can describe. With a 1-byte prefix, a 300-byte string is
        // stored as length 255 and its first 255 bytes; a null string becomes length 0.
        const u32 limit = length_bytes == 1 ? 255u : 65535u;
        u64 n = s ? strlen(s) : 0;
        if (n > limit) n = limit;
        number(n, length_bytes);
        // ok is tested again because the prefix may have failed. If the prefix fits but the text
        // does not, the prefix stays in out, and done() reports 0 for the whole payload.
        if (!ok || capacity - at < n) {
            ok = 0;
            return;
        }
        if (n) memcpy(out + at, s, n);
        at += (u32)n;
    }
    void text(const char* s) { text(s, 1); }
    // 0 means failure without ambiguity, since the smallest event takes 2 bytes. Check for it
    // before appending: telemetry_batch_append accepts length 0 and would store an empty record
    // that the decoder rejects.
    u16 done() const { return ok ? (u16)at : 0; }
};
}  // namespace

// A null out gets capacity 0, so the first write fails before the pointer is used and the encoder
// returns 0.
static PayloadWriter writer(u8* out, u16 capacity) { return PayloadWriter{out, out ? capacity : 0u, 0, 1}; }

// Like the other encoders, this reads e unchecked, so e must not be null, though its strings may
// be. The title "Pong" gives 4 + 1 + 4 = 9 bytes.
u16 telemetry_encode_boot(u8* out, u16 capacity, const TelemetryBoot* e) {
    PayloadWriter w = writer(out, capacity);
    w.number(e->app_version, 4);
    w.text(e->title);
    return w.done();
}

u16 telemetry_encode_build_finished(u8* out, u16 capacity, const TelemetryBuildFinished* e) {
    PayloadWriter w = writer(out, capacity);
    w.number(e->duration_ms, 4);
    w.flag(e->success);
    w.number(e->target, 1);
    w.text(e->error_class);
    return w.done();
}

u16 telemetry_encode_session_start(u8* out, u16 capacity, const TelemetrySessionStart* e) {
    PayloadWriter w = writer(out, capacity);
    w.number(e->app_kind, 1);
    // Fills the schema's "reserved" byte; without it every later field would be read one byte
    // early.
    w.number(0, 1);
    w.number(e->project_hash, 8);
    w.number(e->agent_session_hash, 8);
    w.number(e->cpu_cores, 2);
    w.number(e->ram_mb, 4);
    w.number(e->display_w, 2);
    w.number(e->display_h, 2);
    w.number(e->dpr_x100, 2);
    // Same order as the 14 texts in F_SESSION_START. With all of them null the payload is 30 bytes
    // of numbers plus 14 zero prefixes, 44 in all.
    const char* texts[] = {e->app_version, e->engine_version, e->cli_version, e->os_name,      e->os_version,
                           e->cpu_name,    e->gpu_vendor,     e->gpu_name,    e->gpu_driver,   e->agent,
                           e->agent_version, e->model,        e->game_title,  e->bundle_id};
    for (const char* t : texts) w.text(t);
    return w.done();
}

u16 telemetry_encode_session_end(u8* out, u16 capacity, const TelemetrySessionEnd* e) {
    PayloadWriter w = writer(out, capacity);
    w.number(e->duration_ms, 4);
    // The bit pattern is kept, so -1 travels as four FF bytes and the decoder's sign step restores
    // it.
    w.number((u32)e->exit_code, 4);
    return w.done();
}

u16 telemetry_encode_cli_command(u8* out, u16 capacity, const TelemetryCliCommand* e) {
    PayloadWriter w = writer(out, capacity);
    w.number((u32)e->exit_code, 4);
    w.number(e->duration_ms, 4);
    w.flag(e->json);
    w.text(e->command);
    w.text(e->subcommand);
    w.text(e->error_code);
    return w.done();
}

u16 telemetry_encode_build(u8* out, u16 capacity, const TelemetryBuild* e) {
    PayloadWriter w = writer(out, capacity);
    w.number(e->kind, 1);
    w.number(e->config, 1);
    w.flag(e->success);
    w.number(e->failure_class, 1);
    // Total first, then the stages, in the order of F_BUILD; swapping two would still decode, but
    // under the wrong names.
    const u32 times[] = {e->duration_ms, e->shaders_ms, e->codegen_ms, e->cook_ms, e->compile_ms, e->link_ms};
    for (u32 t : times) w.number(t, 4);
    w.number(e->project_hash, 8);
    w.text(e->target);
    w.text(e->template_name);
    return w.done();
}

u16 telemetry_encode_run(u8* out, u16 capacity, const TelemetryRun* e) {
    PayloadWriter w = writer(out, capacity);
    w.number(e->via, 1);
    w.flag(e->reached_first_frame);
    w.number(e->signal, 2);
    w.number((u32)e->exit_code, 4);
    w.number(e->first_frame_ms, 4);
    w.number(e->duration_ms, 4);
    w.number(e->project_hash, 8);
    w.text(e->target);
    return w.done();
}

u16 telemetry_encode_crash(u8* out, u16 capacity, const TelemetryCrash* e) {
    PayloadWriter w = writer(out, capacity);
    w.number(e->app_kind, 1);
    w.number(e->signal, 4);
    w.number(e->fault_addr, 8);
    w.number(e->signature, 8);
    w.number(e->uptime_ms, 4);
    w.number(e->project_hash, 8);
    w.text(e->crash_id);
    w.text(e->top_frame);
    w.text(e->app_version);
    return w.done();
}

u16 telemetry_encode_funnel(u8* out, u16 capacity, const TelemetryFunnel* e) {
    PayloadWriter w = writer(out, capacity);
    w.number(e->step, 1);
    w.flag(e->ok);
    w.number(e->flags, 1);
    w.number(e->duration_ms, 4);
    w.text(e->a);
    w.text(e->b);
    w.text(e->c);
    return w.done();
}

u16 telemetry_encode_tool_launched(u8* out, u16 capacity, const TelemetryToolLaunched* e) {
    PayloadWriter w = writer(out, capacity);
    w.flag(e->ok);
    w.text(e->tool);
    return w.done();
}

u16 telemetry_encode_publish(u8* out, u16 capacity, const TelemetryPublish* e) {
    PayloadWriter w = writer(out, capacity);
    w.number(e->signing, 1);
    w.flag(e->telemetry_off);
    w.number(e->product_hash, 8);
    w.number(e->project_hash, 8);
    w.text(e->version);
    w.text(e->targets);
    // A 2-byte prefix, to match LONG_TEXT_ in F_PUBLISH; the list may thus exceed 255 bytes. With
    // a 1-byte prefix the decoder would take the first text byte as part of the length.
    w.text(e->bundle_ids, 2);
    return w.done();
}
