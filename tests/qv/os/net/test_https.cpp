// TLS client through the HTTP client, against a TLS test server on 127.0.0.1
// whose certificate comes from a CA made at test time.
#include <gtest/gtest.h>

#include <string>

#include "qv/src/lib/memory.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/net/os_http_download.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/net_test_server.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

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

// A secured request never goes on to a plain address: not for any redirect code, not in memory,
// not as a download (whose body would be written to disk) and not for a POST (whose body would be
// sent again in clear). The refusal names both addresses; the plain server hears nothing.
TEST(Https, RedirectToAPlainAddressIsRefused) {
    const TestTlsMaterial& tls = test_tls_material();
    TestHttpServer plain([](const TestRequest&) { return test_reply(test_http_response(200, "in clear")); });
    TestHttpServer secured_other([](const TestRequest& q) { return test_reply(test_http_response(200, "secured " + q.method)); },
                                 tls.good);
    const std::string plain_url = plain.url("/landed");
    const std::string secured_url = secured_other.url("/landed");
    TestHttpServer server(
        [&](const TestRequest& q) {
            const int status = std::stoi(q.path.substr(1, 3));
            const std::string& to = q.path.substr(4) == "/secured" ? secured_url : plain_url;
            return test_reply(test_http_response(status, "", "Location: " + to + "\r\n"));
        },
        tls.good);
    const std::string dir = qv_test_make_temp_dir("plain_redirect");
    const std::string plain_address = "http://127.0.0.1:" + std::to_string(plain.port()) + "/landed";
    for (int status : {301, 302, 303, 307, 308}) {
        const std::string path = "/" + std::to_string(status) + "/plain";
        const std::string from = "https://127.0.0.1:" + std::to_string(server.port()) + path;
        const std::string expected = qv_test_msg(HTTP_MSG_PLAIN_REDIRECT, from.c_str(), plain_address.c_str());
        SCOPED_TRACE(status);
        {
            TestLogCapture log;
            HttpRequestDesc d = {};
            d.method = HTTP_METHOD_POST;
            const std::string url = server.url(path);
            d.url = url.c_str();
            d.body = (const u8*)"secret";
            d.body_len = 6;
            HttpRequest* r = os_http_request_start_simple(&d);
            ASSERT_TRUE(r);
            EXPECT_EQ(test_wait_request(r), HTTP_STATE_FAILED);
            EXPECT_EQ(os_http_request_error(r), HTTP_ERROR_PLAIN_REDIRECT);
            os_http_request_release(r);
            EXPECT_EQ(log.only(LOG_WARN, "http"), expected);
        }
        {
            TestLogCapture log;
            const std::string dest = dir + "/" + std::to_string(status) + ".bin";
            HttpDownloadDesc d = {};
            const std::string url = server.url(path);
            d.url = url.c_str();
            d.path = dest.c_str();
            HttpRequest* r = os_http_download_start(&d);
            ASSERT_TRUE(r);
            EXPECT_EQ(test_wait_request(r), HTTP_STATE_FAILED);
            EXPECT_EQ(os_http_request_error(r), HTTP_ERROR_PLAIN_REDIRECT);
            os_http_request_release(r);
            EXPECT_FALSE(test_path_exists(dest));
            EXPECT_FALSE(test_path_exists(dest + ".part"));
            EXPECT_EQ(log.only(LOG_WARN, "http"), expected);
        }
        // The same code to another secured address is followed as before.
        HttpRequest* ok = os_http_get(server.url("/" + std::to_string(status) + "/secured").c_str());
        ASSERT_EQ(test_wait_request(ok), HTTP_STATE_DONE);
        EXPECT_EQ(take(ok), "secured GET");
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(secured_other.requests().size(), 5u);
}

// The refusal names both addresses without their query strings or user information: a token carried
// in a query (the request's own or the one the redirect hands on) or a password before the host never
// reaches the log, and the password is never taken for the host and port.
TEST(Https, APlainRedirectsRefusalLeavesTheQueriesOut) {
    const TestTlsMaterial& tls = test_tls_material();
    TestHttpServer plain([](const TestRequest&) { return test_reply(test_http_response(200, "in clear")); });
    std::string plain_url = plain.url("/landed?token=handed-on-secret#part");
    plain_url.insert(plain_url.find("://") + 3, "user:password-secret@");
    TestHttpServer server(
        [&](const TestRequest&) { return test_reply(test_http_response(302, "", "Location: " + plain_url + "\r\n")); },
        tls.good);
    TestLogCapture log;
    HttpRequest* r = os_http_get(server.url("/mint?token=own-secret&x=1").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(test_wait_request(r), HTTP_STATE_FAILED);
    EXPECT_EQ(os_http_request_error(r), HTTP_ERROR_PLAIN_REDIRECT);
    os_http_request_release(r);
    const std::string from = "https://127.0.0.1:" + std::to_string(server.port()) + "/mint";
    const std::string to = "http://127.0.0.1:" + std::to_string(plain.port()) + "/landed";
    EXPECT_EQ(log.only(LOG_WARN, "http"), qv_test_msg(HTTP_MSG_PLAIN_REDIRECT, from.c_str(), to.c_str()));
    EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
    EXPECT_TRUE(plain.requests().empty());
}
