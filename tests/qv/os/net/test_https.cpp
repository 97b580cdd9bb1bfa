// TLS client through the HTTP client, against a TLS test server on 127.0.0.1
// whose certificate comes from a CA made at test time.
#include <gtest/gtest.h>

#include <string>

#include "qv/src/lib/memory.h"
#include "qv/src/os/net/os_http.h"
#include "tests/support/net/net_test_server.h"

static std::string take(HttpRequest* r) {
    Arena* arena = arena_create_raw(QV_MB(64), 0);
    Allocator al;
    arena_allocator(&al, arena);
    HttpBody b = {};
    std::string s = os_http_request_take_body(r, &b, &al) ? std::string((const char*)b.data, b.length) : "<none>";
    arena_destroy(arena);
    return s;
}

static std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)test_pattern_byte(i);
    return s;
}

TEST(Https, TrustedServerLargeBodiesAndReuse) {
    const TestTlsMaterial& tls = test_tls_material();
    const size_t big = 3 * 1024 * 1024 + 17;
    TestHttpServer server(
        [&](const TestRequest& q) {
            if (q.path == "/big") {
                TestResponse r = test_reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big) + "\r\n\r\n");
                r.stream_len = big;
                return r;
            }
            if (q.path == "/chunked") {
                TestResponse r = test_reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                r.pieces = {"3\r\nabc\r\n", "0\r\n\r\n"};
                r.piece_delay_ms = 5;
                return r;
            }
            return test_reply(test_http_response(200, "secure " + q.body));
        },
        tls.good);
    // A request body larger than one TLS record goes out as several records.
    std::string upload = pattern(40000);
    HttpRequestDesc d = {};
    d.method = HTTP_METHOD_PUT;
    std::string url = server.url("/put");
    d.url = url.c_str();
    d.body = (const u8*)upload.data();
    d.body_len = (u32)upload.size();
    HttpRequest* put = os_http_request_start_simple(&d);
    ASSERT_TRUE(put);
    ASSERT_EQ(test_wait_request(put), HTTP_STATE_DONE) << os_http_request_error(put);
    EXPECT_EQ(take(put), "secure " + upload);

    HttpRequest* r = os_http_get(server.url("/big").c_str());
    ASSERT_EQ(test_wait_request(r), HTTP_STATE_DONE);
    EXPECT_EQ(take(r) == pattern(big), true);

    HttpRequest* c = os_http_get(server.url("/chunked").c_str());
    ASSERT_EQ(test_wait_request(c), HTTP_STATE_DONE);
    EXPECT_EQ(take(c), "abc");
    EXPECT_EQ(server.connections(), 1);  // one handshake, three requests
}

TEST(Https, CertificateForAnotherNameFails) {
    const TestTlsMaterial& tls = test_tls_material();
    TestHttpServer server([](const TestRequest&) { return test_reply(test_http_response(200, "x")); }, tls.wrong);
    HttpRequest* r = os_http_get(server.url("/").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(test_wait_request(r), HTTP_STATE_FAILED);
    EXPECT_EQ(os_http_request_error(r), HTTP_ERROR_TLS);
    os_http_request_release(r);
    EXPECT_TRUE(server.requests().empty());
}

TEST(Https, CloseNotifyEndsBodyUntilClose) {
    const TestTlsMaterial& tls = test_tls_material();
    TestHttpServer server(
        [](const TestRequest& q) {
            TestResponse r = test_reply("HTTP/1.1 200 OK\r\n\r\nall of it");
            r.close_after = true;
            r.close_notify = q.path == "/clean";
            return r;
        },
        tls.good);
    HttpRequest* clean = os_http_get(server.url("/clean").c_str());
    ASSERT_EQ(test_wait_request(clean), HTTP_STATE_DONE);
    EXPECT_EQ(take(clean), "all of it");
}
