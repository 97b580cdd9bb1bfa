// UDP sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/lib/string_builder.h"
#include "qv/src/os/net/os_net.h"
#include "qv/src/os/net/os_udp.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"
#include "tests/support/net/test_resolver.h"

// No test of this program asks the machine's resolver.
[[maybe_unused]] static const bool kUdpTestsStayOffTheSystemResolver = test_check_no_system_lookups();

// Reads one datagram, waiting up to a second for it to arrive.
static u32 recv_wait(UdpSlot* s, void* buf, i32 cap, char* from, u32 from_cap) {
    for (int i = 0; i < 1000; i++) {
        u32 n = os_udp_recv(s, buf, cap, from, from_cap);
        if (n) return n;
        os_sleep_us(1000);
    }
    return 0;
}

TEST(Udp, SendReceiveAndSenderAddress) {
    UdpSlot* a = os_udp_open("127.0.0.1", 0, 0);
    UdpSlot* b = os_udp_open(nullptr, 0, 0);
    ASSERT_TRUE(a && b);
    u16 port_b = os_udp_local_port(b);
    EXPECT_NE(port_b, 0);

    char from[32] = "stale";
    char buf[256];
    EXPECT_EQ(os_udp_recv(b, buf, sizeof buf, from, sizeof from), 0u);
    EXPECT_STREQ(from, "");

    EXPECT_TRUE(os_udp_send(a, "127.0.0.1", port_b, "hello", 5));
    EXPECT_EQ(recv_wait(b, buf, sizeof buf, from, sizeof from), 5u);
    EXPECT_EQ(memcmp(buf, "hello", 5), 0);
    EXPECT_STREQ(from, "127.0.0.1");

    // A sender address cut to the caller's capacity.
    char small[4];
    EXPECT_TRUE(os_udp_send(a, "127.0.0.1", port_b, "x", 1));
    EXPECT_EQ(recv_wait(b, buf, sizeof buf, small, sizeof small), 1u);
    EXPECT_STREQ(small, "127");

    // A datagram larger than the buffer is dropped whole; the next one arrives intact.
    char big[100];
    memset(big, 'z', sizeof big);
    EXPECT_TRUE(os_udp_send(a, "127.0.0.1", port_b, big, sizeof big));
    EXPECT_TRUE(os_udp_send(a, "127.0.0.1", port_b, "after", 5));
    os_sleep_us(20000);
    char buf64[64];
    EXPECT_EQ(os_udp_recv(b, buf64, sizeof buf64, nullptr, 0), 0u);
    EXPECT_EQ(recv_wait(b, buf64, sizeof buf64, nullptr, 0), 5u);
    EXPECT_EQ(memcmp(buf64, "after", 5), 0);

    os_udp_close(a);
    os_udp_close(b);
}

TEST(Udp, RefusedSendsAndClosedSlots) {
    UdpSlot* s = os_udp_open("127.0.0.1", 0, 0);
    ASSERT_TRUE(s);
    u16 port = os_udp_local_port(s);
    EXPECT_FALSE(os_udp_send(s, "127.0.0.1", port, "x", 0));       // length 0
    EXPECT_FALSE(os_udp_send(s, "127.0.0.1", port, nullptr, 4));   // no data
    EXPECT_FALSE(os_udp_send(s, nullptr, port, "x", 1));           // broadcast without the option
    EXPECT_FALSE(os_udp_send(s, "not an address", port, "x", 1));
    os_udp_close(s);

    char buf[8];
    char from[16] = "x";
    EXPECT_FALSE(os_udp_send(s, "127.0.0.1", port, "x", 1));
    EXPECT_EQ(os_udp_recv(s, buf, sizeof buf, from, sizeof from), 0u);
    EXPECT_STREQ(from, "");
    EXPECT_EQ(os_udp_local_port(s), 0);
    os_udp_close(s);  // a second close does nothing
    EXPECT_FALSE(os_udp_send(nullptr, "127.0.0.1", port, "x", 1));
    EXPECT_EQ(os_udp_local_port(nullptr), 0);
}

TEST(Udp, EightSlotsThenNoneThenReuse) {
    OsLogCapture cap;
    std::vector<UdpSlot*> open;
    for (int i = 0; i < UDP_SLOT_COUNT; i++) {
        UdpSlot* s = os_udp_open("127.0.0.1", 0, 0);
        ASSERT_TRUE(s) << i;
        open.push_back(s);
    }
    EXPECT_EQ(os_udp_open("127.0.0.1", 0, 0), nullptr);
    EXPECT_TRUE(cap.has(LOG_ERROR, "os", UDP_MSG_NO_FREE_SLOTS));
    UdpSlot* freed = open[3];
    os_udp_close(freed);
    UdpSlot* again = os_udp_open("127.0.0.1", 0, 0);
    EXPECT_EQ(again, freed);
    open[3] = again;
    for (UdpSlot* s : open) os_udp_close(s);
}

TEST(Udp, BindRulesAndMessages) {
    OsLogCapture cap;
    UdpSlot* a = os_udp_open("127.0.0.1", 0, 0);
    ASSERT_TRUE(a);
    u16 port = os_udp_local_port(a);
    // Address reuse is on: a second socket on the same port opens.
    UdpSlot* b = os_udp_open("127.0.0.1", port, 0);
    EXPECT_TRUE(b);
    os_udp_close(b);
    os_udp_close(a);

    // 192.0.2.1 belongs to no machine (documentation range): the bind fails with the system's error.
    EXPECT_EQ(os_udp_open("192.0.2.1", 40000, 0), nullptr);
    EXPECT_TRUE(cap.has(LOG_ERROR, "os", qv_test_msg(UDP_MSG_BIND_FAILED, "40000", std::to_string(EADDRNOTAVAIL))));
    EXPECT_EQ(os_udp_open("not-an-ip", 40001, 0), nullptr);
    EXPECT_TRUE(cap.has(LOG_ERROR, "os", qv_test_msg(UDP_MSG_BIND_FAILED, "40001", std::to_string(EINVAL))));
}

// A port the system picks is one that no other socket holds, even while other programs' sockets
// that allow address reuse hold many ports (as the tests running beside these do): a datagram sent
// to it reaches this socket and no other. 900 such sockets hold about one port in 30 of the
// system's range, so 400 picks would meet one of them a dozen times over if the pick could.
// Those sockets may land on the ports of the sockets that tests running beside this one hold (which
// allow reuse once bound); each is connected to the discard port, where nothing sends from, so it
// never takes a datagram meant for them.
TEST(Udp, APortTheSystemPicksIsHeldByNoOtherSocket) {
    std::vector<int> others;
    std::vector<u16> held;
    for (int i = 0; i < 900; i++) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
        ASSERT_EQ(getsockname(fd, (sockaddr*)&a, &len), 0);
        others.push_back(fd);
        held.push_back(ntohs(a.sin_port));
        sockaddr_in discard = {};
        discard.sin_family = AF_INET;
        discard.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        discard.sin_port = htons(9);
        ASSERT_EQ(connect(fd, (sockaddr*)&discard, sizeof discard), 0);
    }
    std::sort(held.begin(), held.end());
    int shared = 0;
    for (int round = 0; round < 50; round++) {
        std::vector<UdpSlot*> open;
        for (int i = 0; i < UDP_SLOT_COUNT; i++) {
            UdpSlot* s = os_udp_open(nullptr, 0, 0);
            ASSERT_TRUE(s);
            shared += std::binary_search(held.begin(), held.end(), os_udp_local_port(s));
            open.push_back(s);
        }
        for (UdpSlot* s : open) os_udp_close(s);
    }
    for (int fd : others) close(fd);
    EXPECT_EQ(shared, 0);
}

TEST(NetRuntime, WorkerCountAndStartUp) {
    EXPECT_EQ(net_worker_count_for(0), 1u);
    EXPECT_EQ(net_worker_count_for(1), 1u);
    EXPECT_EQ(net_worker_count_for(3), 3u);
    EXPECT_EQ(net_worker_count_for(16), 4u);
    EXPECT_TRUE(os_net_init());
    EXPECT_TRUE(os_net_init());
}

// A host name becomes an address the sockets send to: a dotted address stands as it is, a name in
// host-name form is asked of the resolver once (here the tests' own table, where "localhost" is
// 127.0.0.1 and "nosuch.invalid" has no address), and text that is no host name (an escape
// sequence, a port glued on, an empty label) is refused without asking it.
TEST(Udp, HostNamesResolveOrAreRefused) {
    TestResolver names;
    const struct {
        const char* text;
        bool form;
        const char* address;  // null: refused
    } cases[] = {
        {"10.1.2.3", true, "10.1.2.3"},
        {"localhost", true, "127.0.0.1"},
        {"nosuch.invalid", true, nullptr},
        {"not-an-address:7777", false, nullptr},
        {"\x1b[31mhost", false, nullptr},
        {"a..b", false, nullptr},
        {"-a.b", false, nullptr},
        {"a-.b", false, nullptr},
        {"", false, nullptr},
        {"host name", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(os_udp_host_name_valid(c.text) != 0, c.form);
        char out[16];
        memset(out, 'x', sizeof out);
        const int asked = names.asked_total();
        const b32 ok = os_udp_resolve(names.table(), c.text, out, sizeof out);
        EXPECT_EQ(ok != 0, c.address != nullptr);
        EXPECT_STREQ(out, c.address ? c.address : "");
        if (ok) {
            EXPECT_TRUE(os_udp_address_valid(out));
        }
        // Only a name in host-name form that is not an address already reaches the resolver.
        const bool looked_up = c.form && !os_udp_address_valid(c.text);
        EXPECT_EQ(names.asked_total() - asked, looked_up ? 1 : 0);
    }
    EXPECT_FALSE(os_udp_host_name_valid(std::string(254, 'a').c_str()));
    char small[4];
    EXPECT_FALSE(os_udp_resolve(names.table(), "10.1.2.3", small, sizeof small));
    EXPECT_STREQ(small, "");
}

// What a resolver hands back is taken only as a dotted address that fits the caller's buffer.
TEST(Udp, AResolversAnswerIsTakenOnlyAsAnAddress) {
    TestResolver names{{"peer.test", "10.9.8.7"}, {"word.test", "not an address"}, {"long.test", "255.255.255.255"}};
    char out[16];
    EXPECT_TRUE(os_udp_resolve(names.table(), "peer.test", out, sizeof out));
    EXPECT_STREQ(out, "10.9.8.7");
    EXPECT_FALSE(os_udp_resolve(names.table(), "word.test", out, sizeof out));
    EXPECT_STREQ(out, "");
    char small[12];
    EXPECT_FALSE(os_udp_resolve(names.table(), "long.test", small, sizeof small));
    EXPECT_STREQ(small, "");
    // A table without a lookup resolves nothing.
    const NetResolver none = {nullptr, nullptr};
    EXPECT_FALSE(os_udp_resolve(&none, "peer.test", out, sizeof out));
    EXPECT_STREQ(out, "");
}
