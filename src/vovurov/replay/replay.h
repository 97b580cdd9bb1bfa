// Replays: every local stock match and every online match is recorded while it
// is played (both players' inputs of each tick, the match checksum of every
// 60th tick and of the last one, and a small header), saved as a blob asset
// "<stamp>.qva" with a text document "<stamp>.qvt" beside it in the folder
// "replays" of the per-user data directory, listed, loaded, pruned to the 50
// newest unkept ones, and played back by re-simulating the match from the
// header with the stored inputs; the stored checksums prove the re-simulation.
//
//   replay_recorder_init(&rec, &allocator);               // once at start: buffers, duel record
//   replay_recorder_begin(&rec, stage, chars, costumes, "P1", "P2", -1);
//   each tick: sim_step(&match, &in); if (replay_record_frame(&rec, &in, &match)) replay_stop(&rec);
//   replay_stop(&rec);                                     // saves when more than 120 ticks
//
//   if (replay_load(&rec, stamp)) { rec.state = REPLAY_STATE_PLAYING; replay_rewind_match(&rec, &match, costumes); }
//
// The simulation itself is integer-only (vovurov_sim); the recorder only moves
// its inputs and checksums. Main lane only; files are read and written
// synchronously, temporary memory comes from the lane's scratch arena.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"
#include "src/vovurov/replay/duel_record.h"
#include "src/vovurov/sim/match_state.h"

struct Allocator;
struct NetplaySession;
struct OsLocalTime;

#define REPLAY_SIM_VERSION 6
#define REPLAY_MAX_FRAMES 32520       // 9 min 2 s at 60 ticks per second
#define REPLAY_SUM_INTERVAL 60        // a checksum every 60 ticks
#define REPLAY_MAX_SUMS 543           // REPLAY_MAX_FRAMES / 60 + 1
#define REPLAY_MIN_SAVED_FRAMES 120   // a recording must be longer to be saved
#define REPLAY_LIST_MAX 256
#define REPLAY_KEEP_UNKEPT 50         // unkept replays that survive pruning
#define REPLAY_FILE_ROOT_BYTES 232    // the root record; frames and checksums follow
#define REPLAY_INFO_VERSION 1
#define REPLAY_NAME_CHARS 31
#define REPLAY_END_TICKS 60           // a recording asks to stop one second after the match ended
#define REPLAY_SPEED_STEPS 5
#define REPLAY_SPEED_DEFAULT 2        // "1x"
#define REPLAY_STRANGER "A STRANGER"

// ReplayRecorder.state
#define REPLAY_STATE_IDLE 0
#define REPLAY_STATE_RECORDING 1
#define REPLAY_STATE_PLAYING 2     // set by the replay player after a successful load

// VovurovReplayInfo.winner beyond the match's own -1, 0 and 1.
#define REPLAY_WINNER_UNFINISHED (-2)  // the recording ended before the match did

// Messages of replay.cpp (exact texts; tests compare against them).
#define REPLAY_MSG_FRAME_MISMATCH "replay: % frames logged but the sim is on frame %; recording dropped"
#define REPLAY_MSG_WRITE_FAILED "replay: could not write %"
#define REPLAY_MSG_SAVED "replay: saved % frames % checksum % to %"
#define REPLAY_MSG_NOT_A_REPLAY "replay: % is missing or not a replay"
#define REPLAY_MSG_SIM_VERSION "replay: % was recorded on sim version %, this build runs %"
#define REPLAY_MSG_DAMAGED "replay: % is damaged (%)"
#define REPLAY_MSG_REMOVED "replay: removed old %"
#define REPLAY_MSG_INFO_DAMAGED "replay: % is damaged; kept as %; its replay is left out of the list"
// WARN at a listing: a damaged info document whose replay loads: the document, where it was kept,
// and the keep mark of the one made anew from the replay (REPLAY_KEEP_*).
#define REPLAY_MSG_INFO_REMADE_DAMAGED "replay: % is damaged; kept as %; made anew from the replay itself, %"
#define REPLAY_KEEP_SEALED "sealed as it was"
#define REPLAY_KEEP_UNSEALED "unsealed as it was"
#define REPLAY_KEEP_IN_DOUBT "sealed while its mark is in doubt"
#define REPLAY_MSG_INFO_DAMAGED_NOT_KEPT \
    "replay: % is damaged and could not be moved aside; its replay is left out of the list"
// WARN at a listing: the temporaries removed (of writes a killed run never finished) and the folder.
#define REPLAY_MSG_TEMPORARIES_REMOVED "replay: removed % temporary file(s) a stopped run left in %"
// WARN at a listing: a replay file without its info document, given one made from its own copy.
#define REPLAY_MSG_INFO_REMADE "replay: % had no info document; one was made from the replay itself"
// A replay file without its info document that does not load: the file, why, where it was kept.
#define REPLAY_MSG_ORPHAN_KEPT "replay: % has no info document and cannot be listed (%); kept as %"
#define REPLAY_MSG_ORPHAN_NOT_KEPT "replay: % has no info document and cannot be listed (%); it could not be moved aside"
#define REPLAY_MSG_DESYNC_UNRESOLVED "replay: the match desynchronised; the duel record counts it unresolved"

QV_REFLECT() struct VovurovReplayPlayer {
    String32Bytes name;  // at most 31 characters
    i32 character;       // 0..6
    i32 costume;         // 0..5
    i32 stocks;          // stocks left; 4 at the start
};

// The replay's header, 144 bytes, stored in the blob and as the info document.
QV_REFLECT() struct VovurovReplayInfo {
    u32 sim_version;      // REPLAY_SIM_VERSION
    u64 stamp;            // the replay's name: local date and time as YYYYMMDDhhmmss (+ collision steps)
    VovurovReplayPlayer p1;
    VovurovReplayPlayer p2;
    i32 stage;            // 0..5
    i32 online;           // 1 online, 0 local
    i32 local_player;     // this machine's player in an online match; -1 in a local one
    u32 frames;           // ticks in the replay (set when saved)
    u32 end_checksum;     // sim_checksum after the last recorded tick
    i32 winner;           // 0, 1, -1 (none or draw) once ended; REPLAY_WINNER_UNFINISHED before
    b32 keep;             // kept replays are never pruned; 0 in a written blob
};

// The replay file's root record (a blob asset, 232 bytes before the arrays).
QV_REFLECT() struct VovurovReplayBlob {
    BlobAssetHeader header;
    VovurovReplayInfo info;
    BlobArray<VovurovInputFrame> frames;  // one per tick, in tick order
    BlobArray<u32> sums;                  // entry k: sim_checksum after 60 (k + 1) ticks
};

static_assert(sizeof(VovurovReplayPlayer) == 48, "VovurovReplayPlayer is 48 bytes");
static_assert(sizeof(VovurovReplayInfo) == 144, "VovurovReplayInfo is 144 bytes");
static_assert(offsetof(VovurovReplayInfo, stamp) == 8 && offsetof(VovurovReplayInfo, p1) == 16 &&
                  offsetof(VovurovReplayInfo, p2) == 64 && offsetof(VovurovReplayInfo, stage) == 112 &&
                  offsetof(VovurovReplayInfo, keep) == 136,
              "VovurovReplayInfo layout");
static_assert(offsetof(VovurovReplayBlob, info) == 56 && offsetof(VovurovReplayBlob, frames) == 200 &&
                  offsetof(VovurovReplayBlob, sums) == 216 && sizeof(VovurovReplayBlob) == REPLAY_FILE_ROOT_BYTES,
              "VovurovReplayBlob layout");

// One per game, zero-filled at start; its buffers are allocated once by replay_recorder_init.
// The state after the last recorded tick, kept so that its checksum (a serial hash over the whole
// state, costlier than the tick) is taken when the recording is read instead of on every tick.
struct ReplayEndState {
    MatchState state;
    b32 pending;  // info.end_checksum is not yet the checksum of state
};

// The two desync fields sit in what would be padding, so that the record keeps its size.
struct ReplayRecorder {
    i32 state;                  // REPLAY_STATE_*
    i32 desync_base;            // the session's desync count when this recording met it; -1 not yet
    VovurovReplayInfo info;     // of the recording or of the loaded replay
    VovurovInputFrame* frames;  // REPLAY_MAX_FRAMES entries
    u32* sums;                  // REPLAY_MAX_SUMS entries
    u32 frame_count;            // ticks recorded, or ticks of the loaded replay
    u32 cursor;                 // the replay player's next tick
    b32 paused;                 // the replay player's pause flag
    i32 speed_step;             // 0..4 (replay_speed_factor); 2 when a replay starts
    f32 speed_accum;            // fraction of a tick carried between frames by the replay player
    i32 drift_frame;            // first tick whose re-simulation disagreed; -1 none
    b32 ended;                  // the replay player reached the last tick
    b32 desynced;               // the session reported a desync during this recording
    VovurovReplayInfo* list;    // REPLAY_LIST_MAX entries for the replay browser
    VovurovRecord record;       // the duel record
    ReplayEndState* end;        // null: the end checksum is taken on every tick
};

// ---------------------------------------------------------------------------
// The recorder

// Zero-fills the recorder, allocates its frame, checksum and list buffers from allocator (zeroed)
// and loads the duel record. 0 when an allocation failed (the recorder then never records).
b32 replay_recorder_init(ReplayRecorder* r, Allocator* allocator);
// Starts a recording (a running one is stopped first, as replay_stop does); local matches pass -1
// as local_player. Names are cut to 31 characters.
void replay_recorder_begin(ReplayRecorder* r, i32 stage, const i32 characters[2], const i32 costumes[2],
                           const char* p1_name, const char* p2_name, i32 local_player);
// Appends one tick: its inputs and the match state after it. 1 when the caller must stop the recording
// (one second after the match ended, or the buffer is full); 0 otherwise and when not recording.
b32 replay_record_frame(ReplayRecorder* r, const VovurovInputFrame* inputs, const MatchState* state);
// Feeds every frame the session's rollback core has confirmed since the last call, with the state it
// finally had. 1 when the caller must stop the recording.
b32 replay_record_confirmed(ReplayRecorder* r, const NetplaySession* session);
// Ends a recording: saved when more than 120 ticks were recorded, else discarded. 1 when it was
// saved (its stamp in the recorder's info).
b32 replay_stop(ReplayRecorder* r);
// Ends a recording without saving.
void replay_recorder_drop(ReplayRecorder* r);
// Writes the replay and its info document, updates the duel record (online replays), logs and
// prunes. 1 when both files were written; on failure neither stays.
b32 replay_save(ReplayRecorder* r);

// ---------------------------------------------------------------------------
// Files

// Writes the info document for info->stamp; 0 after logging when it could not be written.
b32 replay_info_save(const VovurovReplayInfo* info);
// Loads <stamp>.qva into frames, sums and info; 0 (nothing changed) when the file is refused.
b32 replay_load(ReplayRecorder* r, u64 stamp);
// Loads a replay file's bytes (checked as replay_load does; path names it in messages).
b32 replay_load_bytes(ReplayRecorder* r, const void* bytes, u32 length, const char* path);
// Reads an info document whole and checks every field; 0 for anything but a sound VovurovReplayInfo
// (a field's line missing or not as the writer writes it, a line of no field, a value out of range).
b32 replay_info_parse(const char* text, u32 length, VovurovReplayInfo* out);
// The info documents of the replay folder, newest first, at most REPLAY_LIST_MAX; returns the count.
// A damaged one (not read whole, a value out of range or another stamp than its name's) is moved
// aside with a WARN; its replay, when it loads, is listed with a document made anew from it
// (sealed unless the damaged one's keep line was whole), else left out. One that cannot be read is
// left out as it is. The folder's lock is held while it is read. First the
// folder is set right after a killed run (each said in one WARN): stale temporaries of the file
// writer go, and a replay file without an info document (nor one moved aside) gets one made from
// the replay's own copy, or is moved aside when it does not load. replay_prune does the same.
u32 replay_list_load(VovurovReplayInfo* list);
// The largest stamp among the replay files ("<stamp>.qva") of the replay folder, whether or not their
// info documents are sound; 0 when there is none.
b32 replay_newest_file(u64* stamp);
// Deletes both files of every unkept replay after the 50 newest unkept ones.
void replay_prune();
// "<data dir>/replays" (created), or "replays" when the data directory cannot be made.
char* replay_dir_path(Allocator* allocator);
// "<replay dir>/<stamp>.<extension>" ("qva" the replay, "qvt" its info document).
char* replay_file_path(Allocator* allocator, u64 stamp, const char* extension);
// The local date and time as YYYYMMDDhhmmss.
u64 replay_stamp_now();
// The stamp a save starts from: YYYYMMDDhhmm00, plus 1 on player 2's machine, plus the second.
u64 replay_stamp_for(const OsLocalTime* t, i32 local_player);

// 1 when every field of an info (loaded from outside) is within its range; reason names the first fault.
b32 replay_info_valid(const VovurovReplayInfo* info, const char** reason);

// ---------------------------------------------------------------------------
// Playback

// Resets match to the start of the loaded replay (stage, both characters), writes both costumes
// (mod 6) and restarts the player's cursor.
void replay_rewind_match(ReplayRecorder* r, MatchState* match, i32 costumes[2]);
// One tick of playback: steps match with frames[cursor] and advances the cursor; after every 60th tick
// and the last one compares the state's checksum with the stored one and keeps the first tick that
// disagreed in drift_frame. Sets ended and returns 0 once the cursor reached frame_count.
b32 replay_play_tick(ReplayRecorder* r, MatchState* match);
// The name under which the online opponent is recorded: the session's peer tag when it is trusted
// (a direct session, or a name check of exactly that tag that found it fit or gave no verdict),
// "A STRANGER" when the check refused it, else the tag challenged directly (challenging 1) or
// "A STRANGER". checked_name and verdict are the name check's (NAME_CHECK verdicts: 0 fit,
// 1 refused, 2 no verdict, 3 pending); null checked_name: no check.
const char* replay_player_name(const NetplaySession* session, const char* checked_name, i32 verdict,
                               b32 challenging, const char* challenge_tag);
// Playback speed of a step (0.25, 0.5, 1, 2, 4); any other step reads as step 2.
f32 replay_speed_factor(i32 step);
// "1/4x", "1/2x", "1x", "2x", "4x".
const char* replay_speed_label(i32 step);
