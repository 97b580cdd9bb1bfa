// Small services of the cooks, the audio cook and the terrain prepass.
#include <math.h>
#include <unistd.h>

#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/lib/audio/audio_qoa.h"
#include "qv/src/lib/qvtext.h"
#include "tests/qv/engine/assets/cook/cook_test_util.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop
#undef STB_IMAGE_WRITE_IMPLEMENTATION
#undef STB_IMAGE_WRITE_STATIC

// Runs the file writer, name and path helpers, image measuring, audio cook and terrain prepass
// against real files in a temporary tree, then checks return values, bytes on disk and log text.
// PNG sources are encoded in memory here and stored by the tests, so sizes are chosen per case.
// The audio and terrain fixtures extend one base fixture that holds the arena and log capture.
// Within a test the tree, log and path lists carry over from step to step, so the order of cooks
// and log clears matters.
std::vector<u8> cook_test_png(const std::vector<u8>& rgba, u32 width, u32 height) {
    std::vector<u8> out;
    // The library takes a plain function pointer, so the lambda captures nothing and reaches the
    // vector through the context argument. It appends, which keeps the result whole even if the
    // encoder delivers its bytes in several calls. The last argument is the row stride in bytes: 4
    // channels times the width, with no padding.
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = (std::vector<u8>*)ctx;
            v->insert(v->end(), (u8*)data, (u8*)data + size);
        },
        &out, (int)width, (int)height, 4, rgba.data(), (int)width * 4);
    return out;
}

namespace {

// Members are built in declaration order and destroyed in reverse, so the lane scope exists before
// the arena and log capture and outlives both. Derived fixtures rely on the arena being ready when
// their own members are built.
struct FileCooks : ::testing::Test {
    TestLaneScope lane;
    TestArena heap{QV_MB(64)};
    TestLogCapture log;
    // The cooks look types up by name, so reflection has to be ready before a test body runs. A
    // derived fixture that overrides this must call it first.
    void SetUp() override { reflect_test_types_ready(); }
};

TEST_F(FileCooks, WriteIfChangedLeavesEqualFilesAlone) {
    CookTree t("write_if_changed");
    // The test makes neither nested directory itself, so the first write also covers creating
    // missing parents.
    const std::string path = t.root + "/deep/er/file.txt";
    ASSERT_TRUE(asset_write_file_if_changed(path.c_str(), "abc", 3, &heap.allocator));
    EXPECT_EQ(test_read_file(path), "abc");
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(asset_write_file_if_changed(path.c_str(), "abc", 3, &heap.allocator));
    struct stat same;
    ASSERT_EQ(stat(path.c_str(), &same), 0);
    // The inode number identifies the file behind the path, so an equal number means no new file
    // was put in its place.
    EXPECT_EQ(same.st_ino, before.st_ino) << "an equal file is not replaced";
    ASSERT_TRUE(asset_write_file_if_changed(path.c_str(), "abcd", 4, &heap.allocator));
    EXPECT_EQ(test_read_file(path), "abcd");
    // Length 0 is valid content: the file must end up empty, neither rejected nor left holding the
    // old four bytes.
    ASSERT_TRUE(asset_write_file_if_changed(path.c_str(), "", 0, &heap.allocator));
    EXPECT_EQ(test_read_file(path), "");
}

TEST_F(FileCooks, NamesReferencesAndBounds) {
    // The array index is the format value. Entry 0 and entry 8, one past astc at 7, both expect
    // the fallback name, which pins the two ends of the range.
    const char* names[] = {"unknown", "bc1", "bc2", "bc3", "bc5", "bc7", "etc2", "astc", "unknown"};
    for (u32 i = 0; i < 9; ++i) EXPECT_STREQ(tex_format_name(i), names[i]) << i;
    EXPECT_STREQ(tex_cooked_format_name(TEX_FORMAT_RGBA8), "rgba8");
    EXPECT_STREQ(tex_cooked_format_name(TEX_FORMAT_BC7), "bc7");
    // Formats without a cooked form of their own report bc1 here, unlike the plain name lookup,
    // which does know astc.
    EXPECT_STREQ(tex_cooked_format_name(TEX_FORMAT_ASTC), "bc1");
    EXPECT_STREQ(tex_cooked_format_name(TEX_FORMAT_RAW), "bc1");
    EXPECT_STREQ(tex_format_enum_name(TEX_FORMAT_ETC2), "TEX_FORMAT_ETC2");
    EXPECT_STREQ(tex_format_enum_name(42), "?");

    struct Case {
        const char* ref;
        bool safe;
    };
    // A reference has to start with a slash and consist of non-empty segments, none of them
    // exactly one or two dots. Dots inside a longer segment are fine, so "/..x/y" passes while
    // "/a/.." fails. Backslashes and a drive-like colon are refused as well, and so is a bare
    // slash, which names nothing.
    const Case cases[] = {
        {"/textures/rock", true}, {"/a/b.c/d", true},    {"/..x/y", true},   {"", false},
        {"textures/rock", false}, {"/../x", false},      {"/a/../../x", false}, {"/a/..", false},
        {"/a//b", false},         {"/a\\..\\b", false},  {"/c:/x", false},  {"/", false},
        {"/a/./b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(cook_reference_is_safe(c.ref), c.safe) << c.ref;
    EXPECT_FALSE(cook_reference_is_safe(nullptr));

    // The nines are sentinels: with no points there are no bounds, and the caller's values have to
    // survive.
    vec3 lo = {9, 9, 9}, hi = {9, 9, 9};
    points_bounds(nullptr, 0, &lo, &hi);
    EXPECT_EQ(lo.x, 9.0f) << "count 0 writes nothing";
    const vec3 one[1] = {{1, -2, 3}};
    points_bounds(one, 1, &lo, &hi);
    EXPECT_EQ(lo.y, -2.0f);
    EXPECT_EQ(hi.y, -2.0f);
    // The extremes come from different points: x runs from -4 (second) to 3 (third), y from 2
    // (second) to 5 (first). The previous call left lo.y at -2, so getting 2 also shows that the
    // bounds start afresh from the points and do not grow from what was passed in.
    const vec3 many[3] = {{1, 5, -1}, {-4, 2, 0}, {3, 3, 7}};
    points_bounds(many, 3, &lo, &hi);
    EXPECT_EQ(lo.x, -4.0f);
    EXPECT_EQ(lo.y, 2.0f);
    EXPECT_EQ(lo.z, -1.0f);
    EXPECT_EQ(hi.x, 3.0f);
    EXPECT_EQ(hi.y, 5.0f);
    EXPECT_EQ(hi.z, 7.0f);
}

TEST_F(FileCooks, TextureSourceSizeSearchesRootsAndExtensions) {
    CookTree t("source_size");
    t.write(t.assets + "/textures/a.qvt", texture_doc("/img/a", "TEX_FORMAT_BC1"));
    t.write(t.assets + "/img/a.jpg", cook_test_png(rgba_image(6, 3), 6, 3));  // stb reads the header, not the name
    t.write(t.assets + "/textures/b.qvt", texture_doc("/img/b", "TEX_FORMAT_BC1"));
    // This image exists only under the output root, so it is found only if the search goes on
    // after the asset root has no match.
    t.write(t.cooked + "/img/b.png", cook_test_png(rgba_image(5, 7), 5, 7));
    t.write(t.assets + "/textures/c.qvt", texture_doc("/img/none", "TEX_FORMAT_BC1"));
    // The file exists but cannot be decoded, which has to fail just like the absent image of the
    // document before it.
    t.write(t.assets + "/img/bad.png", std::string("not an image"));
    t.write(t.assets + "/textures/d.qvt", texture_doc("/img/bad", "TEX_FORMAT_BC1"));
    u32 w = 0, h = 0;
    ASSERT_TRUE(texture_source_size(&t.settings, "textures/a.qvt", &w, &h, &heap.allocator));
    EXPECT_EQ(w, 6u);
    EXPECT_EQ(h, 3u);
    ASSERT_TRUE(texture_source_size(&t.settings, "textures/b.qvt", &w, &h, &heap.allocator)) << "the output root last";
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 7u);
    EXPECT_FALSE(texture_source_size(&t.settings, "textures/c.qvt", &w, &h, &heap.allocator));
    EXPECT_FALSE(texture_source_size(&t.settings, "textures/d.qvt", &w, &h, &heap.allocator));
    EXPECT_FALSE(texture_source_size(&t.settings, "textures/missing.qvt", &w, &h, &heap.allocator));
    EXPECT_FALSE(texture_source_size(&t.settings, "", &w, &h, &heap.allocator));
}

// Sets up one stereo signal and a pair of path lists that the cooks in a test share. The lists are
// not reset between cooks, so counts checked later are totals for the whole test.
struct AudioCook : FileCooks {
    CookTree t{"audio_cook"};
    std::vector<i16> pcm;
    CookPathList inputs = {}, outputs = {};
    void SetUp() override {
        FileCooks::SetUp();
        // Produces 6000 frames as 12000 interleaved samples, left then right. The two channels
        // differ in level and pitch, so swapped or merged channels would not match. Peaks of 8000
        // and 4000 stay well inside the 16-bit range.
        for (u32 i = 0; i < 6000; ++i) {
            pcm.push_back((i16)(8000 * sin(i * 0.05)));
            pcm.push_back((i16)(4000 * sin(i * 0.013)));
        }
        // The lists start zeroed and need an allocator before the first cook appends to them.
        inputs.allocator = outputs.allocator = &heap.allocator;
    }
    // The document text is handed over in memory, and the path only says where it belongs. The
    // error messages quote that path, so the file itself need not exist on disk.
    void* cook(const std::string& doc, const char* name = "sfx/hit.qvt") {
        u32 size = 0;
        return audio_cook(&t.settings, (t.assets + "/" + name).c_str(), doc.data(), (u32)doc.size(), &size,
                          &heap.allocator, type_table_get("AudioClipBlobAsset"), &inputs, &outputs);
    }
    // The reference carries no extension; the cook adds .wav for the source and, for format 2,
    // .qoa for the result.
    static std::string doc(const char* ref, const char* format) {
        return std::string("type AudioClipBlobAsset\nversion 23\n---\naudio \"") + ref +
               "\" AudioClipBlobAsset\nfile_format " + format + "\nvolume 0.5\n";  // file_format is a plain u32
    }
};

TEST_F(AudioCook, WavIsCopiedUnchangedAndLeftAloneTheSecondTime) {
    const std::vector<u8> wav = wav_bytes(pcm, 2, 44100);
    t.write(t.assets + "/sfx/hit.wav", wav);
    // Both roots now hold the same relative path with different bytes. If the search preferred the
    // output root, the cook would take its own stale result as the source.
    t.write(t.cooked + "/sfx/hit.wav", std::string("stale"));
    for (const char* format : {"0", "1"}) {
        ASSERT_NE(cook(doc("/sfx/hit", format)), nullptr);
        EXPECT_EQ(test_read_bytes(t.cooked + "/sfx/hit.wav"), wav) << "the asset root's file wins";
    }
    struct stat first;
    ASSERT_EQ(stat((t.cooked + "/sfx/hit.wav").c_str(), &first), 0);
    ASSERT_NE(cook(doc("/sfx/hit", "0")), nullptr);
    struct stat again;
    ASSERT_EQ(stat((t.cooked + "/sfx/hit.wav").c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino) << "an identical copy is not rewritten";
    // Two cooks in the loop and one after it give three entries, though the path is the same each
    // time: duplicates are kept. The third output is listed even though its write was skipped.
    ASSERT_EQ(inputs.count, 3u);
    EXPECT_EQ(std::string(inputs.items[0]), t.assets + "/sfx/hit.wav");
    ASSERT_EQ(outputs.count, 3u);
    EXPECT_EQ(std::string(outputs.items[2]), t.cooked + "/sfx/hit.wav");
}

TEST_F(AudioCook, QoaDecodesBackCloselyAndIsWrittenEveryTime) {
    // The source lies in the output root only, so this cook also depends on the fallback search.
    t.write(t.cooked + "/music/theme.wav", wav_bytes(pcm, 2, 48000));
    const AudioClipBlobAsset* clip = (const AudioClipBlobAsset*)cook(doc("/music/theme", "2"));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->volume, 0.5f);
    EXPECT_EQ(clip->file_format, (u32)AUDIO_FORMAT_QOA);
    const std::vector<u8> qoa = test_read_bytes(t.cooked + "/music/theme.qoa");
    ASSERT_FALSE(qoa.empty());
    u32 frames = 0, channels = 0, rate = 0;
    const i16* back = audio_qoa_decode(qoa.data(), (u32)qoa.size(), &heap.allocator, &frames, &channels, &rate);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(frames, 6000u);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(rate, 48000u);
    double err = 0, sig = 0;
    for (u32 i = 0; i < frames * channels; ++i) {
        // The cast comes before the multiplication so that the square is computed in double. A
        // difference of 65535 squared is about 4.29 billion, too large for a 32-bit int.
        err += (double)(back[i] - pcm[i]) * (back[i] - pcm[i]);
        sig += (double)pcm[i] * pcm[i];
    }
    // More than 30 dB means the signal energy is over 1000 times the error energy. Adding 1 to the
    // error keeps the division defined when the decoded samples match exactly.
    EXPECT_GT(10 * log10(sig / (err + 1)), 30.0) << "signal to noise in dB";
    // A .qoa is always written again.
    test_write_file(t.cooked + "/music/theme.qoa", std::string("x"));
    // Equality with the first result also requires the encoder to give the same bytes for the same
    // input.
    ASSERT_NE(cook(doc("/music/theme", "2")), nullptr);
    EXPECT_EQ(test_read_bytes(t.cooked + "/music/theme.qoa"), qoa);
}

TEST_F(AudioCook, RefusesMissingBadDeepAndUnsafeSources) {
    t.write(t.assets + "/sfx/bad.wav", std::string("RIFF junk"));
    // 300 values of two bytes make 600 bytes, or 200 mono samples at 24 bits.
    std::vector<i16> bytes24(300, 0x1234);
    t.write(t.assets + "/sfx/deep.wav", wav_bytes(bytes24, 1, 22050, 24));
    struct Case {
        const char* ref;
        const char* format;
        std::string message;
    };
    const std::string doc_path = t.assets + "/sfx/hit.qvt";
    const Case cases[] = {
        {"/sfx/none", "0", "cook: audio source wav not found for " + doc_path},
        {"/sfx/bad", "2", "cook: invalid wav " + t.assets + "/sfx/bad.wav"},
        {"/sfx/deep", "2",
         "cook: " + t.assets + "/sfx/deep.wav is 24 bits per sample; only 16-bit PCM is encoded"},
        {"/../escape", "0",
         "cook: " + doc_path + " names the reference '/../escape', which would leave the cooked tree"},
        {"sfx/hit", "0",
         "cook: " + doc_path + " names the reference 'sfx/hit', which would leave the cooked tree"},
    };
    for (const Case& c : cases) {
        // Clearing first ties each message to its own case; a line logged by an earlier case
        // cannot satisfy the check.
        log.clear();
        // A bad sound source is reported through the log and not through the return value, so a
        // non-null blob does not prove that audio was written.
        EXPECT_NE(cook(doc(c.ref, c.format)), nullptr) << "the blob is still returned";
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", c.message)) << log.text();
    }
    EXPECT_EQ(outputs.count, 0u);
    EXPECT_FALSE(test_path_exists(t.cooked + "/sfx/deep.qoa"));
    // Null is kept for document text that cannot be parsed, here because the "---" line is absent.
    EXPECT_EQ(cook("no separator"), nullptr);
}

struct TerrainPrepass : FileCooks {
    CookTree t{"terrain_prepass"};
    // Writes a document and a PNG under the same name, so the image reference inside the document
    // resolves and the texture can be measured.
    void texture(const char* name, const char* format, u32 w, u32 h) {
        t.write(t.assets + "/textures/" + name + ".qvt", texture_doc(std::string("/img/") + name, format));
        t.write(t.assets + "/img/" + name + ".png", cook_test_png(rgba_image(w, h), w, h));
    }
    u32 format_of(const char* name) {
        const std::string text = test_read_file(t.assets + "/textures/" + name + ".qvt");
        u32 size = 0;
        const TextureBlobAsset* b = (const TextureBlobAsset*)qvtext_cook_blob(
            text.data(), (u32)text.size(), type_table_get("TextureBlobAsset"), &size, &heap.allocator);
        // The value 999 stands for text that gave no blob, so a damaged document shows up as a
        // failed comparison and not as a null access.
        return b ? (u32)b->format : 999;
    }
    // The path is fixed, so each call replaces the previous terrain document. Run the prepass on
    // one body before writing the next.
    std::string terrain(const std::string& body) {
        const std::string path = t.assets + "/terrain/island.qvt";
        t.write(path, "type TerrainBlobAsset\nversion 23\n---\n" + body);
        return path;
    }
};

TEST_F(TerrainPrepass, ForcesGroupFormatsRewritingOnlyWhatDiffers) {
    texture("splat", "TEX_FORMAT_BC3", 8, 8);
    texture("rock_a", "TEX_FORMAT_BC1", 16, 16);
    texture("rock_n", "TEX_FORMAT_BC1", 16, 16);
    texture("rock_m", "TEX_FORMAT_BC3", 16, 16);
    texture("sand_a", "TEX_FORMAT_BC7", 16, 16);
    const std::string splat_text = test_read_file(t.assets + "/textures/splat.qvt");
    // The splat document already has the format its group needs. Its time and text are recorded
    // before the prepass to show that it is skipped.
    const long long splat_time = file_mtime_ns(t.assets + "/textures/splat.qvt");
    // In the text an empty line separates array elements. The second layer has no mask and names a
    // normal map that does not exist, so both an omitted and a missing child are covered.
    const std::string path = terrain(
        "splatmaps 1\n  texture \"textures/splat.qvt\" TextureBlobAsset\n"
        "layers 2\n  albedo \"textures/rock_a.qvt\" TextureBlobAsset\n  normal \"textures/rock_n.qvt\" TextureBlobAsset\n"
        "  mask \"textures/rock_m.qvt\" TextureBlobAsset\n  uv_scale 1\n\n"
        "  albedo \"textures/sand_a.qvt\" TextureBlobAsset\n  normal \"textures/missing.qvt\" TextureBlobAsset\n"
        "  uv_scale 2\n");
    // Lets the clock move on, so that a rewrite would give a visibly different modification time.
    usleep(20000);
    EXPECT_TRUE(terrain_cook_prepass(&t.settings, path.c_str(), &heap.allocator)) << log.text();
    EXPECT_EQ(format_of("splat"), (u32)TEX_FORMAT_BC3);
    EXPECT_EQ(file_mtime_ns(t.assets + "/textures/splat.qvt"), splat_time) << "a document with the format is untouched";
    EXPECT_EQ(test_read_file(t.assets + "/textures/splat.qvt"), splat_text);
    // Albedo, mask and splat textures are brought to BC3 and normals to BC5, whatever the document
    // said before: BC1 is raised and BC7 in sand_a is replaced too. Layers of one group thereby
    // share a format.
    EXPECT_EQ(format_of("rock_a"), (u32)TEX_FORMAT_BC3);
    EXPECT_EQ(format_of("rock_n"), (u32)TEX_FORMAT_BC5);
    EXPECT_EQ(format_of("rock_m"), (u32)TEX_FORMAT_BC3);
    EXPECT_EQ(format_of("sand_a"), (u32)TEX_FORMAT_BC3);
    // A missing child is only a warning; the prepass above still returned true and handled the
    // other textures.
    EXPECT_TRUE(log.has(LOG_WARN, "assets", "terrain prepass: missing child texture .qvt: textures/missing.qvt"))
        << log.text();
    EXPECT_NE(test_read_file(t.assets + "/textures/rock_a.qvt").find("image \"/img/rock_a\""), std::string::npos)
        << "only the format changes";
    // A child reference that climbs out of the asset tree is refused, the document there untouched.
    t.write(t.root + "/outside.qvt", texture_doc("/img/x", "TEX_FORMAT_BC1"));
    // The target exists and asks for BC1 while BC3 is forced below, so a write that got through
    // would change this text.
    const std::string outside = test_read_file(t.root + "/outside.qvt");
    log.clear();
    terrain_prepass_child_texture(&t.settings, "../outside.qvt", TEX_FORMAT_BC3, &heap.allocator);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "terrain prepass: child texture '../outside.qvt' would leave the asset tree"))
        << log.text();
    EXPECT_EQ(test_read_file(t.root + "/outside.qvt"), outside);
}

TEST_F(TerrainPrepass, MismatchedGroupSizesStopTheTerrain) {
    texture("a", "TEX_FORMAT_BC3", 16, 16);
    texture("b", "TEX_FORMAT_BC3", 32, 16);
    texture("s1", "TEX_FORMAT_BC3", 8, 8);
    // The document is valid but its image does not exist, so the texture has a format and no known
    // size.
    t.write(t.assets + "/textures/nosrc.qvt", texture_doc("/img/nothing", "TEX_FORMAT_BC3"));
    const std::string ok = terrain(
        "splatmaps 2\n  texture \"textures/s1.qvt\" TextureBlobAsset\n\n  texture \"textures/nosrc.qvt\" TextureBlobAsset\n");
    EXPECT_TRUE(terrain_cook_prepass(&t.settings, ok.c_str(), &heap.allocator))
        << "a texture without a readable source is not measured; a terrain without layers checks its splatmaps";
    // The two albedos differ in width only, 16 against 32, which is enough to fail. Both already
    // have the BC3 format, so the size is what stops this terrain.
    const std::string bad = terrain(
        "layers 2\n  albedo \"textures/a.qvt\" TextureBlobAsset\n  uv_scale 1\n\n"
        "  albedo \"textures/b.qvt\" TextureBlobAsset\n  uv_scale 1\n");
    log.clear();
    EXPECT_FALSE(terrain_cook_prepass(&t.settings, bad.c_str(), &heap.allocator));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "terrain '" + bad +
                            "': layer albedos group has mismatched dimensions. 'textures/a.qvt' is 16x16, "
                            "'textures/b.qvt' is 32x16. all textures in a terrain group must share dimensions for "
                            "texture_2d_array packing. resize them in the source pngs (or add a cooker resize pass — "
                            "todo)."))
        << log.text();
    log.clear();
    // An unreadable or unparsable terrain document returns false with a warning, while the size
    // mismatch above is logged as an error.
    EXPECT_FALSE(terrain_cook_prepass(&t.settings, (t.assets + "/terrain/none.qvt").c_str(), &heap.allocator));
    EXPECT_TRUE(log.has(LOG_WARN, "assets", "terrain prepass: failed to read " + t.assets + "/terrain/none.qvt"));
    t.write(t.assets + "/terrain/broken.qvt", std::string("no separator"));
    EXPECT_FALSE(terrain_cook_prepass(&t.settings, (t.assets + "/terrain/broken.qvt").c_str(), &heap.allocator));
    EXPECT_TRUE(log.has(LOG_WARN, "assets", "terrain prepass: failed to parse " + t.assets + "/terrain/broken.qvt"));
}

}  // namespace
