#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/src/lib/diag/symbol_upload.h"
#include "qv/src/os/os_async_read.h"
#include "tests/qv/lib/diag/diag_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/api_stand_in.h"
#include "tests/support/test_files.h"

namespace {

std::string not_stored(const char* name, const char* id, const std::string& reason) {
    return qv_test_msg(SYMBOL_UPLOAD_MSG_NOT_STORED, name, id, reason.c_str());
}

}  // namespace

TEST(SymbolUpload, ProbesUploadsAndFailures) {
    TestLaneScope lane;
    os_read_queue_init();
    ApiStandIn api;
    api.script({404, 201, 200, 404, 500});
    const std::string dir = qv_test_make_temp_dir("symbols");
    std::string a_bytes(5000, 0);
    for (size_t i = 0; i < a_bytes.size(); i++) a_bytes[i] = (char)(i * 7);
    test_write_file(dir + "/a.sym", a_bytes);
    test_write_file(dir + "/b.sym", "b");
    test_write_file(dir + "/big.sym", "");
    ASSERT_EQ(truncate((dir + "/big.sym").c_str(), (off_t)SYMBOL_UPLOAD_MAX_BYTES + 1), 0);
    test_write_file(dir + "/c.sym", "c file");
    const std::string pa = dir + "/a.sym", pb = dir + "/b.sym", pm = dir + "/missing.sym", pg = dir + "/big.sym",
                      pc = dir + "/c.sym";
    const SymbolFile files[] = {
        {pa.c_str(), "aa11", "a.sym", "elf-debug"}, {pb.c_str(), "bb22", "b.sym", "elf-debug"},
        {pm.c_str(), "cc33", "missing.sym", "elf-debug"}, {pg.c_str(), "dd44", "big.sym", "elf-debug"},
        {pc.c_str(), "ee55", "c.sym", "pdb"},
    };
    const std::string token = test_api_token();
    const std::string base = api.base();
    SymbolUploadDesc d = {};
    d.api_base = base.c_str();
    d.token = token.c_str();
    d.files = files;
    d.file_count = 5;
    d.hash_step = 1000;
    EXPECT_EQ(symbol_upload_desc_defaults(&d).hash_step, 1000u);
    SymbolUploadDesc zero = {};
    EXPECT_EQ(symbol_upload_desc_defaults(&zero).hash_step, 4194304u);
    SymbolUploader* u = symbol_upload_create(&d);
    ASSERT_NE(u, nullptr);
    TestLogCapture log;
    u32 r = SYMBOL_UPLOAD_WORKING;
    u32 hash_ticks = 0;
    ASSERT_TRUE(test_pump(
        [&] {
            hash_ticks += u->state == SYMBOL_UPLOAD_STATE_HASH && u->index == 0;
            r = symbol_upload_tick(u);
        },
        [&] { return r != SYMBOL_UPLOAD_WORKING; }));
    EXPECT_EQ(r, SYMBOL_UPLOAD_DONE_WITH_FAILURES);
    EXPECT_EQ(hash_ticks, 5u);  // 5000 bytes in steps of 1000
    const SymbolUploadStats s = symbol_upload_stats(u);
    EXPECT_EQ(s.uploaded, 1);
    EXPECT_EQ(s.already_present, 1);
    EXPECT_EQ(s.failed, 3);
    EXPECT_EQ(s.uploaded_bytes, 5000u);

    const std::vector<TestRequest> q = api.requests();
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(q[0].method + " " + q[0].path, "HEAD /v1/symbols/aa11/a.sym");
    EXPECT_EQ(q[1].method + " " + q[1].path, "PUT /v1/symbols/aa11/a.sym");
    EXPECT_EQ(q[2].method + " " + q[2].path, "HEAD /v1/symbols/bb22/b.sym");
    EXPECT_EQ(q[3].method + " " + q[3].path, "HEAD /v1/symbols/ee55/c.sym");
    EXPECT_EQ(q[4].method + " " + q[4].path, "PUT /v1/symbols/ee55/c.sym");
    EXPECT_EQ(ApiStandIn::header(q[0], "Authorization"), "Bearer " + token);
    EXPECT_EQ(ApiStandIn::header(q[0], "X-Content-SHA512"), "");
    EXPECT_EQ(q[1].body, a_bytes);
    EXPECT_EQ(ApiStandIn::header(q[1], "X-Symbol-Kind"), "elf-debug");
    EXPECT_EQ(ApiStandIn::header(q[1], "X-Content-SHA512"), test_sha512_hex(a_bytes));
    EXPECT_EQ(ApiStandIn::header(q[1], "Content-Type"), "application/octet-stream");
    EXPECT_EQ(ApiStandIn::header(q[4], "X-Symbol-Kind"), "pdb");
    EXPECT_EQ(std::string(symbol_upload_digest(u)), test_sha512_hex("c file"));

    EXPECT_TRUE(log.has(LOG_WARN, "lib", not_stored("missing.sym", "cc33", SYMBOL_UPLOAD_MSG_MISSING)));
    EXPECT_TRUE(log.has(LOG_WARN, "lib",
                        not_stored("big.sym", "dd44", qv_test_msg(SYMBOL_UPLOAD_MSG_TOO_BIG, 99614721ull, 99614720ull))));
    EXPECT_TRUE(log.has(LOG_WARN, "lib", not_stored("c.sym", "ee55", qv_test_msg(SYMBOL_UPLOAD_MSG_UPLOAD_ANSWERED, 500))));
    symbol_upload_destroy(u);
}

TEST(SymbolUpload, AllPresentReadsNothing) {
    TestLaneScope lane;
    ApiStandIn api;
    const std::string dir = qv_test_make_temp_dir("symbols_present");
    test_write_file(dir + "/x.sym", "x");
    test_write_file(dir + "/y.sym", "y");
    const std::string px = dir + "/x.sym", py = dir + "/y.sym";
    const SymbolFile files[] = {{px.c_str(), "1", "x.sym", "k"}, {py.c_str(), "2", "y.sym", "k"}};
    const std::string token = test_api_token();
    const std::string base = api.base();
    SymbolUploadDesc d = {};
    d.api_base = base.c_str();
    d.token = token.c_str();
    d.files = files;
    d.file_count = 2;
    SymbolUploader* u = symbol_upload_create(&d);
    u32 r = SYMBOL_UPLOAD_WORKING;
    ASSERT_TRUE(test_pump([&] { r = symbol_upload_tick(u); }, [&] { return r != SYMBOL_UPLOAD_WORKING; }));
    EXPECT_EQ(r, SYMBOL_UPLOAD_DONE);
    EXPECT_EQ(symbol_upload_stats(u).already_present, 2);
    EXPECT_EQ(arena_used(u->file_arena), 0u);
    EXPECT_EQ(api.count(), 2u);
    symbol_upload_destroy(u);

    // No uploader without files or with a short token.
    d.file_count = 0;
    EXPECT_EQ(symbol_upload_create(&d), nullptr);
    d.file_count = 2;
    const std::string short_token(63, 'a');
    d.token = short_token.c_str();
    EXPECT_EQ(symbol_upload_create(&d), nullptr);
    EXPECT_EQ(symbol_upload_create(nullptr), nullptr);
    EXPECT_EQ(symbol_upload_tick(nullptr), SYMBOL_UPLOAD_DONE);
    EXPECT_STREQ(symbol_upload_digest(nullptr), "");
}
