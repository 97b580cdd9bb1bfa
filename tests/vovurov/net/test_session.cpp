/*
 * Runs netplay sessions inside one process, mostly over loopback UDP sockets, and checks their
 * states, fields, log lines and match checksums. Time passes when a test polls a session, one tick
 * a poll, so timeouts and delays are checked as exact tick numbers. Pair connects a host and a
 * joiner and steps them in turn with scripted inputs, collecting checksums by frame so that the
 * two simulations can be compared. Where a test needs exact datagrams, a raw peer socket takes the
 * place of one side. Settings reach a session through environment variables, which have to be set
 * before test_netplay_setup reads them.
 */
#include <string.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/os_env.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/sim/sim_demo.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/vovurov/net/net_test_util.h"

// The sessions of these tests look names up in the tests' own table; none asks the machine's resolver.
[[maybe_unused]] static const bool kSessionTestsStayOffTheSystemResolver = test_check_no_system_lookups();

namespace {

// Empties the session variables before and after each test, so a value left by one test, or set in
// the shell that runs them, does not start a session or slow a link in the next.
// VOVUROV_RENDEZVOUS is not in the list: a test that sets it has to clear it itself.
struct SessionTest : ::testing::Test {
    TestLaneScope lane;
    void SetUp() override {
        for (const char* v : {"VOVUROV_NET", "VOVUROV_NET_LAG", "VOVUROV_NET_RELAY"}) os_setenv(v, "");
    }
    void TearDown() override { SetUp(); }
};

// Polls a session until its state changes (at most limit ticks); the tick it changed at.
i32 poll_until_state_changes(NetplaySession* s, i32 limit) {
    // The starting state is kept before the first poll, so any departure from it ends the loop.
    // When nothing changes, the result is the tick reached after limit polls, for example 1400
    // from a start at 1000 with limit 400, which callers expecting an earlier tick see as a
    // failure.
    const i32 state = s->state;
    for (i32 i = 0; i < limit && s->state == state; i++) netplay_poll(s, VovurovInput{});
    return s->tick;
}

// A host and a joiner on the loopback address, stepped tick by tick with the scripted demo inputs.
struct Pair {
    TestSession host, join;
    // Index 0 is the host and index 1 the joiner. Storing by frame number means that seeing the
    // same newest frame over many ticks rewrites one entry instead of adding more.
    std::map<i32, u32> sums[2];  // checksums each side took, by frame
    i32 ticks = 0;
    Pair() {
        // Port 0 lets the system choose a free port, and the joiner then reads the chosen one from
        // local_port, so the host has to start first. These are EXPECT checks because the ASSERT
        // macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(netplay_host(host.get(), 0));
        EXPECT_TRUE(netplay_join(join.get(), "127.0.0.1", host->local_port));
        // After the start: starting a session resets it.
        netplay_set_choice(host.get(), 1, 0, 2, "HOST#111");
        netplay_set_choice(join.get(), 3, 1, 5, "JOIN#222");
    }
    void tick() {
        NetplaySession* sides[2] = {host.get(), join.get()};
        for (i32 i = 0; i < 2; i++) {
            NetplaySession* s = sides[i];
            // The session's own player number counts once it is online; until then the side's
            // index stands in for it, host 0 and joiner 1.
            const i32 player = s->state == NETPLAY_STATE_ONLINE ? s->rollback.local_player : i;
            // The input depends on the session's frame and player, not on the number of ticks. A
            // side that waits a tick therefore still feeds the same input for the same frame,
            // which the checksum comparisons rely on. The modulo starts the script again when a
            // match outlasts it.
            netplay_poll(s, sim_demo_input((u32)s->rollback.current_frame % SIM_DEMO_TICKS, player));
            // Frame 0 means that no checksum has been taken yet. The session keeps its checksums
            // in a ring indexed by frame modulo NETPLAY_CHECKSUMS, so the newest is copied out
            // each tick, before later frames can overwrite its slot.
            if (s->newest_checksum_frame > 0) {
                sums[i][s->newest_checksum_frame] = s->checksums[s->newest_checksum_frame % NETPLAY_CHECKSUMS].checksum;
            }
        }
        ticks++;
    }
    // Ticks until both sides simulated `frames` frames (bounded).
    void run_to_frame(i32 frames) {
        // The bound grows with the target: 600 frames allow 2600 ticks, 60 frames allow 440. That
        // leaves room for the handshake, lag and waits, yet ends a match that is stuck.
        for (i32 guard = 0; guard < 4 * frames + 200; guard++) {
            // Both sides must be online as well as far enough along, so a frame count left in a
            // session that is choosing or disconnected does not pass for arrival. The test comes
            // before the tick, so a target already reached costs no tick.
            if (host->state == NETPLAY_STATE_ONLINE && join->state == NETPLAY_STATE_ONLINE &&
                host->rollback.current_frame >= frames && join->rollback.current_frame >= frames) {
                return;
            }
            tick();
        }
        // This failure is not fatal and control returns to the caller, whose own checks then run
        // on a match that stopped short.
        ADD_FAILURE() << "the match did not reach frame " << frames;
    }
};

}  // namespace

TEST(SessionText, StatusTable) {
    // The position in this list is the status number passed in, so a state added in the middle
    // moves the texts after it. Numbers on either side of the range, 8 and -1, read as "offline".
    const char* expected[] = {"offline",    "waiting for a player", "joining",  "waiting for the other player",
                              "connecting", "online",               "choosing", "disconnected"};
    for (i32 i = 0; i < 8; i++) EXPECT_STREQ(netplay_status_text(i), expected[i]);
    EXPECT_STREQ(netplay_status_text(8), "offline");
    EXPECT_STREQ(netplay_status_text(-1), "offline");
}

// Each side works out the stage alone, so both must reach the same answer from mirrored data. The
// sum of both stages and both characters is the same from either side: 2+1+5+3 is 11 for player 0,
// and 5+3+2+1 is 11 for player 1. Rows three and four are the first two with own and peer swapped.
TEST(SessionStage, PickTable) {
    TestSession s;
    struct Case {
        i32 local, own_stage, own_char, peer_stage, peer_char, stage;
    };
    const Case cases[] = {
        {0, 2, 1, 5, 3, 5},  // sum 11 odd: player 1's pick
        {0, 2, 1, 5, 4, 2},  // sum 12 even: player 0's pick
        {1, 5, 3, 2, 1, 5},  // the same match seen from player 1
        {1, 5, 4, 2, 1, 2},
        {0, 4, 6, 4, 0, 4},  // equal picks always win
    };
    for (const Case& c : cases) {
        // One session serves all rows, so every row writes all four fields and nothing of the row
        // before remains.
        s->own_stage = c.own_stage;
        s->own_character = c.own_char;
        s->peer_stage = c.peer_stage;
        s->peer_character = c.peer_char;
        EXPECT_EQ(netplay_pick_stage(s.get(), c.local), c.stage);
    }
}

TEST_F(SessionTest, SilenceDisconnectsAfter180Ticks) {
    TestLogCapture log;
    TestSession choosing;
    choosing->state = NETPLAY_STATE_CHOOSING;
    // All three clocks start at 1000, so the silence is measured from a known tick. The expected
    // 1181 is the first tick with a gap above 180: at 1180 the gap is exactly 180 and the session
    // still holds.
    choosing->tick = 1000;
    choosing->last_heard = 1000;
    choosing->last_choice_sent = 1000;
    EXPECT_EQ(poll_until_state_changes(choosing.get(), 400), 1181);
    EXPECT_EQ(choosing->state, NETPLAY_STATE_DISCONNECTED);
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", "netplay: the other player stopped answering"));

    TestSession online;
    netplay_match_start(online.get(), 0);
    // The clocks are written after the match start, so the count does not depend on what starting
    // a match puts in them.
    online->tick = 1000;
    online->last_heard = 1000;
    EXPECT_EQ(poll_until_state_changes(online.get(), 400), 1181);
    EXPECT_EQ(online->state, NETPLAY_STATE_DISCONNECTED);
}

// Covers the words and their one-letter forms, leading blanks and the default port 7777. A join
// with no address, a direct with no tag and an unknown word leave the session offline.
TEST_F(SessionTest, EnvironmentStartsHostAndJoin) {
    struct Case {
        const char* value;
        i32 state;
        u16 local_port;
        u16 peer_port;
    };
    const Case cases[] = {
        {"host", NETPLAY_STATE_HOSTING, 7777, 0},
        {"  h 9000", NETPLAY_STATE_HOSTING, 9000, 0},
        {"join 127.0.0.1", NETPLAY_STATE_JOINING, 0, 7777},
        {"j 127.0.0.1 9001", NETPLAY_STATE_JOINING, 0, 9001},
        {"join localhost 9002", NETPLAY_STATE_JOINING, 0, 9002},
        {"join", NETPLAY_STATE_OFFLINE, 0, 0},
        {"direct", NETPLAY_STATE_OFFLINE, 0, 0},
        {"x 9000", NETPLAY_STATE_OFFLINE, 0, 0},
    };
    for (const Case& c : cases) {
        os_setenv("VOVUROV_NET", c.value);
        TestSession s;
        test_netplay_setup(s.get());
        EXPECT_EQ(s->state, c.state) << c.value;
        // A zero in the table means that the local port is not checked: a joiner's own port is not
        // fixed by its setting. The peer port is compared in every row, and is 0 for hosts and for
        // sessions that did not start.
        if (c.local_port) {
            EXPECT_EQ(s->local_port, c.local_port) << c.value;
        }
        EXPECT_EQ(s->peer_port, c.peer_port) << c.value;
        // The row that joins by the name localhost expects the numeric form as well, since the
        // session keeps the looked-up address and not the name.
        if (c.state == NETPLAY_STATE_JOINING) {
            EXPECT_STREQ(s->peer_address, "127.0.0.1");
        }
    }
}

// A join by host name reaches a host waiting on the loopback address: the name is looked up once,
// said with its address, and the two sides meet and their match starts.
TEST_F(SessionTest, AJoinByHostNameReachesTheHost) {
    TestSession host, join;
    ASSERT_TRUE(netplay_host(host.get(), 0));
    // The host was started on port 0, so the setting has to carry the port it really got.
    os_setenv("VOVUROV_NET", ("join localhost " + std::to_string(host->local_port)).c_str());
    TestLogCapture log;
    // The counter belongs to a name table that outlives this test, so the check is on the
    // difference and not on the total.
    const int asked = test_session_names().asked("localhost");
    test_netplay_setup(join.get());
    ASSERT_EQ(join->state, NETPLAY_STATE_JOINING);
    EXPECT_EQ(test_session_names().asked("localhost") - asked, 1);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(NETPLAY_MSG_RESOLVED, "localhost", "127.0.0.1"))) << log.text();
    // Neither side advances unless it is polled, so both are stepped in turn; 200 rounds bound the
    // handshake.
    for (i32 i = 0; i < 200 && (host->state != NETPLAY_STATE_ONLINE || join->state != NETPLAY_STATE_ONLINE); i++) {
        netplay_poll(host.get(), VovurovInput{});
        netplay_poll(join.get(), VovurovInput{});
    }
    EXPECT_EQ(host->state, NETPLAY_STATE_ONLINE);
    EXPECT_EQ(join->state, NETPLAY_STATE_ONLINE);
    EXPECT_EQ(join->rollback.local_player, 1);
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
}

// A value that cannot be taken whole says so once: the variable, the value and what stands instead.
TEST_F(SessionTest, EnvironmentValuesThatCannotBeTakenWarnOnce) {
    // Nine characters and 118 blanks make 127, one more than the 126 the message allows. Below, 5
    // and 58 make 63 against 62. The padding is blank, so the words themselves are good and length
    // alone is the reason for the refusal. Both strings must outlive the table, which holds
    // pointers into them.
    const std::string kLongNet = "host 7777" + std::string(118, ' ');  // 127 characters
    const std::string kLongLag = "1 2 3" + std::string(58, ' ');       // 63 characters
    const struct {
        const char* name;
        const char* value;
        const char* wanted;
        const char* instead;
    } cases[] = {
        {"VOVUROV_NET", "x 9000", NETPLAY_NET_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "join", NETPLAY_NET_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "direct", NETPLAY_NET_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "join \x1b[31mnot-an-address 7777", NETPLAY_JOIN_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "join 10.0.0.5:7777", NETPLAY_JOIN_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "join nosuch.invalid 7777", NETPLAY_JOIN_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "join 127.0.0.1 90a", NETPLAY_NET_ENV_TEXT, "port 7777"},
        {"VOVUROV_NET", "join 127.0.0.1 70000", NETPLAY_NET_ENV_TEXT, "port 7777"},
        {"VOVUROV_NET", "join 127.0.0.1 9000 junk", NETPLAY_NET_ENV_TEXT, "the first 3 words"},
        {"VOVUROV_NET", "code WORD junk", NETPLAY_NET_ENV_TEXT, "the first 2 words"},
        {"VOVUROV_NET", "code ABCDEFGHIJKLMNOPQ", NETPLAY_CODE_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "direct ABCDEFGHIJKLMNOPQ", NETPLAY_DIRECT_ENV_TEXT, "no session"},
        // A code holds no control character; a direct challenge names a whole tag.
        {"VOVUROV_NET", "code AB\x1b[2JCD", NETPLAY_CODE_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "code AB\nCD", NETPLAY_CODE_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "code A\tB", NETPLAY_CODE_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "direct RHEA#447\x1b", NETPLAY_DIRECT_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "direct RHEA#447\n", NETPLAY_DIRECT_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "direct RHEA", NETPLAY_DIRECT_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "direct rhea#447", NETPLAY_DIRECT_ENV_TEXT, "no session"},
        {"VOVUROV_NET", "x", NETPLAY_NET_ENV_TEXT, "no session"},
        {"VOVUROV_NET_LAG", "6 x 3", NETPLAY_LAG_ENV_TEXT, "lag 6 ticks +-0 loss 3%"},
        {"VOVUROV_NET_LAG", "0 0 400", NETPLAY_LAG_ENV_TEXT, "lag 0 ticks +-0 loss 0%"},
        {"VOVUROV_NET_LAG", "4 1 10 7", NETPLAY_LAG_ENV_TEXT, "lag 4 ticks +-1 loss 10%"},
        {"VOVUROV_NET_LAG", "5x", NETPLAY_LAG_ENV_TEXT, "lag 0 ticks +-0 loss 0%"},
        {"VOVUROV_NET_RELAY", "yes", "1 or 0", "no forced relay"},
        {"VOVUROV_NET_RELAY", "1x b", "1 or 0", "no forced relay"},  // never on by its first character
        {"VOVUROV_NET_RELAY", "1 1", "1 or 0", "no forced relay"},
        {"VOVUROV_NET_RELAY", "2", "1 or 0", "no forced relay"},
        {"VOVUROV_NET_RELAY", " 1 ", "1 or 0", "no forced relay"},  // exactly "1": no blank around it
        {"VOVUROV_NET_RELAY", "01", "1 or 0", "no forced relay"},
        {"VOVUROV_NET_RELAY", "00", "1 or 0", "no forced relay"},
        {"VOVUROV_NET", "code ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", NETPLAY_CODE_ENV_TEXT, "no session"},
        {"VOVUROV_RENDEZVOUS", "127.0.0.1 port", RENDEZVOUS_ENV_TEXT, "port 7778"},
        {"VOVUROV_RENDEZVOUS", "10.1.2.3 90a", RENDEZVOUS_ENV_TEXT, "port 7778"},
        {"VOVUROV_RENDEZVOUS", "10.1.2.3 9000 junk", RENDEZVOUS_ENV_TEXT, "port 9000, the rest unread"},
        {"VOVUROV_RENDEZVOUS", "rendezvous.example 9000", RENDEZVOUS_ENV_TEXT, "the built-in service"},
        // Too long for its reader: told apart from unset, and said.
        {"VOVUROV_NET", kLongNet.c_str(), "at most 126 characters", "unset"},
        {"VOVUROV_NET_LAG", kLongLag.c_str(), "at most 62 characters", "unset"},
        {"VOVUROV_NET_RELAY", "1111111", "at most 6 characters", "unset"},
    };
    for (const auto& c : cases) {
        // All four variables are emptied for each row, so the single warning counted below can
        // come from this row's variable alone.
        for (const char* n : {"VOVUROV_NET", "VOVUROV_NET_LAG", "VOVUROV_NET_RELAY", "VOVUROV_RENDEZVOUS"}) {
            os_setenv(n, "");
        }
        os_setenv(c.name, c.value);
        char shown[ENV_SETTING_PRINTABLE_BYTES];
        // The warning shows the value in printable form, so the expected line is built from the
        // same conversion and not from the raw value.
        env_setting_printable(c.value, shown, sizeof shown);
        TestLogCapture log;
        // This variable is read through rendezvous_address, not through the session setup, so its
        // rows check the resulting port instead of a session state.
        if (std::string(c.name) == "VOVUROV_RENDEZVOUS") {
            char address[64];
            u16 port = 0;
            rendezvous_address(address, &port);
            // The test asks whether the fallback text begins with "port 9000". Only the row with a
            // word too many keeps its port. The row with the host name loses its valid 9000 too,
            // because the built-in service replaces address and port together.
            EXPECT_EQ(port, std::string(c.instead).rfind("port 9000", 0) == 0 ? 9000 : RENDEZVOUS_DEFAULT_PORT);
        } else {
            TestSession s;
            test_netplay_setup(s.get());
            // A port or a word past the arguments refused leaves the session itself to start.
            const std::string instead = c.instead;
            // rfind with position 0 tests for a prefix. "port 7777" on a value starting with j
            // gives JOINING, and "the first 2 words" on "code WORD junk" gives WAITING. The other
            // texts, such as "no session", "unset" or a lag line, give OFFLINE; in the lag and
            // relay rows no session was asked for.
            const i32 state = instead.rfind("port", 0) == 0 || instead.rfind("the first", 0) == 0
                                  ? (c.value[0] == 'j' ? NETPLAY_STATE_JOINING : NETPLAY_STATE_WAITING)
                                  : NETPLAY_STATE_OFFLINE;
            EXPECT_EQ(s->state, state) << c.value;
            EXPECT_EQ(s->forced_relay, 0) << c.value;
            if (state == NETPLAY_STATE_JOINING) {
                // Joining rows either had their port refused and use 7777, or had a word too many
                // after a good port and keep 9000.
                EXPECT_EQ(s->peer_port, instead == "port 7777" ? 7777 : 9000) << c.value;
            }
        }
        EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(ENV_SETTING_MSG_REFUSED, c.name, shown, c.wanted,
                                                              c.instead)))
            << log.text();
        // Nothing of the value reaches the log unescaped.
        EXPECT_EQ(log.text().find('\x1b'), std::string::npos) << log.text();
    }
    // This also clears VOVUROV_RENDEZVOUS, which the fixture's TearDown does not touch.
    for (const char* n : {"VOVUROV_NET", "VOVUROV_NET_LAG", "VOVUROV_NET_RELAY", "VOVUROV_RENDEZVOUS"}) os_setenv(n, "");
}

// The relay is forced by "1" alone and left by "0" alone, without a word.
TEST_F(SessionTest, ForcedRelayIsOneOrZeroAlone) {
    // An empty value counts as unset, so it gives the same result as "0" and no warning, unlike
    // the near misses such as "01" or " 1 " in the table above.
    const struct {
        const char* value;
        i32 forced;
    } cases[] = {{"1", 1}, {"0", 0}, {"", 0}};
    for (const auto& c : cases) {
        os_setenv("VOVUROV_NET", "");
        os_setenv("VOVUROV_NET_LAG", "");
        os_setenv("VOVUROV_NET_RELAY", c.value);
        TestLogCapture log;
        TestSession s;
        test_netplay_setup(s.get());
        EXPECT_EQ(s->forced_relay, c.forced) << c.value;
        EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
    }
    os_setenv("VOVUROV_NET_RELAY", "");
}

TEST_F(SessionTest, EnvironmentLagSettings) {
    struct Case {
        const char* value;
        i32 lag, jitter, loss;
        const char* line;
    };
    // The words are lag, jitter and loss in that order, and those left out are 0. An unreadable
    // word becomes 0 by itself without stopping the rest: "6 x 3" still yields a loss of 3.
    const Case cases[] = {
        {"6 2 10", 6, 2, 10, "netplay: test lag 6 ticks +-2 loss 10%"},
        {"6", 6, 0, 0, "netplay: test lag 6 ticks +-0 loss 0%"},
        {"6 x 3", 6, 0, 3, "netplay: test lag 6 ticks +-0 loss 3%"},
    };
    for (const Case& c : cases) {
        os_setenv("VOVUROV_NET_LAG", c.value);
        TestLogCapture log;
        TestSession s;
        test_netplay_setup(s.get());
        EXPECT_EQ(s->test_lag, c.lag) << c.value;
        EXPECT_EQ(s->test_jitter, c.jitter) << c.value;
        EXPECT_EQ(s->test_loss, c.loss) << c.value;
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", c.line)) << log.text();
    }
    // VOVUROV_NET_LAG still holds the last row, "6 x 3", which is where the lag of 6 and the loss
    // of 3 expected after the close come from.
    os_setenv("VOVUROV_NET_RELAY", "1");
    TestSession s;
    test_netplay_setup(s.get());
    EXPECT_EQ(s->forced_relay, 1);
    // Both survive closing and new sessions.
    ASSERT_TRUE(netplay_host(s.get(), 0));
    netplay_close(s.get());
    EXPECT_EQ(s->test_lag, 6);
    EXPECT_EQ(s->test_loss, 3);
    EXPECT_EQ(s->forced_relay, 1);
    // Unlike the settings, the state of the test link's random numbers is back at its seed after a
    // close, so the next session draws the same sequence.
    EXPECT_EQ(s->test_random, NETPLAY_TEST_SEED);
    EXPECT_EQ(s->socket, nullptr);
}

TEST_F(SessionTest, ClosingSendsThreeLeavesOnlyWhilePlaying) {
    TestPeerSocket peer;
    TestSession s;
    ASSERT_TRUE(netplay_host(s.get(), 0));
    // The peer is set after the start, because starting a session resets it. Taking from the
    // socket below also empties it, so the later count of three holds just the leaves of the
    // second close.
    test_point_at(s.get(), peer);
    netplay_close(s.get());  // hosting: nothing to tell
    EXPECT_TRUE(peer.take().empty());

    ASSERT_TRUE(netplay_host(s.get(), 0));
    // Starting the match by hand puts the session online without a handshake, which is the
    // difference from the first close: now there is a player to tell.
    netplay_match_start(s.get(), 0);
    test_point_at(s.get(), peer);
    netplay_close(s.get());
    const auto got = peer.take();
    ASSERT_EQ(got.size(), 3u);
    for (const auto& d : got) EXPECT_EQ(netplay_packet_type(d.data(), (u32)d.size()), NETPLAY_MSG_LEAVE);
    EXPECT_EQ(s->state, NETPLAY_STATE_OFFLINE);
}

// Under the test link's lag (VOVUROV_NET_LAG) a side that stops still says goodbye: its leaves go
// out past the delay queue that the close clears, so the other side hears that the player left,
// within a few ticks, instead of noticing silence seconds later.
TEST_F(SessionTest, ALaggedSessionsCloseReachesThePeerAsAGoodbye) {
    const struct {
        i32 lag, jitter, loss;
    } links[] = {{6, 0, 0}, {4, 2, 0}, {4, 2, 10}};
    for (const auto& link : links) {
        SCOPED_TRACE(testing::Message() << link.lag << " " << link.jitter << " " << link.loss);
        Pair p;
        // Both sides get the lag, so datagrams are held back in both directions.
        for (NetplaySession* s : {p.host.get(), p.join.get()}) {
            s->test_lag = link.lag;
            s->test_jitter = link.jitter;
            s->test_loss = link.loss;
        }
        p.run_to_frame(120);
        ASSERT_EQ(p.join->state, NETPLAY_STATE_ONLINE);
        ASSERT_GT(p.host->delayed_count, 0u);  // datagrams were in the delay queue when it closed
        TestLogCapture log;
        netplay_close(p.host.get());
        // From here the joiner alone is polled, so anything it hears was sent by the close itself.
        // The limit of 200 is longer than the silence timeout of 181 ticks: if no leave arrived,
        // the joiner would still disconnect, and the checks on peer_left and on the two-tick limit
        // would tell the cases apart.
        const i32 from = p.join->tick;
        const i32 at = poll_until_state_changes(p.join.get(), 200);
        EXPECT_EQ(p.join->state, NETPLAY_STATE_DISCONNECTED);
        EXPECT_EQ(p.join->peer_left, 1);
        EXPECT_LE(at - from, 2);
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", NETPLAY_MSG_LEFT)) << log.text();
        EXPECT_FALSE(log.has(NETPLAY_MSG_STOPPED_ANSWERING)) << log.text();
        // The host keeps its test link for the next session.
        EXPECT_EQ(p.host->test_lag, link.lag);
        EXPECT_EQ(p.host->test_jitter, link.jitter);
    }
}

TEST_F(SessionTest, SimulatedLagHoldsDatagrams) {
    struct Case {
        i32 lag, jitter, loss;
        i32 sent_at;  // ticks after queueing when the datagram leaves
    };
    // With a lag of 6 the datagram leaves at tick 506. The last row shows that jitter without lag
    // delays nothing: it leaves at once, at 500.
    const Case cases[] = {{6, 0, 0, 6}, {0, 0, 0, 0}, {0, 3, 0, 0}};
    for (const Case& c : cases) {
        TestPeerSocket peer;
        TestSession s;
        ASSERT_TRUE(netplay_host(s.get(), 0));
        test_point_at(s.get(), peer);
        s->state = NETPLAY_STATE_DISCONNECTED;  // a poll then only flushes and drains
        s->test_lag = c.lag;
        s->test_jitter = c.jitter;
        s->test_loss = c.loss;
        s->tick = 500;
        netplay_send_message(s.get(), NETPLAY_MSG_REMATCH);
        // A datagram already there before any poll bypassed the queue and counts as tick 500.
        // Otherwise -1 marks it as not seen; if that is still so at tick 520, it matches no
        // expected value and the check fails.
        i32 left_at = peer.take().empty() ? -1 : 500;
        while (left_at < 0 && s->tick < 520) {
            netplay_poll(s.get(), VovurovInput{});
            if (!peer.take().empty()) left_at = s->tick;
        }
        EXPECT_EQ(left_at, 500 + c.sent_at) << c.lag << " " << c.jitter;
    }
}

TEST_F(SessionTest, TwoSessionsPlayTheSameMatch) {
    TestLogCapture log;
    Pair p;
    p.run_to_frame(600);
    EXPECT_EQ(p.host->rollback.local_player, 0);
    EXPECT_EQ(p.join->rollback.local_player, 1);
    EXPECT_STREQ(p.host->peer_tag, "JOIN#222");
    EXPECT_STREQ(p.join->peer_tag, "HOST#111");
    // This is the first row of the pick table: 2+1+5+3 is 11, odd, so the pick of player index 1
    // wins. The log lines below call the same player P2.
    EXPECT_EQ(p.host->rollback.live.stage, 5);  // picks 2 and 5, characters 1 and 3: odd, player 2's
    EXPECT_EQ(p.host->rollback.live.fighters[1].character, 3);
    EXPECT_EQ(p.join->rollback.live.fighters[0].character, 1);
    // The step makes 540 the last frame compared, well behind frame 600, so both sides have had
    // time to settle and record it.
    for (i32 f = 60; f <= 570; f += 60) {
        // The presence check must come first: operator[] on a map inserts a zero for an absent
        // frame, and two absent frames would then compare as equal.
        ASSERT_TRUE(p.sums[0].count(f) && p.sums[1].count(f)) << f;
        EXPECT_EQ(p.sums[0][f], p.sums[1][f]) << f;
    }
    EXPECT_EQ(p.host->desync_count, 0);
    EXPECT_EQ(p.join->desync_count, 0);
    // Checksums fall on multiples of 30 frames, so 600 frames offer about 20. Asking for 15 leaves
    // room for those not yet exchanged.
    EXPECT_GE(p.host->checksums_compared, 15);
    EXPECT_GE(p.join->checksums_compared, 15);
    EXPECT_EQ(log.count(LOG_ERROR, "DESYNC"), 0);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "netplay: match start, you are P1"));
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "netplay: match start, you are P2"));
}

TEST_F(SessionTest, DatagramsFromAThirdAddressChangeNothing) {
    Pair p;
    p.run_to_frame(120);
    TestPeerSocket third;                // same address, another port
    TestPeerSocket other("127.0.0.2");   // another address
    u8 buf[NETPLAY_PACKET_MAX];
    std::vector<std::vector<u8>> forged;
    // The joiner's own session writes these messages, so their content is what the host would
    // accept from its peer. What sets them apart is the address or port they come from.
    for (u8 type : {NETPLAY_MSG_LEAVE, NETPLAY_MSG_HELLO, NETPLAY_MSG_REMATCH}) {
        PacketWriter w = {buf, 0, sizeof buf};
        netplay_write_control(p.join.get(), &w, type);
        forged.push_back(written(w));
    }
    {
        // The joiner's own inputs message with a wrong checksum for a frame both sides took.
        PacketWriter w = {buf, 0, sizeof buf};
        netplay_write_inputs(p.join.get(), &w);
        std::vector<u8> b = written(w);
        // XOR with 0xFF is sure to change the byte. The index 22 depends on the layout that
        // netplay_write_inputs produces and has to move with it.
        b[22] ^= 0xFF;
        forged.push_back(b);
    }
    const i32 compared = p.host->checksums_compared;
    for (const auto& d : forged) {
        third.send(p.host->local_port, d);
        other.send(p.host->local_port, d);
        third.send(p.join->local_port, d);
    }
    for (int i = 0; i < 30; i++) p.tick();
    EXPECT_EQ(p.host->state, NETPLAY_STATE_ONLINE);
    EXPECT_EQ(p.join->state, NETPLAY_STATE_ONLINE);
    EXPECT_EQ(p.host->peer_left, 0);
    EXPECT_EQ(p.host->peer_rematch, 0);
    EXPECT_EQ(p.host->desync_count, 0);
    // The real joiner goes on sending while the forged datagrams arrive, so the count may grow but
    // must not fall.
    EXPECT_GE(p.host->checksums_compared, compared);
    EXPECT_TRUE(third.take().empty());  // no welcome for a stranger's hello
    EXPECT_TRUE(other.take().empty());
    // Playing on to frame 300 gives any harm done by the forged datagrams time to show up in later
    // checksums.
    p.run_to_frame(300);
    EXPECT_EQ(p.host->desync_count + p.join->desync_count, 0);
}

TEST_F(SessionTest, ForcedDesyncIsReported) {
    Pair p;
    p.run_to_frame(100);
    // Corrupt the host's match (every snapshot too, so no rollback undoes it).
    p.host->rollback.live.fighters[1].damage += 65536;
    for (MatchState& m : p.host->rollback.snapshots) m.fighters[1].damage += 65536;
    TestLogCapture log;
    p.run_to_frame(300);
    EXPECT_GT(p.host->desync_count, 0);
    EXPECT_GT(p.join->desync_count, 0);
    EXPECT_EQ(p.host->state, NETPLAY_STATE_ONLINE);  // a desync is reported, never repaired
    const std::regex line("netplay: DESYNC at frame ([0-9]+) \\(mine ([0-9a-f]+) theirs ([0-9a-f]+)\\)");
    int matched = 0;
    for (const auto& l : log.snapshot()) {
        std::smatch m;
        // regex_match needs the whole message to fit the pattern, so a change in the wording
        // lowers the count and fails the comparison after the loop. The captures point into
        // l.message and are valid only while l is.
        if (l.level != LOG_ERROR || !std::regex_match(l.message, m, line)) continue;
        matched++;
        const i32 f = std::stoi(m[1]);
        EXPECT_EQ(f % 30, 0);
        EXPECT_NE(m[2], m[3]);
    }
    // One capture collects the lines of both sessions, so the number of lines has to equal both
    // counters together.
    EXPECT_EQ(matched, p.host->desync_count + p.join->desync_count) << log.text();
}

TEST_F(SessionTest, ChoosingAnewStartsTheNextRoundTogether) {
    Pair p;
    p.run_to_frame(60);
    netplay_choose_anew(p.host.get());
    netplay_choose_anew(p.join.get());
    EXPECT_EQ(p.host->state, NETPLAY_STATE_CHOOSING);
    // The host alone changes its choice. The joiner seeing character 2 below proves that the new
    // choice crossed before the round began.
    netplay_set_choice(p.host.get(), 2, 0, 1, "HOST#111");
    netplay_set_ready(p.host.get(), 1);
    netplay_set_ready(p.join.get(), 1);
    for (int i = 0; i < 20 && !(p.host->state == NETPLAY_STATE_ONLINE && p.join->state == NETPLAY_STATE_ONLINE); i++) {
        p.tick();
    }
    ASSERT_EQ(p.host->state, NETPLAY_STATE_ONLINE);
    ASSERT_EQ(p.join->state, NETPLAY_STATE_ONLINE);
    EXPECT_EQ(p.host->round, 2);
    EXPECT_EQ(p.join->round, 2);
    EXPECT_EQ(p.join->peer_character, 2);
    EXPECT_EQ(p.host->rollback.live.stage, p.join->rollback.live.stage);
    // Frame numbers begin again with each round, so sums of the first round would stand under the
    // same keys and could be compared in place of the new ones.
    p.sums[0].clear();
    p.sums[1].clear();
    p.run_to_frame(200);
    for (i32 f = 30; f <= 150; f += 30) {
        ASSERT_TRUE(p.sums[0].count(f) && p.sums[1].count(f)) << f;
        EXPECT_EQ(p.sums[0][f], p.sums[1][f]) << f;
    }
}

TEST_F(SessionTest, HostAnswersEveryHelloWithAWelcome) {
    // A joiner whose welcome was lost keeps saying hello; the host, already online, answers each.
    TestSession host;
    ASSERT_TRUE(netplay_host(host.get(), 0));
    TestPeerSocket joiner;
    TestSession shape;  // builds the joiner's hello
    netplay_set_choice(shape.get(), 4, 0, 1, "JOIN#222");
    // This session is never started or polled; it supplies the fields for the writer. It takes the
    // raw socket's port because the hello is sent from there.
    shape->local_port = joiner.port;
    u8 buf[NETPLAY_PACKET_MAX];
    PacketWriter w = {buf, 0, sizeof buf};
    netplay_write_control(shape.get(), &w, NETPLAY_MSG_HELLO);
    // The first hello finds the host waiting and starts the match; the second, with the same
    // bytes, finds it online. The round still being 1 at the end shows that the repeat did not
    // start another.
    for (int round = 0; round < 2; round++) {
        joiner.send(host->local_port, written(w));
        for (int i = 0; i < 3; i++) netplay_poll(host.get(), VovurovInput{});
        const auto got = joiner.take();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(netplay_packet_type(got[0].data(), (u32)got[0].size()), NETPLAY_MSG_WELCOME) << round;
    }
    EXPECT_EQ(host->state, NETPLAY_STATE_ONLINE);
    EXPECT_EQ(host->peer_port, joiner.port);
    EXPECT_EQ(host->peer_character, 4);
    EXPECT_EQ(host->round, 1);
}

TEST_F(SessionTest, ReadyLostOnTheWayIsRepeatedUntilThePeerFollows) {
    Pair p;
    p.run_to_frame(60);
    netplay_choose_anew(p.host.get());
    netplay_choose_anew(p.join.get());
    netplay_set_ready(p.host.get(), 1);
    // The joiner's ready message is lost: it starts the round, the host keeps choosing.
    const u16 port = p.join->peer_port;
    // With the peer's port at 0 the ready message does not reach the host. The port is put back
    // right after, so this one message is lost and later ones arrive.
    p.join->peer_port = 0;
    netplay_set_ready(p.join.get(), 1);
    p.join->peer_port = port;
    p.tick();
    EXPECT_EQ(p.join->state, NETPLAY_STATE_ONLINE);
    // This holds because Pair::tick polls the host before the joiner: whatever the joiner sends in
    // this tick arrives after the host's turn.
    EXPECT_EQ(p.host->state, NETPLAY_STATE_CHOOSING);
    EXPECT_EQ(p.join->round, 2);
    // The joiner repeats its choice (ready, the previous round) every 5 ticks; the host follows.
    for (int i = 0; i < 10 && p.host->state != NETPLAY_STATE_ONLINE; i++) p.tick();
    EXPECT_EQ(p.host->state, NETPLAY_STATE_ONLINE);
    EXPECT_EQ(p.host->round, 2);
    // The first round ran to frame 60, so a sum under that key could be left from it and has to go
    // before the comparison.
    p.sums[0].clear();
    p.sums[1].clear();
    p.run_to_frame(100);
    ASSERT_TRUE(p.sums[0].count(60) && p.sums[1].count(60));
    EXPECT_EQ(p.sums[0][60], p.sums[1][60]);
}

TEST_F(SessionTest, ClockSyncWaitsEveryOtherTick) {
    TestSession s;
    netplay_match_start(s.get(), 0);
    // It is set after the match start, and the peer's advantage is left alone. The 38 polls of
    // this test stay far below the 180 ticks of silence, so the session remains online with nobody
    // answering.
    s->own_advantage = 10;  // ten frames ahead of the peer, as last reported
    for (int i = 0; i < 30; i++) netplay_poll(s.get(), VovurovInput{});
    // Half the mean difference (5), at most 4; tick 30 is even and already waits.
    EXPECT_EQ(s->waits_taken, 1);
    // Half of 10 is 5, capped at 4; the wait taken at tick 30 leaves 3.
    EXPECT_EQ(s->pending_wait, 3);
    EXPECT_EQ(s->advantage_samples, 0);
    std::vector<int> waited;
    for (int i = 0; i < 8; i++) {
        const i32 before = s->waits_taken;
        netplay_poll(s.get(), VovurovInput{});
        waited.push_back(s->waits_taken - before);
    }
    EXPECT_EQ(s->waits_taken, 4);
    // The three waits left fall on ticks 32, 34 and 36. Tick 38 is even too, but nothing is left
    // to wait for, so the total stays at 4.
    EXPECT_EQ(waited, (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 0}));  // ticks 31..38: even ones, while any is left
}
