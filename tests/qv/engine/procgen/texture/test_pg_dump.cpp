/*
 * Checks that textures, images and sound samples written out for inspection come back with the
 * same content. The path runs from GPU readback, which widens two-channel normals to RGBA, through
 * PNG encoding to a file, and the tests decode that file again; WAV files are checked byte by
 * byte. Failure cases check the return value and the log, and for images also that no file is left
 * behind. Textures are uploaded through an empty frame before they are read.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/texture/pg_dump.h"
#include "tests/qv/engine/procgen/texture/pg_texture_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"
#include "tests/support/test_files.h"

#include <stb/stb_image.h>

namespace {

// Asks for four channels whatever the file holds, so callers can compare RGBA bytes directly. A
// file that cannot be decoded gives an empty vector, and freeing the null pointer is then
// harmless.
std::vector<u8> decode_png(const std::string& path, int* w, int* h) {
    const std::vector<u8> bytes = test_read_bytes(path);
    int comp = 0;
    u8* px = stbi_load_from_memory(bytes.data(), (int)bytes.size(), w, h, &comp, 4);
    std::vector<u8> out;
    if (px) out.assign(px, px + (size_t)*w * *h * 4);
    stbi_image_free(px);
    return out;
}

GpuTexture make_rg8(const u8* texels, u32 size) {
    GpuTextureDesc d = {};
    d.kind = GPU_TEXTURE_KIND_2D;
    d.format = GPU_TEXTURE_FORMAT_RG8;
    d.width = d.height = size;
    d.data = texels;
    // Two bytes per texel, and the size covers the first level only. The caller destroys the
    // texture.
    d.data_size = (u64)size * size * 2;
    d.name = "rg8 test";
    return gpu_make_texture_mips(&d);
}

using PgDump = PgGpuTest;

TEST_F(PgDump, Rg8NormalsAreWidenedWithTheirThirdComponent) {
    // Four texels of x and y: nearly flat, a pair too long for a unit vector, and two ordinary
    // ones.
    const u8 rg[8] = {127, 127, 255, 255, 0, 127, 200, 60};
    const GpuTexture t = make_rg8(rg, 2);
    gpu_begin_frame();
    gpu_end_frame();
    gpu_wait_idle();
    TestArena arena{QV_MB(1)};
    Allocator al;
    arena_allocator(&al, arena.arena);
    const u8* px = pg_dump_readback(t, 2, GPU_TEXTURE_FORMAT_RG8, &al);
    ASSERT_NE(px, nullptr);
    // Z is sqrt(1 - x*x - y*y), stored as half of it plus 0.5. For 127,127 this gives 254.998, cut
    // to 254. For 255,255 the term under the root is -1 and must be clamped to 0, which gives
    // 127.5, cut to 127.
    const u8 want0[4] = {127, 127, 254, 255}, want1[4] = {255, 255, 127, 255};
    EXPECT_EQ(memcmp(px, want0, 4), 0) << (int)px[2];
    EXPECT_EQ(memcmp(px + 4, want1, 4), 0) << (int)px[6];
    EXPECT_EQ(px[8], 0);
    EXPECT_EQ(px[11], 255);
    // A null texture and a size of 0 are both refused with a null result.
    EXPECT_EQ(pg_dump_readback(GpuTexture{}, 2, GPU_TEXTURE_FORMAT_RGBA8, &al), nullptr);
    EXPECT_EQ(pg_dump_readback(t, 0, GPU_TEXTURE_FORMAT_RG8, &al), nullptr);

    // The same texture dumped to a file, with an empty suffix.
    const std::string dir = qv_test_make_temp_dir("pg_dump") + "/deep/er";
    TestLogCapture log;
    EXPECT_TRUE(pg_dump_texture(t, 2, GPU_TEXTURE_FORMAT_RG8, dir.c_str(), "n"));
    int w = 0, h = 0;
    const std::vector<u8> file = decode_png(dir + "/n.png", &w, &h);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 2);
    EXPECT_EQ(memcmp(file.data(), want0, 4), 0);
    // The expected text stops before the file size, which depends on how well the PNG compresses.
    EXPECT_EQ(log.count(LOG_INFO, qv_test_msg("pg_dump: %/n.png (2 x 2, ", dir)), 1) << log.text();
    gpu_destroy_texture(t);
}

TEST_F(PgDump, MaterialWithAFailedOrmReadStillWritesTheOthers) {
    const u8 rg[4 * 2] = {127, 127, 127, 127, 127, 127, 127, 127};
    // The last texel has an alpha of 4, so a dump that forced alpha to 255 would fail the
    // comparison below.
    const u8 rgba[4 * 4] = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 4};
    const GpuTexture normal = make_rg8(rg, 2);
    const GpuTexture albedo = gpu_make_texture_rgba8(2, 2, rgba, 1);
    gpu_begin_frame();
    gpu_end_frame();
    gpu_wait_idle();
    // Filled in by hand without any bake, so there are no render targets to release and the two
    // textures are destroyed one by one at the end.
    PgBakedMaterial m = {};
    m.albedo = albedo;
    m.normal = normal;
    m.orm = gpu_texture_from_id(0x500000007ull);  // names no texture
    m.size = 2;
    const std::string dir = qv_test_make_temp_dir("pg_dump_mat") + "/out";
    TestLogCapture log;
    // One failed map makes the whole result false, but the remaining maps are still written and
    // the error names the failed one.
    EXPECT_FALSE(pg_dump_material(&m, dir.c_str(), "brick"));
    EXPECT_TRUE(test_path_exists(dir + "/brick_albedo.png"));
    EXPECT_TRUE(test_path_exists(dir + "/brick_normal.png"));
    EXPECT_FALSE(test_path_exists(dir + "/brick_orm.png"));
    EXPECT_TRUE(log.has(LOG_ERROR, "procgen", qv_test_msg(PG_DUMP_MSG_READBACK_FAILED, "brick", "_orm"))) << log.text();
    int w = 0, h = 0;
    const std::vector<u8> a = decode_png(dir + "/brick_albedo.png", &w, &h);
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(memcmp(a.data(), rgba, 16), 0);

    // Nothing baked: 0 and no directory.
    PgBakedMaterial none = {};
    const std::string dir2 = qv_test_make_temp_dir("pg_dump_none") + "/never";
    EXPECT_FALSE(pg_dump_material(&none, dir2.c_str(), "x"));
    EXPECT_FALSE(pg_dump_material(nullptr, dir2.c_str(), "x"));
    // The check for an empty material has to come before the directory is created.
    EXPECT_FALSE(test_path_exists(dir2));
    gpu_destroy_texture(albedo);
    gpu_destroy_texture(normal);
}

TEST(PgDumpFiles, ImagePngAndItsFailures) {
    TestLaneScope lane;
    const std::string dir = qv_test_make_temp_dir("pg_dump_img") + "/a/b";
    // Width and height differ so that swapping them would show. The byte pattern wraps past 255,
    // at i = 37 for instance to 259 - 256 = 3, and fills alpha as well.
    std::vector<u8> px(5 * 3 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (u8)(i * 7);
    TestLogCapture log;
    EXPECT_TRUE(pg_dump_image(px.data(), 5, 3, dir.c_str(), "img"));
    int w = 0, h = 0;
    EXPECT_EQ(decode_png(dir + "/img.png", &w, &h), px);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_TRUE(log.has(LOG_INFO, "procgen",
                        qv_test_msg(PG_DUMP_MSG_PNG_WROTE, dir + "/img.png", 5u, 3u, fmt_bytes(test_read_bytes(dir + "/img.png").size()))))
        << log.text();
    EXPECT_FALSE(pg_dump_image(nullptr, 5, 3, dir.c_str(), "none"));
    EXPECT_FALSE(pg_dump_image(px.data(), 0, 3, dir.c_str(), "none"));
    EXPECT_FALSE(test_path_exists(dir + "/none.png"));
    // A path that cannot be written: an error, and nothing under the final name.
    TestArena arena{QV_MB(4)};
    Allocator al;
    arena_allocator(&al, arena.arena);
    // Writing a PNG straight to a path does not create missing directories, unlike pg_dump_image,
    // so this one has to fail.
    const std::string bad = dir + "/missing/x.png";
    log.clear();
    EXPECT_FALSE(pg_dump_png(bad.c_str(), px.data(), 5, 3, &al));
    EXPECT_TRUE(log.has(LOG_ERROR, "procgen", qv_test_msg(PG_DUMP_MSG_WRITE_FAILED, bad)));
    EXPECT_FALSE(test_path_exists(bad));
}

TEST(PgDumpFiles, StereoWavHeaderAndSize) {
    TestLaneScope lane;
    std::vector<i16> pcm(48000 * 2);
    // The values pass the 16-bit range and wrap: 10922 gives 32766 and 10923 gives -32767, so
    // negative samples are covered too.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i16)(i * 3);
    const std::string dir = qv_test_make_temp_dir("pg_dump_wav") + "/snd";
    TestLogCapture log;
    EXPECT_TRUE(pg_dump_wav(pcm.data(), 48000, 48000, 2, dir.c_str(), "hit"));
    const std::vector<u8> f = test_read_bytes(dir + "/hit.wav");
    // The header takes 44 bytes, followed by 48000 frames * 2 channels * 2 bytes = 192000. The
    // count passed in is in frames, not in single samples.
    ASSERT_EQ(f.size(), 44u + 192000u);
    u16 channels, align;
    u32 rate, byte_rate, data;
    // Fields are copied out from fixed header offsets; WAV stores them little-endian, so this
    // reads correctly on a little-endian host.
    memcpy(&channels, &f[22], 2);
    memcpy(&rate, &f[24], 4);
    memcpy(&byte_rate, &f[28], 4);
    memcpy(&align, &f[32], 2);
    memcpy(&data, &f[40], 4);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000u);
    // Bytes per second are the rate times the frame size: 48000 * 4. The frame size of 4 is the
    // alignment checked next.
    EXPECT_EQ(byte_rate, 192000u);
    EXPECT_EQ(align, 4);
    EXPECT_EQ(data, 192000u);
    EXPECT_EQ(memcmp(&f[44], pcm.data(), 192000), 0);
    EXPECT_TRUE(log.has(LOG_INFO, "procgen",
                        qv_test_msg(PG_DUMP_MSG_WAV_WROTE, dir + "/hit.wav", 48000u, 48000u, 2u, fmt_bytes(192044))))
        << log.text();
    EXPECT_FALSE(pg_dump_wav(nullptr, 10, 48000, 1, dir.c_str(), "x"));
    EXPECT_FALSE(pg_dump_wav(pcm.data(), 0, 48000, 1, dir.c_str(), "x"));
    EXPECT_FALSE(pg_dump_wav(pcm.data(), 10, 48000, 0, dir.c_str(), "x"));
    // A file in the directory's place: the write fails and is reported.
    test_write_file(dir + "/blocked", std::string("x"));
    log.clear();
    EXPECT_FALSE(pg_dump_wav(pcm.data(), 10, 48000, 1, (dir + "/blocked").c_str(), "x"));
    EXPECT_TRUE(log.has(LOG_ERROR, "procgen", qv_test_msg(PG_DUMP_MSG_WAV_FAILED, dir + "/blocked/x.wav"))) << log.text();
}

}  // namespace
