// The cook-side reads of a material document: its texture dependencies, and the alpha its cooked
// textures carry raised into its blending flags (never lowered), with the document written back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/import/material_cook.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_files.h"

namespace {

// Filled by position in the case table: {1, 0, 1} means depth write on, not transparent, cutoff
// on. Reordering the fields would silently change the meaning of every case.
struct Flags {
    u32 depth_write, is_transparent, alpha_cutoff;
};

// A material document whose texture properties name the given paths ("" names none).
std::string material_doc(Flags f, const std::vector<const char*>& textures, Allocator* a) {
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, nullptr);
    auto* m = (MaterialBlobAsset*)blob_builder_alloc(&b, sizeof(MaterialBlobAsset), 8);
    m->header.magic = BLOB_ASSET_MAGIC;
    m->header.asset_type_hash = reflect_type_hash("MaterialBlobAsset");
    m->depth_test = 1;
    m->depth_write = f.depth_write;
    m->is_transparent = f.is_transparent;
    m->alpha_cutoff = f.alpha_cutoff;
    // props stays in use while strings are pushed into the same builder, so the code relies on
    // earlier allocations keeping their address.
    auto* props = (MaterialPropertyBlob*)blob_builder_alloc_array(&b, &m->properties, sizeof(MaterialPropertyBlob), 4,
                                                                   reflect_type_hash("MaterialPropertyBlob"),
                                                                   (u32)textures.size());
    for (u32 i = 0; i < textures.size(); ++i) {
        // Each property gets the same name, with its length of 6 given without the terminator. The
        // tests tell properties apart by order and path, so the repeated name does no harm.
        blob_builder_push_string(&b, &props[i].name, "albedo", 6);
        props[i].type = MAT_PROP_TEXTURE;
        // An empty path pushes nothing, which leaves a property of texture type with no path. The
        // dependency test needs exactly that shape.
        if (textures[i][0]) blob_builder_push_string(&b, &props[i].texture.path, textures[i], (u32)strlen(textures[i]));
    }
    void* blob;
    u32 size;
    blob_builder_finish(&b, a, &blob, &size);
    StringBuilder sb;
    sb_create(&sb, 8192, a);
    qvtext_write_header(&sb, type_table_get("MaterialBlobAsset"), blob, 23);
    // Copies the text, so the returned document does not depend on the allocator's memory.
    return std::string(sb.data, sb.length);
}

// Bytes of a cooked texture: a whole blob, cut short, or of another type.
enum TextureFile { WHOLE, TRUNCATED, OTHER_TYPE, MISSING };
// Builds just the fixed-size texture record, with no pixel data behind it. OTHER_TYPE changes the
// type hash alone: size, magic and alpha flags still look right, so a reader has to check the hash
// to refuse it. MISSING is handled by the caller, which writes no file.
std::string texture_file(b32 has_alpha, b32 has_cutoff, TextureFile kind) {
    TextureBlobAsset t = {};
    t.header.magic = BLOB_ASSET_MAGIC;
    t.header.asset_size = sizeof t;
    t.header.asset_type_hash = reflect_type_hash(kind == OTHER_TYPE ? "MeshBlobAsset" : "TextureBlobAsset");
    t.has_alpha = has_alpha;
    t.has_alpha_cutoff = has_cutoff;
    std::string bytes((const char*)&t, sizeof t);
    // asset_size was set before the cut, so the header still claims the full size while 12 bytes
    // are gone.
    if (kind == TRUNCATED) bytes.resize(sizeof t - 12);
    return bytes;
}

// Makes a temporary folder the working directory for its lifetime, because the cook code is given
// relative paths such as "assets/mats/m.qvt". The working directory belongs to the whole process,
// so tests using this cannot share a process in parallel. lane is declared first and is therefore
// set up before the constructor body registers the types, and torn down last.
struct CookFolder {
    TestLaneScope lane;
    std::string dir = qv_test_make_temp_dir("material_cook");
    char previous[4096];
    CookFolder() {
        import_test_types();
        // Must come before chdir: the destructor returns to this path.
        EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
        EXPECT_EQ(chdir(dir.c_str()), 0);
        std::filesystem::create_directories("cooked/textures");
        std::filesystem::create_directories("assets/mats");
    }
    // Also runs when an ASSERT leaves the test early, so a failed case does not strand later tests
    // in the temporary folder.
    ~CookFolder() { EXPECT_EQ(chdir(previous), 0); }
};

TEST(MaterialCook, TextureAlphaRaisesTheFlagsOnly) {
    struct Tex {
        b32 has_alpha, has_cutoff;
        TextureFile kind;
    };
    struct Case {
        const char* what;
        Flags before;
        std::vector<Tex> textures;
        Flags after;
    };
    // The expected rule: a texture with a cutoff raises alpha_cutoff, and one with alpha but no
    // cutoff raises is_transparent unless the material writes depth. In the first case {1, 0}
    // would make the material transparent, but depth_write is 1, so just the cutoff from {1, 1}
    // goes through. An unreadable texture contributes nothing.
    const Case cases[] = {
        {"depth write keeps is_transparent, cutoff still rises", {1, 0, 0}, {{1, 0, WHOLE}, {1, 1, WHOLE}}, {1, 0, 1}},
        {"cutoff and soft alpha: both", {0, 0, 0}, {{1, 1, WHOLE}, {1, 0, WHOLE}}, {0, 1, 1}},
        {"a cut-out texture alone is not transparent", {0, 0, 0}, {{1, 1, WHOLE}}, {0, 0, 1}},
        {"flags already set stay", {0, 1, 1}, {{0, 0, WHOLE}}, {0, 1, 1}},
        {"truncated texture: no change", {0, 0, 0}, {{1, 1, TRUNCATED}}, {0, 0, 0}},
        {"another type: no change", {0, 0, 0}, {{1, 1, OTHER_TYPE}}, {0, 0, 0}},
        {"missing texture: no change", {0, 0, 0}, {{1, 0, MISSING}}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // One folder per case: the missing-texture case needs a place where no earlier case has
        // left a t0.qva.
        CookFolder folder;
        TestArena arena;
        std::vector<std::string> names;
        std::vector<const char*> paths;
        // All names are stored before the next loop takes any c_str(). Growing the vector can move
        // its strings, and a short string keeps its characters inside the object, so a pointer
        // taken earlier could dangle.
        for (u32 i = 0; i < c.textures.size(); ++i) names.push_back("textures/t" + std::to_string(i) + ".qvt");
        for (u32 i = 0; i < c.textures.size(); ++i) {
            paths.push_back(names[i].c_str());
            const Tex& t = c.textures[i];
            // The document names textures/t0.qvt while the bytes go to cooked/textures/t0.qva, so
            // the cook has to map one path to the other. A MISSING texture stays in paths and
            // simply has no file.
            if (t.kind != MISSING)
                test_write_file("cooked/textures/t" + std::to_string(i) + ".qva", texture_file(t.has_alpha, t.has_cutoff, t.kind));
        }
        const std::string doc = material_doc(c.before, paths, &arena.allocator);
        CookPathList inputs = {};
        inputs.allocator = &arena.allocator;
        u32 size = 0;
        const MaterialBlobAsset* m = (const MaterialBlobAsset*)material_cook_alpha_flags(
            "assets/mats/m.qvt", doc.data(), (u32)doc.size(), &size, &arena.allocator, nullptr, &inputs);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->depth_write, c.after.depth_write) << c.what;
        EXPECT_EQ(m->is_transparent, c.after.is_transparent) << c.what;
        EXPECT_EQ(m->alpha_cutoff, c.after.alpha_cutoff) << c.what;
        // Holds for missing, cut and mistyped textures too: a texture counts as an input whether
        // or not its alpha could be read.
        ASSERT_EQ(inputs.count, (u32)c.textures.size()) << c.what;
        EXPECT_STREQ(inputs.items[0], "cooked/textures/t0.qva") << c.what;
        // The document on disk carries the flags it was cooked with.
        const std::string written = test_read_file("assets/mats/m.qvt");
        // The test creates the assets/mats folder but not m.qvt, so the text parsed here has to
        // come from the cook call, in the cases without a flag change as well.
        u32 again_size = 0;
        const MaterialBlobAsset* again = (const MaterialBlobAsset*)qvtext_cook_blob(
            written.data(), (u32)written.size(), type_table_get("MaterialBlobAsset"), &again_size, &arena.allocator);
        ASSERT_NE(again, nullptr) << c.what;
        EXPECT_EQ(again->is_transparent, c.after.is_transparent) << c.what;
        EXPECT_EQ(again->alpha_cutoff, c.after.alpha_cutoff) << c.what;
    }
}

// Dependencies are source paths as the document spells them, in property order. The middle
// property has no path and is skipped rather than listed as an empty entry, so three properties
// give two dependencies.
TEST(MaterialCook, TexturePathsFollowThePropertiesWithAPath) {
    TestLaneScope lane;
    import_test_types();
    TestArena arena;
    const std::string doc = material_doc({1, 0, 0}, {"textures/a.qvt", "", "textures/b.qvt"}, &arena.allocator);
    AssetDepList deps;
    material_cook_texture_paths(&deps, doc.data(), (u32)doc.size(), &arena.allocator);
    ASSERT_EQ(deps.count, 2u);
    EXPECT_STREQ(deps.items[0].path, "textures/a.qvt");
    EXPECT_STREQ(deps.items[1].path, "textures/b.qvt");
    EXPECT_EQ(deps.items[0].exact, 0u);
    const char junk[] = "not a document";
    // Reuses the filled list on purpose: unreadable text must reset it to empty, not leave the two
    // earlier entries behind.
    material_cook_texture_paths(&deps, junk, sizeof junk - 1, &arena.allocator);
    EXPECT_EQ(deps.count, 0u);
    EXPECT_EQ(deps.items, nullptr);
}

}  // namespace
