/*
 * Writes small meshes with pg_glb_write, reads the files back and checks both halves of the
 * container, the JSON text and the binary chunk after it. GlbFixture supplies the cube, the
 * allocator and a temporary directory, and its write returns the bytes as a GlbFile that works out
 * its offsets from the JSON length. A PgGlbDoc holds bare pointers to parts, images and materials
 * on the test's stack, so those must stay alive until the write returns. The death tests break one
 * precondition at a time, mostly through small helpers that build their own fixture.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_glb.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// A GLB has a 12-byte header, then chunks that each start with a 4-byte length and a 4-byte type.
// With n bytes of JSON, the text runs from 20 to 20 + n, the binary chunk's length sits at 20 + n,
// its type at 24 + n and its data at 28 + n.
struct GlbFile {
    std::vector<u8> bytes;
    // Copies the bytes because an offset into the buffer need not suit a u32 pointer. The value is
    // read in the host's byte order, which matches the format on a little-endian machine. The
    // caller keeps o + 4 within the file.
    u32 u32_at(size_t o) const {
        u32 v;
        memcpy(&v, bytes.data() + o, 4);
        return v;
    }
    u32 json_length() const { return u32_at(12); }
    // The text has no terminating zero, so its end comes from the chunk length, and any padding
    // spaces are part of the string.
    std::string json() const { return std::string((const char*)bytes.data() + 20, json_length()); }
    u32 bin_length() const { return u32_at(20 + json_length()); }
    // Points into bytes, so it is valid only while this GlbFile lives.
    const u8* bin() const { return bytes.data() + 28 + json_length(); }
};

// The allocator is set up over the arena in the constructor, so al is for use only while the
// fixture exists.
struct GlbFixture {
    PgTestMesh cube;
    TestArena arena{QV_MB(64)};
    Allocator al;
    std::string dir = qv_test_make_temp_dir("pg_glb");
    GlbFixture() {
        arena_allocator(&al, arena.arena);
        pg_box(cube.get(), {1, 2, 3}, 1, 1, 1);
    }
    // Uses EXPECT, since ASSERT needs a function that returns void. After a failed write the test
    // therefore goes on to read the path.
    GlbFile write(const PgGlbDoc& doc, const char* name = "out.glb") {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(pg_glb_write(path.c_str(), &doc, &al));
        return GlbFile{test_read_bytes(path)};
    }
};

// Zeroed fields select the defaults: the node is named "part", has no matrix and keeps its uvs
// unscaled. Material 0 counts only if the document has a material 0.
PgGlbPart part_of(const PgMesh* m) {
    PgGlbPart p = {};
    p.mesh = m;
    return p;
}

TEST(PgGlb, CubeWithoutSecondUvsLaysOutFourViews) {
    GlbFixture f;
    ASSERT_EQ(f.cube->positions.count, 24u);
    ASSERT_EQ(f.cube->indices.count, 36u);
    PgGlbPart part = part_of(f.cube.get());
    PgGlbDoc doc = {};
    doc.parts = &part, doc.part_count = 1;
    TestLogCapture log;
    const GlbFile g = f.write(doc);
    const std::string j = g.json();
    // The order is indices, positions, normals, uvs. 36 indices of 4 bytes take 144, 24 vec3 take
    // 288 twice and 24 vec2 take 192, so the views start at 0, 144, 432 and 720 and end at 912.
    EXPECT_NE(j.find("\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":144,\"target\":34963},"
                     "{\"buffer\":0,\"byteOffset\":144,\"byteLength\":288,\"target\":34962},"
                     "{\"buffer\":0,\"byteOffset\":432,\"byteLength\":288,\"target\":34962},"
                     "{\"buffer\":0,\"byteOffset\":720,\"byteLength\":192,\"target\":34962}]"),
              std::string::npos)
        << j;
    EXPECT_EQ(g.bin_length(), 912u);
    // The header's total covers the whole file, chunk heads included, not just the payload.
    EXPECT_EQ(g.u32_at(8), g.bytes.size());
    EXPECT_EQ(g.u32_at(0), 0x46546C67u);
    EXPECT_EQ(g.u32_at(24 + g.json_length()), 0x004E4942u);
    EXPECT_EQ(j.find("\"images\""), std::string::npos);
    EXPECT_EQ(j.find("\"materials\""), std::string::npos);
    EXPECT_EQ(j.find("\"matrix\""), std::string::npos);
    EXPECT_EQ(j.find("TEXCOORD_1"), std::string::npos);
    // The bounds are half of the box size {1, 2, 3} on either side of the origin.
    EXPECT_NE(j.find("{\"bufferView\":1,\"componentType\":5126,\"count\":24,\"type\":\"VEC3\",\"min\":[-0.500000,-1.000000,"
                     "-1.500000],\"max\":[0.500000,1.000000,1.500000]}"),
              std::string::npos)
        << j;
    const std::string head = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"qv procgen\"},\"buffers\":[{\"byteLength\":912}]";
    EXPECT_EQ(j.substr(0, head.size()), head);
    EXPECT_NE(j.find(",\"nodes\":[{\"name\":\"part\",\"mesh\":0}],\"scenes\":[{\"name\":\"scene\",\"nodes\":[0]}],\"scene\":0}"),
              std::string::npos);
    // Padding is spaces; the indices and positions are copied as they are.
    EXPECT_EQ(memcmp(g.bin(), f.cube->indices.data, 144), 0);
    EXPECT_EQ(memcmp(g.bin() + 144, f.cube->positions.data, 288), 0);
    // The log arguments are the path, 1 part, 24 vertices, 36 / 3 = 12 triangles and the formatted
    // file size.
    EXPECT_TRUE(log.has(LOG_INFO, "procgen",
                        qv_test_msg(PG_GLB_MSG_WROTE, f.dir + "/out.glb", 1u, 24u, 12u, fmt_bytes(g.bytes.size()))))
        << log.text();
}

TEST(PgGlb, SecondUvSetAddsAFifthView) {
    GlbFixture f;
    // The second uv set must have one entry for each of the 24 vertices, which makes 24 * 8 = 192
    // more bytes.
    for (u32 i = 0; i < 24; ++i) pg_array_push(&f.cube->uvs1, vec2{0.5f, 0.25f});
    PgGlbPart part = part_of(f.cube.get());
    PgGlbDoc doc = {};
    doc.parts = &part, doc.part_count = 1;
    const GlbFile g = f.write(doc);
    const std::string j = g.json();
    EXPECT_NE(j.find("{\"buffer\":0,\"byteOffset\":912,\"byteLength\":192,\"target\":34962}"), std::string::npos) << j;
    // The primitive closes right after its mode: part.material is 0, but with no materials in the
    // document no material is written.
    EXPECT_NE(j.find("\"TEXCOORD_0\":3,\"TEXCOORD_1\":4},\"indices\":0,\"mode\":4}"), std::string::npos) << j;
    EXPECT_EQ(g.bin_length(), 1104u);
}

TEST(PgGlb, UvScaleEmbeddedImageAndMaterials) {
    GlbFixture f;
    PgGlbPart parts[2] = {part_of(f.cube.get()), part_of(f.cube.get())};
    parts[0].uv_scale = 2.f;
    parts[0].material = 0;
    parts[1].material = 5;  // not below material_count: none
    parts[1].name = "second";
    // An all-zero matrix is left out of the node, so a part with a transform has to set its
    // diagonal too. Element 12 is the x translation, as the matrix is column-major.
    parts[1].matrix[0] = parts[1].matrix[5] = parts[1].matrix[10] = parts[1].matrix[15] = 1.f;
    parts[1].matrix[12] = -0.25f;
    const u8 png[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    PgGlbImage images[2] = {};
    // One image is referenced by uri and takes no binary space, the other is embedded from memory.
    images[0].name = "ext", images[0].uri = "ext.png";
    images[1].name = "orm", images[1].png = png, images[1].png_size = 10;
    PgGlbMaterial mat = {};
    mat.name = "mat";
    mat.base_color[0] = mat.base_color[3] = 1.f;
    mat.roughness = 0.5f;
    mat.base_color_image = "ext";
    mat.orm_image = "orm";
    PgGlbDoc doc = {};
    doc.name = "props";
    doc.parts = parts, doc.part_count = 2;
    doc.materials = &mat, doc.material_count = 1;
    doc.images = images, doc.image_count = 2;
    const GlbFile g = f.write(doc);
    const std::string j = g.json();
    // Two parts of 912 bytes, then the PNG at 1824.
    EXPECT_NE(j.find("{\"buffer\":0,\"byteOffset\":1824,\"byteLength\":10}]"), std::string::npos) << j;
    // 1824 + 10 gives 1834, which is padded to 1836, while the view keeps the true length of 10.
    EXPECT_EQ(g.bin_length(), 1836u);
    EXPECT_EQ(memcmp(g.bin() + 1824, png, 10), 0);
    // The two parts use views 0 to 7, so the embedded image gets view 8. Each image has a texture
    // of the same index, and both textures share one sampler.
    EXPECT_NE(j.find("\"images\":[{\"name\":\"ext\",\"uri\":\"ext.png\"},{\"name\":\"orm\",\"mimeType\":\"image/png\","
                     "\"bufferView\":8}],\"samplers\":[{\"magFilter\":9729,\"minFilter\":9987,\"wrapS\":10497,\"wrapT\":10497}],"
                     "\"textures\":[{\"sampler\":0,\"source\":0},{\"sampler\":0,\"source\":1}]"),
              std::string::npos)
        << j;
    // Materials name their images, and the writer turns the names into texture indices. The one
    // orm image serves both the metallic-roughness and the occlusion slot.
    EXPECT_NE(j.find("\"materials\":[{\"name\":\"mat\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1.000000,0.000000,"
                     "0.000000,1.000000],\"metallicFactor\":0.000000,\"roughnessFactor\":0.500000,\"baseColorTexture\":{"
                     "\"index\":0},\"metallicRoughnessTexture\":{\"index\":1}},\"occlusionTexture\":{\"index\":1}}]"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"mode\":4,\"material\":0}]}"), std::string::npos);
    EXPECT_EQ(j.find("\"material\":5"), std::string::npos);
    EXPECT_NE(j.find("{\"name\":\"second\",\"mesh\":1,\"matrix\":[1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,"
                     "0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,-0.250000,0.000000,0.000000,1.000000]}"),
              std::string::npos)
        << j;
    // The first part's uvs doubled, the second's unscaled.
    f32 uv0[2], uv1[2];
    // The uvs start 720 bytes into a part's block, and the second part's block starts at 912.
    memcpy(uv0, g.bin() + 720, 8);
    memcpy(uv1, g.bin() + 912 + 720, 8);
    EXPECT_EQ(uv0[0], f.cube->uvs.data[0].x * 2.f);
    EXPECT_EQ(uv1[0], f.cube->uvs.data[0].x);
    EXPECT_EQ((g.json_length() % 4), 0u);
}

// Compares whole JSON fragments, so the order of the members matters as well as their values.
TEST(PgGlb, ExtrasBlockWritesEveryMemberInOrder) {
    GlbFixture f;
    PgGlbPart part = part_of(f.cube.get());
    PgGlbImage image = {};
    image.name = "tex", image.uri = "t.png";
    PgGlbMaterialProperty props[4] = {};
    // With both a path and an image the path is written; "b" has only the image and falls back to
    // its texture index.
    props[0].name = "a", props[0].type = "MAT_PROP_TEXTURE", props[0].texture_path = "x/y.png", props[0].image = "tex";
    props[1].name = "b", props[1].type = "MAT_PROP_TEXTURE", props[1].image = "tex";
    props[2].name = "c", props[2].type = "MAT_PROP_FLOAT", props[2].f = 0.5f;
    props[3].name = "d", props[3].type = "MAT_PROP_VEC4", props[3].vector[3] = 2.f;
    PgGlbMaterialShader sh = {};
    sh.material_shader = "standard";
    sh.depth_test = 1, sh.cull_mode = "GPU_CULL_BACK", sh.blend_enabled = 1, sh.op = "ADD";
    sh.properties = props, sh.property_count = 4;
    // A zeroed shader still produces the extras block. Its null cull_mode and op are left out,
    // while its null material_shader becomes an empty string.
    PgGlbMaterialShader empty = {};
    PgGlbMaterial mats[2] = {};
    mats[0].shader = &sh;
    mats[1].shader = &empty;
    PgGlbDoc doc = {};
    doc.parts = &part, doc.part_count = 1;
    doc.materials = mats, doc.material_count = 2;
    doc.images = &image, doc.image_count = 1;
    const std::string j = f.write(doc).json();
    EXPECT_NE(j.find(",\"extras\":{\"qv_material\":{\"material_shader\":\"standard\",\"depth_test\":true,\"depth_write\":"
                     "false,\"cull_mode\":\"GPU_CULL_BACK\",\"is_transparent\":false,\"alpha_cutoff\":false,\"blend\":{"
                     "\"enabled\":true,\"op\":\"ADD\"},\"properties\":[{\"name\":\"a\",\"type\":\"MAT_PROP_TEXTURE\","
                     "\"texture_path\":\"x/y.png\"},{\"name\":\"b\",\"type\":\"MAT_PROP_TEXTURE\",\"texture_index\":0},{"
                     "\"name\":\"c\",\"type\":\"MAT_PROP_FLOAT\",\"f\":0.500000},{\"name\":\"d\",\"type\":\"MAT_PROP_VEC4\","
                     "\"v4\":[0.000000,0.000000,0.000000,2.000000]}]}}}"),
              std::string::npos)
        << j;
    // A material without a name is called "material".
    EXPECT_NE(j.find("{\"name\":\"material\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.000000,0.000000,0.000000,"
                     "0.000000],\"metallicFactor\":0.000000,\"roughnessFactor\":0.000000},\"extras\":{\"qv_material\":{"
                     "\"material_shader\":\"\",\"depth_test\":false,\"depth_write\":false,\"is_transparent\":false,"
                     "\"alpha_cutoff\":false,\"blend\":{\"enabled\":false},\"properties\":[]}}}"),
              std::string::npos)
        << j;
}

TEST(PgGlb, FailedWriteLeavesNoFileAndReportsIt) {
    GlbFixture f;
    PgGlbPart part = part_of(f.cube.get());
    PgGlbDoc doc = {};
    doc.parts = &part, doc.part_count = 1;
    // The directory "missing" is never created, so the file cannot be opened there.
    const std::string path = f.dir + "/missing/out.glb";
    TestLogCapture log;
    EXPECT_FALSE(pg_glb_write(path.c_str(), &doc, &f.al));
    EXPECT_TRUE(log.has(LOG_ERROR, "procgen", qv_test_msg(PG_GLB_MSG_WRITE_FAILED, path)));
    EXPECT_FALSE(test_path_exists(path));
    // A file that exists is replaced whole.
    const std::string good = f.dir + "/keep.glb";
    test_write_file(good, std::string("old"));
    EXPECT_TRUE(pg_glb_write(good.c_str(), &doc, &f.al));
    // 28 is the header of 12 plus two chunk heads of 8. Any remnant of the old content would
    // change the size.
    EXPECT_EQ(test_read_bytes(good).size(), 28u + GlbFile{test_read_bytes(good)}.json_length() + 912u);
}

// A document without parts.
void write_nothing() {
    GlbFixture f;
    PgGlbDoc doc = {};
    pg_glb_write("x.glb", &doc, &f.al);
}
// A part whose mesh has no vertices or triangles.
void write_empty_part() {
    GlbFixture f;
    PgTestMesh empty;
    PgGlbPart part = part_of(empty.get());
    PgGlbDoc doc = {};
    doc.parts = &part;
    doc.part_count = 1;
    pg_glb_write("x.glb", &doc, &f.al);
}
// An image with no name, no uri and no embedded bytes.
void write_bad_image() {
    GlbFixture f;
    PgGlbPart part = part_of(f.cube.get());
    PgGlbImage im = {};
    PgGlbDoc doc = {};
    doc.parts = &part;
    doc.part_count = 1;
    doc.images = &im;
    doc.image_count = 1;
    pg_glb_write("x.glb", &doc, &f.al);
}
// A material that refers to an image name the document does not list.
void write_unknown_image() {
    GlbFixture f;
    PgGlbPart part = part_of(f.cube.get());
    PgGlbMaterial mat = {};
    mat.normal_image = "nowhere";
    PgGlbDoc doc = {};
    doc.parts = &part;
    doc.part_count = 1;
    doc.materials = &mat;
    doc.material_count = 1;
    pg_glb_write("x.glb", &doc, &f.al);
}

TEST(PgGlbDeathTest, Preconditions) {
    // The threadsafe style runs the test binary again for each death check, so the helpers build
    // their fixtures in the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(write_nothing(), PG_GLB_MSG_NOTHING);
    EXPECT_DEATH(pg_glb_write("x.glb", nullptr, nullptr), PG_GLB_MSG_BAD_ARGUMENTS);
    EXPECT_DEATH(write_empty_part(), PG_GLB_MSG_EMPTY_PART);
    EXPECT_DEATH(write_bad_image(), PG_GLB_MSG_IMAGE);
    EXPECT_DEATH(write_unknown_image(), PG_GLB_MSG_UNKNOWN_IMAGE);
}

}  // namespace
