// A small HTTP/1.1 server on 127.0.0.1 for the network tests and benchmarks,
// plain or TLS (a certificate made at run time), one thread per connection.
// Each request goes to a handler that says what to send back and how the
// connection behaves afterwards (keep, close, hang, cut short).
#pragma once

#include <openssl/ssl.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_thread.h"

struct TestRequest {
    std::string raw;  // the whole request as received, head and body
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // index of the connection it came on (0, 1, ...)
};

struct TestResponse {
    std::string bytes;           // sent as is
    uint64_t stream_len = 0;     // then this many pattern bytes (byte i = i % 251)
    std::vector<std::string> pieces;  // then these, each in its own write after piece_delay_ms
    int piece_delay_ms = 0;
    bool close_after = false;    // close the connection after sending
    bool close_notify = true;    // TLS: send close-notify before closing
    bool hang = false;           // send `bytes`, then never anything else until the server stops
};

// Trust material made once per process: a CA (written to a PEM file that
// SSL_CERT_FILE points at, so call this before the first TLS connection) and
// two server certificates signed by it.
struct TestTlsMaterial {
    SSL_CTX* good = nullptr;   // certificate for IP 127.0.0.1 and localhost
    SSL_CTX* wrong = nullptr;  // certificate for other.example only
};
const TestTlsMaterial& test_tls_material();

// "HTTP/1.1 <status> X" with a Content-Length for body, the extra header lines ("Name: v\r\n"...), body.
std::string test_http_response(int status, const std::string& body, const std::string& extra_headers = "");

// A response of just these bytes, on a connection that stays open.
inline TestResponse test_reply(std::string bytes) {
    TestResponse r;
    r.bytes = std::move(bytes);
    return r;
}

// Polls a request until it is no longer running, at most timeout_ms; its last poll result.
inline uint32_t test_wait_request(HttpRequest* r, int timeout_ms = 10000) {
    uint32_t s = os_http_request_poll(r);
    for (int i = 0; s == HTTP_STATE_RUNNING && i < timeout_ms; i++) {
        os_sleep_us(1000);
        s = os_http_request_poll(r);
    }
    return s;
}

// Byte i of a streamed body.
inline uint8_t test_pattern_byte(uint64_t i) { return (uint8_t)(i % 251); }

class TestHttpServer {
public:
    using Handler = std::function<TestResponse(const TestRequest&)>;

    // tls_ctx null serves plain HTTP.
    explicit TestHttpServer(Handler handler, SSL_CTX* tls_ctx = nullptr);
    ~TestHttpServer();

    uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;
    int connections() const { return connections_.load(); }
    std::vector<TestRequest> requests();

private:
    void accept_loop();
    void serve(int fd, int index);

    Handler handler_;
    SSL_CTX* tls_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> fds_;
    std::vector<TestRequest> requests_;
};
