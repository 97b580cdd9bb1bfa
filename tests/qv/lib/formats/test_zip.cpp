// ZIP archives (built here byte by byte), safe extraction, raw deflate and
// zstd buffers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qv/src/lib/formats/zip.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/lib/formats/formats_test_support.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop
#undef STB_IMAGE_WRITE_IMPLEMENTATION
#undef STB_IMAGE_WRITE_STATIC

#include <zstd.h>
#include "tests/support/message_text.h"

namespace {

// Raw deflate of data: the zlib stream of the image writer without its
// 2-byte header and 4-byte checksum.
std::vector<u8> deflate_raw(const std::string& data) {
    if (data.empty()) {
        return {0x03, 0x00};  // one final fixed-code block holding only its end code
    }
    int n = 0;
    unsigned char* z = stbi_zlib_compress((unsigned char*)data.data(), (int)data.size(), &n, 8);
    std::vector<u8> out(z + 2, z + n - 4);
    free(z);
    return out;
}

struct ZipItem {
    std::string name;
    std::string data;
    bool deflate = false;
    u32 unix_mode = 0100644;
    u32 flags = 0;
    u32 method_override = 0xFFFF;
    i64 uncompressed_override = -1;
    i64 compressed_override = -1;
};

void put16(std::vector<u8>& v, u32 x) { v.insert(v.end(), {(u8)x, (u8)(x >> 8)}); }

std::vector<u8> end_record(u32 entries, u32 cd_size, u32 cd_offset, u32 comment_len = 0) {
    std::vector<u8> v;
    put32(v, 0x06054b50);
    put16(v, 0), put16(v, 0), put16(v, entries), put16(v, entries);
    put32(v, cd_size), put32(v, cd_offset), put16(v, comment_len);
    return v;
}

std::vector<u8> build_zip(const std::vector<ZipItem>& items) {
    std::vector<u8> zip, cd;
    for (const ZipItem& it : items) {
        const std::vector<u8> payload =
            it.deflate ? deflate_raw(it.data) : std::vector<u8>(it.data.begin(), it.data.end());
        const u32 method = it.method_override != 0xFFFF ? it.method_override
                                                        : (it.deflate ? ZIP_METHOD_DEFLATE : ZIP_METHOD_STORED);
        const u32 csize = it.compressed_override >= 0 ? (u32)it.compressed_override : (u32)payload.size();
        const u32 usize = it.uncompressed_override >= 0 ? (u32)it.uncompressed_override : (u32)it.data.size();
        const u32 offset = (u32)zip.size();
        put32(zip, 0x04034b50), put16(zip, 20), put16(zip, it.flags), put16(zip, method);
        put32(zip, 0), put32(zip, 0), put32(zip, csize), put32(zip, usize);
        put16(zip, (u32)it.name.size()), put16(zip, 3);  // a local extra field the central copy lacks
        zip.insert(zip.end(), it.name.begin(), it.name.end());
        zip.insert(zip.end(), {0xAA, 0xBB, 0xCC});
        zip.insert(zip.end(), payload.begin(), payload.end());

        put32(cd, 0x02014b50), put16(cd, 0x031E), put16(cd, 20), put16(cd, it.flags), put16(cd, method);
        put32(cd, 0), put32(cd, 0), put32(cd, csize), put32(cd, usize);
        put16(cd, (u32)it.name.size()), put16(cd, 0), put16(cd, 2), put16(cd, 0), put16(cd, 0);
        put32(cd, it.unix_mode << 16), put32(cd, offset);
        cd.insert(cd.end(), it.name.begin(), it.name.end());
        cd.insert(cd.end(), {'c', 'm'});  // entry comment
    }
    const u32 cd_offset = (u32)zip.size();
    zip.insert(zip.end(), cd.begin(), cd.end());
    const std::vector<u8> end = end_record((u32)items.size(), (u32)cd.size(), cd_offset);
    zip.insert(zip.end(), end.begin(), end.end());
    return zip;
}

std::string open_error(const std::vector<u8>& z, Allocator* allocator) {
    LogCapture log;
    ZipArchive a;
    EXPECT_EQ(zip_open(z.data(), (u32)z.size(), &a, allocator), 0u);
    return log.only_error();
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening

TEST(ZipOpen, EmptyArchivesAndTheEndRecordSearch) {
    TestArena arena;
    ZipArchive a;
    const std::vector<u8> empty = end_record(0, 0, 0);
    {
        LogCapture log;
        EXPECT_EQ(zip_open(empty.data(), 21, &a, &arena.allocator), 0u);
        EXPECT_EQ(zip_open(nullptr, 100, &a, &arena.allocator), 0u);
        EXPECT_TRUE(log.messages().empty());
    }
    ASSERT_EQ(zip_open(empty.data(), 22, &a, &arena.allocator), 1u);
    EXPECT_EQ(a.entry_count, 0u);

    // A record followed by the longest comment is found...
    std::vector<u8> z = build_zip({{"a.txt", "hello"}});
    z[z.size() - 2] = 0xFF, z[z.size() - 1] = 0xFF;
    z.resize(z.size() + 65535, 'x');
    ASSERT_EQ(zip_open(z.data(), (u32)z.size(), &a, &arena.allocator), 1u);
    EXPECT_EQ(a.entry_count, 1u);
    EXPECT_STREQ(a.entries[0].name, "a.txt");
    // ...one starting a byte further back is not.
    z.push_back('x');
    EXPECT_EQ(open_error(z, &arena.allocator), ZIP_MSG_END_CENTRAL_DIRECTORY_NOT);
}

TEST(ZipOpen, ArchiveAndEntryRefusals) {
    TestArena arena;
    const std::vector<u8> good = build_zip({{"a.txt", "hello"}, {"b.txt", "world"}});
    const size_t eocd = good.size() - 22;
    struct Case {
        const char* name;
        std::vector<u8> zip;
        const char* message;
    };
    std::vector<Case> cases;
    auto patched = [&](size_t at, std::vector<u8> bytes) {
        std::vector<u8> z = good;
        for (size_t i = 0; i < bytes.size(); i++) {
            z[at + i] = bytes[i];
        }
        return z;
    };
    const size_t cd = good.size() - 22 - 2 * (46 + 5 + 2);
    cases.push_back({"disk", patched(eocd + 4, {1, 0}), ZIP_MSG_MULTI_DISK_ARCHIVES_NOT});
    cases.push_back({"cd disk", patched(eocd + 6, {0, 1}), ZIP_MSG_MULTI_DISK_ARCHIVES_NOT});
    cases.push_back({"zip64 count", patched(eocd + 10, {0xFF, 0xFF}), ZIP_MSG_ZIP64_ARCHIVES_NOT_SUPPORTED});
    cases.push_back({"zip64 offset", patched(eocd + 16, {0xFF, 0xFF, 0xFF, 0xFF}),
        ZIP_MSG_ZIP64_ARCHIVES_NOT_SUPPORTED});
    cases.push_back({"cd bounds", patched(eocd + 16, {0xF0, 0xFF, 0xFF, 0x7F}), ZIP_MSG_CENTRAL_DIRECTORY_OUT_BOUNDS});
    cases.push_back({"signature", patched(cd + 53, {0}), qv_test_msg(ZIP_MSG_CORRUPT_CENTRAL_DIRECTORY_ENTRY, "1")});
    cases.push_back({"count", patched(eocd + 10, {3, 0}), qv_test_msg(ZIP_MSG_CORRUPT_CENTRAL_DIRECTORY_ENTRY, "2")});
    cases.push_back({"name", patched(cd + 53 + 28, {0xFF, 0}), ZIP_MSG_ENTRY_NAME_OUT_BOUNDS});
    cases.push_back({"encrypted before method", patched(cd + 8, {1, 0, 12, 0}),
        ZIP_MSG_ENCRYPTED_ARCHIVES_NOT_SUPPORTED});
    cases.push_back({"zip64 size", patched(cd + 24, {0xFF, 0xFF, 0xFF, 0xFF}), ZIP_MSG_ZIP64_ENTRY_SIZES_NOT});
    cases.push_back({"method", patched(cd + 10, {12, 0}), qv_test_msg(ZIP_MSG_UNSUPPORTED_COMPRESSION_METHOD, "12")});
    // The second entry named "b\0txt": cut at the NUL it would be listed as "b".
    cases.push_back({"nul in name", patched(cd + 53 + 46 + 1, {0}), qv_test_msg(ZIP_MSG_NUL_BYTE_NAME_ENTRY, "1")});
    for (const Case& c : cases) {
        EXPECT_EQ(open_error(c.zip, &arena.allocator), c.message) << c.name;
    }
}

TEST(ZipOpen, EntryFields) {
    TestArena arena;
    const std::vector<u8> z = build_zip({
        {"dir\\sub\\f.txt", "abc", true, 0100755},
        {"dir/", "", false, 040755},
        {"plain", "x", false, 0100600},
    });
    ZipArchive a;
    ASSERT_EQ(zip_open(z.data(), (u32)z.size(), &a, &arena.allocator), 1u);
    ASSERT_EQ(a.entry_count, 3u);
    EXPECT_EQ(a.data, z.data());
    EXPECT_STREQ(a.entries[0].name, "dir/sub/f.txt");
    EXPECT_EQ(a.entries[0].method, ZIP_METHOD_DEFLATE);
    EXPECT_EQ(a.entries[0].uncompressed_size, 3u);
    EXPECT_EQ(a.entries[0].unix_mode, 0100755u);
    EXPECT_EQ(a.entries[0].is_directory, 0u);
    EXPECT_EQ(a.entries[1].is_directory, 1u);
    EXPECT_EQ(a.entries[2].method, ZIP_METHOD_STORED);
    EXPECT_GT(a.entries[2].local_header_offset, 0u);
}

// ---------------------------------------------------------------------------
// Reading entries

TEST(ZipRead, StoredDeflateAndTheirFailures) {
    TestArena arena;
    std::string big(5000, 0);
    for (size_t i = 0; i < big.size(); i++) {
        big[i] = (char)("abcdefgh"[i % 8] + (i / 700));
    }
    std::vector<ZipItem> items = {
        {"stored", "stored bytes"},
        {"deflated", big, true},
        {"mismatch", "12345", false, 0100644, 0, 0xFFFF, 6, -1},
        {"short", "hello hello hello", true, 0100644, 0, 0xFFFF, 40, -1},
        {"empty", "", true},
    };
    const std::vector<u8> z = build_zip(items);
    ZipArchive a;
    ASSERT_EQ(zip_open(z.data(), (u32)z.size(), &a, &arena.allocator), 1u);
    std::vector<u8> out(8192);
    ASSERT_EQ(zip_read_entry(&a, &a.entries[0], out.data()), 1u);
    EXPECT_EQ(std::string((char*)out.data(), 12), "stored bytes");
    ASSERT_EQ(zip_read_entry(&a, &a.entries[1], out.data()), 1u);
    EXPECT_EQ(std::string((char*)out.data(), big.size()), big);
    EXPECT_LT(a.entries[1].compressed_size, big.size());
    EXPECT_EQ(zip_read_entry(&a, &a.entries[4], out.data()), 1u);
    {
        LogCapture log;
        EXPECT_EQ(zip_read_entry(&a, &a.entries[2], out.data()), 0u);
        EXPECT_EQ(log.only_error(), qv_test_msg(ZIP_MSG_STORED_ENTRY_SIZE_MISMATCH, "mismatch"));
    }
    {
        LogCapture log;
        EXPECT_EQ(zip_read_entry(&a, &a.entries[3], out.data()), 0u);
        EXPECT_EQ(log.only_error(), qv_test_msg(ZIP_MSG_DEFLATE_FAILED_DECODED_EXPECTED, "short", "17", "40"));
    }

    // Local headers and data that are not where the directory says.
    ZipArchive moved = a;
    ZipEntry e = a.entries[0];
    {
        LogCapture log;
        e.local_header_offset = 1;
        EXPECT_EQ(zip_read_entry(&moved, &e, out.data()), 0u);
        EXPECT_EQ(log.only_error(), qv_test_msg(ZIP_MSG_CORRUPT_LOCAL_HEADER, "stored"));
    }
    {
        LogCapture log;
        e.local_header_offset = a.entries[0].local_header_offset;
        e.compressed_size = e.uncompressed_size = (u32)z.size();
        EXPECT_EQ(zip_read_entry(&moved, &e, out.data()), 0u);
        EXPECT_EQ(log.only_error(), qv_test_msg(ZIP_MSG_ENTRY_DATA_OUT_BOUNDS, "stored"));
    }
}

TEST(ZipInflateRaw, ExactSizeOnly) {
    const std::vector<u8> d = deflate_raw("the quick brown fox the quick brown fox");
    std::vector<u8> out(64);
    EXPECT_EQ(zip_inflate_raw(out.data(), 39, d.data(), (u32)d.size()), 1u);
    EXPECT_EQ(std::string((char*)out.data(), 39), "the quick brown fox the quick brown fox");
    EXPECT_EQ(zip_inflate_raw(out.data(), 40, d.data(), (u32)d.size()), 0u);  // decodes to fewer
    EXPECT_EQ(zip_inflate_raw(out.data(), 20, d.data(), (u32)d.size()), 0u);  // would decode to more
    EXPECT_EQ(zip_inflate_raw(out.data(), 0, d.data(), (u32)d.size()), 0u);
    EXPECT_EQ(zip_inflate_raw(nullptr, 39, d.data(), (u32)d.size()), 0u);
    EXPECT_EQ(zip_inflate_raw(out.data(), 39, nullptr, 0), 0u);
    const u8 junk[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(zip_inflate_raw(out.data(), 39, junk, 8), 0u);
}

// ---------------------------------------------------------------------------
// Extraction

TEST(ZipExtract, NameSafety) {
    struct Case {
        const char* name;
        b32 safe;
    } cases[] = {
        {"/etc/x", 0}, {"a/../b", 0}, {"..", 0},    {"../x", 0},     {"a/..", 0},   {"c:x", 0},
        {"a:b/c", 0},  {"", 0},       {"a/..b", 1}, {"..a", 1},      {"a..b", 1},   {"...", 1},
        {"a/b/c", 1},  {".", 1},      {"a/./b", 1}, {"dir/", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zip_entry_name_is_safe(c.name), c.safe) << c.name;
    }
}

TEST(ZipExtract, UnsafeNamesAreRefused) {
    const char* names[] = {"/etc/x", "a/../b", "..", "../x", "..\\x", "a\\..\\b", "c:x", "a:b/c"};
    for (const char* name : names) {
        TestArena arena;
        const std::string dest = qv_test_make_temp_dir("zip");
        const std::vector<u8> z = build_zip({{"first.txt", "1"}, {name, "evil"}, {"last.txt", "3"}});
        LogCapture log;
        EXPECT_EQ(zip_extract_all(z.data(), (u32)z.size(), dest.c_str(), nullptr, &arena.allocator), 0u) << name;
        std::string shown = name;
        for (char& ch : shown) {
            ch = ch == '\\' ? '/' : ch;
        }
        EXPECT_EQ(log.only_error(), "zip: unsafe entry name " + shown + " — refusing to extract");
        EXPECT_EQ(test_read_file(dest + "/first.txt"), "1");  // written before the refusal
        EXPECT_FALSE(test_path_exists(dest + "/last.txt"));
    }
}

TEST(ZipExtract, HarmlessNamesModesAndFolders) {
    TestArena arena;
    const std::string dest = qv_test_make_temp_dir("zip");
    const std::vector<u8> z = build_zip({
        {"a/..b", "1"},
        {"..a", "2"},
        {"a..b", "3"},
        {"...", "4"},
        {"dir\\sub\\f.txt", "deep", true},
        {"empty/", ""},
        {"tool", "#!/bin/sh\n", false, 0100750},
        {"other_x", "o", false, 0100601},
        {"data", "d", false, 0100644},
    });
    ASSERT_EQ(zip_extract_all(z.data(), (u32)z.size(), dest.c_str(), nullptr, &arena.allocator), 1u);
    EXPECT_EQ(test_read_file(dest + "/a/..b"), "1");
    EXPECT_EQ(test_read_file(dest + "/..a"), "2");
    EXPECT_EQ(test_read_file(dest + "/a..b"), "3");
    EXPECT_EQ(test_read_file(dest + "/..."), "4");
    EXPECT_EQ(test_read_file(dest + "/dir/sub/f.txt"), "deep");
    struct stat st;
    ASSERT_EQ(stat((dest + "/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(stat((dest + "/tool").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0100, 0u);
    ASSERT_EQ(stat((dest + "/other_x").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0100, 0u);
    ASSERT_EQ(stat((dest + "/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST(ZipExtract, PrefixSelectsAndIsDropped) {
    TestArena arena;
    const std::string dest = qv_test_make_temp_dir("zip");
    const std::vector<u8> z = build_zip({{"tpl/", ""}, {"tpl/a.txt", "A"}, {"other/b.txt", "B"}, {"tpl/s/c.txt", "C"}});
    ASSERT_EQ(zip_extract_all(z.data(), (u32)z.size(), dest.c_str(), "tpl/", &arena.allocator), 1u);
    EXPECT_EQ(test_read_file(dest + "/a.txt"), "A");
    EXPECT_EQ(test_read_file(dest + "/s/c.txt"), "C");
    EXPECT_FALSE(test_path_exists(dest + "/other"));
    EXPECT_FALSE(test_path_exists(dest + "/b.txt"));
    EXPECT_FALSE(test_path_exists(dest + "/tpl"));
}

TEST(ZipExtract, LongPathsAndFailures) {
    TestArena arena;
    const std::string dest = qv_test_make_temp_dir("zip");
    // Names past the first path buffer make it grow.
    std::string long_name;
    for (int i = 0; i < 12; i++) {
        long_name += std::string(100, (char)('a' + i)) + "/";
    }
    long_name += "leaf.txt";
    std::vector<u8> z = build_zip({{long_name, "leaf"}});
    ASSERT_EQ(zip_extract_all(z.data(), (u32)z.size(), dest.c_str(), nullptr, &arena.allocator), 1u);
    EXPECT_EQ(test_read_file(dest + "/" + long_name), "leaf");

    // A corrupt entry stops the extraction with its reader's message.
    z = build_zip({{"bad", "12345", false, 0100644, 0, 0xFFFF, 6, -1}});
    {
        LogCapture log;
        EXPECT_EQ(zip_extract_all(z.data(), (u32)z.size(), dest.c_str(), nullptr, &arena.allocator), 0u);
        EXPECT_EQ(log.only_error(), qv_test_msg(ZIP_MSG_STORED_ENTRY_SIZE_MISMATCH, "bad"));
    }
    // A path that cannot be written.
    ASSERT_EQ(mkdir((dest + "/taken").c_str(), 0700), 0);
    z = build_zip({{"taken", "x"}});
    {
        LogCapture log;
        EXPECT_EQ(zip_extract_all(z.data(), (u32)z.size(), dest.c_str(), nullptr, &arena.allocator), 0u);
        ASSERT_FALSE(log.messages().empty());
        EXPECT_EQ(log.messages().back(), qv_test_msg(ZIP_MSG_FAILED_WRITE, dest + "/taken"));
    }
    // Not an archive.
    {
        LogCapture log;
        const u8 junk[30] = {};
        EXPECT_EQ(zip_extract_all(junk, sizeof(junk), dest.c_str(), nullptr, &arena.allocator), 0u);
        EXPECT_EQ(log.only_error(), ZIP_MSG_END_CENTRAL_DIRECTORY_NOT);
    }
}

TEST(ZipExtract, DeclaredSizesBeyondTheDataAreRefusedBeforeAllocating) {
    // Entries whose declared size their bytes cannot produce would otherwise
    // size the scratch buffer: 2 GiB from a 30-byte entry.
    struct Case {
        ZipItem item;
        const char* message;
    } cases[] = {
        {{"bomb", "tiny", true, 0100644, 0, 0xFFFF, 0x7FFFFFFF, -1},
         qv_test_msg(ZIP_MSG_ENTRY_SIZE_OUT_RANGE, "bomb", "2147483647")},
        {{"huge", "tiny", true, 0100644, 0, 0xFFFF, 0x40000001, 0x7FFFFF},
         qv_test_msg(ZIP_MSG_ENTRY_SIZE_OUT_RANGE, "huge", "1073741825")},
        // Stored sizes must match; the reader says so, and the scratch never grew.
        {{"stored", "tiny", false, 0100644, 0, 0xFFFF, 0x10000000, -1},
         qv_test_msg(ZIP_MSG_STORED_ENTRY_SIZE_MISMATCH, "stored")},
    };
    for (const Case& c : cases) {
        TestArena arena(QV_MB(16));
        const std::string dest = qv_test_make_temp_dir("zip");
        const std::vector<u8> z = build_zip({{"ok.txt", "fine"}, c.item});
        LogCapture log;
        EXPECT_EQ(zip_extract_all(z.data(), (u32)z.size(), dest.c_str(), nullptr, &arena.allocator), 0u);
        EXPECT_EQ(log.only_error(), c.message);
        EXPECT_EQ(test_read_file(dest + "/ok.txt"), "fine");
        EXPECT_LT(arena_used(arena.arena), QV_KB(64));
    }
}

// ---------------------------------------------------------------------------
// zstd buffers

TEST(Zstd, RoundTripAndRefusals) {
    TestArena arena;
    std::string text;
    for (int i = 0; i < 2000; i++) {
        text += "line " + std::to_string(i % 37) + " of the zstd test\n";
    }
    u32 packed_size = 0;
    void* packed = zstd_compress_buffer(text.data(), (u32)text.size(), 3, &arena.allocator, &packed_size);
    ASSERT_NE(packed, nullptr);
    EXPECT_LT(packed_size, text.size() / 4);
    u32 size = 0;
    void* unpacked = zstd_decompress_buffer(packed, packed_size, &arena.allocator, &size);
    ASSERT_NE(unpacked, nullptr);
    ASSERT_EQ(size, text.size());
    EXPECT_EQ(memcmp(unpacked, text.data(), size), 0);

    // Truncated and corrupted frames.
    EXPECT_EQ(zstd_decompress_buffer(packed, packed_size - 3, &arena.allocator, &size), nullptr);
    std::vector<u8> bad((u8*)packed, (u8*)packed + packed_size);
    bad[bad.size() / 2] ^= 0x5A;
    bad[bad.size() / 2 + 1] ^= 0xA5;
    EXPECT_EQ(zstd_decompress_buffer(bad.data(), (u32)bad.size(), &arena.allocator, &size), nullptr);
    EXPECT_EQ(zstd_decompress_buffer("nope", 4, &arena.allocator, &size), nullptr);

    // A frame without a declared content size.
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    std::vector<u8> unsized(ZSTD_compressBound(text.size()));
    const size_t n = ZSTD_compress2(cctx, unsized.data(), unsized.size(), text.data(), text.size());
    ZSTD_freeCCtx(cctx);
    ASSERT_FALSE(ZSTD_isError(n));
    EXPECT_EQ(zstd_decompress_buffer(unsized.data(), (u32)n, &arena.allocator, &size), nullptr);
}

TEST(Zstd, DeclaredSizeBeyondTheFrameIsRefusedBeforeAllocating) {
    // Magic, a single-segment header with an 8-byte content size of 2^36, then
    // one RLE block of 128 KiB: 18 bytes cannot make 64 GiB.
    std::vector<u8> frame;
    put32(frame, 0xFD2FB528u);
    frame.push_back(0xE0);
    const u64 declared = 1ull << 36;
    for (int i = 0; i < 8; i++) {
        frame.push_back((u8)(declared >> (8 * i)));
    }
    const u32 block = 1u | (1u << 1) | ((128u * 1024u) << 3);
    frame.insert(frame.end(), {(u8)block, (u8)(block >> 8), (u8)(block >> 16), 'z'});
    ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), declared);

    TestArena arena(QV_MB(16));
    u32 size = 0;
    EXPECT_EQ(zstd_decompress_buffer(frame.data(), (u32)frame.size(), &arena.allocator, &size), nullptr);
    EXPECT_LT(arena_used(arena.arena), QV_MB(1));
}
