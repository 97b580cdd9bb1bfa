// The identity service's client: signs the player in (a code confirmed outside
// the game, polled every 2 seconds), renames, renews a certificate with less
// than 7 days left, and withdraws a running sign-in. Five signed JSON requests
// ("/api/begin", "/api/poll", "/api/renew", "/api/rename", "/api/cancel"),
// each posted with the device key's signature of the exact body in
// "x-seal-sig"; one request in flight at a time, polled once per frame.
//
//   seal_load(&game->seal); seal_renew_if_due(&game->seal);   // at start
//   seal_begin(&game->seal, "ALICE");                          // sign-in screen
//   each frame: seal_poll(&game->seal, dt);                    // drives the state
//   if (const char* why = seal_error_text(game->seal.state)) show(why);
//
// The service is found at VOVUROV_SEAL_ORIGIN (at most 126 characters) or the
// build's default origin. Replies are outside input: a body above
// SEAL_REPLY_MAX bytes counts as no reply, and everything kept is cut to the
// identity state's fields. The poll timer is frame seconds as a float, so this
// sits outside the integer-only netplay library. Main lane only.
#pragma once

#include "qv/src/lib/base.h"

struct VovurovSealState;
struct VovurovSealReply;

// Built-in default origin of the identity service (an https origin), a build setting.
#ifndef VOVUROV_SEAL_ORIGIN_DEFAULT
#define VOVUROV_SEAL_ORIGIN_DEFAULT "https://seal.invalid"
#endif

// Request kinds (VovurovSealState.request_kind).
enum SealRequestKind : i32 {
    SEAL_REQUEST_NONE = 0,
    SEAL_REQUEST_BEGIN = 1,
    SEAL_REQUEST_POLL = 2,
    SEAL_REQUEST_RENAME = 3,
    SEAL_REQUEST_RENEW = 4,
    SEAL_REQUEST_CANCEL = 5,
};

#define SEAL_REQUEST_TIMEOUT_S 8
#define SEAL_POLL_EVERY_S 2.0f
#define SEAL_RENEW_WITHIN_S 604800  // 7 days
#define SEAL_RENEW_RETRY_S 60
#define SEAL_REPLY_MAX 16384  // bytes of a reply body; a longer one counts as no reply
#define SEAL_ORIGIN_CHARS 126
#define SEAL_QR_MAX 57

#define SEAL_MSG_CODE_LAPSED "seal: the code lapsed"
#define SEAL_MSG_AWAITING "seal: awaiting Discord at %"
#define SEAL_MSG_NO_ANSWER "seal: no answer from the seal Worker (%)"
#define SEAL_MSG_UNBOUND "seal: this device is no longer bound"

// What VOVUROV_SEAL_ORIGIN must hold (its refusal names it).
#define SEAL_ORIGIN_ENV_TEXT "an http:// or https:// address of at most 126 characters, without spaces"
// The service origin: VOVUROV_SEAL_ORIGIN when it is such an address; the default when it is
// unset or longer than 126 characters; empty (no request starts) for a value of another form. A
// value not taken is refused once in the run's log (env_setting.h).
void seal_origin(char out[SEAL_ORIGIN_CHARS + 1]);
// Posts one signed request (a request in flight is cancelled and released first).
void seal_api_post(VovurovSealState* state, i32 kind, const char* path, const char* body);
// Signs in under name (1 to 12 of A-Z and 0-9; empty for a registered player): state beginning.
void seal_begin(VovurovSealState* state, const char* name);
// Renames a certified device: state renaming.
void seal_rename(VovurovSealState* state, const char* name);
// Renews the certificate: state renewing.
void seal_renew(VovurovSealState* state);
// Withdraws a running sign-in.
void seal_cancel(VovurovSealState* state);
// Once per frame with the frame time.
void seal_poll(VovurovSealState* state, f32 frame_seconds);
// Applies the reply (null: none) of a finished request of kind.
void seal_handle_reply(VovurovSealState* state, i32 kind, const VovurovSealReply* reply);
// seal_renew when a tag is held and it expires within 7 days.
void seal_renew_if_due(VovurovSealState* state);
// Why a sign-in failed, for the failure states; null for the others.
const char* seal_error_text(i32 state);
