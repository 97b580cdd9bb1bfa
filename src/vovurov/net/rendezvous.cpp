/*
 * Builds and reads the datagrams exchanged with the rendezvous service and moves a session from
 * waiting to connecting. netplay_quick_match opens the socket, draws the nonce and sets the
 * waiting state; netplay_direct_start adds an identity and a tag. rendezvous_send registers the
 * session, and rendezvous_handle takes the answer, which fills in the peer's address and the code
 * used from then on. Relayed game datagrams are wrapped by rendezvous_write_relay and unwrapped in
 * rendezvous_handle.
 */
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/net/rendezvous.h"

#include <string.h>

#include "qv/src/lib/number.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/net/os_udp.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_process.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/seal.h"

void rendezvous_put_header(u8* out, u8 type) {
    memcpy(out, RENDEZVOUS_MAGIC, 4);
    out[4] = RENDEZVOUS_VERSION;
    out[5] = type;
}

b32 rendezvous_is_message(const u8* data, u32 length) {
    return data && length >= RENDEZVOUS_HEADER_SIZE && memcmp(data, RENDEZVOUS_MAGIC, 4) == 0 &&
           data[4] == RENDEZVOUS_VERSION;
}

void rendezvous_put_u16(u8* out, u16 v) {
    // Low byte first: 7778 (0x1E62) goes out as 62 1E.
    out[0] = (u8)v;
    out[1] = (u8)(v >> 8);
}

void rendezvous_put_u32(u8* out, u32 v) {
    for (u32 i = 0; i < 4; i++) out[i] = (u8)(v >> (8 * i));
}

u16 rendezvous_get_u16(const u8* in) { return (u16)(in[0] | in[1] << 8); }

u32 rendezvous_get_u32(const u8* in) {
    return (u32)in[0] | (u32)in[1] << 8 | (u32)in[2] << 16 | (u32)in[3] << 24;
}

// A text that fills all RENDEZVOUS_CODE_SIZE bytes goes out without a terminator, and null is
// written as zeros; rendezvous_get_tag therefore needs room for one byte more.
void rendezvous_put_tag(u8* out, const char* text) {
    u32 i = 0;
    for (; text && i < RENDEZVOUS_CODE_SIZE && text[i]; i++) out[i] = (u8)text[i];
    for (; i < RENDEZVOUS_CODE_SIZE; i++) out[i] = 0;
}

void rendezvous_get_tag(const u8* in, char* out) {
    u32 i = 0;
    for (; i < RENDEZVOUS_CODE_SIZE && in[i]; i++) out[i] = (char)in[i];
    for (; i <= RENDEZVOUS_CODE_SIZE; i++) out[i] = 0;
}

static void rendezvous_set_text(char* out, u32 capacity, const char* text) {
    memset(out, 0, capacity);
    cstr_copy_bounded(out, text ? text : "", capacity);
}

// Every new socket and name check reads the variable again; its refusal is said once.
static u32 g_rendezvous_said;

void rendezvous_address(char out_address[64], u16* out_port) {
    // The built-in pair goes in first, so each early return below leaves a complete address and
    // port.
    rendezvous_set_text(out_address, 64, VOVUROV_RENDEZVOUS_SERVER);
    *out_port = RENDEZVOUS_DEFAULT_PORT;
    char value[RENDEZVOUS_ENV_CHARS + 1];
    if (!os_setting_read(ENV_SETTING_TAG, "VOVUROV_RENDEZVOUS", value, sizeof value, "the built-in service",
                         &g_rendezvous_said)) {
        return;
    }
    u32 at = 0;
    char word[64];
    if (env_setting_word(value, &at, word, sizeof word) == ENV_SETTING_NO_WORD) return;
    // The sockets send to address text without name resolution: anything else would be dropped
    // at every send, the run waiting on a service it never reaches.
    if (!os_udp_address_valid(word)) {
        env_setting_refused_once(&g_rendezvous_said, "VOVUROV_RENDEZVOUS", value, RENDEZVOUS_ENV_TEXT,
                                 "the built-in service");
        return;
    }
    rendezvous_set_text(out_address, 64, word);
    if (env_setting_word(value, &at, word, sizeof word) == ENV_SETTING_NO_WORD) return;
    // The port is a number as a whole ("90a" is none), and nothing follows it.
    u32 port = 0;
    // 0 is refused because rendezvous_handle takes a rendezvous_port of 0 to mean no service. The
    // address already taken stays, so a valid address followed by "90a" is used with the default
    // port.
    if (!env_setting_number(word, 0xFFFF, &port) || port == 0) {
        env_setting_refused_once(&g_rendezvous_said, "VOVUROV_RENDEZVOUS", value, RENDEZVOUS_ENV_TEXT, "port 7778");
        return;
    }
    *out_port = (u16)port;
    if (env_setting_word(value, &at, word, sizeof word) != ENV_SETTING_NO_WORD) {
        char instead[32];
        format_to_bufferf(instead, sizeof instead, "port %, the rest unread", port);
        env_setting_refused_once(&g_rendezvous_said, "VOVUROV_RENDEZVOUS", value, RENDEZVOUS_ENV_TEXT, instead);
    }
}

b32 netplay_quick_match(NetplaySession* s, const char* code) {
    // Closing resets the session, so code must not point into s, and the fields are set after
    // this.
    netplay_close(s);
    s->socket = os_udp_open(nullptr, 0, 0);
    if (!s->socket) {
        QV_ERROR("vovurov", NETPLAY_MSG_SOCKET_FAILED);
        return 0;
    }
    u32 nonce = 0;
    if (!os_random_bytes(&nonce, sizeof nonce)) {
        QV_ERROR("vovurov", RENDEZVOUS_MSG_NO_RANDOM);
        netplay_close(s);
        return 0;
    }
    s->local_port = os_udp_local_port(s->socket);
    rendezvous_set_text(s->match_code, sizeof s->match_code, code);
    // The low bit keeps the nonce from being 0, which marks sessions started by address: a draw of
    // 0 becomes 1, 6 becomes 7.
    s->rendezvous_nonce = nonce | 1u;
    rendezvous_address(s->rendezvous_address, &s->rendezvous_port);
    s->state = NETPLAY_STATE_WAITING;
    QV_INFO("vovurov", RENDEZVOUS_MSG_LOOKING, s->match_code[0] ? (const char*)s->match_code : "a quick match",
            (const char*)s->rendezvous_address, s->rendezvous_port);
    return 1;
}

b32 netplay_direct_start(NetplaySession* s, const char* own_tag, const char* wanted_tag,
                         VovurovSealState* identity) {
    // wanted_tag travels as the match code. The identity and own tag are stored after this call
    // because it resets the session; identity is kept as a pointer, so it has to outlive the
    // session's use of it.
    if (!netplay_quick_match(s, wanted_tag)) return 0;
    s->identity = identity;
    rendezvous_set_text(s->direct_tag, sizeof s->direct_tag, own_tag);
    QV_INFO("vovurov", RENDEZVOUS_MSG_DIRECT, (const char*)s->direct_tag, (const char*)s->match_code);
    return 1;
}

u32 rendezvous_write(NetplaySession* s, u8 type, u8* out) {
    // out must hold RENDEZVOUS_BUFFER_SIZE bytes. After the header come the code at 6, the nonce
    // at 22, the local port at 26, the tag at 28 and the proof at 44.
    memset(out, 0, RENDEZVOUS_BUFFER_SIZE);
    rendezvous_put_header(out, type);
    rendezvous_put_tag(out + 6, s->match_code);
    rendezvous_put_u32(out + 22, s->rendezvous_nonce);
    rendezvous_put_u16(out + 26, s->local_port);
    const b32 certified = s->identity && seal_has_valid_cert(s->identity);
    if (type == RENDEZVOUS_REGISTER) {
        if (!certified) return RENDEZVOUS_REGISTER_SIZE;
        rendezvous_put_tag(out + 28, s->identity->seal.tag.value);
        // The proof covers the first 44 bytes, so header, code, nonce, port and tag must all be in
        // place before it.
        seal_write_proof(s->identity, out + 44, out, 44);
        return RENDEZVOUS_SIGNED_SIZE;
    }
    if (type == RENDEZVOUS_DIRECT) {
        rendezvous_put_tag(out + 28, s->direct_tag);
        // A proof goes along only when the certified identity carries the same tag as direct_tag;
        // otherwise the unsigned size is returned.
        if (!certified || !cstr_equal(s->identity->seal.tag.value, s->direct_tag)) return RENDEZVOUS_DIRECT_SIZE;
        // This proof covers a block of its own rather than the message: 8 + 16 + 16 + 4 = 44
        // bytes, tied to both tags and the nonce.
        u8 block[RENDEZVOUS_DIRECT_BLOCK_SIZE];
        memcpy(block, "VXDIRECT", 8);
        rendezvous_put_tag(block + 8, s->direct_tag);
        rendezvous_put_tag(block + 24, s->match_code);
        rendezvous_put_u32(block + 40, s->rendezvous_nonce);
        seal_write_proof(s->identity, out + 44, block, sizeof block);
        return RENDEZVOUS_SIGNED_SIZE;
    }
    return RENDEZVOUS_REGISTER_SIZE;
}

void rendezvous_send(NetplaySession* s, u8 type) {
    u8 buf[RENDEZVOUS_BUFFER_SIZE];
    const u32 n = rendezvous_write(s, type, buf);
    os_udp_send(s->socket, s->rendezvous_address, s->rendezvous_port, buf, (i32)n);
}

u32 rendezvous_write_relay(const NetplaySession* s, const u8* bytes, u32 length, u8* out) {
    rendezvous_put_header(out, RENDEZVOUS_RELAY);
    rendezvous_put_tag(out + 6, s->match_code);
    rendezvous_put_u32(out + 22, s->rendezvous_nonce);
    const u32 room = RENDEZVOUS_RELAY_MAX - RENDEZVOUS_RELAY_HEADER_SIZE;
    // out must hold RENDEZVOUS_RELAY_MAX bytes; a payload longer than the room left is cut to it,
    // and the return value counts the header too.
    const u32 n = length < room ? length : room;
    if (n) memcpy(out + RENDEZVOUS_RELAY_HEADER_SIZE, bytes, n);
    return RENDEZVOUS_RELAY_HEADER_SIZE + n;
}

b32 rendezvous_start_relay(NetplaySession* s) {
    if (s->relaying) return 0;
    s->relaying = 1;
    return 1;
}

static void rendezvous_matched(NetplaySession* s, const u8* d) {
    // This function reads up to byte 84, so the caller checks the length first. The code from the
    // service replaces the one asked for and goes into later messages.
    rendezvous_get_tag(d + 19, s->match_code);
    rendezvous_get_tag(d + 37, s->expected_peer_tag);
    memcpy(s->expected_peer_key, d + 53, 32);
    // Only when the addresses at 7 and 13 are equal is the port at 35 kept; otherwise it is 0.
    const b32 same_address = memcmp(d + 7, d + 13, 4) == 0;
    s->same_address_port = same_address ? rendezvous_get_u16(d + 35) : 0;
    memset(s->peer_address, 0, sizeof s->peer_address);
    StringBuilder sb;
    sb_init(&sb, s->peer_address, sizeof s->peer_address);
    sb_formatf(&sb, "%.%.%.%", (u32)d[7], (u32)d[8], (u32)d[9], (u32)d[10]);
    s->peer_port = rendezvous_get_u16(d + 11);
    s->connect_start = s->tick;
    memset(s->direct_tag, 0, sizeof s->direct_tag);
    s->relaying = s->forced_relay;
    s->assigned_player = d[6] ? 1 : 0;
    s->state = NETPLAY_STATE_CONNECTING;
    QV_INFO("vovurov", RENDEZVOUS_MSG_MATCHED, (const char*)s->peer_address, s->peer_port, s->assigned_player + 1);
}

void rendezvous_handle(NetplaySession* s, const u8* data, u32 length, const char* address, u16 port) {
    // Only the service speaks for the service: a forged answer from anyone else must not
    // redirect the session.
    if (s->rendezvous_port == 0 || port != s->rendezvous_port || !address ||
        !cstr_equal(address, s->rendezvous_address)) {
        return;
    }
    if (!rendezvous_is_message(data, length)) return;
    switch (data[5]) {
        case RENDEZVOUS_MATCHED:
            // Taken only while waiting, so a repeated answer cannot restart the connecting step or
            // swap the peer.
            if (s->state == NETPLAY_STATE_WAITING && length >= RENDEZVOUS_MATCHED_SIZE) rendezvous_matched(s, data);
            return;
        case RENDEZVOUS_CODE_TAKEN:
            if (s->state != NETPLAY_STATE_WAITING) return;
            QV_WARN("vovurov", RENDEZVOUS_MSG_CODE_TAKEN);
            s->state = NETPLAY_STATE_DISCONNECTED;
            return;
        case RENDEZVOUS_RELAYED:
            // Switched before the payload is handled, so netplay_handle_packet already runs with
            // relaying set. rendezvous_is_message has checked that the header is there, so the
            // length subtraction cannot wrap.
            if (rendezvous_start_relay(s)) QV_INFO("vovurov", RENDEZVOUS_MSG_OTHER_RELAYING);
            netplay_handle_packet(s, data + RENDEZVOUS_HEADER_SIZE, length - RENDEZVOUS_HEADER_SIZE,
                                  s->rendezvous_address, s->rendezvous_port);
            return;
        default: return;
    }
}
