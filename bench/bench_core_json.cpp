// Typed JSON parse of a 10 MB document of reflected records, into plain records
// and into a blob, against the DOM parses of rapidjson and simdjson on the same
// text. One process, the sides alternating rep by rep; prints "name: value unit"
// lines, ratio lines being medians of per-rep ratios (ours / peer, above 1 means
// ours is faster).
#include <rapidjson/document.h>
#include <simdjson.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"
#include "tests/support/reflect_fields.h"

namespace {

enum BenchKind : i32 { BENCH_KIND_LIGHT = 0, BENCH_KIND_MEDIUM = 1, BENCH_KIND_HEAVY = 2 };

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

struct BenchDoc {
    u32 version;
    BenchItem* items;
};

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

struct BenchBlobDoc {
    BlobAssetHeader header;
    u32 version;
    BlobPtr items;
};

#define BENCH_FIELD(T, m, kind) test_field(#m, kind, (u32)offsetof(T, m), sizeof(((T*)0)->m))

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
    f[5].is_pointer = !blob;
    f[5].is_blob_string = blob;
    f[6] = BENCH_FIELD(T, pos, FIELD_TYPE_VEC3);
    f[7] = BENCH_FIELD(T, kind, FIELD_TYPE_ENUM);
    f[7].enum_type = &k_kind;
    f[8] = BENCH_FIELD(T, tags, FIELD_TYPE_FIXED_ARRAY);
    f[8].array_count = 4;
    f[8].element_kind = FIELD_TYPE_U16;
}

FieldRecord g_item_fields[9], g_blob_item_fields[9], g_doc_fields[2], g_blob_doc_fields[3];
const TypeRecord k_item = {"BenchItem", sizeof(BenchItem), alignof(BenchItem), 9, g_item_fields, 0};
const TypeRecord k_blob_item = {"BenchBlobItem", sizeof(BenchBlobItem), alignof(BenchBlobItem), 9,
                                g_blob_item_fields, 0};
const TypeRecord k_doc = {"BenchDoc", sizeof(BenchDoc), alignof(BenchDoc), 2, g_doc_fields, 0};
const TypeRecord k_blob_doc = {"BenchBlobDoc", sizeof(BenchBlobDoc), alignof(BenchBlobDoc), 3, g_blob_doc_fields, 0};

void make_types() {
    item_fields<BenchItem>(g_item_fields, 0);
    item_fields<BenchBlobItem>(g_blob_item_fields, 1);
    g_doc_fields[0] = BENCH_FIELD(BenchDoc, version, FIELD_TYPE_U32);
    g_doc_fields[1] = BENCH_FIELD(BenchDoc, items, FIELD_TYPE_STRUCT);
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
    u32 x = 2463534242u;
    char item[512];
    while (s.size() < bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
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
    const std::string text = make_document(10u << 20, &count);
    const double mb = (double)text.size() / 1e6;
    const simdjson::padded_string padded(text);
    simdjson::dom::parser simd;

    // One checked pass of each before timing.
    const BenchDoc* doc = (const BenchDoc*)_json_parse(text.c_str(), &k_doc, &out);
    const BenchBlobDoc* blob = (const BenchBlobDoc*)_json_parse_blob(text.c_str(), &k_blob_doc, &out);
    rapidjson::Document rj;
    rj.Parse(text.c_str(), text.size());
    simdjson::dom::element se;
    BENCH_CHECK(doc && blob && !rj.HasParseError() && simd.parse(padded).get(se) == simdjson::SUCCESS &&
                    blob_validate(blob, blob->header.asset_size, &k_blob_doc) &&
                    blob_ptr_count(&blob->items) == count && doc->items[count - 1].id == count - 1 &&
                    rj["items"].Size() == count,
                "the document did not parse");
    arena_reset(out_arena);
    tctx_reset_arenas();

    // Our parses leave their output in the arenas, emptied after each outside its timing.
    const BenchRuns runs = bench_alternate(
        11,
        [&] {
            const double t0 = bench_seconds();
            const BenchDoc* d = (const BenchDoc*)_json_parse(text.c_str(), &k_doc, &out);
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
        [&] {
            rapidjson::Document d;
            d.Parse(text.c_str(), text.size());
            bench_consume(d["items"].Size());
        },
        [&] {
            simdjson::dom::element e;
            bench_consume((u64)simd.parse(padded).get(e));
        });
    bench_print("json_document", mb, "MB", 1);
    bench_print("json_document_records", count, "records", 0);
    bench_print("json_typed_parse", mb / runs.median(0), "MB/s", 1);
    bench_print("json_typed_parse_blob", mb / runs.median(1), "MB/s", 1);
    bench_print("json_rapidjson_dom", mb / runs.median(2), "MB/s", 1);
    bench_print("json_simdjson_dom", mb / runs.median(3), "MB/s", 1);
    bench_print("json_typed_vs_rapidjson_ratio", runs.ratio(2, 0), "x", 3);
    bench_print("json_typed_vs_simdjson_ratio", runs.ratio(3, 0), "x", 3);
    bench_print("json_typed_blob_vs_rapidjson_ratio", runs.ratio(2, 1), "x", 3);
    arena_destroy(out_arena);
    return 0;
}
