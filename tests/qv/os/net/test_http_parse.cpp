// Response-head parser, chunked decoder, URL splitting and redirect targets.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "qv/src/os/net/os_http.h"
#include "qv/src/os/net/os_http_parse.h"

static i64 parse(const std::string& s, i32* status = nullptr, u64* count = nullptr, HttpHeaderRef* out = nullptr,
                 u64 last_len = 0) {
    HttpHeaderRef headers[4];
    u64 n = 4;
    i32 minor = -1, st = -1;
    const char* msg = nullptr;
    u64 msg_len = 0;
    i64 r = http_parse_response(s.data(), s.size(), &minor, &st, &msg, &msg_len, out ? out : headers, &n, last_len);
    if (status) *status = st;
    if (count) *count = n;
    return r;
}

TEST(HttpParse, CompleteHeadsGiveTheirLengthAndFields) {
    const std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length:  12 \r\nX-Y:\tv w\r\n\r\nbody";
    HttpHeaderRef h[4];
    i32 status = 0;
    u64 count = 0;
    EXPECT_EQ(parse(head, &status, &count, h), (i64)head.size() - 4);
    EXPECT_EQ(status, 404);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(h[0].name, h[0].name_len), "Content-Length");
    EXPECT_EQ(std::string(h[0].value, h[0].value_len), "12");
    EXPECT_EQ(std::string(h[1].value, h[1].value_len), "v w");

    // Bare LF line ends, no reason phrase, HTTP/1.0.
    const std::string lf = "HTTP/1.0 200\nA: b\n\n";
    EXPECT_EQ(parse(lf, &status, &count), (i64)lf.size());
    EXPECT_EQ(status, 200);
    EXPECT_EQ(count, 1u);
}

TEST(HttpParse, EveryPrefixOfAHeadIsIncomplete) {
    const std::string head = "HTTP/1.1 200 OK\r\nA: 1\r\nFolded: x\r\n  more\r\n\r\n";
    for (size_t n = 0; n < head.size(); n++) {
        EXPECT_EQ(parse(head.substr(0, n)), -2) << "prefix " << n;
    }
    EXPECT_EQ(parse(head), (i64)head.size());
    // Growing by one byte at a time, each attempt told the previous length.
    for (size_t n = 1; n <= head.size(); n++) {
        EXPECT_EQ(parse(head.substr(0, n), nullptr, nullptr, nullptr, n - 1), n == head.size() ? (i64)n : -2) << n;
    }
    EXPECT_EQ(parse("HTTQ/1.1 200 OK\r\n", nullptr, nullptr, nullptr, 5), -1);
}

TEST(HttpParse, MalformedHeadsAreErrors) {
    const char* cases[] = {
        "HTTP/2.0 200 OK\r\n\r\n",              // not 1.x
        "HTTX/1.1 200 OK\r\n\r\n",
        "HTTP/1.1 2x0 OK\r\n\r\n",              // status digits
        "HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n",  // space in a header name
        "HTTP/1.1 200 OK\r\n: v\r\n\r\n",       // empty name
        "HTTP/1.1 200 OK\r\nA: \x01\r\n\r\n",   // control byte in a value
        "HTTP/1.1 200 OK\r\nA: b\rX\r\n\r\n",   // CR without LF
        "HTTP/1.1 200 OK\r\nA:1\r\nB:2\r\nC:3\r\nD:4\r\nE:5\r\n\r\n",  // more headers than slots
    };
    for (const char* c : cases) EXPECT_EQ(parse(c), -1) << c;
}

static std::string decode_all(const std::string& in, i64* result, size_t piece) {
    HttpChunkedDecoder d = {};
    std::string out;
    *result = -2;
    for (size_t at = 0; at < in.size() && *result == -2; at += piece) {
        std::string part = in.substr(at, piece);
        u64 n = part.size();
        *result = http_decode_chunked(&d, part.data(), &n);
        out.append(part.data(), n);
        if (*result >= 0) break;
    }
    return out;
}

TEST(HttpChunked, DecodesWholeOrByteByByte) {
    const std::string body = "5;ext=1\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: t\r\n\r\nNEXT";
    for (size_t piece : {body.size(), (size_t)1, (size_t)3, (size_t)7}) {
        i64 r = 0;
        std::string out = decode_all(body, &r, piece);
        EXPECT_EQ(out, "helloabcdefghijklmnopqrstuvwxyz") << "piece " << piece;
        ASSERT_GE(r, 0) << "piece " << piece;
    }
    // Whole: the bytes behind the body are counted and kept right after the decoded data.
    std::string whole = body;
    HttpChunkedDecoder d = {};
    u64 n = whole.size();
    EXPECT_EQ(http_decode_chunked(&d, whole.data(), &n), 4);
    EXPECT_EQ(whole.substr(n, 4), "NEXT");
}

TEST(HttpChunked, ErrorsAndIncompleteBodies) {
    const char* errors[] = {
        "x\r\nabc\r\n",                // no hex digit
        "3\r\nabcX\r\n0\r\n\r\n",      // data not followed by CRLF
        "1234567890abcdef\r\n",        // size beyond 15 hex digits
        "3g\r\nabc\r\n",               // junk after the size
    };
    for (const char* e : errors) {
        std::string s = e;
        HttpChunkedDecoder d = {};
        u64 n = s.size();
        EXPECT_EQ(http_decode_chunked(&d, s.data(), &n), -1) << e;
    }
    std::string partial = "5\r\nhel";
    HttpChunkedDecoder d = {};
    u64 n = partial.size();
    EXPECT_EQ(http_decode_chunked(&d, partial.data(), &n), -2);
    EXPECT_EQ(std::string(partial.data(), n), "hel");
}

TEST(HttpUrl, SplitTable) {
    struct Case {
        const char* url;
        b32 ok;
        u32 tls;
        const char* host;
        u16 port;
        const char* path;
    };
    const Case cases[] = {
        {"http://example.org", 1, 0, "example.org", 80, "/"},
        {"https://h:8443/a/b?q=1#f", 1, 1, "h", 8443, "/a/b?q=1#f"},
        {"wss://h/x", 1, 1, "h", 443, "/x"},
        {"ws://h:81", 1, 0, "h", 81, "/"},
        {"http://h:/p", 1, 0, "h", 0, "/p"},
        {"http://h:65535/", 1, 0, "h", 65535, "/"},
        {"http://h:70000/", 0, 0, "", 0, ""},   // would wrap to 4464
        {"http://h:2x/", 0, 0, "", 0, ""},      // no port, and no path after it
        {"http://h:8080x", 0, 0, "", 0, ""},
        {"http://h:81?q", 1, 0, "h", 81, "?q"},
        {"ftp://h/", 0, 0, "", 0, ""},
        {"example.org/x", 0, 0, "", 0, ""},
        {"HTTP://h/", 0, 0, "", 0, ""},         // schemes are case-sensitive
        {"http:///p", 0, 0, "", 0, ""},         // empty host
        // User information is skipped, never taken for the host, the port or the path.
        {"http://user:SECRET@127.0.0.1:8080/landed", 1, 0, "127.0.0.1", 8080, "/landed"},
        {"https://a@b@h/x", 1, 1, "h", 443, "/x"},
        {"http://user@h", 1, 0, "h", 80, "/"},
        {"http://h/p@q", 1, 0, "h", 80, "/p@q"},     // an '@' in the path is the path's
        {"http://user:pw@/p", 0, 0, "", 0, ""},     // nothing after it: no host
    };
    for (const Case& c : cases) {
        u32 tls = 9;
        u16 port = 9;
        char host[256] = {};
        char path[64] = {};
        b32 ok = url_split(c.url, &tls, host, sizeof host, &port, path, sizeof path);
        EXPECT_EQ(ok, c.ok) << c.url;
        if (!ok || !c.ok) continue;
        EXPECT_EQ(tls, c.tls) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
}

// Every copy stays within its capacity; a byte past it is never written.
TEST(HttpUrl, SplitKeepsToTheCapacities) {
    struct Case {
        const char* url;
        u32 host_capacity;
        u32 path_capacity;
        b32 ok;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"http://h", 8, 1, 1, "h", ""},  // "/" does not fit
        {"http://h/abc", 8, 1, 1, "h", ""},
        {"http://h", 8, 2, 1, "h", "/"},
        {"http://h/abcdef", 8, 3, 1, "h", "/a"},
        {"http://example.org/", 4, 8, 1, "exa", "/"},
        {"http://h/", 1, 8, 0, "", "/"},  // no room for any host
        {"http://h/", 0, 8, 0, nullptr, nullptr},
        {"http://h/", 8, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        char host[16];
        char path[16];
        memset(host, 'x', sizeof host);
        memset(path, 'x', sizeof path);
        u32 tls = 0;
        u16 port = 0;
        EXPECT_EQ(url_split(c.url, &tls, host, c.host_capacity, &port, path, c.path_capacity), c.ok) << c.url;
        if (c.host) {
            EXPECT_STREQ(host, c.host) << c.url;
            EXPECT_STREQ(path, c.path) << c.url;
        }
        for (u32 i = c.host_capacity; i < sizeof host; i++) ASSERT_EQ(host[i], 'x') << c.url;
        for (u32 i = c.path_capacity; i < sizeof path; i++) ASSERT_EQ(path[i], 'x') << c.url;
    }
}

TEST(HttpUrl, RedirectLocations) {
    struct Case {
        const char* location;
        b32 ok;
        u32 tls;
        const char* host;
        u16 port;
        const char* path;
    };
    // Current request: https://cur:8443/a/b
    const Case cases[] = {
        {"next", 1, 1, "cur", 8443, "/a/next"},
        {"/root?x=1#frag", 1, 1, "cur", 8443, "/root?x=1"},
        {"//other/p", 1, 1, "other", 443, "/p"},
        {"//user:SECRET@other:9/p", 1, 1, "other", 9, "/p"},
        {"http://user:SECRET@127.0.0.1:81/landed", 1, 0, "127.0.0.1", 81, "/landed"},
        {"http://plain:81/q", 1, 0, "plain", 81, "/q"},
        {"mailto:someone@example.org", 0, 0, "", 0, ""},
        {"#only-fragment", 0, 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        u32 tls = 9;
        u16 port = 9;
        char host[256] = {};
        char path[4096] = {};
        b32 ok = http_resolve_location(c.location, 1, "cur", 8443, "/a/b", &tls, host, &port, path);
        EXPECT_EQ(ok, c.ok) << c.location;
        if (!ok || !c.ok) continue;
        EXPECT_EQ(tls, c.tls) << c.location;
        EXPECT_STREQ(host, c.host) << c.location;
        EXPECT_EQ(port, c.port) << c.location;
        EXPECT_STREQ(path, c.path) << c.location;
    }
}
