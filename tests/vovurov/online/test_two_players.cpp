/*
 * Starts two local servers, then runs the netplay probe as two concurrent processes and judges the
 * match by their exit statuses and printed results. The seal server has to come up first, because
 * the service key it prints is handed to the rendezvous server and to both probes. Each test only
 * varies the match code, the relay setting and the route the probes must report.
 */
#include <stdio.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/qv_test.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

struct ProbeRun {
    FILE* pipe = nullptr;
    std::string output;
    int status = -1;
};

// Two headless players in processes of their own, signed in with the identity stand-in, meeting
// through the rendezvous stand-in.
struct TwoPlayers : ::testing::Test {
    std::unique_ptr<TestStandin> seal, rendezvous;
    std::string key;
    void SetUp() override {
        seal.reset(new TestStandin(VOVUROV_SEAL_STANDIN_PATH, {"--port", "0"}));
        ASSERT_NE(seal->port, 0);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(seal->line, m, std::regex("service key ([0-9a-f]{64})")));
        key = m[1].str();
        rendezvous.reset(new TestStandin(VOVUROV_RENDEZVOUS_STANDIN_PATH,
                                         {"--bind", "127.0.0.1", "--port", "0", "--service-key", key}));
        ASSERT_NE(rendezvous->port, 0);
    }
    void play(const char* code, const char* relay, const char* expect_route) {
        ProbeRun runs[2];
        const char* names[2] = {"ALICE", "BOB"};
        for (int i = 0; i < 2; i++) {
            const std::string dir = qv_test_make_temp_dir(names[i]);
            // The quotes keep the address and port together as one value, and keep an empty code
            // as an argument of its own.
            const std::string cmd = std::string("VOVUROV_SEAL_ORIGIN=http://127.0.0.1:") + std::to_string(seal->port) +
                                    " VOVUROV_RENDEZVOUS='127.0.0.1 " + std::to_string(rendezvous->port) +
                                    "' VOVUROV_NET_RELAY=" + relay + " " + VOVUROV_NETPLAY_PROBE_PATH +
                                    " --data-dir " + dir + " --name " + names[i] + " --service-key " + key +
                                    " --frames 240 --code '" + code + "' 2>/dev/null";
            runs[i].pipe = popen(cmd.c_str(), "r");
            ASSERT_NE(runs[i].pipe, nullptr);
        }
        // Reading starts only after both are launched, since each player needs the other running;
        // pclose then waits for the exit.
        for (ProbeRun& r : runs) {
            char buf[512];
            while (fgets(buf, sizeof buf, r.pipe)) r.output += buf;
            r.status = pclose(r.pipe);
        }
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(runs[i].status, 0) << runs[i].output;
            const std::string other = names[1 - i];
            // The space before the 0 stops "10 desyncs" from matching; for i = 0 the line must
            // name ALICE, then BOB.
            EXPECT_TRUE(std::regex_search(runs[i].output,
                                          std::regex("played \\S+ as " + std::string(names[i]) + "#\\d+ with " + other +
                                                     "#\\d+ .* 0 desyncs, " + expect_route)))
                << runs[i].output;
        }
    }
};

}  // namespace

TEST_F(TwoPlayers, ByCode) { play("BLUE42", "0", "direct"); }

TEST_F(TwoPlayers, ByQuickPlay) { play("", "0", "direct"); }

TEST_F(TwoPlayers, ThroughTheRelay) { play("RELAY7", "1", "relayed"); }
