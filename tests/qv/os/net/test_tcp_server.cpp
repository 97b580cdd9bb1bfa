// Local TCP server on 127.0.0.1: plain connections driven by blocking client
// sockets in the test, and TLS with a PFX made from the test certificates.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/src/os/net/os_tcp_server.h"
#include "qv/src/os/os_thread.h"
#include "tests/support/net/net_test_server.h"
#include "tests/support/eventually.h"

namespace {

// A blocking client socket connected to 127.0.0.1:port, with 5 s time-outs.
int client_connect(u32 port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((u16)port);
    EXPECT_EQ(connect(fd, (sockaddr*)&a, sizeof a), 0);
    return fd;
}

u32 queued(TcpServer* s) { return atomic_load_acquire(&s->accepted_count); }

// How long a test polls for the other side to act.
const int WAIT_MS = 10000;

// Reads from the connection until `want` bytes arrived or the peer's end was seen (at most 10 s).
std::string read_all(TcpConnection* c, size_t want, i32* eof_out = nullptr) {
    std::string got;
    i32 eof = 0;
    test_eventually([&] {
        u8 buf[4096];
        u32 n = os_tcp_read(c, buf, sizeof buf, &eof);
        got.append((const char*)buf, n);
        return got.size() >= want || eof || os_tcp_state(c) == TCP_STATE_FAILED;
    }, WAIT_MS);
    if (eof_out) *eof_out = eof;
    return got;
}

std::string client_read_to_end(int fd) {
    std::string got;
    char buf[4096];
    long n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, (size_t)n);
    return got;
}

// The test certificate for 127.0.0.1 and its key as a PFX; with_key 0 leaves the key out.
std::vector<u8> make_pfx(const char* password, bool with_key) {
    SSL_CTX* good = test_tls_material().good;
    PKCS12* p12 = PKCS12_create(password, "qv test", with_key ? SSL_CTX_get0_privatekey(good) : nullptr,
                                SSL_CTX_get0_certificate(good), nullptr, 0, 0, 0, 0, 0);
    EXPECT_TRUE(p12);
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    std::vector<u8> out(der, der + n);
    OPENSSL_free(der);
    PKCS12_free(p12);
    return out;
}

// A TLS client that trusts the test CA and checks the name 127.0.0.1.
struct TlsClient {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int fd = -1;
    explicit TlsClient(u32 port) {
        test_tls_material();  // points the default trust store at the test CA
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_default_verify_paths(ctx);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        fd = client_connect(port);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    }
    ~TlsClient() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(fd);
    }
};

}  // namespace

TEST(TcpServer, PlainConnectionsNewestFirstReadWriteAndEnd) {
    TcpServer* s = os_tcp_listen(nullptr, 0);
    ASSERT_TRUE(s);
    u32 port = os_tcp_listener_port(s);
    EXPECT_NE(port, 0u);
    EXPECT_EQ(os_tcp_accept(s), nullptr);

    int clients[3];
    for (int i = 0; i < 3; i++) {
        clients[i] = client_connect(port);
        ASSERT_TRUE(test_eventually([&] { return queued(s) == (u32)i + 1; }, WAIT_MS));
        char id = (char)('0' + i);
        ASSERT_EQ(send(clients[i], &id, 1, 0), 1);
    }
    TcpConnection* conns[3];
    for (int i = 0; i < 3; i++) {
        conns[i] = os_tcp_accept(s);
        ASSERT_TRUE(conns[i]);
        EXPECT_EQ(os_tcp_state(conns[i]), (u32)TCP_STATE_OPEN);
        EXPECT_EQ(read_all(conns[i], 1), std::string(1, (char)('2' - i)));  // last in, first out
    }
    EXPECT_EQ(os_tcp_accept(s), nullptr);

    char addr[32];
    EXPECT_EQ(os_tcp_peer_address(conns[0], addr, sizeof addr), 9u);
    EXPECT_STREQ(addr, "127.0.0.1");
    EXPECT_EQ(os_tcp_peer_address(conns[0], addr, 4), 3u);
    EXPECT_STREQ(addr, "127");

    // Server to client: a large write goes out whole, then the sending side is shut.
    std::string big(3 * 1024 * 1024 + 5, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i % 251);
    TcpConnection* c = conns[0];
    int fd = clients[2];
    EXPECT_TRUE(os_tcp_write(c, (const u8*)big.data(), (i32)big.size()));
    EXPECT_TRUE(os_tcp_write(c, nullptr, 0));
    os_tcp_shutdown_send(c);
    EXPECT_TRUE(client_read_to_end(fd) == big);

    // Client to server, then the client closes: the bytes stay readable, then the end shows.
    ASSERT_EQ(send(fd, "tail", 4, 0), 4);
    shutdown(fd, SHUT_WR);
    ASSERT_TRUE(test_eventually([&] { return os_tcp_state(c) == TCP_STATE_PEER_CLOSED; }, WAIT_MS));
    u8 two[2];
    i32 eof = -1;
    EXPECT_EQ(os_tcp_read(c, two, 2, &eof), 2u);
    EXPECT_EQ(eof, 0);
    EXPECT_EQ(os_tcp_read(c, two, 2, &eof), 2u);
    EXPECT_EQ(std::string((const char*)two, 2), "il");
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(os_tcp_read(c, two, 2, &eof), 0u);
    EXPECT_EQ(eof, 1);

    // Closing a connection ends the client's stream.
    os_tcp_close(conns[1]);
    EXPECT_EQ(client_read_to_end(clients[1]), "");
    os_tcp_close(conns[2]);
    os_tcp_close(c);
    for (int f : clients) close(f);

    // Waiting connections are closed with the listener; afterwards nobody listens there.
    int waiting = client_connect(port);
    ASSERT_TRUE(test_eventually([&] { return queued(s) == 1; }, WAIT_MS));
    os_tcp_listener_close(s);
    EXPECT_EQ(client_read_to_end(waiting), "");
    close(waiting);
}

TEST(TcpServer, SixtyFifthWaitingConnectionIsClosed) {
    TcpServer* s = os_tcp_listen("127.0.0.1", 0);
    ASSERT_TRUE(s);
    std::vector<int> clients;
    for (u32 i = 0; i < TCP_ACCEPT_QUEUE + 1; i++) clients.push_back(client_connect(os_tcp_listener_port(s)));
    ASSERT_TRUE(test_eventually([&] { return queued(s) == TCP_ACCEPT_QUEUE; }, WAIT_MS));
    // Exactly one client sees its connection end; the others stay open.
    std::vector<pollfd> fds;
    for (int fd : clients) fds.push_back({fd, POLLIN, 0});
    ASSERT_GE(poll(fds.data(), fds.size(), 5000), 1);
    os_sleep_us(100000);  // room for a wrongly closed second one to show
    EXPECT_EQ(poll(fds.data(), fds.size(), 0), 1);
    os_tcp_listener_close(s);
    for (int fd : clients) close(fd);
}

TEST(TcpServer, Refusals) {
    EXPECT_EQ(os_tcp_listen("localhost", 0), nullptr);  // only IPv4 text is bound
    EXPECT_EQ(os_tcp_listener_port(nullptr), 0u);
    EXPECT_EQ(os_tcp_accept(nullptr), nullptr);
    EXPECT_EQ(os_tcp_state(nullptr), (u32)TCP_STATE_FAILED);
    i32 eof = 0;
    u8 b[4];
    EXPECT_EQ(os_tcp_read(nullptr, b, 4, &eof), 0u);
    EXPECT_EQ(eof, 1);
    EXPECT_FALSE(os_tcp_write(nullptr, b, 4));
    char addr[16] = "x";
    EXPECT_EQ(os_tcp_peer_address(nullptr, addr, sizeof addr), 0u);
    EXPECT_STREQ(addr, "");
    os_tcp_close(nullptr);
    os_tcp_listener_close(nullptr);

    std::vector<u8> pfx = make_pfx("secret", true);
    std::vector<u8> cert_only = make_pfx("secret", false);
    const u8 junk[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    struct Case {
        const char* name;
        const u8* bytes;
        i32 len;
        const char* password;
    };
    const Case cases[] = {
        {"wrong password", pfx.data(), (i32)pfx.size(), "nope"},
        {"no password", pfx.data(), (i32)pfx.size(), nullptr},
        {"no certificate with a key", cert_only.data(), (i32)cert_only.size(), "secret"},
        {"not a PFX", junk, (i32)sizeof junk, "secret"},
        {"no bytes", nullptr, 0, "secret"},
        {"truncated", pfx.data(), (i32)pfx.size() / 2, "secret"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os_tcp_listen_tls(nullptr, 0, c.bytes, c.len, c.password), nullptr) << c.name;
    }
}

TEST(TcpServer, TlsHandshakeEchoAndCloseNotify) {
    std::vector<u8> pfx = make_pfx("secret", true);
    TcpServer* s = os_tcp_listen_tls(nullptr, 0, pfx.data(), (i32)pfx.size(), "secret");
    ASSERT_TRUE(s);
    u32 port = os_tcp_listener_port(s);

    // A write before the client finished its handshake fails the connection.
    {
        int early = client_connect(port);
        ASSERT_TRUE(test_eventually([&] { return queued(s) == 1; }, WAIT_MS));
        TcpConnection* c = os_tcp_accept(s);
        ASSERT_TRUE(c);
        EXPECT_EQ(os_tcp_state(c), (u32)TCP_STATE_HANDSHAKE);
        EXPECT_FALSE(os_tcp_write(c, (const u8*)"x", 1));
        EXPECT_EQ(os_tcp_state(c), (u32)TCP_STATE_FAILED);
        os_tcp_close(c);
        close(early);
    }

    TlsClient client(port);
    ASSERT_TRUE(test_eventually([&] { return queued(s) == 1; }, WAIT_MS));
    TcpConnection* c = os_tcp_accept(s);
    ASSERT_TRUE(c);
    EXPECT_EQ(os_tcp_state(c), (u32)TCP_STATE_HANDSHAKE);
    ASSERT_EQ(SSL_connect(client.ssl), 1);
    EXPECT_EQ(SSL_get_verify_result(client.ssl), X509_V_OK);
    ASSERT_TRUE(test_eventually([&] { return os_tcp_state(c) == TCP_STATE_OPEN; }, WAIT_MS));

    // Larger than one record each way.
    std::string up(40000, 'u');
    ASSERT_EQ(SSL_write(client.ssl, up.data(), (int)up.size()), (int)up.size());
    EXPECT_TRUE(read_all(c, up.size()) == up);
    std::string down(70000, 0);
    for (size_t i = 0; i < down.size(); i++) down[i] = (char)(i % 253);
    EXPECT_TRUE(os_tcp_write(c, (const u8*)down.data(), (i32)down.size()));
    std::string got;
    char buf[16384];
    while (got.size() < down.size()) {
        int n = SSL_read(client.ssl, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    EXPECT_TRUE(got == down);

    // The client's closure alert ends the stream after the last bytes.
    ASSERT_EQ(SSL_write(client.ssl, "bye", 3), 3);
    SSL_shutdown(client.ssl);
    i32 eof = 0;
    EXPECT_EQ(read_all(c, 1000, &eof), "bye");
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(os_tcp_state(c), (u32)TCP_STATE_PEER_CLOSED);
    os_tcp_close(c);
    os_tcp_listener_close(s);
}

// The engine's own HTTP client against the server: both ends run on the same network workers,
// readiness registrations and TLS pump in one process.
TEST(TcpServer, ServesTheEnginesHttpClientPlainAndTls) {
    std::vector<u8> pfx = make_pfx("secret", true);  // also makes the client trust the test CA
    for (bool tls : {false, true}) {
        TcpServer* s = tls ? os_tcp_listen_tls(nullptr, 0, pfx.data(), (i32)pfx.size(), "secret")
                           : os_tcp_listen(nullptr, 0);
        ASSERT_TRUE(s) << tls;
        std::string url = std::string(tls ? "https" : "http") + "://127.0.0.1:" +
                          std::to_string(os_tcp_listener_port(s)) + "/hello";
        HttpRequest* r = os_http_get(url.c_str());
        ASSERT_TRUE(r) << tls;
        TcpConnection* c = nullptr;
        ASSERT_TRUE(test_eventually([&] { return (c = os_tcp_accept(s)) != nullptr; }, WAIT_MS)) << tls;
        std::string head;
        test_eventually(
            [&] {
                u8 buf[4096];
                u32 n = os_tcp_read(c, buf, sizeof buf, nullptr);
                head.append((const char*)buf, n);
                return head.find("\r\n\r\n") != std::string::npos || os_tcp_state(c) == TCP_STATE_FAILED;
            },
            WAIT_MS);
        EXPECT_EQ(os_tcp_state(c), (u32)TCP_STATE_OPEN) << tls;
        EXPECT_EQ(head.rfind("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u) << head;

        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Side: server\r\nConnection: close\r\n\r\nhello";
        EXPECT_TRUE(os_tcp_write(c, (const u8*)reply.data(), (i32)reply.size()));
        ASSERT_EQ(test_wait_request(r), HTTP_STATE_DONE) << tls << " error " << os_http_request_error(r);
        EXPECT_EQ(os_http_request_status_code(r), 200);
        EXPECT_EQ(os_http_response_body_size(r), 5u);
        char side[16];
        EXPECT_TRUE(os_http_response_header(r, "x-side", side, sizeof side));
        EXPECT_STREQ(side, "server");
        os_http_request_release(r);
        os_tcp_close(c);
        os_tcp_listener_close(s);
    }
}
