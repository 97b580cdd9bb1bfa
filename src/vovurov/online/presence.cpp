/*
 * Exchanges small UDP datagrams with one service: this player's status goes out, the statuses of
 * watched tags come back, and a separate check asks whether a name is fit. presence_poll drives
 * the first two on one socket for a signed-in player, and presence_status_of reads what the last
 * accepted answer left. A name check has its own socket and runs from namecheck_start until
 * namecheck_poll has a verdict or gives up. Both match replies to requests by sender and nonce.
 */
#include "src/vovurov/online/presence.h"

#include <string.h>

#include "qv/src/lib/str.h"
#include "qv/src/os/net/os_udp.h"
#include "qv/src/os/os_process.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/net/seal.h"

// Indexed by a decided verdict, so the order must follow the verdict values; a pending one is
// never looked up.
static const char* const k_verdict_text[] = {"fit", "refused", "no verdict"};

void udp_close_slot(UdpSlot** slot) {
    if (*slot) os_udp_close(*slot);
    *slot = nullptr;
}

b32 tag_has_number(const char* text) { return text && strchr(text, '#') != nullptr; }

b32 presence_can_challenge(i32 status) { return status != PRESENCE_OFFLINE && status != PRESENCE_ONLINE_MATCH; }

// The certificate must be for the profile's own tag, so a profile under another tag counts as
// signed out even while the certificate is valid.
b32 seal_is_signed_in(const VovurovSealState* identity, const char* profile_tag) {
    return identity && profile_tag && seal_has_valid_cert(identity) && cstr_equal(identity->seal.tag.value, profile_tag);
}

i32 presence_status_for_session(const NetplaySession* s, b32 local_match_screen) {
    if (s) {
        switch (s->state) {
            case NETPLAY_STATE_HOSTING:
            case NETPLAY_STATE_JOINING:
            case NETPLAY_STATE_WAITING:
            case NETPLAY_STATE_CONNECTING: return PRESENCE_LOOKING;
            case NETPLAY_STATE_ONLINE:
            case NETPLAY_STATE_CHOOSING: return PRESENCE_ONLINE_MATCH;
            default: break;
        }
    }
    return local_match_screen ? PRESENCE_LOCAL_MATCH : PRESENCE_IDLE;
}

// A fresh nonce, never 0; 0 when the system has no randomness to give.
static u32 presence_nonce() {
    u32 v = 0;
    if (!os_random_bytes(&v, sizeof v)) return 0;
    // Setting the lowest bit keeps a drawn 0 apart from the failure value: 0 becomes 1 and 6
    // becomes 7.
    return v | 1u;
}

// 1 when the datagram came from the service the client talks to.
static b32 presence_from_service(const char* service, u16 service_port, const char* address, u16 port) {
    return address && port == service_port && cstr_equal(address, service);
}

u32 presence_write(const PresenceClient* c, u8 type, const char* tag, i32 status, VovurovSealState* identity,
                   u8* out) {
    memset(out, 0, PRESENCE_BUFFER_SIZE);
    if (type == RENDEZVOUS_PRESENCE) {
        rendezvous_put_header(out, RENDEZVOUS_PRESENCE);
        rendezvous_put_tag(out + 6, tag);
        out[22] = (u8)status;
        // Without a valid certificate for this very tag the message goes out shorter and unsigned.
        if (!identity || !seal_has_valid_cert(identity) || !cstr_equal(identity->seal.tag.value, tag)) {
            return PRESENCE_SIZE;
        }
        u8 block[PRESENCE_BLOCK_SIZE];
        memcpy(block, "VXHERE", 6);
        // Takes the 16 tag bytes and the status byte behind them as already written to out, so the
        // proof covers exactly what is sent; a checker has to build the same 23 bytes.
        memcpy(block + 6, out + 6, 17);
        seal_write_proof(identity, out + PRESENCE_SIZE, block, sizeof block);
        return PRESENCE_SIGNED_SIZE;
    }
    rendezvous_put_header(out, RENDEZVOUS_PRESENCE_QUERY);
    rendezvous_put_u32(out + 6, c->query_nonce);
    const i32 n = c->watched_count < 0 ? 0 : c->watched_count > PRESENCE_WATCHED_MAX ? PRESENCE_WATCHED_MAX
                                                                                      : c->watched_count;
    out[10] = (u8)n;
    for (i32 i = 0; i < n; i++) rendezvous_put_tag(out + PRESENCE_QUERY_HEADER_SIZE + 16 * i, c->watched[i]);
    return PRESENCE_QUERY_HEADER_SIZE + 16 * (u32)n;
}

void presence_send(PresenceClient* c, u8 type, const char* tag, i32 status, VovurovSealState* identity) {
    u8 buf[PRESENCE_BUFFER_SIZE];
    const u32 n = presence_write(c, type, tag, status, identity, buf);
    os_udp_send(c->socket, c->service_address, c->service_port, buf, (i32)n);
}

// Nothing in c changes until every check has passed. Statuses come by position, entry i for
// watched[i], so the watched list has to keep its order between query and answer.
b32 presence_take_answer(PresenceClient* c, const u8* data, u32 length, const char* address, u16 port) {
    if (!presence_from_service(c->service_address, c->service_port, address, port)) return 0;
    if (!rendezvous_is_message(data, length) || data[5] != RENDEZVOUS_PRESENCE_ANSWER) return 0;
    const i32 n = c->watched_count < 0 ? 0 : c->watched_count > PRESENCE_WATCHED_MAX ? PRESENCE_WATCHED_MAX
                                                                                      : c->watched_count;
    if (length < PRESENCE_ANSWER_HEADER_SIZE + (u32)n) return 0;
    // Each query draws a new nonce, so a late answer to an earlier one is dropped. A nonce of 0
    // stands for no query or no randomness, and matches nothing.
    if (c->query_nonce == 0 || rendezvous_get_u32(data + 6) != c->query_nonce) return 0;
    // Bits past the watched list name nobody.
    const u32 watched_bits = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
    // With three watched tags watched_bits is 7, and a received 0x1D becomes 5: the first and
    // third are online. A count of 32 is handled apart because shifting a 32-bit value by 32 is
    // undefined.
    c->online_mask = rendezvous_get_u32(data + 10) & watched_bits;
    for (i32 i = 0; i < n; i++) c->statuses[i] = data[PRESENCE_ANSWER_HEADER_SIZE + i];
    return 1;
}

void presence_poll(PresenceClient* c, const char* own_tag, i32 status, VovurovSealState* identity, f32 dt) {
    // Signed out, every watched tag reads as offline at once, while an open socket is kept for a
    // later sign-in.
    if (!seal_is_signed_in(identity, own_tag ? own_tag : "")) {
        c->query_wanted = 0;
        c->online_mask = 0;
        return;
    }
    if (!c->socket) {
        c->socket = os_udp_open(nullptr, 0, 0);
        if (!c->socket) return;
        rendezvous_address(c->service_address, &c->service_port);
        c->last_presence_sent = c->last_query_sent = PRESENCE_NEVER_S;
    }
    c->clock += dt;
    if (own_tag[0] && (c->clock - c->last_presence_sent >= PRESENCE_SEND_EVERY_S || status != c->last_status)) {
        presence_send(c, RENDEZVOUS_PRESENCE, own_tag, status, identity);
        c->last_presence_sent = c->clock;
        c->last_status = status;
    }
    if (c->query_wanted) {
        if (c->watched_count > 0 && c->clock - c->last_query_sent >= PRESENCE_QUERY_EVERY_S) {
            c->query_nonce = presence_nonce();
            presence_send(c, RENDEZVOUS_PRESENCE_QUERY, own_tag, status, identity);
            c->last_query_sent = c->clock;
        }
    } else {
        c->last_query_sent = PRESENCE_NEVER_S;
    }
    // The wish lasts for one poll: a caller that still wants answers sets it again before the
    // next.
    c->query_wanted = 0;
    u8 buf[64];
    char from[64];
    // Bounds the work of one poll; datagrams that are turned down use up a read too.
    for (i32 i = 0; i < PRESENCE_READS_PER_POLL; i++) {
        u16 from_port = 0;
        const u32 n = os_udp_recv_from(c->socket, buf, sizeof buf, from, sizeof from, &from_port);
        if (n == 0) break;
        presence_take_answer(c, buf, n, from, from_port);
    }
}

i32 presence_status_of(const PresenceClient* c, const char* tag) {
    const i32 n = c->watched_count > PRESENCE_WATCHED_MAX ? PRESENCE_WATCHED_MAX : c->watched_count;
    for (i32 i = 0; i < n; i++) {
        if (!cstr_equal(c->watched[i], tag)) continue;
        if (!(c->online_mask & (1u << i))) return PRESENCE_OFFLINE;
        // A status above the known range still comes from someone online, so it reads as idle.
        return c->statuses[i] > PRESENCE_LOCAL_MATCH ? PRESENCE_IDLE : (i32)c->statuses[i];
    }
    return PRESENCE_OFFLINE;
}

// A resend carries the same nonce, so the answer to any send of this check fits.
void namecheck_send(NameCheck* check) {
    u8 buf[32] = {};
    rendezvous_put_header(buf, RENDEZVOUS_NAME_CHECK);
    rendezvous_put_u32(buf + 6, check->nonce);
    rendezvous_put_tag(buf + 10, check->name);
    os_udp_send(check->socket, check->service_address, check->service_port, buf, NAMECHECK_SIZE);
    check->last_sent = check->clock;
}

void namecheck_start(NameCheck* check, const char* name) {
    // Comes before the memset, which would lose the socket of a check still running. It also means
    // that check must be zero-filled before its first use.
    udp_close_slot(&check->socket);
    memset(check, 0, sizeof *check);
    for (u32 i = 0; name && i < PRESENCE_TAG_CHARS && name[i]; i++) check->name[i] = name[i];
    check->verdict = NAME_VERDICT_PENDING;
    check->socket = os_udp_open(nullptr, 0, 0);
    check->nonce = presence_nonce();
    // Without a socket or a nonce the check is over at once, and namecheck_poll then does nothing.
    if (!check->socket || check->nonce == 0) {
        udp_close_slot(&check->socket);
        check->verdict = NAME_VERDICT_NONE;
        return;
    }
    rendezvous_address(check->service_address, &check->service_port);
    namecheck_send(check);
}

b32 namecheck_take_verdict(NameCheck* check, const u8* data, u32 length, const char* address, u16 port) {
    if (!presence_from_service(check->service_address, check->service_port, address, port)) return 0;
    if (length < NAMECHECK_VERDICT_SIZE || !rendezvous_is_message(data, length) || data[5] != RENDEZVOUS_NAME_VERDICT)
        return 0;
    if (rendezvous_get_u32(data + 6) != check->nonce) return 0;
    // An unknown verdict byte counts as no verdict and still ends the check.
    check->verdict = data[10] > NAME_VERDICT_REFUSED ? (i32)NAME_VERDICT_NONE : (i32)data[10];
    return 1;
}

void namecheck_poll(NameCheck* check, f32 dt) {
    if (check->verdict != NAME_VERDICT_PENDING) return;
    check->clock += dt;
    u8 buf[64];
    char from[64];
    for (i32 i = 0; i < PRESENCE_READS_PER_POLL && check->verdict == NAME_VERDICT_PENDING; i++) {
        u16 from_port = 0;
        const u32 n = os_udp_recv_from(check->socket, buf, sizeof buf, from, sizeof from, &from_port);
        if (n == 0) break;
        namecheck_take_verdict(check, buf, n, from, from_port);
    }
    if (check->verdict == NAME_VERDICT_PENDING) {
        if (check->clock >= NAMECHECK_GIVE_UP_S) {
            check->verdict = NAME_VERDICT_NONE;
        } else {
            if (check->clock - check->last_sent >= NAMECHECK_RESEND_S) namecheck_send(check);
            return;
        }
    }
    // Reached once for each check, since a decided verdict stops later polls at their first line.
    QV_INFO("vovurov", NAMECHECK_MSG_DECIDED, (const char*)check->name, k_verdict_text[check->verdict]);
    udp_close_slot(&check->socket);
}
