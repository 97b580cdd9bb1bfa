// Adapter tiers from names, the upscale factor table.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qv/src/engine/rendering/gpu_tier.h"

namespace {

// Tests how an adapter name becomes a performance tier, from the text helpers up to whole lookups,
// and the table of upscale factors. This helper normalises a name into a local buffer for the
// tests that compare text. The lookups run against the built-in table and against small tables
// built in memory, which place a frame rate exactly on a threshold. Tier 0 is the answer when
// nothing matches.
std::string normalized(const char* s, u32 capacity = GPU_TIER_NAME_CAPACITY) {
    char buf[GPU_TIER_NAME_CAPACITY];
    const u32 n = gpu_tier_normalize(s, buf, capacity);
    // The returned length leaves out the terminator.
    EXPECT_EQ(n, strlen(buf));
    return buf;
}

TEST(GpuTier, NormalisesToLowerCaseWordsWithSingleSpaces) {
    EXPECT_EQ(normalized("NVIDIA GeForce RTX 3080"), "nvidia geforce rtx 3080");
    EXPECT_EQ(normalized("  NVIDIA GeForce GTX 1060 6GB  "), "nvidia geforce gtx 1060 6gb");
    EXPECT_EQ(normalized("llvmpipe (LLVM 15.0.6, 256 bits)"), "llvmpipe llvm 15 0 6 256 bits");
    // The two escaped bytes are the UTF-8 form of the registered sign. They and the double hyphen
    // act as separators, and a run of separators becomes one space.
    EXPECT_EQ(normalized("Radeon\xc2\xae RX--580"), "radeon rx 580");
    EXPECT_EQ(normalized("(-_-) !!"), "");
    // Capacity bounds the output, terminator included; a space is written only with room for it
    // and the next character, so a full buffer runs the last words together.
    EXPECT_EQ(normalized("abc def", 5), "abcd");
    // Six bytes hold five characters, enough for the space and the d after it. With five bytes
    // only one more character fits after abc, so the d is written without its space.
    EXPECT_EQ(normalized("abc def", 6), "abc d");
}

TEST(GpuTier, WholeWordsOnly) {
    const char* t = "nvidia geforce rtx 3080";
    const u32 n = (u32)strlen(t);
    EXPECT_TRUE(gpu_tier_find_word(t, n, "3080", 4));
    EXPECT_TRUE(gpu_tier_find_word(t, n, "nvidia", 6));
    // A match must end at a word boundary as well as start at one: 308 is only the beginning of
    // 3080.
    EXPECT_FALSE(gpu_tier_find_word(t, n, "308", 3));
    EXPECT_FALSE(gpu_tier_find_word("rtx3080", 7, "3080", 4));
    EXPECT_TRUE(gpu_tier_find_word("a 30800 3080", 12, "3080", 4));  // the second position matches
}

TEST(GpuTier, EditDistance) {
    u32 row[32];
    // Two replacements, k to s and e to i, and one added g make 3. With one side empty, the
    // distance is the length of the other.
    EXPECT_EQ(gpu_tier_edit_distance("kitten", 6, "sitting", 7, row), 3u);
    EXPECT_EQ(gpu_tier_edit_distance("", 0, "abc", 3, row), 3u);
    EXPECT_EQ(gpu_tier_edit_distance("abc", 3, "", 0, row), 3u);
    EXPECT_EQ(gpu_tier_edit_distance("same", 4, "same", 4, row), 0u);
}

TEST(GpuTier, ClassifiesByTheClosestEntryOfTheModel) {
    const GpuTierTableBlob* t = gpu_tier_table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(gpu_tier_classify(t, "NVIDIA GeForce RTX 3080", 0), 4u);     // 628.5
    EXPECT_EQ(gpu_tier_classify(t, "NVIDIA GeForce GTX 1060 6GB", 0), 4u);  // a "1060" entry
    EXPECT_EQ(gpu_tier_classify(t, "Intel(R) HD Graphics 4000", 0), 2u);    // 25.9
    EXPECT_EQ(gpu_tier_classify(t, "NVIDIA GeForce GT 710", 0), 1u);        // 9.8
    // Without a space, rtx3080 is one word, so no model is found in it as a whole word.
    EXPECT_EQ(gpu_tier_classify(t, "NVIDIA GeForce RTX3080", 0), 0u);       // glued model token
    EXPECT_EQ(gpu_tier_classify(t, "!!! ...", 0), 0u);
    EXPECT_EQ(gpu_tier_classify(t, "llvmpipe (LLVM 15.0.6, 256 bits)", 0), 0u);
    EXPECT_EQ(gpu_tier_classify(t, "", 0), 0u);
    // A null name and a null table both give tier 0, just like an unknown adapter.
    EXPECT_EQ(gpu_tier_classify(t, nullptr, 0), 0u);
    EXPECT_EQ(gpu_tier_classify(nullptr, "NVIDIA GeForce RTX 3080", 0), 0u);
    // Desktop and mobile entries never mix.
    EXPECT_EQ(gpu_tier_classify(t, "NVIDIA Tegra X1", 0), 0u);
    // The same name gives 0 with the flag off and 4 with it on, so the flag picks which entries
    // are searched.
    EXPECT_EQ(gpu_tier_classify(t, "NVIDIA Tegra X1", 1), 4u);
    EXPECT_EQ(gpu_tier_classify(t, "NVIDIA GeForce RTX 3080", 1), 0u);
}

TEST(GpuTier, EveryRowMatchesItsOwnName) {
    const GpuTierTableBlob* t = gpu_tier_table();
    const GpuTierEntryBlob* e = (const GpuTierEntryBlob*)blob_ptr_get(
        &t->entries, "GpuTierEntryBlob", reflect_type_hash("GpuTierEntryBlob"), sizeof(GpuTierEntryBlob));
    const u32 n = blob_ptr_count(&t->entries);
    ASSERT_GT(n, 6u);
    for (u32 i = 0; i < n; ++i) {
        const char* name = blob_string_get(&e[i].name);
        // Lookups normalise the name they are given, so a stored name in another form could not
        // match it exactly.
        EXPECT_EQ(normalized(name), name) << "row " << i << " is not in normalised form";
        const f32 fps = e[i].fps_1080p;
        // Each bound is inclusive and tested from the top: 60 gives 4, 59.9 gives 3, 25.9 gives 2
        // and 9.8 gives 1.
        const u32 expected = fps >= 60 ? 4 : fps >= 30 ? 3 : fps >= 15 ? 2 : 1;
        EXPECT_EQ(gpu_tier_classify(t, name, e[i].mobile), expected) << name;
    }
}

// The tier thresholds: 60, 30 and 15 fps are inclusive.
TEST(GpuTier, FrameRateThresholds) {
    struct Row {
        f32 fps;
        u32 tier;
    } rows[] = {{60.0f, 4}, {30.0f, 3}, {15.0f, 2}, {14.9f, 1}, {59.99f, 3}};
    for (const Row& row : rows) {
        BlobBuilder b = blob_builder_begin(0);
        u32 root_pos = 0;
        blob_builder_alloc_pos(&b, sizeof(GpuTierTableBlob), 8, &root_pos);
        // The position is kept and the address looked up again on each use, so it stays right even
        // if a later allocation moves the builder's memory.
        auto root = [&]() { return (GpuTierTableBlob*)blob_builder_address_of(&b, root_pos); };
        GpuTierEntryBlob* e = (GpuTierEntryBlob*)blob_builder_alloc_array(
            &b, &root()->entries, sizeof(GpuTierEntryBlob), 4, reflect_type_hash("GpuTierEntryBlob"), 1);
        const u32 pos = blob_builder_position_of(&b, e);
        auto entry = [&]() { return (GpuTierEntryBlob*)blob_builder_address_of(&b, pos); };
        entry()->fps_1080p = row.fps;
        // The lengths leave out the terminator. The name is stored in normalised form, which is
        // what the mixed-case name in the lookup below turns into.
        blob_builder_push_string(&b, &entry()->name, "test gpu 100", 12);
        blob_builder_push_string(&b, &entry()->model, "100", 3);
        alignas(16) static u8 buf[1024];
        // The buffer is static and shared by all rows, so it is cleared to keep bytes of the
        // previous table out of this one.
        memset(buf, 0, sizeof buf);
        blob_builder_finish_into(&b, buf);
        blob_builder_end(&b);
        EXPECT_EQ(gpu_tier_classify((const GpuTierTableBlob*)buf, "Test GPU 100", 0), row.tier) << row.fps;
    }
}

TEST(GpuTier, UpscaleScale) {
    EXPECT_FLOAT_EQ(renderer_upscale_scale(0), 1.0f);
    // Modes outside the table, above or below, fall back to 1, the same factor as mode 0.
    EXPECT_FLOAT_EQ(renderer_upscale_scale(5), 1.0f);
    EXPECT_FLOAT_EQ(renderer_upscale_scale(-1), 1.0f);
    EXPECT_FLOAT_EQ(renderer_upscale_scale(1), 2.0f / 3.0f);
    // From mode 1 to 4 the factor falls: about 0.667, 0.588, 0.5 and 0.333.
    EXPECT_FLOAT_EQ(renderer_upscale_scale(2), 1.0f / 1.7f);
    EXPECT_FLOAT_EQ(renderer_upscale_scale(3), 0.5f);
    EXPECT_FLOAT_EQ(renderer_upscale_scale(4), 1.0f / 3.0f);
}

}  // namespace
