// A small rendezvous service for tests and LAN play: pairs two registrations
// under one code (an empty code is quick play), answers a third with "code
// taken", relays datagrams between paired players, pairs two direct challenges
// that want each other, answers name checks and presence queries.
//
//   rendezvous_standin [--bind ADDRESS] [--port N] [--service-key HEX]
//
// It prints "rendezvous stand-in: listening on port N" once ready (port 0 lets
// the system pick). With a service key, a register's or presence's proof counts
// only when its certificate verifies under that key; without one, the device
// signature alone is checked (a LAN set-up without the identity service).
// A player's tag and key reach the matched message only from a proof that passed.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/net/os_udp.h"
#include "qv/src/os/os_process.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/net/tag_rules.h"
#include "tools/standins/standin_option.h"

namespace {

// Counted in whole seconds by the same clock as seen: an entry last seen at 100 is still kept at
// 130 and may go from 131.
const u64 kEntryLifetimeS = 30;     // a registration that is not repeated goes
const u64 kPresenceLifetimeS = 30;  // a presence not repeated reads as offline
// The presence answer gives each watched tag one bit of a 32-bit mask, so this must not go above
// 32.
const u32 kWatchedMax = 20;

// One registered player, known by its nonce and bound to the address and port it first registered
// from. Entries are allocated one by one and owned by Service::entries, so partner pointers stay
// good while the vector grows or closes gaps. Links are mutual: if one entry names another as
// partner, that one names it back.
struct Entry {
    u32 nonce = 0;
    std::string address;
    u16 port = 0;
    // The port the client itself reports; it is passed on to the partner next to the port its
    // datagrams were seen to come from.
    u16 local_port = 0;
    std::string code;         // the code it registered under (the wanted tag for a direct challenge)
    std::string paired_code;  // the code it was paired under
    std::string direct;       // the challenger's own tag of a direct challenge
    std::string tag;          // proven tag, empty without a proof
    u8 key[32] = {};
    Entry* partner = nullptr;
    u8 index = 0;  // the player index it was given
    u64 seen = 0;
};

struct Presence {
    std::string tag;
    u8 status = 0;
    u64 seen = 0;
};

struct Service {
    UdpSlot* socket = nullptr;
    VovurovSealState checker = {};  // holds the service key and the proofs already taken
    b32 has_service_key = 0;
    std::vector<Entry*> entries;
    std::vector<Presence> presence;
    // Numbers the codes made for quick-play pairs, which have no code of their own.
    u32 quick_count = 0;
};

u64 now_s() { return (u64)time(nullptr); }

std::string field_text(const u8* in) {
    char out[RENDEZVOUS_CODE_SIZE + 1];
    rendezvous_get_tag(in, out);
    return out;
}

// Checks a proof over message for the tag it claims; 1 when it passes.
b32 proof_passes(Service* sv, const u8* proof, const u8* message, u32 length, const std::string& tag) {
    SealProof p;
    seal_proof_read(&p, proof);
    if (sv->has_service_key) {
        return seal_proof_accept(&sv->checker, proof, message, length, tag.c_str(), p.public_key, seal_time_now());
    }
    // The signature covers the message followed by bytes 104 to 111 of the proof, so both are
    // joined before verifying.
    std::vector<u8> signed_bytes(message, message + length);
    signed_bytes.insert(signed_bytes.end(), proof + 104, proof + 112);
    const u64 now = seal_time_now();
    // The times are unsigned, so the smaller is taken from the larger; a plain difference would
    // wrap to a huge number whenever the player's clock runs ahead.
    const u64 drift = p.time > now ? p.time - now : now - p.time;
    // ed25519_verify answers 0 for a good signature, hence the comparison.
    return drift <= SEAL_PROOF_WINDOW_S && tag_form_valid(tag.c_str(), (u32)tag.size()) &&
           ed25519_verify(p.signature, p.public_key, signed_bytes.data(), signed_bytes.size()) == 0;
}

void send(Service* sv, const std::string& address, u16 port, const u8* data, u32 length) {
    os_udp_send(sv->socket, address.c_str(), port, data, (i32)length);
}

void parse_ipv4(const std::string& text, u8 out[4]) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    out[0] = (u8)a, out[1] = (u8)b, out[2] = (u8)c, out[3] = (u8)d;
}

// Tells one player of its partner, which must be set already. After the header come the player
// index (6), the partner's address and port (7, 11), the player's own address and port as seen
// here (13, 17), the shared code (19), and the partner's local port, tag and key (35, 37, 53). A
// partner without a passed proof leaves tag and key empty.
void send_matched(Service* sv, const Entry* to) {
    const Entry* peer = to->partner;
    u8 m[RENDEZVOUS_MATCHED_SIZE] = {};
    rendezvous_put_header(m, RENDEZVOUS_MATCHED);
    m[6] = to->index;
    parse_ipv4(peer->address, m + 7);
    rendezvous_put_u16(m + 11, peer->port);
    parse_ipv4(to->address, m + 13);
    rendezvous_put_u16(m + 17, to->port);
    rendezvous_put_tag(m + 19, to->paired_code.c_str());
    rendezvous_put_u16(m + 35, peer->local_port);
    rendezvous_put_tag(m + 37, peer->tag.c_str());
    memcpy(m + 53, peer->key, 32);
    send(sv, to->address, to->port, m, sizeof m);
}

// A register with nonce 0 is refused, so looking up 0 finds nothing.
Entry* find_nonce(Service* sv, u32 nonce) {
    for (Entry* e : sv->entries) {
        if (e->nonce == nonce) return e;
    }
    return nullptr;
}

// Frees e, so callers must not touch it afterwards. The partner's link is cleared first, or it
// would point at freed memory; the partner stays registered, unpaired, and its next register looks
// for a player again.
void remove_entry(Service* sv, Entry* e) {
    if (e->partner) e->partner->partner = nullptr;
    for (size_t i = 0; i < sv->entries.size(); i++) {
        if (sv->entries[i] == e) {
            sv->entries.erase(sv->entries.begin() + (long)i);
            break;
        }
    }
    delete e;
}

void expire(Service* sv) {
    const u64 now = now_s();
    for (size_t i = 0; i < sv->entries.size();) {
        // Removal moves the next entry into slot i, so i advances only when the entry stays.
        if (now - sv->entries[i]->seen > kEntryLifetimeS) {
            remove_entry(sv, sv->entries[i]);
        } else {
            i++;
        }
    }
}

// Callers pass the player who was waiting as a and the newcomer as b, so the waiting one gets
// index 1 and the newcomer 0. Links, codes and indices are all set before sending, because
// send_matched reads them from both entries.
void pair(Service* sv, Entry* a, Entry* b, const std::string& code_a, const std::string& code_b) {
    a->partner = b;
    b->partner = a;
    a->paired_code = code_a;
    b->paired_code = code_b;
    a->index = 1;
    b->index = 0;
    send_matched(sv, b);
    send_matched(sv, a);
}

// Handles plain registers and direct challenges alike. Clients repeat the message: the first
// creates the entry, later ones keep it alive and try again for a partner, and once paired each
// repeat brings the matched message anew.
void on_register(Service* sv, const u8* d, u32 n, const std::string& from, u16 from_port) {
    if (n < RENDEZVOUS_REGISTER_SIZE) return;
    const b32 direct = d[5] == RENDEZVOUS_DIRECT;
    if (direct && n < RENDEZVOUS_DIRECT_SIZE) return;
    const u32 nonce = rendezvous_get_u32(d + 22);
    if (nonce == 0) return;
    Entry* e = find_nonce(sv, nonce);
    if (e && (e->address != from || e->port != from_port)) return;  // another sender's nonce
    // UDP may lose the matched message, so a repeat is answered with it again. It also refreshes
    // the partner, so either player's repeats keep the pair alive.
    if (e && e->partner) {
        e->seen = now_s();
        e->partner->seen = e->seen;
        send_matched(sv, e);
        return;
    }
    const std::string code = field_text(d + 6);
    if (!e) {
        e = new Entry();
        e->nonce = nonce;
        e->address = from;
        e->port = from_port;
        sv->entries.push_back(e);
    }
    e->seen = now_s();
    e->local_port = rendezvous_get_u16(d + 26);
    // Taken afresh from each repeat, so a player still waiting can change its code under the same
    // nonce.
    e->code = code;
    e->direct = direct ? field_text(d + 28) : "";
    // Once a proof has passed, the tag is kept and later repeats skip the check; a failed proof
    // leaves the player registered without tag or key.
    if (n >= RENDEZVOUS_SIGNED_SIZE && e->tag.empty()) {
        const std::string claimed = field_text(d + 28);
        b32 ok = 0;
        // A challenge's proof covers a block rebuilt here, not the datagram: 8 bytes of label, the
        // challenger's tag, the wanted tag and the nonce, 8 + 16 + 16 + 4 = 44 bytes. A plain
        // register's proof covers the first 44 bytes as they arrived.
        if (direct) {
            u8 block[RENDEZVOUS_DIRECT_BLOCK_SIZE];
            memcpy(block, "VXDIRECT", 8);
            memcpy(block + 8, d + 28, 16);
            memcpy(block + 24, d + 6, 16);
            memcpy(block + 40, d + 22, 4);
            ok = proof_passes(sv, d + 44, block, sizeof block, claimed);
        } else {
            ok = proof_passes(sv, d + 44, d, 44, claimed);
        }
        if (ok) {
            e->tag = claimed;
            memcpy(e->key, d + 44, 32);
        }
    }
    // Look for the other player.
    for (Entry* o : sv->entries) {
        if (o == e || o->partner) continue;
        if (direct) {
            // Each must want the other. If ALICE#123 waits for BOB#456, her entry has direct
            // ALICE#123 and code BOB#456; Bob's challenge matches with direct BOB#456 and code
            // ALICE#123. Both are then given the waiting player's code, BOB#456, so that they
            // share one.
            if (!o->direct.empty() && o->code == e->direct && o->direct == code) {
                pair(sv, o, e, o->code, o->code);
                return;
            }
        } else if (o->direct.empty() && o->code == code) {
            std::string c = code;
            if (c.empty()) {
                char made[RENDEZVOUS_CODE_SIZE + 1];
                // The first quick pair gets QUICK00000001, 13 characters.
                snprintf(made, sizeof made, "QUICK%08X", ++sv->quick_count);
                c = made;
            }
            pair(sv, o, e, c, c);
            return;
        }
    }
    if (!direct && !code.empty()) {
        u32 holders = 0;
        // Reached only when nobody free waits under the code. Two paired holders mean a full
        // match: with A and B playing under BLUE42, C is told the code is taken and its entry
        // goes. Had B left, A would be unpaired and the loop above would have matched C with it.
        for (Entry* o : sv->entries) holders += o != e && o->code == code && o->partner && o->direct.empty();
        if (holders >= 2) {
            u8 taken[RENDEZVOUS_HEADER_SIZE];
            rendezvous_put_header(taken, RENDEZVOUS_CODE_TAKEN);
            send(sv, from, from_port, taken, sizeof taken);
            remove_entry(sv, e);
        }
    }
}

// Passes the payload to the partner with the relay header replaced by the plain one. Datagrams
// without a payload, from an unpaired player, or from another address than the registered one are
// dropped. Only the sender's lifetime is renewed.
void on_relay(Service* sv, const u8* d, u32 n, const std::string& from, u16 from_port) {
    if (n <= RENDEZVOUS_RELAY_HEADER_SIZE) return;
    Entry* e = find_nonce(sv, rendezvous_get_u32(d + 22));
    if (!e || !e->partner || e->address != from || e->port != from_port) return;
    e->seen = now_s();
    std::vector<u8> out(RENDEZVOUS_HEADER_SIZE + n - RENDEZVOUS_RELAY_HEADER_SIZE);
    rendezvous_put_header(out.data(), RENDEZVOUS_RELAYED);
    memcpy(out.data() + RENDEZVOUS_HEADER_SIZE, d + RENDEZVOUS_RELAY_HEADER_SIZE, n - RENDEZVOUS_RELAY_HEADER_SIZE);
    send(sv, e->partner->address, e->partner->port, out.data(), (u32)out.size());
}

void on_cancel(Service* sv, const u8* d, u32 n, const std::string& from, u16 from_port) {
    if (n < RENDEZVOUS_REGISTER_SIZE) return;
    Entry* e = find_nonce(sv, rendezvous_get_u32(d + 22));
    if (e && e->address == from && e->port == from_port) remove_entry(sv, e);
}

void on_name_check(Service* sv, const u8* d, u32 n, const std::string& from, u16 from_port) {
    if (n < 26) return;
    const std::string name = field_text(d + 10);
    u8 out[11];
    rendezvous_put_header(out, RENDEZVOUS_NAME_VERDICT);
    // The four bytes after the header come back unchanged, so the asker can match the verdict to
    // its question.
    memcpy(out + 6, d + 6, 4);
    const b32 fit = !name.empty() && tag_form_valid(name.c_str(), (u32)name.size()) && !tag_name_blocked(name.c_str());
    out[10] = fit ? 0 : 1;
    send(sv, from, from_port, out, sizeof out);
}

// Records a player's status, one record per tag, and sends no answer. The proof covers 23 bytes: a
// 6-byte label, the 16-byte tag and the status byte, so the status is signed too.
void on_presence(Service* sv, const u8* d, u32 n) {
    if (n < 23 + SEAL_PROOF_SIZE) return;
    const std::string tag = field_text(d + 6);
    u8 block[23];
    memcpy(block, "VXHERE", 6);
    memcpy(block + 6, d + 6, 17);
    if (!proof_passes(sv, d + 23, block, sizeof block, tag)) return;
    for (Presence& p : sv->presence) {
        if (p.tag == tag) {
            p.status = d[22];
            p.seen = now_s();
            return;
        }
    }
    sv->presence.push_back({tag, d[22], now_s()});
}

void on_query(Service* sv, const u8* d, u32 n, const std::string& from, u16 from_port) {
    if (n < 11) return;
    const u32 count = d[10];
    // The count is bounded before it is used: it sets the length the query must have and the
    // shifts below. Three tags need 11 + 48 = 59 bytes and get an answer of 17.
    if (count > kWatchedMax || n < 11 + 16 * count) return;
    std::vector<u8> out(14 + count);
    rendezvous_put_header(out.data(), RENDEZVOUS_PRESENCE_ANSWER);
    memcpy(out.data() + 6, d + 6, 4);
    u32 mask = 0;
    const u64 now = now_s();
    // Bit i stands for the i-th tag asked about and byte 14 + i holds its status. A tag that is
    // unknown or out of date leaves both 0, so the mask is what tells offline from a status of 0.
    for (u32 i = 0; i < count; i++) {
        const std::string tag = field_text(d + 11 + 16 * i);
        for (const Presence& p : sv->presence) {
            if (p.tag == tag && now - p.seen <= kPresenceLifetimeS) {
                mask |= 1u << i;
                out[14 + i] = p.status;
            }
        }
    }
    rendezvous_put_u32(out.data() + 10, mask);
    send(sv, from, from_port, out.data(), (u32)out.size());
}

// Written by the signal handler and read by the main loop, so it has the type that C and C++ allow
// a handler to set.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), QV_KB(64));
    tctx_set(&ctx);
    std::string bind;
    u32 port = RENDEZVOUS_DEFAULT_PORT;
    Service sv;
    static const char* const kUsage =
        "usage: rendezvous_standin [--bind ADDRESS] [--port N] [--service-key HEX]\n"
        "  --bind ADDRESS     the local address to listen on (default: every interface)\n"
        "  --port N           the UDP port, a whole number 0-65535; 0 takes any free port (default 7778)\n"
        "  --service-key HEX  the identity service's public key, 64 hex digits: a player's proof counts only\n"
        "                     when its certificate verifies under it (without it a proof needs only its own\n"
        "                     signature, a fresh time and a tag of the right form)\n"
        "  --help             prints this and starts nothing\n";
    for (int i = 1; i < argc; i++) {
        const std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (opt != "--bind" && opt != "--port" && opt != "--service-key") {
            return standin_unknown_option("rendezvous_standin", opt.c_str(), kUsage);
        }
        if (i + 1 >= argc) return standin_option_needs_value("rendezvous_standin", opt.c_str(), kUsage);
        const char* value = argv[++i];
        if (opt == "--bind") {
            bind = value;
        } else if (opt == "--port") {
            if (!standin_number("rendezvous_standin", "--port", value, 0xFFFF, "a port 0-65535", &port)) return 2;
        } else {
            // The length is checked first, so the decoder is given exactly the 64 digits that fill
            // the 32-byte key.
            sv.has_service_key = strlen(value) == 64 && seal_hex_decode(value, sv.checker.service_key, 32);
            if (!sv.has_service_key) {
                fprintf(stderr, "rendezvous stand-in: the service key must be 64 hex digits\n");
                return 2;
            }
        }
    }
    sv.socket = os_udp_open(bind.empty() ? nullptr : bind.c_str(), (u16)port, 0);
    if (!sv.socket) {
        fprintf(stderr, "rendezvous stand-in: cannot bind port %u\n", port);
        return 1;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    printf("rendezvous stand-in: listening on port %u\n", os_udp_local_port(sv.socket));
    // Output to a pipe is buffered, so without the flush a program waiting for this line would not
    // see it. The signal handlers are already in place by then.
    fflush(stdout);
    u8 buf[1024];
    char from[64];
    u64 last_expire = now_s();
    while (!g_stop) {
        u16 from_port = 0;
        const u32 n = os_udp_recv_from(sv.socket, buf, sizeof buf, from, sizeof from, &from_port);
        // With nothing to read the loop rests for a millisecond and, when the clock has reached a
        // new second, drops old entries.
        if (n == 0) {
            usleep(1000);
            if (now_s() != last_expire) {
                last_expire = now_s();
                expire(&sv);
            }
            continue;
        }
        if (!rendezvous_is_message(buf, n)) continue;
        // Byte 5 is the message type. Each handler checks the length it needs itself, and
        // on_register reads this byte again to tell a challenge from a plain register.
        switch (buf[5]) {
            case RENDEZVOUS_REGISTER:
            case RENDEZVOUS_DIRECT: on_register(&sv, buf, n, from, from_port); break;
            case RENDEZVOUS_RELAY: on_relay(&sv, buf, n, from, from_port); break;
            case RENDEZVOUS_CANCEL: on_cancel(&sv, buf, n, from, from_port); break;
            case RENDEZVOUS_NAME_CHECK: on_name_check(&sv, buf, n, from, from_port); break;
            case RENDEZVOUS_PRESENCE: on_presence(&sv, buf, n); break;
            case RENDEZVOUS_PRESENCE_QUERY: on_query(&sv, buf, n, from, from_port); break;
            default: break;
        }
    }
    for (Entry* e : sv.entries) delete e;
    os_udp_close(sv.socket);
    return 0;
}
