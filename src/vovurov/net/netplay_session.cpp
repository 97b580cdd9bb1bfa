/*
 * Carries an online session from its settings to its end. netplay_poll drives it once a tick: it
 * raises s->tick, on which the timers rest, sends delayed datagrams that are due, takes in
 * received ones and then acts on the state, which those may just have changed. Messages to the
 * peer, bar the extra loopback hello, go through netplay_send_packet, where the test link may lose
 * or delay them, and netplay_transmit, which picks the direct or relayed route.
 * netplay_match_start resets what belongs to one round; netplay_close wipes all but the test link
 * and forced relay settings.
 */
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/net/netplay_session.h"

#include <string.h>

#include "qv/src/lib/number.h"
#include "qv/src/lib/rng.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/net/os_udp.h"
#include "qv/src/os/os_env.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/net/tag_rules.h"
#include "src/vovurov/sim/sim_step.h"

#define NETPLAY_LOOPBACK "127.0.0.1"

// Indexed by the state's number, so the order must follow the NETPLAY_STATE values.
static const char* const k_netplay_status[] = {
    "offline",    "waiting for a player", "joining",  "waiting for the other player",
    "connecting", "online",               "choosing", "disconnected",
};

const char* netplay_status_text(i32 state) {
    if (state < 0 || state >= (i32)(sizeof k_netplay_status / sizeof k_netplay_status[0])) return "offline";
    return k_netplay_status[state];
}

// Clears the whole field, so nothing of a longer old text stays behind. text must not point into
// out: it would be erased before the copy.
static void netplay_set_text(char* out, u32 capacity, const char* text) {
    memset(out, 0, capacity);
    cstr_copy_bounded(out, text ? text : "", capacity);
}

// netplay_host and netplay_join begin with this call, so s must be zeroed or already in use: its
// state and socket are read here. What netplay_set_choice stored is wiped, and has to be set again
// after either of them.
void netplay_close(NetplaySession* s) {
    const i32 forced_relay = s->forced_relay, lag = s->test_lag, jitter = s->test_jitter, loss = s->test_loss;
    if (s->state == NETPLAY_STATE_ONLINE || s->state == NETPLAY_STATE_CHOOSING) {
        // The test link's delay queue dies with the session: the goodbye leaves now (each copy
        // still meets the test link's loss), or the peer would hear silence, not a goodbye.
        s->test_lag = 0;
        s->test_jitter = 0;
        // Three copies, as a datagram may be lost and nobody answers a goodbye.
        for (i32 i = 0; i < 3; i++) netplay_send_message(s, NETPLAY_MSG_LEAVE);
        // With loss set the copies still enter the queue, with a delay of 0, so they are due now
        // and leave while the socket is open.
        netplay_flush_delayed(s);
    }
    // Must come before the close and the wipe, which take away the socket and the rendezvous
    // fields.
    if (s->socket && s->rendezvous_nonce) rendezvous_send(s, RENDEZVOUS_CANCEL);
    os_udp_close(s->socket);
    memset(s, 0, sizeof *s);
    s->forced_relay = forced_relay;
    s->test_lag = lag;
    s->test_jitter = jitter;
    s->test_loss = loss;
    s->test_random = NETPLAY_TEST_SEED;
}

b32 netplay_host(NetplaySession* s, u16 port) {
    netplay_close(s);
    s->socket = os_udp_open(nullptr, port, 0);
    if (!s->socket) {
        QV_ERROR("vovurov", NETPLAY_MSG_BIND_FAILED, port);
        return 0;
    }
    // Read back from the socket, since port 0 asks the system for any free port and the number
    // asked for would then be wrong.
    s->local_port = os_udp_local_port(s->socket);
    s->state = NETPLAY_STATE_HOSTING;
    QV_INFO("vovurov", NETPLAY_MSG_HOSTING, s->local_port);
    return 1;
}

b32 netplay_join(NetplaySession* s, const char* address, u16 port) {
    // address must not lie inside s: this call wipes the session before the address is copied.
    netplay_close(s);
    s->socket = os_udp_open(nullptr, 0, 0);
    if (!s->socket) {
        QV_ERROR("vovurov", NETPLAY_MSG_SOCKET_FAILED);
        return 0;
    }
    s->local_port = os_udp_local_port(s->socket);
    netplay_set_text(s->peer_address, sizeof s->peer_address, address);
    s->peer_port = port;
    s->state = NETPLAY_STATE_JOINING;
    QV_INFO("vovurov", NETPLAY_MSG_JOINING, (const char*)s->peer_address, port, s->local_port);
    return 1;
}

// VOVUROV_NET_LAG: up to three numbers, the loss a percentage. A word that is none, or one too
// many, leaves the settings as read so far, which the refusal names.
static void netplay_read_lag(NetplaySession* s) {
    char lag[63];
    if (!env_setting_read("VOVUROV_NET_LAG", lag, sizeof lag)) return;
    i32* settings[3] = {&s->test_lag, &s->test_jitter, &s->test_loss};
    const u32 limits[3] = {0x7FFFFFFFu, 0x7FFFFFFFu, 100};
    u32 at = 0;
    char word[63];
    b32 whole = 1;
    // "6 2 10" delays by 6 ticks, give or take 2, and loses 10 in 100. Words count by place: in "6
    // x 10" the jitter keeps its value and the loss is still 10. i < 3 is tested before limits[i]
    // is read.
    for (i32 i = 0; env_setting_word(lag, &at, word, sizeof word) != ENV_SETTING_NO_WORD; i++) {
        u32 v = 0;
        if (i < 3 && env_setting_number(word, limits[i], &v)) {
            *settings[i] = (i32)v;
        } else {
            whole = 0;
        }
    }
    if (!whole) {
        char instead[64];
        format_to_bufferf(instead, sizeof instead, NETPLAY_LAG_ENV_INSTEAD, s->test_lag, s->test_jitter, s->test_loss);
        env_setting_refused("VOVUROV_NET_LAG", lag, NETPLAY_LAG_ENV_TEXT, instead);
    }
    QV_INFO("vovurov", NETPLAY_MSG_TEST_LAG, s->test_lag, s->test_jitter, s->test_loss);
}

// Fills choice and sets the test link and relay fields of s, but opens no socket. mode stays 0,
// which starts no session, until the value has passed its mode's checks. The fields set in s
// survive the netplay_close that netplay_host and netplay_join begin with.
void netplay_setup_read(NetplaySession* s, NetplayEnvChoice* choice) {
    memset(choice, 0, sizeof *choice);
    netplay_read_lag(s);
    char relay[7];
    if (env_setting_read("VOVUROV_NET_RELAY", relay, sizeof relay)) {
        // Exactly "1" or "0": "1x b", " 1 " and "01" are no wish to play through the relay.
        u32 forced = 0;
        if (env_setting_switch(relay, &forced)) {
            s->forced_relay = (i32)forced;
        } else {
            s->forced_relay = 0;
            env_setting_refused("VOVUROV_NET_RELAY", relay, "1 or 0", "no forced relay");
        }
    }
    char net[127];
    if (!env_setting_read("VOVUROV_NET", net, sizeof net)) return;
    u32 at = 0;
    char mode[127], a[127], b[127], rest[127];
    const i32 found = env_setting_word(net, &at, mode, sizeof mode);
    if (found == ENV_SETTING_NO_WORD) return;
    // A word cut short would be another address, code or port: none is ever taken in part.
    b32 whole = found == ENV_SETTING_WORD;
    char* const args[3] = {a, b, rest};
    for (char* word : args) {
        // sizeof a, not sizeof word: word is a pointer here. The three buffers share one size,
        // that of the whole value.
        if (env_setting_word(net, &at, word, sizeof a) == ENV_SETTING_WORD_TOO_LONG) whole = 0;
    }
    // Only the first letter of the mode counts, so "host" and "h" are the same. j and d need an
    // argument; c may go without one, and h then takes the default port.
    const char m = mode[0];
    if (!whole || (m != 'h' && m != 'j' && m != 'c' && m != 'd') || ((m == 'j' || m == 'd') && !a[0])) {
        env_setting_refused("VOVUROV_NET", net, NETPLAY_NET_ENV_TEXT, "no session");
        return;
    }
    // The sockets send to dotted IPv4 text only; a host name is looked up when the session starts.
    if (m == 'j' && (strlen(a) > NETPLAY_ADDRESS_CHARS || (!os_udp_address_valid(a) && !os_udp_host_name_valid(a)))) {
        env_setting_refused("VOVUROV_NET", net, NETPLAY_JOIN_ENV_TEXT, "no session");
        return;
    }
    // A code or a tag is at most NETPLAY_TAG_CHARS characters: one cut short could pair with
    // someone else's.
    static_assert(NETPLAY_TAG_CHARS == 16, "the refusal's text names the length");
    if (m == 'c' && (strlen(a) > NETPLAY_TAG_CHARS || os_setting_has_blank_or_control(a))) {
        env_setting_refused("VOVUROV_NET", net, NETPLAY_CODE_ENV_TEXT, "no session");
        return;
    }
    // The tag the other player goes by: a whole tag or none (an escape or a line feed is no name).
    if (m == 'd' && !tag_form_valid(a, (u32)strlen(a))) {
        env_setting_refused("VOVUROV_NET", net, NETPLAY_DIRECT_ENV_TEXT, "no session");
        return;
    }
    choice->mode = m;
    choice->port = NETPLAY_DEFAULT_PORT;
    cstr_copy_bounded(choice->word, m == 'h' ? "" : a, sizeof choice->word);
    // The port is the second word for h and the third for j; c and d have none. mode is set by
    // now, so "h 90a" is refused but still hosts on 7777, and the return below keeps it to one
    // refusal.
    const char* port_word = m == 'h' ? a : m == 'j' ? b : "";
    u32 port = 0;
    if (port_word[0] && !env_setting_number(port_word, 0xFFFF, &port)) {
        env_setting_refused("VOVUROV_NET", net, NETPLAY_NET_ENV_TEXT, "port 7777");
        return;
    }
    if (port_word[0]) choice->port = (u16)port;
    // Words past the mode's own are never read: said, as any other part not taken.
    const u32 words = m == 'j' ? 3 : 2;
    // "h 7777 x" leaves x in b, "j name 7777 x" leaves it in rest. Either way the session still
    // starts with the words before it.
    if ((words == 2 ? b : rest)[0]) {
        char instead[32] = {};
        env_setting_instead_words(instead, sizeof instead, words);
        env_setting_refused("VOVUROV_NET", net, NETPLAY_NET_ENV_TEXT, instead);
    }
}

void netplay_setup(NetplaySession* s) { netplay_setup_with_resolver(s, nullptr); }

void netplay_setup_with_resolver(NetplaySession* s, const NetResolver* resolver) {
    NetplayEnvChoice choice;
    netplay_setup_read(s, &choice);
    switch (choice.mode) {
        case 'h': netplay_host(s, choice.port); break;
        case 'j': {
            char address[NETPLAY_ADDRESS_CHARS + 1];
            if (!os_udp_resolve(resolver, choice.word, address, sizeof address)) {
                // choice holds the address word alone, so the whole value is read again for the
                // WARN.
                char net[127];
                env_setting_read("VOVUROV_NET", net, sizeof net);
                env_setting_refused("VOVUROV_NET", net, NETPLAY_JOIN_ENV_TEXT, "no session");
                break;
            }
            if (strcmp(address, choice.word) != 0) QV_INFO("vovurov", NETPLAY_MSG_RESOLVED, (const char*)choice.word, (const char*)address);
            netplay_join(s, address, choice.port);
            break;
        }
        case 'c': netplay_quick_match(s, choice.word); break;
        case 'd': {
            char own[NETPLAY_TAG_CHARS];
            if (!vovurov_tag_env(own, sizeof own)) own[0] = 0;
            netplay_direct_start(s, own, choice.word, nullptr);
            break;
        }
        default: break;
    }
}

void netplay_set_choice(NetplaySession* s, i32 character, i32 colour, i32 stage, const char* own_tag) {
    s->own_character = character;
    s->own_colour = colour;
    s->own_stage = stage;
    netplay_set_text(s->own_tag, sizeof s->own_tag, own_tag);
    // A non-empty direct_tag makes netplay_poll send RENDEZVOUS_DIRECT while waiting, so it
    // follows the new tag where it is in use and stays empty elsewhere.
    if (s->direct_tag[0]) netplay_set_text(s->direct_tag, sizeof s->direct_tag, own_tag);
}

// Sends at once instead of waiting for the next repeat; netplay_poll's repeats then cover a lost
// datagram. Outside the choosing state the call does nothing.
void netplay_set_ready(NetplaySession* s, b32 ready) {
    if (s->state != NETPLAY_STATE_CHOOSING) return;
    s->own_ready = ready ? 1 : 0;
    netplay_send_choice(s);
}

void netplay_request_rematch(NetplaySession* s) {
    if (s->state != NETPLAY_STATE_ONLINE) return;
    // Stays set until the next netplay_match_start clears it together with the peer's flag.
    s->own_rematch = 1;
    netplay_send_message(s, NETPLAY_MSG_REMATCH);
}

// round stays as it is, so a peer still online in the same round accepts the choice sent here.
// peer_ready is not cleared: the peer may have gone back to choosing first, and what it sent still
// counts. Setting last_heard starts the timeout afresh.
void netplay_choose_anew(NetplaySession* s) {
    if (s->state != NETPLAY_STATE_ONLINE) return;
    s->state = NETPLAY_STATE_CHOOSING;
    s->own_ready = 0;
    s->own_rematch = 0;
    s->last_heard = s->tick;
    netplay_send_choice(s);
}

// Both sides must reach the same stage without another message, so the values are ordered by
// player, not by own and peer. Player 0 with character 3 and stage 1, and player 1 with character
// 2 and stage 4, add up to 10; that is even, so both sides take stage 1.
i32 netplay_pick_stage(const NetplaySession* s, i32 local_player) {
    i32 stage[2], character[2];
    const i32 lp = local_player ? 1 : 0;
    stage[lp] = s->own_stage;
    character[lp] = s->own_character;
    stage[1 - lp] = s->peer_stage;
    character[1 - lp] = s->peer_character;
    if (stage[0] == stage[1]) return stage[0];
    return stage[(u32)(character[0] + character[1] + stage[0] + stage[1]) % 2];
}

void netplay_match_start(NetplaySession* s, i32 local_player) {
    const i32 lp = local_player ? 1 : 0;
    rollback_core_init(&s->rollback, lp, NETPLAY_INPUT_DELAY, 0, netplay_pick_stage(s, lp));
    s->rollback.live.fighters[lp].character = s->own_character;
    s->rollback.live.fighters[1 - lp].character = s->peer_character;
    // Must be read before state changes on the next line. It makes netplay_poll repeat the choice
    // to a peer that may not have started yet.
    s->round_from_choosing = s->state == NETPLAY_STATE_CHOOSING;
    s->state = NETPLAY_STATE_ONLINE;
    s->acknowledged = -1;
    s->round++;
    s->last_heard = s->tick;
    s->own_advantage = s->peer_advantage = 0;
    s->advantage_sum = s->advantage_samples = s->pending_wait = 0;
    s->newest_checksum_frame = -1;
    s->newest_compared_frame = -1;
    s->own_rematch = s->peer_rematch = 0;
    s->own_ready = s->peer_choice_seen = s->peer_ready = 0;
    // Frame -1 marks an empty slot, so no checksum of the last round can pass for a frame of this
    // one.
    for (NetplayChecksum& c : s->checksums) c = {-1, 0};
    QV_INFO("vovurov", NETPLAY_MSG_MATCH_START, lp + 1);
}

void netplay_take_checksum(NetplaySession* s) {
    RollbackRing* rb = &s->rollback;
    // Takes the frame after the last confirmed one, rounded down to the interval: were that 30,
    // confirmed 64 would give 65 and then 60. Nothing is taken while a misprediction is
    // outstanding, as the stored states may still change, nor twice for one frame.
    const i32 c = rollback_confirmed_frame(rb) + 1;
    const i32 f = c - c % NETPLAY_CHECKSUM_INTERVAL;
    if (f <= s->newest_checksum_frame || f <= 0 || rb->mispredicted >= 0) return;
    const MatchState* state = rollback_state_at(rb, f);
    if (!state) return;
    const u32 sum = sim_checksum(state);
    if (sum == 0) return;
    s->checksums[f % NETPLAY_CHECKSUMS] = {f, sum};
    s->newest_checksum_frame = f;
}

void netplay_check_desync(NetplaySession* s, i32 frame, u32 checksum) {
    // A negative frame is ruled out before it serves as an index. The slot must hold this very
    // frame: one not recorded here yet leaves newest_compared_frame alone, so a later repeat from
    // the peer can still be compared. The last test keeps repeats from being counted again.
    if (frame < 0 || s->checksums[frame % NETPLAY_CHECKSUMS].frame != frame || frame <= s->newest_compared_frame) {
        return;
    }
    s->checksums_compared++;
    s->newest_compared_frame = frame;
    const u32 mine = s->checksums[frame % NETPLAY_CHECKSUMS].checksum;
    if (mine != checksum) {
        s->desync_count++;
        QV_ERROR("vovurov", NETPLAY_MSG_DESYNC, frame, fmt_hex(mine), fmt_hex(checksum));
    }
}

void netplay_transmit(NetplaySession* s, const u8* bytes, u32 length) {
    // The route is chosen as the bytes leave, so a datagram that was in the delay queue when
    // relaying began goes through the relay.
    if (s->relaying) {
        u8 wrapped[RENDEZVOUS_RELAY_MAX];
        const u32 n = rendezvous_write_relay(s, bytes, length, wrapped);
        os_udp_send(s->socket, s->rendezvous_address, s->rendezvous_port, wrapped, (i32)n);
        return;
    }
    os_udp_send(s->socket, s->peer_address, s->peer_port, bytes, (i32)length);
}

void netplay_send_packet(NetplaySession* s, const PacketWriter* w) {
    // With no socket or no known way to the peer the message is dropped without a log; a host has
    // no peer port until a hello arrives.
    if (!s->socket || (s->peer_port == 0 && !s->relaying) || w->length == 0) return;
    // Jitter alone does not bring in the queue: it takes a lag or a loss.
    if (s->test_lag <= 0 && s->test_loss <= 0) {
        netplay_transmit(s, w->buffer, w->length);
        return;
    }
    const u32 r = rng_mulberry32(&s->test_random);
    // With loss 10 the remainders 0 to 9 are dropped, so 0 loses none and 100 loses all. A full
    // queue drops the datagram too.
    if ((i32)(r % 100) < s->test_loss || s->delayed_count >= NETPLAY_DELAYED_MAX) return;
    i32 j = 0;
    // For jitter 3 the remainder by 7 is 0 to 6, and less 3 it is -3 to 3. With lag 2 the delay
    // could then be -1, which is raised to 0 below and leaves at the next flush.
    if (s->test_jitter != 0) j = (i32)(rng_mulberry32(&s->test_random) % (u32)(2 * s->test_jitter + 1)) - s->test_jitter;
    i32 delay = s->test_lag + j;
    if (delay < 0) delay = 0;
    NetplayDelayed* d = &s->delayed[s->delayed_count++];
    d->due_tick = delay + s->tick;
    d->length = w->length < NETPLAY_PACKET_MAX ? w->length : NETPLAY_PACKET_MAX;
    memcpy(d->bytes, w->buffer, d->length);
}

void netplay_flush_delayed(NetplaySession* s) {
    u32 keep = 0;
    for (u32 i = 0; i < s->delayed_count; i++) {
        if (s->delayed[i].due_tick <= s->tick) {
            netplay_transmit(s, s->delayed[i].bytes, s->delayed[i].length);
        } else {
            // Closes the gaps in place and keeps the order. keep never passes i, so no entry is
            // overwritten before it is looked at: with 0 and 2 of four due, 1 moves to 0 and 3 to
            // 1.
            if (keep != i) s->delayed[keep] = s->delayed[i];
            keep++;
        }
    }
    s->delayed_count = keep;
}

b32 netplay_from_peer(const NetplaySession* s, const char* address, u16 port) {
    // While hosting or connecting any sender passes here, and netplay_verify_peer decides on its
    // greeting. Port 0 stands for an unknown source port and matches by address alone. The
    // rendezvous address counts as the peer's while relaying.
    const b32 has_peer = s->state == NETPLAY_STATE_JOINING || s->state == NETPLAY_STATE_ONLINE ||
                         s->state == NETPLAY_STATE_CHOOSING;
    if (!has_peer) return 1;
    if (cstr_equal(address, s->peer_address) && (port == 0 || port == s->peer_port)) return 1;
    return s->relaying && cstr_equal(address, s->rendezvous_address) && (port == 0 || port == s->rendezvous_port);
}

static void netplay_leave_rule(NetplaySession* s) {
    // Tells a goodbye from a timeout, as both end in the disconnected state. The socket stays open
    // until netplay_close.
    s->peer_left = 1;
    s->state = NETPLAY_STATE_DISCONNECTED;
    QV_INFO("vovurov", NETPLAY_MSG_LEFT);
}

void netplay_handle_packet(NetplaySession* s, const u8* data, u32 length, const char* address, u16 port) {
    const u8 type = netplay_packet_type(data, length);
    if (type == 0) return;
    // Once the peer is known, a datagram from anyone else changes nothing.
    if (!netplay_from_peer(s, address, port)) return;
    PacketReader r = {data, length, NETPLAY_HEADER_SIZE, 0};
    const b32 greeting = type == NETPLAY_MSG_HELLO || type == NETPLAY_MSG_WELCOME;
    u32 port_field = 0;
    switch (s->state) {
        case NETPLAY_STATE_CONNECTING:
            if (greeting && netplay_verify_peer(s, &r, &port_field, 1)) {
                // A greeting that came over loopback shows the peer runs on this machine. Its
                // address and port are changed to match, or netplay_from_peer would turn away what
                // it sends next.
                if (!s->relaying && s->same_address_port && strncmp(address, "127", 3) == 0) {
                    netplay_set_text(s->peer_address, sizeof s->peer_address, NETPLAY_LOOPBACK);
                    s->peer_port = s->same_address_port;
                }
                netplay_match_start(s, s->assigned_player);
                QV_INFO("vovurov", NETPLAY_MSG_CONNECTED, s->relaying ? "through the relay" : "directly");
                // A hello is answered because its sender may not have heard this side yet. A
                // welcome is not, so two games cannot go on answering each other.
                if (type == NETPLAY_MSG_HELLO) netplay_send_message(s, NETPLAY_MSG_WELCOME);
            }
            return;
        case NETPLAY_STATE_HOSTING:
            if (type == NETPLAY_MSG_HELLO && netplay_verify_peer(s, &r, &port_field, 1)) {
                netplay_set_text(s->peer_address, sizeof s->peer_address, address);
                // The welcome goes back where the hello came from.
                s->peer_port = port ? port : (u16)port_field;
                // The host is player 0 and the joining side player 1. The two must differ, as each
                // side keeps its own inputs under its number.
                netplay_match_start(s, 0);
                netplay_send_message(s, NETPLAY_MSG_WELCOME);
                s->last_heard = s->tick;
            }
            return;
        case NETPLAY_STATE_JOINING:
            if (type == NETPLAY_MSG_WELCOME && netplay_verify_peer(s, &r, &port_field, 1)) netplay_match_start(s, 1);
            return;
        case NETPLAY_STATE_CHOOSING:
            // A choice renews last_heard itself, and does so only when its round fits. Other
            // messages, such as late inputs of the last match, merely show that the peer is alive.
            if (type == NETPLAY_MSG_CHOICE) {
                netplay_receive_choice(s, &r);
            } else if (type == NETPLAY_MSG_LEAVE) {
                netplay_leave_rule(s);
            } else {
                s->last_heard = s->tick;
            }
            return;
        case NETPLAY_STATE_ONLINE:
            if (type == NETPLAY_MSG_HELLO) {
                // The peer may still be joining because the first welcome was lost, so it gets
                // another; the running match is not restarted.
                netplay_send_message(s, NETPLAY_MSG_WELCOME);
                s->last_heard = s->tick;
            } else if (type == NETPLAY_MSG_CHOICE) {
                netplay_receive_choice(s, &r);
            } else {
                s->last_heard = s->tick;
                if (type == NETPLAY_MSG_REMATCH) s->peer_rematch = 1;
                if (type == NETPLAY_MSG_LEAVE) netplay_leave_rule(s);
                if (type == NETPLAY_MSG_INPUTS) netplay_receive_inputs(s, &r);
            }
            return;
        default: return;
    }
}

void netplay_drain(NetplaySession* s) {
    u8 buf[NETPLAY_PACKET_MAX];
    char from[64];
    // The cap keeps a busy socket from holding up the tick; what is left waits for the next poll.
    // Rendezvous datagrams share this socket and are told apart by their magic.
    for (i32 i = 0; i < NETPLAY_DRAIN_MAX; i++) {
        u16 from_port = 0;
        const u32 n = os_udp_recv_from(s->socket, buf, sizeof buf, from, sizeof from, &from_port);
        if (n == 0) break;
        if (n > 5 && memcmp(buf, RENDEZVOUS_MAGIC, 4) == 0) {
            rendezvous_handle(s, buf, n, from, from_port);
            continue;
        }
        netplay_handle_packet(s, buf, n, from, from_port);
    }
}

static void netplay_disconnect(NetplaySession* s) {
    s->state = NETPLAY_STATE_DISCONNECTED;
    QV_WARN("vovurov", NETPLAY_MSG_STOPPED_ANSWERING);
}

// Half the mean difference of the two sides' advantages over 30 ticks, as waits of at most 4 ticks
// taken every other tick. 1 when this tick waits.
static b32 netplay_time_sync(NetplaySession* s) {
    // Being 2 ahead here and -2 there adds 4 a tick, 120 over 30 ticks, and 120 / 60 gives 2
    // waits. The other side reaches -2 and takes none, so the side in front alone slows down.
    s->advantage_sum += s->own_advantage - s->peer_advantage;
    s->advantage_samples++;
    if (s->advantage_samples >= 30) {
        const i32 w = s->advantage_sum / 60;
        if (w >= 1 && s->pending_wait == 0) s->pending_wait = w < 4 ? w : 4;
        s->advantage_sum = s->advantage_samples = 0;
    }
    if (s->pending_wait > 0 && s->tick % 2 == 0) {
        s->waits_taken++;
        s->pending_wait--;
        return 1;
    }
    return 0;
}

i32 netplay_poll(NetplaySession* s, VovurovInput local_input) {
    // Raised before anything else, so a new session's first poll runs at tick 1, where the joining
    // hello is due at once.
    s->tick++;
    if (s->socket) {
        netplay_flush_delayed(s);
        netplay_drain(s);
    }
    RollbackRing* rb = &s->rollback;
    // Registers again from time to time during play, as the quiet rule below may still turn to the
    // relay.
    if ((s->state == NETPLAY_STATE_ONLINE || s->state == NETPLAY_STATE_CHOOSING) && s->rendezvous_port &&
        s->tick % RENDEZVOUS_REFRESH_EVERY == 0) {
        rendezvous_send(s, RENDEZVOUS_REGISTER);
    }
    switch (s->state) {
        case NETPLAY_STATE_WAITING:
            if (s->tick % RENDEZVOUS_REGISTER_EVERY == 1) {
                rendezvous_send(s, s->direct_tag[0] ? RENDEZVOUS_DIRECT : RENDEZVOUS_REGISTER);
            }
            return 0;
        case NETPLAY_STATE_CONNECTING:
            if (s->tick - s->connect_start > RENDEZVOUS_RELAY_AFTER_TICKS && rendezvous_start_relay(s)) {
                QV_INFO("vovurov", RENDEZVOUS_MSG_NO_ROUTE, RENDEZVOUS_RELAY_AFTER_TICKS / 60);
            }
            if (s->tick % RENDEZVOUS_REGISTER_EVERY == 1) rendezvous_send(s, RENDEZVOUS_REGISTER);
            if (s->tick % 5 == 0) {
                netplay_send_message(s, NETPLAY_MSG_HELLO);
                // The extra hello tries a peer on this same machine. It needs netplay_send_to
                // because peer_address still names the other route.
                if (!s->relaying && s->same_address_port) {
                    netplay_send_to(s, NETPLAY_LOOPBACK, s->same_address_port, NETPLAY_MSG_HELLO);
                }
            }
            return 0;
        case NETPLAY_STATE_JOINING:
            // Goes out at ticks 1, 31, 61 and so on until a welcome arrives or the session is
            // closed; joining has no time limit here.
            if (s->tick % 30 == 1) netplay_send_message(s, NETPLAY_MSG_HELLO);
            return 0;
        case NETPLAY_STATE_CHOOSING:
            if (s->tick - s->last_choice_sent >= 5) netplay_send_choice(s);
            if (s->tick - s->last_heard > NETPLAY_TIMEOUT_TICKS) {
                netplay_disconnect(s);
                return 0;
            }
            // Each side starts by itself as soon as it knows both are ready, so one may be online
            // while the other is still choosing.
            if (s->own_ready && s->peer_ready) {
                netplay_match_start(s, rb->local_player);
                return 1;
            }
            return 0;
        case NETPLAY_STATE_ONLINE: {
            // Covers a peer that missed the last ready: the choice is repeated until an input of
            // the new round, past the frames of the input delay, has come from it.
            if (s->round_from_choosing && rb->newest[rollback_peer_index(rb)] < rb->input_delay &&
                s->tick - s->last_choice_sent >= 5) {
                netplay_send_choice(s);
            }
            // Stands before the timeout test: moving last_heard gives the relay a full timeout of
            // its own before the peer is given up.
            if (s->rendezvous_port && !s->relaying && s->tick - s->last_heard > RENDEZVOUS_QUIET_TICKS) {
                s->last_heard = s->tick;
                rendezvous_start_relay(s);
                QV_INFO("vovurov", RENDEZVOUS_MSG_QUIET);
            }
            if (s->tick - s->last_heard > NETPLAY_TIMEOUT_TICKS) {
                netplay_disconnect(s);
                return 0;
            }
            // With a delay of 2 at frame 10, input is added until the newest is for frame 12. If
            // the last tick did not advance, this keeps local inputs from running further ahead.
            if (rb->newest[rb->local_player] - rb->current_frame < rb->input_delay) {
                rollback_add_local_input(rb, local_input);
            }
            // Sent before a wait is decided, so a waiting tick still carries the acknowledgement
            // and the inputs the peer lacks.
            netplay_send_inputs(s);
            if (netplay_time_sync(s)) {
                // A waiting tick advances no new frame, but what late remote inputs changed is
                // still simulated again.
                rollback_resimulate(rb);
                return 1;
            }
            const i32 stepped = rollback_advance(rb);
            netplay_take_checksum(s);
            return stepped;
        }
        default: return 0;
    }
}
