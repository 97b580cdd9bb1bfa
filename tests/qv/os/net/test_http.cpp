// HTTP/1.1 client against the test server on 127.0.0.1: requests, bodies,
// failures and time-outs, keep-alive reuse and redirects.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "qv/src/lib/memory.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/net/os_http_download.h"
#include "tests/support/net/net_test_server.h"
#include "tests/support/net/test_resolver.h"
#include "tests/support/eventually.h"
#include "tests/support/test_arena.h"

namespace {

// The returned string copies the bytes before the local arena goes away. A failed take gives a
// marker text, so a comparison with the expected body fails readably.
std::string take_body(HttpRequest* r) {
    TestArena a;
    HttpBody b = {};
    if (!os_http_request_take_body(r, &b, &a.allocator)) return "<no body>";
    return std::string((const char*)b.data, b.length);
}

// A port with nothing listening on it.
u16 closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets the system pick a free one, which getsockname then reads back. The
    // socket never listens and is closed again, so a connection to that port is refused.
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Builds the descriptor from plain arguments. It only borrows the pointers of url, body and
// headers, and temporaries passed by a caller end with the calling expression. The connect
// time-out stays 0 here.
HttpRequest* start(u32 method, const std::string& url, const HttpHeader* headers = nullptr, u32 header_count = 0,
                   const std::string& body = "", u32 request_timeout_s = 0, const NetResolver* resolver = nullptr) {
    HttpRequestDesc d = {};
    d.method = method;
    d.url = url.c_str();
    d.headers = headers;
    d.header_count = header_count;
    d.body = (const u8*)body.data();
    d.body_len = (u32)body.size();
    d.request_timeout_s = request_timeout_s;
    d.resolver = resolver;
    return os_http_request_start_simple(&d);
}

}  // namespace

TEST(Http, RequestBytesAndResponseAccessors) {
    TestHttpServer server([](const TestRequest&) {
        // Two headers differ just in the case of their name, so the lookup below has to ignore
        // case and still choose the first one.
        return test_reply(test_http_response(201, "created!", "X-Thing: Value 1\r\nx-thing: second\r\n"));
    });
    const HttpHeader headers[] = {{"X-A", "1"}, {"User-Agent", "mine"}};
    HttpRequest* r = start(HTTP_METHOD_POST, server.url("/p?q=1"), headers, 2, "abc");
    ASSERT_TRUE(r);
    ASSERT_EQ(test_wait_request(r), HTTP_STATE_DONE);
    EXPECT_EQ(os_http_request_status_code(r), 201);
    EXPECT_EQ(os_http_request_error(r), (u32)HTTP_ERROR_NONE);
    EXPECT_EQ(os_http_response_body_size(r), 8u);
    // Eight bytes hold the seven characters of "Value 1" and the NUL with nothing to spare.
    char value[8];
    EXPECT_TRUE(os_http_response_header(r, "X-THING", value, sizeof value));
    EXPECT_STREQ(value, "Value 1");  // first in head order, cut to capacity - 1
    // A name that is merely the beginning of a header's name must not match.
    EXPECT_FALSE(os_http_response_header(r, "X-Thin", value, sizeof value));
    // This count includes the response head, so it exceeds the eight bytes of the body.
    EXPECT_GT(os_http_bytes_received(r), 8u);
    EXPECT_EQ(take_body(r), "created!");

    // POST without a body: no Content-Length; a URL without a path asks for "/".
    HttpRequest* e = start(HTTP_METHOD_POST, "http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(e);
    ASSERT_EQ(test_wait_request(e), HTTP_STATE_DONE);
    os_http_request_release(e);

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Compared byte for byte, so order counts: Host, the caller's headers as given,
    // Content-Length, then the fixed three. A User-Agent from the caller is sent along with the
    // fixed one and does not replace it.
    EXPECT_EQ(reqs[0].raw,
              "POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\nUser-Agent: mine\r\nContent-Length: 3\r\n"
              "User-Agent: qv-engine/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\nabc");
    EXPECT_EQ(reqs[1].raw,
              "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: qv-engine/1.0\r\nAccept: */*\r\n"
              "Connection: keep-alive\r\n\r\n");
}

TEST(HttpRequestDesc, ZeroTimeOutsTakeTheDefault) {
    struct Case {
        u32 connect, request, want_connect, want_request;
    };
    // Each time-out is filled in on its own: {5, 0} keeps the 5 and turns the 0 into 30, while {7,
    // 9} passes through unchanged.
    const Case cases[] = {{0, 0, 30, 30}, {5, 0, 5, 30}, {0, 1, 30, 1}, {7, 9, 7, 9}};
    const HttpHeader headers[] = {{"X-A", "1"}};
    for (const Case& c : cases) {
        const HttpRequestDesc in = {.method = HTTP_METHOD_PUT,
                                    .url = "http://127.0.0.1/",
                                    .headers = headers,
                                    .header_count = 1,
                                    .body = nullptr,
                                    .body_len = 0,
                                    .connect_timeout_s = c.connect,
                                    .request_timeout_s = c.request,
                                    .resolver = nullptr};
        HttpRequestDesc out = http_request_desc_defaults(&in);
        EXPECT_EQ(out.connect_timeout_s, c.want_connect) << c.connect;
        EXPECT_EQ(out.request_timeout_s, c.want_request) << c.request;
        // Fields without a default come back as given.
        EXPECT_EQ(out.method, in.method);
        // These compare pointers, not text. The result refers to the same strings and headers as
        // the input, which must therefore live as long as it does.
        EXPECT_EQ(out.url, in.url);
        EXPECT_EQ(out.headers, in.headers);
        EXPECT_EQ(out.body_len, 0u);
        EXPECT_EQ(out.resolver, nullptr);  // the system's resolver

        // A download's limits are those of the request it starts.
        const HttpDownloadDesc dl = {.url = in.url,
                                     .path = "/tmp/x",
                                     .headers = nullptr,
                                     .header_count = 0,
                                     .connect_timeout_s = c.connect,
                                     .request_timeout_s = c.request};
        HttpDownloadDesc dl_out = http_download_desc_defaults(&dl);
        EXPECT_EQ(dl_out.connect_timeout_s, c.want_connect) << c.connect;
        EXPECT_EQ(dl_out.request_timeout_s, c.want_request) << c.request;
        EXPECT_EQ(dl_out.path, dl.path);
    }
}

TEST(Http, StartRefusals) {
    // A line break inside a value would end the header line and let the rest pass as a header of
    // its own. The same holds for names and for the URL, so each of them is refused.
    const HttpHeader bad_value[] = {{"X-A", "1\r\nInjected: yes"}};
    const HttpHeader bad_name[] = {{"X-A\nB", "1"}};
    // A refused start gives a null handle. No request exists then, so there is nothing to poll or
    // release.
    EXPECT_EQ(start(HTTP_METHOD_GET, "http://127.0.0.1:1/", bad_value, 1), nullptr);
    EXPECT_EQ(start(HTTP_METHOD_GET, "http://127.0.0.1:1/", bad_name, 1), nullptr);
    EXPECT_EQ(start(HTTP_METHOD_GET, "http://127.0.0.1:1/a\r\nX: y"), nullptr);
    // The port is above 65535, the largest a TCP port can be.
    EXPECT_EQ(start(HTTP_METHOD_GET, "http://127.0.0.1:70000/"), nullptr);
    EXPECT_EQ(start(HTTP_METHOD_GET, "ftp://127.0.0.1/"), nullptr);
    EXPECT_EQ(os_http_get(""), nullptr);
    EXPECT_EQ(os_http_get(nullptr), nullptr);
    EXPECT_EQ(os_http_request_start_simple(nullptr), nullptr);
    // Null handles.
    EXPECT_EQ(os_http_request_poll(nullptr), (u32)HTTP_STATE_FAILED);
    EXPECT_EQ(os_http_request_error(nullptr), (u32)HTTP_ERROR_CONNECT);
    EXPECT_EQ(os_http_request_status_code(nullptr), -1);
    os_http_request_cancel(nullptr);
    os_http_request_release(nullptr);
}

TEST(Http, BodyModes) {
    TestHttpServer server([](const TestRequest& q) {
        TestResponse r;
        if (q.path == "/chunked") {
            // Chunks split over several writes, with an extension and a trailer.
            r.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n";
            // The sizes are hexadecimal: E is 14 bytes, namely " in", two line ends and "chunks.".
            // The second piece stops five bytes into that chunk, so the decoder has to keep its
            // place between reads, and line ends inside a chunk must count as data.
            r.pieces = {"4;x=y\r\nWiki\r\n", "5\r\npedia\r\nE\r\n in\r\n", "\r\nchunks.\r\n0\r\nT: 1\r\n\r\n"};
            r.piece_delay_ms = 5;
        } else if (q.path == "/head") {
            r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
        } else if (q.path == "/204") {
            r.bytes = "HTTP/1.1 204 No Content\r\n\r\n";
        } else if (q.path == "/http10") {
            r.bytes = "HTTP/1.0 200 OK\r\n\r\nuntil the end";
            r.close_after = true;
        } else if (q.path == "/short") {
            r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
            r.close_after = true;
        } else if (q.path == "/garbage") {
            r.bytes = "HTTP/1.1 200 OK\r\nBad Header\r\n\r\n";
        } else if (q.path == "/badchunk") {
            r.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n";
        }
        return r;
    });
    // The coding is spelled "Chunked" and stands last in a list, and it must still be recognised.
    // The body comes back with the chunk framing removed and nothing unpacked, although gzip is
    // named too.
    HttpRequest* c = start(HTTP_METHOD_GET, server.url("/chunked"));
    ASSERT_EQ(test_wait_request(c), HTTP_STATE_DONE);
    EXPECT_EQ(take_body(c), "Wikipedia in\r\n\r\nchunks.");

    // The head announces 1000 bytes, but a response to HEAD carries none. Waiting for them would
    // hang until the time-out.
    HttpRequest* h = start(HTTP_METHOD_HEAD, server.url("/head"));
    ASSERT_EQ(test_wait_request(h), HTTP_STATE_DONE);
    EXPECT_EQ(os_http_response_body_size(h), 0u);
    os_http_request_release(h);

    // There is neither a length nor a close here, so the status 204 alone has to end the response.
    HttpRequest* n = start(HTTP_METHOD_GET, server.url("/204"));
    ASSERT_EQ(test_wait_request(n), HTTP_STATE_DONE);
    EXPECT_EQ(os_http_request_status_code(n), 204);
    os_http_request_release(n);

    // Without a length the body lasts until the server closes, which is why this reply sets
    // close_after.
    HttpRequest* old = start(HTTP_METHOD_GET, server.url("/http10"));
    ASSERT_EQ(test_wait_request(old), HTTP_STATE_DONE);
    EXPECT_EQ(take_body(old), "until the end");

    struct Failure {
        const char* path;
        u32 error;
    };
    // The three replies break at different stages: the connection ends after 3 of 10 promised
    // bytes, a header line has no colon, and a chunk size is not hexadecimal. All of them count as
    // transfer errors.
    for (const Failure& f : {Failure{"/short", HTTP_ERROR_TRANSFER}, Failure{"/garbage", HTTP_ERROR_TRANSFER},
                             Failure{"/badchunk", HTTP_ERROR_TRANSFER}}) {
        HttpRequest* r = start(HTTP_METHOD_GET, server.url(f.path));
        EXPECT_EQ(test_wait_request(r), HTTP_STATE_FAILED) << f.path;
        EXPECT_EQ(os_http_request_error(r), f.error) << f.path;
        // The status stays hidden after a failure, even where a valid 200 line had already
        // arrived.
        EXPECT_EQ(os_http_request_status_code(r), -1) << f.path;
        os_http_request_release(r);
    }
}

TEST(Http, ConnectAndLookupFailures) {
    // The start itself succeeds. A refused connection shows up later, through polling, as a failed
    // state with its error.
    HttpRequest* refused = os_http_get(("http://127.0.0.1:" + std::to_string(closed_port()) + "/").c_str());
    ASSERT_TRUE(refused);
    EXPECT_EQ(test_wait_request(refused), HTTP_STATE_FAILED);
    EXPECT_EQ(os_http_request_error(refused), HTTP_ERROR_CONNECT);
    os_http_request_release(refused);

    // Names with no address fail as lookups: the resolver is asked once for each (on its thread), and
    // nothing is connected.
    TestResolver names;
    for (const char* host : {"bad..host", "nosuch.invalid"}) {
        SCOPED_TRACE(host);
        HttpRequest* lookup = start(HTTP_METHOD_GET, std::string("http://") + host + "/", nullptr, 0, "", 0, names.table());
        ASSERT_TRUE(lookup);
        EXPECT_EQ(test_wait_request(lookup), HTTP_STATE_FAILED);
        EXPECT_EQ(os_http_request_error(lookup), HTTP_ERROR_RESOLVE);
        // Exactly one question per name shows that a failed lookup is not repeated.
        EXPECT_EQ(names.asked(host), 1);
        os_http_request_release(lookup);
    }
}

// A host name is connected to at the address the request's resolver gives it, with the port of the
// URL; the Host header keeps the name.
TEST(Http, AHostNameIsConnectedThroughTheRequestsResolver) {
    TestHttpServer server([](const TestRequest&) { return test_reply(test_http_response(200, "named")); });
    // The name is known to this table alone, so reaching the server proves that the request used
    // its own resolver and not the system's.
    TestResolver names{{"service.test", "127.0.0.1"}};
    const std::string url = "http://service.test:" + std::to_string(server.port()) + "/hello";
    HttpRequest* r = start(HTTP_METHOD_GET, url, nullptr, 0, "", 0, names.table());
    ASSERT_TRUE(r);
    EXPECT_EQ(test_wait_request(r), HTTP_STATE_DONE);
    EXPECT_EQ(os_http_request_status_code(r), 200);
    EXPECT_EQ(take_body(r), "named");
    os_http_request_release(r);
    EXPECT_EQ(names.asked("service.test"), 1);
    const std::vector<TestRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/hello");
    EXPECT_NE(seen[0].raw.find("\r\nHost: service.test\r\n"), std::string::npos) << seen[0].raw;
}

TEST(Http, IdleTimeOutCancelAndRelease) {
    TestHttpServer server([](const TestRequest&) {
        TestResponse r;
        // The server takes the request and never answers, which leaves the client waiting until
        // its limit or a cancel ends it.
        r.hang = true;
        return r;
    });
    // The last argument limits the request to one second, well below the wait that follows, so the
    // failure comes from the request and not from the test giving up.
    HttpRequest* t = start(HTTP_METHOD_GET, server.url("/"), nullptr, 0, "", 1);
    ASSERT_TRUE(t);
    EXPECT_EQ(test_wait_request(t, 10000), HTTP_STATE_FAILED);
    EXPECT_EQ(os_http_request_error(t), HTTP_ERROR_TIMED_OUT);
    os_http_request_release(t);

    HttpRequest* c = start(HTTP_METHOD_GET, server.url("/"));
    ASSERT_TRUE(c);
    // Two requests must have arrived because the timed-out one is still in the list. Waiting for
    // the second makes sure the cancel hits a request that is already sent and unanswered; the
    // loop gives up after about two seconds.
    for (int i = 0; i < 2000 && server.requests().size() < 2; i++) os_sleep_us(1000);
    EXPECT_EQ(os_http_request_poll(c), HTTP_STATE_RUNNING);
    os_http_request_cancel(c);
    // The cancel has to show at the very next poll, without any waiting.
    EXPECT_EQ(os_http_request_poll(c), HTTP_STATE_FAILED);
    EXPECT_EQ(os_http_request_error(c), HTTP_ERROR_CANCELLED);
    // Cancelling again after the request has failed is allowed.
    os_http_request_cancel(c);
    os_http_request_release(c);
    os_http_request_release(c);  // a second release is harmless
}

TEST(Http, CancelAfterDoneChangesNothing) {
    TestHttpServer server([](const TestRequest&) { return test_reply(test_http_response(200, "ok")); });
    HttpRequest* r = os_http_get(server.url("/").c_str());
    ASSERT_EQ(test_wait_request(r), HTTP_STATE_DONE);
    // A finished request keeps its state: a late cancel neither turns it into a failure nor drops
    // the body that is waiting to be taken.
    os_http_request_cancel(r);
    EXPECT_EQ(os_http_request_poll(r), HTTP_STATE_DONE);
    EXPECT_EQ(take_body(r), "ok");
}

TEST(Http, KeepAliveReuseAndWhatPreventsIt) {
    TestHttpServer server([](const TestRequest& q) {
        // The value is written "Close", so the client has to compare it without regard to case.
        if (q.path == "/close") return test_reply(test_http_response(200, "c", "Connection: Close\r\n"));
        if (q.path == "/chunk") {
            TestResponse r;
            // The chunk size 3 matches the three characters "/ch" cut from the path. Change both
            // together, or the framing breaks.
            r.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n" + q.path.substr(0, 3) + "\r\n0\r\n\r\n";
            return r;
        }
        return test_reply(test_http_response(200, "body of " + q.path));
    });
    // Each body is taken before the next request starts, so the connection is free again and four
    // requests share one. The second "/chunk" also shows that the end of the first chunked body
    // was read completely; leftover bytes would spoil the next response.
    for (const char* p : {"/one", "/two", "/chunk", "/chunk"}) {
        HttpRequest* r = os_http_get(server.url(p).c_str());
        ASSERT_EQ(test_wait_request(r), HTTP_STATE_DONE) << p;
        EXPECT_EQ(take_body(r), std::string(p) == "/chunk" ? "/ch" : std::string("body of ") + p);
    }
    EXPECT_EQ(server.connections(), 1);

    // This still travels on the first connection. Its answer rules out reuse, so the request after
    // it opens the second.
    HttpRequest* c = os_http_get(server.url("/close").c_str());
    ASSERT_EQ(test_wait_request(c), HTTP_STATE_DONE);
    os_http_request_release(c);
    HttpRequest* after = os_http_get(server.url("/x").c_str());
    ASSERT_EQ(test_wait_request(after), HTTP_STATE_DONE);
    os_http_request_release(after);
    EXPECT_EQ(server.connections(), 2);

    // Released before it finished: never parked.
    TestHttpServer slow([](const TestRequest&) {
        TestResponse r;
        r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
        // The body follows its head after a delay, which leaves time to release the request in
        // between.
        r.pieces = {"late"};
        r.piece_delay_ms = 100;
        return r;
    });
    HttpRequest* early = os_http_get(slow.url("/").c_str());
    // Released once the server has its request, while the body is still on its way.
    ASSERT_TRUE(test_eventually([&] { return slow.requests().size() == 1; }));
    os_http_request_release(early);
    HttpRequest* next = os_http_get(slow.url("/").c_str());
    ASSERT_EQ(test_wait_request(next), HTTP_STATE_DONE);
    os_http_request_release(next);
    // The first connection still owed the four bytes of "late". Reusing it would let them run into
    // the next response, so a second one is opened.
    EXPECT_EQ(slow.connections(), 2);
}

TEST(Http, DeadParkedConnectionIsRetriedOnce) {
    // Every response is followed by the server closing the connection, without saying so.
    TestHttpServer server([](const TestRequest& q) {
        TestResponse r = test_reply(test_http_response(200, "v" + q.path));
        r.close_after = true;
        return r;
    });
    HttpRequest* a = os_http_get(server.url("/1").c_str());
    ASSERT_EQ(test_wait_request(a), HTTP_STATE_DONE);
    os_http_request_release(a);  // parked: the response looked reusable
    // Gives the server's close time to arrive, so that the parked connection is already dead when
    // the next request picks it up.
    os_sleep_us(50000);
    HttpRequest* b = os_http_get(server.url("/2").c_str());
    ASSERT_EQ(test_wait_request(b), HTTP_STATE_DONE);
    EXPECT_EQ(take_body(b), "v/2");
    // One connection went dead while parked and one was opened for the retry. The caller sees just
    // the successful answer.
    EXPECT_EQ(server.connections(), 2);
}

TEST(Http, RedirectsFollowMethodRules) {
    // The handler of the second server captures this by reference. It is declared before that
    // server so that it outlives it, and it gets its value before the server starts.
    std::atomic<u16> other_port{0};
    TestHttpServer other([](const TestRequest& q) { return test_reply(test_http_response(200, "other " + q.path)); });
    other_port = other.port();
    TestHttpServer server([&](const TestRequest& q) {
        auto redirect = [](int status, const std::string& to) {
            return test_reply(test_http_response(status, "", "Location: " + to + "\r\n"));
        };
        if (q.path == "/302") return redirect(302, "/target");
        if (q.path == "/307") return redirect(307, "/target");
        if (q.path == "/303") return redirect(303, "/307");
        // A relative target replaces the last part of the path, so "next" seen from /a/b becomes
        // /a/next.
        if (q.path == "/a/b") return redirect(301, "next");
        if (q.path == "/mail") return redirect(302, "mailto:x@example.org");
        // The target is built from the length of the path: /loop leads to /loop5, that to /loop6,
        // and /loop6 to itself. The chain never ends by itself, so only the client's limit can
        // stop it.
        if (q.path.rfind("/loop", 0) == 0) return redirect(302, "/loop" + std::to_string(q.path.size()));
        // A target starting with two slashes keeps the scheme and names a new host and port. Here
        // the port alone differs, which is enough to make it another origin.
        if (q.path == "/cross") return redirect(307, "//127.0.0.1:" + std::to_string(other_port.load()) + "/landed");
        if (q.path == "/same") return redirect(302, "/target");
        // Echoes method, path and body, so one comparison shows what the client sent after its
        // last redirect.
        return test_reply(test_http_response(200, q.method + " " + q.path + " [" + q.body + "]"));
    });
    struct Case {
        u32 method;
        const char* path;
        const char* body;
        const char* expect;
    };
    const Case cases[] = {
        {HTTP_METHOD_POST, "/302", "data", "GET /target []"},
        {HTTP_METHOD_POST, "/307", "data", "POST /target [data]"},
        {HTTP_METHOD_POST, "/303", "data", "GET /target []"},  // 303 then 307: stays GET without body
        {HTTP_METHOD_GET, "/a/b", "", "GET /a/next []"},
    };
    // A 302 or 303 turns the POST into a GET and drops "data", while a 307 repeats both method and
    // body.
    for (const Case& c : cases) {
        HttpRequest* r = start(c.method, server.url(c.path), nullptr, 0, c.body);
        ASSERT_EQ(test_wait_request(r), HTTP_STATE_DONE) << c.path;
        EXPECT_EQ(os_http_request_status_code(r), 200) << c.path;
        EXPECT_EQ(take_body(r), c.expect) << c.path;
    }

    // A target that is not HTTP is not followed. The request finishes normally and the caller gets
    // the 302 itself.
    HttpRequest* mail = os_http_get(server.url("/mail").c_str());
    ASSERT_EQ(test_wait_request(mail), HTTP_STATE_DONE);
    EXPECT_EQ(os_http_request_status_code(mail), 302);
    os_http_request_release(mail);

    HttpRequest* loop = os_http_get(server.url("/loop").c_str());
    EXPECT_EQ(test_wait_request(loop), HTTP_STATE_FAILED);
    EXPECT_EQ(os_http_request_error(loop), HTTP_ERROR_TOO_MANY_REDIRECTS);
    os_http_request_release(loop);
    size_t loops = 0;
    // A find from the end limited to position 0 is a test for a prefix, so this counts each path
    // that begins with /loop.
    for (const TestRequest& q : server.requests()) loops += q.path.rfind("/loop", 0) == 0;
    EXPECT_EQ(loops, 6u);  // the first request and five redirects

    // Credentials stay with their origin.
    const HttpHeader headers[] = {{"Authorization", "a"}, {"COOKIE", "c"}, {"proxy-authorization", "p"},
                                  {"X-Other", "o"}};
    // The order matters for the checks below: "/same" runs last, which makes its target the final
    // request that the first server sees.
    for (const char* path : {"/cross", "/same"}) {
        HttpRequest* r = start(HTTP_METHOD_GET, server.url(path), headers, 4);
        ASSERT_EQ(test_wait_request(r), HTTP_STATE_DONE) << path;
        os_http_request_release(r);
    }
    const TestRequest landed = other.requests().back();
    EXPECT_EQ(landed.path, "/landed");
    // The three credential headers are gone, although two of them are written in unusual case, so
    // their names are matched without regard to it.
    ASSERT_EQ(landed.headers.size(), 5u);  // Host, X-Other, the fixed three
    EXPECT_EQ(landed.headers[1].first, "X-Other");
    const TestRequest same = server.requests().back();
    EXPECT_EQ(same.path, "/target");
    // Within the same origin nothing is dropped: Host, the caller's four headers and the fixed
    // three make eight.
    EXPECT_EQ(same.headers.size(), 8u);
}

TEST(Http, BlockingFetch) {
    TestHttpServer server([](const TestRequest& q) {
        return test_reply(test_http_response(q.path == "/missing" ? 404 : 200, "payload"));
    });
    // The body is allocated from this arena, so its bytes must be read while the arena is alive.
    TestArena a;
    i32 status = 0;
    HttpBody body = {};
    os_http_get_blocking(&body, server.url("/").c_str(), &a.allocator, &status);
    EXPECT_EQ(status, 200);
    // A delivered body is marked as owned, in contrast to the empty one further down.
    EXPECT_EQ(body.owned, 1u);
    EXPECT_EQ(std::string((const char*)body.data, body.length), "payload");

    // The server sends "payload" with the 404 as well, but the caller gets the status alone: the
    // returned body has no data, no length and no ownership to give up.
    HttpBody missing = os_http_get_blocking(&body, server.url("/missing").c_str(), &a.allocator, &status);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(missing.length, 0u);
    EXPECT_EQ(missing.data, nullptr);
    EXPECT_EQ(missing.owned, 0u);
}
