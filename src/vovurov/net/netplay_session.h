// The netplay session: the game's one online connection. A UDP socket, the
// peer's address, the rollback core of the running match, and the state machine
// from hosting or joining through the handshake, the matches and the choosing
// steps between them, to a disconnect.
//
//   netplay_setup(&s);                        // once: VOVUROV_NET, VOVUROV_NET_LAG, VOVUROV_NET_RELAY
//   netplay_host(&s, 7777);  or  netplay_join(&s, "192.168.1.20", 7777);
//   each tick: netplay_poll(&s, local_input); show(&s.rollback.live);
//   netplay_close(&s);
//
// Driven once per simulation tick from the game frame on the main lane; no
// threads, no locks, no allocation. Sessions that meet through the rendezvous
// service (rendezvous.h: netplay_quick_match, netplay_direct_start) register
// while waiting and connecting, punch through with hellos, and turn to the
// service's relay when no direct route is found in 240 ticks, when the other
// side relays, when forced, or when the direct route goes quiet online; a
// session started by address alone never relays.
#pragma once

#include "qv/src/lib/base.h"
#include "src/vovurov/net/netplay_protocol.h"
#include "src/vovurov/net/rollback.h"

struct NetResolver;
struct UdpSlot;
struct VovurovSealState;

// What VOVUROV_NET and VOVUROV_NET_LAG must hold (their refusals name it).
#define NETPLAY_NET_ENV_TEXT "'host [PORT]', 'join ADDRESS [PORT]', 'code [WORD]' or 'direct TAG'"
#define NETPLAY_LAG_ENV_TEXT "up to three whole numbers: ticks, jitter, loss percent (0-100)"
// What a join's address must be (a refused one names it).
#define NETPLAY_JOIN_ENV_TEXT "'join ADDRESS [PORT]' with a dotted IPv4 address or a host name that resolves to one"
// What a code's word must be, and a direct challenge's tag (a refused one names it).
#define NETPLAY_CODE_ENV_TEXT "'code [WORD]' with a word of at most 16 characters, none a control character"
#define NETPLAY_DIRECT_ENV_TEXT "'direct TAG' with a tag (1-12 letters A-Z or digits, '#', three digits 100-999)"
// What stands when VOVUROV_NET_LAG is not taken whole: the settings, as the INFO line shows them.
#define NETPLAY_LAG_ENV_INSTEAD "lag % ticks +-% loss %%"
#define NETPLAY_CHECKSUMS 64
#define NETPLAY_DELAYED_MAX 64
#define NETPLAY_TAG_CHARS 16
#define NETPLAY_ADDRESS_CHARS 63
#define NETPLAY_INPUT_DELAY 2
#define NETPLAY_DRAIN_MAX 256
#define NETPLAY_TIMEOUT_TICKS 180
#define NETPLAY_CHECKSUM_INTERVAL 30
#define NETPLAY_TEST_SEED 0x0BADC0DEu

#define NETPLAY_MSG_HOSTING "netplay: hosting on port %"
#define NETPLAY_MSG_BIND_FAILED "netplay: could not bind UDP port %"
#define NETPLAY_MSG_JOINING "netplay: joining %:% from port %"
#define NETPLAY_MSG_SOCKET_FAILED "netplay: could not open a UDP socket"
#define NETPLAY_MSG_STOPPED_ANSWERING "netplay: the other player stopped answering"
#define NETPLAY_MSG_LEFT "netplay: the other player left"
#define NETPLAY_MSG_CONNECTED "netplay: connected %"
#define NETPLAY_MSG_MATCH_START "netplay: match start, you are P%"
#define NETPLAY_MSG_DESYNC "netplay: DESYNC at frame % (mine % theirs %)"
#define NETPLAY_MSG_TEST_LAG "netplay: test lag % ticks +-% loss %%"
#define NETPLAY_MSG_RESOLVED "netplay: % is %"  // the host name joined, its address

enum NetplayState : i32 {
    NETPLAY_STATE_OFFLINE = 0,
    NETPLAY_STATE_HOSTING = 1,     // bound to a port, waiting for a hello
    NETPLAY_STATE_JOINING = 2,     // sending hellos to a host
    NETPLAY_STATE_WAITING = 3,     // registered with the rendezvous service
    NETPLAY_STATE_CONNECTING = 4,  // matched; reaching the peer
    NETPLAY_STATE_ONLINE = 5,      // a match is running
    NETPLAY_STATE_CHOOSING = 6,    // between matches
    NETPLAY_STATE_DISCONNECTED = 7,
};

struct NetplayChecksum {
    i32 frame;  // -1 empty
    u32 checksum;
};

// A datagram held back by the simulated lag.
struct NetplayDelayed {
    i32 due_tick;
    u32 length;
    u8 bytes[NETPLAY_PACKET_MAX];
};

struct NetplaySession {
    i32 state;  // NetplayState
    UdpSlot* socket;
    u16 local_port;
    char peer_address[NETPLAY_ADDRESS_CHARS + 1];
    u16 peer_port;
    RollbackRing rollback;
    i32 tick;  // netplay_poll calls
    i32 last_heard;
    i32 acknowledged;  // newest local input frame the peer holds, -1 at match start
    i32 own_advantage;
    i32 peer_advantage;
    i32 waits_taken;
    i32 advantage_sum;
    i32 advantage_samples;
    i32 pending_wait;
    NetplayChecksum checksums[NETPLAY_CHECKSUMS];  // entry frame mod 64
    i32 newest_checksum_frame;
    i32 desync_count;
    i32 checksums_compared;
    i32 newest_compared_frame;
    i32 own_rematch;
    i32 peer_rematch;
    i32 peer_left;
    i32 own_ready;
    i32 peer_choice_seen;
    i32 peer_ready;
    i32 last_choice_sent;
    i32 round_from_choosing;
    i32 round;  // matches started in this session
    i32 own_character, own_colour, own_stage;
    i32 peer_character, peer_colour, peer_stage;
    char match_code[NETPLAY_TAG_CHARS + 1];
    char direct_tag[NETPLAY_TAG_CHARS + 1];
    VovurovSealState* identity;
    char own_tag[NETPLAY_TAG_CHARS + 1];
    char peer_tag[NETPLAY_TAG_CHARS + 1];
    char expected_peer_tag[NETPLAY_TAG_CHARS + 1];
    u8 expected_peer_key[32];
    u32 rendezvous_nonce;  // 0 in sessions started by address
    char rendezvous_address[NETPLAY_ADDRESS_CHARS + 1];
    u16 rendezvous_port;
    i32 assigned_player;
    u16 same_address_port;
    i32 connect_start;
    i32 relaying;
    i32 forced_relay;
    i32 test_lag;     // ticks
    i32 test_jitter;  // ticks
    i32 test_loss;    // percent
    u32 test_random;  // Mulberry32 state
    NetplayDelayed delayed[NETPLAY_DELAYED_MAX];
    u32 delayed_count;
};

// VOVUROV_NET as read at start-up, before anything is opened.
struct NetplayEnvChoice {
    char mode;        // 'h' host, 'j' join, 'c' code, 'd' direct; 0 for none (unset or refused)
    u16 port;         // host and join (NETPLAY_DEFAULT_PORT when not given)
    char word[NETPLAY_ADDRESS_CHARS + 1];  // join: a dotted IPv4 address or a host name; code: the
                                           // match code (may be empty); direct: the wanted tag
};

// Reads VOVUROV_NET_LAG and VOVUROV_NET_RELAY into the session's test settings and VOVUROV_NET
// into *choice, each value that cannot be taken as it stands said in one WARN
// (env_setting_refused); opens no socket, resolves no name.
void netplay_setup_read(NetplaySession* s, NetplayEnvChoice* choice);
// netplay_setup_read, then the session VOVUROV_NET asks for (a host name looked up first, by the
// system's resolver; one that does not resolve is said in one WARN and starts nothing). Once at
// game start.
void netplay_setup(NetplaySession* s);
// netplay_setup with a join's host name looked up through resolver (null: the system's).
void netplay_setup_with_resolver(NetplaySession* s, const NetResolver* resolver);
// Hosts on port (0: one the system picks); 1 on success.
b32 netplay_host(NetplaySession* s, u16 port);
// Joins a host at a dotted IPv4 address; 1 on success.
b32 netplay_join(NetplaySession* s, const char* address, u16 port);
// Stores the own choices and tag (a pending direct tag follows the new own tag).
void netplay_set_choice(NetplaySession* s, i32 character, i32 colour, i32 stage, const char* own_tag);
// While choosing: the own ready flag, sent at once.
void netplay_set_ready(NetplaySession* s, b32 ready);
// While online: asks for a rematch.
void netplay_request_rematch(NetplaySession* s);
// While online: back to choosing.
void netplay_choose_anew(NetplaySession* s);
// One tick: drain, dispatch, send, time-outs, clock sync, advance, checksums. 1 after a match
// start, a waiting tick or a simulated frame, else 0.
i32 netplay_poll(NetplaySession* s, VovurovInput local_input);
// Starts the next match with this machine as local_player.
void netplay_match_start(NetplaySession* s, i32 local_player);
// Leaves (three leave messages while online or choosing), closes the socket and resets the session,
// keeping the test lag settings and the forced relay.
void netplay_close(NetplaySession* s);
// "offline", "waiting for a player", ... for a state value.
const char* netplay_status_text(i32 state);

// One peer datagram from address:port (port 0 when unknown).
void netplay_handle_packet(NetplaySession* s, const u8* data, u32 length, const char* address, u16 port);
// Reads up to 256 pending datagrams.
void netplay_drain(NetplaySession* s);
// The stage of the next match from both players' choices.
i32 netplay_pick_stage(const NetplaySession* s, i32 local_player);
void netplay_take_checksum(NetplaySession* s);
void netplay_check_desync(NetplaySession* s, i32 frame, u32 checksum);
// The send path of a built datagram: dropped without a socket or peer, queued under simulated lag,
// else transmitted.
void netplay_send_packet(NetplaySession* s, const PacketWriter* w);
// Sends a datagram to the peer now.
void netplay_transmit(NetplaySession* s, const u8* bytes, u32 length);
// Sends the queued datagrams that are due.
void netplay_flush_delayed(NetplaySession* s);
// 1 when a datagram from address:port comes from the session's peer (always while no peer is known).
b32 netplay_from_peer(const NetplaySession* s, const char* address, u16 port);
