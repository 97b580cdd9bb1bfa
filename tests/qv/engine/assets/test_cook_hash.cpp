// Cook stamp hashes: file content hashes, input sets and reflected layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/engine/assets/cook_cache.h"
#include "qv/src/engine/assets/cook_hash.h"
#include "qv/src/lib/wyhash.h"
#include "tests/qv/engine/assets/asset_test_util.h"
#include "tests/qv/engine/assets/cook_test_types.h"

namespace {

// These tests recompute each stamp hash by hand from its smaller parts and compare it with the
// library's result. They build upward: fold and mix first, then chunk and file hashes, the hash
// over a set of inputs, and last the layout hashes of reflected types and the combined hash over a
// type list. A failure low in that chain makes the later ones fail too. The expected formulas pin
// the exact values, so a change to any of them also changes the hashes that stamps are compared
// by.
class CookHash : public AssetDirTest {
protected:
    TestLaneScope lane;
};

}  // namespace

TEST(CookHashPrimitives, FoldMixAndChunks) {
    // The fold multiplies to 128 bits and xors the two halves; here the high half is 0 and 15
    // remains.
    EXPECT_EQ(cook_fold(3, 5), 15u);
    EXPECT_EQ(cook_fold(1ull << 63, 4), 2u);  // high half 2, low half 0
    EXPECT_EQ(cook_mix(1), COOK_HASH_K);
    // The two values are xored before mixing: 6 ^ 7 = 1.
    EXPECT_EQ(cook_hash_mix(6, 7), cook_mix(1));
    EXPECT_EQ(cook_fnv64(nullptr), 0u);
    EXPECT_EQ(cook_fnv64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(cook_hash_mix_name(0, "a"), cook_mix(cook_fnv64("a")));
    EXPECT_EQ(cook_chunk_size(10), 10u);
    EXPECT_EQ(cook_chunk_size(COOK_CHUNK_MAX * 3), COOK_CHUNK_MAX);
    EXPECT_EQ(cook_chunk_count(0), 0u);
    EXPECT_EQ(cook_chunk_count(COOK_CHUNK_MAX), 1u);
    EXPECT_EQ(cook_chunk_count(COOK_CHUNK_MAX + 1), 2u);
    const u64 chunks[2] = {11, 22};
    // Each chunk hash is xored into the running value, which is then folded with that chunk's
    // length. The value starts as the file size, and the last chunk here is 1 byte long.
    EXPECT_EQ(cook_hash_chunks(COOK_CHUNK_MAX + 1, chunks, 2), cook_fold(cook_fold((COOK_CHUNK_MAX + 1) ^ 11, COOK_CHUNK_MAX) ^ 22, 1));
}

TEST_F(CookHash, FileHashes) {
    TestArena a(QV_MB(256));
    std::vector<u8> big(COOK_CHUNK_MAX + 1);
    // i * 31 alone repeats every 256 bytes as a u8; the shifted term moves the pattern on every
    // 2048 bytes.
    for (size_t i = 0; i < big.size(); i++) big[i] = (u8)(i * 31 + (i >> 11));
    write_file("exact.bin", std::vector<u8>(big.begin(), big.end() - 1));
    write_file("plus_one.bin", big);
    write_file("small.bin", {1, 2, 3});
    write_file("empty.bin", {});
    i32 ok = -1;
    // A missing file and an empty one both hash to 0. Only ok tells them apart, 0 for missing and
    // 1 for empty, so a caller has to look at it.
    EXPECT_EQ(cook_file_hash("missing.bin", &a.allocator, &ok), 0u);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(cook_file_hash("empty.bin", &a.allocator, &ok), 0u);
    EXPECT_EQ(ok, 1);
    const u8 small[3] = {1, 2, 3};
    EXPECT_EQ(cook_file_hash("small.bin", &a.allocator, &ok), cook_fold(3 ^ wyhash(small, 3, 0), 3));
    const u64 one = wyhash(big.data(), COOK_CHUNK_MAX, 0);
    EXPECT_EQ(cook_file_hash("exact.bin", &a.allocator, &ok), cook_fold(COOK_CHUNK_MAX ^ one, COOK_CHUNK_MAX));
    const u64 two[2] = {one, wyhash(big.data() + COOK_CHUNK_MAX, 1, 0)};
    EXPECT_EQ(cook_file_hash("plus_one.bin", &a.allocator, &ok), cook_hash_chunks(COOK_CHUNK_MAX + 1, two, 2));
    EXPECT_EQ(ok, 1);
    u64 h = 0;
    std::vector<u8> buffer(COOK_CHUNK_MAX);
    EXPECT_TRUE(cook_file_chunk_hash("plus_one.bin", COOK_CHUNK_MAX + 1, 1, buffer.data(), &h));
    EXPECT_EQ(h, two[1]);
    // The file has chunks 0 and 1, so index 2 lies past its end.
    EXPECT_FALSE(cook_file_chunk_hash("plus_one.bin", COOK_CHUNK_MAX + 1, 2, buffer.data(), &h));
    EXPECT_FALSE(cook_file_chunk_hash("small.bin", 30, 0, buffer.data(), &h));  // short read

    // Inputs hash: FNV-1a 64 over [tag, 23, h0, h1].
    const char* paths[2] = {"small.bin", "missing.bin"};
    // The missing file contributes 0 as its hash.
    const u64 words[4] = {27, 23, cook_file_hash("small.bin", &a.allocator, &ok), 0};
    u64 fnv = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < sizeof words; i++) fnv = (fnv ^ ((const u8*)words)[i]) * 0x100000001b3ull;
    EXPECT_EQ(cook_inputs_hash(paths, 2, 27, nullptr, &a.allocator, &ok), fnv);
    EXPECT_EQ(ok, 0);
    // With hashes handed in, the result is the same but ok is 1, though missing.bin still does not
    // exist: the files are not consulted.
    const u64 given[2] = {words[2], 0};
    EXPECT_EQ(cook_inputs_hash(paths, 2, 27, given, &a.allocator, &ok), fnv);
    EXPECT_EQ(ok, 1);
}

TEST_F(CookHash, LayoutAndTypesHashes) {
    const TypeRecord* self = type_table_get("TestCookSelf");
    const TypeRecord* outer = type_table_get("TestCookOuter");
    ASSERT_TRUE(self && outer);
    const u64 l_self = cook_layout_hash(self);
    EXPECT_NE(l_self, 0u);
    EXPECT_NE(cook_layout_hash(outer), l_self);
    EXPECT_EQ(cook_layout_hash(nullptr), cook_mix(COOK_LAYOUT_SEED));

    // Changing a field's name, offset or flag changes the hash of every type that reaches it.
    FieldRecord fields[2];
    // The edits go to a local array, so the shared type table stays intact. The copied record
    // keeps its field count, so the array must hold all the fields of the type.
    memcpy(fields, self->fields, sizeof fields);
    TypeRecord copy = *self;
    copy.fields = fields;
    EXPECT_EQ(cook_layout_hash(&copy), l_self);
    fields[0].name = "renamed";
    EXPECT_NE(cook_layout_hash(&copy), l_self);
    // Each edit is undone before the next, so every mismatch has a single cause.
    fields[0].name = self->fields[0].name;
    fields[0].offset += 4;
    EXPECT_NE(cook_layout_hash(&copy), l_self);
    fields[0].offset -= 4;
    fields[1].is_pointer ^= 1;
    EXPECT_NE(cook_layout_hash(&copy), l_self);

    TestArena a(QV_MB(256));
    CookSettings s;
    cook_settings_default(&s);
    // Zeroed because it is queried before it is opened; a cache that is not open reports layout 0.
    CookCache cache = {};
    EXPECT_EQ(cook_cache_layout_of(&cache, reflect_type_hash("TestCookSelf")), 0u);  // not open
    cook_cache_open(&cache, &s, &a.allocator, 1);
    EXPECT_EQ(cook_cache_layout_of(&cache, reflect_type_hash("TestCookSelf")), l_self);
    EXPECT_EQ(cook_cache_layout_of(&cache, 12345), 0u);
    // The combined hash depends on order, so the list is given in ascending order as stamps store
    // it.
    const u32 sorted[2] = {std::min(reflect_type_hash("TestCookSelf"), reflect_type_hash("TestCookOuter")),
                           std::max(reflect_type_hash("TestCookSelf"), reflect_type_hash("TestCookOuter"))};
    u64 expect = cook_mix(COOK_TYPES_SEED ^ 2);
    // Two mixes per type: first the type's hash, then its layout.
    for (u32 v : sorted) expect = cook_mix(cook_hash_mix(expect, v) ^ cook_cache_layout_of(&cache, v));
    EXPECT_EQ(cook_types_hash(&cache, sorted, 2), expect);
    const u32 unknown[1] = {12345};
    // An unknown type has layout 0, so the xor with it drops out of the formula.
    EXPECT_EQ(cook_types_hash(&cache, unknown, 1), cook_mix(cook_hash_mix(cook_mix(COOK_TYPES_SEED ^ 1), 12345)));
    cook_cache_close(&cache);
}
