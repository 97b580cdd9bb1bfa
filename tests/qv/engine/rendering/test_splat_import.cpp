// Splat import: PLY and SPZ parsing and refusals, row conversion, the lane-stepped job, the cache file.
#include <gtest/gtest.h>

#include <list>

#include "qv/src/os/os_async_read.h"
#include "tests/qv/engine/rendering/splat_test_files.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

namespace {

struct SplatImportTest : ::testing::Test {
    void SetUp() override {
        // The jobs read rows asynchronously, so the read queue has to be up before the first one
        // begins.
        os_read_queue_init();
        dir = qv_test_make_temp_dir("splat_import");
    }
    std::string file(const char* name) const { return dir + "/" + name; }
    // Imports path on `lanes` lanes; the job (null when begin refused it) and its result in *result.
    SplatImport* import(const std::string& path, u32 format, u32 lanes, u32* result) {
        // The job is handed a bare pointer to the characters. A list never moves its strings when
        // it grows, so earlier jobs' paths stay valid until the fixture goes; a vector would move
        // short strings.
        paths.push_back(path);
        // A refused begin leaves nothing to step and is reported as 2, the value a failed job also
        // ends with.
        SplatImport* job = splat_import_begin(paths.back().c_str(), format, &arena.allocator);
        *result = job ? splat_test_run_import(job, lanes) : 2;
        return job;
    }
    TestLaneScope lane;
    // Jobs are allocated here and not released one by one, so a test can compare an earlier import
    // with a later one.
    TestArena arena{QV_MB(512)};
    std::string dir;
    std::list<std::string> paths;
};

// Copies what follows the cache header. The header is left out because it carries values that
// identify the source file, which may differ where the scene data is equal.
std::vector<u8> payload_of(const SplatImport* job) {
    const u8* p = job->output + SPLAT_CACHE_HEADER_BYTES;
    return std::vector<u8>(p, p + job->payload_size);
}

}  // namespace

TEST_F(SplatImportTest, PlyHeaderRefusals) {
    // Each header goes wrong in one place. The count 12x must not be read as 12, and the face
    // element is refused because it has 2 rows, which would lie between the header and the
    // vertices.
    const struct {
        std::string header;
        const char* message;
    } cases[] = {
        {"plx\nend_header\n", SPLAT_MSG_NOT_PLY},
        {"ply\nformat ascii 1.0\nend_header\n", SPLAT_MSG_PLY_FORMAT},
        {"ply\nformat binary_little_endian 1.0\nelement vertex 12x\nend_header\n", SPLAT_MSG_PLY_VERTEX_COUNT},
        {"ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty double x\nend_header\n",
         SPLAT_MSG_PLY_PROPERTY_TYPE},
        {"ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n", SPLAT_MSG_PLY_NO_END},
        {"ply\nformat binary_little_endian 1.0\nelement face 2\nproperty float a\nelement vertex 1\nend_header\n",
         "splat cook: ply element face has rows before the vertices"},
    };
    for (const auto& c : cases) {
        TestLogCapture log;
        SplatPlyLayout layout;
        EXPECT_FALSE(splat_ply_parse_header((const u8*)c.header.data(), c.header.size(), &layout)) << c.header;
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), c.message) << c.header;
    }
}

// Only the vertex element's properties make up the row; a later element does not widen it.
TEST_F(SplatImportTest, PlyLayoutCountsOnlyVertexProperties) {
    // The text also mixes in what a tolerant parser has to take: CRLF line ends, a comment, two
    // spaces before a name, float32 for float, and an element ahead of the vertices, which is
    // allowed because it has 0 rows.
    const std::string h =
        "ply\r\nformat binary_little_endian 1.0\r\ncomment made by hand\r\nelement empty 0\r\n"
        "element vertex 3\r\nproperty float  x\r\nproperty float32 y\r\nproperty float f_rest_44\r\n"
        "property float f_rest_45\r\nelement extra 5\r\nproperty float q\r\nproperty float r\r\nend_header\r\n";
    SplatPlyLayout l;
    ASSERT_TRUE(splat_ply_parse_header((const u8*)h.data(), h.size() + 100, &l));
    EXPECT_EQ(l.property_count, 4u);
    // Four properties of 4 bytes each. The ignored f_rest_45 still takes its place in the row,
    // while q and r would have made it 24.
    EXPECT_EQ(l.row_size, 16u);
    EXPECT_EQ(l.vertex_count, 3u);
    EXPECT_EQ(l.data_offset, (u32)h.size());
    // The layout stores each property's index within the row, so x is 0, y is 1 and f_rest_44 is
    // 2.
    EXPECT_EQ(l.required[0], 0);
    EXPECT_EQ(l.required[1], 1);
    EXPECT_EQ(l.f_rest[44], 2);
    // The count follows the highest accepted index, 44 + 1, and not the number of f_rest
    // properties the header happens to declare.
    EXPECT_EQ(l.f_rest_count, 45u);  // f_rest_45 is ignored
}

TEST_F(SplatImportTest, PlyDegreeAndChecks) {
    std::vector<TestSplat> one(1, TestSplat{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, {1, 0, 0, 0}});
    // Degree d needs 3 * ((d + 1)^2 - 1) coefficients beyond the constant one: 9, 24 and 45. The
    // cases sit on both sides of each threshold, and a count in between falls back to the lower
    // degree, so 23 gives 1.
    const struct {
        u32 f_rest;
        u32 degree;
    } cases[] = {{0, 0}, {8, 0}, {9, 1}, {23, 1}, {24, 2}, {44, 2}, {45, 3}};
    for (const auto& c : cases) {
        const std::vector<u8> bytes = splat_test_ply(one, c.f_rest);
        SplatPlyLayout l;
        ASSERT_TRUE(splat_ply_parse_header(bytes.data(), bytes.size(), &l));
        TestLogCapture log;
        // No degree is 99, so an output that was never written would show.
        u32 degree = 99;
        ASSERT_TRUE(splat_ply_check(&l, bytes.size(), &degree));
        EXPECT_EQ(degree, c.degree) << c.f_rest;
        EXPECT_TRUE(log.has(LOG_INFO, "rendering",
                            "splat import: ply declares " + std::to_string(c.f_rest) + " f_rest properties -> sh degree " +
                                std::to_string(c.degree)));
        // One byte short of the rows is refused.
        log.clear();
        EXPECT_FALSE(splat_ply_check(&l, bytes.size() - 1, &degree));
        EXPECT_EQ(log.count(LOG_ERROR, "splat import: ply truncated. need "), 1);
    }
    // This header parses, since its syntax is sound; the absent properties come to light in
    // splat_ply_check. The 1000 bytes passed there far exceed the single 4-byte row, so truncation
    // cannot be the reason for the refusal.
    const std::string missing = "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n";
    SplatPlyLayout l;
    ASSERT_TRUE(splat_ply_parse_header((const u8*)missing.data(), missing.size(), &l));
    TestLogCapture log;
    u32 degree;
    EXPECT_FALSE(splat_ply_check(&l, 1000, &degree));
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), SPLAT_MSG_PLY_MISSING);
}

TEST_F(SplatImportTest, SizeCaps) {
    SplatSceneSizes z;
    EXPECT_TRUE(splat_import_size_check(SPLAT_MAX_SPLATS, 1, &z));
    // The largest scene fills the block cap exactly, so one splat more opens block 8193 and is
    // refused.
    EXPECT_EQ(z.block_count, 8192u);
    TestLogCapture log;
    EXPECT_FALSE(splat_import_size_check(SPLAT_MAX_SPLATS + 1, 0, &z));
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), "splat import: 8193 blocks exceeds the runtime cap of 8192");
}

TEST_F(SplatImportTest, SpzContainerRefusals) {
    // This one is not gzip at all: the bare magic is followed by the version, which the message
    // repeats.
    std::vector<u8> ngsp = {'N', 'G', 'S', 'P', 4, 0, 0, 0, 0, 0, 0, 0};
    std::vector<u8> good = splat_test_gzip(splat_test_spz_raw(4, 2));
    std::vector<u8> bad_crc = good;
    // A gzip stream ends with the CRC in 4 bytes and then the uncompressed size in 4 bytes. Eight
    // bytes from the end is therefore the first CRC byte, and flipping one bit leaves the
    // compressed data intact but the checksum wrong.
    bad_crc[bad_crc.size() - 8] ^= 1;
    std::vector<u8> huge = good;
    // The declared size is replaced by 4294967280, which must be refused as too large for any
    // permitted scene.
    const u32 big = 0xFFFFFFF0u;
    memcpy(huge.data() + huge.size() - 4, &big, 4);
    std::vector<u8> zero = good;
    memset(zero.data() + zero.size() - 4, 0, 4);
    // Flag 8 announces a zero-terminated file name after the 10-byte header, but no zero follows,
    // so the search for its end must stop at the end of the data.
    std::vector<u8> no_name_end = {31, 139, 8, 8, 0, 0, 0, 0, 0, 255, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    // Flag 4 announces an extra field with a two-byte length. The length here is 65535, far beyond
    // the 8 bytes that remain.
    std::vector<u8> extra_overrun = {31, 139, 8, 4, 0, 0, 0, 0, 0, 255, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const std::vector<u8>* bytes;
        std::string message;
    } cases[] = {
        {&ngsp, "splat cook: spz version 4 uses zstd streams and is not supported (gzip-wrapped v2/v3 only)"},
        {&bad_crc, SPLAT_MSG_SPZ_CRC},
        {&huge, "splat cook: spz declares 4294967280 uncompressed bytes, more than 33554432 points need"},
        {&zero, SPLAT_MSG_SPZ_ZERO},
        {&no_name_end, SPLAT_MSG_SPZ_GZIP_HEADER},
        {&extra_overrun, SPLAT_MSG_SPZ_GZIP_HEADER},
    };
    for (const auto& c : cases) {
        TestLogCapture log;
        u8* data;
        u32 size;
        EXPECT_FALSE(splat_spz_inflate(c.bytes->data(), c.bytes->size(), &arena.allocator, &data, &size));
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), c.message);
    }
    u8* data;
    u32 size;
    ASSERT_TRUE(splat_spz_inflate(good.data(), good.size(), &arena.allocator, &data, &size));
    // A 16-byte header and 19 bytes for each of the 4 version 2 points, 92 in all.
    EXPECT_EQ(size, 16u + 4u * 19u);
}

TEST_F(SplatImportTest, SpzHeaderRefusals) {
    std::vector<u8> v4 = splat_test_spz_raw(2, 4);
    std::vector<u8> sh = splat_test_spz_raw(2, 3, 1);
    std::vector<u8> short_payload = splat_test_spz_raw(2, 3);
    // Version 3 takes 20 bytes per point, so two points need 40 after the 16-byte header and this
    // leaves 39.
    short_payload.pop_back();
    std::vector<u8> magic = splat_test_spz_raw(2, 2);
    magic[0] = 'X';
    // The first case is 15 zero bytes, one short of a header, so it must fail on length before the
    // magic is looked at.
    const struct {
        std::vector<u8> bytes;
        std::string message;
    } cases[] = {
        {std::vector<u8>(15, 0), SPLAT_MSG_SPZ_HEADER},
        {magic, SPLAT_MSG_SPZ_MAGIC},
        {v4, "splat cook: unsupported spz version 4"},
        {sh, "splat cook: spz sh degree 1 not supported yet"},
        {short_payload, "splat cook: spz truncated payload. need 40, have 39"},
    };
    for (const auto& c : cases) {
        TestLogCapture log;
        SplatSpzLayout l;
        EXPECT_FALSE(splat_spz_parse(c.bytes.data(), (u32)c.bytes.size(), &l));
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), c.message);
    }
}

// A PLY scene imports on 1, 4 and 16 lanes into the same payload and frame, with its splats in
// Morton order, converted into the packed frame and quantised within their chunks.
TEST_F(SplatImportTest, PlyImportSameOnEveryLaneCount) {
    const std::vector<TestSplat> cloud = splat_test_cloud(5000);
    splat_test_write(file("cloud.ply"), splat_test_ply(cloud, 9));
    std::vector<u8> first;
    SplatSceneFrame frame0{};
    for (u32 lanes : {1u, 4u, 16u}) {
        // Each lane count gets its own copy under its own name. A finished import leaves a cache
        // file behind, and a second import of the same path would be answered from it without
        // running the conversion.
        const std::string copy = file(("cloud" + std::to_string(lanes) + ".ply").c_str());
        splat_test_write(copy, splat_test_ply(cloud, 9));
        u32 result;
        SplatImport* job = import(copy, SPLAT_SRC_PLY, lanes, &result);
        ASSERT_EQ(result, 1u) << lanes;
        EXPECT_FALSE(job->from_cache);
        EXPECT_EQ(job->splat_count, 5000u);
        // Records are padded to whole chunks of 256: 5000 splats need 20 chunks, which is 5120
        // records.
        EXPECT_EQ(job->record_count, 5120u);
        EXPECT_EQ(job->chunk_count, 20u);
        EXPECT_EQ(job->block_count, 2u);
        EXPECT_EQ(job->sh_degree, 1u);
        // 12 bytes per block, 48 per chunk and 72 per record at degree 1, 369624 in all.
        EXPECT_EQ(job->payload_size, 2u * 12 + 20u * 48 + 5120u * 72);
        EXPECT_EQ(splat_import_progress(job), 1.0f);
        EXPECT_STREQ(splat_import_state_name(job), "done");
        if (first.empty()) {
            // The run on one lane is the reference for the runs on 4 and 16.
            first = payload_of(job);
            frame0 = job->frame;
        } else {
            EXPECT_TRUE(payload_of(job) == first) << lanes;
            EXPECT_EQ(memcmp(&job->frame, &frame0, sizeof frame0), 0) << lanes;
        }
        // Every splat appears once: decode them and match the sources by position.
        std::vector<u32> seen(cloud.size(), 0);
        // The loop ends at splat_count, so the 120 padding records are not matched against the
        // cloud. A record is quantised within its chunk and can be decoded only with chunk v /
        // 256.
        for (u32 v = 0; v < job->splat_count; ++v) {
            const SplatDecoded d = splat_decode_record(&job->records[v], &job->chunks[v / 256]);
            u32 best = 0;
            f32 best_d = 1e30f;
            for (u32 i = 0; i < cloud.size(); ++i) {
                // The packed frame negates the source's y and z, so those differences are sums.
                const f32 dx = d.position.x - cloud[i].pos[0], dy = d.position.y + cloud[i].pos[1],
                          dz = d.position.z + cloud[i].pos[2];
                const f32 dd = dx * dx + dy * dy + dz * dz;
                if (dd < best_d) best_d = dd, best = i;
            }
            // Morton order has shuffled the splats, so the nearest source stands for the identity.
            // A lost splat leaves a 0 here and a duplicated one a 2.
            ++seen[best];
            // The file holds opacity as a logit and colour as the constant harmonic's coefficient;
            // records hold the sigmoid of the first and 0.2820948 * f_dc + 0.5 for the second.
            EXPECT_NEAR(d.opacity, 1.0f / (1.0f + expf(-cloud[best].opacity_logit)), 1e-4f);
            EXPECT_NEAR(d.colour.x, 0.2820948f * cloud[best].f_dc[0] + 0.5f, 2e-3f);
            if (v == 0) {
                EXPECT_EQ(job->sh_records[0], splat_sh_quantize(-0.25f / 9.0f));  // sign of coefficient 0
            }
        }
        for (u32 i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1u) << i;
        // The ground plane (source y = 0, content at source y < 0) is found: up is +y in the packed frame.
        EXPECT_GT(job->frame.normal.y, 0.99f);
        EXPECT_NEAR(job->frame.offset, 0.0f, 0.05f);
        EXPECT_GT(job->frame.confidence, 0.4f);
        EXPECT_TRUE(job->frame.has_view);
    }
}

TEST_F(SplatImportTest, SpzImportVersions) {
    for (u32 version : {2u, 3u}) {
        const std::string path = file(("points" + std::to_string(version) + ".spz").c_str());
        splat_test_write(path, splat_test_gzip(splat_test_spz_raw(300, version, 0, 1), "points.spz"));
        u32 result;
        SplatImport* job = import(path, SPLAT_SRC_SPZ, 4, &result);
        ASSERT_EQ(result, 1u);
        EXPECT_EQ(job->splat_count, 300u);
        EXPECT_TRUE(job->antialiased);
        // The last of the 300 points lies at x = 299 / 16 = 18.6875. Sixteenths of this size are
        // exact in a float, so plain equality holds.
        EXPECT_EQ(job->bounds_max.x, 299.0f / 16.0f);
        EXPECT_EQ(job->bounds_min.y, -2.0f * 299.0f / 16.0f);  // y flipped
        const SplatDecoded d = splat_decode_record(&job->records[0], &job->chunks[0]);
        EXPECT_NEAR(d.log_scale.x, -4.0f, 1e-5f);
        // Identity source rotation becomes the half turn about X: (1, 0, 0, 0) in (x, y, z, w).
        EXPECT_NEAR(fabsf(d.rotation[0]), 1.0f, 0.01f);
        // A colour byte of 128 decodes to about 0.504, close to mid grey.
        EXPECT_NEAR(d.colour.x, 128 * 0.0073750275f - 0.44031602f, 1e-3f);
    }
}

TEST_F(SplatImportTest, EmptySpzSceneAndMissingFile) {
    splat_test_write(file("empty.spz"), splat_test_gzip(splat_test_spz_raw(0, 2)));
    u32 result;
    SplatImport* job = import(file("empty.spz"), SPLAT_SRC_SPZ, 2, &result);
    ASSERT_EQ(result, 1u);
    // A scene without splats is a success with zero counts, not a failure.
    EXPECT_EQ(job->splat_count, 0u);
    EXPECT_EQ(job->chunk_count, 0u);
    EXPECT_EQ(job->block_count, 0u);
    // The cache file is the 160-byte header alone. job->path still names the source after a full
    // import; after a hit it names the cache file, and deriving a cache path from it would give a
    // different one.
    EXPECT_EQ(os_file_size(splat_cache_path(job->path, &arena.allocator)), 160u);
    // Its 160-byte cache file is never a hit.
    job = import(file("empty.spz"), SPLAT_SRC_SPZ, 2, &result);
    ASSERT_EQ(result, 1u);
    EXPECT_FALSE(job->from_cache);

    TestLogCapture log;
    const std::string missing = file("nothing.ply");
    // A missing file is refused by begin itself, so there is no job. Stepping null reports failure
    // and its state name is idle, which lets a caller go on without a null check of its own.
    EXPECT_EQ(splat_import_begin(missing.c_str(), SPLAT_SRC_PLY, &arena.allocator), nullptr);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), "splat import: " + missing + " does not exist");
    EXPECT_EQ(splat_import_step(nullptr), 2u);
    EXPECT_STREQ(splat_import_state_name(nullptr), "idle");
}

TEST_F(SplatImportTest, RefusedFileFailsTheJob) {
    std::vector<u8> big(SPLAT_IMPORT_HEADER_READ + 100, ' ');
    // The opening lines are valid, so the refusal can come from nothing but the end marker lying
    // out of reach.
    const char* start = "ply\nformat binary_little_endian 1.0\n";
    memcpy(big.data(), start, strlen(start));
    const char* tail = "\nend_header\n";
    memcpy(big.data() + big.size() - strlen(tail), tail, strlen(tail));  // the end lies past the first 1 MiB
    splat_test_write(file("late.ply"), big);
    TestLogCapture log;
    u32 result;
    SplatImport* job = import(file("late.ply"), SPLAT_SRC_SPLAT, 2, &result);  // format 2 reads PLY
    EXPECT_EQ(result, 2u);
    // Unlike a missing file, this one gets a job: begin accepts it and the header is refused while
    // stepping.
    EXPECT_STREQ(splat_import_state_name(job), "failed");
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", SPLAT_MSG_PLY_NO_END));
}

TEST_F(SplatImportTest, CacheHitAndInvalidation) {
    const std::vector<TestSplat> cloud = splat_test_cloud(700, 3);
    const std::string path = file("scene.ply");
    splat_test_write(path, splat_test_ply(cloud));
    u32 result;
    SplatImport* fresh = import(path, SPLAT_SRC_PLY, 4, &result);
    ASSERT_EQ(result, 1u);
    const char* cache = splat_cache_path(path.c_str(), &arena.allocator);
    // The file is the payload behind its 160-byte header.
    EXPECT_EQ(os_file_size(cache), (u64)fresh->payload_size + 160);
    {
        TestLogCapture log;
        SplatImport* hit = import(path, SPLAT_SRC_PLY, 4, &result);
        ASSERT_EQ(result, 1u);
        EXPECT_TRUE(hit->from_cache);
        EXPECT_STREQ(hit->path, cache);
        EXPECT_TRUE(payload_of(hit) == payload_of(fresh));
        EXPECT_EQ(memcmp(&hit->frame, &fresh->frame, sizeof hit->frame), 0);
        // Equal payload bytes do not show that the job's record pointer was set into the loaded
        // data, so one record is read through it as well.
        EXPECT_EQ(hit->records[5].packed_rotation, fresh->records[5].packed_rotation);
        EXPECT_EQ(log.count(LOG_INFO, "splat import: cache hit, 700 splats, "), 1);
    }
    // Touching the source forces a full import.
    OsFileInfo info;
    os_file_stat(&info, path.c_str());
    // The bytes and the size stay as they were; the changed time alone must make the cache file
    // stale.
    ASSERT_TRUE(os_file_set_mtime(path.c_str(), info.mtime + 5000000));
    SplatImport* again = import(path, SPLAT_SRC_PLY, 4, &result);
    ASSERT_EQ(result, 1u);
    EXPECT_FALSE(again->from_cache);
    // Another spelling of the same file has its own cache file.
    const std::string other = dir + "/./scene.ply";
    EXPECT_STRNE(splat_cache_path(other.c_str(), &arena.allocator), cache);
}

// A header that passes the magic, version, source and size checks is still refused when its counts
// do not describe its payload.
TEST_F(SplatImportTest, CacheHeaderCountsChecked) {
    // The job is filled by hand with the sizes of a 300-splat scene, so the header can be checked
    // without an import or a file.
    SplatImport job{};
    job.sh_degree = 0;
    job.splat_count = 300;
    const SplatSceneSizes z = splat_scene_sizes(300, 0);
    job.record_count = z.record_count;
    job.chunk_count = z.chunk_count;
    job.block_count = z.block_count;
    job.payload_size = z.payload_size;
    u8 h[160];
    splat_cache_fill_header(&job, 1234, 5678, h);
    EXPECT_TRUE(splat_cache_header_valid(h, z.payload_size + 160ull, 1234, 5678));
    // One of the two source values is off by one, then the file size is.
    EXPECT_FALSE(splat_cache_header_valid(h, z.payload_size + 160ull, 1234, 5679));
    EXPECT_FALSE(splat_cache_header_valid(h, z.payload_size + 161ull, 1234, 5678));
    // Each entry overwrites one 4-byte field in a new copy of the good header. The file size and
    // source values passed in still match, so the refusal has to come from the changed field. The
    // 768 is a whole number of chunks, yet 300 splats take 512 records.
    const struct {
        u32 offset;
        u32 value;
    } corrupt[] = {{32, 768}, {36, 1}, {40, 2}, {44, 100000000}, {12, 4}, {8, 1}};
    for (const auto& c : corrupt) {
        u8 bad[160];
        memcpy(bad, h, 160);
        memcpy(bad + c.offset, &c.value, 4);
        EXPECT_FALSE(splat_cache_header_valid(bad, z.payload_size + 160ull, 1234, 5678)) << c.offset;
    }
    // The path: the stem without its extension and the hash of the exact spelling.
    const char* p = splat_cache_path("some/dir\\scan.v2.ply", &arena.allocator);
    EXPECT_NE(strstr(p, "/splatcache/scan.v2_"), nullptr) << p;
    EXPECT_NE(strstr(p, ".splatcache"), nullptr);
    const char* q = splat_cache_path("noext", &arena.allocator);
    EXPECT_NE(strstr(q, "/splatcache/noext_"), nullptr) << q;
}

// Orientation: too few splats leave the frame zero; a scene all on one plane has no majority side.
TEST_F(SplatImportTest, OrientationEdgeCases) {
    for (u32 n : {63u, 400u}) {
        std::vector<TestSplat> flat = splat_test_cloud(n);
        // With every source y at 0 the splats form a plane with nothing above or below it, so
        // which way is up cannot be told.
        for (TestSplat& s : flat) s.pos[1] = 0.0f;
        splat_test_write(file("flat.ply"), splat_test_ply(flat));
        u32 result;
        SplatImport* job = import(file("flat.ply"), SPLAT_SRC_PLY, 4, &result);
        ASSERT_EQ(result, 1u);
        const SplatSceneFrame zero{};
        // Comparing the whole struct covers the normal, offset, confidence and view flag at once.
        EXPECT_EQ(memcmp(&job->frame, &zero, sizeof zero), 0) << n;
    }
}

// A file that shrinks after the job started: the rows' asynchronous read comes back short and
// the job fails instead of decoding missing rows.
TEST_F(SplatImportTest, ShortReadWhileDecodingFails) {
    const std::string path = file("shrinks.ply");
    const std::vector<u8> bytes = splat_test_ply(splat_test_cloud(20000));
    // The file must reach past the first header read, or there would be no later rows to lose.
    ASSERT_GT(bytes.size(), (size_t)SPLAT_IMPORT_HEADER_READ + 1000);
    splat_test_write(path, bytes);
    // This repeats the fixture's import by hand because the file has to change between begin and
    // the first step.
    paths.push_back(path);
    SplatImport* job = splat_import_begin(paths.back().c_str(), SPLAT_SRC_PLY, &arena.allocator);
    ASSERT_NE(job, nullptr);
    // The cut keeps the whole header read and 500 bytes more, so the header still parses and the
    // rows are what come up short.
    splat_test_write(path, std::vector<u8>(bytes.begin(), bytes.begin() + SPLAT_IMPORT_HEADER_READ + 500));
    TestLogCapture log;
    EXPECT_EQ(splat_test_run_import(job, 4), 2u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", "splat import: short read on " + path));
    EXPECT_EQ(job->state, (u32)SPLAT_IMPORT_FAILED);
}
