// Networking on loopback: HTTP and HTTPS download throughput against a plain
// recv loop from the same server, keep-alive requests per second against a new
// connection per request, and UDP datagrams per second against raw
// sendto/recvfrom. Each comparison alternates the two sides rep by rep and
// prints the median of the per-rep ratios.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/net/os_udp.h"
// The test server is shared with the network tests.
#include "tests/qv/os/net/net_test_server.cpp"

static double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

static const uint64_t kBody = 128ull * 1024 * 1024;
static const int kReps = 5;

static std::string big_head() { return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n"; }

// One GET in memory; seconds taken, or -1 on failure.
static double http_get_seconds(const std::string& url) {
    double t0 = now_s();
    HttpRequest* r = os_http_get(url.c_str());
    if (!r || test_wait_request(r, 60000) != HTTP_STATE_DONE || os_http_response_body_size(r) != kBody) {
        if (r) os_http_request_release(r);
        return -1;
    }
    double t = now_s() - t0;
    os_http_request_release(r);
    return t;
}

// The same request on a blocking socket, read with a plain recv loop.
static double raw_get_seconds(uint16_t port) {
    double t0 = now_s();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) return -1;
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
    return now_s() - t0;
}

static TestResponse big_body(const TestRequest&) {
    TestResponse r = test_reply(big_head());
    r.stream_len = kBody;
    return r;
}

static void bench_download() {
    TestHttpServer plain(big_body);
    std::vector<double> ratios;
    double http_best = 1e9, raw_best = 1e9;
    for (int i = 0; i < kReps; i++) {
        double h = http_get_seconds(plain.url("/"));
        double r = raw_get_seconds(plain.port());
        if (h <= 0 || r <= 0) {
            printf("download_http: failed\n");
            return;
        }
        http_best = std::min(http_best, h);
        raw_best = std::min(raw_best, r);
        ratios.push_back(r / h);
    }
    printf("download_http_throughput: %.1f MB/s\n", kBody / http_best / 1e6);
    printf("download_raw_recv_throughput: %.1f MB/s\n", kBody / raw_best / 1e6);
    printf("download_http_vs_raw_ratio: %.3f x\n", median(ratios));

    TestHttpServer secure(big_body, test_tls_material().good);
    ratios.clear();
    double https_best = 1e9;
    for (int i = 0; i < kReps; i++) {
        double h = http_get_seconds(secure.url("/"));
        double r = raw_get_seconds(plain.port());
        if (h <= 0 || r <= 0) {
            printf("download_https: failed\n");
            return;
        }
        https_best = std::min(https_best, h);
        ratios.push_back(r / h);
    }
    printf("download_https_throughput: %.1f MB/s\n", kBody / https_best / 1e6);
    printf("download_https_vs_raw_ratio: %.3f x\n", median(ratios));
}

// Polls without sleeping, so that the poll interval does not hide the request's own latency.
static u32 spin_wait(HttpRequest* r) {
    double deadline = now_s() + 10;
    u32 s = os_http_request_poll(r);
    while (s == HTTP_STATE_RUNNING && now_s() < deadline) {
        sched_yield();
        s = os_http_request_poll(r);
    }
    return s;
}

static double requests_seconds(const std::string& url, int n) {
    double t0 = now_s();
    for (int i = 0; i < n; i++) {
        HttpRequest* r = os_http_get(url.c_str());
        if (!r || spin_wait(r) != HTTP_STATE_DONE) {
            if (r) os_http_request_release(r);
            return -1;
        }
        os_http_request_release(r);
    }
    return now_s() - t0;
}

static void bench_requests() {
    TestHttpServer server([](const TestRequest& q) {
        return test_reply(test_http_response(200, "ok", q.path == "/close" ? "Connection: close\r\n" : ""));
    });
    const int n = 500;
    std::vector<double> ratios;
    double keep_best = 1e9, fresh_best = 1e9;
    for (int i = 0; i < kReps; i++) {
        double k = requests_seconds(server.url("/keep"), n);
        double f = requests_seconds(server.url("/close"), n);
        if (k <= 0 || f <= 0) {
            printf("requests: failed\n");
            return;
        }
        keep_best = std::min(keep_best, k);
        fresh_best = std::min(fresh_best, f);
        ratios.push_back(f / k);
    }
    printf("requests_keep_alive: %.0f req/s\n", n / keep_best);
    printf("requests_new_connection: %.0f req/s\n", n / fresh_best);
    printf("requests_keep_alive_vs_new_ratio: %.3f x\n", median(ratios));
}

// Bursts of datagrams from one socket to another on loopback; datagrams per second.
static double udp_engine(UdpSlot* a, UdpSlot* b, uint16_t port_b, int total) {
    char payload[128] = {1};
    char buf[2048];
    double t0 = now_s();
    int received = 0;
    for (int sent = 0; sent < total;) {
        int burst = std::min(64, total - sent);
        for (int i = 0; i < burst; i++) os_udp_send(a, "127.0.0.1", port_b, payload, sizeof payload);
        sent += burst;
        for (int spins = 0; received < sent && spins < 100000; spins++) {
            if (os_udp_recv(b, buf, sizeof buf, nullptr, 0)) received++;
        }
    }
    return received / (now_s() - t0);
}

static double udp_raw(int a, int b, uint16_t port_b, int total) {
    char payload[128] = {1};
    char buf[2048];
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_b);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    double t0 = now_s();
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
    return received / (now_s() - t0);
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
    if (!a || !b) {
        printf("udp: failed\n");
        return;
    }
    const int total = 200000;
    std::vector<double> ratios;
    double engine_best = 0, raw_best = 0;
    for (int i = 0; i < kReps; i++) {
        double e = udp_engine(a, b, os_udp_local_port(b), total);
        double r = udp_raw(ra, rb, raw_port, total);
        engine_best = std::max(engine_best, e);
        raw_best = std::max(raw_best, r);
        ratios.push_back(e / r);
    }
    printf("udp_engine: %.0f datagrams/s\n", engine_best);
    printf("udp_raw: %.0f datagrams/s\n", raw_best);
    printf("udp_engine_vs_raw_ratio: %.3f x\n", median(ratios));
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
