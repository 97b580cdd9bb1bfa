// The outline of a glTF file: its kind from its first bytes, and what its JSON names read alone
// whatever the order of its keys: the required extensions, each buffer's uri, declared size and
// the furthest byte its views reach, and the images' uris.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/lib/formats/gltf_outline.h"
#include "tests/qv/lib/formats/gltf_test_support.h"

TEST(GltfOutline, KindsFromTheFirstBytes) {
    const struct {
        std::string bytes;
        GltfOutlineKind kind;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n", GLTF_OUTLINE_NOT_GLTF},
        {"", GLTF_OUTLINE_NOT_GLTF},
        {"[{}]", GLTF_OUTLINE_NOT_GLTF},
        {" \r\n\t{}", GLTF_OUTLINE_TEXT},
        {"\xEF\xBB\xBF{}", GLTF_OUTLINE_TEXT},  // a byte order mark: the parse judges it
        {"glTF", GLTF_OUTLINE_GLB},             // a GLB too short to read: the parse says so
    };
    for (const auto& c : cases) {
        TestArena arena;
        GltfOutline o;
        EXPECT_EQ(gltf_outline_read(c.bytes.data(), c.bytes.size(), &o, &arena.allocator), c.kind) << c.bytes;
        EXPECT_EQ(o.kind, c.kind);
    }
}

TEST(GltfOutline, ReadsWhatTheModelNamesInAnyKeyOrder) {
    // Views before buffers, a view past the declared size, a view of a buffer that is not there.
    const std::string json =
        R"({"bufferViews":[{"buffer":1,"byteOffset":8,"byteLength":40},{"buffer":0,"byteLength":12},)"
        R"({"buffer":1,"byteLength":16},{"buffer":5,"byteLength":99}],"asset":{"version":"2.0"},)"
        R"("extensionsRequired":["KHR_mesh_quantization","EXT_meshopt_compression"],)"
        R"("images":[{"uri":"a%20b.png"},{"bufferView":1}],)"
        R"("buffers":[{"byteLength":12},{"uri":"scene.bin","byteLength":32}]})";
    TestArena arena;
    GltfOutline o;
    const std::vector<u8> glb = gltf_make_glb(json, std::vector<u8>(12, 0));
    ASSERT_EQ(gltf_outline_read(glb.data(), glb.size(), &o, &arena.allocator), GLTF_OUTLINE_GLB);
    EXPECT_TRUE(o.complete);
    EXPECT_TRUE(o.has_bin);
    EXPECT_EQ(o.bin_size, 12u);
    ASSERT_EQ(o.required_count, 2u);
    EXPECT_STREQ(o.required[1], "EXT_meshopt_compression");
    ASSERT_EQ(o.buffer_count, 2u);
    EXPECT_EQ(o.buffers[0].uri, nullptr);
    EXPECT_EQ(o.buffers[0].needed, 12u);
    EXPECT_STREQ(o.buffers[1].uri, "scene.bin");
    EXPECT_EQ(o.buffers[1].byte_length, 32u);
    EXPECT_EQ(o.buffers[1].needed, 48u);
    ASSERT_EQ(o.image_count, 2u);
    EXPECT_STREQ(o.images[0], "a%20b.png");
    EXPECT_EQ(o.images[1], nullptr);
    // Cut short: the lists hold what came before, and the outline says it is not complete.
    const std::string cut = json.substr(0, json.find("\"images\""));
    ASSERT_EQ(gltf_outline_read(cut.data(), cut.size(), &o, &arena.allocator), GLTF_OUTLINE_TEXT);
    EXPECT_FALSE(o.complete);
    EXPECT_EQ(o.required_count, 2u);
}
