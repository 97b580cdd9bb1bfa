#include "src/vovurov/replay/duel_record.h"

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
#include "src/vovurov/net/seal.h"
#include "src/vovurov/replay/replay.h"

extern const TypeRecord reflect_type_VovurovRecord;

#define RECORD_TAG_BUFFER 31  // VOVUROV_TAG values of up to 30 characters

char* record_path(Allocator* allocator) {
    char tag[RECORD_TAG_BUFFER];
    char dir[1024];
    const b32 tagged = vovurov_tag_env(tag, sizeof tag);
    const u32 dn = os_app_data_dir(nullptr, dir, sizeof dir);
    StringBuilder sb;
    if (!sb_create(&sb, dn + 64, allocator)) return nullptr;
    if (dn) sb_formatf(&sb, "%/", (const char*)dir);
    if (tagged) {
        sb_formatf(&sb, "record-%.qvt", (const char*)tag);
    } else {
        sb_push_cstr(&sb, "record.qvt");
    }
    return sb_data(&sb);
}

static b32 record_name_valid(const String32Bytes* s) {
    if (s->len > sizeof s->value - 1) return 0;
    for (u32 i = 0; i < s->len; i++) {
        if (s->value[i] == 0) return 0;
    }
    return s->value[s->len] == 0;
}

b32 record_valid(const VovurovRecord* record, const char** reason) {
    const char* unused = nullptr;
    if (!reason) reason = &unused;
    if (record->foes.count > RECORD_MAX_FOES) {
        *reason = "opponent count";
        return 0;
    }
    if (record->chars.count > RECORD_MAX_CHARS) {
        *reason = "fighter count";
        return 0;
    }
    for (u32 i = 0; i < record->foes.count; i++) {
        if (!record_name_valid(&record->foes.items[i].name)) {
            *reason = "opponent name";
            return 0;
        }
    }
    return 1;
}

b32 record_parse(const char* text, u32 length, VovurovRecord* out, const char** reason) {
    const char* unused = nullptr;
    if (!reason) reason = &unused;
    *reason = nullptr;
    if (!qvtext_parse(text, length, &reflect_type_VovurovRecord, out, nullptr, nullptr) ||
        !record_valid(out, reason)) {
        memset(out, 0, sizeof *out);
        return 0;
    }
    return 1;
}

// A line's key: the text from its first character that is not a blank up to the next blank.
struct RecordKey {
    const char* text;
    u32 len;
};

static RecordKey record_line_key(const char* line, u32 length, u32* after) {
    u32 at = 0;
    while (at < length && (line[at] == ' ' || line[at] == '\t')) at++;
    const u32 start = at;
    while (at < length && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') at++;
    *after = at;
    return RecordKey{line + start, at - start};
}

static i32 record_field_index(const TypeRecord* type, RecordKey key) {
    for (u64 i = 0; i < type->field_count; i++) {
        const char* name = type->fields[i].name;
        if (strlen(name) == key.len && memcmp(name, key.text, key.len) == 0) return (i32)i;
    }
    return -1;
}

// A value line's field was damaged: counted, and a number zeroed in the entry the reader filled.
static void record_value_damaged(RecordCut* cut, u32 line_number, VovurovRecord* record, i32 array, u32 entry,
                                 const FieldRecord* field) {
    cut->damaged++;
    if (!cut->first_damaged) cut->first_damaged = line_number;
    if (!record) return;
    u8* item = nullptr;
    if (array == 0 && entry < record->foes.count) item = (u8*)&record->foes.items[entry];
    if (array == 1 && entry < record->chars.count) item = (u8*)&record->chars.items[entry];
    // A count read from "7q" would stand as 7; a name is kept as far as its field holds it.
    if (item && field->type != FIELD_TYPE_FIXED_STRING) memset(item + field->offset, 0, field->size);
}

RecordCut record_cut_scan(const char* text, u32 length, VovurovRecord* record) {
    RecordCut cut = {};
    const TypeRecord* root = &reflect_type_VovurovRecord;
    b32 body = 0;
    i32 open = -1;        // the array whose entries the lines fill
    i32 last_field = -1;  // the field of its entry read last
    u32 line_number = 0;
    for (u32 at = 0; at < length;) {
        u32 end = at;
        while (end < length && text[end] != '\n') end++;
        const char* line = text + at;
        const u32 line_length = end - at;
        at = end + 1;
        line_number++;
        u32 after = 0;
        const RecordKey key = record_line_key(line, line_length, &after);
        if (!body) {
            body = key.len == 3 && memcmp(key.text, "---", 3) == 0;
            continue;
        }
        if (key.len == 0) continue;
        if (open >= 0) {
            // As the reader does: a field not after the one read last begins the next entry.
            const i32 k = record_field_index(root->fields[open].element_type, key);
            if (k >= 0) {
                if (cut.present[open] == 0 || k <= last_field) cut.present[open]++;
                last_field = k;
                const FieldRecord* field = &root->fields[open].element_type->fields[k];
                if (!document_value_whole(field, String{(char*)line + after, line_length - after}, nullptr)) {
                    record_value_damaged(&cut, line_number, record, open, cut.present[open] - 1, field);
                }
                continue;
            }
        }
        const i32 r = record_field_index(root, key);
        if (r < 0 || r > 1) break;  // a key of no open record ends the reading
        open = r;
        last_field = -1;
        u64 n = 0;
        while (after < line_length && line[after] == ' ') after++;
        // Seen with its count: a key line cut before the count announces nothing known.
        cut.seen[r] = after < line_length && line[after] >= '0' && line[after] <= '9';
        for (; after < line_length && line[after] >= '0' && line[after] <= '9'; after++) {
            n = n * 10 + (u64)(line[after] - '0');
            if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
        }
        cut.announced[r] = (u32)n;
        while (after < line_length && (line[after] == ' ' || line[after] == '\t' || line[after] == '\r')) after++;
        if (cut.seen[r] && after < line_length) {
            cut.damaged++;  // a count with more after it
            if (!cut.first_damaged) cut.first_damaged = line_number;
        }
    }
    // The writer writes both arrays, every entry it announces and every field of each, each line
    // ended: anything less at the end was cut off.
    cut.cut = length > 0 && text[length - 1] != '\n';
    for (u32 r = 0; r < 2; r++) cut.cut |= !cut.seen[r] || cut.present[r] < cut.announced[r];
    if (open >= 0 && cut.present[open] > 0) {
        cut.cut |= last_field + 1 < (i32)root->fields[open].element_type->field_count;
    }
    return cut;
}

// Keeps what a cut file held (the entries it has, their fields as read) and says what it lacked;
// the whole file goes aside, so that the next save does not write the shortened record over it.
static void record_keep_cut(VovurovRecord* record, const RecordCut* cut, const char* path, Allocator* allocator) {
    char announced[2][32];
    for (u32 r = 0; r < 2; r++) {
        if (cut->seen[r]) {
            format_to_bufferf(announced[r], sizeof announced[r], "%", cut->announced[r]);
        } else {
            format_to_bufferf(announced[r], sizeof announced[r], "an unknown number of");
        }
    }
    if (cut->present[0] < record->foes.count) {
        memset(&record->foes.items[cut->present[0]], 0,
               sizeof(VovurovRecordFoe) * (record->foes.count - cut->present[0]));
        record->foes.count = cut->present[0];
    }
    if (cut->present[1] < record->chars.count) {
        memset(&record->chars.items[cut->present[1]], 0,
               sizeof(VovurovRecordChar) * (record->chars.count - cut->present[1]));
        record->chars.count = cut->present[1];
    }
    if (const char* aside = file_keep_aside(path, allocator)) {
        QV_WARN("vovurov", DUEL_RECORD_MSG_CUT, path, record->foes.count, (const char*)announced[0],
                record->chars.count, (const char*)announced[1], aside);
    } else {
        QV_ERROR("vovurov", DUEL_RECORD_MSG_CUT_NOT_KEPT, path, record->foes.count, (const char*)announced[0],
                 record->chars.count, (const char*)announced[1]);
    }
}

// Keeps what a file with damaged values held (those values as 0) and says so; the whole file goes
// aside, so that the next save does not write the zeros over what the player had.
static void record_keep_damaged(const RecordCut* cut, const char* path, Allocator* allocator) {
    if (const char* aside = file_keep_aside(path, allocator)) {
        QV_WARN("vovurov", DUEL_RECORD_MSG_VALUES_DAMAGED, path, cut->damaged, cut->first_damaged, aside);
    } else {
        QV_ERROR("vovurov", DUEL_RECORD_MSG_VALUES_DAMAGED_NOT_KEPT, path, cut->damaged, cut->first_damaged);
    }
}

// What reading the record file found.
enum RecordFileRead : i32 {
    RECORD_FILE_NONE = 0,     // missing
    RECORD_FILE_WHOLE = 1,    // read whole
    RECORD_FILE_CUT = 2,      // cut short or values damaged: what it held whole is read, the file moved aside
    RECORD_FILE_DAMAGED = 3,  // not a sound record: read as empty, the file moved aside
    RECORD_FILE_EMPTY = 4,    // there, but empty
};

// Reads the file at path into record (zeroed first), saying what was wrong with it.
static i32 record_read_file(VovurovRecord* record, const char* path, Allocator* allocator) {
    memset(record, 0, sizeof *record);
    OsFileData file = {};
    if (path) os_read_file(&file, path, allocator);
    if (!file.ok) return RECORD_FILE_NONE;
    if (file.size == 0) return RECORD_FILE_EMPTY;
    const char* reason = nullptr;
    if (record_parse((const char*)file.data, (u32)file.size, record, &reason)) {
        const RecordCut cut = record_cut_scan((const char*)file.data, (u32)file.size, record);
        if (!cut.cut && !cut.damaged) return RECORD_FILE_WHOLE;
        if (cut.cut) {
            record_keep_cut(record, &cut, path, allocator);
        } else {
            record_keep_damaged(&cut, path, allocator);
        }
        return RECORD_FILE_CUT;
    }
    // Kept aside: the next saved duel would otherwise write an empty record over it.
    if (!reason) reason = "not a record document";
    if (const char* aside = file_keep_aside(path, allocator)) {
        QV_WARN("vovurov", DUEL_RECORD_MSG_DAMAGED, path, reason, aside);
    } else {
        QV_ERROR("vovurov", DUEL_RECORD_MSG_DAMAGED_NOT_KEPT, path, reason);
    }
    return RECORD_FILE_DAMAGED;
}

void record_load(VovurovRecord* record) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char dir[1024];
    const u32 dn = os_app_data_dir(nullptr, dir, sizeof dir);
    // Read and aside in one turn of the folder, as a count is; the first file read at start, so
    // this is where the writes a killed run left unfinished in the folder are cleared.
    const i32 lock = dn ? data_folder_lock(dir) : -1;
    if (dn) data_folder_tidy(dir, DATA_FOLDER_MSG_TEMPORARIES_REMOVED);
    char* path = record_path(&scratch.allocator);
    if (record_read_file(record, path, &scratch.allocator) == RECORD_FILE_EMPTY) {
        QV_WARN("vovurov", DUEL_RECORD_MSG_EMPTY, path);
    }
    data_folder_unlock(lock);
    QV_INFO("vovurov", DUEL_RECORD_MSG_LOADED, record->foes.count, record->chars.count);
    tctx_temp_end(&scratch.temp);
}

// Before a duel is counted: another run of the game sharing the data folder (two copies started
// side by side without VOVUROV_TAG) may have saved duels since this record was read, and the save
// that follows writes the whole record. So the record is read again and what is on disk, read
// whole, is what the duel is added to; a file missing or not read whole leaves the record in
// memory to stand (a damaged one is kept aside as at start).
static void record_take_disk(VovurovRecord* record) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    VovurovRecord* disk = (VovurovRecord*)scratch.allocator.alloc(scratch.allocator.user, sizeof *disk, 16, 0);
    if (disk && record_read_file(disk, record_path(&scratch.allocator), &scratch.allocator) == RECORD_FILE_WHOLE) {
        memcpy(record, disk, sizeof *record);
    }
    tctx_temp_end(&scratch.temp);
}

b32 record_save(const VovurovRecord* record) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* path = record_path(&scratch.allocator);
    StringBuilder sb;
    b32 ok = path && sb_create(&sb, 4096, &scratch.allocator);
    if (ok) {
        qvtext_write_header(&sb, &reflect_type_VovurovRecord, record, RECORD_DOCUMENT_VERSION);
        ok = os_write_file(path, sb_data(&sb), sb_len(&sb));
    }
    if (!ok) QV_ERROR("vovurov", DUEL_RECORD_MSG_SAVE_FAILED, path ? (const char*)path : "record.qvt");
    tctx_temp_end(&scratch.temp);
    return ok;
}

i32 record_result(const VovurovReplayInfo* info) {
    if (info->winner < 0) return RECORD_RESULT_UNRESOLVED;
    return info->winner == info->local_player ? RECORD_RESULT_WON : RECORD_RESULT_LOST;
}

const char* record_result_text(i32 result) {
    if (result == RECORD_RESULT_WON) return "won";
    if (result == RECORD_RESULT_LOST) return "lost";
    return "unresolved";
}

static u32 record_stocks_lost(i32 stocks_left) {
    const i32 s = stocks_left < 0 ? 0 : stocks_left > SIM_STOCKS ? SIM_STOCKS : stocks_left;
    return (u32)(SIM_STOCKS - s);
}

static VovurovRecordFoe* record_foe_for(VovurovRecord* record, const String32Bytes* name) {
    for (u32 i = 0; i < record->foes.count; i++) {
        VovurovRecordFoe* f = &record->foes.items[i];
        if (f->name.len == name->len && memcmp(f->name.value, name->value, name->len) == 0) return f;
    }
    VovurovRecordFoe* f;
    if (record->foes.count < RECORD_MAX_FOES) {
        f = &record->foes.items[record->foes.count++];
    } else {
        f = &record->foes.items[0];
        for (u32 i = 1; i < RECORD_MAX_FOES; i++) {
            if (record->foes.items[i].last < f->last) f = &record->foes.items[i];
        }
    }
    memset(f, 0, sizeof *f);
    string32_set(&f->name, name->value, name->len);
    return f;
}

static VovurovRecordChar* record_char_for(VovurovRecord* record, i32 character) {
    for (u32 i = 0; i < record->chars.count; i++) {
        if (record->chars.items[i].character == character) return &record->chars.items[i];
    }
    if (record->chars.count >= RECORD_MAX_CHARS) return nullptr;
    VovurovRecordChar* c = &record->chars.items[record->chars.count++];
    memset(c, 0, sizeof *c);
    c->character = character;
    return c;
}

void record_update(VovurovRecord* record, const VovurovReplayInfo* info) {
    if (info->online == 0 || info->local_player < 0) return;
    const i32 result = record_result(info);
    const b32 won = result == RECORD_RESULT_WON;
    const b32 lost = result == RECORD_RESULT_LOST;
    const VovurovReplayPlayer* me = info->local_player == 0 ? &info->p1 : &info->p2;
    const VovurovReplayPlayer* them = info->local_player == 0 ? &info->p2 : &info->p1;

    // Two runs sharing the data folder count their duels one after the other: each reads what the
    // other saved before it adds its own. A lock given up (said once per run) leaves the count to
    // the read alone, as it stands without one.
    const i32 lock = data_folder_lock_own();
    record_take_disk(record);
    VovurovRecordFoe* foe = record_foe_for(record, &them->name);
    foe->duels += 1;
    foe->wins += won;
    foe->losses += lost;
    foe->last = info->stamp;
    foe->last_character = them->character;

    if (VovurovRecordChar* c = record_char_for(record, me->character)) {
        c->duels += 1;
        c->wins += won;
        c->losses += lost;
        c->falls += record_stocks_lost(me->stocks);
        c->felled += record_stocks_lost(them->stocks);
    }
    record_save(record);
    data_folder_unlock(lock);
    QV_INFO("vovurov", DUEL_RECORD_MSG_DUEL, (const char*)foe->name.value, record_result_text(result), foe->wins,
            foe->losses);
}

u32 record_recent_foes(const VovurovRecord* record, u32* order) {
    const u32 count = record->foes.count < RECORD_MAX_FOES ? record->foes.count : RECORD_MAX_FOES;
    for (u32 i = 0; i < count; i++) {
        u32 at = i;
        while (at > 0 && record->foes.items[order[at - 1]].last < record->foes.items[i].last) {
            order[at] = order[at - 1];
            at--;
        }
        order[at] = i;
    }
    return count < RECORD_RECENT_FOES ? count : RECORD_RECENT_FOES;
}
