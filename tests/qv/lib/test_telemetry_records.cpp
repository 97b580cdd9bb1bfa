/*
 * Checks the binary format of telemetry batches in both directions. One test writes a batch
 * through begin, append and finish, compares it byte for byte with a hand-built one, then parses
 * it and walks its records with a cursor. Others feed the parser raw batches the builder would
 * refuse, or push the builder to its limits on record count, payload size and total size. The
 * remaining tests encode single events and decode them into fields, including cut, overlong and
 * unknown payloads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/lib/telemetry_records.h"

// Lowest byte first, written with shifts so that the expected bytes do not depend on the machine's
// own byte order. n may be at most 8, as a longer shift of a u64 is undefined.
static std::vector<u8> le(u64 v, int n) {
    std::vector<u8> out;
    for (int i = 0; i < n; i++) out.push_back((u8)(v >> (8 * i)));
    return out;
}

static void cat(std::vector<u8>& a, const std::vector<u8>& b) { a.insert(a.end(), b.begin(), b.end()); }

// The ids are made of differing bytes, so swapped fields or a reversed byte order cannot go
// unnoticed in the byte comparison.
static TelemetryBatchInfo sample_info() {
    TelemetryBatchInfo info = {};
    info.build_kind = TELEMETRY_BUILD_TEST;
    info.app_kind = TELEMETRY_APP_GAME_DEV;
    info.machine_id = 0x1122334455667788ull;
    info.session_id = 0xA1B2C3D4E5F60718ull;
    info.engine_sha = 0x0123456789ABCDEFull;
    info.batch_start_ms = 1700000000123ull;
    return info;
}

TEST(TelemetryRecords, BatchBytesExactly) {
    u8 buf[256];
    TelemetryBatchBuilder b;
    const TelemetryBatchInfo info = sample_info();
    ASSERT_TRUE(telemetry_batch_begin(&b, buf, sizeof buf, &info));
    const TelemetrySessionEnd end = {5000, -3};
    u8 payload[16];
    const u16 n = telemetry_encode_session_end(payload, sizeof payload, &end);
    // Two 32-bit fields, one unsigned and one signed, without padding.
    ASSERT_EQ(n, 8);
    ASSERT_TRUE(telemetry_batch_append(&b, TELEMETRY_KIND_SESSION_END, 42, payload, n));
    ASSERT_TRUE(telemetry_batch_append(&b, TELEMETRY_KIND_BOOT, 0x01020304, nullptr, 0));
    const u32 length = telemetry_batch_finish(&b);

    // The header is 52 bytes: the magic, the version and the two kinds take 8, five 64-bit values
    // take 40, and the record count and a reserved u16 take 4.
    std::vector<u8> want = {'Q', 'V', 'T', 'L', 1, 0, 1, 2};
    cat(want, le(0, 8));
    cat(want, le(info.machine_id, 8));
    cat(want, le(info.session_id, 8));
    cat(want, le(info.engine_sha, 8));
    cat(want, le(info.batch_start_ms, 8));
    cat(want, le(2, 2));
    cat(want, le(0, 2));
    // A record starts with 8 bytes: kind and payload length as u16, then the time as u32. Here
    // that is kind 4, length 8, 42 ms.
    cat(want, {4, 0, 8, 0, 42, 0, 0, 0});
    cat(want, le(5000, 4));
    // The cast gives -3 its two's complement form, FD FF FF FF on the wire.
    cat(want, le((u32)-3, 4));
    // A record without payload is just its header, which brings the batch to 52 + 16 + 8 = 76
    // bytes.
    cat(want, {1, 0, 0, 0, 4, 3, 2, 1});
    ASSERT_EQ(length, want.size());
    EXPECT_EQ(std::vector<u8>(buf, buf + length), want);

    TelemetryBatchView view;
    ASSERT_TRUE(telemetry_batch_parse(buf, length, &view));
    EXPECT_EQ(view.record_count, 2);
    EXPECT_EQ(view.info.session_id, info.session_id);
    EXPECT_EQ(view.info.batch_start_ms, info.batch_start_ms);
    EXPECT_EQ(view.records_length, length - 52);
    // The cursor must start at 0 and is moved on by each successful call. The call returns false
    // once the records are used up, which ends a loop over them.
    u32 cursor = 0;
    TelemetryRecord r;
    ASSERT_TRUE(telemetry_batch_next_record(&view, &cursor, &r));
    EXPECT_EQ(r.kind, TELEMETRY_KIND_SESSION_END);
    EXPECT_EQ(r.ms, 42u);
    TelemetryFieldValue f[4];
    ASSERT_EQ(telemetry_record_decode(&r, f, 4), 2);
    EXPECT_EQ(f[0].value, 5000u);
    EXPECT_EQ(f[1].signed_value, -3);
    ASSERT_TRUE(telemetry_batch_next_record(&view, &cursor, &r));
    EXPECT_EQ(r.ms, 0x01020304u);
    EXPECT_FALSE(telemetry_batch_next_record(&view, &cursor, &r));
}

// Builds a raw batch of the given records' payload lengths (kind 1) with a header count.
static std::vector<u8> raw_batch(u32 count, const std::vector<u32>& payloads, u8 build_kind = 0, u8 app_kind = 0) {
    std::vector<u8> b = {'Q', 'V', 'T', 'L', 1, 0, build_kind, app_kind};
    // Zero-fills the rest of the header, so ids and the reserved bytes are 0 and only the count at
    // bytes 48 and 49 is set afterwards.
    b.resize(52, 0);
    b[48] = (u8)count;
    b[49] = (u8)(count >> 8);
    for (u32 n : payloads) {
        cat(b, {1, 0, (u8)n, (u8)(n >> 8), 0, 0, 0, 0});
        // The filler does not have to make sense for kind 1: parsing checks the framing and leaves
        // the payload to the decoder.
        b.resize(b.size() + n, 'x');
    }
    return b;
}

// The refused rows each break one rule, and most limits come as a pair with the last accepted
// value beside the first refused one. The count must match the records exactly in both directions,
// and no byte may follow the last record.
TEST(TelemetryRecords, ParseRules) {
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        bool ok;
    };
    std::vector<u8> trailing = raw_batch(0, {});
    trailing.push_back(0);
    std::vector<u8> bad_magic = raw_batch(0, {});
    bad_magic[0] = 'X';
    std::vector<u8> bad_version = raw_batch(0, {});
    bad_version[4] = 2;
    std::vector<u8> reserved = raw_batch(0, {});
    reserved[50] = 1;
    // Empty payloads keep this at 52 + 4096 * 8 = 32820 bytes, so the row tests the count limit
    // and not the size limit.
    const std::vector<u8> many = raw_batch(4096, std::vector<u32>(4096, 0));
    std::vector<u8> short_header = raw_batch(0, {});
    short_header.pop_back();
    std::vector<u8> too_many = raw_batch(4097, std::vector<u32>(4097, 0));
    const Case cases[] = {
        {"empty batch", raw_batch(0, {}), true},
        {"trailing byte", trailing, false},
        {"magic", bad_magic, false},
        {"version", bad_version, false},
        {"reserved u16", reserved, false},
        {"build kind 2", raw_batch(0, {}, 2, 0), true},
        {"build kind 3", raw_batch(0, {}, 3, 0), false},
        {"app kind 4", raw_batch(0, {}, 0, 4), true},
        {"app kind 5", raw_batch(0, {}, 0, 5), false},
        {"payload 4096", raw_batch(1, {4096}), true},
        {"payload 4097", raw_batch(1, {4097}), false},
        {"count 4096", many, true},
        {"count 4097", too_many, false},
        {"count above records", raw_batch(2, {3}), false},
        {"count below records", raw_batch(1, {3, 3}), false},
        {"short header", short_header, false},
    };
    for (const Case& c : cases) {
        TelemetryBatchView v;
        EXPECT_EQ((bool)telemetry_batch_parse(c.bytes.data(), (u32)c.bytes.size(), &v), c.ok) << c.what;
    }
    EXPECT_FALSE(telemetry_batch_parse(nullptr, 52, nullptr));
}

TEST(TelemetryRecords, BuilderLimits) {
    // The spare 1024 bytes ensure that the batch limit, not the end of the buffer, stops the
    // builder in the last part.
    std::vector<u8> buf(TELEMETRY_MAX_BATCH_BYTES + 1024);
    TelemetryBatchBuilder b;
    // One byte less than the header needs. A null info is accepted, as the next call shows.
    EXPECT_FALSE(telemetry_batch_begin(&b, buf.data(), 51, nullptr));
    EXPECT_TRUE(b.overflow);
    ASSERT_TRUE(telemetry_batch_begin(&b, buf.data(), (u32)buf.size(), nullptr));
    for (u32 i = 0; i < 4096; i++) ASSERT_TRUE(telemetry_batch_append(&b, 1, i, nullptr, 0)) << i;
    EXPECT_FALSE(telemetry_batch_can_append(&b, 0));
    EXPECT_FALSE(telemetry_batch_append(&b, 1, 0, nullptr, 0));
    EXPECT_TRUE(b.overflow);
    // Once the flag is set the batch is void: finish returns 0 even though 4096 records were
    // stored.
    EXPECT_EQ(telemetry_batch_finish(&b), 0u);

    // A payload of 4097 bytes, and the room of the capacity, each set the flag.
    u8 payload[4097] = {};
    // Beginning again resets the builder after an overflow. The capacity is exactly one record
    // with the largest payload, so afterwards not even an empty record fits.
    ASSERT_TRUE(telemetry_batch_begin(&b, buf.data(), 52 + 8 + 4096, nullptr));
    // Asking does not set the flag: the append that follows still succeeds.
    EXPECT_FALSE(telemetry_batch_can_append(&b, 4097));
    EXPECT_TRUE(telemetry_batch_append(&b, 1, 0, payload, 4096));
    EXPECT_FALSE(telemetry_batch_append(&b, 1, 0, nullptr, 0));
    EXPECT_EQ(telemetry_batch_finish(&b), 0u);

    // The whole batch stays within 256 KiB even with a larger buffer.
    ASSERT_TRUE(telemetry_batch_begin(&b, buf.data(), (u32)buf.size(), nullptr));
    u32 appended = 0;
    while (telemetry_batch_can_append(&b, 4096)) appended += telemetry_batch_append(&b, 1, 0, payload, 4096);
    // With 256 KiB this is 262092 / 4104, rounded down to 63 records.
    EXPECT_EQ(appended, (TELEMETRY_MAX_BATCH_BYTES - 52) / (4096 + 8));
    const u32 n = telemetry_batch_finish(&b);
    EXPECT_LE(n, TELEMETRY_MAX_BATCH_BYTES);
    // The view may be null when only the verdict is wanted.
    EXPECT_TRUE(telemetry_batch_parse(buf.data(), n, nullptr));
}

TEST(TelemetryRecords, SessionStartTextsAndDecode) {
    u8 out[4096];
    TelemetrySessionStart e = {};
    e.app_kind = TELEMETRY_APP_GAME_DEV;
    e.cpu_cores = 8;
    // Null and empty texts: the fixed part (30 bytes) and 14 zero lengths.
    EXPECT_EQ(telemetry_encode_session_start(out, sizeof out, &e), 30 + 14);
    e.engine_version = "0.6.0.002-beta";
    EXPECT_EQ(telemetry_encode_session_start(out, sizeof out, &e), 30 + 14 + 14);
    // A length is stored in one byte, so a text of 300 characters is cut to 255 and the encoder
    // does not fail.
    const std::string long_text(300, 'g');
    e.gpu_name = long_text.c_str();
    const u16 n = telemetry_encode_session_start(out, sizeof out, &e);
    EXPECT_EQ(n, 30 + 14 + 14 + 255);
    // Any capacity short of the whole payload gives nothing.
    EXPECT_EQ(telemetry_encode_session_start(out, n - 1, &e), 0);

    TelemetryRecord r = {TELEMETRY_KIND_SESSION_START, n, 0, out};
    TelemetryFieldValue f[23];
    // An array one entry too small is an error, not a partial decode, so callers must size it for
    // the event's full field count.
    EXPECT_EQ(telemetry_record_decode(&r, f, 22), -1);
    ASSERT_EQ(telemetry_record_decode(&r, f, 23), 23);
    EXPECT_STREQ(f[0].text, "game_dev");
    EXPECT_EQ(f[4].value, 8u);
    // Encoded texts are read with their length because the payload stores no terminator after
    // them.
    EXPECT_EQ(std::string(f[10].text, f[10].text_length), "0.6.0.002-beta");
    EXPECT_EQ(std::string(f[16].text, f[16].text_length), std::string(255, 'g'));
    EXPECT_STREQ(f[16].desc->name, "gpu_name");
}

TEST(TelemetryRecords, DecodeEdges) {
    TelemetryFieldValue f[16];
    u8 end[12] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9, 9, 9};
    TelemetryRecord r = {TELEMETRY_KIND_SESSION_END, 6, 0, end};
    // Six bytes end inside the second field, which makes the record invalid.
    EXPECT_EQ(telemetry_record_decode(&r, f, 16), -1);
    // Extra bytes after the known fields are ignored, so a longer payload of the same kind still
    // yields its two fields.
    r.length = 12;
    ASSERT_EQ(telemetry_record_decode(&r, f, 16), 2);
    EXPECT_EQ(f[1].signed_value, -1);
    // A kind without a schema decodes to 0 fields, which is distinct from the -1 of a damaged
    // payload.
    r.kind = 13;
    EXPECT_EQ(telemetry_record_decode(&r, f, 16), 0);
    r.kind = 0;
    EXPECT_EQ(telemetry_record_decode(&r, f, 16), 0);

    // An enumeration index past its list reads as "unknown".
    u8 bf[16];
    // The 7 is a boolean and the 9 an index past the end of the target list; the encoder stores
    // the index unchecked and the decoder copes with it.
    const TelemetryBuildFinished e = {10, 7, 9, "link"};
    const u16 n = telemetry_encode_build_finished(bf, sizeof bf, &e);
    ASSERT_EQ(n, 6 + 1 + 4);
    EXPECT_EQ(bf[4], 1);  // booleans are written as 1
    r = TelemetryRecord{TELEMETRY_KIND_BUILD_FINISHED, n, 0, bf};
    ASSERT_EQ(telemetry_record_decode(&r, f, 16), 4);
    EXPECT_STREQ(f[2].text, "unknown");
    EXPECT_STREQ(telemetry_target_name(4), "linux");
    EXPECT_STREQ(telemetry_app_kind_name(5), "unknown");
    EXPECT_STREQ(telemetry_build_kind_name(2), "publish");
    EXPECT_EQ(telemetry_event_schema(12)->field_count, 7);
    EXPECT_EQ(telemetry_event_schema(0), nullptr);
}

// The fixed part of each kind ends where its first text begins.
TEST(TelemetryRecords, FixedPartsOfEveryEncoder) {
    // The events are zeroed, so their texts are null and each adds a single zero length byte.
    // Adding a field to an event therefore changes its row. The encoders share one output buffer
    // because just the returned lengths are compared.
    u8 out[4096];
    const TelemetryBoot boot = {};
    const TelemetryBuildFinished bf = {};
    const TelemetryCliCommand cli = {};
    const TelemetryBuild build = {};
    const TelemetryRun run = {};
    const TelemetryCrash crash = {};
    const TelemetryFunnel funnel = {};
    const TelemetryToolLaunched tool = {};
    const TelemetryPublish publish = {};
    struct Case {
        const char* kind;
        u16 got;
        u32 fixed;
        u32 length_bytes;
    };
    const Case cases[] = {
        {"boot", telemetry_encode_boot(out, 4096, &boot), 4, 1},
        {"build_finished", telemetry_encode_build_finished(out, 4096, &bf), 6, 1},
        {"cli_command", telemetry_encode_cli_command(out, 4096, &cli), 9, 3},
        {"build", telemetry_encode_build(out, 4096, &build), 36, 2},
        {"run", telemetry_encode_run(out, 4096, &run), 24, 1},
        {"crash", telemetry_encode_crash(out, 4096, &crash), 33, 3},
        {"funnel", telemetry_encode_funnel(out, 4096, &funnel), 7, 3},
        {"tool_launched", telemetry_encode_tool_launched(out, 4096, &tool), 1, 1},
        {"publish", telemetry_encode_publish(out, 4096, &publish), 18, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.fixed + c.length_bytes) << c.kind;
}
