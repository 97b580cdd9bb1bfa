// Networking on loopback: HTTP download throughput against a plain recv loop
// from the same server; HTTPS download throughput against the plain recv loop
// (the figure its goal, >= 0.7, is set on: TLS included, the decryption a stream cipher's pass over
// bytes the recv loop only copies, so seven tenths of the plain rate is what a client that adds
// nothing to it keeps; the plain OpenSSL read loop's own ratio beside it shows what the decryption
// alone leaves) and beside it against a plain
// OpenSSL read loop (blocking socket, SSL_read into a 64 KiB buffer, one kept
// client context) from the same TLS server; keep-alive requests per second against a new
// connection per request; UDP datagrams per second against raw
// sendto/recvfrom. Each comparison alternates the two sides rep by rep in a
// rotating order and prints the medians of the per-rep figures, and the medians
// of the per-rep ratios with their spread.
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/net/os_udp.h"
// The test server is shared with the network tests.
#include "tests/support/net/net_test_server.cpp"

static const uint64_t kBody = 128ull * 1024 * 1024;
static const int kReps = 5;

static std::string big_head() { return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n"; }

// One GET in memory; fails the bench when it does not bring the whole body.
static void http_get(const std::string& url) {
    HttpRequest* r = os_http_get(url.c_str());
    const u32 state = r ? test_wait_request(r, 60000) : 0;
    const u64 size = r ? os_http_response_body_size(r) : 0;
    if (r) os_http_request_release(r);
    BENCH_CHECK(state == HTTP_STATE_DONE && size == kBody, "GET %s failed (state %u, %llu bytes)", url.c_str(), state,
                (unsigned long long)size);
}

// The same request on a blocking socket, read with a plain recv loop.
static void raw_get(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    BENCH_CHECK(fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) == 0, "raw GET: no connection");
    const char req[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, req, sizeof req - 1, 0);
    std::vector<char> buf(65536);
    uint64_t got = 0;
    const uint64_t want = kBody + big_head().size();
    while (got < want) {
        long n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        got += (uint64_t)n;
    }
    close(fd);
    BENCH_CHECK(got == want, "raw GET: %llu of %llu bytes", (unsigned long long)got, (unsigned long long)want);
}

// The same request over TLS with OpenSSL on a blocking socket, read with an SSL_read loop.
static void raw_tls_get(SSL_CTX* ctx, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    BENCH_CHECK(fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) == 0, "raw TLS GET: no connection");
    SSL* ssl = SSL_new(ctx);
    BENCH_CHECK(ssl && SSL_set_fd(ssl, fd) == 1 && SSL_set1_host(ssl, "127.0.0.1") == 1 && SSL_connect(ssl) == 1,
                "raw TLS GET: no handshake");
    const char req[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    BENCH_CHECK(SSL_write(ssl, req, sizeof req - 1) == (int)(sizeof req - 1), "raw TLS GET: request not sent");
    std::vector<char> buf(65536);
    uint64_t got = 0;
    const uint64_t want = kBody + big_head().size();
    while (got < want) {
        const int n = SSL_read(ssl, buf.data(), (int)buf.size());
        if (n <= 0) break;
        got += (uint64_t)n;
    }
    SSL_free(ssl);
    close(fd);
    BENCH_CHECK(got == want, "raw TLS GET: %llu of %llu bytes", (unsigned long long)got, (unsigned long long)want);
}

static TestResponse big_body(const TestRequest&) {
    TestResponse r = test_reply(big_head());
    r.stream_len = kBody;
    return r;
}

static void bench_download() {
    TestHttpServer plain(big_body);
    const BenchRuns http = bench_alternate(kReps, [&] { http_get(plain.url("/")); }, [&] { raw_get(plain.port()); });
    bench_print("download_http_throughput", kBody / http.median(0) / 1e6, "MB/s", 1);
    bench_print("download_raw_recv_throughput", kBody / http.median(1) / 1e6, "MB/s", 1);
    bench_print_ratio("download_http_vs_raw_ratio", http, 1, 0, "peer plain recv loop");

    TestHttpServer secure(big_body, test_tls_material().good);
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    BENCH_CHECK(client && SSL_CTX_set_default_verify_paths(client) == 1, "no TLS client context");
    SSL_CTX_set_verify(client, SSL_VERIFY_PEER, nullptr);
    const BenchRuns https =
        bench_alternate(kReps, [&] { http_get(secure.url("/")); }, [&] { raw_tls_get(client, secure.port()); },
                        [&] { raw_get(plain.port()); });
    SSL_CTX_free(client);
    bench_print("download_https_throughput", kBody / https.median(0) / 1e6, "MB/s", 1);
    bench_print("download_raw_tls_read_throughput", kBody / https.median(1) / 1e6, "MB/s", 1);
    bench_print("download_raw_recv_beside_https_throughput", kBody / https.median(2) / 1e6, "MB/s", 1);
    bench_print_ratio("download_https_vs_raw_recv_ratio", https, 2, 0, "peer plain recv loop, no TLS",
                      bench_at_least(0.7));
    bench_print_ratio("download_https_vs_raw_tls_ratio", https, 1, 0, "peer plain SSL_read loop");
    bench_print_ratio("download_raw_tls_vs_raw_recv_ratio", https, 2, 1, "the encryption's own cost");
}

// Polls without sleeping, so that the poll interval does not hide the request's own latency.
static u32 spin_wait(HttpRequest* r) {
    double deadline = bench_seconds() + 10;
    u32 s = os_http_request_poll(r);
    while (s == HTTP_STATE_RUNNING && bench_seconds() < deadline) {
        sched_yield();
        s = os_http_request_poll(r);
    }
    return s;
}

static void requests(const std::string& url, int n) {
    for (int i = 0; i < n; i++) {
        HttpRequest* r = os_http_get(url.c_str());
        const u32 state = r ? spin_wait(r) : 0;
        if (r) os_http_request_release(r);
        BENCH_CHECK(state == HTTP_STATE_DONE, "GET %s failed (state %u)", url.c_str(), state);
    }
}

static void bench_requests() {
    TestHttpServer server([](const TestRequest& q) {
        return test_reply(test_http_response(200, "ok", q.path == "/close" ? "Connection: close\r\n" : ""));
    });
    const int n = 500;
    const BenchRuns runs =
        bench_alternate(kReps, [&] { requests(server.url("/keep"), n); }, [&] { requests(server.url("/close"), n); });
    bench_print("requests_keep_alive", n / runs.median(0), "req/s", 0);
    bench_print("requests_new_connection", n / runs.median(1), "req/s", 0);
    bench_print_ratio("requests_keep_alive_vs_new_ratio", runs, 1, 0, "peer a new connection per request");
}

// Bursts of datagrams from one socket to another on loopback; datagrams received per second.
static double udp_engine(UdpSlot* a, UdpSlot* b, uint16_t port_b, int total) {
    char payload[128] = {1};
    char buf[2048];
    const double t0 = bench_seconds();
    int received = 0;
    for (int sent = 0; sent < total;) {
        int burst = std::min(64, total - sent);
        for (int i = 0; i < burst; i++) os_udp_send(a, "127.0.0.1", port_b, payload, sizeof payload);
        sent += burst;
        for (int spins = 0; received < sent && spins < 100000; spins++) {
            if (os_udp_recv(b, buf, sizeof buf, nullptr, 0)) received++;
        }
    }
    // Loopback may drop a datagram under a burst; most must arrive for the rate to mean anything.
    const double rate = received / (bench_seconds() - t0);
    BENCH_CHECK(received >= total - total / 100, "udp: %d of %d datagrams arrived", received, total);
    return rate;
}

static double udp_raw(int a, int b, uint16_t port_b, int total) {
    char payload[128] = {1};
    char buf[2048];
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_b);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const double t0 = bench_seconds();
    int received = 0;
    for (int sent = 0; sent < total;) {
        int burst = std::min(64, total - sent);
        for (int i = 0; i < burst; i++) sendto(a, payload, sizeof payload, MSG_DONTWAIT, (sockaddr*)&to, sizeof to);
        sent += burst;
        for (int spins = 0; received < sent && spins < 100000; spins++) {
            sockaddr_in from;
            socklen_t len = sizeof from;
            if (recvfrom(b, buf, sizeof buf, MSG_DONTWAIT, (sockaddr*)&from, &len) > 0) received++;
        }
    }
    // Loopback may drop a datagram under a burst; most must arrive for the rate to mean anything.
    const double rate = received / (bench_seconds() - t0);
    BENCH_CHECK(received >= total - total / 100, "udp: %d of %d datagrams arrived", received, total);
    return rate;
}

static void bench_udp() {
    UdpSlot* a = os_udp_open("127.0.0.1", 0, 0);
    UdpSlot* b = os_udp_open("127.0.0.1", 0, 0);
    int ra = socket(AF_INET, SOCK_DGRAM, 0);
    int rb = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ra, (sockaddr*)&any, sizeof any);
    bind(rb, (sockaddr*)&any, sizeof any);
    socklen_t len = sizeof any;
    getsockname(rb, (sockaddr*)&any, &len);
    uint16_t raw_port = ntohs(any.sin_port);
    BENCH_CHECK(a && b && ra >= 0 && rb >= 0, "udp: the sockets could not be opened");
    const int total = 200000;
    const BenchRuns runs = bench_alternate(
        kReps, [&] { return udp_engine(a, b, os_udp_local_port(b), total); },
        [&] { return udp_raw(ra, rb, raw_port, total); });
    bench_print("udp_engine", runs.median(0), "datagrams/s", 0);
    bench_print("udp_raw", runs.median(1), "datagrams/s", 0);
    bench_print_ratio("udp_engine_vs_raw_ratio", runs, 0, 1, "peer raw sendto/recvfrom");
    os_udp_close(a);
    os_udp_close(b);
    close(ra);
    close(rb);
}

int main() {
    bench_download();
    bench_requests();
    bench_udp();
    return 0;
}
