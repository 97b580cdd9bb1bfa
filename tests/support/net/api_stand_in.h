// Test support: a stand-in for the maker's API service on 127.0.0.1 over TLS
// (the test CA of net_test_server.h). It records every request and answers
// each with the next scripted status (then the default status), empty body.
//
//   ApiStandIn api;
//   api.script({503, 200});                 // first request 503, second 200, then 200 ...
//   desc.api_base = api.base().c_str();      // "https://127.0.0.1:<port>"
//   ... run the client ...
//   EXPECT_EQ(api.requests()[0].path, "/v1/events");
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/net/net_test_server.h"

class ApiStandIn {
public:
    ApiStandIn()
        : server_([this](const TestRequest&) { return test_reply(test_http_response(next_status(), "")); },
                  test_tls_material().good) {}

    std::string base() const { return server_.url(""); }
    void script(std::vector<int> statuses) {
        std::lock_guard<std::mutex> g(mutex_);
        statuses_.assign(statuses.begin(), statuses.end());
    }
    void set_default_status(int status) {
        std::lock_guard<std::mutex> g(mutex_);
        default_status_ = status;
    }
    std::vector<TestRequest> requests() { return server_.requests(); }
    size_t count() { return server_.requests().size(); }

    // The value of a request header (the first of that name, exact case), "" when absent.
    static std::string header(const TestRequest& r, const std::string& name) {
        for (const auto& h : r.headers) {
            if (h.first == name) return h.second;
        }
        return "";
    }

private:
    int next_status() {
        std::lock_guard<std::mutex> g(mutex_);
        if (statuses_.empty()) return default_status_;
        const int s = statuses_.front();
        statuses_.pop_front();
        return s;
    }

    std::mutex mutex_;
    std::deque<int> statuses_;
    int default_status_ = 200;
    TestHttpServer server_;
};

// A bearer token of the right length for tests.
inline std::string test_api_token() { return std::string(64, 'a'); }
