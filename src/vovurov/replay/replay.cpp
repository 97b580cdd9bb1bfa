#include "src/vovurov/replay/replay.h"

#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "src/vovurov/net/data_folder.h"
#include "src/vovurov/net/file_aside.h"
#include "src/vovurov/net/whole_document.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rollback.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/sim/stages.h"

extern const TypeRecord reflect_type_VovurovReplayInfo;
extern const TypeRecord reflect_type_VovurovReplayBlob;

#define REPLAY_COSTUMES 6
#define REPLAY_DIR_NAME "replays"

static const u32 REPLAY_FRAME_HASH = reflect_type_hash("VovurovInputFrame");
static const u32 REPLAY_SUM_HASH = reflect_type_hash("u32");
static const u32 REPLAY_BLOB_HASH = reflect_type_hash("VovurovReplayBlob");

// ---------------------------------------------------------------------------
// Recorder

// The replay folder's first turn of a run: the temporaries of writes a killed run never finished are
// cleared at start, under the folder's lock, as the data folder's are, whether or not this run ever
// lists or prunes its replays.
static void replay_clear_temporaries() {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    if (char* dir = replay_dir_path(&scratch.allocator)) {
        const i32 lock = data_folder_lock(dir);
        data_folder_tidy(dir, REPLAY_MSG_TEMPORARIES_REMOVED);
        data_folder_unlock(lock);
    }
    tctx_temp_end(&scratch.temp);
}

b32 replay_recorder_init(ReplayRecorder* r, Allocator* allocator) {
    memset(r, 0, sizeof *r);
    r->drift_frame = -1;
    r->speed_step = REPLAY_SPEED_DEFAULT;
    r->frames = (VovurovInputFrame*)allocator->alloc(allocator->user, sizeof(VovurovInputFrame) * REPLAY_MAX_FRAMES,
                                                     16, 1);
    r->sums = (u32*)allocator->alloc(allocator->user, sizeof(u32) * REPLAY_MAX_SUMS, 16, 1);
    r->list = (VovurovReplayInfo*)allocator->alloc(allocator->user, sizeof(VovurovReplayInfo) * REPLAY_LIST_MAX,
                                                   16, 1);
    r->end = (ReplayEndState*)allocator->alloc(allocator->user, sizeof(ReplayEndState), 16, 1);
    record_load(&r->record);
    replay_clear_temporaries();
    return r->frames && r->sums && r->list;
}

static void replay_player_set(VovurovReplayPlayer* p, const char* name, i32 character, i32 costume) {
    string32_set(&p->name, name ? name : "", name ? (u32)strlen(name) : 0);
    p->character = character;
    p->costume = costume;
    p->stocks = SIM_STOCKS;
}

void replay_recorder_begin(ReplayRecorder* r, i32 stage, const i32 characters[2], const i32 costumes[2],
                           const char* p1_name, const char* p2_name, i32 local_player) {
    if (!r->frames || !r->sums) return;
    replay_stop(r);  // a running recording ends first (saved when long enough)
    r->state = REPLAY_STATE_RECORDING;
    r->frame_count = 0;
    memset(&r->info, 0, sizeof r->info);
    r->info.sim_version = REPLAY_SIM_VERSION;
    replay_player_set(&r->info.p1, p1_name, characters[0], costumes[0]);
    replay_player_set(&r->info.p2, p2_name, characters[1], costumes[1]);
    r->info.stage = stage;
    r->info.online = local_player >= 0 ? 1 : 0;
    r->info.local_player = local_player;
    r->info.winner = REPLAY_WINNER_UNFINISHED;
    r->desync_base = -1;
    r->desynced = 0;
    if (r->end) r->end->pending = 0;
}

static void replay_settle_end_checksum(ReplayRecorder* r) {
    if (!r->end || !r->end->pending) return;
    r->info.end_checksum = sim_checksum(&r->end->state);
    r->end->pending = 0;
}

b32 replay_record_frame(ReplayRecorder* r, const VovurovInputFrame* inputs, const MatchState* state) {
    if (r->state != REPLAY_STATE_RECORDING) return 0;
    if (r->frame_count >= REPLAY_MAX_FRAMES) return 1;
    r->frames[r->frame_count] = *inputs;
    r->frame_count++;
    if (state->frame != r->frame_count) {
        QV_ERROR("vovurov", REPLAY_MSG_FRAME_MISMATCH, r->frame_count, state->frame);
        r->state = REPLAY_STATE_IDLE;
        return 0;
    }
    // Every REPLAY_SUM_INTERVAL ticks the checksum is stored; between them the end checksum waits
    // for the recording to be read (replay_settle_end_checksum) when the recorder keeps the state.
    if (r->frame_count % REPLAY_SUM_INTERVAL == 0 || !r->end) {
        const u32 c = sim_checksum(state);
        if (r->frame_count % REPLAY_SUM_INTERVAL == 0) r->sums[r->frame_count / REPLAY_SUM_INTERVAL - 1] = c;
        r->info.end_checksum = c;
        if (r->end) r->end->pending = 0;
    } else {
        r->end->state = *state;
        r->end->pending = 1;
    }
    r->info.winner = state->phase == MATCH_PHASE_ENDED ? state->winner : REPLAY_WINNER_UNFINISHED;
    r->info.p1.stocks = state->fighters[0].stocks;
    r->info.p2.stocks = state->fighters[1].stocks;
    return state->phase == MATCH_PHASE_ENDED && state->phase_tick >= REPLAY_END_TICKS;
}

static b32 replay_record_confirmed_frames(ReplayRecorder* r, const NetplaySession* session) {
    const RollbackRing* rb = &session->rollback;
    if (r->state == REPLAY_STATE_RECORDING) {
        // A desync reported while this match is recorded makes its result unresolved: each side
        // would otherwise count the winner of its own diverged match.
        if (r->desync_base < 0) r->desync_base = session->desync_count;
        if (session->desync_count > r->desync_base) r->desynced = 1;
    }
    while (r->state == REPLAY_STATE_RECORDING) {
        const i32 b = (i32)r->frame_count;
        const i32 d = rb->current_frame;
        if (rollback_confirmed_frame(rb) < b || d - ROLLBACK_FRAMES >= b) return 0;
        if (rb->mispredicted >= 0 && rb->mispredicted < b + 1) return 0;
        const MatchState* after = rollback_state_at(rb, b + 1);
        if (!after) return 0;
        VovurovInputFrame in;
        in.players[0] = rb->inputs[0][b & (ROLLBACK_FRAMES - 1)];
        in.players[1] = rb->inputs[1][b & (ROLLBACK_FRAMES - 1)];
        if (replay_record_frame(r, &in, after)) return 1;
    }
    return 0;
}

b32 replay_record_confirmed(ReplayRecorder* r, const NetplaySession* session) {
    const b32 stop = replay_record_confirmed_frames(r, session);
    replay_settle_end_checksum(r);  // the recording is current whenever a call returns
    return stop;
}

b32 replay_stop(ReplayRecorder* r) {
    if (r->state != REPLAY_STATE_RECORDING) return 0;
    r->state = REPLAY_STATE_IDLE;
    return r->frame_count > REPLAY_MIN_SAVED_FRAMES && replay_save(r);
}

void replay_recorder_drop(ReplayRecorder* r) {
    if (r->state == REPLAY_STATE_RECORDING) r->state = REPLAY_STATE_IDLE;
}

// ---------------------------------------------------------------------------
// Paths

static char* replay_copy_text(Allocator* allocator, const char* text, u32 n) {
    char* out = (char*)allocator->alloc(allocator->user, n + 1, 16, 0);
    if (!out) return nullptr;
    memcpy(out, text, n);
    out[n] = 0;
    return out;
}

char* replay_dir_path(Allocator* allocator) {
    char dir[1024];
    const u32 n = os_app_data_dir(REPLAY_DIR_NAME, dir, sizeof dir);
    if (n) return replay_copy_text(allocator, dir, n);
    os_directory_create(REPLAY_DIR_NAME);
    return replay_copy_text(allocator, REPLAY_DIR_NAME, (u32)strlen(REPLAY_DIR_NAME));
}

char* replay_file_path(Allocator* allocator, u64 stamp, const char* extension) {
    char* dir = replay_dir_path(allocator);
    if (!dir) return nullptr;
    StringBuilder sb;
    if (!sb_create(&sb, strlen(dir) + 48, allocator)) return nullptr;
    sb_formatf(&sb, "%/%.%", (const char*)dir, stamp, extension);
    return sb_data(&sb);
}

u64 replay_stamp_for(const OsLocalTime* t, i32 local_player) {
    u64 s = (u64)t->year;
    s = s * 100 + (u64)t->month;
    s = s * 100 + (u64)t->day;
    s = s * 100 + (u64)t->hour;
    s = s * 100 + (u64)t->minute;
    s *= 100;
    if (local_player == 1) s += 1;
    return s + (u64)t->second;
}

u64 replay_stamp_now() {
    OsLocalTime t;
    os_local_time(&t);
    return replay_stamp_for(&t, -1);
}

// ---------------------------------------------------------------------------
// Validation of what comes from files

static b32 replay_name_valid(const String32Bytes* s) {
    if (s->len > REPLAY_NAME_CHARS) return 0;
    for (u32 i = 0; i < s->len; i++) {
        if (s->value[i] == 0) return 0;
    }
    return s->value[s->len] == 0;
}

static b32 replay_player_valid(const VovurovReplayPlayer* p, const char** reason) {
    if (!replay_name_valid(&p->name)) {
        *reason = "name";
        return 0;
    }
    if (p->character < 0 || p->character >= SIM_CHARACTER_COUNT) {
        *reason = "character";
        return 0;
    }
    if (p->costume < 0 || p->costume >= REPLAY_COSTUMES) {
        *reason = "costume";
        return 0;
    }
    if (p->stocks < 0 || p->stocks > SIM_STOCKS) {
        *reason = "stocks";
        return 0;
    }
    return 1;
}

b32 replay_info_valid(const VovurovReplayInfo* info, const char** reason) {
    const char* unused = nullptr;
    if (!reason) reason = &unused;
    if (info->sim_version != REPLAY_SIM_VERSION) {
        *reason = "sim version";
        return 0;
    }
    if (!replay_player_valid(&info->p1, reason) || !replay_player_valid(&info->p2, reason)) return 0;
    if (info->stage < 0 || info->stage >= SIM_STAGE_COUNT) {
        *reason = "stage";
        return 0;
    }
    const b32 players_ok = info->online == 1 ? (info->local_player == 0 || info->local_player == 1)
                                             : (info->online == 0 && info->local_player == -1);
    if (!players_ok) {
        *reason = "online player";
        return 0;
    }
    if (info->frames > REPLAY_MAX_FRAMES) {
        *reason = "frame count";
        return 0;
    }
    if (info->winner < REPLAY_WINNER_UNFINISHED || info->winner > 1) {
        *reason = "winner";
        return 0;
    }
    if (info->keep != 0 && info->keep != 1) {
        *reason = "keep";
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Saving

b32 replay_info_save(const VovurovReplayInfo* info) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* path = replay_file_path(&scratch.allocator, info->stamp, "qvt");
    StringBuilder sb;
    b32 ok = path && sb_create(&sb, 2048, &scratch.allocator);
    if (ok) {
        qvtext_write_header(&sb, &reflect_type_VovurovReplayInfo, info, REPLAY_INFO_VERSION);
        ok = os_write_file(path, sb_data(&sb), sb_len(&sb));
    }
    if (!ok) QV_ERROR("vovurov", REPLAY_MSG_WRITE_FAILED, path ? (const char*)path : "qvt");
    tctx_temp_end(&scratch.temp);
    return ok;
}

b32 replay_save(ReplayRecorder* r) {
    replay_settle_end_checksum(r);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;

    OsLocalTime t;
    os_local_time(&t);
    u64 stamp = replay_stamp_for(&t, r->info.local_player);
    r->info.frames = r->frame_count;
    // The stamp is claimed and both files written in one turn of the folder: two games sharing it
    // that save in the same second each find the other's claim and keep their own replay.
    char* dir = replay_dir_path(a);
    const i32 lock = data_folder_lock(dir);
    for (;;) {
        char* info_path = replay_file_path(a, stamp, "qvt");
        char* blob_path = replay_file_path(a, stamp, "qva");
        if (!info_path || !blob_path || (!os_file_exists(info_path) && !os_file_exists(blob_path))) break;
        stamp++;
    }
    r->info.stamp = stamp;
    char* path = replay_file_path(a, stamp, "qva");

    const u32 n = r->frame_count;
    const u32 m = n / REPLAY_SUM_INTERVAL;
    BlobBuilder bb = blob_builder_begin(16 * n + 4 * m + 488);
    VovurovReplayBlob* root =
        (VovurovReplayBlob*)blob_builder_alloc(&bb, sizeof(VovurovReplayBlob), alignof(VovurovReplayBlob));
    root->info = r->info;
    root->info.keep = 0;
    void* frames = blob_builder_alloc_array(&bb, &root->frames, sizeof(VovurovInputFrame), 4, REPLAY_FRAME_HASH, n);
    if (n) memcpy(frames, r->frames, sizeof(VovurovInputFrame) * n);
    void* sums = blob_builder_alloc_array(&bb, &root->sums, sizeof(u32), 4, REPLAY_SUM_HASH, m);
    if (m) memcpy(sums, r->sums, sizeof(u32) * m);
    blob_header_init(&bb, &root->header, &reflect_type_VovurovReplayBlob);
    const u32 size = bb.size;
    const void* blob = blob_builder_linearize(&bb);
    const b32 written = path && blob && os_write_file(path, blob, size);
    blob_builder_end(&bb);

    b32 saved = 0;
    b32 info_written = 0;
    if (!written) {
        QV_ERROR("vovurov", REPLAY_MSG_WRITE_FAILED, path ? (const char*)path : "qva");
    } else if (!(info_written = replay_info_save(&r->info))) {
        // Without its info document the replay would never be listed nor pruned, and the next
        // save of the same stamp would overwrite it: it goes.
        os_delete_file(path);
    }
    data_folder_unlock(lock);
    if (info_written) {
        saved = 1;
        VovurovReplayInfo counted = r->info;
        if (r->desynced && counted.online) {
            counted.winner = REPLAY_WINNER_UNFINISHED;
            QV_WARN("vovurov", REPLAY_MSG_DESYNC_UNRESOLVED);
        }
        record_update(&r->record, &counted);
        QV_INFO("vovurov", REPLAY_MSG_SAVED, n, fmt_bytes(size), fmt_hex(r->info.end_checksum), (const char*)path);
    }
    tctx_temp_end(&scratch.temp);
    replay_prune();
    return saved;
}

// ---------------------------------------------------------------------------
// Loading

static b32 replay_array_inside(const BlobPtr* p, u32 field_offset, u32 length) {
    const i64 start = (i64)field_offset + p->offset;
    return start >= 0 && start + (i64)p->size <= (i64)length;
}

// Why a file that passed the header checks is refused; null when it is sound.
static const char* replay_blob_fault(const VovurovReplayBlob* blob, u32 length) {
    const BlobPtr* f = &blob->frames;
    const BlobPtr* s = &blob->sums;
    if (f->typehash != REPLAY_FRAME_HASH || f->type_size != sizeof(VovurovInputFrame) ||
        f->size % sizeof(VovurovInputFrame) != 0) {
        return "frame array";
    }
    if (s->typehash != REPLAY_SUM_HASH || s->type_size != sizeof(u32) || s->size % sizeof(u32) != 0) {
        return "checksum array";
    }
    if (!replay_array_inside(f, offsetof(VovurovReplayBlob, frames), length) ||
        !replay_array_inside(s, offsetof(VovurovReplayBlob, sums), length)) {
        return "arrays outside the file";
    }
    const u32 n = f->size / (u32)sizeof(VovurovInputFrame);
    const u32 m = s->size / (u32)sizeof(u32);
    if (blob->info.frames != n) return "frame count";
    if (m != n / REPLAY_SUM_INTERVAL) return "checksum count";
    const char* reason = nullptr;
    if (!replay_info_valid(&blob->info, &reason)) return reason;
    return nullptr;
}

// Why bytes are no replay this build plays.
enum ReplayFault : i32 {
    REPLAY_FAULT_NONE = 0,
    REPLAY_FAULT_NOT_A_REPLAY = 1,
    REPLAY_FAULT_SIM_VERSION = 2,
    REPLAY_FAULT_DAMAGED = 3,  // *reason says what
};

// The root of a replay file's bytes into *blob, checked as the loader checks it; the fault.
static i32 replay_read_root(const u8* bytes, u32 length, VovurovReplayBlob* blob, const char** reason) {
    *reason = nullptr;
    if (!bytes || length < REPLAY_FILE_ROOT_BYTES) return REPLAY_FAULT_NOT_A_REPLAY;
    memcpy(blob, bytes, sizeof *blob);
    if (blob->header.magic != BLOB_ASSET_MAGIC || blob->header.asset_type_hash != (u64)REPLAY_BLOB_HASH ||
        blob->header.asset_size != length) {
        return REPLAY_FAULT_NOT_A_REPLAY;
    }
    if (blob->info.sim_version != REPLAY_SIM_VERSION) return REPLAY_FAULT_SIM_VERSION;
    *reason = replay_blob_fault(blob, length);
    return *reason ? REPLAY_FAULT_DAMAGED : REPLAY_FAULT_NONE;
}

b32 replay_load_bytes(ReplayRecorder* r, const void* data, u32 length, const char* path) {
    const u8* bytes = (const u8*)data;
    VovurovReplayBlob blob;
    const char* fault = nullptr;
    const i32 why = r->frames && r->sums ? replay_read_root(bytes, length, &blob, &fault) : REPLAY_FAULT_NOT_A_REPLAY;
    if (why == REPLAY_FAULT_NOT_A_REPLAY) {
        QV_ERROR("vovurov", REPLAY_MSG_NOT_A_REPLAY, path);
        return 0;
    }
    if (why == REPLAY_FAULT_SIM_VERSION) {
        QV_ERROR("vovurov", REPLAY_MSG_SIM_VERSION, path, blob.info.sim_version, REPLAY_SIM_VERSION);
        return 0;
    }
    if (why == REPLAY_FAULT_DAMAGED) {
        QV_ERROR("vovurov", REPLAY_MSG_DAMAGED, path, fault);
        return 0;
    }
    const u32 n = blob.frames.size / (u32)sizeof(VovurovInputFrame);
    const u32 m = blob.sums.size / (u32)sizeof(u32);
    const u32 nc = n < REPLAY_MAX_FRAMES ? n : REPLAY_MAX_FRAMES;
    const u32 mc = m < REPLAY_MAX_SUMS ? m : REPLAY_MAX_SUMS;
    const u8* f = bytes + offsetof(VovurovReplayBlob, frames) + blob.frames.offset;
    const u8* s = bytes + offsetof(VovurovReplayBlob, sums) + blob.sums.offset;
    if (nc) memcpy(r->frames, f, sizeof(VovurovInputFrame) * nc);
    if (mc) memcpy(r->sums, s, sizeof(u32) * mc);
    r->info = blob.info;
    if (r->end) r->end->pending = 0;
    r->frame_count = nc;
    r->cursor = 0;
    r->drift_frame = -1;
    r->ended = 0;
    return 1;
}

b32 replay_load(ReplayRecorder* r, u64 stamp) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* path = replay_file_path(&scratch.allocator, stamp, "qva");
    OsFileData file = {};
    if (path) os_read_file(&file, path, &scratch.allocator);
    const b32 ok = replay_load_bytes(r, file.ok ? file.data : nullptr, file.ok ? (u32)file.size : 0,
                                     path ? (const char*)path : "qva");
    tctx_temp_end(&scratch.temp);
    return ok;
}

// ---------------------------------------------------------------------------
// Listing and pruning

// The bytes a whole info document sets: those of the document the writer makes, so the check
// follows the writer whatever the fields' kinds.
static u32 replay_info_whole_bytes_make() {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    VovurovReplayInfo info, back;
    memset(&info, 0, sizeof info);
    FieldSpanList whole = {};
    whole.allocator = &scratch.allocator;
    const u32 bytes = document_written_spans(&reflect_type_VovurovReplayInfo, &info, &back, &whole)
                          ? document_span_cover(&whole, 0, sizeof back)
                          : 0;
    tctx_temp_end(&scratch.temp);
    QV_ASSERT_MSG(bytes > 0, "replay: the whole info document's coverage could not be made");
    return bytes;
}

// Reads an info document whole; 1 when every field's line holds its value as written and the
// fields are in range. *keep_mark: the keep flag when its own line was read whole, else -1.
static b32 replay_info_read(const char* text, u32 length, VovurovReplayInfo* out, i32* keep_mark) {
    *keep_mark = -1;
    memset(out, 0, sizeof *out);
    String64Bytes type_name;
    if (!text || length == 0 || !qvtext_read_type_name(text, length, &type_name) ||
        strcmp(type_name.value, "VovurovReplayInfo") != 0) {
        return 0;
    }
    // Made once, by the first read on any thread (the language's guarded initialisation).
    static const u32 whole_bytes = replay_info_whole_bytes_make();
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    FieldSpanList whole = {};
    whole.allocator = &scratch.allocator;
    u32 stray = 0;
    b32 ok = document_read_whole(text, length, &reflect_type_VovurovReplayInfo, out, &whole, &stray);
    if (ok && document_span_cover(&whole, offsetof(VovurovReplayInfo, keep), sizeof out->keep) == sizeof out->keep) {
        *keep_mark = out->keep != 0;
    }
    ok = ok && stray == 0 && document_span_cover(&whole, 0, sizeof *out) == whole_bytes;
    tctx_temp_end(&scratch.temp);
    return ok && replay_info_valid(out, nullptr);
}

b32 replay_info_parse(const char* text, u32 length, VovurovReplayInfo* out) {
    i32 keep_mark = -1;
    return replay_info_read(text, length, out, &keep_mark);
}

// Reads one info document; 1 when it is sound and stored under its own stamp. *keep_mark as
// replay_info_read gives it, -1 for a document that names another stamp.
static b32 replay_read_info(const OsFileData* file, const char* path, VovurovReplayInfo* out, i32* keep_mark) {
    if (!replay_info_read((const char*)file->data, (u32)file->size, out, keep_mark)) return 0;
    // Pruning deletes by the stamp inside; a document under another name must not pick the files.
    char expected[32];
    StringBuilder sb;
    sb_init(&sb, expected, sizeof expected);
    sb_formatf(&sb, "%.qvt", out->stamp);
    const u32 pl = (u32)strlen(path);
    const u32 el = (u32)sb_len(&sb);
    const b32 own = pl > el && path[pl - el - 1] == '/' && memcmp(path + pl - el, expected, el) == 0;
    if (!own) *keep_mark = -1;
    return own;
}

static b32 replay_stamp_of(const char* path, const char* extension, u64* stamp);

// A damaged info document is said once: it is moved aside, so no later listing meets it again.
// Its replay, when that loads under the same stamp, gets a document made anew from the replay's
// own copy, sealed unless the damaged one's keep line said otherwise: a replay whose mark is in
// doubt is never pruned. 1 with *out the new document's info when the replay is listed again.
static b32 replay_info_set_right(const char* path, i32 keep_mark, VovurovReplayInfo* out, Allocator* allocator) {
    u64 stamp = 0;
    OsFileData file = {};
    VovurovReplayBlob blob;
    const char* reason = nullptr;
    b32 remade = 0;
    if (replay_stamp_of(path, ".qvt", &stamp)) {
        if (char* blob_path = replay_file_path(allocator, stamp, "qva")) os_read_file(&file, blob_path, allocator);
        remade = file.ok && replay_read_root((const u8*)file.data, (u32)file.size, &blob, &reason) == REPLAY_FAULT_NONE &&
                 blob.info.stamp == stamp;
    }
    const char* aside = file_keep_aside(path, allocator);
    if (!aside) {
        QV_ERROR("vovurov", REPLAY_MSG_INFO_DAMAGED_NOT_KEPT, path);
        return 0;
    }
    if (!remade) {
        QV_WARN("vovurov", REPLAY_MSG_INFO_DAMAGED, path, aside);
        return 0;
    }
    *out = blob.info;
    out->keep = keep_mark >= 0 ? (b32)keep_mark : 1;
    if (!replay_info_save(out)) return 0;  // left without a document: never listed nor pruned
    const char* mark = keep_mark < 0 ? REPLAY_KEEP_IN_DOUBT : keep_mark ? REPLAY_KEEP_SEALED : REPLAY_KEEP_UNSEALED;
    QV_WARN("vovurov", REPLAY_MSG_INFO_REMADE_DAMAGED, path, aside, mark);
    return 1;
}

// The stamp of a replay file's name ("<digits>" then extension, nothing else); 0 when it is none.
static b32 replay_stamp_of(const char* path, const char* extension, u64* stamp) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    u64 v = 0;
    u32 digits = 0;
    for (; name[digits] >= '0' && name[digits] <= '9'; digits++) {
        const u64 d = (u64)(name[digits] - '0');
        if (v > (~0ull - d) / 10) return 0;
        v = v * 10 + d;
    }
    if (digits == 0 || strcmp(name + digits, extension) != 0) return 0;
    *stamp = v;
    return 1;
}

// What a run killed at the wrong moment leaves in the folder, set right before it is listed:
// temporaries of writes that never reached their rename are removed, and a replay file whose
// info document was never written gets one made from the replay's own copy of it (one that does not
// load is moved aside), so that it is listed and pruned as any other. A replay whose document was
// moved aside as damaged is left as it is.
static void replay_tidy_folder(const char* dir, Allocator* allocator) {
    data_folder_tidy(dir, REPLAY_MSG_TEMPORARIES_REMOVED);
    OsPathList files = {};
    os_list_files(&files, dir, nullptr, allocator);
    for (u32 i = 0; i < files.count; i++) {
        u64 stamp = 0;
        if (!replay_stamp_of(files.paths[i], ".qva", &stamp)) continue;
        char* info_path = replay_file_path(allocator, stamp, "qvt");
        if (!info_path || os_file_exists(info_path)) continue;
        const u32 info_length = (u32)strlen(info_path);
        b32 set_aside = 0;
        for (u32 j = 0; j < files.count && !set_aside; j++) {
            set_aside = strncmp(files.paths[j], info_path, info_length) == 0 && files.paths[j][info_length] == '.';
        }
        if (set_aside) continue;
        OsFileData file = {};
        os_read_file(&file, files.paths[i], allocator);
        if (!file.ok) continue;  // unreadable now, perhaps not later: left as it is
        VovurovReplayBlob blob;
        const char* reason = nullptr;
        const i32 why = replay_read_root((const u8*)file.data, (u32)file.size, &blob, &reason);
        if (why == REPLAY_FAULT_NONE && blob.info.stamp == stamp) {
            if (replay_info_save(&blob.info)) QV_WARN("vovurov", REPLAY_MSG_INFO_REMADE, (const char*)files.paths[i]);
            continue;
        }
        if (!reason) reason = why == REPLAY_FAULT_SIM_VERSION ? "another sim version" : why == REPLAY_FAULT_NONE ? "another stamp inside" : "not a replay";
        if (const char* aside = file_keep_aside(files.paths[i], allocator)) {
            QV_WARN("vovurov", REPLAY_MSG_ORPHAN_KEPT, (const char*)files.paths[i], reason, aside);
        } else {
            QV_ERROR("vovurov", REPLAY_MSG_ORPHAN_NOT_KEPT, (const char*)files.paths[i], reason);
        }
    }
}

// Every sound info document of the replay folder, newest (largest stamp) first, in allocator memory.
static u32 replay_read_all(VovurovReplayInfo** out, Allocator* allocator) {
    *out = nullptr;
    char* dir = replay_dir_path(allocator);
    if (!dir) return 0;
    // In one turn of the folder: a replay another game is saving is never met between its files.
    const i32 lock = data_folder_lock(dir);
    replay_tidy_folder(dir, allocator);
    OsPathList files = {};
    os_list_files(&files, dir, ".qvt", allocator);
    VovurovReplayInfo* all =
        files.count ? (VovurovReplayInfo*)allocator->alloc(allocator->user, sizeof(VovurovReplayInfo) * files.count, 16, 1)
                    : nullptr;
    u32 count = 0;
    for (u32 i = 0; all && i < files.count; i++) {
        OsFileData file = {};
        os_read_file(&file, files.paths[i], allocator);
        if (!file.ok) continue;  // unreadable now, perhaps not later: left as it is
        VovurovReplayInfo info;
        i32 keep_mark = -1;
        if (!replay_read_info(&file, files.paths[i], &info, &keep_mark) &&
            !replay_info_set_right(files.paths[i], keep_mark, &info, allocator)) {
            continue;
        }
        u32 at = count;
        while (at > 0 && all[at - 1].stamp < info.stamp) {
            all[at] = all[at - 1];
            at--;
        }
        all[at] = info;
        count++;
    }
    data_folder_unlock(lock);
    *out = all;
    return count;
}

b32 replay_newest_file(u64* stamp) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    b32 found = 0;
    *stamp = 0;
    char* dir = replay_dir_path(&scratch.allocator);
    OsPathList files = {};
    if (dir) os_list_files(&files, dir, ".qva", &scratch.allocator);
    for (u32 i = 0; i < files.count; i++) {
        // Only "<stamp>.qva" is a replay's name: the digits of a stamp, nothing else.
        u64 v = 0;
        if (!replay_stamp_of(files.paths[i], ".qva", &v)) continue;
        if (!found || v > *stamp) *stamp = v;
        found = 1;
    }
    tctx_temp_end(&scratch.temp);
    return found;
}

u32 replay_list_load(VovurovReplayInfo* list) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    VovurovReplayInfo* all = nullptr;
    u32 count = replay_read_all(&all, &scratch.allocator);
    if (count > REPLAY_LIST_MAX) count = REPLAY_LIST_MAX;
    if (count) memcpy(list, all, sizeof(VovurovReplayInfo) * count);
    tctx_temp_end(&scratch.temp);
    return count;
}

void replay_prune() {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    VovurovReplayInfo* all = nullptr;
    const u32 count = replay_read_all(&all, a);
    u32 unkept = 0;
    for (u32 i = 0; i < count; i++) {
        if (all[i].keep) continue;
        if (++unkept <= REPLAY_KEEP_UNKEPT) continue;
        char* info_path = replay_file_path(a, all[i].stamp, "qvt");
        char* blob_path = replay_file_path(a, all[i].stamp, "qva");
        if (info_path) os_delete_file(info_path);
        if (blob_path) os_delete_file(blob_path);
        QV_INFO("vovurov", REPLAY_MSG_REMOVED, all[i].stamp);
    }
    tctx_temp_end(&scratch.temp);
}

// ---------------------------------------------------------------------------
// Playback

void replay_rewind_match(ReplayRecorder* r, MatchState* match, i32 costumes[2]) {
    sim_reset(match, 0, r->info.stage);
    match->fighters[0].character = r->info.p1.character;
    match->fighters[1].character = r->info.p2.character;
    costumes[0] = ((r->info.p1.costume % REPLAY_COSTUMES) + REPLAY_COSTUMES) % REPLAY_COSTUMES;
    costumes[1] = ((r->info.p2.costume % REPLAY_COSTUMES) + REPLAY_COSTUMES) % REPLAY_COSTUMES;
    r->cursor = 0;
    r->speed_accum = 0;
    r->ended = 0;
}

b32 replay_play_tick(ReplayRecorder* r, MatchState* match) {
    if (r->cursor >= r->frame_count) {
        r->ended = 1;
        return 0;
    }
    sim_step(match, &r->frames[r->cursor]);
    r->cursor++;
    const b32 sum_tick = r->cursor % REPLAY_SUM_INTERVAL == 0;
    const b32 last_tick = r->cursor == r->frame_count;
    if (r->drift_frame < 0 && (sum_tick || last_tick)) {
        const u32 c = sim_checksum(match);
        const b32 agrees = (!sum_tick || c == r->sums[r->cursor / REPLAY_SUM_INTERVAL - 1]) &&
                           (!last_tick || c == r->info.end_checksum);
        if (!agrees) r->drift_frame = (i32)r->cursor;
    }
    if (last_tick) r->ended = 1;
    return 1;
}

const char* replay_player_name(const NetplaySession* session, const char* checked_name, i32 verdict,
                               b32 challenging, const char* challenge_tag) {
    const char* tag = session->peer_tag;
    if (tag[0]) {
        const b32 checked = checked_name && strcmp(checked_name, tag) == 0;
        if (session->rendezvous_port == 0 || (checked && (verdict == 0 || verdict == 2))) return tag;
        if (checked && verdict == 1) return REPLAY_STRANGER;
    }
    if (challenging && challenge_tag && challenge_tag[0]) return challenge_tag;
    return REPLAY_STRANGER;
}

static const f32 REPLAY_SPEED_FACTORS[REPLAY_SPEED_STEPS] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
static const char* const REPLAY_SPEED_LABELS[REPLAY_SPEED_STEPS] = {"1/4x", "1/2x", "1x", "2x", "4x"};

static i32 replay_speed_index(i32 step) {
    return step >= 0 && step < REPLAY_SPEED_STEPS ? step : REPLAY_SPEED_DEFAULT;
}

f32 replay_speed_factor(i32 step) { return REPLAY_SPEED_FACTORS[replay_speed_index(step)]; }

const char* replay_speed_label(i32 step) { return REPLAY_SPEED_LABELS[replay_speed_index(step)]; }
