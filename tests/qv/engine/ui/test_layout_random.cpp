// Random trees from a seeded generator, declared over several frames of one context.
#include <gtest/gtest.h>

#include <random>

#include "layout_random_tree.h"

TEST(LytRandomTrees, DeclaredTreesKeepTheLayoutSound) {
    std::vector<u64> block;
    Lyt_Context* ctx = lyt_random_context(&block);
    std::mt19937 rng(1234);
    for (int frame = 0; frame < 400; frame++) {
        std::vector<u8> bytes(64 + rng() % 4000);
        for (u8& b : bytes) b = (u8)rng();
        LytRandomTreeResult r = lyt_random_frame(ctx, bytes.data(), bytes.size());
        ASSERT_TRUE(r.ok) << "frame " << frame << ": " << r.failure;
    }
    Lyt_SetCurrentContext(nullptr);
}
