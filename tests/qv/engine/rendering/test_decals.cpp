// Decal system: defaults and tiles, handles, the record packing, culling and bind order, the
// texture rules (a file that breaks them is refused with nothing changed), and the feature's
// public calls.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/rendering/features/decals.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/json_parser.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/blob_bytes.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"
#include "tests/support/log_capture.h"

namespace {

// Checks decals at three levels: record packing and rotation as plain functions, a DecalSystem
// driven directly on a test device, and the renderer's public calls. Descs start from decal_value,
// a white 1 x 1 x 1 box with identity rotation. In the DecalSystemTest cases start() must run
// before a decal is made, and dispatch() before the count, bind order or mask words are read,
// because those are the result of one frame's culling. Textures are registered as blobs first and
// then named in a desc by the id that returns. Many expected numbers follow from 32-pixel tiles
// and 32-bit mask words.
DecalDesc decal_value(vec3 position, u8 priority = 0) {
    DecalDesc d = {};
    d.position = position;
    d.rotation = quat{0, 0, 0, 1};
    d.size = vec3{1, 1, 1};
    d.color = vec4{1, 1, 1, 1};
    d.layers = DECAL_LAYERS_ALL;
    d.priority = priority;
    return d;
}

// The same desc as a pointer for the calls (valid until the next call).
const DecalDesc* plain_decal(vec3 position, u8 priority = 0) {
    // One static desc is overwritten by each call, so two results can't be held side by side;
    // tests that need a desc to last use decal_value.
    static DecalDesc held;
    held = decal_value(position, priority);
    return &held;
}

// Looks from z = 10 towards the origin, down -Z, so a decal at z above 10 is behind it. The 320 x
// 180 passed for the matrices matches the default size of start().
Camera decal_camera() {
    Camera c;
    CameraDesc d = {};
    d.position = vec3{0, 0, 10};
    d.target = vec3{0, 0, 0};
    camera_init(&c, &d);
    camera_update_matrices(&c, 320, 180);
    return c;
}

// An RGBA8 KTX file of a square size with `mips` levels.
std::vector<u8> rgba8_ktx(u32 size, u32 mips, b32 srgb) {
    // The buffer holds the header and all levels; the header writer also reports where each
    // level's bytes begin, and the loop fills them in there.
    std::vector<u8> file(ktx_rgba8_file_size(size, size, mips));
    std::vector<u32> offsets(mips);
    ktx_write_rgba8_header(file.data(), size, size, mips, srgb, offsets.data());
    for (u32 i = 0; i < mips; ++i) {
        // Levels halve and stop at 1, because a shift past the last bit would give 0. Size 16 with
        // 5 mips gives 16, 8, 4, 2, 1, which is the full chain.
        const u32 s = size >> i ? size >> i : 1;
        // Four bytes a texel; the offset of the last level leaves room for s * s * 4 bytes, so a
        // wrong size here would write past the vector.
        memset(&file[offsets[i]], 0xC0, (size_t)s * s * 4);
    }
    return file;
}

// Owns a device, an asset system and one DecalSystem that is set up only when a test calls
// start(), so that each test can choose its capacity and size.
class DecalSystemTest : public GpuDeviceTest {
protected:
    void SetUp() override {
        // The base fixture comes first here and last in TearDown, so the device exists for as long
        // as the asset system and the decals do.
        GpuDeviceTest::SetUp();
        AssetSystemDesc ad = {};
        ad.bare = 1;
        assets = asset_system_create(&ad);
    }
    void TearDown() override {
        // The decal system goes before the asset system it points to. The flag keeps a test that
        // never reached start() from shutting down a zeroed struct.
        if (started) decals_shutdown(&sys);
        asset_system_destroy(assets);
        GpuDeviceTest::TearDown();
    }
    // A max_decals of 0 asks for the default, which the first test pins at 256.
    void start(u32 max_decals = 0, u32 width = 320, u32 height = 180) {
        DecalSystemDesc d = {};
        // The arena is a member of the fixture, so its memory is still there when TearDown calls
        // decals_shutdown.
        d.allocator = &arena.allocator;
        d.assets = assets;
        d.width = width;
        d.height = height;
        d.max_decals = max_decals;
        decals_init(&sys, &d);
        started = 1;
    }
    // Registers two blobs: the KTX file under "img/" plus the path, and a TextureBlobAsset under
    // the path itself that names the file. The returned id is the second one's, the kind a desc's
    // albedo, normal or orm takes. Width and height go into both, while the mip count and the sRGB
    // choice are passed only to the file.
    u64 texture(const char* path, u32 size, u32 mips, b32 srgb = 0) {
        const std::string image = std::string("img/") + path;
        const std::vector<u8> file = rgba8_ktx(size, mips, srgb);
        register_bytes(image.c_str(), file, nullptr);
        BlobBytes b(sizeof(TextureBlobAsset));
        // The record refers to its image by path, so this string must equal the one the file was
        // registered under.
        b.str(offsetof(TextureBlobAsset, image), image.c_str());
        b.at<TextureBlobAsset>(0)->width = size;
        b.at<TextureBlobAsset>(0)->height = size;
        return register_bytes(path, b.b, "TextureBlobAsset");
    }
    u64 register_bytes(const char* path, const std::vector<u8>& bytes, const char* type) {
        // The bytes are copied into memory taken from the asset system, so the caller's vector may
        // die as soon as this returns.
        void* p = asset_try_alloc(assets, bytes.size());
        memcpy(p, bytes.data(), bytes.size());
        return asset_register_blob(assets, path, p, (u32)bytes.size(), type);
    }
    // Runs one whole GPU frame around the dispatch. The depth texture is an empty handle, since
    // the tests that call this look only at the CPU side: what was binned and in which order. The
    // camera may be null.
    void dispatch(const Camera* cam) {
        gpu_begin_frame();
        decals_dispatch(&sys, cam, GpuTexture{});
        gpu_end_frame();
    }

    TestArena arena;
    AssetSystem* assets = nullptr;
    DecalSystem sys = {};
    // Set at the end of start(); TearDown reads it.
    b32 started = 0;
};

TEST_F(DecalSystemTest, DefaultsAndTilesAt1080p) {
    TestLogCapture log;
    start(0, 1920, 1080);
    // 1920 / 32 is exactly 60 tiles, and 1080 / 32 = 33.75 rounds up to 34 so that the partial
    // bottom row has tiles too. 256 decals at one bit each need 256 / 32 = 8 words a tile.
    EXPECT_EQ(sys.max_decals, 256u);
    EXPECT_EQ(sys.tile_size, 32u);
    EXPECT_EQ(decals_get_tiles_x(&sys), 60u);
    EXPECT_EQ(decals_get_tiles_y(&sys), 34u);
    EXPECT_EQ(sys.words_alloc, 8u);
    EXPECT_TRUE(log.has(LOG_INFO, "rendering", qv_test_msg(DECALS_MSG_INIT, 256, 60, 34, 32)));
    // 2040 tiles x 8 words x 8 bytes = 130560 bytes, which is room for two u32 per mask word.
    EXPECT_EQ(gpu_get_buffer_size(sys.tile_bitmask), 60u * 34u * 8u * 8u);
    const GpuBuffer before = sys.tile_bitmask;
    decals_resize(&sys, 1920, 1080);
    EXPECT_EQ(sys.tile_bitmask.id, before.id) << "the same size remakes nothing";
    // Again both axes round up: 100 / 32 gives 4 and 40 / 32 gives 2. The meta buffer has 16
    // bytes, four u32, for each of the 8 tiles.
    decals_resize(&sys, 100, 40);
    EXPECT_EQ(decals_get_tiles_x(&sys), 4u);
    EXPECT_EQ(decals_get_tiles_y(&sys), 2u);
    EXPECT_EQ(gpu_get_buffer_size(sys.tile_meta), 4u * 2u * 16u);
}

TEST_F(DecalSystemTest, HandlesStayValidAcrossSwapRemovesAndGoStaleOnReuse) {
    // A capacity of 4 lets the end of the test reach the limit with one create more than the slots
    // allow.
    start(4);
    const u64 a = decals_create(&sys, plain_decal({0, 0, 0}));
    const u64 b = decals_create(&sys, plain_decal({1, 0, 0}));
    const u64 c = decals_create(&sys, plain_decal({2, 0, 0}));
    decals_remove(&sys, a);  // the last record moves into a's place
    // A handle goes through its slot to the record, so c still finds its own data after that data
    // moved. Serials count creations from 0, which makes b's 1, and removing a decal doesn't
    // renumber the rest.
    ASSERT_NE(decals_lookup(&sys, c), nullptr);
    EXPECT_EQ(decals_lookup(&sys, c)->desc.position.x, 2.0f);
    EXPECT_EQ(decals_lookup(&sys, b)->serial, 1u);
    EXPECT_EQ(decals_lookup(&sys, a), nullptr);
    const u64 d = decals_create(&sys, plain_decal({3, 0, 0}));
    // The low 32 bits name the slot and the upper ones tell its uses apart, so d equals a in the
    // low half only. Without the upper part the old handle a would reach d's record.
    EXPECT_EQ((u32)d, (u32)a) << "the freed slot is reused";
    EXPECT_NE(d, a);
    EXPECT_EQ(decals_lookup(&sys, a), nullptr) << "a different generation";
    EXPECT_EQ(decals_lookup(&sys, d)->serial, 3u);
    // Three kinds of dead handle: one whose slot has a new owner, the null handle, and one whose
    // low half is far above the four slots. Remove, set and set_visible must ignore them all.
    for (u64 stale : {a, (u64)0, (u64)0xFFFF}) {
        decals_remove(&sys, stale);
        decals_set(&sys, stale, plain_decal({9, 9, 9}));
        decals_set_visible(&sys, stale, 0);
    }
    // b, c and d are left, so none of the stale removes took a live record.
    EXPECT_EQ(sys.records.count, 3u);
    decals_set_visible(&sys, d, 0);
    EXPECT_EQ(decals_lookup(&sys, d)->visible, 0u);
    DecalDesc moved = decal_value({5, 0, 0});
    // The decal is hidden when it is set, so the checks below can tell whether set resets the
    // state kept beside the desc.
    decals_set(&sys, d, &moved);
    EXPECT_EQ(decals_lookup(&sys, d)->desc.position.x, 5.0f);
    EXPECT_EQ(decals_lookup(&sys, d)->serial, 3u) << "set keeps serial and visibility";
    EXPECT_EQ(decals_lookup(&sys, d)->visible, 0u);
    EXPECT_EQ(decals_lookup(&sys, d)->image[0], DECAL_IMAGE_NONE);
    // This is the fourth record and fills the system. The death check runs the fifth create in a
    // child process, so the state here stays usable for the check after it.
    decals_create(&sys, plain_decal({0, 0, 0}));
    EXPECT_DEATH(decals_create(&sys, plain_decal({0, 0, 0})), "decals: count exceeds max_decals \\(4\\)");
    DecalDesc empty = decal_value({0, 0, 0});
    empty.layers = 0;
    EXPECT_DEATH(decals_set(&sys, d, &empty), "decals: set with empty layers");
}

// Reads the w-th 4-byte word of a packed record. The copy avoids reading a byte array through a
// pointer of another type or alignment; w runs from 0 to 15 for the 64 bytes.
u32 word_at(const u8* rec, u32 w) {
    u32 v;
    memcpy(&v, rec + 4 * w, 4);
    return v;
}

f32 float_at(const u8* rec, u32 w) {
    f32 v;
    memcpy(&v, rec + 4 * w, 4);
    return v;
}

TEST(DecalPacking, RecordWordsFollowTheLayout) {
    // Emissive is scaled by 1 / 1024 and stored as a half float in the low 16 bits of word 15.
    // 1024 becomes 1.0, or 0x3C00; 0.00003 is below 2^-14 (about 0.000061) and is flushed to zero
    // although a half could hold it as a subnormal; 65536 is above the largest finite half, 65504,
    // and becomes infinity.
    struct Case {
        const char* what;
        f32 emissive;
        u32 half;
    } cases[] = {{"emissive 1024 is the half 1.0", 1024.0f, 0x3C00u},
                 {"emissive 0", 0.0f, 0u},
                 {"below 2^-14 after the scale is zero", 1024.0f * 0.00003f, 0u},
                 {"65536 x 1024 and more is infinity", 65536.0f * 1024.0f, 0x7C00u}};
    for (const Case& c : cases) {
        DecalRecord rec = {};
        rec.desc = decal_value({0, 0, 0});
        rec.desc.emissive = c.emissive;
        u8 out[64];
        decal_pack_record(&rec, out);
        EXPECT_EQ(word_at(out, 15) & 0xFFFFu, c.half) << c.what;
    }
    DecalRecord rec = {};
    rec.desc = decal_value({1, 2, 3});
    // Half sizes are 1, 2 and 5e-9. The last would give a huge row scale, so it is raised to 1e-6.
    rec.desc.size = vec3{2, 4, 1e-8f};
    rec.desc.color = vec4{1.0f, 0.5f, 0.0f, 0.25f};
    // factor_a and factor_b are stored as a fraction of 8, factor_c and factor_d as a fraction of
    // 1. So 8 gives 255, 4 gives 128, 2 is clamped and gives 255, and 0.5 gives 128.
    rec.desc.factor_a = 8.0f;
    rec.desc.factor_b = 4.0f;
    rec.desc.factor_c = 2.0f;  // clamped to 1
    rec.desc.factor_d = 0.5f;
    rec.desc.layers = 0x81;
    rec.image[0] = 0x1234;  // 13 bits: low 0x34, high 0x12
    rec.image[1] = DECAL_IMAGE_NONE;
    rec.image[2] = 7;
    rec.albedo_srgb = 1;
    u8 out[64];
    decal_pack_record(&rec, out);
    // Identity rotation: row X = (1 / 1, 0, 0, -1), row Y = (0, 1 / 2, 0, -1), row Z by 1e-6.
    EXPECT_FLOAT_EQ(float_at(out, 0), 1.0f);
    EXPECT_FLOAT_EQ(float_at(out, 3), -1.0f);
    EXPECT_FLOAT_EQ(float_at(out, 5), 0.5f);
    EXPECT_FLOAT_EQ(float_at(out, 7), -1.0f);
    EXPECT_FLOAT_EQ(float_at(out, 10), 1e6f) << "a half size below 1e-6 counts as 1e-6";
    // Word 12 has the low 8 bits of the three image indices, then the layer mask in the top byte.
    EXPECT_EQ(word_at(out, 12), 0x34u | 0xFFu << 8 | 7u << 16 | 0x81u << 24);
    // Colour is turned from sRGB to linear before it is rounded to a byte: green 0.5 is about
    // 0.214 and packs as 55. Alpha skips the conversion, so 0.25 gives 64.25, cut to 64.
    const u32 g = (u32)truncf(renderer_srgb_to_linear(0.5f) * 255.0f + 0.5f);
    EXPECT_EQ(word_at(out, 13), 255u | g << 8 | 0u << 16 | 64u << 24);
    EXPECT_EQ(word_at(out, 14), 255u | 128u << 8 | 255u << 16 | 128u << 24);
    // The upper half of word 15 has the remaining 5 bits of each index and then the sRGB flag.
    // 0x1234 splits into 0x34 and 0x12, the empty slot keeps all 13 bits set, and index 7 has a
    // high part of 0.
    EXPECT_EQ(word_at(out, 15) >> 16, 0x12u | 0x1Fu << 5 | 0u << 10 | 1u << 15);

    // Any non-zero length of the same rotation gives the same rows; a zero quaternion zero rows.
    DecalRecord turned = {};
    turned.desc = decal_value({0.5f, -1, 2});
    turned.desc.size = vec3{1, 2, 3};
    turned.desc.rotation = quat{0.2f, 0.3f, -0.1f, 0.9f};
    u8 a[64], b[64];
    decal_pack_record(&turned, a);
    // Three times the quaternion above, so the same rotation; neither has length 1. The rows agree
    // only if the packer divides the length out, and the tolerance covers rounding.
    turned.desc.rotation = quat{0.6f, 0.9f, -0.3f, 2.7f};
    decal_pack_record(&turned, b);
    for (u32 i = 0; i < 12; ++i) EXPECT_NEAR(float_at(a, i), float_at(b, i), 1e-5f) << "row word " << i;
    // Inside is [-1, 1] on every row: the centre maps to 0, a corner to +-1.
    turned.desc.rotation = quat{0, 0, 0, 0};
    // A zero quaternion can't be normalised. The twelve row words must come out as exact zeros,
    // offsets included, and not as NaN.
    decal_pack_record(&turned, b);
    for (u32 i = 0; i < 12; ++i) EXPECT_EQ(float_at(b, i), 0.0f);
}

TEST(DecalPacking, RotationFromNormalPutsLocalZAlongTheNormal) {
    // Besides plain directions the list has normals that aren't of unit length, and two that are
    // parallel and opposite to the up vector, where a cross product with up vanishes and the
    // sideways axis has to come from somewhere else.
    const vec3 normals[] = {{0, 1, 0}, {0, 0, 2}, {1, 1, 0}, {0, -1, 0}, {0.3f, -0.2f, 0.9f}};
    for (const vec3& n : normals) {
        const quat q = decal_rotation_from_normal(n, vec3{0, 1, 0});
        // Local +Z of q: the third column of its matrix.
        const vec3 z = {2 * (q.x * q.z + q.y * q.w), 2 * (q.y * q.z - q.x * q.w), 1 - 2 * (q.x * q.x + q.y * q.y)};
        // The expected direction is the normalised normal: (0, 0, 2) must give (0, 0, 1).
        const f32 l = sqrtf(n.x * n.x + n.y * n.y + n.z * n.z);
        EXPECT_NEAR(z.x, n.x / l, 1e-5f);
        EXPECT_NEAR(z.y, n.y / l, 1e-5f);
        EXPECT_NEAR(z.z, n.z / l, 1e-5f);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
    }
    // Without a direction there is no rotation to build. The result counts as zero, which is the
    // quaternion that packs to zero rows.
    const quat zero = decal_rotation_from_normal(vec3{0, 0, 0}, vec3{0, 1, 0});
    EXPECT_EQ(zero.x + zero.y + zero.z + zero.w, 0.0f);
}

TEST_F(DecalSystemTest, CullAndBindOrder) {
    start(64);
    const Camera cam = decal_camera();
    const u64 old_low = decals_create(&sys, plain_decal({0, 0, 0}, 1));
    const u64 new_low = decals_create(&sys, plain_decal({0.5f, 0, 0}, 1));
    const u64 top = decals_create(&sys, plain_decal({-0.5f, 0, 0}, 255));
    decals_create(&sys, plain_decal({0, 0, 30}, 255));  // behind the camera
    // Centre outside the left plane by less than its half-diagonal (sqrt(3) / 2): still binned.
    const vec4 left = cam.frustum.planes[0];
    const f32 out_by = 0.5f;
    DecalDesc edge = decal_value({0, 0, 0});
    edge.position = vec3{-(left.w + out_by) / left.x, 0, 0};
    const u64 near_edge = decals_create(&sys, &edge);
    DecalDesc far_out = edge;
    far_out.position = vec3{-(left.w + 0.9f) / left.x, 0, 0};
    decals_create(&sys, &far_out);
    // It would sort ahead of the others at priority 255 and as the newest, so if visibility were
    // ignored it would show up at index 0.
    const u64 hidden = decals_create(&sys, plain_decal({0, 0, 0}, 255));
    decals_set_visible(&sys, hidden, 0);
    dispatch(&cam);
    // Of seven decals, the one behind the camera, the far one and the hidden one drop out.
    ASSERT_EQ(decals_get_count(&sys), 4u);
    EXPECT_EQ(decals_get_binned(&sys, 0), top) << "priority 255 first regardless of age";
    EXPECT_EQ(decals_get_binned(&sys, 1), new_low) << "equal priority: newest first";
    EXPECT_EQ(decals_get_binned(&sys, 2), old_low);
    // The edge decal has priority 0, so it comes last although it is newer than the first three.
    EXPECT_EQ(decals_get_binned(&sys, 3), near_edge);
    // An index at or past the count gives the null handle.
    EXPECT_EQ(decals_get_binned(&sys, 4), 0u);
    EXPECT_EQ(decals_get_mask_words(&sys), 1u);
}

TEST_F(DecalSystemTest, MaskWordsFollowTheBinnedCount) {
    start(64);
    const Camera cam = decal_camera();
    dispatch(&cam);
    EXPECT_EQ(decals_get_count(&sys), 0u) << "no decals";
    // 33 is one more than a word holds, so the words in use go from 1 to 2. The x positions repeat
    // from -2 to 2, well inside the view.
    for (u32 i = 0; i < 33; ++i) decals_create(&sys, plain_decal({(f32)(i % 5) - 2.0f, 0, 0}));
    dispatch(&cam);
    EXPECT_EQ(decals_get_count(&sys), 33u);
    EXPECT_EQ(decals_get_mask_words(&sys), 2u);
    // A dispatch without a camera must also clear the count and words left by the one before it.
    dispatch(nullptr);
    EXPECT_EQ(decals_get_count(&sys), 0u) << "no camera, nothing binned";
    EXPECT_EQ(decals_get_mask_words(&sys), 0u);
}

TEST_F(DecalSystemTest, TexturesRegisterOnceAndChangesReRegister) {
    start(8);
    // 16 texels with 5 levels is a full chain, which the table demands. The first texture
    // registered sets the size and mip count for the table.
    const u64 t16 = texture("t16", 16, 5);
    const u64 other = texture("other16", 16, 5);
    DecalDesc d = decal_value({0, 0, 0});
    d.albedo = t16;
    d.orm = t16;
    const u64 a = decals_create(&sys, &d);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(sys.texture_count, 1u) << "one texture for two slots";
    EXPECT_EQ(sys.texture_size, 16u);
    EXPECT_EQ(sys.texture_mips, 5u);
    const DecalRecord* rec = decals_lookup(&sys, a);
    // Image slots are in the order albedo, normal, orm, and hold the shader index of the table's
    // texture, not its place in the table.
    EXPECT_EQ(rec->image[0], gpu_get_texture_srv_index(sys.textures[0].texture));
    EXPECT_EQ(rec->image[1], DECAL_IMAGE_NONE);
    EXPECT_EQ(rec->image[2], rec->image[0]);
    d.color.x = 0.5f;
    decals_set(&sys, a, &d);
    EXPECT_EQ(sys.texture_count, 1u) << "the same textures leave the table alone";
    d.normal = other;
    decals_set(&sys, a, &d);
    EXPECT_EQ(sys.texture_count, 2u);
    // The record is looked up again after the set, and the new texture has taken the next table
    // entry.
    EXPECT_EQ(decals_lookup(&sys, a)->image[1], gpu_get_texture_srv_index(sys.textures[1].texture));
    decals_remove(&sys, a);
    EXPECT_EQ(sys.texture_count, 2u) << "textures outlive their decals";
}

// A texture file that breaks the table's rules (size, mip chain, format, count) is refused with an
// ERROR naming it and the rule; the create returns 0 and a set leaves the decal as it was.
TEST_F(DecalSystemTest, TexturesBreakingTheRulesAreRefusedWithNothingChanged) {
    start(8);
    DecalDesc first = decal_value({0, 0, 0});
    // This first texture fixes the table's rules at 16 x 16, 5 levels and linear RGBA8, which the
    // cases below are measured against.
    first.albedo = texture("first", 16, 5);
    const u64 kept = decals_create(&sys, &first);
    ASSERT_NE(kept, 0u);
    struct Case {
        const char* what;
        u64 texture;
        std::string message;
    };
    // Each file breaks one rule only: 32 with 6 levels is a full chain of another size, 16 with 3
    // lacks two levels, and the last differs just in format. So the message tells which check
    // refused it.
    const u64 big = texture("big", 32, 6), short_chain = texture("short", 16, 3), srgb = texture("srgb", 16, 5, 1);
    const Case cases[] = {
        {"another size", big, qv_test_msg(DECALS_MSG_SIZE, asset_get_path(assets, big), 32, 32, 16, 16)},
        {"a short mip chain", short_chain, qv_test_msg(DECALS_MSG_MIPS, asset_get_path(assets, short_chain), 3, 16, 5)},
        {"another format", srgb,
         qv_test_msg(DECALS_MSG_FORMAT, asset_get_path(assets, srgb), ktx_format_name(0x8C43), ktx_format_name(0x8058))},
    };
    for (const Case& c : cases) {
        DecalDesc d = decal_value({1, 0, 0});
        d.normal = c.texture;
        // A fresh capture for each case, read before decals_set below, so that it holds the error
        // of the create alone.
        TestLogCapture log;
        EXPECT_EQ(decals_create(&sys, &d), 0u) << c.what;
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), c.message) << c.what;
        EXPECT_EQ(sys.records.count, 1u) << c.what;
        // A refused create uses up no serial either, so later creation order has no gaps.
        EXPECT_EQ(sys.serial_counter, 1u) << c.what;
        // The desc also moves the decal to x = 1. Position staying at 0 shows that the whole set
        // is refused, not just its texture.
        decals_set(&sys, kept, &d);
        EXPECT_EQ(decals_lookup(&sys, kept)->desc.normal, 0u) << c.what << ": set changed nothing";
        EXPECT_EQ(decals_lookup(&sys, kept)->desc.position.x, 0.0f) << c.what;
        EXPECT_EQ(sys.texture_count, 1u) << c.what;
    }
    // The 1025th distinct texture: the table is full.
    const u32 real = sys.texture_count;
    // Fills the rest of the table with made-up ids that have no GPU texture behind them, which
    // reaches the limit without creating 1023 textures.
    for (u32 i = real; i < DECAL_MAX_TEXTURES; ++i) sys.textures[i] = DecalTexture{0xFFFF00000000ull + i, {}, 0};
    sys.texture_count = DECAL_MAX_TEXTURES;
    DecalDesc d = decal_value({1, 0, 0});
    // It keeps to size, chain and format, so only the full table can refuse it.
    d.albedo = texture("one_more", 16, 5);
    TestLogCapture log;
    EXPECT_EQ(decals_create(&sys, &d), 0u);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(DECALS_MSG_TOO_MANY_TEXTURES, 1024));
    EXPECT_EQ(sys.texture_count, DECAL_MAX_TEXTURES);
    // Back to the real count before TearDown, so that shutdown doesn't walk the made-up entries.
    sys.texture_count = real;
}

TEST_F(DecalSystemTest, ContractBreachesAssert) {
    start(8);
    DecalDesc empty = decal_value({0, 0, 0});
    empty.layers = 0;
    EXPECT_DEATH(decals_create(&sys, &empty), "decals: create with empty layers");
    DecalDesc textured = decal_value({0, 0, 0});
    // A non-zero id that was never registered; it is enough to send the create to the asset
    // system.
    textured.normal = 0x100000001ull;
    // Only the decal system's pointer is cleared. The fixture keeps its own in assets and destroys
    // the asset system through that.
    sys.assets = nullptr;
    EXPECT_DEATH(decals_create(&sys, &textured), "renderer was given no AssetSystem");
}

// The feature: start-up adds it with the renderer's maximum; the public calls reach it and do
// nothing without it.
class DecalFeatureTest : public RendererOutputTest {};

TEST_F(DecalFeatureTest, PublicCallsReachTheFeatureAndAreNeutralWithoutIt) {
    start(desc());
    ASSERT_NE(renderer_get_decals(r), nullptr);
    EXPECT_EQ(renderer_get_decals(r)->max_decals, 256u);
    EXPECT_EQ(renderer_get_decal_tiles_x(r), 5u);
    EXPECT_EQ(renderer_get_decal_tiles_y(r), 3u);
    const u64 h = renderer_create_decal(r, plain_decal({0, 0, 0}));
    ASSERT_NE(h, 0u);
    EXPECT_NE(renderer_get_decal(r, h), nullptr);
    renderer_set_decal_visible(r, h, 0);
    EXPECT_EQ(renderer_get_decal(r, h)->visible, 0u);
    renderer_destroy_decal(r, h);
    EXPECT_EQ(renderer_get_decal(r, h), nullptr);

    // After a resize "_DecalBitmask" names the new bitmask buffer; "_DecalRecords" keeps its own.
    Camera cam = decal_camera();
    RendererFrameDesc f = {};
    f.camera = &cam;
    // With no decal in view the lighting block's decal slot holds the tiles, no words, no count.
    const u64 away = renderer_create_decal(r, plain_decal({0, 0, 40}));
    {
        TestLogCapture log;
        frame(f);
        EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << "the record function's uniforms and buffers are accepted";
        EXPECT_EQ(log.count(LOG_WARN, "renderer_"), 0) << log.text();
    }
    // The block is four u32: tiles across, tiles down, mask words, binned count. It is found once,
    // but its bytes are copied again after each frame.
    const RendererNamedBlock* block = renderer_named_uniform_block(r, fnv1a32_cstr("_QvDecals"), 16);
    u32 slot[4];
    memcpy(slot, renderer_named_block_bytes(r, block), sizeof slot);
    EXPECT_EQ(slot[0], 5u);
    EXPECT_EQ(slot[1], 3u);
    EXPECT_EQ(slot[2], 0u);
    EXPECT_EQ(slot[3], 0u);
    renderer_destroy_decal(r, away);
    renderer_create_decal(r, plain_decal({0, 0, 0}));
    frame(f);
    memcpy(slot, renderer_named_block_bytes(r, block), sizeof slot);
    // One decal in view needs one word, so both numbers turn from 0 to 1.
    EXPECT_EQ(slot[2], 1u);
    EXPECT_EQ(slot[3], 1u);
    const u32 bits = fnv1a32_cstr("_DecalBitmask"), records = fnv1a32_cstr("_DecalRecords");
    EXPECT_EQ(renderer_find_storage_buffer(r, bits), renderer_get_decal_bitmask_buffer(r).id);
    // Kept from before the resize, to compare with afterwards: the records depend on the decal
    // maximum and not on the output size.
    const u64 record_buffer = renderer_find_storage_buffer(r, records);
    GpuRenderTargetDesc td = {};
    td.width = 320;
    td.height = 200;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    const GpuRenderTarget bigger = gpu_make_render_target(&td);
    renderer_set_output(r, bigger.id, 320, 200);
    // The grid is checked after a frame has run at the new size: 320 / 32 = 10, and 200 / 32 =
    // 6.25 rounds up to 7.
    frame(f);
    EXPECT_EQ(renderer_get_decal_tiles_x(r), 10u);
    EXPECT_EQ(renderer_get_decal_tiles_y(r), 7u);
    EXPECT_EQ(renderer_find_storage_buffer(r, bits), renderer_get_decal_bitmask_buffer(r).id);
    EXPECT_EQ(renderer_find_storage_buffer(r, records), record_buffer);

    // From here on the calls find no feature. Those that return something give 0 or null, and the
    // others must return without touching anything, even for the made-up handle 1.
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_decals"));
    EXPECT_EQ(renderer_create_decal(r, plain_decal({0, 0, 0})), 0u);
    renderer_destroy_decal(r, 0);
    renderer_set_decal(r, 1, plain_decal({0, 0, 0}));
    renderer_set_decal_visible(r, 1, 1);
    EXPECT_EQ(renderer_get_decal(r, 1), nullptr);
    EXPECT_EQ(renderer_get_decals(r), nullptr);
    EXPECT_EQ(renderer_get_decal_count(r), 0u);
    EXPECT_EQ(renderer_get_binned_decal(r, 0), 0u);
    EXPECT_EQ(renderer_get_decal_tiles_x(r) + renderer_get_decal_tiles_y(r) + renderer_get_decal_mask_words(r), 0u);
    EXPECT_EQ(renderer_get_decal_bitmask_buffer(r).id + renderer_get_decal_tile_meta_buffer(r).id +
                  renderer_get_decal_debug_count_buffer(r).id,
              0u);
    // The renderer still points at the bigger target, so the fixture's own output is put back
    // before that target is destroyed.
    renderer_set_output(r, output.id, output_width, output_height);
    gpu_destroy_render_target(bigger);
}

}  // namespace
