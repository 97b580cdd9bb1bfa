// WebSocket client against a scripted WebSocket server on 127.0.0.1 (plain and
// TLS) started by each test, and the frame reader and writer on their own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/os/net/os_websocket.h"
#include "qv/src/os/os_thread.h"
#include "tests/support/net/net_test_server.h"
#include "tests/support/net/test_resolver.h"

namespace {

// A frame as the server sees it.
struct PeerFrame {
    // Bit 7 of the first header byte: 1 on the last or only fragment of a message, 0 on a fragment
    // that another one follows.
    int fin = 0;
    int opcode = 0;
    bool masked = false;
    size_t header_len = 0;  // bytes in front of the payload, masking key included
    std::string payload;
};

// The server's side of one connection: blocking I/O bounded by 5 s time-outs.
struct WsPeer {
    int fd = -1;
    // Null on a plain connection; fill() and write() choose between the TLS and the socket calls
    // by it.
    SSL* ssl = nullptr;
    // Bytes received but not yet consumed. read_request() and read_frame() share it, so frame
    // bytes that arrive together with the request head are kept for the first read_frame().
    std::string buf;

    // Does a single blocking read of whatever is there. The end of the connection, an error and a
    // time-out all come back as false, and callers stop on any of them.
    bool fill() {
        char tmp[65536];
        long n = ssl ? SSL_read(ssl, tmp, sizeof tmp) : recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, (size_t)n);
        return true;
    }

    bool write(const std::string& bytes) {
        // One call may take only part of the bytes, so the loop goes on from where the last one
        // stopped. MSG_NOSIGNAL makes a send to a client that has gone return an error instead of
        // raising SIGPIPE, which would end the test process.
        size_t off = 0;
        while (off < bytes.size()) {
            long n = ssl ? SSL_write(ssl, bytes.data() + off, (int)(bytes.size() - off))
                         : send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += (size_t)n;
        }
        return true;
    }

    // The upgrade request head, or "" when none arrived.
    std::string read_request() {
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return "";
        }
        // The 4 counts the blank line's own characters, so the head ends with it and anything
        // behind it stays in buf.
        std::string head = buf.substr(0, end + 4);
        buf.erase(0, end + 4);
        return head;
    }

    bool read_frame(PeerFrame* f) {
        // Nothing is consumed until the whole frame is there, so each round parses the header
        // again from the start of buf after fill() has added more.
        for (;;) {
            if (buf.size() >= 2) {
                const unsigned char* b = (const unsigned char*)buf.data();
                size_t pos = 2;
                // The low seven bits are the length itself up to 125; 126 and 127 announce a
                // 2-byte or an 8-byte big-endian length after them.
                uint64_t len = b[1] & 127;
                if (len == 126) {
                    pos = 4;
                    // With the length bytes still missing, len keeps the marker value 126, but pos
                    // is already 4, so the size check below fails and more is read.
                    if (buf.size() >= 4) len = ((uint64_t)b[2] << 8) | b[3];
                } else if (len == 127) {
                    pos = 10;
                    if (buf.size() >= 10) {
                        len = 0;
                        for (int i = 0; i < 8; i++) len = (len << 8) | b[2 + i];
                    }
                }
                bool masked = (b[1] & 128) != 0;
                size_t key_at = pos;
                if (masked) pos += 4;
                // Compares by subtraction because pos + len could wrap around for a huge 64-bit
                // length.
                if (buf.size() >= pos && buf.size() - pos >= len) {
                    f->fin = b[0] >> 7;
                    f->opcode = b[0] & 15;
                    f->masked = masked;
                    f->header_len = pos;
                    f->payload = buf.substr(pos, len);
                    if (masked) {
                        // The four key bytes sit directly before the payload and repeat: payload
                        // byte 5 is XORed with key byte 5 & 3 = 1.
                        for (size_t i = 0; i < len; i++) f->payload[i] ^= buf[key_at + (i & 3)];
                    }
                    // Removes just this frame; a following one that came in the same read stays
                    // for the next call.
                    buf.erase(0, pos + len);
                    return true;
                }
            }
            if (!fill()) return false;
        }
    }
};

// Finds the name by exact case at the start of a line. The 4 skips the line break and the colon
// with its space: for "Upgrade" the value begins 7 + 4 = 11 characters after the match. An absent
// header and an empty one both give "".
std::string header_value(const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
}

// The accept value for a request's key, computed with OpenSSL.
std::string accept_for(const std::string& request) {
    // The fixed text is the one the WebSocket standard appends to every key. The SHA-1 digest of
    // 20 bytes becomes 28 base64 characters, so out has room for them and the terminating zero
    // that EVP_EncodeBlock adds.
    std::string text = header_value(request, "Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char*)text.data(), text.size(), digest);
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string((const char*)out, (size_t)n);
}

// The header name is a parameter so that a test can send it in another case.
std::string upgrade_response(const std::string& accept, const std::string& header = "Sec-WebSocket-Accept") {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + header + ": " +
           accept + "\r\n\r\n";
}

// An unmasked server frame.
std::string frame(int opcode, const std::string& payload, bool fin = true) {
    // Writes the shortest length form that fits, since the client fails a connection on a longer
    // one. A payload of 300 bytes gets the length bytes 126, 1, 44, because 300 = 1 * 256 + 44.
    std::string f;
    f += (char)((fin ? 0x80 : 0) | opcode);
    size_t n = payload.size();
    if (n <= 125) {
        f += (char)n;
    } else if (n <= 65535) {
        f += (char)126;
        f += (char)(n >> 8);
        f += (char)n;
    } else {
        f += (char)127;
        for (int i = 7; i >= 0; i--) f += (char)((uint64_t)n >> (i * 8));
    }
    return f + payload;
}

// Accepts one connection on 127.0.0.1 and runs the script on it.
class WsTestServer {
public:
    explicit WsTestServer(std::function<void(WsPeer&)> script, SSL_CTX* tls = nullptr) : tls_(tls) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one at bind; getsockname then writes it
        // back into the same structure for url().
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listen_fd_, (sockaddr*)&a, sizeof a), 0);
        EXPECT_EQ(listen(listen_fd_, 4), 0);
        socklen_t len = sizeof a;
        getsockname(listen_fd_, (sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        // Started last, when the socket already listens and the port is known. A client that
        // connects before the thread reaches accept simply waits in the backlog. The script is
        // copied, but the locals it captures by reference must outlive this object.
        thread_ = std::thread([this, script] { run(script); });
    }
    ~WsTestServer() {
        // Waits for the script to end before closing the socket the thread polls. A test should
        // therefore close its client first, or the script may sit in a read until its time-out.
        thread_.join();
        close(listen_fd_);
    }
    std::string url(const std::string& path) const {
        return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    void run(const std::function<void(WsPeer&)>& script) {
        pollfd p = {listen_fd_, POLLIN, 0};
        // The bound lets the destructor's join return even when no client ever connects.
        if (poll(&p, 1, 10000) != 1) return;
        WsPeer peer;
        peer.fd = accept(listen_fd_, nullptr, nullptr);
        if (peer.fd < 0) return;
        timeval tv = {5, 0};
        setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(peer.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        bool ready = true;
        if (tls_) {
            peer.ssl = SSL_new(tls_);
            SSL_set_fd(peer.ssl, peer.fd);
            ready = SSL_accept(peer.ssl) == 1;
        }
        // A failed TLS handshake skips the script, but the cleanup below still runs.
        if (ready) script(peer);
        if (peer.ssl) SSL_free(peer.ssl);
        // SSL_set_fd leaves the descriptor with its caller, so it needs its own close after
        // SSL_free.
        close(peer.fd);
    }

    // Borrowed from the caller and not freed here; null selects plain connections.
    SSL_CTX* tls_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Polls until the state leaves WS_STATE_CONNECTING (or reaches `until`), at most 10 s.
u32 wait_state(WsClient* ws, u32 until = WS_STATE_OPEN) {
    // With the default target, any state other than connecting ends the wait. With another target
    // the loop passes through WS_STATE_OPEN and goes on. A failure ends both. The last state seen
    // is returned even after a time-out, so callers must compare it.
    u32 s = os_ws_state(ws);
    for (int i = 0;
         i < 10000 && s != until && s != WS_STATE_FAILED && (until != WS_STATE_OPEN || s == WS_STATE_CONNECTING); i++) {
        os_sleep_us(1000);
        s = os_ws_state(ws);
    }
    return s;
}

struct Received {
    u32 kind;
    std::string data;
};

// Waits until count messages are in the inbox (at most 10 s) and takes them.
std::vector<Received> take(WsClient* ws, size_t count) {
    // The arena backs the allocator given to os_ws_recv and is destroyed before the return, so
    // each message is copied into a string first.
    Arena* arena = arena_create_raw(QV_MB(64), 0);
    Allocator al;
    arena_allocator(&al, arena);
    std::vector<Received> out;
    for (int i = 0; i < 10000 && out.size() < count; i++) {
        WsMessage m;
        if (os_ws_recv(ws, &m, &al)) {
            out.push_back({m.kind, std::string((const char*)m.data, m.length)});
            // Skips the sleep, so messages already queued are taken without a pause. When the
            // rounds run out the result is shorter than count, which is why callers check its
            // size.
            continue;
        }
        os_sleep_us(1000);
    }
    arena_destroy(arena);
    return out;
}

WsClient* connect(const std::string& url, const char* protocol = nullptr, const HttpHeader* headers = nullptr,
                  u32 header_count = 0, const NetResolver* resolver = nullptr) {
    // Zeroed first, so options a test leaves out are null or 0. The url text is borrowed and lives
    // at least until os_ws_connect returns, even when the caller passed a temporary.
    WsConnectDesc d = {};
    d.url = url.c_str();
    d.protocol = protocol;
    d.headers = headers;
    d.header_count = header_count;
    d.resolver = resolver;
    return os_ws_connect(&d);
}

// Answers the upgrade, then echoes data frames until a close frame, which it answers. Records what it saw.
struct EchoLog {
    // The server thread fills both fields without a lock, so a test reads them only after the
    // server object is destroyed and its thread joined.
    std::string request;
    std::vector<PeerFrame> frames;
};

void echo_script(WsPeer& p, EchoLog* log) {
    log->request = p.read_request();
    if (log->request.empty() || !p.write(upgrade_response(accept_for(log->request)))) return;
    PeerFrame f;
    while (p.read_frame(&f)) {
        // Recorded before the opcode is looked at, so the client's close frame can be the last
        // entry.
        log->frames.push_back(f);
        if (f.opcode == WS_OP_CLOSE) {
            p.write(frame(WS_OP_CLOSE, ""));
            return;
        }
        p.write(frame(f.opcode, f.payload));
    }
}

void run_echo(bool tls) {
    // Declared before the server so that it outlives the thread writing to it. The server is held
    // by pointer so the test can join that thread before it reads the log.
    EchoLog log;
    SSL_CTX* ctx = tls ? test_tls_material().good : nullptr;
    auto server = std::make_unique<WsTestServer>([&](WsPeer& p) { echo_script(p, &log); }, ctx);
    const HttpHeader headers[] = {{"X-Token", "abc"}, {"Origin", "http://localhost"}};
    WsClient* ws = connect(server->url("/chat?room=1"), "echo.v1", headers, 2);
    ASSERT_TRUE(ws);
    ASSERT_EQ(wait_state(ws), (u32)WS_STATE_OPEN);

    // 126 and 65536 bytes are the smallest payloads that need the 16-bit and the 64-bit length
    // form.
    std::string medium(126, 'm');
    std::string big(65536, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7);
    EXPECT_TRUE(os_ws_send_text(ws, "hello", 5));
    // The data holds a zero byte, so its length has to be passed along and the check below builds
    // its string with a length too.
    EXPECT_TRUE(os_ws_send_binary(ws, "\x00\x01\x02", 3));
    EXPECT_TRUE(os_ws_send_text(ws, medium.data(), (i32)medium.size()));
    EXPECT_TRUE(os_ws_send_binary(ws, big.data(), (i32)big.size()));
    // An empty message still counts as a message: take() has to return it as the fifth.
    EXPECT_TRUE(os_ws_send_text(ws, "", 0));
    std::vector<Received> got = take(ws, 5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].kind, (u32)WS_MESSAGE_TEXT);
    EXPECT_EQ(got[0].data, "hello");
    EXPECT_EQ(got[1].kind, (u32)WS_MESSAGE_BINARY);
    EXPECT_EQ(got[1].data, std::string("\x00\x01\x02", 3));
    EXPECT_EQ(got[2].data, medium);
    EXPECT_TRUE(got[3].data == big);
    EXPECT_EQ(got[4].kind, (u32)WS_MESSAGE_TEXT);
    EXPECT_EQ(got[4].data, "");
    os_ws_close(ws);
    server.reset();  // the script ends with the close frame or the end of the connection

    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(log.request.rfind("GET /chat?room=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u) << log.request;
    EXPECT_EQ(header_value(log.request, "Upgrade"), "websocket");
    EXPECT_EQ(header_value(log.request, "Connection"), "Upgrade");
    EXPECT_EQ(header_value(log.request, "Sec-WebSocket-Version"), "13");
    // 16 key bytes in base64 take six groups of four characters, 24 in all.
    EXPECT_EQ(header_value(log.request, "Sec-WebSocket-Key").size(), 24u);
    EXPECT_EQ(header_value(log.request, "Sec-WebSocket-Protocol"), "echo.v1");
    // The caller's headers come last, in the given order, with the blank line right behind them.
    EXPECT_NE(log.request.find("\r\nX-Token: abc\r\nOrigin: http://localhost\r\n\r\n"), std::string::npos);
    // A lower bound, because the close frame may or may not have reached the server before the
    // connection ended; the last check below runs only if it did.
    ASSERT_GE(log.frames.size(), 5u);
    for (const PeerFrame& f : log.frames) {
        EXPECT_TRUE(f.masked);
        EXPECT_EQ(f.fin, 1);
    }
    EXPECT_EQ(log.frames[0].header_len, 2u + 4u);
    EXPECT_EQ(log.frames[2].header_len, 4u + 4u);   // 126 bytes: 16-bit length
    EXPECT_EQ(log.frames[3].header_len, 10u + 4u);  // 65536 bytes: 64-bit length
    if (log.frames.size() > 5) {
        EXPECT_EQ(log.frames[5].opcode, WS_OP_CLOSE);
        EXPECT_EQ(log.frames[5].payload, "");
    }
}

}  // namespace

TEST(WebSocket, EchoPlain) { run_echo(false); }

TEST(WebSocket, EchoTls) { run_echo(true); }

TEST(WebSocket, ServerFramesPingFragmentsAndClose) {
    std::vector<PeerFrame> seen;
    auto server = std::make_unique<WsTestServer>([&](WsPeer& p) {
        std::string req = p.read_request();
        // The first message rides in the same write as the upgrade response.
        p.write(upgrade_response(accept_for(req)) + frame(WS_OP_TEXT, "first"));
        p.write(frame(WS_OP_TEXT, "one ", false));
        p.write(frame(WS_OP_PING, "p!g"));  // control frames may sit between fragments
        p.write(frame(WS_OP_CONTINUATION, "two ", false));
        // A masked server frame is accepted too.
        std::string masked = frame(WS_OP_CONTINUATION, "three");
        // Sets the mask bit in the length byte, 5 becoming 0x85. The key then goes between the two
        // header bytes and the XORed payload.
        masked[1] = (char)(masked[1] | 0x80);
        const char key[4] = {1, 2, 3, 4};
        std::string body = masked.substr(2);
        for (size_t i = 0; i < body.size(); i++) body[i] ^= key[i & 3];
        p.write(masked.substr(0, 2) + std::string(key, 4) + body);
        PeerFrame f;
        // Blocks until the client's pong arrives, so the pong is recorded before the server sends
        // its close frame.
        if (p.read_frame(&f)) seen.push_back(f);
        // Both frames go out in one write: the client has to deliver the binary message although
        // the close follows at once.
        p.write(frame(WS_OP_BINARY, std::string("\xff\x00", 2)) + frame(WS_OP_CLOSE, ""));
        if (p.read_frame(&f)) seen.push_back(f);
    });
    WsClient* ws = connect(server->url("/"));
    ASSERT_TRUE(ws);
    std::vector<Received> got = take(ws, 3);
    EXPECT_EQ(wait_state(ws, WS_STATE_CLOSED), (u32)WS_STATE_CLOSED);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, "first");
    EXPECT_EQ(got[1].kind, (u32)WS_MESSAGE_TEXT);
    // The fragments form one message with the kind of the first. The ping between them neither
    // breaks it nor shows up as a message.
    EXPECT_EQ(got[1].data, "one two three");
    EXPECT_EQ(got[2].kind, (u32)WS_MESSAGE_BINARY);
    EXPECT_EQ(got[2].data, std::string("\xff\x00", 2));
    os_ws_close(ws);
    server.reset();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].opcode, WS_OP_PONG);
    EXPECT_TRUE(seen[0].masked);
    EXPECT_EQ(seen[0].payload, "p!g");
    EXPECT_EQ(seen[1].opcode, WS_OP_CLOSE);
    EXPECT_EQ(seen[1].payload, "");
}

TEST(WebSocket, UpgradeAnswersAndBadFrames) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& request)> reply;  // bytes after the request
        bool close_after;  // end the connection after the reply
        u32 expected;
    };
    auto ok = [](const std::string& r) { return upgrade_response(accept_for(r)); };
    // Literals with zero bytes are built with an explicit length, or they would be cut there. In
    // the bad frames, 0xc1 is a final text frame with an extra reserved bit, 0x7e is the 16-bit
    // length marker, 0x09 is a ping without the final bit and 0x80 is a final continuation.
    const Case cases[] = {
        {"status 200", [](const std::string& r) { return "HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: " + accept_for(r) + "\r\n\r\n"; }, false, WS_STATE_FAILED},
        {"accept off by one character",
         [](const std::string& r) {
             std::string a = accept_for(r);
             // Swaps in a character that is sure to differ while the length stays the same, so
             // only a full comparison notices.
             a[5] = a[5] == 'A' ? 'B' : 'A';
             return upgrade_response(a);
         },
         false, WS_STATE_FAILED},
        {"no accept header", [](const std::string&) { return std::string("HTTP/1.1 101 Switching\r\nUpgrade: websocket\r\n\r\n"); }, false, WS_STATE_FAILED},
        {"accept header in capitals", [](const std::string& r) { return upgrade_response(accept_for(r), "SEC-WEBSOCKET-ACCEPT"); }, false, WS_STATE_OPEN},
        {"peer ends before the answer", [](const std::string&) { return std::string(); }, true, WS_STATE_FAILED},
        {"peer ends an open connection", ok, true, WS_STATE_CLOSED},
        {"reserved bit", [&](const std::string& r) { return ok(r) + "\xc1\x01x"; }, false, WS_STATE_FAILED},
        {"16-bit length below 126", [&](const std::string& r) { return ok(r) + std::string("\x82\x7e\x00\x64", 4) + std::string(100, 'x'); }, false, WS_STATE_FAILED},
        {"control frame of 126 bytes", [&](const std::string& r) { return ok(r) + std::string("\x89\x7e\x00\x7e", 4) + std::string(126, 'x'); }, false, WS_STATE_FAILED},
        {"fragmented control frame", [&](const std::string& r) { return ok(r) + std::string("\x09\x00", 2); }, false, WS_STATE_FAILED},
        {"continuation without a message", [&](const std::string& r) { return ok(r) + std::string("\x80\x01x", 3); }, false, WS_STATE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WsTestServer server([&](WsPeer& p) {
            std::string req = p.read_request();
            p.write(c.reply(req));
            if (c.close_after) return;
            p.fill();  // holds the connection until the client closes it (or 5 s)
        });
        WsClient* ws = connect(server.url("/x"));
        ASSERT_TRUE(ws);
        u32 until = c.expected == WS_STATE_CLOSED ? (u32)WS_STATE_CLOSED : (u32)WS_STATE_OPEN;
        u32 s = wait_state(ws, until);
        // The bad frames follow a valid upgrade, so the first wait may catch the client while it
        // is briefly open. The second wait then sees it fail.
        if (c.expected == WS_STATE_FAILED && s == WS_STATE_OPEN) s = wait_state(ws, WS_STATE_FAILED);
        EXPECT_EQ(s, c.expected);
        // Closing here, before the server's destructor joins its thread, ends the script's last
        // read at once.
        os_ws_close(ws);
    }
}

// A host name is connected to at the address the connect's resolver gives it (the Host header keeps
// the name); a name it has no address for fails the connect.
TEST(WebSocket, AHostNameIsConnectedThroughTheResolver) {
    TestResolver names{{"chat.test", "127.0.0.1"}};
    std::string request;
    WsTestServer server([&](WsPeer& p) {
        request = p.read_request();
        p.write(upgrade_response(accept_for(request)));
        p.fill();
    });
    std::string url = server.url("/x");
    // Only the 9 characters of the address are replaced; the server's port stays in the URL.
    url.replace(url.find("127.0.0.1"), 9, "chat.test");
    WsClient* ws = connect(url, nullptr, nullptr, 0, names.table());
    ASSERT_TRUE(ws);
    EXPECT_EQ(wait_state(ws), (u32)WS_STATE_OPEN);
    os_ws_close(ws);
    EXPECT_EQ(names.asked("chat.test"), 1);
    EXPECT_EQ(request.rfind("GET /x HTTP/1.1\r\nHost: chat.test\r\n", 0), 0u) << request;

    WsClient* nowhere = connect("ws://nosuch.invalid/x", nullptr, nullptr, 0, names.table());
    // An unknown name is no refusal at the call: a client is returned and the failure shows later
    // in its state.
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(wait_state(nowhere, WS_STATE_FAILED), (u32)WS_STATE_FAILED);
    EXPECT_EQ(names.asked("nosuch.invalid"), 1);
    os_ws_close(nowhere);
}

TEST(WebSocket, ConnectRefusals) {
    EXPECT_EQ(os_ws_connect(nullptr), nullptr);
    WsConnectDesc d = {};
    // A zeroed description has no URL and is refused like a missing one.
    EXPECT_EQ(os_ws_connect(&d), nullptr);
    // In turn: no text, a foreign scheme, no host, a port above 65535, and a line break that would
    // add a line to the request head.
    const char* bad_urls[] = {"", "ftp://127.0.0.1/", "ws://:80/", "ws://127.0.0.1:70000/", "ws://127.0.0.1/a\r\nX: y"};
    for (const char* url : bad_urls) {
        d.url = url;
        EXPECT_EQ(os_ws_connect(&d), nullptr) << url;
    }
    const HttpHeader injected[] = {{"X-A", "1\r\nX-B: 2"}};
    // A well-formed URL, so the refusals below come from the line breaks in the header value and
    // then in the protocol. Nothing has to listen on that port.
    d.url = "ws://127.0.0.1:1/";
    d.headers = injected;
    d.header_count = 1;
    EXPECT_EQ(os_ws_connect(&d), nullptr);
    d.header_count = 0;
    d.protocol = "p\nq";
    EXPECT_EQ(os_ws_connect(&d), nullptr);

    EXPECT_EQ(os_ws_state(nullptr), (u32)WS_STATE_FAILED);
    EXPECT_FALSE(os_ws_send_text(nullptr, "x", 1));
    EXPECT_FALSE(os_ws_send_binary(nullptr, "x", 1));
    WsMessage m;
    EXPECT_FALSE(os_ws_recv(nullptr, &m, nullptr));
    os_ws_close(nullptr);
}

TEST(WebSocketFrames, ParseCompleteIncompleteAndNonMinimal) {
    u8 bytes[16] = {0x81, 0x05, 'h', 'e', 'l', 'l', 'o'};
    WsFrame f = {};
    // A result of 0 asks for more bytes, a negative one means a broken frame, and a positive one
    // is the number of bytes the frame takes up.
    EXPECT_EQ(ws_parse_frame(bytes, 5, &f), 0);
    EXPECT_EQ(ws_parse_frame(bytes, 1, &f), 0);
    ASSERT_EQ(ws_parse_frame(bytes, 7, &f), 7);
    EXPECT_EQ(f.fin, 1u);
    EXPECT_EQ(f.opcode, 1u);
    EXPECT_EQ(f.payload_length, 5u);
    // The payload points into the caller's buffer and is no copy, so it lasts only as long as that
    // buffer keeps its bytes.
    EXPECT_EQ(f.payload, bytes + 2);

    struct Bad {
        std::vector<u8> bytes;
        i64 expected;
    };
    // The over-long and oversized lengths come without their payload: the parser has to reject
    // them from the header alone instead of asking for more bytes.
    const Bad cases[] = {
        {{0x82, 126, 0, 100}, -1},                        // 16-bit length of 100
        {{0x82, 127, 0, 0, 0, 0, 0, 0, 0x03, 0xe8}, -1},  // 64-bit length of 1000
        {{0x82, 127, 0x80, 0, 0, 0, 0, 1, 0, 0}, -1},     // 64-bit length with the top bit set
        {{0x82, 126, 0}, 0},                              // length bytes missing
        {{0x8a, 126, 0, 126}, -1},                        // control frame past 125 bytes
        {{0x91, 0}, -1},                                  // reserved bit
    };
    for (const Bad& c : cases) {
        // The parser unmasks in place and so needs a writable buffer, while the table is const.
        std::vector<u8> b = c.bytes;
        EXPECT_EQ(ws_parse_frame(b.data(), b.size(), &f), c.expected) << (int)b[1];
    }

    // A masked frame is unmasked exactly once: on the call that finds it complete.
    u8 masked[9] = {0x82, 0x83, 1, 2, 3, 4, 'a' ^ 1, 'b' ^ 2, 'c' ^ 3};
    u8 copy[9];
    memcpy(copy, masked, sizeof masked);
    // One byte short, so the buffer must stay as it was. XOR with the same key twice restores the
    // masked bytes, so unmasking on both calls would spoil the payload.
    EXPECT_EQ(ws_parse_frame(masked, 8, &f), 0);
    EXPECT_EQ(memcmp(masked, copy, sizeof masked), 0);
    ASSERT_EQ(ws_parse_frame(masked, 9, &f), 9);
    EXPECT_EQ(f.masked, 1u);
    EXPECT_EQ(std::string((const char*)f.payload, 3), "abc");
}

TEST(WebSocketFrames, WriteSizesAndMaskRoundTrip) {
    struct Case {
        u32 length;
        u32 header;  // without the key
    };
    // The lengths lie on both sides of each change of header form, at 125/126 and 65535/65536.
    const Case cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
    std::vector<u8> payload(65536);
    for (size_t i = 0; i < payload.size(); i++) payload[i] = (u8)(i * 13);
    const u8 key[4] = {0xde, 0xad, 0xbe, 0xef};
    for (const Case& c : cases) {
        std::vector<u8> out(c.length + WS_MAX_FRAME_OVERHEAD);
        // A null key writes the frame unmasked, without the four key bytes.
        EXPECT_EQ(ws_write_frame(out.data(), 1, WS_OP_BINARY, nullptr, payload.data(), c.length), c.header + c.length);
        u32 n = ws_write_frame(out.data(), 1, WS_OP_BINARY, key, payload.data(), c.length);
        // For 126 bytes this is 4 + 4 + 126 = 134.
        ASSERT_EQ(n, c.header + 4 + c.length);
        WsFrame f = {};
        // Parsing also removes the mask inside out, so the comparison below sees the plain payload
        // again.
        ASSERT_EQ(ws_parse_frame(out.data(), n, &f), (i64)n) << c.length;
        EXPECT_EQ(f.opcode, (u32)WS_OP_BINARY);
        EXPECT_EQ(f.masked, 1u);
        EXPECT_EQ(f.payload_length, c.length);
        EXPECT_EQ(memcmp(f.payload, payload.data(), c.length), 0);
    }
}
