/*
 * Pins the byte layout of the netplay messages and what a receiver accepts of them. Messages come
 * from the session's own writers or are built by hand, and reach the receiving functions through a
 * PacketReader placed at byte 6, past the header. Sessions start zero-filled, so proofs stay out
 * of play until a rendezvous nonce is set; ProofTest sets one on a sender and a receiver and gives
 * them sealed identities. The return value tells whether a message was accepted, the session's
 * fields what was stored. The receiver remembers accepted proofs, so the order of checks on one
 * session matters.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/os_log.h"
#include "src/vovurov/net/netplay_protocol.h"
#include "src/vovurov/net/netplay_session.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

std::vector<u8> control_bytes(NetplaySession* s, u8 type) {
    static u8 buf[NETPLAY_PACKET_MAX];
    PacketWriter w = {buf, 0, sizeof buf};
    netplay_write_control(s, &w, type);
    return written(w);
}

// The three numbers are character, colour and stage, and land in bytes 11 to 13. The port's two
// bytes differ, so a swapped byte order would show.
void set_choices(NetplaySession* s) {
    s->local_port = 0xBEEF;
    netplay_set_choice(s, 3, 5, 4, "ABC#123");
}

// Low byte first: 01 02 03 00 reads as 0x00030201. There is no bounds check, so assert the size
// before calling.
u32 get_u32(const std::vector<u8>& b, size_t at) {
    return (u32)b[at] | (u32)b[at + 1] << 8 | (u32)b[at + 2] << 16 | (u32)b[at + 3] << 24;
}

}  // namespace

TEST(Protocol, ControlMessageLayoutTable) {
    TestLaneScope lane;
    TestSession s;
    set_choices(s.get());
    const struct {
        u8 type;
        size_t size;
    } cases[] = {{NETPLAY_MSG_HELLO, 30}, {NETPLAY_MSG_WELCOME, 30}, {NETPLAY_MSG_REMATCH, 30}, {NETPLAY_MSG_LEAVE, 30}};
    for (const auto& c : cases) {
        const std::vector<u8> b = control_bytes(s.get(), c.type);
        // Six bytes of header, the port as a u32 (EF BE 0 0), four single bytes and a 16-byte tag
        // padded with zeros: 6 + 4 + 4 + 16 = 30. No proof follows because the session's nonce is
        // zero.
        const u8 expected[30] = {'V', 'X', 'N', 'P', 6, c.type, 0xEF, 0xBE, 0, 0, 2, 3, 5, 4,
                                 'A', 'B', 'C', '#', '1', '2', '3', 0, 0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(b.size(), c.size) << (int)c.type;
        EXPECT_EQ(memcmp(b.data(), expected, 30), 0) << (int)c.type;
    }
    // A 16-character tag fills its field without a terminator.
    netplay_set_choice(s.get(), 0, 0, 0, "ABCDEFGHIJKL#123");
    const std::vector<u8> b = control_bytes(s.get(), NETPLAY_MSG_HELLO);
    ASSERT_EQ(b.size(), 30u);
    EXPECT_EQ(std::string((const char*)b.data() + 14, 16), "ABCDEFGHIJKL#123");
}

TEST(Protocol, ChoiceAndInputsLayout) {
    TestLaneScope lane;
    TestSession s;
    set_choices(s.get());
    s->state = NETPLAY_STATE_CHOOSING;
    s->round = 3;
    s->own_ready = 1;
    s->tick = 77;
    TestPeerSocket peer;
    s->socket = os_udp_open("127.0.0.1", 0, 0);
    test_point_at(s.get(), peer);
    netplay_send_choice(s.get());
    EXPECT_EQ(s->last_choice_sent, 77);
    s->state = NETPLAY_STATE_ONLINE;  // already playing: ready 1 and the previous round
    s->own_ready = 0;
    netplay_send_choice(s.get());
    const auto got = peer.take();
    ASSERT_EQ(got.size(), 2u);
    // The first 14 bytes are laid out as in a control message; then come the ready byte and the
    // round as a u32, 14 + 1 + 4 = 19. Round 3 is sent as 3 while choosing and as 2 while online.
    const u8 choosing[19] = {'V', 'X', 'N', 'P', 6, 6, 0xEF, 0xBE, 0, 0, 2, 3, 5, 4, 1, 3, 0, 0, 0};
    const u8 online[19] = {'V', 'X', 'N', 'P', 6, 6, 0xEF, 0xBE, 0, 0, 2, 3, 5, 4, 1, 2, 0, 0, 0};
    ASSERT_EQ(got[0].size(), 19u);
    EXPECT_EQ(memcmp(got[0].data(), choosing, 19), 0);
    ASSERT_EQ(got[1].size(), 19u);
    EXPECT_EQ(memcmp(got[1].data(), online, 19), 0);
    s->state = NETPLAY_STATE_CHOOSING;

    netplay_match_start(s.get(), 0);
    RollbackRing* rb = &s->rollback;
    // The match start has already filled frames 0 and 1, so the first input added becomes frame 2
    // and the last 50. Each input carries its frame number in stick_x and in the low byte of
    // buttons, which lets the bytes sent be matched to a frame.
    for (i32 f = 2; f <= 50; f++) {
        VovurovInput in = {};
        in.stick_x = (i8)f;
        in.reserved = 0x55;  // never sent
        in.buttons = (u16)(0x1200 | f);
        rollback_add_local_input(rb, in);
    }
    struct Case {
        i32 acked;
        i32 first;
        i32 n;
    };
    // Inputs run from the one after the acknowledgement to 50, at most the 32 newest: 40 gives 41
    // to 50, ten of them; -1 gives 50 - 31 = 19 as the first; 50 leaves none to send.
    const Case cases[] = {{40, 41, 10}, {-1, 19, 32}, {50, 51, 0}};
    for (const Case& c : cases) {
        s->acknowledged = c.acked;
        u8 out[NETPLAY_PACKET_MAX];
        PacketWriter iw = {out, 0, sizeof out};
        netplay_write_inputs(s.get(), &iw);
        const std::vector<u8> b = written(iw);
        // Header 6, six u32 fields 24 and the count 1 make 31, then 7 for each input: ten inputs
        // give 101 bytes. With no inputs the 31 bytes are still written, as they carry the
        // acknowledgement.
        ASSERT_EQ(b.size(), (size_t)(31 + 7 * c.n)) << c.acked;
        EXPECT_EQ(netplay_packet_type(b.data(), (u32)b.size()), NETPLAY_MSG_INPUTS);
        EXPECT_EQ((i32)get_u32(b, 6), 1);    // acknowledgement: the peer's newest frame
        EXPECT_EQ((i32)get_u32(b, 10), 0);   // current frame
        EXPECT_EQ((i32)get_u32(b, 18), -1);  // no checksum yet
        EXPECT_EQ(get_u32(b, 22), 0u);
        EXPECT_EQ((i32)get_u32(b, 26), c.first);
        EXPECT_EQ(b[30], c.n);
        if (c.n > 0) {
            const u8 first_input[7] = {(u8)c.first, 0, 0, 0, 0, (u8)c.first, 0x12};
            EXPECT_EQ(memcmp(b.data() + 31, first_input, 7), 0);
        }
    }
}

TEST(Protocol, WriterAndReaderBounds) {
    u8 buf[8];
    // The buffer is larger than the capacity of 5, so the writer's own limit is what stops the
    // six-byte header before its type.
    PacketWriter w = {buf, 0, 5};
    pkt_put_header(&w, NETPLAY_MSG_HELLO);
    pkt_put_u32(&w, 0xFFFFFFFF);
    EXPECT_EQ(w.length, 5u);  // cut silently at capacity
    EXPECT_EQ(memcmp(buf, "VXNP\x06", 5), 0);

    const u8 data[3] = {0x01, 0x02, 0x03};
    PacketReader r = {data, 3, 0, 0};
    EXPECT_EQ(pkt_get_u8(&r), 1);
    EXPECT_FALSE(r.failed);
    // Bytes 02 03 are left, giving 0x0302. The failure stays in the reader, so several reads can
    // be made before failed is looked at once.
    EXPECT_EQ(pkt_get_u32(&r), 0x0302u);  // missing bytes read as zero
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.position, 3u);

    const struct {
        std::vector<u8> bytes;
        u8 type;
    } types[] = {
        {{'V', 'X', 'N', 'P', 6, 3}, 3},
        {{'V', 'X', 'N', 'P', 6}, 0},        // ends before the type
        {{'V', 'X', 'N', 'P', 5, 3}, 0},     // other version
        {{'V', 'X', 'R', 'V', 1, 2}, 0},
        {{'V', 'X'}, 0},
    };
    for (const auto& t : types) EXPECT_EQ(netplay_packet_type(t.bytes.data(), (u32)t.bytes.size()), t.type);
}

TEST(Protocol, InputTravelsAsSevenBytes) {
    VovurovInput in = {};
    in.stick_x = -80;
    in.stick_y = 80;
    in.cstick_x = -1;
    in.cstick_y = 7;
    in.trigger = 140;
    in.reserved = 9;
    in.buttons = 0xA1C3;
    u8 buf[16];
    PacketWriter w = {buf, 0, sizeof buf};
    pkt_put_input(&w, in);
    ASSERT_EQ(w.length, 7u);
    // Sticks and trigger take a byte each, then buttons low byte first: 0xA1C3 becomes C3 A1. The
    // reserved byte is left out.
    const u8 expected[7] = {(u8)-80, 80, 0xFF, 7, 140, 0xC3, 0xA1};
    EXPECT_EQ(memcmp(buf, expected, 7), 0);
    PacketReader r = {buf, 7, 0, 0};
    const VovurovInput back = pkt_get_input(&r);
    EXPECT_EQ(back.reserved, 0);
    // Equal although reserved is 9 on one side and 0 on the other, so the comparison passes over
    // that byte; the memcmp below stops after the trigger for the same reason.
    EXPECT_TRUE(vovurov_input_equal(back, in));
    EXPECT_EQ(memcmp(&back, &in, 5), 0);
    EXPECT_EQ(back.buttons, in.buttons);
    PacketReader short_r = {buf, 6, 0, 0};
    pkt_get_input(&short_r);
    EXPECT_TRUE(short_r.failed);
}

TEST(Protocol, PeerCheckStoresChoicesAndFiltersTags) {
    TestLaneScope lane;
    struct Case {
        const char* tag_bytes;  // 16 bytes at offset 14
        u8 character, colour, stage;
        const char* tag;
        i32 character_out, stage_out;
    };
    // Character 6 and stage 5 pass, character 7 and stage 6 fall back to 0, and colour is stored
    // as received. A tag is kept up to its first unaccepted character, so AB-D#123 leaves AB and
    // abc#123 nothing. None of this refuses the message.
    const Case cases[] = {
        {"ABC#123", 6, 200, 5, "ABC#123", 6, 5},
        {"abc#123", 7, 1, 6, "", 0, 0},
        {"AB-D#123", 255, 0, 255, "AB", 0, 0},
        {"NAZI#123", 1, 2, 3, "", 1, 3},  // a blocked tag counts as none
    };
    for (const Case& c : cases) {
        TestSession s;
        u8 msg[30] = {'V', 'X', 'N', 'P', 6, 1, 0x61, 0x1E, 0, 0, 2, c.character, c.colour, c.stage};
        memcpy(msg + 14, c.tag_bytes, strlen(c.tag_bytes));
        PacketReader r = {msg, sizeof msg, 6, 0};
        u32 port = 0;
        ASSERT_TRUE(netplay_verify_peer(s.get(), &r, &port, 1)) << c.tag_bytes;
        EXPECT_EQ(port, 0x1E61u);
        EXPECT_STREQ(s->peer_tag, c.tag) << c.tag_bytes;
        EXPECT_EQ(s->peer_character, c.character_out);
        EXPECT_EQ(s->peer_colour, c.colour);
        EXPECT_EQ(s->peer_stage, c.stage_out);
    }
    // A message that ends inside bytes 10 to 13 fails.
    TestSession s;
    const u8 short_msg[13] = {'V', 'X', 'N', 'P', 6, 1, 1, 0, 0, 0, 2, 1, 1};
    PacketReader r = {short_msg, sizeof short_msg, 6, 0};
    EXPECT_FALSE(netplay_verify_peer(s.get(), &r, nullptr, 1));
}

// A rendezvous session expecting a peer with a certificate from the stand-in service.
struct ProofTest : ::testing::Test {
    TestLaneScope lane;
    TestService service;
    TestSession receiver;
    std::unique_ptr<VovurovSealState> peer_id{new VovurovSealState()};
    std::unique_ptr<VovurovSealState> own_id{new VovurovSealState()};
    TestSession sender;
    void SetUp() override {
        u8 seed[32];
        memset(seed, 0x21, sizeof seed);
        ed25519_key_from_seed(peer_id->secret_key, peer_id->public_key, seed);
        service.seal(peer_id.get(), "PEER#321", seal_time_now() + 3600);
        memset(seed, 0x22, sizeof seed);
        ed25519_key_from_seed(own_id->secret_key, own_id->public_key, seed);
        service.seal(own_id.get(), "SELF#123", seal_time_now() + 3600);
        // A nonzero nonce makes a session write a proof into its hello and demand one from its
        // peer.
        receiver->rendezvous_nonce = 0x1234;
        receiver->identity = own_id.get();
        strcpy(receiver->expected_peer_tag, "PEER#321");
        memcpy(receiver->expected_peer_key, peer_id->public_key, 32);
        sender->rendezvous_nonce = 0x1234;
        sender->identity = peer_id.get();
        netplay_set_choice(sender.get(), 2, 1, 3, "PEER#321");
    }
    std::vector<u8> hello() { return control_bytes(sender.get(), NETPLAY_MSG_HELLO); }
    bool check(const std::vector<u8>& b) {
        PacketReader r = {b.data(), (u32)b.size(), 6, 0};
        return netplay_verify_peer(receiver.get(), &r, nullptr, 1);
    }
};

TEST_F(ProofTest, HelloWithProofPassesOnceAndLogs) {
    const std::vector<u8> b = hello();
    ASSERT_EQ(b.size(), (size_t)NETPLAY_CONTROL_PROOF_SIZE);
    TestLogCapture log;
    EXPECT_TRUE(check(b));
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "netplay: verified peer PEER#321"));
    EXPECT_STREQ(receiver->peer_tag, "PEER#321");
    EXPECT_EQ(receiver->peer_character, 2);
    // The same datagram again is a replay.
    EXPECT_FALSE(check(b));
}

TEST_F(ProofTest, RefusedHellos) {
    const std::vector<u8> good = hello();
    std::vector<u8> no_proof(good.begin(), good.begin() + 30);
    std::vector<u8> short_one(good.begin(), good.end() - 1);
    std::vector<u8> long_one = good;
    long_one.push_back(0);
    std::vector<u8> sig_byte = good;
    // The message takes 30 bytes, and the proof 112 bytes followed by a 64-byte signature, 206 in
    // all; this flips one bit in the signature's sixth byte.
    sig_byte[30 + 112 + 5] ^= 0x10;
    std::vector<u8> tag_byte = good;
    // Byte 15 is the tag's second letter: PFER#321 is well formed but neither the sealed nor the
    // expected tag.
    tag_byte[15] = 'F';
    const struct {
        const char* what;
        const std::vector<u8>* bytes;
    } cases[] = {{"no proof", &no_proof},  {"205 bytes", &short_one}, {"207 bytes", &long_one},
                 {"signature", &sig_byte}, {"tag", &tag_byte}};
    for (const auto& c : cases) EXPECT_FALSE(check(*c.bytes)) << c.what;
    // Another key than the rendezvous reported.
    receiver->expected_peer_key[0] ^= 1;
    EXPECT_FALSE(check(good));
    receiver->expected_peer_key[0] ^= 1;
    // No expected tag, or no own identity.
    receiver->expected_peer_tag[0] = 0;
    EXPECT_FALSE(check(good));
    strcpy(receiver->expected_peer_tag, "PEER#321");
    receiver->identity = nullptr;
    EXPECT_FALSE(check(good));
    receiver->identity = own_id.get();
    // Passing here shows that the refusals above did not record this hello as seen, and that they
    // came from the altered bytes or fields.
    EXPECT_TRUE(check(good));
}

TEST_F(ProofTest, ProofTimeWindow) {
    // Proofs written 120 s and 121 s away from the receiver's clock.
    const u64 now = seal_time_now();
    const struct {
        i64 offset;
        bool ok;
    } cases[] = {{121, false}, {-121, false}, {118, true}, {-118, true}};
    for (const auto& c : cases) {
        std::vector<u8> b = hello();
        // Signs again over the same 30 bytes with a shifted time, so the signature holds and the
        // time alone decides. A negative offset works because unsigned addition wraps: adding -121
        // gives now - 121.
        seal_write_proof_at(peer_id.get(), b.data() + 30, b.data(), 30, now + c.offset);
        EXPECT_EQ(check(b), c.ok) << c.offset;
    }
}

TEST_F(ProofTest, SessionsWithoutRendezvousIgnoreTheProof) {
    receiver->rendezvous_nonce = 0;
    std::vector<u8> b = hello();
    b[30 + 112] ^= 0xFF;  // a broken proof is not looked at
    EXPECT_TRUE(check(b));
    EXPECT_STREQ(receiver->peer_tag, "PEER#321");
    // No proof is written outside rendezvous sessions either.
    sender->rendezvous_nonce = 0;
    EXPECT_EQ(hello().size(), 30u);
    // Nor without a valid certificate.
    sender->rendezvous_nonce = 1;
    // The sender holds a pointer to this identity, so sealing it again with an expiry 5 s in the
    // past takes effect in its next hello.
    service.seal(peer_id.get(), "PEER#321", seal_time_now() - 5);
    EXPECT_EQ(hello().size(), 30u);
}

namespace {

// An inputs message from the peer.
std::vector<u8> inputs_msg(i32 ack, i32 frame, i32 adv, i32 ck_frame, u32 ck, i32 first, u8 n,
                           const std::vector<VovurovInput>& inputs) {
    u8 buf[NETPLAY_PACKET_MAX];
    PacketWriter w = {buf, 0, sizeof buf};
    pkt_put_header(&w, NETPLAY_MSG_INPUTS);
    pkt_put_u32(&w, (u32)ack);
    pkt_put_u32(&w, (u32)frame);
    pkt_put_u32(&w, (u32)adv);
    pkt_put_u32(&w, (u32)ck_frame);
    pkt_put_u32(&w, ck);
    pkt_put_u32(&w, (u32)first);
    // The count is written as given and not taken from inputs, so a message can claim more than it
    // carries.
    pkt_put_u8(&w, n);
    for (const VovurovInput& in : inputs) pkt_put_input(&w, in);
    return written(w);
}

bool receive(NetplaySession* s, const std::vector<u8>& b) {
    PacketReader r = {b.data(), (u32)b.size(), 6, 0};
    return netplay_receive_inputs(s, &r);
}

VovurovInput jump() {
    VovurovInput in = {};
    in.buttons = VOVUROV_BUTTON_JUMP;
    return in;
}

}  // namespace

TEST(Protocol, ReceivingInputs) {
    TestLaneScope lane;
    TestSession s;
    netplay_match_start(s.get(), 0);
    // Frames 0 and 1 are filled by the start, so eight more make 9 the newest, the highest frame a
    // peer can acknowledge.
    for (int i = 0; i < 8; i++) rollback_add_local_input(&s->rollback, VovurovInput{});  // newest 9
    const std::vector<VovurovInput> three = {jump(), jump(), jump()};

    // n = 33 changes nothing.
    std::vector<VovurovInput> many(33, jump());
    EXPECT_FALSE(receive(s.get(), inputs_msg(5, 4, 1, -1, 0, 2, 33, many)));
    EXPECT_EQ(s->rollback.newest[1], 1);
    EXPECT_EQ(s->acknowledged, -1);

    // n = 3 with only two whole inputs: those two and nothing else.
    std::vector<u8> cut = inputs_msg(5, 4, 1, -1, 0, 2, 3, three);
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(receive(s.get(), cut));
    // Frames 2 and 3 stay although the message is refused; acknowledgement and advantage are left
    // alone unless the inputs were read whole.
    EXPECT_EQ(s->rollback.newest[1], 3);
    EXPECT_EQ(s->acknowledged, -1);
    EXPECT_EQ(s->peer_advantage, 0);

    // A whole message: inputs in sequence, acknowledgement, advantages.
    EXPECT_TRUE(receive(s.get(), inputs_msg(5, 4, 3, -1, 0, 2, 3, three)));
    // Frames 2 to 4 came, the first two already held, so 4 is the one new frame. own_advantage is
    // the own frame less the peer's: 0 - 4 = -4.
    EXPECT_EQ(s->rollback.newest[1], 4);
    EXPECT_EQ(s->acknowledged, 5);
    EXPECT_EQ(s->own_advantage, -4);
    EXPECT_EQ(s->peer_advantage, 3);
    // An older acknowledgement never lowers it; one of a frame never sent is ignored.
    EXPECT_TRUE(receive(s.get(), inputs_msg(3, 4, 3, -1, 0, 5, 0, {})));
    EXPECT_EQ(s->acknowledged, 5);
    EXPECT_TRUE(receive(s.get(), inputs_msg(1000, 4, 3, -1, 0, 5, 0, {})));
    EXPECT_EQ(s->acknowledged, 5);
    EXPECT_TRUE(receive(s.get(), inputs_msg(9, 4, 3, -1, 0, 5, 0, {})));
    EXPECT_EQ(s->acknowledged, 9);
    // Frame numbers at the ends of the range neither wrap nor reach the clock sync unbounded.
    EXPECT_TRUE(receive(s.get(), inputs_msg(9, INT32_MIN, INT32_MAX, -1, 0, INT32_MAX, 2, {jump(), jump()})));
    // 0 - INT32_MIN would overflow an i32, yet the result is the upper limit. Inputs from frame
    // INT32_MAX on do not follow frame 4 and are not stored.
    EXPECT_EQ(s->own_advantage, NETPLAY_ADVANTAGE_MAX);
    EXPECT_EQ(s->peer_advantage, NETPLAY_ADVANTAGE_MAX);
    EXPECT_EQ(s->rollback.newest[1], 4);
}

TEST(Protocol, ChoiceOfAnotherRoundIsIgnored) {
    TestLaneScope lane;
    TestSession s;
    s->state = NETPLAY_STATE_CHOOSING;
    s->round = 2;
    s->tick = 40;
    const auto choice = [](u32 round, u8 ready) {
        return std::vector<u8>{'V', 'X', 'N', 'P', 6, 6, 1, 0, 0, 0, 2, 4, 1, 2, ready,
                               (u8)round, (u8)(round >> 8), (u8)(round >> 16), (u8)(round >> 24)};
    };
    // Valid but for its round, 1 instead of 2: a late choice from the previous round must not
    // count as ready in this one.
    std::vector<u8> old = choice(1, 1);
    PacketReader r = {old.data(), (u32)old.size(), 6, 0};
    EXPECT_FALSE(netplay_receive_choice(s.get(), &r));
    EXPECT_EQ(s->peer_choice_seen, 0);
    std::vector<u8> current = choice(2, 1);
    r = {current.data(), (u32)current.size(), 6, 0};
    EXPECT_TRUE(netplay_receive_choice(s.get(), &r));
    EXPECT_EQ(s->peer_choice_seen, 1);
    EXPECT_EQ(s->peer_ready, 1);
    EXPECT_EQ(s->peer_character, 4);
    EXPECT_EQ(s->last_heard, 40);
    // The missing last byte would read as zero and still give round 2, so it is the reader's
    // failed flag that has to refuse this.
    std::vector<u8> cut(current.begin(), current.end() - 1);
    r = {cut.data(), (u32)cut.size(), 6, 0};
    EXPECT_FALSE(netplay_receive_choice(s.get(), &r));
}
