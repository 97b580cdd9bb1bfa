// Snapshot and restore of a record of about 1 MB through the reflection clone
// (800 KB of u32 in a dynamic array and 8192 named entries whose strings are
// followed), against hand-written code that saves and restores the same parts
// in the same stream order. Reps alternate the two; the median of the per-rep
// ratios (clone time / hand time) is the figure to compare.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/reflect_clone.h"

namespace {

// Fills one record with a title, a large number array and named entries, then repeatedly saves it
// to a byte stream and restores it in place. The reflection path is driven by k_record_type, while
// put_string, get_string, hand_snapshot and hand_restore spell out the same stream by hand. Array
// storage stays in one arena for the whole run, and restored strings go to a second one. At the
// end the two streams must be identical, so a change to the field order or to the string format
// has to be made on both sides.
const int REPS = 21;
const u32 VALUES = 200000;
const u32 ENTRIES = 8192;

struct BenchEntry {
    String name;
    u32 value;
};

struct BenchRecord {
    String title;
    DynArray<u32> values;
    DynArray<BenchEntry> entries;
    u32 flags;
};

// Hand-made reflection records: the generator does not read this folder.
const FieldRecord k_entry_fields[] = {
    {"name", FIELD_TYPE_STRING, offsetof(BenchEntry, name), sizeof(String), nullptr, nullptr, 0, nullptr,
     FIELD_TYPE_UNKNOWN, 0, 0, -1, 0, 0, 0, 0},
    {"value", FIELD_TYPE_U32, offsetof(BenchEntry, value), 4, &reflect_type_u32, nullptr, 0, nullptr,
     FIELD_TYPE_UNKNOWN, 0, 0, -1, 0, 0, 0, 0},
};
// The field count of 2 must match k_entry_fields; k_record_fields refers to this type to reach the
// name inside each entry.
const TypeRecord k_entry_type = {"BenchCloneEntry", sizeof(BenchEntry), alignof(BenchEntry), 2, k_entry_fields, 0};
const FieldRecord k_record_fields[] = {
    {"title", FIELD_TYPE_STRING, offsetof(BenchRecord, title), sizeof(String), nullptr, nullptr, 0, nullptr,
     FIELD_TYPE_UNKNOWN, 0, 0, -1, 0, 0, 0, 0},
    {"values", FIELD_TYPE_ARRAY, offsetof(BenchRecord, values), sizeof(DynArray<u32>), &reflect_type_u32, nullptr, 0,
     nullptr, FIELD_TYPE_U32, 0, 0, -1, 1, 0, 0, 0},
    {"entries", FIELD_TYPE_ARRAY, offsetof(BenchRecord, entries), sizeof(DynArray<BenchEntry>), &k_entry_type, nullptr,
     0, nullptr, FIELD_TYPE_STRUCT, 0, 0, -1, 1, 0, 0, 0},
    {"flags", FIELD_TYPE_U32, offsetof(BenchRecord, flags), 4, &reflect_type_u32, nullptr, 0, nullptr,
     FIELD_TYPE_UNKNOWN, 0, 0, -1, 0, 0, 0, 0},
};
const TypeRecord k_record_type = {"BenchCloneRecord", sizeof(BenchRecord), alignof(BenchRecord), 4, k_record_fields, 0};

// Writes a 4-byte length and then the characters, with no terminator or padding, and returns the
// next free position. A 16-character name takes 20 bytes. Later values can therefore land on
// unaligned addresses, which is why they go through memcpy.
u8* put_string(u8* out, const String& s) {
    memcpy(out, &s.len, 4);
    memcpy(out + 4, s.value, s.len);
    return out + 4 + s.len;
}

// Reads what put_string wrote and copies the characters into the arena, so the string doesn't
// point into the stream. The copy has no terminator; its length is the only end mark.
const u8* get_string(const u8* in, String* s, Arena* strings) {
    u32 n;
    memcpy(&n, in, 4);
    char* p = (char*)arena_push(strings, n, 16, 0);
    memcpy(p, in + 4, n);
    *s = String{p, n};
    return in + 4 + n;
}

// Returns the number of bytes written; out must have room for them all. For the record built in
// main that is 34 for the title, 4 + 800000 for the values, 4 + 8192 * 24 for the entries and 4
// for the flags, 996654 in total.
u64 hand_snapshot(const BenchRecord* r, u8* out) {
    u8* at = put_string(out, r->title);
    memcpy(at, &r->values.length, 4);
    memcpy(at + 4, r->values.items, (u64)r->values.length * 4);
    at += 4 + (u64)r->values.length * 4;
    memcpy(at, &r->entries.length, 4);
    at += 4;
    for (u32 i = 0; i < r->entries.length; i++) {
        at = put_string(at, r->entries.items[i].name);
        memcpy(at, &r->entries.items[i].value, 4);
        at += 4;
    }
    memcpy(at, &r->flags, 4);
    return (u64)(at + 4 - out);
}

// Must read the fields in the order hand_snapshot writes them, since the stream has no tags. Array
// items are overwritten where they are and nothing is grown, so the record must already have
// storage for the lengths in the stream. That holds here because it is restored from its own
// snapshot.
void hand_restore(BenchRecord* r, const u8* in, Arena* strings) {
    in = get_string(in, &r->title, strings);
    memcpy(&r->values.length, in, 4);
    memcpy(r->values.items, in + 4, (u64)r->values.length * 4);
    in += 4 + (u64)r->values.length * 4;
    memcpy(&r->entries.length, in, 4);
    in += 4;
    for (u32 i = 0; i < r->entries.length; i++) {
        in = get_string(in, &r->entries.items[i].name, strings);
        memcpy(&r->entries.items[i].value, in, 4);
        in += 4;
    }
    memcpy(&r->flags, in, 4);
}

}  // namespace

int main() {
    Arena* arena = QV_ARENA_CREATE(QV_MB(64), 0);
    Arena* strings = QV_ARENA_CREATE(QV_MB(16), 0);
    Allocator al;
    arena_allocator(&al, arena);
    Allocator string_al;
    arena_allocator(&string_al, strings);

    // "entry-" and ten digits make 16 characters, and the 17th byte takes the terminator from
    // snprintf. The String built from it counts only the 16.
    static char names[ENTRIES][17];
    BenchRecord r = {};
    r.title = String{(char*)"a record of about one megabyte", 30};
    r.values = DynArray<u32>{VALUES, VALUES, 0, (u32*)arena_push(arena, VALUES * 4, 16, 0), &al};
    for (u32 i = 0; i < VALUES; i++) r.values.items[i] = i * 2654435761u;
    r.entries = DynArray<BenchEntry>{ENTRIES, ENTRIES, 0,
                                     (BenchEntry*)arena_push(arena, ENTRIES * sizeof(BenchEntry), 16, 0), &al};
    for (u32 i = 0; i < ENTRIES; i++) {
        snprintf(names[i], sizeof(names[i]), "entry-%010u", i);
        r.entries.items[i] = BenchEntry{String{names[i], 16}, i};
    }
    r.flags = 7;

    const u64 size = reflect_clone_snapshot_size(&k_record_type, &r);
    std::vector<u8> snap(size), hand(size + 64);
    // The string arena is emptied before each side, outside its timing.
    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            arena_reset(strings);
            const double t0 = bench_seconds();
            reflect_clone_snapshot(&k_record_type, &r, snap.data());
            reflect_clone_restore(&k_record_type, &r, snap.data(), &string_al);
            return bench_seconds() - t0;
        },
        [&] {
            arena_reset(strings);
            const double t0 = bench_seconds();
            hand_snapshot(&r, hand.data());
            hand_restore(&r, hand.data(), strings);
            return bench_seconds() - t0;
        });
    // The hand stream is written again from the record as the last restore left it, then compared
    // with the last clone snapshot. The size is tested first, so memcmp runs only on streams of
    // equal length.
    BENCH_CHECK(hand_snapshot(&r, hand.data()) == size && memcmp(hand.data(), snap.data(), size) == 0,
                "mismatch between the clone stream and the hand-written stream");
    const double mb = (double)size / (1024.0 * 1024.0);
    const double clone_ms = runs.median(0) * 1e3;
    bench_print("clone_snapshot_bytes", (double)size, "B", 0);
    bench_print("clone_snapshot_restore", clone_ms, "ms", 3);
    // Each rep moves the stream twice, once out and once back, hence the factor 2. At 1 ms per
    // rep, 0.9505 * 2 / 0.001 gives about 1901.
    bench_print("clone_snapshot_restore_throughput", 2 * mb / (clone_ms / 1e3), "MB/s", 1);
    bench_print("hand_snapshot_restore", runs.median(1) * 1e3, "ms", 3);
    bench_print_ratio("clone_vs_hand_ratio", runs, 0, 1, nullptr);
    arena_destroy(strings);
    arena_destroy(arena);
    return 0;
}
