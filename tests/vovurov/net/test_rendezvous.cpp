#include <poll.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/os_env.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/sim/sim_demo.h"
#include "tests/support/eventually.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

const char* const kEnv[] = {"VOVUROV_NET", "VOVUROV_NET_LAG", "VOVUROV_NET_RELAY", "VOVUROV_RENDEZVOUS", "VOVUROV_TAG"};

struct RendezvousTest : ::testing::Test {
    TestLaneScope lane;
    void SetUp() override {
        for (const char* v : kEnv) os_setenv(v, "");
    }
    void TearDown() override { SetUp(); }
};

std::vector<u8> header(u8 type) { return {'V', 'X', 'R', 'V', 1, type}; }

void put(std::vector<u8>& b, const void* p, size_t n) {
    const u8* c = (const u8*)p;
    b.insert(b.end(), c, c + n);
}
void put16(std::vector<u8>& b, u16 v) { b.insert(b.end(), {(u8)v, (u8)(v >> 8)}); }
void put32(std::vector<u8>& b, u32 v) { b.insert(b.end(), {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)}); }
void put_text(std::vector<u8>& b, const char* t) {
    u8 f[16] = {};
    for (int i = 0; i < 16 && t[i]; i++) f[i] = (u8)t[i];
    put(b, f, 16);
}

// The service's "matched" answer. Its public addresses are two of the loopback range and the peer's
// port one that no test binds (below the system's ephemeral ports), so that whatever a session sends
// to the peer it was matched with stays on this machine and reaches nobody.
struct Matched {
    u8 index = 1;
    u8 peer_ip[4] = {127, 0, 0, 7};
    u16 peer_port = 1000;
    u8 own_ip[4] = {127, 0, 0, 9};
    const char* code = "BLUE42";
    u16 peer_local_port = 50123;
    const char* tag = "PEER#321";
    u8 key[32] = {};
    std::vector<u8> bytes() const {
        std::vector<u8> b = header(RENDEZVOUS_MATCHED);
        b.push_back(index);
        put(b, peer_ip, 4);
        put16(b, peer_port);
        put(b, own_ip, 4);
        put16(b, 1234);
        put_text(b, code);
        put16(b, peer_local_port);
        put_text(b, tag);
        put(b, key, 32);
        return b;
    }
};

// A session waiting under a code, as if the service were at 127.0.0.1:service_port.
void wait_under(NetplaySession* s, const char* code, u16 service_port) {
    os_setenv("VOVUROV_RENDEZVOUS", ("127.0.0.1 " + std::to_string(service_port)).c_str());
    ASSERT_TRUE(netplay_quick_match(s, code));
}

void handle(NetplaySession* s, const std::vector<u8>& b) {
    rendezvous_handle(s, b.data(), (u32)b.size(), s->rendezvous_address, s->rendezvous_port);
}

std::vector<u8> written_message(NetplaySession* s, u8 type) {
    u8 buf[RENDEZVOUS_BUFFER_SIZE];
    const u32 n = rendezvous_write(s, type, buf);
    return std::vector<u8>(buf, buf + n);
}

}  // namespace

TEST_F(RendezvousTest, MessageBytes) {
    TestSession s;
    wait_under(s.get(), "BLUE42", 7778);
    s->rendezvous_nonce = 0x11223345;
    s->local_port = 0x5566;
    std::vector<u8> plain = header(RENDEZVOUS_REGISTER);
    put_text(plain, "BLUE42");
    put32(plain, 0x11223345);
    put16(plain, 0x5566);
    std::vector<u8> cancel = plain;
    cancel[5] = RENDEZVOUS_CANCEL;
    std::vector<u8> direct = plain;
    direct[5] = RENDEZVOUS_DIRECT;
    put_text(direct, "SELF#123");
    strcpy(s->direct_tag, "SELF#123");
    struct Case {
        u8 type;
        const std::vector<u8>& expected;
    } cases[] = {{RENDEZVOUS_REGISTER, plain}, {RENDEZVOUS_CANCEL, cancel}, {RENDEZVOUS_DIRECT, direct}};
    for (const Case& c : cases) EXPECT_EQ(written_message(s.get(), c.type), c.expected) << (int)c.type;

    // An identity whose tag differs from the direct tag signs the register but not the challenge.
    TestService service;
    auto id = test_identity(0x31, "OTHER#555", service);
    s->identity = id.get();
    EXPECT_EQ(written_message(s.get(), RENDEZVOUS_DIRECT), direct);
    const std::vector<u8> signed_register = written_message(s.get(), RENDEZVOUS_REGISTER);
    ASSERT_EQ(signed_register.size(), (size_t)RENDEZVOUS_SIGNED_SIZE);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), signed_register.begin()));
    std::vector<u8> tag_field;
    put_text(tag_field, "OTHER#555");
    EXPECT_TRUE(std::equal(tag_field.begin(), tag_field.end(), signed_register.begin() + 28));
    auto checker = test_identity(0x32, "CHECK#111", service);
    EXPECT_TRUE(seal_proof_accept(checker.get(), signed_register.data() + 44, signed_register.data(), 44,
                                  "OTHER#555", id->public_key, seal_time_now()));
    EXPECT_EQ(written_message(s.get(), RENDEZVOUS_CANCEL), cancel);

    // The challenger's own certificate signs the "VXDIRECT" block.
    auto self = test_identity(0x33, "SELF#123", service);
    s->identity = self.get();
    const std::vector<u8> signed_direct = written_message(s.get(), RENDEZVOUS_DIRECT);
    ASSERT_EQ(signed_direct.size(), (size_t)RENDEZVOUS_SIGNED_SIZE);
    EXPECT_TRUE(std::equal(direct.begin(), direct.end(), signed_direct.begin()));
    std::vector<u8> block = {'V', 'X', 'D', 'I', 'R', 'E', 'C', 'T'};
    put_text(block, "SELF#123");
    put_text(block, "BLUE42");
    put32(block, 0x11223345);
    EXPECT_TRUE(seal_proof_accept(checker.get(), signed_direct.data() + 44, block.data(), (u32)block.size(),
                                  "SELF#123", self->public_key, seal_time_now()));

    // Relay requests: 26 header bytes then the datagram, cut at 544 bytes in all.
    u8 relay[RENDEZVOUS_RELAY_MAX];
    std::vector<u8> datagram(30, 0xAB);
    std::vector<u8> expected = header(RENDEZVOUS_RELAY);
    put_text(expected, "BLUE42");
    put32(expected, 0x11223345);
    put(expected, datagram.data(), datagram.size());
    ASSERT_EQ(rendezvous_write_relay(s.get(), datagram.data(), 30, relay), 56u);
    EXPECT_EQ(std::vector<u8>(relay, relay + 56), expected);
    std::vector<u8> huge(600, 0xCD);
    EXPECT_EQ(rendezvous_write_relay(s.get(), huge.data(), 600, relay), (u32)RENDEZVOUS_RELAY_MAX);
    EXPECT_EQ(relay[RENDEZVOUS_RELAY_MAX - 1], 0xCD);
    s->identity = nullptr;  // the identities go before the session's closing cancel
}

TEST_F(RendezvousTest, ServiceAddressFromTheEnvironment) {
    // The address must be one the sockets send to (dotted IPv4 text, no name resolution); a value
    // that cannot be taken warns once, shown with its control characters escaped.
    struct Case {
        const char* value;
        const char* address;
        u16 port;
        const char* instead;  // null: taken without a word
    } cases[] = {
        {"", VOVUROV_RENDEZVOUS_SERVER, 7778, nullptr},
        {"10.0.0.5", "10.0.0.5", 7778, nullptr},
        {"  10.0.0.5   9000", "10.0.0.5", 9000, nullptr},
        {"10.0.0.5 abc", "10.0.0.5", 7778, "port 7778"},
        {"10.0.0.5 70000", "10.0.0.5", 7778, "port 7778"},
        {"10.0.0.5 9000 extra", "10.0.0.5", 9000, "port 9000, the rest unread"},
        {"10.1.2.3 90a", "10.1.2.3", 7778, "port 7778"},
        {"10.1.2.3 0", "10.1.2.3", 7778, "port 7778"},
        {"10.0.0.5                                                     9000", VOVUROV_RENDEZVOUS_SERVER, 7778,
         "the built-in service"},
        {"rendezvous.example 9000", VOVUROV_RENDEZVOUS_SERVER, 7778, "the built-in service"},
        {"10.0.0.256", VOVUROV_RENDEZVOUS_SERVER, 7778, "the built-in service"},
        {"10.0.0.5/../x", VOVUROV_RENDEZVOUS_SERVER, 7778, "the built-in service"},
        {"\x1b[2J 9000", VOVUROV_RENDEZVOUS_SERVER, 7778, "the built-in service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        os_setenv("VOVUROV_RENDEZVOUS", c.value);
        TestLogCapture log;
        char address[64];
        u16 port = 0;
        rendezvous_address(address, &port);
        EXPECT_STREQ(address, c.address);
        EXPECT_EQ(port, c.port);
        if (!c.instead) {
            EXPECT_EQ(log.count(), 0u) << log.text();
            continue;
        }
        char shown[ENV_SETTING_PRINTABLE_BYTES];
        env_setting_printable(c.value, shown, sizeof shown);
        // One too long for the reader is told by its length.
        const char* wanted = strlen(c.value) > RENDEZVOUS_ENV_CHARS ? "at most 62 characters" : RENDEZVOUS_ENV_TEXT;
        EXPECT_EQ(log.only(LOG_WARN, "vovurov"),
                  qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_RENDEZVOUS", shown, wanted, c.instead));
    }
}

TEST_F(RendezvousTest, QuickMatchStartsWaitingWithARandomNonce) {
    TestSession a, b;
    TestLogCapture log;
    wait_under(a.get(), "", 7001);
    wait_under(b.get(), "", 7001);
    EXPECT_EQ(a->state, NETPLAY_STATE_WAITING);
    EXPECT_NE(a->rendezvous_nonce & 1u, 0u);
    EXPECT_NE(a->rendezvous_nonce, b->rendezvous_nonce);
    EXPECT_STREQ(a->rendezvous_address, "127.0.0.1");
    EXPECT_EQ(a->rendezvous_port, 7001);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(RENDEZVOUS_MSG_LOOKING, "a quick match", "127.0.0.1", 7001)));
}

TEST_F(RendezvousTest, MatchedMessageHandling) {
    TestSession s;
    wait_under(s.get(), "", 7001);
    s->forced_relay = 0;
    Matched m;
    memset(m.key, 0x5A, sizeof m.key);
    std::vector<u8> short_one = m.bytes();
    short_one.pop_back();
    handle(s.get(), short_one);
    EXPECT_EQ(s->state, NETPLAY_STATE_WAITING);
    // Another version, or the right bytes from anyone but the service, changes nothing.
    std::vector<u8> version2 = m.bytes();
    version2[4] = 2;
    handle(s.get(), version2);
    const std::vector<u8> good = m.bytes();
    rendezvous_handle(s.get(), good.data(), (u32)good.size(), "127.0.0.2", s->rendezvous_port);
    rendezvous_handle(s.get(), good.data(), (u32)good.size(), s->rendezvous_address, (u16)(s->rendezvous_port + 1));
    EXPECT_EQ(s->state, NETPLAY_STATE_WAITING);

    s->tick = 500;
    strcpy(s->direct_tag, "SELF#123");
    TestLogCapture log;
    handle(s.get(), good);
    EXPECT_EQ(s->state, NETPLAY_STATE_CONNECTING);
    EXPECT_STREQ(s->peer_address, "127.0.0.7");
    EXPECT_EQ(s->peer_port, 1000);
    EXPECT_EQ(s->same_address_port, 0);
    EXPECT_STREQ(s->match_code, "BLUE42");
    EXPECT_STREQ(s->expected_peer_tag, "PEER#321");
    EXPECT_EQ(memcmp(s->expected_peer_key, m.key, 32), 0);
    EXPECT_EQ(s->assigned_player, 1);
    EXPECT_EQ(s->connect_start, 500);
    EXPECT_STREQ(s->direct_tag, "");
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(RENDEZVOUS_MSG_MATCHED, "127.0.0.7", 1000, 2)));

    // A repeated answer while connecting does not restart the connection.
    Matched again = m;
    again.peer_port = 1001;
    s->tick = 600;
    handle(s.get(), again.bytes());
    EXPECT_EQ(s->peer_port, 1000);
    EXPECT_EQ(s->connect_start, 500);
}

TEST_F(RendezvousTest, SameAddressPortOnlyForEqualPublicAddresses) {
    struct Case {
        u8 last_byte;
        u16 expected;
    } cases[] = {{7, 50123}, {8, 0}};
    for (const Case& c : cases) {
        TestSession s;
        wait_under(s.get(), "X", 7001);
        Matched m;
        memcpy(m.own_ip, m.peer_ip, 4);
        m.own_ip[3] = c.last_byte;
        m.code = "SIXTEENCHARCODE!";
        m.tag = "ABCDEFGHIJKL#123";
        handle(s.get(), m.bytes());
        EXPECT_EQ(s->same_address_port, c.expected);
        EXPECT_STREQ(s->match_code, "SIXTEENCHARCODE!");
        EXPECT_STREQ(s->expected_peer_tag, "ABCDEFGHIJKL#123");
    }
}

TEST_F(RendezvousTest, CodeTakenOnlyWhileWaiting) {
    TestSession s;
    wait_under(s.get(), "BLUE42", 7001);
    TestLogCapture log;
    s->state = NETPLAY_STATE_CONNECTING;
    handle(s.get(), header(RENDEZVOUS_CODE_TAKEN));
    EXPECT_EQ(s->state, NETPLAY_STATE_CONNECTING);
    s->state = NETPLAY_STATE_WAITING;
    handle(s.get(), header(RENDEZVOUS_CODE_TAKEN));
    EXPECT_EQ(s->state, NETPLAY_STATE_DISCONNECTED);
    EXPECT_EQ(log.only(LOG_WARN, "vovurov"), RENDEZVOUS_MSG_CODE_TAKEN);
}

// The session against a socket that plays the service: registers every 30 ticks (a direct
// challenge while the direct tag is set), the service's code after the match, a cancel at close.
TEST_F(RendezvousTest, RegistersAndCancelReachTheService) {
    TestPeerSocket service;
    TestSession s;
    wait_under(s.get(), "", service.port);
    strcpy(s->direct_tag, "SELF#123");
    std::vector<i32> sent_at;
    std::vector<u8> types;
    for (i32 t = 0; t < 62; t++) {
        netplay_poll(s.get(), VovurovInput{});
        for (const auto& d : service.take()) {
            sent_at.push_back(s->tick);
            types.push_back(d[5]);
        }
    }
    EXPECT_EQ(sent_at, (std::vector<i32>{1, 31, 61}));
    EXPECT_EQ(types, (std::vector<u8>{RENDEZVOUS_DIRECT, RENDEZVOUS_DIRECT, RENDEZVOUS_DIRECT}));

    Matched m;
    m.code = "QUICK0001";
    service.send(s->local_port, m.bytes());
    ASSERT_TRUE(test_eventually([&] {
        netplay_poll(s.get(), VovurovInput{});
        return s->state == NETPLAY_STATE_CONNECTING;
    }));
    while (s->tick % 30 != 0) netplay_poll(s.get(), VovurovInput{});
    service.take();
    netplay_poll(s.get(), VovurovInput{});
    std::vector<std::vector<u8>> got;
    ASSERT_TRUE(test_eventually([&] {
        for (auto& d : service.take()) got.push_back(d);
        return !got.empty();
    }));
    ASSERT_EQ(got[0].size(), (size_t)RENDEZVOUS_REGISTER_SIZE);
    EXPECT_EQ(got[0][5], RENDEZVOUS_REGISTER);
    EXPECT_EQ(std::string((const char*)got[0].data() + 6), "QUICK0001");

    const u32 nonce = s->rendezvous_nonce;
    netplay_close(s.get());
    got.clear();
    ASSERT_TRUE(test_eventually([&] {
        for (auto& d : service.take()) got.push_back(d);
        return !got.empty();
    }));
    EXPECT_EQ(got.back()[5], RENDEZVOUS_CANCEL);
    EXPECT_EQ((u32)got.back()[22] | (u32)got.back()[23] << 8 | (u32)got.back()[24] << 16 | (u32)got.back()[25] << 24,
              nonce);
}

// Connecting: the first hellos on ticks divisible by 5 after the match, the relay after 240 ticks,
// wrapped datagrams to the service from then on.
TEST_F(RendezvousTest, NoDirectRouteTurnsToTheRelayAfter240Ticks) {
    TestPeerSocket service, silent_peer;
    TestSession s;
    wait_under(s.get(), "BLUE42", service.port);
    s->tick = 500;
    Matched m;
    m.peer_ip[0] = 127, m.peer_ip[1] = 0, m.peer_ip[2] = 0, m.peer_ip[3] = 1;
    m.peer_port = silent_peer.port;
    handle(s.get(), m.bytes());
    ASSERT_EQ(s->state, NETPLAY_STATE_CONNECTING);
    TestLogCapture log;
    i32 first_hello = -1, relay_tick = -1;
    for (i32 guard = 0; guard < 300 && relay_tick < 0; guard++) {
        netplay_poll(s.get(), VovurovInput{});
        if (first_hello < 0 && !silent_peer.take().empty()) first_hello = s->tick;
        if (s->relaying) relay_tick = s->tick;
    }
    EXPECT_EQ(first_hello, 505);
    EXPECT_EQ(relay_tick, 741);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(RENDEZVOUS_MSG_NO_ROUTE, 4)));
    service.take();
    while (s->tick % 5 != 4) netplay_poll(s.get(), VovurovInput{});
    netplay_poll(s.get(), VovurovInput{});
    std::vector<std::vector<u8>> got;
    ASSERT_TRUE(test_eventually([&] {
        for (auto& d : service.take()) got.push_back(d);
        return !got.empty();
    }));
    EXPECT_EQ(got[0][5], RENDEZVOUS_RELAY);
    EXPECT_EQ(got[0].size(), (size_t)(RENDEZVOUS_RELAY_HEADER_SIZE + NETPLAY_CONTROL_SIZE));
    EXPECT_EQ(memcmp(got[0].data() + RENDEZVOUS_RELAY_HEADER_SIZE, "VXNP", 4), 0);
}

TEST_F(RendezvousTest, RelayedDatagramSwitchesToTheRelayOnce) {
    TestSession s;
    wait_under(s.get(), "BLUE42", 7001);
    handle(s.get(), Matched().bytes());
    ASSERT_FALSE(s->relaying);
    TestLogCapture log;
    std::vector<u8> relayed = header(RENDEZVOUS_RELAYED);
    relayed.insert(relayed.end(), {'V', 'X', 'N', 'P', 6, 5});
    handle(s.get(), relayed);
    handle(s.get(), relayed);
    EXPECT_TRUE(s->relaying);
    EXPECT_EQ(log.only(LOG_INFO, "vovurov"), RENDEZVOUS_MSG_OTHER_RELAYING);
}

// Online in a rendezvous session: silence for more than 90 ticks turns to the relay (and counts as
// heard), 180 more disconnects.
TEST_F(RendezvousTest, QuietRouteSwitchesToTheRelay) {
    TestSession s;
    wait_under(s.get(), "BLUE42", 7001);
    handle(s.get(), Matched().bytes());
    netplay_match_start(s.get(), 0);
    s->tick = 1000;
    s->last_heard = 1000;
    TestLogCapture log;
    i32 relay_tick = -1;
    while (s->state == NETPLAY_STATE_ONLINE && s->tick < 2000) {
        netplay_poll(s.get(), VovurovInput{});
        if (relay_tick < 0 && s->relaying) relay_tick = s->tick;
    }
    EXPECT_EQ(relay_tick, 1091);
    EXPECT_EQ(s->tick, 1272);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", RENDEZVOUS_MSG_QUIET));
}

TEST_F(RendezvousTest, NetModesCodeAndDirect) {
    TestSession s;
    os_setenv("VOVUROV_NET", "c BLUE42");
    netplay_setup(s.get());
    EXPECT_EQ(s->state, NETPLAY_STATE_WAITING);
    EXPECT_STREQ(s->match_code, "BLUE42");
    os_setenv("VOVUROV_NET", "  code");
    netplay_setup(s.get());
    EXPECT_EQ(s->state, NETPLAY_STATE_WAITING);
    EXPECT_STREQ(s->match_code, "");
    netplay_close(s.get());
    os_setenv("VOVUROV_NET", "d");
    netplay_setup(s.get());
    EXPECT_EQ(s->state, NETPLAY_STATE_OFFLINE);
    os_setenv("VOVUROV_TAG", "SELF#123");
    os_setenv("VOVUROV_NET", "direct PEER#321");
    TestLogCapture log;
    netplay_setup(s.get());
    EXPECT_EQ(s->state, NETPLAY_STATE_WAITING);
    EXPECT_STREQ(s->match_code, "PEER#321");
    EXPECT_STREQ(s->direct_tag, "SELF#123");
    EXPECT_EQ(s->identity, nullptr);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(RENDEZVOUS_MSG_DIRECT, "SELF#123", "PEER#321")));
}

// ---------------------------------------------------------------------------
// Through the stand-in service

namespace {

// How long a side waits for the stand-in to hand it a datagram before it ticks anyway: online
// through the relay, and waiting for its match (which the service sends once both registered).
constexpr int kRelayWaitMs = 2000;
constexpr int kMatchWaitMs = 50;

// Waits until the session's socket holds a datagram, at most ms.
void wait_for_datagram(const NetplaySession* s, int ms) {
    pollfd p = {(int)s->socket->socket, POLLIN, 0};
    poll(&p, 1, ms);
}

// Two certified players and the stand-in rendezvous service that trusts their certificates.
struct StandinTest : RendezvousTest {
    TestService service;
    std::unique_ptr<VovurovSealState> ids[2] = {test_identity(0x41, "ALICE#101", service),
                                                test_identity(0x42, "BOB#202", service)};
    std::unique_ptr<TestStandin> standin;
    TestSession s[2];
    void SetUp() override {
        RendezvousTest::SetUp();
        char key[65];
        seal_hex_encode(service.public_key, 32, key);
        standin.reset(new TestStandin(VOVUROV_RENDEZVOUS_STANDIN_PATH, {"--bind", "127.0.0.1", "--port", "0",
                                                                        "--service-key", key}));
        ASSERT_NE(standin->port, 0);
        os_setenv("VOVUROV_RENDEZVOUS", ("127.0.0.1 " + std::to_string(standin->port)).c_str());
    }
    void start(const char* code_a, const char* code_b) {
        const char* codes[2] = {code_a, code_b};
        for (int i = 0; i < 2; i++) {
            netplay_setup(s[i].get());
            ASSERT_TRUE(netplay_quick_match(s[i].get(), codes[i]));
            s[i]->identity = ids[i].get();
            netplay_set_choice(s[i].get(), i, 0, 1, ids[i]->seal.tag.value);
        }
    }
    // One tick of each side, on the sessions' own clock. The stand-in runs on the wall clock, and
    // a loaded machine may leave it unscheduled for many of these fast ticks, which the sessions
    // would count as silence. So a side's clock waits for the stand-in where the stand-in carries
    // what it waits for: a waiting side gives the service's answer a moment before each tick, a
    // side that is matched does not count connecting ticks while the other side still waits for
    // its match, and a side online through the relay (where the peer's inputs come every tick)
    // ticks once the relay has handed it something, or after kRelayWaitMs, when the silence is real.
    void tick() {
        for (int i = 0; i < 2; i++) {
            NetplaySession* me = s[i].get();
            if (me->state == NETPLAY_STATE_CONNECTING && s[1 - i]->state == NETPLAY_STATE_WAITING) continue;
            if (me->state == NETPLAY_STATE_WAITING && me->tick > 0) wait_for_datagram(me, kMatchWaitMs);
            if (me->relaying && me->state == NETPLAY_STATE_ONLINE) wait_for_datagram(me, kRelayWaitMs);
            const i32 player = me->state == NETPLAY_STATE_ONLINE ? me->rollback.local_player : i;
            netplay_poll(me, sim_demo_input((u32)me->rollback.current_frame % SIM_DEMO_TICKS, player));
        }
    }
    // Ticks (with real time passing for the stand-in) until both are online.
    bool run_until_online(i32 limit_ticks) {
        for (i32 t = 0; t < limit_ticks; t++) {
            if (s[0]->state == NETPLAY_STATE_ONLINE && s[1]->state == NETPLAY_STATE_ONLINE) return true;
            tick();
            usleep(500);
        }
        return false;
    }
    bool play_frames(i32 frames) {
        for (i32 t = 0; t < 8 * frames; t++) {
            if (s[0]->rollback.current_frame >= frames && s[1]->rollback.current_frame >= frames) return true;
            tick();
            usleep(200);
        }
        return false;
    }
    void expect_match(const char* connected_as) {
        TestLogCapture log;
        ASSERT_TRUE(run_until_online(2000));
        EXPECT_NE(s[0]->rollback.local_player, s[1]->rollback.local_player);
        EXPECT_STREQ(s[0]->peer_tag, "BOB#202");
        EXPECT_STREQ(s[1]->peer_tag, "ALICE#101");
        EXPECT_STREQ(s[0]->match_code, s[1]->match_code);
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(NETPLAY_MSG_CONNECTED, connected_as)));
        ASSERT_TRUE(play_frames(120));
        EXPECT_EQ(s[0]->desync_count + s[1]->desync_count, 0);
        EXPECT_GT(s[0]->checksums_compared + s[1]->checksums_compared, 0);
    }
};

}  // namespace

TEST_F(StandinTest, MatchByCodeDirectly) {
    start("BLUE42", "BLUE42");
    expect_match("directly");
    EXPECT_FALSE(s[0]->relaying || s[1]->relaying);
    // Both on one machine: the peer is reached at the loopback address and its own port.
    EXPECT_STREQ(s[0]->peer_address, "127.0.0.1");
    EXPECT_EQ(s[0]->peer_port, s[1]->local_port);
}

TEST_F(StandinTest, QuickPlayTakesTheServiceCode) {
    start("", "");
    expect_match("directly");
    EXPECT_EQ(strncmp(s[0]->match_code, "QUICK", 5), 0);
}

TEST_F(StandinTest, ForcedRelay) {
    os_setenv("VOVUROV_NET_RELAY", "1");
    start("RELAYED", "RELAYED");
    expect_match("through the relay");
    EXPECT_TRUE(s[0]->relaying && s[1]->relaying);
}

TEST_F(StandinTest, RelayFallbackWhenDirectDatagramsAreDropped) {
    start("BLOCKED", "BLOCKED");
    // Both routers drop direct datagrams: the peers' public ports lead nowhere. Each side is
    // pointed there right after the poll that matched it. A connecting side greets on every fifth
    // tick, in the poll that matched it too, so a waiting side never polls on such a tick: its
    // first greeting goes nowhere, however late the service's answer reaches either side.
    TestPeerSocket nowhere;
    bool blocked[2] = {false, false};
    for (i32 t = 0; t < 2000 && !(blocked[0] && blocked[1]); t++) {
        for (int i = 0; i < 2; i++) {
            if (s[i]->state == NETPLAY_STATE_WAITING && (s[i]->tick + 1) % 5 == 0) s[i]->tick++;
            netplay_poll(s[i].get(), sim_demo_input(0, i));
            if (!blocked[i] && s[i]->state == NETPLAY_STATE_CONNECTING) {
                s[i]->peer_port = nowhere.port;
                s[i]->same_address_port = 0;
                blocked[i] = true;
            }
        }
        usleep(500);
    }
    ASSERT_EQ(s[0]->state, NETPLAY_STATE_CONNECTING);
    ASSERT_EQ(s[1]->state, NETPLAY_STATE_CONNECTING);
    TestLogCapture log;
    ASSERT_TRUE(run_until_online(1000));
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(RENDEZVOUS_MSG_NO_ROUTE, 4)));
    EXPECT_TRUE(s[0]->relaying && s[1]->relaying);
    ASSERT_TRUE(play_frames(60));
    EXPECT_EQ(s[0]->desync_count + s[1]->desync_count, 0);
}

TEST_F(StandinTest, DirectChallengeByTag) {
    for (int i = 0; i < 2; i++) {
        netplay_setup(s[i].get());
        ASSERT_TRUE(netplay_direct_start(s[i].get(), ids[i]->seal.tag.value, ids[1 - i]->seal.tag.value,
                                         ids[i].get()));
        netplay_set_choice(s[i].get(), i, 0, 1, ids[i]->seal.tag.value);
    }
    expect_match("directly");
    EXPECT_STREQ(s[0]->direct_tag, "");
}

TEST_F(StandinTest, ThirdPlayerHearsCodeTaken) {
    start("FULL", "FULL");
    ASSERT_TRUE(run_until_online(2000));
    TestSession third;
    ASSERT_TRUE(netplay_quick_match(third.get(), "FULL"));
    TestLogCapture log;
    for (i32 t = 0; t < 2000 && third->state == NETPLAY_STATE_WAITING; t++) {
        netplay_poll(third.get(), VovurovInput{});
        tick();
        usleep(500);
    }
    EXPECT_EQ(third->state, NETPLAY_STATE_DISCONNECTED);
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", RENDEZVOUS_MSG_CODE_TAKEN));
}

// A forged "matched" from another socket on the service's machine never redirects a waiting session.
TEST_F(StandinTest, ForgedMatchedIsIgnored) {
    TestSession lone;
    ASSERT_TRUE(netplay_quick_match(lone.get(), "LONELY"));
    TestPeerSocket forger;
    forger.send(lone->local_port, Matched().bytes());
    for (i32 t = 0; t < 50; t++) {
        netplay_poll(lone.get(), VovurovInput{});
        usleep(200);
    }
    EXPECT_EQ(lone->state, NETPLAY_STATE_WAITING);
}
