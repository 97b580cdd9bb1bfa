#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/os_env.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/online/seal_client.h"
#include "tests/qv/entrypoint/shell_double_run.h"
#include "tests/support/net/net_test_server.h"
#include "tests/support/eventually.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/net/net_test_util.h"
#include "tools/standins/lan_address.h"

namespace {

// A loopback port nothing listens on: one the system just gave a listener, closed again.
u16 closed_tcp_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    u16 port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0) port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// The identity client against a server whose replies the test sets per path.
struct SealClientTest : ::testing::Test {
    TestLaneScope lane;
    TestService service;
    std::unique_ptr<VovurovSealState> id = test_identity(0x71, "ALICE#101", service);
    std::mutex mutex;
    std::map<std::string, TestResponse> replies;  // by path; a missing path answers "{}"
    TestHttpServer server{[this](const TestRequest& r) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = replies.find(r.path);
        if (it != replies.end()) return it->second;
        return test_reply(test_http_response(200, "{}"));
    }};
    void SetUp() override {
        seal_hex_encode(id->public_key, 32, id->seal.pubkey.value);
        id->seal.pubkey.len = 64;
        os_setenv("VOVUROV_SEAL_ORIGIN", ("http://127.0.0.1:" + std::to_string(server.port())).c_str());
    }
    void TearDown() override {
        if (id->request) os_http_request_release(id->request);
        os_setenv("VOVUROV_SEAL_ORIGIN", "");
    }
    void answer(const std::string& path, const std::string& body, int status = 200) {
        std::lock_guard<std::mutex> lock(mutex);
        replies[path] = test_reply(test_http_response(status, body));
    }
    void answer_raw(const std::string& path, TestResponse r) {
        std::lock_guard<std::mutex> lock(mutex);
        replies[path] = r;
    }
    // Polls with zero frame time until no request is in flight.
    void settle() {
        ASSERT_TRUE(test_eventually([&] {
            seal_poll(id.get(), 0.0f);
            return id->request == nullptr;
        }, 10000));
    }
    std::vector<TestRequest> requests() { return server.requests(); }
    std::string sealed_reply(const char* tag, u64 expires) {
        u8 sig[64];
        service.sign(tag, id->public_key, expires, sig);
        char cert[129];
        seal_hex_encode(sig, 64, cert);
        return std::string("{\"state\":\"sealed\",\"tag\":\"") + tag + "\",\"cert\":\"" + cert +
               "\",\"expires\":" + std::to_string(expires) + "}";
    }
    std::string waiting_reply(const std::string& code, u32 qr_size, size_t qr_len, u64 expires) {
        return "{\"state\":\"waiting\",\"code\":\"" + code + "\",\"url\":\"https://signin.test/s?code=" + code +
               "\",\"qr\":\"" + std::string(qr_len, '1') + "\",\"qr_size\":" + std::to_string(qr_size) +
               ",\"expires\":" + std::to_string(expires) + "}";
    }
};

std::string header_of(const TestRequest& r, const char* name) {
    for (const auto& h : r.headers) {
        std::string n = h.first;
        for (char& c : n) c = (char)tolower((unsigned char)c);
        if (n == name) return h.second;
    }
    return "";
}

}  // namespace

TEST(SealErrorText, Table) {
    const char* expected[12] = {nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                "The record will not take that mark.",
                                "Your Discord holds no mark of ours. State one.",
                                "The seal lapsed. Begin again.",
                                "Too many already bear that mark. State another.",
                                "The record could not be reached. Try again.",
                                "Discord was not consulted. Begin again when ready."};
    for (i32 i = 0; i < 12; i++) {
        const char* got = seal_error_text(i);
        if (expected[i]) {
            EXPECT_STREQ(got, expected[i]) << i;
        } else {
            EXPECT_EQ(got, nullptr) << i;
        }
    }
    EXPECT_EQ(seal_error_text(12), nullptr);
}

// A value that is not an address the client takes is refused once (the request after it reads the
// variable again and says nothing more), shown with its control characters escaped: one too long
// counts as unset, one of another form reaches no service at all (the player meant their own).
TEST(SealOrigin, FromTheEnvironmentOrTheBuild) {
    TestLaneScope lane;
    const struct {
        std::string value;
        const char* taken;  // null: refused in one WARN
        std::string shown;  // as the refusal shows it, when not the value as it stands
    } cases[] = {
        {"http://10.0.0.2:8080", "http://10.0.0.2:8080", ""},
        {"https://seal.example.org", "https://seal.example.org", ""},
        {"http://" + std::string(119, 'a'), nullptr, ""},  // 126 characters is the most taken
        {"http://" + std::string(120, 'a'), nullptr, ""},
        {"seal.example.org", nullptr, ""},
        {"ftp://seal.example.org", nullptr, ""},
        {"https://", nullptr, ""},
        {"https://seal.example.org/\x1b[2J", nullptr, ""},
        {"https://seal example.org", nullptr, ""},
        {"https://seal.example.org:99999", nullptr, ""},
        {"http://seal.example.org:2x/", nullptr, ""},
        // A refusal never shows the address's user information, whatever refuses it.
        {"https://user:SECRET@seal.example.org:99999", nullptr, "https://seal.example.org:99999"},
        {"https://user:SECRET@seal example.org", nullptr, "https://seal example.org"},
        {"https://user:SE/CRET@seal.example.org", nullptr, "https://seal.example.org"},
        {"https://user:SE?CR#ET@seal.example.org:99999", nullptr, "https://seal.example.org:99999"},
        {"https://user:SECRET@" + std::string(120, 'a'), nullptr, "https://" + std::string(56, 'a') + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        os_setenv("VOVUROV_SEAL_ORIGIN", c.value.c_str());
        char origin[SEAL_ORIGIN_CHARS + 1];
        TestLogCapture log;
        seal_origin(origin);
        seal_origin(origin);
        if (c.value.size() == SEAL_ORIGIN_CHARS) {
            EXPECT_STREQ(origin, c.value.c_str());
            EXPECT_EQ(log.count(), 0u) << log.text();
            continue;
        }
        const bool too_long = c.value.size() > SEAL_ORIGIN_CHARS;
        EXPECT_STREQ(origin, c.taken ? c.taken : too_long ? VOVUROV_SEAL_ORIGIN_DEFAULT : "");
        if (c.taken) {
            EXPECT_EQ(log.count(), 0u) << log.text();
            continue;
        }
        char shown[ENV_SETTING_PRINTABLE_BYTES];
        env_setting_printable(c.value.c_str(), shown, sizeof shown);
        EXPECT_EQ(log.only(LOG_WARN, "vovurov"),
                  qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_SEAL_ORIGIN", c.shown.empty() ? shown : c.shown,
                              SEAL_ORIGIN_ENV_TEXT, too_long ? "the built-in service" : "no identity service"));
        EXPECT_EQ(log.text().find("SECRET"), std::string::npos) << log.text();
    }
    os_setenv("VOVUROV_SEAL_ORIGIN", "");
    char origin[SEAL_ORIGIN_CHARS + 1];
    seal_origin(origin);
    EXPECT_STREQ(origin, VOVUROV_SEAL_ORIGIN_DEFAULT);
}

// Every request: the path, the body's exact text, the content type and a signature of the body's
// bytes that verifies with the device key.
TEST_F(SealClientTest, RequestsAreSignedBodies) {
    struct Case {
        void (*start)(VovurovSealState*);
        const char* path;
        std::string body;  // "TS" stands for the time
    } cases[] = {
        {[](VovurovSealState* s) { seal_begin(s, "alice!7"); }, "/api/begin",
         "{\"pubkey\":\"" + std::string(id->seal.pubkey.value) + "\",\"name\":\"ALICE7\",\"ts\":TS}"},
        {[](VovurovSealState* s) { seal_begin(s, ""); }, "/api/begin",
         "{\"pubkey\":\"" + std::string(id->seal.pubkey.value) + "\",\"name\":\"\",\"ts\":TS}"},
        {[](VovurovSealState* s) { seal_rename(s, "BOB"); }, "/api/rename",
         "{\"pubkey\":\"" + std::string(id->seal.pubkey.value) + "\",\"name\":\"BOB\",\"ts\":TS}"},
        {[](VovurovSealState* s) { seal_renew(s); }, "/api/renew",
         "{\"pubkey\":\"" + std::string(id->seal.pubkey.value) + "\",\"ts\":TS}"},
        {[](VovurovSealState* s) {
             strcpy(s->code, "QX7K2P");
             s->state = SEAL_STATE_WAITING;
             s->poll_timer = 1.99f;
             seal_poll(s, 0.02f);
         },
         "/api/poll", "{\"code\":\"QX7K2P\",\"pubkey\":\"" + std::string(id->seal.pubkey.value) + "\",\"ts\":TS}"},
        {[](VovurovSealState* s) {
             strcpy(s->code, "QX7K2P");
             s->state = SEAL_STATE_WAITING;
             seal_cancel(s);
         },
         "/api/cancel", "{\"code\":\"QX7K2P\",\"pubkey\":\"" + std::string(id->seal.pubkey.value) + "\",\"ts\":TS}"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        const u64 before = seal_time_now();
        c.start(id.get());
        ASSERT_NE(id->request, nullptr) << c.path;
        settle();
        const u64 after = seal_time_now();
        const std::vector<TestRequest> got = requests();
        ASSERT_EQ(got.size(), seen + 1) << c.path;
        const TestRequest& r = got[seen++];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(header_of(r, "content-type"), "application/json");
        const size_t at = c.body.find("TS");
        const std::string prefix = c.body.substr(0, at), suffix = c.body.substr(at + 2);
        ASSERT_EQ(r.body.compare(0, prefix.size(), prefix), 0) << r.body;
        ASSERT_GE(r.body.size(), prefix.size() + suffix.size());
        EXPECT_EQ(r.body.substr(r.body.size() - suffix.size()), suffix);
        const u64 ts = std::stoull(r.body.substr(prefix.size(), r.body.size() - prefix.size() - suffix.size()));
        EXPECT_GE(ts, before);
        EXPECT_LE(ts, after);
        const std::string sig_hex = header_of(r, "x-seal-sig");
        ASSERT_EQ(sig_hex.size(), 128u);
        EXPECT_TRUE(std::regex_match(sig_hex, std::regex("[0-9a-f]{128}")));
        u8 sig[64];
        ASSERT_TRUE(seal_hex_decode(sig_hex.c_str(), sig, 64));
        EXPECT_EQ(ed25519_verify(sig, id->public_key, r.body.data(), r.body.size()), 0) << c.path;
        id->state = SEAL_STATE_IDLE;
    }
}

TEST_F(SealClientTest, SignInToSealed) {
    const u64 now = seal_time_now();
    answer("/api/begin", waiting_reply("QX7K2P", 2, 4, now + 600));
    answer("/api/poll", "{\"state\":\"waiting\"}");
    TestLogCapture log;
    seal_begin(id.get(), "ALICE");
    EXPECT_EQ(id->state, SEAL_STATE_BEGINNING);
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_WAITING);
    EXPECT_STREQ(id->code, "QX7K2P");
    EXPECT_STREQ(id->url, "https://signin.test/s?code=QX7K2P");
    EXPECT_EQ(id->qr_size, 2);
    EXPECT_EQ(id->qr[0] + id->qr[1] + id->qr[2] + id->qr[3], 4);
    EXPECT_EQ(id->code_expires, now + 600);
    // The log says where, never the code.
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(SEAL_MSG_AWAITING, "https://signin.test")));
    EXPECT_EQ(log.text().find("QX7K2P"), std::string::npos) << log.text();

    // Polls every 2 s of frame time while waiting.
    seal_poll(id.get(), 1.5f);
    EXPECT_EQ(id->request, nullptr);
    seal_poll(id.get(), 0.5f);
    ASSERT_NE(id->request, nullptr);
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_WAITING);

    answer("/api/poll", sealed_reply("ALICE#777", now + 30 * 86400));
    seal_poll(id.get(), 2.0f);
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_SEALED);
    EXPECT_EQ(id->just_sealed, 1);
    EXPECT_STREQ(id->seal.tag.value, "ALICE#777");
    EXPECT_TRUE(seal_has_valid_cert(id.get()));
    seal_poll(id.get(), 0.0f);
    EXPECT_EQ(id->just_sealed, 0);
    EXPECT_EQ(id->state, SEAL_STATE_SEALED);  // stays until the front end sets idle

    // A rename's "sealed" leaves sealed as well.
    id->state = SEAL_STATE_IDLE;
    answer("/api/rename", sealed_reply("BOB#778", now + 30 * 86400));
    seal_rename(id.get(), "BOB");
    EXPECT_EQ(id->state, SEAL_STATE_RENAMING);
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_SEALED);
    EXPECT_STREQ(id->seal.tag.value, "BOB#778");
}

TEST_F(SealClientTest, QrCodeOnlyWhenWhole) {
    struct Case {
        u32 size;
        size_t length;
        i32 expected;
    } cases[] = {{57, 57 * 57, 57}, {58, 58 * 58, 0}, {21, 21 * 21 - 1, 0}};
    for (const Case& c : cases) {
        answer("/api/begin", waiting_reply("ABC123", c.size, c.length, seal_time_now() + 600));
        seal_begin(id.get(), "ALICE");
        settle();
        EXPECT_EQ(id->state, SEAL_STATE_WAITING) << c.size;
        EXPECT_EQ(id->qr_size, c.expected) << c.size;
        EXPECT_STREQ(id->code, "ABC123");
        EXPECT_NE(id->code_expires, 0u);
        id->state = SEAL_STATE_IDLE;
    }
}

// Outcomes of one reply to a begin, a renewal or a poll.
TEST_F(SealClientTest, ReplyOutcomes) {
    const std::string too_long = "{\"state\":\"refused\",\"url\":\"" + std::string(SEAL_REPLY_MAX, 'x') + "\"}";
    struct Case {
        const char* what;
        i32 kind;  // 1 begin, 4 renew, 2 poll
        std::string body;
        i32 state;
        const char* warned;  // null: no warning
    } cases[] = {
        {"refused", 1, "{\"state\":\"refused\"}", SEAL_STATE_REFUSED, nullptr},
        {"nameless", 1, "{\"state\":\"nameless\"}", SEAL_STATE_NAMELESS, nullptr},
        {"crowded", 1, "{\"state\":\"crowded\"}", SEAL_STATE_CROWDED, nullptr},
        {"lapsed", 2, "{\"state\":\"lapsed\"}", SEAL_STATE_LAPSED, nullptr},
        {"withdrawn", 2, "{\"state\":\"withdrawn\"}", SEAL_STATE_WITHDRAWN, nullptr},
        {"failed", 4, "{\"state\":\"failed\"}", SEAL_STATE_FAILED, nullptr},
        {"not json", 1, "<html>busy</html>", SEAL_STATE_FAILED, "%: its answer is not JSON"},
        {"a page", 1, "<!DOCTYPE html>\n<html><body>Sign in to continue</body></html>\n", SEAL_STATE_FAILED,
         "%: its answer is not JSON"},
        {"JSON cut short", 1, "{\"state\":\"refu", SEAL_STATE_FAILED, "%: its answer is not JSON"},
        {"unknown state", 1, "{\"state\":\"maybe\"}", SEAL_STATE_FAILED, "maybe"},
        {"too long", 1, too_long, SEAL_STATE_FAILED, "%: its answer is larger than 16384 bytes"},
        {"waiting without qr", 1, "{\"state\":\"waiting\",\"code\":\"ABC123\",\"url\":\"https://x\"}", SEAL_STATE_FAILED,
         "waiting"},
        {"waiting with a code that is no code", 1,
         "{\"state\":\"waiting\",\"code\":\"A\\\",\\\"x\",\"url\":\"https://x\",\"qr\":\"\",\"qr_size\":0}",
         SEAL_STATE_FAILED, "waiting"},
        {"renewal without answer", 4, "{}", SEAL_STATE_IDLE, "%: its answer names no state"},
        {"poll without answer", 2, "garbage", SEAL_STATE_WAITING, nullptr},
    };
    for (const Case& c : cases) {
        const char* path = c.kind == 1 ? "/api/begin" : c.kind == 4 ? "/api/renew" : "/api/poll";
        answer(path, c.body);
        TestLogCapture log;
        id->state = SEAL_STATE_WAITING;
        strcpy(id->code, "ABC123");
        if (c.kind == 1) seal_begin(id.get(), "ALICE");
        if (c.kind == 4) seal_renew(id.get());
        if (c.kind == 2) seal_api_post(id.get(), SEAL_REQUEST_POLL, "/api/poll", "{}");
        settle();
        EXPECT_EQ(id->state, c.state) << c.what;
        if (c.warned) {
            // A reply without a state is told by the service's address and what was wrong.
            const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
            EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(SEAL_MSG_NO_ANSWER, qv_test_msg(c.warned, origin))))
                << c.what << "\n" << log.text();
        } else {
            EXPECT_FALSE(log.has(LOG_WARN, "vovurov", qv_test_msg(SEAL_MSG_NO_ANSWER, c.body))) << c.what;
        }
        // An answer that is no JSON is said once, as a warning, and never as the parser's error.
        if (c.body[0] != '{' || c.what == std::string("JSON cut short")) {
            EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << c.what << "\n" << log.text();
            EXPECT_EQ(log.count(LOG_WARN, ""), c.warned ? 1 : 0) << c.what << "\n" << log.text();
        }
    }
}

TEST_F(SealClientTest, RenewalWhenUnderSevenDaysLeftAtMostOnceAMinute) {
    const u64 now = seal_time_now();
    service.seal(id.get(), "ALICE#101", now + 6 * 86400);
    answer("/api/renew", "{}");
    seal_poll(id.get(), 0.016f);
    ASSERT_NE(id->request, nullptr);
    EXPECT_EQ(id->request_kind, SEAL_REQUEST_RENEW);
    EXPECT_EQ(id->state, SEAL_STATE_RENEWING);
    EXPECT_GE(id->next_renew, now + 60);
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_IDLE);
    seal_poll(id.get(), 0.016f);
    EXPECT_EQ(id->request, nullptr);  // not again within the minute
    EXPECT_EQ(requests().size(), 1u);

    // Once the minute is over: a new certificate, and the renewal ends idle.
    id->next_renew = 0;
    answer("/api/renew", sealed_reply("ALICE#101", now + 30 * 86400));
    seal_poll(id.get(), 0.016f);
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_IDLE);
    EXPECT_EQ(id->just_sealed, 1);
    EXPECT_EQ(id->seal.expires, now + 30 * 86400);
    id->next_renew = 0;
    seal_poll(id.get(), 0.016f);
    EXPECT_EQ(id->request, nullptr);

    // seal_renew_if_due at start follows the same 7 days.
    seal_renew_if_due(id.get());
    EXPECT_EQ(id->request, nullptr);
    service.seal(id.get(), "ALICE#101", now + 6 * 86400);
    seal_renew_if_due(id.get());
    EXPECT_NE(id->request, nullptr);
    settle();
}

TEST_F(SealClientTest, UnboundRenewalClearsTheCertificate) {
    service.seal(id.get(), "ALICE#101", seal_time_now() + 86400);
    ASSERT_TRUE(seal_has_valid_cert(id.get()));
    answer("/api/renew", "{\"state\":\"unbound\"}");
    TestLogCapture log;
    seal_renew(id.get());
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_IDLE);
    EXPECT_STREQ(id->seal.tag.value, "");
    EXPECT_EQ(id->seal.cert.len, 0u);
    EXPECT_EQ(id->seal.expires, 0u);
    EXPECT_FALSE(seal_has_valid_cert(id.get()));
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", SEAL_MSG_UNBOUND));
}

TEST_F(SealClientTest, LapsedCodeIsCancelledWithoutAReply) {
    id->state = SEAL_STATE_WAITING;
    strcpy(id->code, "QX7K2P");
    id->code_expires = seal_time_now() - 1;
    TestLogCapture log;
    seal_poll(id.get(), 0.016f);
    EXPECT_EQ(id->state, SEAL_STATE_LAPSED);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", SEAL_MSG_CODE_LAPSED));
    ASSERT_EQ(id->request_kind, SEAL_REQUEST_CANCEL);
    settle();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].path, "/api/cancel");
    EXPECT_NE(requests()[0].body.find("\"code\":\"QX7K2P\""), std::string::npos);
    EXPECT_EQ(id->state, SEAL_STATE_LAPSED);
}

TEST_F(SealClientTest, WithdrawnBeginCancelsWithTheCodeItBrings) {
    answer("/api/begin", waiting_reply("QX7K2P", 2, 4, seal_time_now() + 600));
    seal_begin(id.get(), "ALICE");
    seal_cancel(id.get());
    EXPECT_EQ(id->state, SEAL_STATE_IDLE);
    EXPECT_EQ(id->request_kind, SEAL_REQUEST_BEGIN);  // the begin runs on
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_IDLE);
    ASSERT_TRUE(test_eventually([&] { return requests().size() == 2; }));
    EXPECT_EQ(requests()[1].path, "/api/cancel");
    EXPECT_NE(requests()[1].body.find("\"code\":\"QX7K2P\""), std::string::npos);
}

// A request that cannot start ends as a failed one on the next frame, never stuck in flight.
TEST_F(SealClientTest, RequestThatCannotStart) {
    os_setenv("VOVUROV_SEAL_ORIGIN", "not an origin");
    TestLogCapture log;
    seal_begin(id.get(), "ALICE");
    EXPECT_EQ(id->request, nullptr);
    EXPECT_EQ(id->state, SEAL_STATE_BEGINNING);
    seal_poll(id.get(), 0.016f);
    EXPECT_EQ(id->state, SEAL_STATE_FAILED);
    EXPECT_EQ(id->request_kind, SEAL_REQUEST_NONE);
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(SEAL_MSG_NO_ANSWER, "no service address to ask")))
        << log.text();
    id->state = SEAL_STATE_IDLE;
    seal_renew(id.get());
    seal_poll(id.get(), 0.016f);
    EXPECT_EQ(id->state, SEAL_STATE_IDLE);
}

// A code longer than the kept 7 characters is cut, as long as what is kept is a plain code.
// A sign-in whose request fails names the service's address and why: nothing listens at it, or
// the connection closes without an answer.
TEST_F(SealClientTest, AFailedSignInNamesTheAddressAndWhy) {
    TestResponse cut;
    cut.close_after = true;
    answer_raw("/api/begin", cut);
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    const u16 closed = closed_tcp_port();
    ASSERT_NE(closed, 0);
    const struct {
        std::string origin;
        std::string warned;
    } cases[] = {
        {origin, origin + ": the connection broke off"},
        {"http://127.0.0.1:" + std::to_string(closed), "http://127.0.0.1:" + std::to_string(closed) +
                                                           ": the connection could not be made"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        os_setenv("VOVUROV_SEAL_ORIGIN", c.origin.c_str());
        id->state = SEAL_STATE_IDLE;
        TestLogCapture log;
        seal_begin(id.get(), "ALICE");
        settle();
        EXPECT_EQ(id->state, SEAL_STATE_FAILED);
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(SEAL_MSG_NO_ANSWER, c.warned))) << log.text();
    }
}

TEST_F(SealClientTest, LongCodeIsCut) {
    answer("/api/begin", waiting_reply("ABCDEFGHIJ", 1, 1, seal_time_now() + 600));
    seal_begin(id.get(), "ALICE");
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_WAITING);
    EXPECT_STREQ(id->code, "ABCDEFG");
}

TEST_F(SealClientTest, FailedPollKeepsWaitingAndPollsAgainTwoSecondsLater) {
    TestResponse cut;
    cut.close_after = true;  // the connection closes without an answer
    answer_raw("/api/poll", cut);
    id->state = SEAL_STATE_WAITING;
    strcpy(id->code, "QX7K2P");
    seal_poll(id.get(), 2.0f);
    ASSERT_NE(id->request, nullptr);
    settle();
    EXPECT_EQ(id->state, SEAL_STATE_WAITING);
    seal_poll(id.get(), 1.9f);
    EXPECT_EQ(id->request, nullptr);
    seal_poll(id.get(), 0.1f);
    EXPECT_NE(id->request, nullptr);
    settle();
}

// A device of the identity stand-in started with args: the client reaches it on 127.0.0.1 and
// trusts the key it printed.
struct StandinDevice {
    TestStandin standin;
    std::unique_ptr<VovurovSealState> id{new VovurovSealState()};
    explicit StandinDevice(std::vector<std::string> args) : standin(VOVUROV_SEAL_STANDIN_PATH, std::move(args)) {
        std::smatch m;
        if (!standin.port || !std::regex_search(standin.line, m, std::regex("service key ([0-9a-f]{64})"))) return;
        os_setenv("VOVUROV_SEAL_ORIGIN", ("http://127.0.0.1:" + std::to_string(standin.port)).c_str());
        u8 seed[32];
        memset(seed, 0x77, sizeof seed);
        ed25519_key_from_seed(id->secret_key, id->public_key, seed);
        seal_hex_encode(id->public_key, 32, id->seal.pubkey.value);
        id->seal.pubkey.len = 64;
        trusted = seal_hex_decode(m[1].str().c_str(), id->service_key, 32);
    }
    ~StandinDevice() {
        if (id->request) os_http_request_release(id->request);
        os_setenv("VOVUROV_SEAL_ORIGIN", "");
    }
    // Polls until the state has left until_not and no request is in flight.
    bool run(i32 until_not) {
        return test_eventually([&] {
            seal_poll(id.get(), 2.0f);
            return id->state != until_not && id->request == nullptr;
        }, 10000);
    }
    bool trusted = false;
};

// The whole sign-in against the identity stand-in, whose key the client then trusts.
TEST(SealStandin, SignInRenameRenew) {
    TestLaneScope lane;
    StandinDevice device({"--port", "0"});
    ASSERT_TRUE(device.trusted) << device.standin.line;
    const TestStandin& standin = device.standin;
    std::unique_ptr<VovurovSealState>& id = device.id;
    auto run = [&](i32 until_not) { return device.run(until_not); };

    // A new device without a name has no mark.
    seal_begin(id.get(), "");
    ASSERT_TRUE(run(SEAL_STATE_BEGINNING));
    EXPECT_EQ(id->state, SEAL_STATE_NAMELESS);

    id->state = SEAL_STATE_IDLE;
    seal_begin(id.get(), "ALICE");
    ASSERT_TRUE(run(SEAL_STATE_BEGINNING));
    ASSERT_EQ(id->state, SEAL_STATE_WAITING);
    EXPECT_EQ(strlen(id->code), 6u);
    // A QR symbol (version 1 to 10) with its three finder squares; the game's sign-in picture test
    // scans it back to the address.
    const i32 n = id->qr_size;
    EXPECT_TRUE(n >= 21 && n <= 57 && (n - 17) % 4 == 0) << n;
    for (const auto& corner : {std::pair<i32, i32>{0, 0}, {n - 7, 0}, {0, n - 7}}) {
        for (i32 i = 0; i < 7 && n >= 21; i++) {
            EXPECT_EQ(id->qr[corner.second * n + corner.first + i], 1) << "top edge of a finder square";
            EXPECT_EQ(id->qr[(corner.second + i) * n + corner.first], 1) << "left edge of a finder square";
            EXPECT_EQ(id->qr[(corner.second + 1) * n + corner.first + 1 + (i % 5)], 0) << "its light ring";
        }
    }
    EXPECT_EQ(std::string(id->url).rfind("http://127.0.0.1:" + std::to_string(standin.port) + "/signin?code=", 0), 0u)
        << id->url;
    ASSERT_TRUE(run(SEAL_STATE_WAITING));
    ASSERT_EQ(id->state, SEAL_STATE_SEALED);
    EXPECT_TRUE(std::regex_match(std::string(id->seal.tag.value), std::regex("ALICE#[1-9][0-9][0-9]")));
    EXPECT_TRUE(seal_has_valid_cert(id.get()));

    id->state = SEAL_STATE_IDLE;
    seal_rename(id.get(), "BOB");
    ASSERT_TRUE(run(SEAL_STATE_RENAMING));
    EXPECT_EQ(id->state, SEAL_STATE_SEALED);
    EXPECT_EQ(strncmp(id->seal.tag.value, "BOB#", 4), 0);
    EXPECT_TRUE(seal_has_valid_cert(id.get()));

    id->state = SEAL_STATE_IDLE;
    const u64 before = id->seal.expires;
    id->seal.expires = seal_time_now() + 86400;  // as if it ran short; the certificate no longer matches
    seal_renew(id.get());
    ASSERT_TRUE(run(SEAL_STATE_RENEWING));
    EXPECT_EQ(id->state, SEAL_STATE_IDLE);
    EXPECT_GE(id->seal.expires, before);
    EXPECT_TRUE(seal_has_valid_cert(id.get()));

    // A forged signature is refused by the service.
    id->secret_key[0] ^= 1;
    seal_rename(id.get(), "CAROL");
    ASSERT_TRUE(run(SEAL_STATE_RENAMING));
    EXPECT_EQ(id->state, SEAL_STATE_FAILED);
}

// 1 when host is an IPv4 address of this machine: a socket binds to it.
bool address_of_this_machine(const std::string& host) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = bind(s, (const sockaddr*)&a, sizeof a) == 0;
    close(s);
    return bound;
}

// What zbar reads in a QR matrix of n x n modules (1 dark), drawn 4 pixels a module inside a quiet
// zone of 4 modules as a greyscale picture.
std::string scan_qr(const u8* modules, i32 n, const std::string& dir) {
    char zbarimg[512];
    if (!os_find_executable("zbarimg", zbarimg, sizeof zbarimg)) return "(zbarimg is not installed)";
    const i32 scale = 4, side = (n + 8) * scale;
    std::string pgm = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (i32 y = 0; y < side; y++) {
        for (i32 x = 0; x < side; x++) {
            const i32 mx = x / scale - 4, my = y / scale - 4;
            const bool dark = mx >= 0 && my >= 0 && mx < n && my < n && modules[my * n + mx];
            pgm += (char)(dark ? 0 : 255);
        }
    }
    const std::string path = dir + "/sign_in_qr.pgm";
    test_write_file(path, pgm);
    std::string decoded;
    if (FILE* p = popen((std::string(zbarimg) + " --quiet --raw '" + path + "'").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) decoded += buf;
        pclose(p);
    }
    return decoded;
}

// A GET of path from the service on 127.0.0.1:port: the whole response, empty when none came.
std::string http_get(u16 port, const std::string& path) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit = {5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string out;
    if (connect(s, (const sockaddr*)&a, sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
        if (write(s, request.data(), request.size()) == (ssize_t)request.size()) {
            char buf[4096];
            for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
        }
    }
    close(s);
    return out;
}

// The address in the stand-in's QR code is one a phone can follow: bound to every interface
// ("--bind 0.0.0.0", the LAN set-up), it names an address of this machine that is not loopback
// (unless the machine is on no network), never 0.0.0.0; "--address" names the host given; bound
// to one address, that one. The code scans back to the very address, and the page there tells the
// phone that the sign-in is confirmed. (The wildcard bind listens on every interface for a moment;
// the test's own traffic goes over loopback only.)
TEST(SealStandin, TheSignInAddressIsOneAPhoneCanFollow) {
    TestLaneScope lane;
    const bool on_a_network = !lan_addresses().empty();
    const struct {
        std::vector<std::string> args;
        const char* host;  // null: an address of this machine, not loopback when it is on a network
    } cases[] = {
        {{"--bind", "0.0.0.0", "--port", "0"}, nullptr},
        {{"--port", "0", "--address", "192.168.7.20"}, "192.168.7.20"},
        {{"--bind", "127.0.0.1", "--port", "0"}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        const std::string name = c.args[1];
        StandinDevice device(c.args);
        ASSERT_TRUE(device.trusted) << name << ": " << device.standin.line;
        seal_begin(device.id.get(), "ALICE");
        ASSERT_TRUE(device.run(SEAL_STATE_BEGINNING)) << name;
        ASSERT_EQ(device.id->state, SEAL_STATE_WAITING) << name;
        const std::string url = device.id->url;
        const std::string port = ":" + std::to_string(device.standin.port);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(url, m, std::regex("http://([^/:]+)" + port + "/signin\\?code=([A-Z0-9]{6})")))
            << name << ": " << url;
        const std::string host = m[1].str();
        if (c.host) {
            EXPECT_EQ(host, c.host) << name;
        } else {
            EXPECT_NE(host, "0.0.0.0") << "the wildcard leads a phone nowhere";
            EXPECT_TRUE(address_of_this_machine(host)) << url;
            EXPECT_NE(host.rfind("127.", 0) == 0, on_a_network) << url;
        }
        EXPECT_EQ(m[2].str(), std::string(device.id->code)) << name;
        EXPECT_EQ(scan_qr(device.id->qr, device.id->qr_size, qv_test_make_temp_dir("seal_qr")), url + "\n") << name;
        const std::string page = http_get(device.standin.port, "/signin?code=" + m[2].str());
        EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << name << ": " << page;
        EXPECT_NE(page.find("The sign-in " + m[2].str() + " is confirmed"), std::string::npos) << page;
        EXPECT_EQ(http_get(device.standin.port, "/signin?code=NOSUCH").rfind("HTTP/1.1 404", 0), 0u) << name;
    }
}

// The page of a code the game has already finished (it polls within seconds of showing the code,
// mostly before the phone has opened it) still tells the phone that the sign-in is confirmed; an
// unknown code is still told that none waits.
TEST(SealStandin, ThePageOfAFinishedSignInSaysItIsConfirmed) {
    TestLaneScope lane;
    StandinDevice device({"--port", "0"});
    ASSERT_TRUE(device.trusted) << device.standin.line;
    seal_begin(device.id.get(), "ALICE");
    ASSERT_TRUE(device.run(SEAL_STATE_BEGINNING));
    ASSERT_EQ(device.id->state, SEAL_STATE_WAITING);
    const std::string code = device.id->code;
    ASSERT_TRUE(device.run(SEAL_STATE_WAITING));
    ASSERT_EQ(device.id->state, SEAL_STATE_SEALED);
    const std::string page = http_get(device.standin.port, "/signin?code=" + code);
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
    EXPECT_NE(page.find("The sign-in " + code + " is confirmed"), std::string::npos) << page;
    const std::string other = http_get(device.standin.port, "/signin?code=NOSUCH");
    EXPECT_EQ(other.rfind("HTTP/1.1 404", 0), 0u) << other;
    EXPECT_NE(other.find("No sign-in waits under this code"), std::string::npos) << other;
}

// A number option is taken whole, as the game takes its start-up numbers: trailing junk, a sign or
// a value out of range is an error naming the option and the value, and nothing starts; an option
// without its value names the option.
TEST(Standins, ANumberOptionIsTakenWholeOrNothingStarts) {
    const std::string seal = VOVUROV_SEAL_STANDIN_PATH, rendezvous = VOVUROV_RENDEZVOUS_STANDIN_PATH;
    const struct {
        const std::string& program;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {seal, {"--port", "90a"}, "seal_standin: --port is \"90a\", not a port 0-65535"},
        {seal, {"--port", "65536"}, "seal_standin: --port is \"65536\", not a port 0-65535"},
        {seal, {"--port", "-1"}, "seal_standin: --port is \"-1\", not a port 0-65535"},
        {seal, {"--port", "0", "--days", "30d"}, "seal_standin: --days is \"30d\", not a number of days 0-36500"},
        {seal, {"--port", "0", "--days", "36501"}, "seal_standin: --days is \"36501\", not a number of days 0-36500"},
        {seal, {"--port", ""}, "seal_standin: --port is \"\", not a port 0-65535"},
        {rendezvous, {"--port", "90a"}, "rendezvous_standin: --port is \"90a\", not a port 0-65535"},
        {rendezvous, {"--port", " 7778"}, "rendezvous_standin: --port is \" 7778\", not a port 0-65535"},
        {rendezvous, {"--port"}, "rendezvous_standin: --port needs a value"},
        {rendezvous, {"--bind", "127.0.0.1", "--port"}, "rendezvous_standin: --port needs a value"},
    };
    for (const auto& c : cases) {
        const ProcessRun r = run_program(c.program, c.args, {}, {}, -1, SIGTERM, 10000);
        const std::string label = c.program.substr(c.program.rfind('/') + 1) + " " + c.args.back();
        EXPECT_TRUE(r.exited(2)) << label << ": " << r.out;
        EXPECT_TRUE(r.has(c.says)) << label << ": " << r.out;
        EXPECT_FALSE(r.has("service key") || r.has("listening")) << label << ": the service started\n" << r.out;
    }
}

// "--help" prints the usage and starts nothing; an option without its value, or one it does not
// know, is an error that names it (and starts nothing either).
TEST(SealStandin, HelpAndAMissingValueStartNothing) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "usage: seal_standin [--bind ADDRESS]"},
        {{"--port", "0", "--key-file"}, 2, "seal_standin: --key-file needs a value"},
        {{"--port"}, 2, "seal_standin: --port needs a value"},
        {{"--colour", "red"}, 2, "seal_standin: unknown option --colour"},
    };
    for (const auto& c : cases) {
        const ProcessRun r = run_program(VOVUROV_SEAL_STANDIN_PATH, c.args, {}, {}, -1, SIGTERM, 10000);
        EXPECT_TRUE(r.exited(c.status)) << c.args[0] << ": " << r.out;
        EXPECT_TRUE(r.has(c.says)) << c.args[0] << ": " << r.out;
        EXPECT_FALSE(r.has("service key")) << c.args[0] << ": the service started\n" << r.out;
    }
}

// "--help" and "-h" print a stand-in's usage on stdout, a line for every option it takes saying what
// it does, nothing on stderr, and exit 0 without starting the service; an option neither knows is an
// error on stderr that names it.
TEST(Standins, HelpGoesToStdoutWithEveryOptionAndAnUnknownOneIsNamed) {
    const struct {
        std::string program;
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {VOVUROV_SEAL_STANDIN_PATH,
         "seal_standin",
         {"--bind", "--port", "--address", "--key-file", "--days", "--help"}},
        {VOVUROV_RENDEZVOUS_STANDIN_PATH, "rendezvous_standin", {"--bind", "--port", "--service-key", "--help"}},
    };
    for (const auto& c : cases) {
        for (const char* flag : {"--help", "-h"}) {
            const std::string label = std::string(c.name) + " " + flag;
            // The shell keeps one stream of the two: what the program wrote to stdout, then to stderr.
            const ProcessRun out = run_program("/bin/sh", {"-c", "exec \"$0\" \"$1\" 2>/dev/null", c.program, flag}, {},
                                               {}, -1, SIGTERM, 10000);
            const ProcessRun err = run_program("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/null", c.program, flag}, {},
                                               {}, -1, SIGTERM, 10000);
            EXPECT_TRUE(out.exited(0)) << label << ": " << out.out;
            EXPECT_EQ(out.out.rfind(std::string("usage: ") + c.name + " [", 0), 0u) << label << ": " << out.out;
            for (const std::string& o : c.options) {
                // Each option's own line: the option, then what it does.
                const size_t at = out.out.find("\n  " + o + " ");
                ASSERT_NE(at, std::string::npos) << label << ": no line for " << o << "\n" << out.out;
                const size_t end = out.out.find('\n', at + 1);
                EXPECT_GT(end - at, o.size() + 20) << label << ": " << o << " is not described\n" << out.out;
            }
            EXPECT_EQ(err.out, "") << label << ": wrote to stderr";
            EXPECT_FALSE(out.has("service key") || out.has("listening")) << label << ": the service started";
        }
        const ProcessRun unknown = run_program(c.program, {"--colour", "red"}, {}, {}, -1, SIGTERM, 10000);
        EXPECT_TRUE(unknown.exited(2)) << c.name << ": " << unknown.out;
        EXPECT_TRUE(unknown.has(std::string(c.name) + ": unknown option --colour")) << unknown.out;
        EXPECT_FALSE(unknown.has("service key") || unknown.has("listening")) << c.name << ": the service started";
        // A mistyped option's control characters are shown as the game shows a refused value.
        const ProcessRun mistyped = run_program(c.program, {"--col\x1b[2J\nour"}, {}, {}, -1, SIGTERM, 10000);
        EXPECT_TRUE(mistyped.exited(2)) << c.name << ": " << mistyped.out;
        EXPECT_TRUE(mistyped.has(std::string(c.name) + ": unknown option --col\\x1b[2J\\x0aour")) << mistyped.out;
        EXPECT_EQ(mistyped.out.find('\x1b'), std::string::npos) << mistyped.out;
    }
}
