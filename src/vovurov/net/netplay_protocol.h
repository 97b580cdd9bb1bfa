// The peer protocol ("VXNP" version 6): the datagrams two game instances
// exchange in an online session, the bounded writer and reader every message
// is built and parsed with, the message builders, and the peer check of a
// hello, welcome or choice.
//
//   u8 buf[NETPLAY_PACKET_MAX];
//   PacketWriter w = {buf, 0, sizeof buf};
//   pkt_put_header(&w, NETPLAY_MSG_HELLO);
//   PacketReader r = {data, size, 0, 0};
//   u32 v = pkt_get_u32(&r); if (r.failed) drop();
//
// All integers little-endian. Malformed datagrams are dropped without a log.
// The builders and readers act on the session (netplay_session.h); main lane only.
#pragma once

#include "qv/src/lib/base.h"
#include "src/vovurov/sim/match_state.h"

struct NetplaySession;

#define NETPLAY_MAGIC "VXNP"
#define NETPLAY_VERSION 6
#define NETPLAY_DEFAULT_PORT 7777
#define NETPLAY_PACKET_MAX 512
#define NETPLAY_HEADER_SIZE 6
#define NETPLAY_CONTROL_SIZE 30
#define NETPLAY_CONTROL_PROOF_SIZE 206
#define NETPLAY_CHOICE_SIZE 19
#define NETPLAY_INPUTS_HEADER_SIZE 31
#define NETPLAY_INPUT_SIZE 7
#define NETPLAY_MAX_INPUTS 32
// Frame advantages are kept within this many frames either way (far beyond any real match).
#define NETPLAY_ADVANTAGE_MAX 65536

#define NETPLAY_MSG_VERIFIED_PEER "netplay: verified peer %"

enum NetplayMessageType : u8 {
    NETPLAY_MSG_HELLO = 1,
    NETPLAY_MSG_WELCOME = 2,
    NETPLAY_MSG_INPUTS = 3,
    NETPLAY_MSG_REMATCH = 4,
    NETPLAY_MSG_LEAVE = 5,
    NETPLAY_MSG_CHOICE = 6,
};

// A message under construction in the caller's buffer; bytes past capacity are dropped silently.
struct PacketWriter {
    u8* buffer;
    u32 length;
    u32 capacity;
};

// A received datagram; a get past the end yields zeros and sets failed.
struct PacketReader {
    const u8* data;
    u32 size;
    u32 position;
    u32 failed;
};

void pkt_put_u8(PacketWriter* w, u8 v);
void pkt_put_u32(PacketWriter* w, u32 v);
// The seven bytes of an input that travel (the reserved byte stays home).
void pkt_put_input(PacketWriter* w, VovurovInput in);
// "VXNP", version 6, type.
void pkt_put_header(PacketWriter* w, u8 type);
u8 pkt_get_u8(PacketReader* r);
u32 pkt_get_u32(PacketReader* r);
VovurovInput pkt_get_input(PacketReader* r);
// The message type of a "VXNP" version 6 datagram; 0 for anything else (too short included).
u8 netplay_packet_type(const u8* data, u32 size);

// Appends a control message (hello, welcome, rematch, leave) of the session; a hello or welcome of
// a rendezvous session whose identity holds a valid certificate carries a proof (206 bytes).
void netplay_write_control(NetplaySession* s, PacketWriter* w, u8 type);
// Builds a control message and hands it to the session's send path.
void netplay_send_message(NetplaySession* s, u8 type);
// Builds a control message and sends it straight to address:port (no relay, no simulated lag).
void netplay_send_to(NetplaySession* s, const char* address, u16 port, u8 type);
// Builds the 19-byte choice message, sends it and records the tick.
void netplay_send_choice(NetplaySession* s);
// Builds the inputs message (every unacknowledged local input, the newest 32 at most) and sends it.
void netplay_send_inputs(NetplaySession* s);
// Writes the inputs message into w (what netplay_send_inputs sends).
void netplay_write_inputs(NetplaySession* s, PacketWriter* w);

// The peer check; r stands at byte 6 of a control or choice message. 1 when it passes: the peer's
// choices (and, with need_proof, its tag) are then in the session.
b32 netplay_verify_peer(NetplaySession* s, PacketReader* r, u32* out_port, b32 need_proof);
// Applies a received inputs message (r at byte 6); 1 when its header fields were whole.
b32 netplay_receive_inputs(NetplaySession* s, PacketReader* r);
// Applies a received choice message (r at byte 6); 1 when it passed the round and peer checks.
b32 netplay_receive_choice(NetplaySession* s, PacketReader* r);
