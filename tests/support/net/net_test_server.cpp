/*
 * Runs a scripted HTTP server on loopback, with certificates generated in the process for its TLS
 * mode. An acceptor thread starts one worker per connection; the worker reads a request, records
 * it, calls the handler and plays back the TestResponse it gets, then loops for the next request
 * or closes. Threads wait in short slices and check the shared stop flag in between, which lets
 * the destructor join them all. One mutex guards the recorded requests and the worker list.
 * test_tls_material() has to run before a client loads its trust store, since it sets the variable
 * that names the CA file.
 */
#include "tests/support/net/net_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

// ---------------------------------------------------------------------------
// Certificates

// Test set-up that cannot go on.
[[noreturn]] static void die(const char* what) {
    fprintf(stderr, "test server: %s\n", what);
    abort();
}

static EVP_PKEY* make_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) die("EVP_EC_gen failed");
    return key;
}

static void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names issuer and subject because some values are computed from them: "hash"
    // digests the subject's public key, so make_cert sets the key before it adds extensions.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) die("X509V3_EXT_conf_nid failed");
    // The certificate stores its own copy at the end of its list (-1), so the extension is freed
    // here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Makes a CA when san is null and a server certificate otherwise. A null issuer and issuer_key
// make it self-signed: it then carries its own name as issuer and is signed with its own key.
static X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, const char* san,
                       long serial) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago, which tolerates small clock differences, until 30 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)cn, -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* ext_issuer = issuer ? issuer : cert;
    if (san) {
        add_ext(cert, ext_issuer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, ext_issuer, NID_subject_alt_name, san);
        add_ext(cert, ext_issuer, NID_ext_key_usage, "serverAuth");
    } else {
        add_ext(cert, ext_issuer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, ext_issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    add_ext(cert, ext_issuer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every field and extension set above.
    if (!X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256())) die("X509_sign failed");
    return cert;
}

static SSL_CTX* make_server_ctx(X509* cert, EVP_PKEY* key) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
        die("server SSL_CTX set-up failed");
    }
    return ctx;
}

const TestTlsMaterial& test_tls_material() {
    // A function-local static runs this set-up once, even when several threads make the first call
    // together. The process id in the file name keeps test processes running side by side from
    // overwriting each other's CA.
    static TestTlsMaterial material = [] {
        TestTlsMaterial m;
        EVP_PKEY* ca_key = make_key();
        X509* ca = make_cert(ca_key, "qv test CA", nullptr, nullptr, nullptr, 1);
        EVP_PKEY* key = make_key();
        X509* good = make_cert(key, "127.0.0.1", ca, ca_key, "IP:127.0.0.1,DNS:localhost", 2);
        X509* wrong = make_cert(key, "other.example", ca, ca_key, "DNS:other.example", 3);
        const char* tmp = getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-net-test-ca-" + std::to_string(getpid()) + ".pem";
        FILE* f = fopen(path.c_str(), "w");
        if (!f || PEM_write_X509(f, ca) != 1) die("cannot write the test CA");
        fclose(f);
        // The client's trust store is loaded from the default locations, which this variable overrides.
        setenv("SSL_CERT_FILE", path.c_str(), 1);
        m.good = make_server_ctx(good, key);
        m.wrong = make_server_ctx(wrong, key);
        // The contexts hold their own references.
        X509_free(ca);
        X509_free(good);
        X509_free(wrong);
        EVP_PKEY_free(ca_key);
        EVP_PKEY_free(key);
        return m;
    }();
    return material;
}

// ---------------------------------------------------------------------------
// Server

struct TestConnIo {
    int fd;
    SSL* ssl;
    const std::atomic<bool>* stop;

    // Waits up to 50 ms at a time for the socket, checking the stop flag between.
    bool wait(short events) {
        while (!stop->load()) {
            pollfd p = {fd, events, 0};
            int r = poll(&p, 1, 50);
            // A hang-up or socket error also makes poll return a positive count; the read or write
            // that follows then reports it.
            if (r > 0) return true;
            if (r < 0) return false;
        }
        return false;
    }

    // >0 bytes, 0 end of stream, <0 failure or stop.
    long read(char* buf, size_t cap) {
        for (;;) {
            if (ssl) {
                // Bytes already decrypted sit inside the SSL object where poll cannot see them, so
                // waiting on the socket first could stall with data at hand.
                if (SSL_pending(ssl) == 0 && !wait(POLLIN)) return -1;
                int n = SSL_read(ssl, buf, (int)cap);
                if (n > 0) return n;
                int e = SSL_get_error(ssl, n);
                // Only part of a TLS record has arrived; going round again waits for the rest and
                // checks the stop flag.
                if (e == SSL_ERROR_WANT_READ) continue;
                return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            }
            if (!wait(POLLIN)) return -1;
            long n = recv(fd, buf, cap, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return n;
        }
    }

    bool write_all(const char* p, size_t n) {
        while (n > 0) {
            if (stop->load()) return false;
            long w;
            if (ssl) {
                // Sending at most 64 KiB per call keeps the length within int and returns to the
                // stop check often: a 1 MiB block takes at least 16 rounds.
                int r = SSL_write(ssl, p, (int)(n > 65536 ? 65536 : n));
                if (r <= 0) {
                    int e = SSL_get_error(ssl, r);
                    // The retry passes the same pointer and length, as OpenSSL expects after an
                    // unfinished write; p and n move only after success.
                    if ((e == SSL_ERROR_WANT_WRITE && wait(POLLOUT)) || (e == SSL_ERROR_WANT_READ && wait(POLLIN))) {
                        continue;
                    }
                    return false;
                }
                w = r;
            } else {
                w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                    if (!wait(POLLOUT)) return false;
                    continue;
                }
                if (w < 0) return false;
            }
            p += w;
            n -= (size_t)w;
        }
        return true;
    }
};

TestHttpServer::TestHttpServer(Handler handler, SSL_CTX* tls_ctx) : handler_(std::move(handler)), tls_(tls_ctx) {
    // TLS writes go through the socket's plain write: a client that hangs up (a cancelled request)
    // must fail the write, not end the test process. The engine's own start-up ignores it too.
    signal(SIGPIPE, SIG_IGN);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, (sockaddr*)&a, sizeof a) != 0 || listen(listen_fd_, 128) != 0) {
        die("bind/listen failed");
    }
    // Port 0 was bound, so the kernel picked a free port; it is read back before the acceptor
    // starts and url() can be used.
    socklen_t len = sizeof a;
    getsockname(listen_fd_, (sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: once the acceptor is joined no worker can be added. The list is swapped out
// so the joins run without the mutex, which a worker may still need to record its request.
TestHttpServer::~TestHttpServer() {
    stop_ = true;
    acceptor_.join();
    close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
}

std::string TestHttpServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<TestRequest> TestHttpServer::requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

void TestHttpServer::accept_loop() {
    while (!stop_.load()) {
        pollfd p = {listen_fd_, POLLIN, 0};
        // The 50 ms limit bounds how long an idle server takes to notice the stop flag.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int index = connections_.fetch_add(1);
        std::lock_guard<std::mutex> g(mutex_);
        workers_.emplace_back([this, fd, index] { serve(fd, index); });
    }
}

static std::string lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// Owns fd and closes it on every way out. Requests on one connection are handled strictly one
// after another.
void TestHttpServer::serve(int fd, int index) {
    TestConnIo io = {fd, nullptr, &stop_};
    if (tls_) {
        io.ssl = SSL_new(tls_);
        SSL_set_fd(io.ssl, fd);
        // Blocking handshake bounded by the stop flag: the socket stays blocking, with a receive time-out.
        timeval tv = {0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        bool ok = false;
        while (!stop_.load()) {
            int r = SSL_accept(io.ssl);
            if (r == 1) {
                ok = true;
                break;
            }
            int e = SSL_get_error(io.ssl, r);
            // A receive time-out (200 ms) only means that the client is slow, so the handshake is
            // tried again; other errors end it.
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE && !(e == SSL_ERROR_SYSCALL && errno == EAGAIN)) {
                break;
            }
        }
        // SSL_get_error also looks at the thread's error queue, so entries left from the handshake
        // could make a later read or write look failed.
        ERR_clear_error();
        if (!ok) {
            SSL_free(io.ssl);
            close(fd);
            return;
        }
    }
    // Lives across requests: one read may bring the end of one request and the start of the next.
    std::string buf;
    char chunk[65536];
    bool open = true;
    while (open && !stop_.load()) {
        size_t head_end;
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
            long n = io.read(chunk, sizeof chunk);
            if (n <= 0) {
                open = false;
                break;
            }
            buf.append(chunk, (size_t)n);
        }
        if (!open) break;
        TestRequest req;
        req.connection = index;
        std::string head = buf.substr(0, head_end);
        size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the method is the first 3 characters and
        // the path the 2 from index 4.
        size_t sp1 = first.find(' ');
        size_t sp2 = first.find(' ', sp1 + 1);
        req.method = first.substr(0, sp1);
        req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t content_length = 0;
        // head excludes the blank line, so a request without headers has no line break left and
        // the loop is skipped.
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            // The last header line has no line break within head; it ends where head ends, and pos
            // then passes the end and stops the loop.
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value[0] == ' ') value.erase(0, 1);
            // The name is compared in lower case but stored as received. Without this header the
            // length stays 0 and the body is empty.
            if (lower(name) == "content-length") content_length = (size_t)atoll(value.c_str());
            req.headers.emplace_back(name, value);
            pos = e + 2;
        }
        // The 4 is the blank-line separator: with head_end 40 and a length of 5 the body starts at
        // 44 and total is 49.
        size_t total = head_end + 4 + content_length;
        while (buf.size() < total) {
            long n = io.read(chunk, sizeof chunk);
            if (n <= 0) {
                open = false;
                break;
            }
            buf.append(chunk, (size_t)n);
        }
        if (!open) break;
        req.raw = buf.substr(0, total);
        req.body = buf.substr(head_end + 4, content_length);
        buf.erase(0, total);
        {
            std::lock_guard<std::mutex> g(mutex_);
            // Recorded before the handler runs, so a client that has its answer will find the
            // request in requests().
            requests_.push_back(req);
        }
        // Called without the mutex on this connection's thread, so handlers can run at the same
        // time and must lock state they share.
        TestResponse resp = handler_(req);
        bool ok = io.write_all(resp.bytes.data(), resp.bytes.size());
        if (ok && resp.stream_len) {
            std::string block(1 << 20, 0);
            uint64_t sent = 0;
            while (ok && sent < resp.stream_len) {
                size_t n = (size_t)std::min<uint64_t>(block.size(), resp.stream_len - sent);
                // The pattern is indexed by position in the whole stream, not in the block: the
                // second block starts at byte 1048576, whose value is 149.
                for (size_t i = 0; i < n; i++) block[i] = (char)test_pattern_byte(sent + i);
                ok = io.write_all(block.data(), n);
                sent += n;
            }
        }
        for (const std::string& piece : resp.pieces) {
            if (!ok) break;
            if (resp.piece_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(resp.piece_delay_ms));
            ok = io.write_all(piece.data(), piece.size());
        }
        if (resp.hang) {
            while (!stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        }
        if (!ok || resp.close_after) {
            // Without close-notify a TLS client sees the stream cut off rather than ended. After a
            // failed write the shutdown is skipped, as OpenSSL forbids it following a fatal error.
            if (io.ssl && resp.close_notify && ok) SSL_shutdown(io.ssl);
            break;
        }
    }
    // SSL_free leaves a descriptor given through SSL_set_fd open, so it is closed separately.
    if (io.ssl) SSL_free(io.ssl);
    close(fd);
}

// ---------------------------------------------------------------------------

std::string test_http_response(int status, const std::string& body, const std::string& extra_headers) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra_headers + "\r\n" + body;
}
