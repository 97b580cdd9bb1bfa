// The texture cook on lavapipe: alpha analysis and format choice, KTX files per family, max_size,
// the memory budget, raw payloads and the refusals.
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/formats/ktx_cook.h"
#include "qv/src/lib/qvtext.h"
#include "tests/qv/engine/assets/cook/cook_test_util.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// Each test gets its own tree, arena and path lists. The lists grow with each cook in a test, so
// later checks either index past the earlier entries or reset the count first.
class TextureCook : public GpuDeviceTest {
protected:
    TestArena heap{QV_MB(256)};
    CookTree t{"texture_cook"};
    CookPathList inputs = {}, outputs = {};
    void SetUp() override {
        GpuDeviceTest::SetUp();
        // The types must be registered before cook and reread look up TextureBlobAsset in the type
        // table.
        reflect_test_types_ready();
        tex_mipgen_init();
        inputs.allocator = outputs.allocator = &heap.allocator;
    }
    std::string doc_path(const char* name) { return t.assets + "/textures/" + name + ".qvt"; }
    // Writes the document to disk and cooks the same text, because the cook may rewrite the file
    // at that path. The blob comes from the heap arena and lives as long as the fixture.
    const TextureBlobAsset* cook(const char* name, const std::string& doc) {
        t.write(doc_path(name), doc);
        u32 size = 0;
        return (const TextureBlobAsset*)texture_cook(&t.settings, doc_path(name).c_str(), doc.data(), (u32)doc.size(),
                                                     &size, &heap.allocator, type_table_get("TextureBlobAsset"),
                                                     &inputs, &outputs);
    }
    // Parses the document as it now stands on disk, without running the texture cook again, so it
    // shows what was written back and not what the cook returned in memory.
    const TextureBlobAsset* reread(const char* name) {
        const std::string text = test_read_file(doc_path(name));
        u32 size = 0;
        return (const TextureBlobAsset*)qvtext_cook_blob(text.data(), (u32)text.size(),
                                                         type_table_get("TextureBlobAsset"), &size, &heap.allocator);
    }
    // The source goes under the asset tree unless another root is given; passing the cooked tree
    // places a rival file for the source search.
    void image(const char* ref, std::vector<u8> px, u32 w, u32 h, const std::string& root = "") {
        t.write((root.empty() ? t.assets : root) + ref + ".png", cook_test_png(px, w, h));
    }
    std::vector<u8> ktx_bytes(const std::string& path) { return test_read_bytes(path); }
};

// The internal format and level count a KTX 1 file declares.
void ktx_header(const std::vector<u8>& f, u32* format, u32* levels, u32* width) {
    // A KTX 1 header takes 64 bytes, with the internal format at 28, the width at 36 and the level
    // count at 56. On a shorter file the assertion leaves this helper alone and the caller runs
    // on, which is why callers start their variables at 0.
    ASSERT_GE(f.size(), 64u);
    memcpy(format, &f[28], 4);
    memcpy(width, &f[36], 4);
    memcpy(levels, &f[56], 4);
}

TEST_F(TextureCook, AlphaDecidesTheFormatAndIsWrittenBack) {
    struct Case {
        const char* declared;
        u8 alpha;
        u32 final_format;
        bool has_alpha, cutoff;
        const char* suffix;
        u32 gl;
    };
    // An alpha of 200 counts as alpha without a cutoff, and 100 sets the cutoff too. Alpha turns
    // RAW and BC1 into BC3, BC7 is kept, and BC5 is neither changed nor given flags.
    const Case cases[] = {
        {"TEX_FORMAT_RAW", 255, TEX_FORMAT_BC1, false, false, "_bc1.ktx", 0x83F0},
        {"TEX_FORMAT_RAW", 200, TEX_FORMAT_BC3, true, false, "_bc3.ktx", 0x83F3},
        {"TEX_FORMAT_RAW", 100, TEX_FORMAT_BC3, true, true, "_bc3.ktx", 0x83F3},
        {"TEX_FORMAT_BC1", 200, TEX_FORMAT_BC3, true, false, "_bc3.ktx", 0x83F3},
        {"TEX_FORMAT_BC7", 100, TEX_FORMAT_BC7, true, true, "_bc7.ktx", 0x8E8C},
        {"TEX_FORMAT_BC5", 100, TEX_FORMAT_BC5, false, false, "_bc5.ktx", 0x8DBD},
    };
    // With the BC family alone, each case writes a single file, whose suffix follows the final
    // format and not the declared one.
    t.settings.texture_families = KTX_COOK_BC;
    u32 n = 0;
    for (const Case& c : cases) {
        // A fresh name per case keeps documents, sources and cooked files from an earlier case out
        // of the next one's checks.
        const std::string name = "t" + std::to_string(n++);
        std::vector<u8> px = rgba_image(8, 8);
        // A single texel, row 4 and column 5 of the 8 x 8 image, has to be enough to change the
        // outcome, so the analysis cannot get by with sampling the corners.
        px[4 * 37 + 3] = c.alpha;
        image(("/img/" + name).c_str(), px, 8, 8);
        const TextureBlobAsset* b = cook(name.c_str(), texture_doc("/img/" + name, c.declared));
        ASSERT_NE(b, nullptr) << c.declared;
        EXPECT_EQ((u32)b->format, c.final_format) << c.declared << " " << (u32)c.alpha;
        EXPECT_EQ(b->has_alpha != 0, c.has_alpha) << c.declared << " " << (u32)c.alpha;
        EXPECT_EQ(b->has_alpha_cutoff != 0, c.cutoff) << c.declared << " " << (u32)c.alpha;
        const TextureBlobAsset* back = reread(name.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ((u32)back->format, c.final_format) << "the document is rewritten";
        EXPECT_EQ(back->has_alpha, b->has_alpha);
        u32 format = 0, levels = 0, width = 0;
        ktx_header(ktx_bytes(t.cooked + "/img/" + name + c.suffix), &format, &levels, &width);
        EXPECT_EQ(format, c.gl) << c.suffix;
        EXPECT_EQ(levels, 4u);
        EXPECT_EQ(width, 8u);
    }
    // A BC5 document keeps the flags it declares.
    image("/img/n", rgba_image(8, 8, 50), 8, 8);
    // No alpha together with a cutoff is a pair that none of the cases above produces, so finding
    // it in the blob shows that the flags came from the document.
    const TextureBlobAsset* bc5 =
        cook("n", "type TextureBlobAsset\nversion 23\n---\nimage \"/img/n\" TextureBlobAsset\nformat TEX_FORMAT_BC5\n"
                  "has_alpha false\nhas_alpha_cutoff true\n");
    ASSERT_NE(bc5, nullptr);
    EXPECT_FALSE(bc5->has_alpha);
    EXPECT_TRUE(bc5->has_alpha_cutoff);
}

TEST_F(TextureCook, DocumentUnchangedIsNotRewritten) {
    image("/img/same", rgba_image(4, 4), 4, 4);
    t.settings.texture_families = KTX_COOK_BC;
    ASSERT_NE(cook("same", texture_doc("/img/same", "TEX_FORMAT_BC1")), nullptr);
    // Read back after the first cook, so the second one starts from the text that the first left
    // on disk, whether or not it was rewritten.
    const std::string first = test_read_file(doc_path("same"));
    struct stat before;
    ASSERT_EQ(stat(doc_path("same").c_str(), &before), 0);
    u32 size = 0;
    // Called directly because the cook helper would write the document itself before cooking. The
    // path lists are optional and null here.
    ASSERT_NE(texture_cook(&t.settings, doc_path("same").c_str(), first.data(), (u32)first.size(), &size,
                           &heap.allocator, type_table_get("TextureBlobAsset"), nullptr, nullptr),
              nullptr);
    struct stat after;
    ASSERT_EQ(stat(doc_path("same").c_str(), &after), 0);
    // Replacing the document with a new file would give the path another inode number.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(TextureCook, FamiliesMaxSizeAndOutputs) {
    image("/img/wide", rgba_image(64, 32), 64, 32);
    t.settings.texture_families = 0;  // all three
    // The limit of 16 drops 64 x 32 and 32 x 16. The files start at 16 x 8 and hold 5 levels, with
    // widths 16, 8, 4, 2 and 1.
    ASSERT_NE(cook("wide", texture_doc("/img/wide", "TEX_FORMAT_BC1", 0, 16)), nullptr);
    // The order is fixed as BC, ETC2, ASTC, and the checks below index the list by it.
    ASSERT_EQ(outputs.count, 3u);
    const std::string base = t.cooked + "/img/wide";
    EXPECT_EQ(std::string(outputs.items[0]), base + "_bc1.ktx");
    EXPECT_EQ(std::string(outputs.items[1]), base + ktx_cooked_suffix(KTX_COOK_ETC, 3, 0));
    EXPECT_EQ(std::string(outputs.items[2]), base + ktx_cooked_suffix(KTX_COOK_ASTC, 3, 0));
    u32 format = 0, levels = 0, width = 0;
    ktx_header(ktx_bytes(base + "_bc1.ktx"), &format, &levels, &width);
    EXPECT_EQ(width, 16u) << "the BC file starts at the first level within max_size";
    EXPECT_EQ(levels, 5u);
    ktx_header(ktx_bytes(outputs.items[1]), &format, &levels, &width);
    EXPECT_EQ(width, 16u) << "so do the ETC2 and ASTC files";
    EXPECT_EQ(levels, 5u);
    // Three files come from one source, which is listed once. The document itself is not recorded
    // as an input.
    ASSERT_EQ(inputs.count, 1u);
    EXPECT_EQ(std::string(inputs.items[0]), t.assets + "/img/wide.png");

    // The list still holds the three paths from above; without the reset the count of 1 below
    // would be 4.
    outputs.count = 0;
    t.settings.texture_families = KTX_COOK_BC;
    image("/img/bconly", rgba_image(8, 8), 8, 8);
    ASSERT_NE(cook("bconly", texture_doc("/img/bconly", "TEX_FORMAT_BC1")), nullptr);
    ASSERT_EQ(outputs.count, 1u);
    EXPECT_FALSE(test_path_exists(t.cooked + "/img/bconly" + ktx_cooked_suffix(KTX_COOK_ETC, 3, 0)));
}

TEST_F(TextureCook, SourceSearchPrefersTheOutputRootAndPng) {
    t.settings.texture_families = KTX_COOK_BC;
    image("/img/both", rgba_image(4, 4), 4, 4);
    // Three candidates share one reference: a PNG in each tree and a .jpg beside the asset one.
    // The recorded input path tells which was picked: the cooked tree comes before the assets.
    image("/img/both", rgba_image(8, 8), 8, 8, t.cooked);
    t.write(t.assets + "/img/both.jpg", cook_test_png(rgba_image(16, 16), 16, 16));
    ASSERT_NE(cook("both", texture_doc("/img/both", "TEX_FORMAT_BC1")), nullptr);
    ASSERT_EQ(inputs.count, 1u);
    EXPECT_EQ(std::string(inputs.items[0]), t.cooked + "/img/both.png");
    // PNG bytes under a .jpg name are enough here, since the check is on the path the search
    // settles on. It is the second entry because the list kept the one from the first cook.
    t.write(t.assets + "/img/jpgonly.jpg", cook_test_png(rgba_image(4, 4), 4, 4));
    ASSERT_NE(cook("jpgonly", texture_doc("/img/jpgonly", "TEX_FORMAT_BC1")), nullptr);
    EXPECT_EQ(std::string(inputs.items[1]), t.assets + "/img/jpgonly.jpg");
}

TEST_F(TextureCook, RawPayloadsAreCopied) {
    // The payload is copied byte for byte and keeps its extension, with no KTX file around it.
    t.write(t.assets + "/terrain/h.raw", std::string("\x01\x02\x03\x04", 4));
    const TextureBlobAsset* b = cook("h", texture_doc("/terrain/h", "TEX_FORMAT_RAW_R16"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(test_read_file(t.cooked + "/terrain/h.raw"), std::string("\x01\x02\x03\x04", 4));
    ASSERT_EQ(outputs.count, 1u);
    EXPECT_EQ(std::string(outputs.items[0]), t.cooked + "/terrain/h.raw");
    // With both extensions present .r16 wins, and the different contents prove which file was
    // copied. The .raw one must not be copied as well.
    t.write(t.assets + "/terrain/g.r16", std::string("ab"));
    t.write(t.assets + "/terrain/g.raw", std::string("cd"));
    ASSERT_NE(cook("g", texture_doc("/terrain/g", "TEX_FORMAT_RAW_R16")), nullptr);
    EXPECT_EQ(test_read_file(t.cooked + "/terrain/g.r16"), "ab");
    EXPECT_FALSE(test_path_exists(t.cooked + "/terrain/g.raw"));
    TestLogCapture log;
    // A missing raw payload still yields a blob and stays silent, unlike a missing PNG or JPG,
    // which logs an error in the refusals test.
    ASSERT_NE(cook("none", texture_doc("/terrain/none", "TEX_FORMAT_RAW_R16")), nullptr);
    EXPECT_EQ(log.count(), 0u) << "nothing found, nothing said";
}

TEST_F(TextureCook, RefusalsAndTheBudget) {
    TestLogCapture log;
    // Refusals come in two strengths. A format without an encoder or a document that does not
    // parse returns null; a missing source or a reference that leaves the tree logs an error and
    // still returns the blob.
    EXPECT_EQ(cook("etc", texture_doc("/img/x", "TEX_FORMAT_ETC2")), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "cook: " + doc_path("etc") +
                            " declares format TEX_FORMAT_ETC2: no encoder for it (use TEX_FORMAT_BC1, TEX_FORMAT_BC3, "
                            "TEX_FORMAT_BC5, TEX_FORMAT_BC7 or TEX_FORMAT_RAW)"))
        << log.text();
    // A number with no known format name is printed as a question mark in the message.
    EXPECT_EQ(cook("odd", texture_doc("/img/x", "12")), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "cook: " + doc_path("odd") +
                            " declares format ?: no encoder for it (use TEX_FORMAT_BC1, TEX_FORMAT_BC3, TEX_FORMAT_BC5, "
                            "TEX_FORMAT_BC7 or TEX_FORMAT_RAW)"));
    EXPECT_NE(cook("gone", texture_doc("/img/gone", "TEX_FORMAT_BC1")), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "cook: texture source png/jpg not found for " + doc_path("gone")));
    // The reference is joined to a root to form the file paths, so its .. parts would climb out of
    // the cooked tree.
    EXPECT_NE(cook("evil", texture_doc("/../../evil", "TEX_FORMAT_BC1")), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "cook: " + doc_path("evil") + " names the reference '/../../evil', which would leave the cooked tree"));
    // None of the cooks so far may have recorded a file, including those that returned a blob.
    EXPECT_EQ(outputs.count, 0u);
    EXPECT_EQ(cook("broken", "no separator"), nullptr);

    // A source whose header claims 20000 x 20000 pixels: the blob comes back without a job, and the
    // error gives the picture's size and the decoder's limit.
    std::vector<u8> huge = cook_test_png(rgba_image(1, 1), 1, 1);
    // 0x4E20 is 20000. The offsets follow from the 8-byte PNG signature plus the chunk's 4-byte
    // length and 4-byte type. The chunk's checksum is left as it was, so the test also relies on
    // the size error being the one reported.
    const u8 side[4] = {0x00, 0x00, 0x4E, 0x20};  // IHDR width and height, big-endian, at bytes 16 and 20
    memcpy(&huge[16], side, 4);
    memcpy(&huge[20], side, 4);
    t.write(t.assets + "/img/huge.png", std::string(huge.begin(), huge.end()));
    const std::string huge_doc = texture_doc("/img/huge", "TEX_FORMAT_BC1");
    TextureCookJob hj;
    u32 huge_size = 0;
    // A null counter with a budget of 0 prepares the job without any budget accounting.
    EXPECT_NE(texture_cook_prepare(&t.settings, doc_path("huge").c_str(), huge_doc.data(), (u32)huge_doc.size(),
                                   &huge_size, &heap.allocator, type_table_get("TextureBlobAsset"), nullptr, nullptr,
                                   nullptr, 0, &hj),
              nullptr);
    EXPECT_FALSE(hj.valid);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "cook: " + t.assets + "/img/huge.png: picture too large: 20000 x 20000 is 400000000 pixels, more "
                        "than the 268435456 (16384 x 16384) an image may have"));

    // The budget: the first reservation always passes; a second one past the budget defers.
    image("/img/b1", rgba_image(16, 16), 16, 16);
    image("/img/b2", rgba_image(16, 16), 16, 16);
    u64 counter = 0;
    TextureCookJob j1, j2, j3;
    const std::string d1 = texture_doc("/img/b1", "TEX_FORMAT_BC1"), d2 = texture_doc("/img/b2", "TEX_FORMAT_BC1");
    u32 size = 0;
    const TypeRecord* type = type_table_get("TextureBlobAsset");
    // A 16 x 16 RGBA8 image reserves 16 x 16 x 4 = 1024 bytes, far over the budget of 100. It
    // passes because the counter was 0; otherwise an image larger than the budget could never be
    // cooked.
    ASSERT_NE(texture_cook_prepare(&t.settings, doc_path("b1").c_str(), d1.data(), (u32)d1.size(), &size, &heap.allocator,
                                   type, nullptr, nullptr, &counter, 100, &j1),
              nullptr);
    EXPECT_TRUE(j1.valid);
    EXPECT_FALSE(j1.deferred);
    EXPECT_EQ(j1.reserved_bytes, 1024u);
    EXPECT_EQ(counter, 1024u);
    ASSERT_NE(texture_cook_prepare(&t.settings, doc_path("b2").c_str(), d2.data(), (u32)d2.size(), &size, &heap.allocator,
                                   type, nullptr, nullptr, &counter, 100, &j2),
              nullptr);
    // The counter already stands at 1024, so this job is put off. The blob is still returned and
    // its size recorded, but the job is not valid and is not finished here.
    EXPECT_TRUE(j2.deferred);
    EXPECT_FALSE(j2.valid);
    EXPECT_EQ(j2.blob_size, size);
    EXPECT_EQ(counter, 1024u) << "a deferred job gives its bytes back";
    texture_cook_finish(&j1, nullptr, &heap.allocator);
    // The caller returns the reservation after the finish. That brings the counter back to 0, so
    // the third prepare counts as a first reservation and passes.
    counter -= j1.reserved_bytes;
    ASSERT_NE(texture_cook_prepare(&t.settings, doc_path("b2").c_str(), d2.data(), (u32)d2.size(), &size, &heap.allocator,
                                   type, nullptr, nullptr, &counter, 100, &j3),
              nullptr);
    EXPECT_TRUE(j3.valid) << "prepared again once the counter is empty";
    texture_cook_finish(&j3, nullptr, &heap.allocator);
}

}  // namespace
