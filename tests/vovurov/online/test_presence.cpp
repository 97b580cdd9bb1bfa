#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/os_env.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/online/presence.h"
#include "tests/support/eventually.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

struct PresenceTest : ::testing::Test {
    TestLaneScope lane;
    TestService service;
    std::unique_ptr<VovurovSealState> me = test_identity(0x51, "ALICE#101", service);
    TestPeerSocket fake_service;
    PresenceClient c = {};
    void SetUp() override {
        os_setenv("VOVUROV_RENDEZVOUS", ("127.0.0.1 " + std::to_string(fake_service.port)).c_str());
    }
    void TearDown() override {
        udp_close_slot(&c.socket);
        os_setenv("VOVUROV_RENDEZVOUS", "");
    }
    void watch(std::vector<const char*> tags) {
        c.watched_count = (i32)tags.size();
        for (size_t i = 0; i < tags.size(); i++) strcpy(c.watched[i], tags[i]);
        c.online_mask = 0;
        c.last_query_sent = PRESENCE_NEVER_S;
    }
    // Every datagram the fake service got until now (waits for at least `at_least`).
    std::vector<std::vector<u8>> received(size_t at_least) {
        std::vector<std::vector<u8>> got;
        test_eventually([&] {
            for (auto& d : fake_service.take()) got.push_back(d);
            return got.size() >= at_least;
        }, 500);
        for (auto& d : fake_service.take()) got.push_back(d);
        return got;
    }
    std::vector<u8> answer(u32 nonce, u32 mask, std::vector<u8> statuses) {
        std::vector<u8> b = {'V', 'X', 'R', 'V', 1, RENDEZVOUS_PRESENCE_ANSWER};
        for (int i = 0; i < 4; i++) b.push_back((u8)(nonce >> (8 * i)));
        for (int i = 0; i < 4; i++) b.push_back((u8)(mask >> (8 * i)));
        b.insert(b.end(), statuses.begin(), statuses.end());
        return b;
    }
    bool take(const std::vector<u8>& b) {
        return presence_take_answer(&c, b.data(), (u32)b.size(), "127.0.0.1", fake_service.port);
    }
};

}  // namespace

TEST_F(PresenceTest, PresenceEveryTenSecondsAndAtOnceOnAChange) {
    std::vector<i32> sent_at_frame;
    for (i32 frame = 0; frame < 130; frame++) {
        const i32 status = frame < 100 ? PRESENCE_IDLE : PRESENCE_LOOKING;
        presence_poll(&c, "ALICE#101", status, me.get(), 0.25f);  // 4 frames a second
        if (!received(0).empty()) sent_at_frame.push_back(frame);
    }
    EXPECT_EQ(sent_at_frame, (std::vector<i32>{0, 40, 80, 100}));
}

TEST_F(PresenceTest, SignedPresenceBytes) {
    presence_poll(&c, "ALICE#101", PRESENCE_LOCAL_MATCH, me.get(), 0.016f);
    auto got = received(1);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<u8>& m = got[0];
    ASSERT_EQ(m.size(), (size_t)PRESENCE_SIGNED_SIZE);
    const u8 head[] = {'V', 'X', 'R', 'V', 1, 11, 'A', 'L', 'I', 'C', 'E', '#', '1', '0', '1', 0, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(std::vector<u8>(m.begin(), m.begin() + 23), std::vector<u8>(head, head + 23));
    std::vector<u8> block = {'V', 'X', 'H', 'E', 'R', 'E'};
    block.insert(block.end(), m.begin() + 6, m.begin() + 23);
    auto checker = test_identity(0x52, "CHECK#111", service);
    EXPECT_TRUE(seal_proof_accept(checker.get(), m.data() + 23, block.data(), (u32)block.size(), "ALICE#101",
                                  me->public_key, seal_time_now()));
    // Unsigned form: another tag than the identity's.
    u8 buf[PRESENCE_BUFFER_SIZE];
    EXPECT_EQ(presence_write(&c, RENDEZVOUS_PRESENCE, "BOB#202", 1, me.get(), buf), (u32)PRESENCE_SIZE);
    // A tag of exactly 16 characters fills its field without a terminator.
    EXPECT_EQ(presence_write(&c, RENDEZVOUS_PRESENCE, "ABCDEFGHIJKL#123", 1, nullptr, buf), (u32)PRESENCE_SIZE);
    EXPECT_EQ(memcmp(buf + 6, "ABCDEFGHIJKL#123", 16), 0);
    EXPECT_EQ(buf[22], 1);
}

TEST_F(PresenceTest, QueryBytesAndAnswers) {
    watch({"BOB#202", "ABCDEFGHIJKL#123", "CAROL#303"});
    c.query_wanted = 1;
    presence_poll(&c, "ALICE#101", 0, me.get(), 0.016f);
    auto got = received(2);
    ASSERT_EQ(got.size(), 2u);
    const std::vector<u8>& q = got[1];
    ASSERT_EQ(q.size(), 11u + 48u);
    EXPECT_EQ(q[5], RENDEZVOUS_PRESENCE_QUERY);
    const u32 nonce = (u32)q[6] | (u32)q[7] << 8 | (u32)q[8] << 16 | (u32)q[9] << 24;
    EXPECT_EQ(nonce, c.query_nonce);
    EXPECT_NE(nonce, 0u);
    EXPECT_EQ(q[10], 3);
    EXPECT_EQ(memcmp(q.data() + 11, "BOB#202\0\0\0\0\0\0\0\0\0", 16), 0);
    EXPECT_EQ(memcmp(q.data() + 27, "ABCDEFGHIJKL#123CAROL#303", 25), 0);

    // A stale nonce, an answer one status short, or one from another sender changes nothing.
    EXPECT_FALSE(take(answer(nonce + 2, 7, {2, 7, 1})));
    EXPECT_FALSE(take(answer(nonce, 7, {2, 7})));
    const std::vector<u8> good = answer(nonce, 0xFFFFFFFFu, {2, 7, 1});
    EXPECT_FALSE(presence_take_answer(&c, good.data(), (u32)good.size(), "127.0.0.1", (u16)(fake_service.port + 1)));
    EXPECT_EQ(c.online_mask, 0u);
    EXPECT_TRUE(take(good));
    EXPECT_EQ(c.online_mask, 7u);  // bits past the watched list are dropped
    struct Case {
        const char* tag;
        i32 status;
        b32 can_challenge;
    } cases[] = {{"BOB#202", 2, 0}, {"ABCDEFGHIJKL#123", 0, 1}, {"CAROL#303", 1, 1}, {"DAVE#404", -1, 0}};
    for (const Case& k : cases) {
        EXPECT_EQ(presence_status_of(&c, k.tag), k.status) << k.tag;
        EXPECT_EQ(presence_can_challenge(presence_status_of(&c, k.tag)), k.can_challenge) << k.tag;
    }
    EXPECT_TRUE(take(answer(nonce, 1u, {7, 7, 7})));
    EXPECT_EQ(presence_status_of(&c, "BOB#202"), 0);
    EXPECT_EQ(presence_status_of(&c, "CAROL#303"), -1);
    EXPECT_TRUE(presence_can_challenge(3));

    // Another query follows only 5 seconds later, and only while wanted.
    for (i32 i = 0; i < 4; i++) {
        c.query_wanted = 1;
        presence_poll(&c, "ALICE#101", 0, me.get(), 1.0f);
    }
    EXPECT_TRUE(received(0).empty());
    c.query_wanted = 1;
    presence_poll(&c, "ALICE#101", 0, me.get(), 1.0f);
    ASSERT_EQ(received(1).size(), 1u);
}

TEST_F(PresenceTest, SigningOutStopsEverything) {
    watch({"BOB#202"});
    c.query_wanted = 1;
    presence_poll(&c, "ALICE#101", 0, me.get(), 0.016f);
    received(2);
    c.online_mask = 1;
    c.query_wanted = 1;
    // A profile tag other than the identity's counts as signed out.
    presence_poll(&c, "OTHER#999", 1, me.get(), 20.0f);
    EXPECT_EQ(c.online_mask, 0u);
    EXPECT_EQ(c.query_wanted, 0);
    EXPECT_TRUE(received(0).empty());
    EXPECT_NE(c.socket, nullptr);
    EXPECT_FALSE(seal_is_signed_in(me.get(), "OTHER#999"));
    EXPECT_TRUE(seal_is_signed_in(me.get(), "ALICE#101"));
    EXPECT_FALSE(seal_is_signed_in(nullptr, "ALICE#101"));
}

TEST(PresenceStatus, FromTheSessionAndTheScreen) {
    NetplaySession* s = new NetplaySession();
    memset(s, 0, sizeof *s);
    struct Case {
        i32 state;
        b32 local_screen;
        i32 status;
    } cases[] = {
        {NETPLAY_STATE_OFFLINE, 0, 0},    {NETPLAY_STATE_OFFLINE, 1, 3},      {NETPLAY_STATE_HOSTING, 0, 1},
        {NETPLAY_STATE_JOINING, 0, 1},    {NETPLAY_STATE_WAITING, 1, 1},      {NETPLAY_STATE_CONNECTING, 0, 1},
        {NETPLAY_STATE_ONLINE, 0, 2},     {NETPLAY_STATE_CHOOSING, 0, 2},     {NETPLAY_STATE_DISCONNECTED, 0, 0},
    };
    for (const Case& k : cases) {
        s->state = k.state;
        EXPECT_EQ(presence_status_for_session(s, k.local_screen), k.status) << k.state;
    }
    delete s;
    EXPECT_TRUE(tag_has_number("A#1"));
    EXPECT_FALSE(tag_has_number("ALICE"));
}

TEST_F(PresenceTest, NameVerdictBytes) {
    NameCheck check = {};
    namecheck_start(&check, "ABCDEFGHIJKL#123");
    auto got = received(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), (size_t)NAMECHECK_SIZE);
    EXPECT_EQ(got[0][5], RENDEZVOUS_NAME_CHECK);
    EXPECT_EQ(memcmp(got[0].data() + 10, "ABCDEFGHIJKL#123", 16), 0);
    std::vector<u8> verdict = {'V', 'X', 'R', 'V', 1, RENDEZVOUS_NAME_VERDICT};
    verdict.insert(verdict.end(), got[0].begin() + 6, got[0].begin() + 10);
    verdict.push_back(5);
    std::vector<u8> stale = verdict;
    stale[6] ^= 2;
    stale[10] = 0;
    fake_service.send(check.socket ? os_udp_local_port(check.socket) : 0, stale);
    fake_service.send(os_udp_local_port(check.socket), verdict);
    TestLogCapture log;
    ASSERT_TRUE(test_eventually([&] {
        namecheck_poll(&check, 0.001f);
        return check.verdict != NAME_VERDICT_PENDING;
    }));
    EXPECT_EQ(check.verdict, NAME_VERDICT_NONE);
    EXPECT_EQ(check.socket, nullptr);
    EXPECT_EQ(log.only(LOG_INFO, "vovurov"), qv_test_msg(NAMECHECK_MSG_DECIDED, "ABCDEFGHIJKL#123", "no verdict"));
}

TEST_F(PresenceTest, UnansweredNameCheckResendsThenGivesUp) {
    NameCheck check = {};
    namecheck_start(&check, "BOB#202");
    TestLogCapture log;
    i32 frames = 0;
    while (check.verdict == NAME_VERDICT_PENDING && frames < 1000) {
        namecheck_poll(&check, 0.1f);
        frames++;
    }
    // Sent at start and every 0.5 s up to 3 s: 0, 0.5, ... 2.5 (float steps may add one).
    const size_t sent = received(6).size();
    EXPECT_GE(sent, 6u);
    EXPECT_LE(sent, 7u);
    EXPECT_GE(frames, 29);
    EXPECT_LE(frames, 31);
    EXPECT_EQ(check.verdict, NAME_VERDICT_NONE);
    EXPECT_EQ(check.socket, nullptr);
    EXPECT_EQ(log.only(LOG_INFO, "vovurov"), qv_test_msg(NAMECHECK_MSG_DECIDED, "BOB#202", "no verdict"));
}

// Through the stand-in: verdicts fit and refused, and presence seen by a second player.
TEST(PresenceStandin, NameChecksAndPresence) {
    TestLaneScope lane;
    TestService service;
    char key[65];
    seal_hex_encode(service.public_key, 32, key);
    TestStandin standin(VOVUROV_RENDEZVOUS_STANDIN_PATH, {"--bind", "127.0.0.1", "--port", "0", "--service-key", key});
    ASSERT_NE(standin.port, 0);
    os_setenv("VOVUROV_RENDEZVOUS", ("127.0.0.1 " + std::to_string(standin.port)).c_str());
    struct Case {
        const char* name;
        i32 verdict;
        const char* text;
    } cases[] = {{"BOB#202", NAME_VERDICT_FIT, "fit"}, {"not a tag", NAME_VERDICT_REFUSED, "refused"}};
    for (const Case& k : cases) {
        NameCheck check = {};
        TestLogCapture log;
        namecheck_start(&check, k.name);
        ASSERT_TRUE(test_eventually([&] {
            namecheck_poll(&check, 0.001f);
            return check.verdict != NAME_VERDICT_PENDING;
        }));
        EXPECT_EQ(check.verdict, k.verdict) << k.name;
        EXPECT_EQ(log.only(LOG_INFO, "vovurov"), qv_test_msg(NAMECHECK_MSG_DECIDED, k.name, k.text));
    }

    auto alice = test_identity(0x61, "ALICE#101", service);
    auto bob = test_identity(0x62, "BOB#202", service);
    PresenceClient a = {}, b = {};
    presence_poll(&a, "ALICE#101", PRESENCE_LOOKING, alice.get(), 0.016f);
    b.watched_count = 2;
    strcpy(b.watched[0], "CAROL#303");
    strcpy(b.watched[1], "ALICE#101");
    b.last_query_sent = PRESENCE_NEVER_S;
    EXPECT_TRUE(test_eventually([&] {
        b.query_wanted = 1;
        presence_poll(&b, "BOB#202", PRESENCE_IDLE, bob.get(), 0.5f);
        return presence_status_of(&b, "ALICE#101") == PRESENCE_LOOKING;
    }));
    EXPECT_EQ(presence_status_of(&b, "CAROL#303"), PRESENCE_OFFLINE);
    udp_close_slot(&a.socket);
    udp_close_slot(&b.socket);
    os_setenv("VOVUROV_RENDEZVOUS", "");
}
