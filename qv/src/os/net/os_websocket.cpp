/*
 * Runs the client side of WebSocket connections: sends the HTTP upgrade request, checks the
 * answer, then turns messages into masked frames and received frames into messages. os_ws_connect
 * builds the object and starts name resolution; after that, completions enter through
 * ws_on_completion, which picks the connect, receive or send step. Received bytes go through
 * ws_check_upgrade until it accepts, then through ws_read_frames, which assembles messages in
 * msg_buf and puts them in the inbox for os_ws_recv. send_lock guards the plain send queue,
 * inbox_lock the inbox. The reference count decides when ws_free runs.
 */
#include "qv/src/os/net/os_websocket.h"

#include <string.h>
#include <sys/random.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/crypto/sha1.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/net/os_tls.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

// Messages.
#define WS_MSG_REQUEST_SIZE "ws_build_request: request is % bytes, % were reserved"

// Kept in lower case with its colon, because ws_check_upgrade lowers only the received bytes
// before comparing. The length below is the 21 characters without the NUL and must change with the
// text.
static const char k_accept_header[] = "sec-websocket-accept:";
#define WS_ACCEPT_HEADER_LEN 21u

// ---------------------------------------------------------------------------
// Small helpers

static b32 ws_cas_state(WsClient* ws, u32 from, u32 to) {
    // from is this function's own copy, so the value the swap may write back on failure never
    // reaches the caller.
    return atomic_cas(&ws->state, &from, to);
}

// Leaves state as it is: os_ws_state looks at conn.failed first, so the flag outranks any state,
// even an open one.
static void ws_fail(WsClient* ws) { atomic_store_release(&ws->conn.failed, 1); }

// Steps back from the body to the handle that contains it, the inverse of ws_of. It holds only for
// a WsClient that lives inside an OsHandle.
static OsHandle* ws_handle(WsClient* ws) { return (OsHandle*)(void*)((u8*)ws - offsetof(OsHandle, body)); }
static WsClient* ws_of(OsHandle* h) { return os_handle_body<WsClient>(h); }

static b32 ws_valid(WsClient* ws) {
    return ws && atomic_load_acquire(&ws_handle(ws)->kind) == OS_HANDLE_WEBSOCKET;
}

// A null string counts as having neither character, so optional fields such as the subprotocol can
// be passed unchecked.
static b32 ws_has_crlf(const char* s) {
    for (; s && *s; s++) {
        if (*s == '\r' || *s == '\n') return 1;
    }
    return 0;
}

static char ws_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

static u64 ws_tick_ms() { return os_time_ns() / 1000000ull; }

// Fills n bytes from the system's random source; 0 when it could not deliver them all.
static b32 ws_random(u8* out, u32 n) {
    // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
    // written. On an error out may be partly filled, and the caller must replace all of it.
    u32 done = 0;
    while (done < n) {
        ssize_t r = getrandom(out + done, n - done, 0);
        if (r <= 0) return 0;
        done += (u32)r;
    }
    return 1;
}

static void ws_release_ref(WsClient* ws) {
    // The subtraction returns the new count, so exactly the release that reaches zero frees the
    // client. ws must not be touched after this call unless the caller holds another reference.
    if (atomic_sub_fetch(&ws->conn.refs, 1) == 0) ws_free(ws);
}

// The peer ended the stream: an open client is closed, one not yet open failed.
static void ws_peer_ended(WsClient* ws) {
    // Both steps are compare-and-swap, so a client that is already closed or failed keeps its
    // state.
    if (!ws_cas_state(ws, WS_STATE_OPEN, WS_STATE_CLOSED)) ws_cas_state(ws, WS_STATE_CONNECTING, WS_STATE_FAILED);
}

// ---------------------------------------------------------------------------
// Frames

u32 ws_write_frame(u8* out, u32 fin, u32 opcode, const u8* key, const void* payload, u32 length) {
    // The top bit of the second byte says that a key follows; the low seven bits hold the length
    // or a marker for a longer length field.
    u32 mask_bit = key ? 128u : 0u;
    u32 n = 0;
    out[n++] = (u8)((fin ? 128u : 0u) + (opcode & 15u));
    // The shortest length form is chosen, as ws_parse_frame also demands. For example 5 fits in
    // the second byte itself, while 300 is written as marker 126 followed by 0x01 0x2C, high byte
    // first.
    if (length <= 125) {
        out[n++] = (u8)(length + mask_bit);
    } else if (length <= 65535) {
        out[n++] = (u8)(126 + mask_bit);
        out[n++] = (u8)(length >> 8);
        out[n++] = (u8)length;
    } else {
        out[n++] = (u8)(127 + mask_bit);
        // Widened first because the loop shifts by up to 56 bits, which is undefined for a 32-bit
        // value.
        u64 len = length;
        for (i32 i = 7; i >= 0; i--) out[n++] = (u8)(len >> (i * 8));
    }
    const u8* src = (const u8*)payload;
    if (key) {
        memcpy(out + n, key, 4);
        n += 4;
        // The four key bytes repeat over the payload: byte 5 is combined with key[1]. Applying the
        // same XOR again restores the data, which is how ws_parse_frame unmasks.
        for (u32 i = 0; i < length; i++) out[n + i] = (u8)(src[i] ^ key[i & 3]);
    } else if (length) {
        memcpy(out + n, src, length);
    }
    return n + length;
}

// Reads the header in steps and checks before each step that its bytes have arrived. out is filled
// only for a complete frame, so callers must not read it after 0 or -1.
i64 ws_parse_frame(u8* bytes, u64 available, WsFrame* out) {
    if (available < 2) return 0;
    u8 b0 = bytes[0];
    u8 b1 = bytes[1];
    // These three bits are reserved for extensions, and none is implemented here, so a frame that
    // sets one cannot be interpreted.
    if (b0 & 0x70) return -1;
    u32 fin = b0 >> 7;
    u32 opcode = b0 & 15u;
    u32 masked = b1 >> 7;
    u32 len7 = b1 & 127u;
    // Opcodes from 8 up are control frames, which must be unfragmented and at most 125 bytes long.
    // Testing len7 also rejects the markers 126 and 127 before a longer length is read.
    if (opcode >= 8 && (len7 > 125 || !fin)) return -1;
    u64 pos = 2;
    u64 length = len7;
    if (len7 == 126) {
        if (available < 4) return 0;
        length = ((u64)bytes[2] << 8) | bytes[3];
        // A length that would have fitted the shorter form is a protocol error: marker 126
        // followed by 0x00 0x7D (125) is refused.
        if (length < 126) return -1;
        pos = 4;
    } else if (len7 == 127) {
        if (available < 10) return 0;
        length = 0;
        for (u32 i = 0; i < 8; i++) length = (length << 8) | bytes[2 + i];
        // The 64-bit form must be needed, and its top bit must be clear, which also keeps the
        // value within the signed return type.
        if (length < 65536 || (length >> 63)) return -1;
        pos = 10;
    }
    u8 key[4] = {0, 0, 0, 0};
    if (masked) {
        if (available < pos + 4) return 0;
        memcpy(key, bytes + pos, 4);
        pos += 4;
    }
    // pos is at most available here, so the subtraction cannot wrap. Returning before the
    // unmasking matters: the same bytes are parsed again when more arrive, and a second XOR would
    // mask them again.
    if (available - pos < length) return 0;
    u8* payload = bytes + pos;
    if (masked) {
        for (u64 i = 0; i < length; i++) payload[i] ^= key[i & 3];
    }
    out->fin = fin;
    out->opcode = opcode;
    out->masked = masked;
    out->payload_length = length;
    out->payload = payload;
    return (i64)(pos + length);
}

// Client frames must be masked, so a fresh key is drawn for each one. With TLS the frame is built
// in a temporary block and handed to tls_client_send; without it the frame is written straight
// into the connection's send queue.
b32 ws_send_frame(WsClient* ws, u32 opcode, const void* data, u32 length) {
    u8 key[4];
    if (!ws_random(key, 4)) {
        u64 t = ws_tick_ms();
        key[0] = (u8)t;
        key[1] = (u8)(t - 125);
        key[2] = (u8)(t + 6);
        key[3] = (u8)(t - 119);
    }
    NetIoContext* io = net_conn_io(&ws->conn);
    if (ws->conn.tls) {
        // Space for the largest header is requested, whatever form the length takes; n below is
        // the size really used.
        u64 size = (u64)length + WS_MAX_FRAME_OVERHEAD;
        u8* frame = (u8*)os_mem_alloc(size);
        if (!frame) return 0;
        u32 n = ws_write_frame(frame, 1, opcode, key, data, length);
        b32 ok = io && tls_client_send(&ws->conn, io, frame, n);
        os_mem_release(frame, 0);
        return ok;
    }
    if (!io) return 0;
    pthread_mutex_lock(&ws->conn.send_lock);
    // Asks for the worst case before writing. A 5-byte text needs 2 + 4 + 5 = 11 bytes, but room
    // for 19 must exist. The 64-bit sum cannot wrap.
    u64 wanted = (u64)io->send_queued + length + WS_MAX_FRAME_OVERHEAD;
    b32 ok = io->send_capacity >= wanted &&
             os_mem_commit_upto(io->send_buf, io->send_capacity, &io->send_committed, wanted);
    if (ok) {
        // Written straight into the send buffer: no temporary copy of the payload.
        io->send_queued += ws_write_frame(io->send_buf + io->send_queued, 1, opcode, key, data, length);
        // One send runs at a time. If one is in flight, the new bytes just stay queued behind it,
        // and its completion is handled in ws_on_send under this same lock. Without the lock a
        // frame could be added just as the queue is found finished.
        if (!io->send_in_flight) {
            io->send_in_flight = 1;
            if (!net_post_send(&ws->conn, io)) {
                io->send_in_flight = 0;
                ok = 0;
            }
        }
    }
    pthread_mutex_unlock(&ws->conn.send_lock);
    if (!ok) ws_fail(ws);
    return ok;
}

// ---------------------------------------------------------------------------
// Inbox

void ws_inbox_push(WsClient* ws, u32 kind, const u8* payload, u32 length) {
    // Called from the receive path while the owner may be in os_ws_recv, so the record and the
    // write offset change together under the lock.
    pthread_mutex_lock(&ws->inbox_lock);
    u64 wanted = (u64)ws->inbox_write + length + WS_INBOX_RECORD_HEADER;
    if (ws->inbox_capacity >= wanted &&
        os_mem_commit_upto(ws->inbox, ws->inbox_capacity, &ws->inbox_committed, wanted)) {
        u8* w = ws->inbox + ws->inbox_write;
        // The length is stored byte by byte, as records are packed and need not be aligned. A
        // binary message of 300 bytes starts with 2C 01 00 00 02.
        w[0] = (u8)length;
        w[1] = (u8)(length >> 8);
        w[2] = (u8)(length >> 16);
        w[3] = (u8)(length >> 24);
        w[4] = (u8)kind;
        if (length) memcpy(w + WS_INBOX_RECORD_HEADER, payload, length);
        // Moved only after the whole record is in place; a message that does not fit leaves the
        // inbox unchanged.
        ws->inbox_write = (u32)wanted;
    }
    pthread_mutex_unlock(&ws->inbox_lock);
}

b32 os_ws_recv(WsClient* ws, WsMessage* out, Allocator* allocator) {
    if (!out || !allocator || !ws_valid(ws)) return 0;
    pthread_mutex_lock(&ws->inbox_lock);
    // Equal offsets mean that the inbox is empty. The writer adds whole records, so any difference
    // means at least one complete message.
    b32 taken = ws->inbox_read < ws->inbox_write;
    if (taken) {
        const u8* r = ws->inbox + ws->inbox_read;
        u32 length = (u32)r[0] | ((u32)r[1] << 8) | ((u32)r[2] << 16) | ((u32)r[3] << 24);
        out->kind = r[4];
        out->length = length;
        out->data = length ? (u8*)allocator->alloc(allocator->user, length, 16, 1) : nullptr;
        if (out->data) memcpy(out->data, r + WS_INBOX_RECORD_HEADER, length);
        // The record is consumed even if the allocation failed; the caller then sees null data
        // with a length above 0.
        ws->inbox_read += WS_INBOX_RECORD_HEADER + length;
    }
    pthread_mutex_unlock(&ws->inbox_lock);
    return taken;
}

// ---------------------------------------------------------------------------
// Receive path (network workers)

static b32 ws_msg_append(WsClient* ws, const u8* bytes, u64 length) {
    // Adds one fragment to the message being built. On 0 neither the bytes nor msg_len have
    // changed, and ws_read_frames fails the connection.
    u64 wanted = (u64)ws->msg_len + length;
    if (ws->msg_capacity < wanted || !os_mem_commit_upto(ws->msg_buf, ws->msg_capacity, &ws->msg_committed, wanted)) {
        return 0;
    }
    if (length) memcpy(ws->msg_buf + ws->msg_len, bytes, length);
    ws->msg_len = (u32)wanted;
    return 1;
}

// Works in three steps: find the blank line that ends the head, check the status code, then look
// for the accept header. A return of 1 means only that the answer was decided, so callers must
// test ws->upgraded to learn whether it was accepted.
b32 ws_check_upgrade(WsClient* ws, const u8* bytes, u32 length) {
    u32 head_len = 0;
    // Written as a sum because length - 4 would wrap for fewer than four bytes.
    for (u32 i = 0; i + 4 <= length; i++) {
        if (bytes[i] == '\r' && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n') {
            head_len = i + 4;
            break;
        }
    }
    if (head_len == 0) return 0;

    u32 space = 0;
    b32 found_space = 0;
    for (u32 i = 0; i < head_len && bytes[i] != '\r'; i++) {
        if (bytes[i] == ' ') {
            space = i;
            found_space = 1;
            break;
        }
    }
    // The status code follows the first space: in "HTTP/1.1 101 Switching Protocols" the space is
    // at 8 and the code at 9 to 11. The bound keeps the space and three digits inside the head.
    if (!found_space || space + 4 > head_len || memcmp(bytes + space + 1, "101", 3) != 0) {
        ws_fail(ws);
        return 1;
    }

    u32 line = 0;
    while (line < head_len) {
        // Lines are cut at LF, so a CR stays at the end of the line and is trimmed from the value
        // below. The status line passes through here too and simply does not match.
        u32 end = line;
        while (end < head_len && bytes[end] != '\n') end++;
        u32 line_len = end - line;
        if (line_len > WS_ACCEPT_HEADER_LEN) {
            b32 match = 1;
            for (u32 i = 0; i < WS_ACCEPT_HEADER_LEN && match; i++) {
                // Header names are case-insensitive, so the name is lowered. The value is compared
                // exactly, because case matters in base64.
                match = ws_lower((char)bytes[line + i]) == k_accept_header[i];
            }
            if (match) {
                u32 v = line + WS_ACCEPT_HEADER_LEN;
                u32 v_end = end;
                while (v < v_end && (bytes[v] == ' ' || bytes[v] == '\t')) v++;
                while (v_end > v && (bytes[v_end - 1] == '\r' || bytes[v_end - 1] == ' ')) v_end--;
                u32 expected_len = (u32)strlen(ws->expected_accept);
                // The lengths must agree first; otherwise a longer value that merely begins with
                // the expected text would pass.
                if (v_end - v != expected_len || memcmp(bytes + v, ws->expected_accept, expected_len) != 0) {
                    ws_fail(ws);
                    return 1;
                }
                // Frames start right behind the head, possibly in this same receive.
                net_conn_io(&ws->conn)->frame_offset = head_len;
                ws->upgraded = 1;
                // Swapped rather than stored, so only a client that is still connecting becomes
                // open.
                ws_cas_state(ws, WS_STATE_CONNECTING, WS_STATE_OPEN);
                return 1;
            }
        }
        line = end + 1;
    }
    // A 101 answer without the accept header proves nothing about the server and is refused.
    ws_fail(ws);
    return 1;
}

// frame_offset is the position in the received stream up to which frames were taken. It moves past
// whole frames only, so each frame is handled once however the bytes were split between receives.
void ws_read_frames(WsClient* ws, u8* bytes, u32 length) {
    NetIoContext* io = net_conn_io(&ws->conn);
    while (io->frame_offset < length) {
        WsFrame f;
        i64 n = ws_parse_frame(bytes + io->frame_offset, length - io->frame_offset, &f);
        // The rest is an incomplete frame. The offset still points at its start, and the next
        // receive parses it again from there.
        if (n == 0) return;
        if (n < 0) {
            ws_fail(ws);
            return;
        }
        io->frame_offset += (u32)n;
        switch (f.opcode) {
            case WS_OP_TEXT:
            case WS_OP_BINARY:
            case WS_OP_CONTINUATION:
                // Continuation frames carry no type of their own, so the first frame's opcode is
                // remembered until the message ends. Control frames may arrive between fragments
                // and leave this assembly state alone.
                if (f.opcode != WS_OP_CONTINUATION) {
                    // A new message replaces one still being assembled.
                    ws->msg_opcode = (u8)f.opcode;
                    ws->msg_open = 1;
                    ws->msg_len = 0;
                } else if (!ws->msg_open) {
                    ws_fail(ws);
                    return;
                }
                if (!ws_msg_append(ws, f.payload, f.payload_length)) {
                    ws_fail(ws);
                    return;
                }
                // Text "Hel" with fin 0 and then a continuation "lo" with fin 1 give one inbox
                // record: kind text, length 5. An unfragmented message takes the same path with a
                // single append.
                if (f.fin) {
                    ws_inbox_push(ws, ws->msg_opcode == WS_OP_TEXT ? WS_MESSAGE_TEXT : WS_MESSAGE_BINARY, ws->msg_buf,
                                  ws->msg_len);
                    ws->msg_open = 0;
                    ws->msg_len = 0;
                }
                break;
            case WS_OP_PING:
                // A pong returns the ping's payload. The cast loses nothing, as the parser limits
                // control frames to 125 bytes.
                ws_send_frame(ws, WS_OP_PONG, f.payload, (u32)f.payload_length);
                break;
            case WS_OP_CLOSE:
                // The close is answered before the state changes. Returning here leaves any bytes
                // behind the close frame unread, and ws_on_recv posts no further receive once the
                // state is closed.
                ws_send_frame(ws, WS_OP_CLOSE, nullptr, 0);
                atomic_store_release(&ws->state, WS_STATE_CLOSED);
                return;
            default:
                break;  // pongs and reserved opcodes
        }
    }
}

static void ws_on_connect(WsClient* ws, NetIoContext* io, u32 error) {
    // After os_ws_close no new operation may be started; the caller in ws_on_completion still
    // releases the context.
    if (atomic_load_acquire(&ws->conn.closed)) return;
    if (error) {
        ws_fail(ws);
        return;
    }
    if (ws->conn.tls) {
        // The upgrade request has to wait for the encrypted channel; ws_on_recv sends it when the
        // handshake is done.
        tls_client_start(&ws->conn, io);
        return;
    }
    if (net_queue_send(&ws->conn, io, ws->upgrade_request, ws->upgrade_request_len)) net_post_recv(&ws->conn, io);
}

static void ws_on_recv(WsClient* ws, NetIoContext* io, u32 error, u32 bytes) {
    if (atomic_load_acquire(&ws->conn.closed)) return;
    if (error) {
        ws_fail(ws);
        return;
    }
    if (bytes == 0) {
        ws_peer_ended(ws);
        return;
    }
    // bytes counts just this receive, while recv_len is the running total that the plain path
    // parses up to.
    atomic_add_fetch(&io->recv_len, bytes);
    if (ws->conn.tls) {
        u32 step = tls_client_process(&ws->conn, io);
        if (step == TLS_STEP_FAILED) return;
        if (step == TLS_STEP_HANDSHAKE_DONE) tls_client_send(&ws->conn, io, ws->upgrade_request, ws->upgrade_request_len);
        TlsState* tls = io->tls_state;
        // Until the handshake is complete there is no plaintext to read. The failed flag is tested
        // again because sending the request just above may have set it.
        if (tls && tls->established && !atomic_load_acquire(&ws->conn.failed)) {
            u32 plen = atomic_load_acquire(&tls->plaintext_len);
            if (!ws->upgraded) {
                // The server may send its first frames together with the upgrade response, so they
                // are read at once instead of waiting for another receive.
                if (ws_check_upgrade(ws, tls->plaintext, plen) && ws->upgraded) ws_read_frames(ws, tls->plaintext, plen);
            } else {
                ws_read_frames(ws, tls->plaintext, plen);
            }
        }
        // Records in front of the closure were handled first, so an opening that came with them counts.
        if (step == TLS_STEP_CLOSED) ws_peer_ended(ws);
    } else {
        u32 len = atomic_load_acquire(&io->recv_len);
        if (!ws->upgraded) {
            if (!ws_check_upgrade(ws, io->recv_buf, len)) {
                net_post_recv(&ws->conn, io);
                return;
            }
            // The response was complete but refused. The client is already marked failed, and no
            // further receive is posted.
            if (!ws->upgraded) return;
        }
        ws_read_frames(ws, io->recv_buf, len);
    }
    // Connecting (0) and open (1) keep reading; closed (3) and failed (4) let the chain of
    // receives end.
    if (!atomic_load_acquire(&ws->conn.failed) && atomic_load_acquire(&ws->state) <= WS_STATE_OPEN) {
        net_post_recv(&ws->conn, io);
    }
}

static void ws_on_send(WsClient* ws, NetIoContext* io, u32 error, u32 bytes) {
    // The same lock as in ws_send_frame, so the queue cannot grow while the completed bytes are
    // being accounted for. After a close the result is ignored, since cancelled sends are expected
    // then.
    pthread_mutex_lock(&ws->conn.send_lock);
    b32 failed = 0;
    if (!atomic_load_acquire(&ws->conn.closed)) {
        failed = error != 0 || !net_send_completed(&ws->conn, io, bytes);
    }
    pthread_mutex_unlock(&ws->conn.send_lock);
    if (failed) ws_fail(ws);
}

static void ws_on_completion(OsHandle* owner, NetOp* op, u32 error, u32 bytes) {
    WsClient* ws = ws_of(owner);
    NetIoContext* io = op->ctx;
    // A completion for a context that is no longer the connection's own is not acted on. The
    // release below runs in either case and must stay last, because the handlers above use io.
    if (net_conn_io(&ws->conn) == io) {
        if (op->type == NET_OP_CONNECT) ws_on_connect(ws, io, error);
        else if (op->type == NET_OP_RECV) ws_on_recv(ws, io, error, bytes);
        else ws_on_send(ws, io, error, bytes);
    }
    net_io_release(io);
}

static void ws_owner_release(OsHandle* owner) { ws_release_ref(ws_of(owner)); }
static NetConn* ws_owner_conn(OsHandle* owner) { return &ws_of(owner)->conn; }
static ResolveBlock* ws_owner_resolve(OsHandle* owner) { return &ws_of(owner)->resolve; }
static u32 ws_owner_timeout(OsHandle* owner) {
    i32 t = ws_of(owner)->connect_timeout_s;
    // A zero or negative setting is reported as 0, meaning no time-out of the client's own.
    return t > 0 ? (u32)t : 0;
}
static void ws_owner_fail(OsHandle* owner, u32) { ws_fail(ws_of(owner)); }

static void ws_register_owner_ops() {
    static u32 done;
    if (atomic_load_acquire(&done)) return;
    NetOwnerOps ops = {};
    ops.on_completion = ws_on_completion;
    ops.release = ws_owner_release;
    ops.conn = ws_owner_conn;
    ops.resolve_block = ws_owner_resolve;
    ops.connect_timeout = ws_owner_timeout;
    ops.resolve_fail = ws_owner_fail;
    net_set_owner_ops(OS_HANDLE_WEBSOCKET, &ops);
    // Set after the table is installed, with release order, so a thread that sees the flag also
    // finds the callbacks in place.
    atomic_store_release(&done, 1u);
}

// ---------------------------------------------------------------------------
// Connect and close (caller's thread)

void ws_free(WsClient* ws) {
    // os_ws_connect also calls this for a half-built client, hence the null checks. The handle
    // goes last because ws lives inside it; nothing may read ws afterwards.
    net_conn_close(&ws->conn);
    pthread_mutex_destroy(&ws->conn.send_lock);
    pthread_mutex_destroy(&ws->inbox_lock);
    if (ws->msg_buf) os_mem_release(ws->msg_buf, 0);
    if (ws->inbox) os_mem_release(ws->inbox, 0);
    if (ws->upgrade_request) os_mem_release(ws->upgrade_request, 0);
    ws->msg_buf = nullptr;
    ws->inbox = nullptr;
    ws->upgrade_request = nullptr;
    os_handle_free(ws_handle(ws));
}

static void ws_push(StringBuilder* sb, const char* s) { sb_push_str(sb, s, (u32)strlen(s)); }

// The upgrade request, written once into a page allocation of its exact size.
static b32 ws_build_request(WsClient* ws, const WsConnectDesc* desc, const char* host, const char* path,
                            const char* key_text) {
    static const char* const fixed[] = {"GET ", " HTTP/1.1\r\nHost: ", "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n",
                                        "Sec-WebSocket-Key: ", "\r\nSec-WebSocket-Version: 13\r\n"};
    b32 has_protocol = desc->protocol && desc->protocol[0];
    // The size is summed before anything is written, and each term must match a push below. An
    // extra header "A: b" counts 1 + 2 + 1 + 2 = 6 bytes, including ": " and CR LF.
    u64 size = strlen(path) + strlen(host) + strlen(key_text) + 2;  // the closing CR LF
    for (const char* f : fixed) size += strlen(f);
    if (has_protocol) size += strlen("Sec-WebSocket-Protocol: ") + strlen(desc->protocol) + 2;
    for (u32 i = 0; i < desc->header_count; i++) {
        size += strlen(desc->headers[i].name) + 2 + strlen(desc->headers[i].value) + 2;
    }
    // Keeps the size within the 32-bit upgrade_request_len.
    if (size > 0xFFFFFFF0ull) return 0;
    u8* text = (u8*)os_mem_alloc(size + 1);  // the builder keeps a NUL behind the text
    if (!text) return 0;
    StringBuilder sb;
    sb_init(&sb, (char*)text, size + 1);
    ws_push(&sb, fixed[0]);
    ws_push(&sb, path);
    ws_push(&sb, fixed[1]);
    ws_push(&sb, host);
    ws_push(&sb, fixed[2]);
    ws_push(&sb, fixed[3]);
    ws_push(&sb, key_text);
    ws_push(&sb, fixed[4]);
    if (has_protocol) {
        ws_push(&sb, "Sec-WebSocket-Protocol: ");
        ws_push(&sb, desc->protocol);
        ws_push(&sb, "\r\n");
    }
    for (u32 i = 0; i < desc->header_count; i++) {
        ws_push(&sb, desc->headers[i].name);
        ws_push(&sb, ": ");
        ws_push(&sb, desc->headers[i].value);
        ws_push(&sb, "\r\n");
    }
    ws_push(&sb, "\r\n");
    QV_ASSERT_MSG(sb_len(&sb) == size, WS_MSG_REQUEST_SIZE, sb_len(&sb), size);
    // From here the client owns the block, and ws_free releases it.
    ws->upgrade_request = text;
    ws->upgrade_request_len = (u32)size;
    return 1;
}

// Arguments are checked before anything is allocated, so those refusals need no cleanup. Once the
// handle exists, the failing paths go through ws_free. The client is complete before resolution
// starts, because other threads may use it from that moment.
WsClient* os_ws_connect(const WsConnectDesc* desc) {
    if (!desc || !desc->url || !desc->url[0]) return nullptr;
    if (desc->header_count && !desc->headers) return nullptr;
    // Header lines are written unchanged: a CR or LF would let the caller's data add lines.
    if (ws_has_crlf(desc->url) || ws_has_crlf(desc->protocol)) return nullptr;
    for (u32 i = 0; i < desc->header_count; i++) {
        const HttpHeader* h = &desc->headers[i];
        if (!h->name || !h->value || ws_has_crlf(h->name) || ws_has_crlf(h->value)) return nullptr;
    }
    if (!os_net_init()) return nullptr;
    ws_register_owner_ops();

    char host[256];
    char path[1024];
    u32 tls = 0;
    u16 port = 0;
    if (!url_split(desc->url, &tls, host, sizeof host, &port, path, sizeof path)) return nullptr;
    char port_text[8];
    u64_to_dec(port, port_text);

    OsHandle* h = os_handle_alloc(OS_HANDLE_WEBSOCKET);
    if (!h) return nullptr;
    WsClient* ws = ws_of(h);
    ws->conn.tls = tls;
    ws->conn.skip_cert_check = desc->skip_cert_check ? 1 : 0;
    pthread_mutex_init(&ws->inbox_lock, nullptr);
    u32 host_len = (u32)strlen(host);
    memcpy(ws->conn.server_name, host, host_len + 1);
    memcpy(ws->resolve.host, host, host_len + 1);
    memcpy(ws->resolve.service, port_text, strlen(port_text) + 1);
    ws->resolve.resolver = desc->resolver;
    ws->connect_timeout_s = 0;

    // Only address space is reserved here; memory is committed as data arrives. The buffers can
    // thus grow without moving.
    ws->msg_buf = (u8*)os_mem_reserve(WS_BUFFER_RESERVE);
    ws->inbox = (u8*)os_mem_reserve(WS_BUFFER_RESERVE);
    b32 conn_ok = net_conn_init(&ws->conn);
    if (!ws->msg_buf || !ws->inbox || !conn_ok) {
        ws_free(ws);
        return nullptr;
    }
    ws->msg_capacity = WS_BUFFER_RESERVE;
    ws->inbox_capacity = WS_BUFFER_RESERVE;

    u8 key[16];
    if (!ws_random(key, sizeof key)) {
        u64 t = ws_tick_ms();
        for (u32 j = 0; j < 16; j++) key[j] = (u8)(t - 125ull * j);
    }
    char key_text[32];
    // 16 key bytes become 24 base64 characters; the terminator is added by hand at the returned
    // length.
    u32 key_len = base64_encode(key, sizeof key, key_text);
    key_text[key_len] = 0;
    // The expected answer is the base64 form of a 20-byte SHA-1 digest, 28 characters. It is
    // worked out now so the response needs just a comparison.
    websocket_accept_key(key_text, key_len, ws->expected_accept);

    if (!ws_build_request(ws, desc, host, path, key_text)) {
        ws_free(ws);
        return nullptr;
    }

    atomic_store_release(&ws->state, WS_STATE_CONNECTING);
    // This reference belongs to the caller and is given back by os_ws_close. It must be set before
    // resolution starts, or a release on another thread could act on an unset count.
    atomic_store_release(&ws->conn.refs, 1);
    // The object exists by now, so a failure is reported through the state instead of null, and
    // the caller still has to close the client.
    if (!net_resolve_start(h)) ws_fail(ws);
    return ws;
}

u32 os_ws_state(WsClient* ws) {
    if (!ws_valid(ws) || atomic_load_acquire(&ws->conn.failed)) return WS_STATE_FAILED;
    return atomic_load_acquire(&ws->state);
}

static b32 ws_send_message(WsClient* ws, u32 opcode, const char* data, i32 length) {
    if (!ws_valid(ws) || length < 0 || (length > 0 && !data)) return 0;
    return ws_send_frame(ws, opcode, data, (u32)length);
}

b32 os_ws_send_text(WsClient* ws, const char* data, i32 length) { return ws_send_message(ws, WS_OP_TEXT, data, length); }

b32 os_ws_send_binary(WsClient* ws, const char* data, i32 length) {
    return ws_send_message(ws, WS_OP_BINARY, data, length);
}

void os_ws_close(WsClient* ws) {
    if (!ws_valid(ws)) return;
    // The close frame goes out first, while the connection is still usable. Its result is ignored
    // because the connection ends either way.
    if (atomic_load_acquire(&ws->state) == WS_STATE_OPEN) ws_send_frame(ws, WS_OP_CLOSE, nullptr, 0);
    // Set before the cancelling, so completions that arrive meanwhile see it and start no new
    // connect or receive step. The caller's reference is dropped last: the calls in between still
    // need ws, which may be freed by that release.
    atomic_store_release(&ws->conn.closed, 1);
    net_resolve_cancel(ws_handle(ws));
    net_conn_cancel_io(&ws->conn);
    ws_release_ref(ws);
}
