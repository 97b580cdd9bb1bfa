// WebSocket client over plain TCP or TLS: long-lived message channels to a server.
//
//   WsConnectDesc d = {};
//   d.url = "wss://chat.example.org/live";
//   WsClient* ws = os_ws_connect(&d);                 // null: bad URL, runtime down, pool exhausted
//   // once per frame:
//   if (os_ws_state(ws) == WS_STATE_OPEN) os_ws_send_text(ws, "hello", 5);
//   WsMessage m;
//   while (os_ws_recv(ws, &m, &allocator)) use(m.kind, m.data, m.length);
//   if (os_ws_state(ws) >= WS_STATE_CLOSED) os_ws_close(ws);
//
// Nothing blocks the caller: name resolution runs on the resolver thread,
// connecting, TLS, the upgrade exchange, frame reading and sending on the
// network workers. There are no time-outs and no automatic pings; pings from
// the server are answered. A client is a pooled OsHandle of kind
// OS_HANDLE_WEBSOCKET. Nothing is logged: failures after the object exists
// show as state 4.
//
// The URL, the subprotocol and the extra header names and values must not
// contain CR or LF: such a connect is refused (it would inject header lines).
#pragma once

#include <pthread.h>

#include "qv/src/lib/base.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/net/os_net.h"
#include "qv/src/os/net/os_resolve.h"

struct Allocator;

// Values of os_ws_state and WsClient.state.
enum WsState : u32 {
    WS_STATE_CONNECTING = 0,
    WS_STATE_OPEN = 1,
    WS_STATE_CLOSED = 3,
    WS_STATE_FAILED = 4,
};

// Frame opcodes.
enum WsOpcode : u8 {
    WS_OP_CONTINUATION = 0,
    WS_OP_TEXT = 1,
    WS_OP_BINARY = 2,
    WS_OP_CLOSE = 8,
    WS_OP_PING = 9,
    WS_OP_PONG = 10,
};

// Values of WsMessage.kind and of the inbox records.
enum WsMessageKind : u32 {
    WS_MESSAGE_TEXT = 1,
    WS_MESSAGE_BINARY = 2,
};

// Address reservation of the message assembly buffer and of the inbox.
#define WS_BUFFER_RESERVE 268435456ull
// Bytes of an inbox record in front of its payload: u32 length (little-endian), u8 kind.
#define WS_INBOX_RECORD_HEADER 5u
// Largest frame header a client writes: 10 bytes of header and length, 4 of masking key.
#define WS_MAX_FRAME_OVERHEAD 14u

// Read only during the connect call.
struct WsConnectDesc {
    const char* url;            // "ws://" or "wss://" ("http://" and "https://" as well)
    const HttpHeader* headers;  // extra request headers, in order
    u32 header_count;
    const char* protocol;       // subprotocol; null or empty for none
    u32 skip_cert_check;        // 1: "wss://" accepts any server certificate
    const NetResolver* resolver;  // host-name lookup; must outlive the connect; null = default: the
                                  // system's resolver
};

// Filled by os_ws_recv.
struct WsMessage {
    u32 kind;    // a WsMessageKind
    u8* data;    // caller's allocator; null when length is 0 or the allocation failed
    u32 length;
};

// Body of a kind-9 OsHandle. Fields the workers change are atomic.
struct WsClient {
    u32 state;                   // a WsState (atomic)
    u32 upgraded;                // 1 once the upgrade response was accepted
    char expected_accept[32];    // the accept value the server must return (28 characters and NUL)
    u8* upgrade_request;         // the upgrade request bytes (page allocation)
    u32 upgrade_request_len;
    u8* msg_buf;                 // reservation assembling a fragmented message
    u64 msg_committed;
    u64 msg_capacity;
    u32 msg_len;                 // bytes assembled
    u8 msg_opcode;               // opcode of the message being assembled (1 text, 2 binary)
    u32 msg_open;                // 1 while a message is being assembled
    pthread_mutex_t inbox_lock;  // guards the inbox
    u8* inbox;                   // reservation of complete messages (inbox records)
    u64 inbox_committed;
    u64 inbox_capacity;
    u32 inbox_write;             // bytes written to inbox
    u32 inbox_read;              // bytes already taken by os_ws_recv
    NetConn conn;                // its reference count is the WebSocket's
    NetIoContext* io;            // the connection's I/O context (atomic)
    ResolveBlock resolve;
    i32 connect_timeout_s;       // 0: the lookup uses 30 s and the connect the system default
};

static_assert(offsetof(WsClient, io) == offsetof(WsClient, conn) + sizeof(NetConn),
              "io directly follows the connection record");

// One parsed frame; payload points into the parsed bytes (unmasked in place).
struct WsFrame {
    u32 fin;
    u32 opcode;
    u32 masked;
    u64 payload_length;
    u8* payload;
};

// ---------------------------------------------------------------------------
// Client

// A connecting client, or null before the object exists: null or empty URL, another scheme, CR or
// LF in the URL, protocol or a header, runtime down, pool exhausted, buffers not reserved. Later
// failures show as state 4. Any thread.
WsClient* os_ws_connect(const WsConnectDesc* desc);
// The WsState; 4 for null, another kind, or a failed connection.
u32 os_ws_state(WsClient* ws);
// Queues one final masked text frame; 1 when queued, 0 for null or on failure (the connection is
// then failed). A negative length, or null data with a positive length, returns 0 and sends nothing.
b32 os_ws_send_text(WsClient* ws, const char* data, i32 length);
// The same for a binary frame.
b32 os_ws_send_binary(WsClient* ws, const char* data, i32 length);
// Takes the oldest received message: kind and length filled, the payload copied into allocator
// memory (alignment 16, zero-filled). 1 when one was taken; 0 when none is waiting, or for a null
// client, out or allocator.
b32 os_ws_recv(WsClient* ws, WsMessage* out, Allocator* allocator);
// Ends the caller's ownership: an open client sends a close frame first, then everything running
// stops. The handle must not be used again. Ignored for null or another kind.
void os_ws_close(WsClient* ws);

// ---------------------------------------------------------------------------
// Internal to the client's source (exposed for tests)

// Sends one final masked frame of the opcode. 1 when queued; 0 otherwise (conn.failed set).
b32 ws_send_frame(WsClient* ws, u32 opcode, const void* data, u32 length);
// Writes a frame into out (room for length + 14 bytes); key null writes it unmasked. Returns the
// frame's size.
u32 ws_write_frame(u8* out, u32 fin, u32 opcode, const u8* key, const void* payload, u32 length);
// Parses the frame at the start of bytes: its size when complete (a masked payload is unmasked in
// place then, and only then), 0 when more bytes are needed, -1 on a protocol error.
i64 ws_parse_frame(u8* bytes, u64 available, WsFrame* out);
// Examines the upgrade response in bytes: 0 while incomplete, 1 once decided (opened, or failed).
b32 ws_check_upgrade(WsClient* ws, const u8* bytes, u32 length);
// Takes every complete frame of the received stream from io->frame_offset on.
void ws_read_frames(WsClient* ws, u8* bytes, u32 length);
// Appends a complete message to the inbox; dropped silently when it does not fit.
void ws_inbox_push(WsClient* ws, u32 kind, const u8* payload, u32 length);
// Releases everything the client holds and returns its slot.
void ws_free(WsClient* ws);
