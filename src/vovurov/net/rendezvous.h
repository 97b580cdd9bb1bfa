// The rendezvous client: how two players who do not know each other's address
// meet through the rendezvous service ("VXRV" version 1, UDP). A session
// registers under a match code (an empty code is quick play; a direct
// challenge registers under the wanted player's tag), the service pairs two
// registrations and answers each with the other's public address, local port,
// tag and key; the session then punches through or relays (netplay_session.cpp).
//
//   netplay_quick_match(&s, "BLUE42");          // or "" for quick play
//   s.identity = &game->seal;                   // registers carry a proof when it is certified
//   each tick: netplay_poll(&s, input);          // registers, handles the answers
//
// Only datagrams from the service's own address and port are taken as the
// service's. Every message of one session carries the same nonce (drawn from
// the system's random source) and local port. Main lane only.
#pragma once

#include "qv/src/lib/base.h"

struct NetplaySession;
struct VovurovSealState;

#define RENDEZVOUS_MAGIC "VXRV"
#define RENDEZVOUS_VERSION 1
#define RENDEZVOUS_DEFAULT_PORT 7778
#define RENDEZVOUS_HEADER_SIZE 6
#define RENDEZVOUS_CODE_SIZE 16
#define RENDEZVOUS_BUFFER_SIZE 240
#define RENDEZVOUS_REGISTER_SIZE 28
#define RENDEZVOUS_DIRECT_SIZE 44
#define RENDEZVOUS_SIGNED_SIZE 220  // a register or direct challenge with its proof
#define RENDEZVOUS_DIRECT_BLOCK_SIZE 44
#define RENDEZVOUS_MATCHED_SIZE 85
#define RENDEZVOUS_RELAY_HEADER_SIZE 26
#define RENDEZVOUS_RELAY_MAX 544
#define RENDEZVOUS_ENV_CHARS 62
// What VOVUROV_RENDEZVOUS must hold (its refusal names it).
#define RENDEZVOUS_ENV_TEXT "a dotted IPv4 address, then a port 1-65535 or nothing"
#define RENDEZVOUS_RELAY_AFTER_TICKS 240  // connecting without a direct route
#define RENDEZVOUS_QUIET_TICKS 90         // online without hearing the peer directly
#define RENDEZVOUS_REGISTER_EVERY 30      // waiting and connecting
#define RENDEZVOUS_REFRESH_EVERY 300      // online and choosing

// Built-in default server (dotted IPv4), a build setting.
#ifndef VOVUROV_RENDEZVOUS_SERVER
#define VOVUROV_RENDEZVOUS_SERVER "127.0.0.1"
#endif

enum RendezvousType : u8 {
    RENDEZVOUS_REGISTER = 1,
    RENDEZVOUS_MATCHED = 2,
    RENDEZVOUS_RELAY = 4,
    RENDEZVOUS_RELAYED = 5,
    RENDEZVOUS_CANCEL = 6,
    RENDEZVOUS_CODE_TAKEN = 7,
    RENDEZVOUS_DIRECT = 8,
    RENDEZVOUS_NAME_CHECK = 9,
    RENDEZVOUS_NAME_VERDICT = 10,
    RENDEZVOUS_PRESENCE = 11,
    RENDEZVOUS_PRESENCE_QUERY = 12,
    RENDEZVOUS_PRESENCE_ANSWER = 13,
};

#define RENDEZVOUS_MSG_LOOKING "netplay: looking for % via %:%"
#define RENDEZVOUS_MSG_DIRECT "netplay: direct as %, looking for %"
#define RENDEZVOUS_MSG_NO_RANDOM "netplay: no randomness for a rendezvous nonce"
#define RENDEZVOUS_MSG_MATCHED "netplay: matched with %:% as P%, punching"
#define RENDEZVOUS_MSG_CODE_TAKEN "netplay: that code already has two players"
#define RENDEZVOUS_MSG_NO_ROUTE "netplay: no direct route after % s, using the relay"
#define RENDEZVOUS_MSG_OTHER_RELAYING "netplay: the other side is relaying, relaying too"
#define RENDEZVOUS_MSG_QUIET "netplay: direct route went quiet, switching to the relay"

// The service's address (at most 63 characters) and port: the built-in default server on port
// 7778, or VOVUROV_RENDEZVOUS ("address [port]", at most 62 characters).
void rendezvous_address(char out_address[64], u16* out_port);

// Starts a session that looks for a player under code (null or "" = quick play): state 3.
// 1 on success; 0 when no socket could be opened.
b32 netplay_quick_match(NetplaySession* s, const char* code);
// Challenges the player wanted_tag as own_tag; identity (may be null) signs the challenge.
b32 netplay_direct_start(NetplaySession* s, const char* own_tag, const char* wanted_tag,
                         VovurovSealState* identity);

// Builds a register (1), cancel (6) or direct challenge (8) of the session into out (at least
// RENDEZVOUS_BUFFER_SIZE bytes); its length.
u32 rendezvous_write(NetplaySession* s, u8 type, u8* out);
// Builds and sends it to the service (no relay wrapping, no simulated lag).
void rendezvous_send(NetplaySession* s, u8 type);
// Handles a "VXRV" datagram from address:port; anything not from the service is ignored.
void rendezvous_handle(NetplaySession* s, const u8* data, u32 length, const char* address, u16 port);
// Wraps a peer datagram for the relay into out (RENDEZVOUS_RELAY_MAX bytes); its length.
u32 rendezvous_write_relay(const NetplaySession* s, const u8* bytes, u32 length, u8* out);
// Turns the session to the relay for good; 1 when it was not relaying before.
b32 rendezvous_start_relay(NetplaySession* s);

// Little-endian field helpers of the service's messages.
void rendezvous_put_header(u8* out, u8 type);
// 1 when data is a "VXRV" version 1 message long enough to carry a type.
b32 rendezvous_is_message(const u8* data, u32 length);
void rendezvous_put_u16(u8* out, u16 v);
void rendezvous_put_u32(u8* out, u32 v);
u16 rendezvous_get_u16(const u8* in);
u32 rendezvous_get_u32(const u8* in);
// The text's characters up to the first zero, at most 16, then zero bytes up to 16.
void rendezvous_put_tag(u8* out, const char* text);
// Reads a zero-padded 16-byte field into out (17 bytes): up to the first zero, terminated.
void rendezvous_get_tag(const u8* in, char* out);
