// Downloads to a part file, against the test server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qv/src/os/net/os_http_download.h"
#include "qv/src/os/os_file.h"
#include "tests/support/net/net_test_server.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

HttpRequest* download(const std::string& url, const std::string& path) {
    HttpDownloadDesc d = {};
    d.url = url.c_str();
    d.path = path.c_str();
    return os_http_download_start(&d);
}

bool is_pattern(const std::string& s, size_t n) {
    if (s.size() != n) return false;
    for (size_t i = 0; i < n; i++) {
        if ((uint8_t)s[i] != test_pattern_byte(i)) return false;
    }
    return true;
}

TestResponse streamed(uint64_t n) {
    TestResponse r = test_reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n");
    r.stream_len = n;
    return r;
}

}  // namespace

TEST(HttpDownload, CompleteBodiesReplaceTheDestination) {
    TestHttpServer server([](const TestRequest& q) {
        if (q.path == "/chunked") {
            TestResponse r = test_reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (int i = 0; i < 200; i++) r.pieces.push_back("1000\r\n" + std::string(4096, (char)('a' + i % 26)) + "\r\n");
            r.pieces.push_back("0\r\n\r\n");
            return r;
        }
        return streamed(5 * 1024 * 1024);
    });
    std::string dir = qv_test_make_temp_dir("download");
    std::string dest = dir + "/file.bin";
    test_write_file(dest, "old contents");
    HttpRequest* r = download(server.url("/len"), dest);
    ASSERT_TRUE(r);
    ASSERT_EQ(test_wait_request(r), HTTP_STATE_DONE);
    EXPECT_EQ(os_http_request_status_code(r), 200);
    HttpDownloadProgress p;
    os_http_download_progress(&p, r);
    EXPECT_EQ(p.received, 5 * 1024 * 1024);
    EXPECT_EQ(p.total, 5 * 1024 * 1024);
    HttpBody b = {};
    EXPECT_FALSE(os_http_request_take_body(r, &b, nullptr));
    os_http_request_release(r);
    EXPECT_TRUE(is_pattern(test_read_file(dest), 5 * 1024 * 1024));
    EXPECT_FALSE(test_path_exists(dest + ".part"));

    // Backslash separators are accepted; a chunked body is decoded into the file.
    std::string chunked = dir + "\\chunked.txt";
    HttpRequest* c = download(server.url("/chunked"), chunked);
    ASSERT_EQ(test_wait_request(c), HTTP_STATE_DONE);
    os_http_download_progress(&p, c);
    EXPECT_EQ(p.total, -1);
    os_http_request_release(c);
    std::string got = test_read_file(dir + "/chunked.txt");
    ASSERT_EQ(got.size(), 200u * 4096);
    EXPECT_EQ(got[4096 * 27], 'b');
}

TEST(HttpDownload, FailuresLeaveNoPartFileAndKeepTheOldFile) {
    const TestTlsMaterial& tls = test_tls_material();
    auto handler = [](const TestRequest& q) {
        TestResponse r;
        if (q.path == "/404") {
            r = test_reply(test_http_response(404, "not here"));
        } else if (q.path == "/short") {
            r = test_reply("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            r.stream_len = 5000;
            r.close_after = true;
        } else if (q.path == "/hang") {
            r = test_reply("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nsome");
            r.hang = true;
        } else {
            // Length given by the end of the connection, which ends without close-notify.
            r = test_reply("HTTP/1.1 200 OK\r\n\r\n");
            r.stream_len = 70000;
            r.close_after = true;
            r.close_notify = false;
        }
        return r;
    };
    TestHttpServer plain(handler);
    TestHttpServer secure(handler, tls.good);
    std::string dir = qv_test_make_temp_dir("download-fail");
    std::string dest = dir + "/keep.bin";

    struct Case {
        TestHttpServer* server;
        const char* path;
        u32 poll;
        u32 error;
    };
    const Case cases[] = {
        {&plain, "/404", HTTP_STATE_DONE, 0},
        {&plain, "/short", HTTP_STATE_FAILED, HTTP_ERROR_TRANSFER},
        {&secure, "/cut", HTTP_STATE_FAILED, HTTP_ERROR_TRANSFER},
    };
    for (const Case& c : cases) {
        test_write_file(dest, "old");
        test_write_file(dest + ".part", "leftover");
        HttpRequest* r = download(c.server->url(c.path), dest);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(test_wait_request(r), c.poll) << c.path;
        EXPECT_EQ(os_http_request_error(r), c.error) << c.path;
        if (c.poll == HTTP_STATE_DONE) {
            EXPECT_EQ(os_http_request_status_code(r), 404);
        }
        os_http_request_release(r);
        EXPECT_FALSE(test_path_exists(dest + ".part")) << c.path;
        EXPECT_EQ(test_read_file(dest), "old") << c.path;
    }

    // Cancelled while the part file is being written.
    HttpRequest* r = download(plain.url("/hang"), dest);
    ASSERT_TRUE(r);
    for (int i = 0; i < 2000 && !test_path_exists(dest + ".part"); i++) os_sleep_us(1000);
    EXPECT_TRUE(test_path_exists(dest + ".part"));
    os_http_request_cancel(r);
    EXPECT_EQ(os_http_request_error(r), HTTP_ERROR_CANCELLED);
    EXPECT_FALSE(test_path_exists(dest + ".part"));
    os_http_request_release(r);
    EXPECT_EQ(test_read_file(dest), "old");
}

TEST(HttpDownload, BuffersStaySmallForLargeBodies) {
    const uint64_t n = 48ull * 1024 * 1024;
    const TestTlsMaterial& tls = test_tls_material();
    TestHttpServer plain([&](const TestRequest&) { return streamed(n); });
    TestHttpServer secure([&](const TestRequest&) { return streamed(n); }, tls.good);
    std::string dir = qv_test_make_temp_dir("download-big");
    for (TestHttpServer* s : {&plain, &secure}) {
        std::string dest = dir + "/big.bin";
        HttpRequest* r = download(s->url("/"), dest);
        ASSERT_TRUE(r);
        u64 most = 0;
        u32 state = HTTP_STATE_RUNNING;
        for (int i = 0; i < 30000 && state == HTTP_STATE_RUNNING; i++) {
            NetIoContext* io = r->io;
            if (io) most = std::max<u64>(most, io->recv_committed);
            os_sleep_us(1000);
            state = os_http_request_poll(r);
        }
        ASSERT_EQ(state, HTTP_STATE_DONE);
        // Written bytes leave the buffer: it never grows towards the body's size.
        EXPECT_LE(most, 8ull * 1024 * 1024);
        os_http_request_release(r);
        EXPECT_TRUE(is_pattern(test_read_file(dest), n));
    }
}

TEST(HttpDownload, PathLimits) {
    TestHttpServer server([](const TestRequest&) { return test_reply(test_http_response(404, "")); });
    EXPECT_EQ(os_http_download_start(nullptr), nullptr);
    EXPECT_EQ(download(server.url("/"), ""), nullptr);
    EXPECT_EQ(download("", "/tmp/x"), nullptr);
    std::string dir = qv_test_make_temp_dir("download-path");
    std::string base = dir + "/";
    EXPECT_EQ(download(server.url("/"), base + std::string(1019 - base.size(), 'a')), nullptr);
    HttpRequest* r = download(server.url("/"), base + std::string(1018 - base.size(), 'a'));
    ASSERT_TRUE(r);
    EXPECT_EQ(test_wait_request(r), HTTP_STATE_DONE);
    os_http_request_release(r);
    HttpDownloadProgress p;
    os_http_download_progress(&p, nullptr);
    EXPECT_EQ(p.received, 0);
    EXPECT_EQ(p.total, -1);
}

TEST(HttpDownload, UnusablePartFileNameFailsAtTheHead) {
    TestHttpServer server([](const TestRequest&) { return streamed(300000); });
    std::string dir = qv_test_make_temp_dir("download-name");
    // Too long for the short path form of the final move (but within the 1018-byte limit), and
    // not valid UTF-8: both fail when the part file would be made, before the body is written.
    const std::string deep = dir + "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    const std::string names[] = {deep + "/" + std::string(100, 'n'), dir + "/bad\xff.bin"};
    for (const std::string& dest : names) {
        HttpRequest* r = download(server.url("/"), dest);
        ASSERT_TRUE(r);
        EXPECT_EQ(test_wait_request(r), HTTP_STATE_FAILED);
        EXPECT_EQ(os_http_request_error(r), HTTP_ERROR_TRANSFER);
        HttpDownloadProgress p;
        os_http_download_progress(&p, r);
        EXPECT_EQ(p.received, 0);
        os_http_request_release(r);
        EXPECT_FALSE(test_path_exists(dest + ".part"));
        EXPECT_FALSE(test_path_exists(dest));
    }
}

// Destination names up to the longest a name may be download: where "<name>.part" would be too
// long, the part file takes the short name beside the destination (a stale one from an earlier
// run goes at start, as "<name>.part" does).
TEST(HttpDownload, LongestNamesDownload) {
    TestHttpServer server([](const TestRequest&) { return streamed(5000); });
    const std::string dir = qv_test_make_temp_dir("download-long");
    // Relative names, so that the whole path stays within the short path form of the final move.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    for (const size_t length : {250u, 251u, 255u}) {
        const std::string dest(length, 'L');
        char part[64];
        ASSERT_TRUE(os_short_name_beside(part, sizeof part, dest.c_str(), ".part"));
        test_write_file(part, "left by a killed run");
        HttpRequest* r = download(server.url("/"), dest);
        ASSERT_TRUE(r);
        EXPECT_EQ(test_wait_request(r), HTTP_STATE_DONE) << length;
        os_http_request_release(r);
        EXPECT_TRUE(is_pattern(test_read_file(dest), 5000)) << length;
        if (length > 250) {
            EXPECT_FALSE(test_path_exists(part)) << length;
        }
        EXPECT_FALSE(test_path_exists(dest + ".part"));
        unlink(dest.c_str());
        unlink(part);
    }
    ASSERT_EQ(chdir(cwd), 0);
}
