// Typed JSON parse of a 10 MB document of reflected records, into plain records
// and into a blob, against rapidjson and simdjson doing the same work: parse the
// same text into their documents, then fill the same records (numbers converted,
// the enum looked up, each name copied out). Every side reuses its memory from
// rep to rep: ours its committed arena pages, rapidjson a kept memory pool for
// its values and its parse stack, simdjson its parser; the peers' records and
// name copies go to kept buffers. An untimed pass checks that the peers fill
// exactly the records ours does. One process, the sides alternating rep by rep
// in a rotating order; ratio lines are medians of per-rep ratios (peer time over
// ours: above 1 means ours is faster) with their spread.
#include <rapidjson/document.h>
#include <simdjson.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"
#include "tests/support/reflect_fields.h"

namespace {

// The values double as indices into the generator's list of kind names, so that list, the entry
// table and this enum must keep the same order.
enum BenchKind : i32 { BENCH_KIND_LIGHT = 0, BENCH_KIND_MEDIUM = 1, BENCH_KIND_HEAVY = 2 };

// The plain record that both our typed parse and the two peers fill. The generated text carries
// three tags for four slots, so the last slot must end up zero on all sides for the records to
// compare equal.
struct BenchItem {
    u32 id;
    i32 delta;
    f32 weight;
    f64 score;
    b32 active;
    const char* name;
    f32 pos[3];
    BenchKind kind;
    u16 tags[4];
};

// No item count is stored here: code that walks items takes the count from make_document.
struct BenchDoc {
    u32 version;
    BenchItem* items;
};

// Repeats BenchItem's member names, because item_fields describes both layouts by name; only the
// type of name differs. A member renamed in one struct must be renamed in the other.
struct BenchBlobItem {
    u32 id;
    i32 delta;
    f32 weight;
    f64 score;
    b32 active;
    StringBlob name;
    f32 pos[3];
    BenchKind kind;
    u16 tags[4];
};

// The header's asset_size is what blob_validate is given as the blob's extent, and items carries
// its own count, which main compares with the number of records generated.
struct BenchBlobDoc {
    BlobAssetHeader header;
    u32 version;
    BlobPtr items;
};

// Stringising m makes the C member name the field name too, so members must be spelled like the
// document's keys. The null pointer sits inside sizeof, which doesn't evaluate it.
#define BENCH_FIELD(T, m, kind) test_field(#m, kind, (u32)offsetof(T, m), sizeof(((T*)0)->m))

// Our parser reaches this table through the kind field's enum_type and the peers through kind_of,
// so all sides map names to the same values.
const EnumEntry k_kind_entries[] = {
    {"BENCH_KIND_LIGHT", 0}, {"BENCH_KIND_MEDIUM", 1}, {"BENCH_KIND_HEAVY", 2}};
const EnumRecord k_kind = {"BenchKind", 3, k_kind_entries};

// The item fields of both layouts; `name` is a character pointer or a blob string.
template <typename T>
void item_fields(FieldRecord* f, b32 blob) {
    f[0] = BENCH_FIELD(T, id, FIELD_TYPE_U32);
    f[1] = BENCH_FIELD(T, delta, FIELD_TYPE_I32);
    f[2] = BENCH_FIELD(T, weight, FIELD_TYPE_F32);
    f[3] = BENCH_FIELD(T, score, FIELD_TYPE_F64);
    f[4] = BENCH_FIELD(T, active, FIELD_TYPE_B32);
    f[5] = BENCH_FIELD(T, name, FIELD_TYPE_STRING);
    // Exactly one of the two flags is set: blob 0 marks a character pointer, blob 1 a blob string.
    f[5].is_pointer = !blob;
    f[5].is_blob_string = blob;
    f[6] = BENCH_FIELD(T, pos, FIELD_TYPE_VEC3);
    f[7] = BENCH_FIELD(T, kind, FIELD_TYPE_ENUM);
    f[7].enum_type = &k_kind;
    f[8] = BENCH_FIELD(T, tags, FIELD_TYPE_FIXED_ARRAY);
    // This is the capacity of the member, not the length expected in the text, which supplies
    // three.
    f[8].array_count = 4;
    f[8].element_kind = FIELD_TYPE_U16;
}

// The type records below hold only the addresses of these arrays, so they can be constants while
// the arrays are still empty. The array sizes here must match the field counts given there: 9, 9,
// 2 and 3.
FieldRecord g_item_fields[9], g_blob_item_fields[9], g_doc_fields[2], g_blob_doc_fields[3];
const TypeRecord k_item = {"BenchItem", sizeof(BenchItem), alignof(BenchItem), 9, g_item_fields, 0};
const TypeRecord k_blob_item = {"BenchBlobItem", sizeof(BenchBlobItem), alignof(BenchBlobItem), 9,
                                g_blob_item_fields, 0};
const TypeRecord k_doc = {"BenchDoc", sizeof(BenchDoc), alignof(BenchDoc), 2, g_doc_fields, 0};
const TypeRecord k_blob_doc = {"BenchBlobDoc", sizeof(BenchBlobDoc), alignof(BenchBlobDoc), 3, g_blob_doc_fields, 0};

// Must run before the first parse, since until then the type records point at zeroed fields.
void make_types() {
    item_fields<BenchItem>(g_item_fields, 0);
    item_fields<BenchBlobItem>(g_blob_item_fields, 1);
    g_doc_fields[0] = BENCH_FIELD(BenchDoc, version, FIELD_TYPE_U32);
    g_doc_fields[1] = BENCH_FIELD(BenchDoc, items, FIELD_TYPE_STRUCT);
    // In the plain layout the array is a bare pointer to BenchItem elements; the blob layout below
    // describes the same key as a blob array instead.
    g_doc_fields[1].is_pointer = 1;
    g_doc_fields[1].element_type = &k_item;
    g_blob_doc_fields[0] = BENCH_FIELD(BenchBlobDoc, header, FIELD_TYPE_BLOB_HEADER);
    g_blob_doc_fields[1] = BENCH_FIELD(BenchBlobDoc, version, FIELD_TYPE_U32);
    g_blob_doc_fields[2] = BENCH_FIELD(BenchBlobDoc, items, FIELD_TYPE_ARRAY);
    g_blob_doc_fields[2].element_type = &k_blob_item;
    g_blob_doc_fields[2].element_kind = FIELD_TYPE_STRUCT;
    g_blob_doc_fields[2].is_blob_array = 1;
}

// About `bytes` of text: {"version":3,"items":[{...},...]} with pretty-printer spacing.
std::string make_document(size_t bytes, u32* out_count) {
    static const char* kinds[] = {"BENCH_KIND_LIGHT", "BENCH_KIND_MEDIUM", "BENCH_KIND_HEAVY"};
    std::string s = "{\n  \"version\": 3,\n  \"items\": [\n";
    u32 n = 0;
    // A fixed seed gives the same document on every run. It must not be zero, because these
    // xorshift steps would then yield zero forever.
    u32 x = 2463534242u;
    // The longest record this format can give at these sizes is under 256 characters, so snprintf
    // doesn't cut one short.
    char item[512];
    // The size is tested before a record is added, so the text passes the requested size by at
    // most one record and the closing lines.
    while (s.size() < bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The first x is 723471715, which gives delta 160 - 1000 = -840, weight 715 / 7 printed as
        // 102.143, active true and kind 1, BENCH_KIND_MEDIUM. The escaped quotes in the name make
        // parsers unescape, and comment is a key no record has, so they must skip it. The last pos
        // value prints as -0.00 when x % 50 is 0.
        snprintf(item, sizeof(item),
                 "%s    {\"id\": %u, \"delta\": %d, \"weight\": %.3f, \"score\": %.6f, \"active\": %s, "
                 "\"name\": \"item-%u \\\"q\\\"\", \"pos\": [%.2f, %.2f, %.2f], \"kind\": \"%s\", "
                 "\"tags\": [%u, %u, %u], \"comment\": \"not a field\"}",
                 n ? ",\n" : "", n, (i32)(x % 2001) - 1000, (x % 1000) / 7.0, (x % 100000) / 3.0,
                 (x & 1) ? "true" : "false", x % 100000, (x % 300) / 3.0, (x % 700) / 7.0, -(f64)(x % 50),
                 kinds[x % 3], x % 65536, (x >> 8) % 65536, (x >> 16) % 65536);
        s += item;
        n++;
    }
    s += "\n  ]\n}\n";
    *out_count = n;
    return s;
}

// The peers' side of the work: records filled from a parsed document, names copied to a pool.
struct PeerOut {
    std::vector<BenchItem> items;
    // Records point straight into this buffer, so it must not be resized while they are in use.
    std::vector<char> names;
    size_t names_used;
    u32 version;

    // Rewinds without giving memory back. Names handed out before this call are overwritten by the
    // next pass.
    void reset() {
        items.clear();
        names_used = 0;
    }
    // Returns null when the text and its terminator don't fit. The 10 characters of item-7 "q"
    // take 11 bytes.
    const char* copy_name(const char* s, size_t n) {
        if (names_used + n + 1 > names.size()) return nullptr;
        char* d = names.data() + names_used;
        memcpy(d, s, n);
        d[n] = 0;
        names_used += n + 1;
        return d;
    }
};

// Returns 0 and leaves out untouched when no entry has this name.
b32 kind_of(std::string_view s, BenchKind* out) {
    for (u32 i = 0; i < k_kind.count; i++) {
        if (s == k_kind.entries[i].name) {
            *out = (BenchKind)k_kind.entries[i].value;
            return 1;
        }
    }
    return 0;
}

// The rapidjson document's records into out; 0 when the document does not have their shape.
// A document whose values and parse stack both live in kept pools.
typedef rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                                   rapidjson::MemoryPoolAllocator<>>
    PoolDocument;

// Walks members in document order and compares keys, so unknown keys such as comment fall through.
// The strings belong to the document, whose pool is cleared after the pass, which is why names are
// copied.
b32 rapidjson_records(const PoolDocument& d, PeerOut* out) {
    out->reset();
    if (!d.IsObject()) return 0;
    for (auto m = d.MemberBegin(); m != d.MemberEnd(); ++m) {
        const std::string_view key(m->name.GetString(), m->name.GetStringLength());
        if (key == "version") {
            out->version = m->value.GetUint();
        } else if (key == "items") {
            if (!m->value.IsArray()) return 0;
            for (const auto& v : m->value.GetArray()) {
                BenchItem it = {};
                for (auto f = v.MemberBegin(); f != v.MemberEnd(); ++f) {
                    const std::string_view k(f->name.GetString(), f->name.GetStringLength());
                    const auto& x = f->value;
                    if (k == "id") {
                        // GetDouble accepts integers as well as fractions, and a double holds any
                        // 32-bit integer exactly, so the cast loses nothing for the ids generated
                        // here.
                        it.id = (u32)x.GetDouble();
                    } else if (k == "delta") {
                        it.delta = (i32)x.GetDouble();
                    } else if (k == "weight") {
                        it.weight = (f32)x.GetDouble();
                    } else if (k == "score") {
                        it.score = x.GetDouble();
                    } else if (k == "active") {
                        it.active = x.GetBool();
                    } else if (k == "name") {
                        it.name = out->copy_name(x.GetString(), x.GetStringLength());
                        if (!it.name) return 0;
                    } else if (k == "pos") {
                        if (!x.IsArray() || x.Size() != 3) return 0;
                        for (u32 i = 0; i < 3; i++) it.pos[i] = (f32)x[i].GetDouble();
                    } else if (k == "kind") {
                        if (!kind_of(std::string_view(x.GetString(), x.GetStringLength()), &it.kind)) return 0;
                    } else if (k == "tags") {
                        // Fewer than four tags are accepted; the slots left over keep the zeros
                        // from the record's initialiser.
                        if (!x.IsArray() || x.Size() > 4) return 0;
                        for (u32 i = 0; i < x.Size(); i++) it.tags[i] = (u16)x[i].GetDouble();
                    }
                }
                out->items.push_back(it);
            }
        }
    }
    return 1;
}

// The same from simdjson's document.
b32 simdjson_records(simdjson::dom::element root, PeerOut* out) {
    out->reset();
    simdjson::dom::object doc;
    // simdjson's get returns an error code, zero on success, so a true condition here and below
    // means failure.
    if (root.get(doc)) return 0;
    for (auto m : doc) {
        if (m.key == "version") {
            u64 v;
            if (m.value.get(v)) return 0;
            out->version = (u32)v;
        } else if (m.key == "items") {
            simdjson::dom::array items;
            if (m.value.get(items)) return 0;
            for (simdjson::dom::element v : items) {
                simdjson::dom::object o;
                if (v.get(o)) return 0;
                BenchItem it = {};
                for (auto f : o) {
                    const std::string_view k = f.key;
                    // Shared by the numeric fields: asking simdjson for a double also converts
                    // values written as integers.
                    f64 num = 0;
                    if (k == "id") {
                        if (f.value.get(num)) return 0;
                        it.id = (u32)num;
                    } else if (k == "delta") {
                        if (f.value.get(num)) return 0;
                        it.delta = (i32)num;
                    } else if (k == "weight") {
                        if (f.value.get(num)) return 0;
                        it.weight = (f32)num;
                    } else if (k == "score") {
                        if (f.value.get(num)) return 0;
                        it.score = num;
                    } else if (k == "active") {
                        bool b;
                        if (f.value.get(b)) return 0;
                        it.active = b;
                    } else if (k == "name") {
                        std::string_view sv;
                        if (f.value.get(sv)) return 0;
                        // The view points into memory the parser reuses at its next parse, so the
                        // characters have to be copied.
                        it.name = out->copy_name(sv.data(), sv.size());
                        if (!it.name) return 0;
                    } else if (k == "pos") {
                        simdjson::dom::array a;
                        // size() is reached only once get has filled the array; the exact length
                        // also bounds the writes to pos below.
                        if (f.value.get(a) || a.size() != 3) return 0;
                        u32 i = 0;
                        for (simdjson::dom::element e : a) {
                            if (e.get(num)) return 0;
                            it.pos[i++] = (f32)num;
                        }
                    } else if (k == "kind") {
                        std::string_view sv;
                        if (f.value.get(sv) || !kind_of(sv, &it.kind)) return 0;
                    } else if (k == "tags") {
                        simdjson::dom::array a;
                        if (f.value.get(a)) return 0;
                        u32 i = 0;
                        for (simdjson::dom::element e : a) {
                            // Testing i before the store rejects a fifth tag instead of writing
                            // past the four slots.
                            if (i == 4 || e.get(num)) return 0;
                            it.tags[i++] = (u16)num;
                        }
                    }
                }
                out->items.push_back(it);
            }
        }
    }
    return 1;
}

// Floats are compared exactly, so each parser must round decimals to the same value. memcmp on pos
// is stricter still: it tells -0.0 from 0.0, which the generated -0.00 values exercise. Names go
// through strcmp since each side has its own copies. The count is checked first because it bounds
// the indexing.
b32 same_records(const BenchDoc* doc, const PeerOut& peer, u32 count) {
    if (peer.items.size() != count || peer.version != doc->version) return 0;
    for (u32 i = 0; i < count; i++) {
        const BenchItem& a = doc->items[i];
        const BenchItem& b = peer.items[i];
        if (a.id != b.id || a.delta != b.delta || a.weight != b.weight || a.score != b.score ||
            a.active != b.active || strcmp(a.name, b.name) || memcmp(a.pos, b.pos, sizeof a.pos) ||
            a.kind != b.kind || memcmp(a.tags, b.tags, sizeof a.tags)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int main() {
    make_types();
    ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_GB(1), 0);
    tctx_set(&ctx);
    Arena* out_arena = arena_create_raw(QV_GB(1), 0);
    Allocator out;
    arena_allocator(&out, out_arena);

    u32 count = 0;
    // Asks for 10,485,760 bytes, while mb counts millions of bytes, so it comes out near 10.5.
    const std::string text = make_document(10u << 20, &count);
    const double mb = (double)text.size() / 1e6;
    // simdjson may read a little past the end of its input, so it gets a padded copy, made once
    // here and outside the timings.
    const simdjson::padded_string padded(text);
    simdjson::dom::parser simd;

    // rapidjson's kept memory: one pool for the values, one for the parse stack, each on a
    // buffer it keeps across Clear().
    std::vector<char> value_buffer(256u << 20), stack_buffer(16u << 20);
    // A pool that outgrows its buffer takes further chunks from the heap, so the buffers are sized
    // generously to keep allocation out of the timed passes.
    rapidjson::MemoryPoolAllocator<> value_pool(value_buffer.data(), value_buffer.size());
    rapidjson::MemoryPoolAllocator<> stack_pool(stack_buffer.data(), stack_buffer.size());
    PeerOut rj_out, simd_out;
    for (PeerOut* p : {&rj_out, &simd_out}) {
        p->items.reserve(count);
        // The text's size is always enough: a decoded name plus its terminator is shorter than the
        // same name quoted and escaped in the document.
        p->names.resize(text.size());
        p->names_used = 0;
    }
    auto rapidjson_work = [&] {
        b32 ok;
        {
            // The inner scope ends the document's life before its pools are cleared, as its values
            // and parse stack live in them.
            PoolDocument d(&value_pool, 1024, &stack_pool);
            d.Parse(text.c_str(), text.size());
            ok = !d.HasParseError() && rapidjson_records(d, &rj_out);
        }
        value_pool.Clear();
        stack_pool.Clear();
        return ok;
    };
    auto simdjson_work = [&] {
        simdjson::dom::element e;
        // A parse error passes through get, so one comparison covers both steps, and the records
        // are read only on success.
        return simd.parse(padded).get(e) == simdjson::SUCCESS && simdjson_records(e, &simd_out);
    };

    // One checked pass of each before timing: the peers must fill the records ours does.
    const BenchDoc* doc = (const BenchDoc*)_json_parse(text.c_str(), &k_doc, &out);
    const BenchBlobDoc* blob = (const BenchBlobDoc*)_json_parse_blob(text.c_str(), &k_blob_doc, &out);
    // The null tests come first because the later terms dereference both results. Ids are written
    // as 0, 1, 2 and so on, so the last must be count - 1; this shows the plain parse reached the
    // end of the array.
    BENCH_CHECK(doc && blob && blob_validate(blob, blob->header.asset_size, &k_blob_doc) &&
                    blob_ptr_count(&blob->items) == count && doc->items[count - 1].id == count - 1,
                "the document did not parse");
    BENCH_CHECK(rapidjson_work() && same_records(doc, rj_out, count), "rapidjson's records differ from ours");
    BENCH_CHECK(simdjson_work() && same_records(doc, simd_out, count), "simdjson's records differ from ours");
    // From here doc and blob are dangling and must not be read. Emptying the arenas also starts
    // the first timed rep from the same state as the later ones.
    arena_reset(out_arena);
    tctx_reset_arenas();

    // Our parses leave their output in the arenas, emptied after each outside its timing.
    const BenchRuns runs = bench_alternate(
        11,
        [&] {
            const double t0 = bench_seconds();
            const BenchDoc* d = (const BenchDoc*)_json_parse(text.c_str(), &k_doc, &out);
            // The time is taken before the check and the resets, and returned, so only the parse
            // counts.
            const double t = bench_seconds() - t0;
            BENCH_CHECK(d, "the typed parse failed");
            bench_consume(d->items[0].id);
            arena_reset(out_arena);
            tctx_reset_arenas();
            return t;
        },
        [&] {
            const double t0 = bench_seconds();
            const BenchBlobDoc* b = (const BenchBlobDoc*)_json_parse_blob(text.c_str(), &k_blob_doc, &out);
            const double t = bench_seconds() - t0;
            BENCH_CHECK(b, "the blob parse failed");
            bench_consume(b->header.asset_size);
            arena_reset(out_arena);
            tctx_reset_arenas();
            return t;
        },
        [&] { BENCH_CHECK(rapidjson_work(), "the rapidjson parse failed"); },
        [&] { BENCH_CHECK(simdjson_work(), "the simdjson parse failed"); });
    bench_print("json_document", mb, "MB", 1);
    bench_print("json_document_records", count, "records", 0);
    // Median indices follow the order of the lambdas above: 0 typed, 1 blob, 2 rapidjson, 3
    // simdjson. A median of 0.02 s on 10.5 MB would print 525 MB/s.
    bench_print("json_typed_parse", mb / runs.median(0), "MB/s", 1);
    bench_print("json_typed_parse_blob", mb / runs.median(1), "MB/s", 1);
    bench_print("json_rapidjson_records", mb / runs.median(2), "MB/s", 1);
    bench_print("json_simdjson_records", mb / runs.median(3), "MB/s", 1);
    // The peer's index comes first, so 30 ms for rapidjson against 20 ms for ours gives 1.5. The
    // bound of 0.5 is the point where ours takes twice as long.
    bench_print_ratio("json_typed_vs_rapidjson_ratio", runs, 2, 0, "peer rapidjson, pool reused", bench_at_least(0.5));
    bench_print_ratio("json_typed_vs_simdjson_ratio", runs, 3, 0, "peer simdjson, parser reused");
    bench_print_ratio("json_typed_blob_vs_rapidjson_ratio", runs, 2, 1, "peer rapidjson, pool reused");
    arena_destroy(out_arena);
    return 0;
}
