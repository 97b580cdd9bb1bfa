/*
 * Turns the session's fields into datagrams and received datagrams back into session fields.
 * Outgoing messages are built in a stack buffer with the pkt_put calls and leave through
 * netplay_send_packet, except in netplay_send_to, which goes straight to the socket. Incoming
 * bytes are read with the pkt_get calls, whose failed flag is tested after a run of them. Writer
 * and reader must keep the same field order, since nothing in a datagram describes its layout. An
 * inputs message repeats what the peer has not acknowledged, so the next one makes good a lost
 * one.
 */
#include "src/vovurov/net/netplay_protocol.h"

#include <string.h>

#include "qv/src/os/net/os_udp.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/net/tag_rules.h"

void pkt_put_u8(PacketWriter* w, u8 v) {
    if (w->length < w->capacity) w->buffer[w->length++] = v;
}

void pkt_put_u32(PacketWriter* w, u32 v) {
    // Lowest byte first: 0x0102 leaves as 02 01 00 00. With less than four bytes of room the value
    // is cut, so a buffer must be sized for its whole message.
    for (u32 i = 0; i < 4; i++) pkt_put_u8(w, (u8)(v >> (8 * i)));
}

void pkt_put_input(PacketWriter* w, VovurovInput in) {
    pkt_put_u8(w, (u8)in.stick_x);
    pkt_put_u8(w, (u8)in.stick_y);
    pkt_put_u8(w, (u8)in.cstick_x);
    pkt_put_u8(w, (u8)in.cstick_y);
    pkt_put_u8(w, in.trigger);
    pkt_put_u8(w, (u8)(in.buttons & 0xFF));
    pkt_put_u8(w, (u8)(in.buttons >> 8));
}

void pkt_put_header(PacketWriter* w, u8 type) {
    for (u32 i = 0; i < 4; i++) pkt_put_u8(w, (u8)NETPLAY_MAGIC[i]);
    pkt_put_u8(w, NETPLAY_VERSION);
    pkt_put_u8(w, type);
}

// Past the end position stays put and failed stays set, so a caller may read a run of fields and
// test failed once before using them.
u8 pkt_get_u8(PacketReader* r) {
    if (r->position >= r->size) {
        r->failed = 1;
        return 0;
    }
    return r->data[r->position++];
}

u32 pkt_get_u32(PacketReader* r) {
    u32 v = 0;
    for (u32 i = 0; i < 4; i++) v |= (u32)pkt_get_u8(r) << (8 * i);
    return v;
}

VovurovInput pkt_get_input(PacketReader* r) {
    VovurovInput in = {};
    in.stick_x = (i8)pkt_get_u8(r);
    in.stick_y = (i8)pkt_get_u8(r);
    in.cstick_x = (i8)pkt_get_u8(r);
    in.cstick_y = (i8)pkt_get_u8(r);
    in.trigger = pkt_get_u8(r);
    // Read in a statement of its own: C++ does not fix which side of the | is evaluated first, and
    // swapped gets would swap the two bytes.
    const u8 lo = pkt_get_u8(r);
    in.buttons = (u16)(lo | (u16)pkt_get_u8(r) << 8);
    return in;
}

u8 netplay_packet_type(const u8* data, u32 size) {
    if (!data || size < 5 || memcmp(data, NETPLAY_MAGIC, 4) != 0 || data[4] != NETPLAY_VERSION) return 0;
    return size > 5 ? data[5] : 0;
}

// The own tag as 16 bytes, zero-padded.
static void netplay_put_tag(PacketWriter* w, const char* tag) {
    u32 i = 0;
    for (; i < 16 && tag[i]; i++) pkt_put_u8(w, (u8)tag[i]);
    for (; i < 16; i++) pkt_put_u8(w, 0);
}

void netplay_write_control(NetplaySession* s, PacketWriter* w, u8 type) {
    // start lets the message follow bytes already in w. The fields add up to 6 + 4 + 1 + 3 + 16 =
    // 30 bytes; the proof is made over exactly these, so it comes last and is left out when either
    // part does not fit.
    const u32 start = w->length;
    pkt_put_header(w, type);
    pkt_put_u32(w, s->local_port);
    pkt_put_u8(w, 2);
    pkt_put_u8(w, (u8)s->own_character);
    pkt_put_u8(w, (u8)s->own_colour);
    pkt_put_u8(w, (u8)s->own_stage);
    netplay_put_tag(w, s->own_tag);
    const b32 greeting = type == NETPLAY_MSG_HELLO || type == NETPLAY_MSG_WELCOME;
    if (greeting && s->rendezvous_nonce != 0 && s->identity && seal_has_valid_cert(s->identity) &&
        w->length - start == NETPLAY_CONTROL_SIZE && w->capacity - w->length >= SEAL_PROOF_SIZE) {
        seal_write_proof(s->identity, w->buffer + w->length, w->buffer + start, NETPLAY_CONTROL_SIZE);
        w->length += SEAL_PROOF_SIZE;
    }
}

void netplay_send_message(NetplaySession* s, u8 type) {
    u8 buf[NETPLAY_PACKET_MAX];
    PacketWriter w = {buf, 0, sizeof buf};
    netplay_write_control(s, &w, type);
    netplay_send_packet(s, &w);
}

void netplay_send_to(NetplaySession* s, const char* address, u16 port, u8 type) {
    u8 buf[NETPLAY_PACKET_MAX];
    PacketWriter w = {buf, 0, sizeof buf};
    netplay_write_control(s, &w, type);
    os_udp_send(s->socket, address, port, buf, (i32)w.length);
}

void netplay_send_choice(NetplaySession* s) {
    u8 buf[32];
    PacketWriter w = {buf, 0, sizeof buf};
    const b32 online = s->state == NETPLAY_STATE_ONLINE;
    pkt_put_header(&w, NETPLAY_MSG_CHOICE);
    pkt_put_u32(&w, s->local_port);
    pkt_put_u8(&w, 2);
    pkt_put_u8(&w, (u8)s->own_character);
    pkt_put_u8(&w, (u8)s->own_colour);
    pkt_put_u8(&w, (u8)s->own_stage);
    pkt_put_u8(&w, (s->own_ready || online) ? 1 : 0);
    // netplay_match_start has already raised round when this side is online, while a peer still
    // choosing drops any number but the old one. After a start that took round from 3 to 4, this
    // sends 3.
    pkt_put_u32(&w, (u32)(online ? s->round - 1 : s->round));
    netplay_send_packet(s, &w);
    s->last_choice_sent = s->tick;
}

void netplay_write_inputs(NetplaySession* s, PacketWriter* w) {
    RollbackRing* rb = &s->rollback;
    const i32 newest = rb->newest[rb->local_player];
    const i32 acked = s->acknowledged;
    // Newest 50 with 45 acknowledged sends 46 to 50; with 10 acknowledged the gap of 40 is over
    // 32, so 19 to 50 go. The largest message is 31 + 32 * 7 = 255 bytes.
    i32 first = newest - acked <= NETPLAY_MAX_INPUTS ? acked + 1 : newest - (NETPLAY_MAX_INPUTS - 1);
    if (first < 0) first = 0;
    const i32 n = newest >= first ? newest - first + 1 : 0;
    pkt_put_header(w, NETPLAY_MSG_INPUTS);
    pkt_put_u32(w, (u32)rb->newest[rollback_peer_index(rb)]);
    pkt_put_u32(w, (u32)rb->current_frame);
    pkt_put_u32(w, (u32)s->own_advantage);
    if (s->newest_checksum_frame >= 0) {
        const NetplayChecksum* c = &s->checksums[s->newest_checksum_frame % NETPLAY_CHECKSUMS];
        pkt_put_u32(w, (u32)c->frame);
        pkt_put_u32(w, c->checksum);
    } else {
        pkt_put_u32(w, (u32)-1);
        pkt_put_u32(w, 0);
    }
    pkt_put_u32(w, (u32)first);
    pkt_put_u8(w, (u8)n);
    for (i32 f = first; f < first + n; f++) pkt_put_input(w, *rollback_input_slot(rb, rb->local_player, f));
}

void netplay_send_inputs(NetplaySession* s) {
    u8 buf[NETPLAY_PACKET_MAX];
    PacketWriter w = {buf, 0, sizeof buf};
    netplay_write_inputs(s, &w);
    netplay_send_packet(s, &w);
}

static void netplay_copy_tag(char* out, const char* in) {
    memset(out, 0, NETPLAY_TAG_CHARS + 1);
    for (u32 i = 0; i < NETPLAY_TAG_CHARS && in[i]; i++) out[i] = in[i];
}

b32 netplay_verify_peer(NetplaySession* s, PacketReader* r, u32* out_port, b32 need_proof) {
    const u32 port = pkt_get_u32(r);
    pkt_get_u8(r);
    const u8 character = pkt_get_u8(r), colour = pkt_get_u8(r), stage = pkt_get_u8(r);
    if (r->failed) return 0;
    if (out_port) *out_port = port;
    if (need_proof && s->rendezvous_nonce != 0) {
        // Tag and proof are checked before the peer's fields are written, so a failed greeting
        // leaves them as they were. The tag is compared over all 16 bytes, padding included: a
        // longer tag that merely begins with the expected one fails.
        if (r->size != NETPLAY_CONTROL_PROOF_SIZE || s->expected_peer_tag[0] == 0) return 0;
        u8 expected[16] = {};
        for (u32 i = 0; i < 16 && s->expected_peer_tag[i]; i++) expected[i] = (u8)s->expected_peer_tag[i];
        if (memcmp(r->data + 14, expected, 16) != 0) return 0;
        if (!s->identity) return 0;
        if (!seal_proof_accept(s->identity, r->data + NETPLAY_CONTROL_SIZE, r->data, NETPLAY_CONTROL_SIZE,
                               s->expected_peer_tag, s->expected_peer_key, seal_time_now())) {
            return 0;
        }
        QV_INFO("vovurov", NETPLAY_MSG_VERIFIED_PEER, (const char*)s->expected_peer_tag);
    }
    s->peer_character = character < 7 ? character : 0;
    s->peer_colour = colour;
    s->peer_stage = stage < 6 ? stage : 0;
    // The tag is read by offset, past the reader's own bounds check, hence the size test. It ends
    // at the first character outside #, 0-9 and A-Z; a blocked name becomes empty.
    if (need_proof && r->size >= 14 + 16) {
        char tag[NETPLAY_TAG_CHARS + 1] = {};
        for (u32 i = 0; i < 16; i++) {
            const char c = (char)r->data[14 + i];
            if (!(c == '#' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) break;
            tag[i] = c;
        }
        if (tag_name_blocked(tag)) tag[0] = 0;
        netplay_copy_tag(s->peer_tag, tag);
    }
    return 1;
}

// Takes an i64 because the difference of two i32 frames can exceed an i32. Thirty samples of at
// most 2 * 65536 add up to 3932160 in netplay_time_sync.
static i32 netplay_clamp_advantage(i64 frames) {
    return frames < -NETPLAY_ADVANTAGE_MAX ? -NETPLAY_ADVANTAGE_MAX
           : frames > NETPLAY_ADVANTAGE_MAX ? NETPLAY_ADVANTAGE_MAX
                                            : (i32)frames;
}

b32 netplay_receive_inputs(NetplaySession* s, PacketReader* r) {
    const i32 ack = (i32)pkt_get_u32(r);
    const i32 peer_frame = (i32)pkt_get_u32(r);
    const i32 peer_advantage = (i32)pkt_get_u32(r);
    const i32 checksum_frame = (i32)pkt_get_u32(r);
    const u32 checksum = pkt_get_u32(r);
    const i32 first = (i32)pkt_get_u32(r);
    const u32 n = pkt_get_u8(r);
    if (r->failed || n > NETPLAY_MAX_INPUTS) return 0;
    RollbackRing* rb = &s->rollback;
    for (u32 i = 0; i < n; i++) {
        const VovurovInput in = pkt_get_input(r);
        if (r->failed) return 0;
        // Counted in 64 bits, as the peer's first plus i could pass the largest i32; such frames
        // are skipped. If the datagram ends early, the inputs read before the cut are kept and the
        // acknowledgement is not applied.
        const i64 frame = (i64)first + i;
        if (frame <= 0x7FFFFFFF) rollback_add_remote_input(rb, (i32)frame, in);
    }
    // An acknowledgement of a frame never sent would stop the resending of inputs the peer lacks.
    if (ack > s->acknowledged && ack <= rb->newest[rb->local_player]) s->acknowledged = ack;
    // Whatever frame numbers a datagram claims, the clock sync's sums stay in range.
    s->own_advantage = netplay_clamp_advantage((i64)rb->current_frame - peer_frame);
    s->peer_advantage = netplay_clamp_advantage(peer_advantage);
    netplay_check_desync(s, checksum_frame, checksum);
    return 1;
}

b32 netplay_receive_choice(NetplaySession* s, PacketReader* r) {
    // The copy reads ahead to ready and round, leaving r at byte 6 for netplay_verify_peer. A
    // choice of another round is dropped before it can change the peer's character or stage.
    PacketReader copy = *r;
    pkt_get_u32(&copy);
    for (u32 i = 0; i < 4; i++) pkt_get_u8(&copy);
    const u8 ready = pkt_get_u8(&copy);
    const i32 round = (i32)pkt_get_u32(&copy);
    if (copy.failed || round != s->round) return 0;
    if (!netplay_verify_peer(s, r, nullptr, 0)) return 0;
    s->last_heard = s->tick;
    s->peer_choice_seen = 1;
    s->peer_ready = ready != 0;
    return 1;
}
