// Test support: a stand-in for the release service on 127.0.0.1 over TLS (the
// test CA of net_test_server.h). It serves files by path, publishes documents
// with their detached signatures (base64 Ed25519 at "<path>.sig") under a key
// pair made when it starts, answers 404 for anything else, and records every
// request.
//
//   StoreStandIn svc;
//   svc.publish("/releases.qvt", doc);                       // and "/releases.qvt.sig"
//   svc.serve("/packs/core.zip", zip_bytes);                 // 200 with the bytes
//   svc.serve("/gone", "", 500);
//   svc.respond("/slow", [] { TestResponse r; ...; return r; });
//   fetch(svc.url("/releases.qvt"), svc.url("/releases.qvt.sig"), svc.public_key());
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_process.h"
#include "tests/support/net/net_test_server.h"

class StoreStandIn {
public:
    StoreStandIn()
        : server_([this](const TestRequest& q) { return answer(q); }, test_tls_material().good) {
        u8 seed[ED25519_SEED_SIZE];
        os_random_bytes(seed, sizeof seed);
        ed25519_key_from_seed(secret_, public_, seed);
    }

    // "https://127.0.0.1:<port>" and that followed by path.
    std::string base() const { return server_.url(""); }
    std::string url(const std::string& path) const { return server_.url(path); }
    const u8* public_key() const { return public_; }

    // Base64 text of the stand-in's signature over bytes.
    std::string sign(const std::string& bytes) const {
        u8 sig[ED25519_SIGNATURE_SIZE];
        ed25519_sign(sig, secret_, bytes.data(), bytes.size());
        char text[128];
        const u32 n = base64_encode(sig, sizeof sig, text);
        return std::string(text, n);
    }

    // Serves bytes at path with the status (a Content-Length reply).
    void serve(const std::string& path, const std::string& bytes, int status = 200) {
        respond(path, [bytes, status] { return test_reply(test_http_response(status, bytes)); });
    }
    // Serves doc at path and its signature (with a trailing line break) at path + ".sig".
    void publish(const std::string& path, const std::string& doc) {
        serve(path, doc);
        serve(path + ".sig", sign(doc) + "\n");
    }
    // Answers path with whatever the function makes (streamed bodies, hangs, cut connections).
    void respond(const std::string& path, std::function<TestResponse()> make) {
        std::lock_guard<std::mutex> g(mutex_);
        routes_[path] = std::move(make);
    }
    void remove(const std::string& path) {
        std::lock_guard<std::mutex> g(mutex_);
        routes_.erase(path);
    }

    std::vector<TestRequest> requests() { return server_.requests(); }
    // Requests whose path is exactly path.
    size_t count(const std::string& path) {
        size_t n = 0;
        for (const TestRequest& r : server_.requests()) n += r.path == path;
        return n;
    }

private:
    TestResponse answer(const TestRequest& q) {
        std::function<TestResponse()> make;
        {
            std::lock_guard<std::mutex> g(mutex_);
            auto it = routes_.find(q.path);
            if (it != routes_.end()) make = it->second;
        }
        return make ? make() : test_reply(test_http_response(404, ""));
    }

    u8 secret_[ED25519_SECRET_KEY_SIZE];
    u8 public_[ED25519_PUBLIC_KEY_SIZE];
    std::mutex mutex_;
    std::map<std::string, std::function<TestResponse()>> routes_;
    TestHttpServer server_;
};

// A monotonic clock that tests move by hand: its read function and the object make a clock record
// of the code under test ({&TestManualClock::read, &clock}).
struct TestManualClock {
    std::atomic<uint64_t> now_ns{1000000000ull};
    void advance_ms(uint64_t ms) { now_ns += ms * 1000000ull; }
    static uint64_t read(void* user) { return ((TestManualClock*)user)->now_ns.load(); }
};
