// Presence and name checks: two small clients of the rendezvous service, each
// with a UDP socket of its own, serving the front end outside any match.
//
//   presence_poll(&game->presence, profile_tag, presence_status_for_session(&game->net, local_screen),
//                 &game->seal, dt);                       // every frame
//   i32 st = presence_status_of(&game->presence, "BOB#202");  // -1 offline or not watched
//   namecheck_start(&check, peer_tag); each frame: namecheck_poll(&check, dt); check.verdict
//
// The presence client tells the service, while this device is signed in for the
// profile's tag, which tag is online and what it is doing (a signed "VXHERE"
// block), and asks for the presence of up to 20 watched tags. A name check asks
// for one verdict: fit, refused or none (after 3 seconds of resends).
// Answers count only from the service's own address and port and with the
// current nonce (drawn from the system's random source). Clocks are frame
// seconds as floats, so this lives outside the integer-only netplay library.
// Main lane only.
#pragma once

#include "qv/src/lib/base.h"

struct UdpSlot;
struct NetplaySession;
struct VovurovSealState;

#define PRESENCE_WATCHED_MAX 20
#define PRESENCE_TAG_CHARS 16
#define PRESENCE_BUFFER_SIZE 528
#define PRESENCE_SIZE 23
#define PRESENCE_SIGNED_SIZE (23 + 176)
#define PRESENCE_BLOCK_SIZE 23
#define PRESENCE_QUERY_HEADER_SIZE 11
#define PRESENCE_ANSWER_HEADER_SIZE 14
#define PRESENCE_READS_PER_POLL 16
#define PRESENCE_SEND_EVERY_S 10.0f
#define PRESENCE_QUERY_EVERY_S 5.0f
#define PRESENCE_NEVER_S -1000.0f
#define NAMECHECK_SIZE 26
#define NAMECHECK_VERDICT_SIZE 11
#define NAMECHECK_GIVE_UP_S 3.0f
#define NAMECHECK_RESEND_S 0.5f

// Presence status values.
enum PresenceStatus : i32 {
    PRESENCE_OFFLINE = -1,  // a lookup of a tag not watched or not online
    PRESENCE_IDLE = 0,
    PRESENCE_LOOKING = 1,       // hosting, joining, waiting or connecting
    PRESENCE_ONLINE_MATCH = 2,  // an online match or its choosing step
    PRESENCE_LOCAL_MATCH = 3,
};

// Name check verdicts.
enum NameVerdict : i32 {
    NAME_VERDICT_FIT = 0,
    NAME_VERDICT_REFUSED = 1,
    NAME_VERDICT_NONE = 2,
    NAME_VERDICT_PENDING = 3,
};

#define NAMECHECK_MSG_DECIDED "name check: % %"

struct PresenceClient {
    UdpSlot* socket;  // opened on first use and kept
    char service_address[64];
    u16 service_port;
    f32 clock;  // sum of the frame times given to presence_poll
    f32 last_presence_sent;
    f32 last_query_sent;
    i32 last_status;
    i32 query_wanted;  // raised by the caller in every frame it wants answers; cleared by presence_poll
    u32 query_nonce;
    i32 watched_count;  // 0 to 20
    char watched[PRESENCE_WATCHED_MAX][PRESENCE_TAG_CHARS + 1];
    u32 online_mask;  // bit i: watched tag i is online
    u8 statuses[PRESENCE_WATCHED_MAX];
};

struct NameCheck {
    UdpSlot* socket;
    char name[PRESENCE_TAG_CHARS + 1];
    u32 nonce;
    i32 verdict;  // NAME_VERDICT_*
    f32 clock;    // seconds since the check started
    f32 last_sent;
    char service_address[64];
    u16 service_port;
};

// Once per frame: presence while signed in for own_tag, queries while wanted, answers.
void presence_poll(PresenceClient* c, const char* own_tag, i32 status, VovurovSealState* identity, f32 dt);
// Sends a presence (RENDEZVOUS_PRESENCE) of tag and status, signed when identity holds a valid
// certificate for tag, or (any other type) a query for the watched tags.
void presence_send(PresenceClient* c, u8 type, const char* tag, i32 status, VovurovSealState* identity);
// Builds what presence_send sends into out (PRESENCE_BUFFER_SIZE bytes); its length.
u32 presence_write(const PresenceClient* c, u8 type, const char* tag, i32 status, VovurovSealState* identity,
                   u8* out);
// Takes one datagram from address:port; 1 when it was a complete answer to the current query.
b32 presence_take_answer(PresenceClient* c, const u8* data, u32 length, const char* address, u16 port);
// The status of a watched tag that is online (values above 3 read as 0), else -1.
i32 presence_status_of(const PresenceClient* c, const char* tag);
// The local player's status: from the session's state, else 3 on the local match screen, else 0.
i32 presence_status_for_session(const NetplaySession* s, b32 local_match_screen);
// 1 unless the status is -1 or 2.
b32 presence_can_challenge(i32 status);
// 1 when the text contains '#'.
b32 tag_has_number(const char* text);
// 1 when identity holds a valid certificate and its tag equals the profile's tag.
b32 seal_is_signed_in(const VovurovSealState* identity, const char* profile_tag);

// Starts a check of name (at most 16 characters): verdict pending, or none when no socket opens.
void namecheck_start(NameCheck* check, const char* name);
// Sends the 26-byte request.
void namecheck_send(NameCheck* check);
// Takes one datagram from address:port; 1 when it was the service's verdict on this check (set).
b32 namecheck_take_verdict(NameCheck* check, const u8* data, u32 length, const char* address, u16 port);
// Once per frame while pending: answers, resends every 0.5 s, no verdict after 3 s; a decided check
// logs "name check: % %" and closes its socket.
void namecheck_poll(NameCheck* check, f32 dt);
// Closes *slot when set and clears it.
void udp_close_slot(UdpSlot** slot);
