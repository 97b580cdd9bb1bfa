// Name lookup for the network tests: a fixed table of names handed to the code under test through
// its NetResolver, so that no test asks the machine's resolver (which may send a query off the
// machine, or wait out its time-out where there is no network); and a check, registered once per
// test program, that the program handed no lookup to the system's resolver.
//
//   TestResolver names;                        // "localhost" is 127.0.0.1, nothing else resolves
//   os_udp_resolve(names.table(), "localhost", out, sizeof out);
//   desc.resolver = names.table();
//   EXPECT_EQ(names.asked("localhost"), 1);
//   static const bool kChecked = test_check_no_system_lookups();   // one source of the program
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qv/src/os/net/os_name_lookup.h"

struct TestResolver {
    std::vector<std::pair<std::string, std::string>> names{{"localhost", "127.0.0.1"}};  // host, address
    NetResolver resolver{lookup, this};

    TestResolver() = default;
    TestResolver(std::initializer_list<std::pair<std::string, std::string>> table) : names(table) {}
    TestResolver(const TestResolver&) = delete;
    TestResolver& operator=(const TestResolver&) = delete;

    const NetResolver* table() const { return &resolver; }
    // How often host was asked for (the resolver thread asks from its own thread).
    int asked(const std::string& host) {
        std::lock_guard<std::mutex> hold(lock);
        int n = 0;
        for (const std::string& h : questions) n += h == host;
        return n;
    }
    int asked_total() {
        std::lock_guard<std::mutex> hold(lock);
        return (int)questions.size();
    }

private:
    std::mutex lock;
    std::vector<std::string> questions;

    static b32 lookup(void* user, const char* host, char* out, u32 capacity) {
        TestResolver* self = (TestResolver*)user;
        std::lock_guard<std::mutex> hold(self->lock);
        self->questions.push_back(host);
        for (const auto& n : self->names) {
            if (n.first == host && n.second.size() < capacity) {
                memcpy(out, n.second.c_str(), n.second.size() + 1);
                return 1;
            }
        }
        return 0;
    }
};

// Fails the test program when any of its tests handed a lookup to the system's resolver.
struct TestNoSystemLookups : ::testing::Environment {
    void TearDown() override {
        EXPECT_EQ(os_net_system_lookups(), 0u) << "a test asked the machine's resolver; give it a TestResolver";
    }
};

inline bool test_check_no_system_lookups() {
    ::testing::AddGlobalTestEnvironment(new TestNoSystemLookups);
    return true;
}
