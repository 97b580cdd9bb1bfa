// The duel record: the player's history of online duels on this machine, one
// entry per opponent met (by recorded name) and one per fighter the player
// used. A text document in the per-user data directory ("record.qvt", or
// "record-<VOVUROV_TAG>.qvt"), loaded once at start and rewritten after every
// saved online replay; local matches never count. Each count takes the data
// folder's lock, reads the file again and adds its duel to what is there, so
// that two games sharing the data folder keep each other's duels, also when
// both count the same match's end at once.
//
//   record_load(&recorder.record);                       // at start
//   record_update(&recorder.record, &info);              // replay_save does this
//   u32 order[RECORD_MAX_FOES];
//   u32 shown = record_recent_foes(&recorder.record, order);   // latest first, at most 20
//
// Main lane only; files are read and written synchronously.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

struct Allocator;
struct VovurovReplayInfo;

#define RECORD_MAX_FOES 64
#define RECORD_MAX_CHARS 16
#define RECORD_RECENT_FOES 20
#define RECORD_DOCUMENT_VERSION 1

// Messages of duel_record.cpp (exact texts; tests compare against them).
#define DUEL_RECORD_MSG_LOADED "record: % opponents, % fighters"
#define DUEL_RECORD_MSG_DUEL "record: vs % % (% - %)"
#define DUEL_RECORD_MSG_SAVE_FAILED "record: could not save %"
#define DUEL_RECORD_MSG_DAMAGED "record: % is damaged (%); kept as %; the record starts empty"
#define DUEL_RECORD_MSG_DAMAGED_NOT_KEPT "record: % is damaged (%) and could not be moved aside; the record starts empty"
// A file that ends before what it announced: the path, the opponents read and announced, the
// fighters read and announced ("an unknown number of" when the file ends before the fighters), and
// the aside name of the whole file.
#define DUEL_RECORD_MSG_CUT "record: % ends early: kept % of % opponents and % of % fighters; the whole file kept as %"
#define DUEL_RECORD_MSG_CUT_NOT_KEPT \
    "record: % ends early: kept % of % opponents and % of % fighters; it could not be moved aside"
// A file whose lines hold values not written as the record writes them ("wins 7q", a name longer
// than its field): the path, how many, the line of the first, and the aside name of the whole file.
// A damaged number counts as 0, a name is kept as far as its field holds it.
#define DUEL_RECORD_MSG_VALUES_DAMAGED                                                             \
    "record: % holds % damaged value(s), the first on line %; damaged counts are taken as 0, the " \
    "rest is kept; the whole file kept as %"
#define DUEL_RECORD_MSG_VALUES_DAMAGED_NOT_KEPT                                                    \
    "record: % holds % damaged value(s), the first on line %; damaged counts are taken as 0, the " \
    "rest is kept; it could not be moved aside"
// WARN at start: an empty record file (a torn write).
#define DUEL_RECORD_MSG_EMPTY "record: % is empty; the record starts empty"

QV_REFLECT() struct VovurovRecordFoe {
    String32Bytes name;  // the opponent's recorded name, compared exactly
    u32 wins;            // duels the player won against this opponent
    u32 losses;          // duels the player lost
    u32 duels;           // all duels, those without a result included
    u64 last;            // stamp of the latest duel's replay (YYYYMMDDhhmmss)
    i32 last_character;  // the opponent's fighter in that duel
};

QV_REFLECT() struct VovurovRecordChar {
    i32 character;  // the player's own fighter
    u32 duels;
    u32 wins;
    u32 losses;
    u32 falls;      // stocks the player lost with it
    u32 felled;     // stocks the player took from opponents with it
};

// The document's root.
QV_REFLECT() struct VovurovRecord {
    CountedArray<VovurovRecordFoe, RECORD_MAX_FOES> foes;    // in the order first met
    CountedArray<VovurovRecordChar, RECORD_MAX_CHARS> chars;  // fighters used online
};

// Result of one duel for the player.
enum RecordResult : i32 {
    RECORD_RESULT_UNRESOLVED = 0,  // a draw, a match cut off before its end, or a desynchronised one
    RECORD_RESULT_WON = 1,
    RECORD_RESULT_LOST = 2,
};

// "<data dir>/record.qvt", or "record-<VOVUROV_TAG>.qvt" (a value of up to 30 characters); the bare
// name when the data directory cannot be made. Null when the allocator fails.
char* record_path(Allocator* allocator);
// Zeroes the record and fills it from the file; a missing, unparsable or invalid file leaves it empty.
void record_load(VovurovRecord* record);
// What a record document holds of what it announces, as a cut file shows it: per array (opponents,
// then fighters) the count its key line announces and the entries present after it.
struct RecordCut {
    b32 cut;            // ends inside a line, or before an array, an entry or the last entry's last field
    u32 announced[2];   // 0 for an array whose key line is missing
    b32 seen[2];        // the array's key line is there with its count
    u32 present[2];     // entries with at least one field line
    u32 damaged;        // lines whose value is not written as the writer writes it
    u32 first_damaged;  // the line number of the first such line (1 the first line); 0 none
};
// Scans a record document's lines as its reader takes them (record_parse) for what a cut leaves
// and for damaged values; damaged numbers are zeroed in record (optional: the record that text was
// parsed into), so that a count the reader took from "7q" does not stand as 7.
RecordCut record_cut_scan(const char* text, u32 length, VovurovRecord* record = nullptr);

// Parses a record document and checks its counts and names; 0 (out zeroed) when it is not sound, and
// *reason (optional) names the fault of a document that parsed.
b32 record_parse(const char* text, u32 length, VovurovRecord* out, const char** reason);
// Counts a saved online replay (nothing for a local one) and writes the file: the duel is added to
// the file as it is on disk when that reads whole (record then holds it), else to record.
void record_update(VovurovRecord* record, const VovurovReplayInfo* info);
// Writes the file; 0 after logging when it could not be written (the record in memory is unchanged).
b32 record_save(const VovurovRecord* record);
// Foe indices by `last`, latest first (ties keep array order) into order (RECORD_MAX_FOES entries);
// returns min(foe count, 20).
u32 record_recent_foes(const VovurovRecord* record, u32* order);
// The result of an info for its local player: won, lost or unresolved.
i32 record_result(const VovurovReplayInfo* info);
// "won", "lost" or "unresolved".
const char* record_result_text(i32 result);
// 1 when every count and name of a loaded record is within its field; reason names the first fault.
b32 record_valid(const VovurovRecord* record, const char** reason);
