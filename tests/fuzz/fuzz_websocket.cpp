// WebSocket client receive path over arbitrary bytes: the server's upgrade
// response, then the frames behind it, as the network workers hand them over.
// Properties besides memory safety: the frame reader never passes the bytes it
// was given, every inbox record is whole (kind 1 or 2, its length within the
// inbox), and a frame that parses is parsed again to the same result from a copy.
#include <string.h>

#include <string>

#include "qv/src/os/net/os_websocket.h"
#include "qv/src/os/os_vmem.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The accept value the seeds' responses carry.
const char k_fuzz_accept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// A client with its buffers but no connection: a reply (pong, close) finds no room to
// queue and fails the client, as a dead connection would.
struct FuzzClient {
    WsClient ws;
    NetIoContext io;
};

FuzzClient* fuzz_client() {
    static FuzzClient* c = [] {
        FuzzClient* n = new FuzzClient();
        memset(n, 0, sizeof *n);
        pthread_mutex_init(&n->ws.conn.send_lock, nullptr);
        pthread_mutex_init(&n->ws.inbox_lock, nullptr);
        n->ws.msg_buf = (u8*)os_mem_reserve(WS_BUFFER_RESERVE);
        n->ws.inbox = (u8*)os_mem_reserve(WS_BUFFER_RESERVE);
        n->ws.msg_capacity = WS_BUFFER_RESERVE;
        n->ws.inbox_capacity = WS_BUFFER_RESERVE;
        n->ws.io = &n->io;
        memcpy(n->ws.expected_accept, k_fuzz_accept, sizeof k_fuzz_accept);
        return n;
    }();
    WsClient* ws = &c->ws;
    ws->state = WS_STATE_CONNECTING;
    ws->upgraded = 0;
    ws->conn.failed = 0;
    ws->msg_len = 0;
    ws->msg_open = 0;
    ws->inbox_write = 0;
    ws->inbox_read = 0;
    c->io.frame_offset = 0;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    // The receive buffer is written in place (masked payloads are unmasked there).
    std::string bytes((const char*)data, size);
    u8* buf = (u8*)bytes.data();
    const u32 len = (u32)size;

    // Frames alone, from the start of the input.
    WsFrame f;
    const i64 n = ws_parse_frame(buf, len, &f);
    FUZZ_CHECK(n >= -1 && n <= (i64)len);
    if (n > 0) {
        FUZZ_CHECK(f.payload >= buf && f.payload + f.payload_length == buf + n);
        FUZZ_CHECK(f.opcode < 16 && f.fin <= 1 && f.masked <= 1);
        std::string again((const char*)data, (size_t)n);
        WsFrame g;
        FUZZ_CHECK(ws_parse_frame((u8*)again.data(), (u64)n, &g) == n);
        FUZZ_CHECK(g.payload_length == f.payload_length && g.opcode == f.opcode && g.fin == f.fin);
        FUZZ_CHECK(memcmp(g.payload, f.payload, f.payload_length) == 0);
        // One byte short is never complete.
        FUZZ_CHECK(ws_parse_frame((u8*)again.data(), (u64)n - 1, &g) == 0);
    }

    // The upgrade response, then the frames behind it.
    bytes.assign((const char*)data, size);
    FuzzClient* c = fuzz_client();
    WsClient* ws = &c->ws;
    if (ws_check_upgrade(ws, buf, len)) {
        if (ws->upgraded) {
            FUZZ_CHECK(c->io.frame_offset <= len);
            ws_read_frames(ws, buf, len);
            FUZZ_CHECK(c->io.frame_offset <= len);
        } else {
            FUZZ_CHECK(ws->conn.failed);
        }
    } else {
        FUZZ_CHECK(!ws->upgraded);
    }
    u32 at = 0;
    while (at < ws->inbox_write) {
        FUZZ_CHECK(ws->inbox_write - at >= WS_INBOX_RECORD_HEADER);
        const u8* r = ws->inbox + at;
        const u32 length = (u32)r[0] | ((u32)r[1] << 8) | ((u32)r[2] << 16) | ((u32)r[3] << 24);
        FUZZ_CHECK(r[4] == WS_MESSAGE_TEXT || r[4] == WS_MESSAGE_BINARY);
        FUZZ_CHECK(length <= len && ws->inbox_write - at - WS_INBOX_RECORD_HEADER >= length);
        at += WS_INBOX_RECORD_HEADER + length;
    }
    FUZZ_CHECK(ws->state <= WS_STATE_CLOSED);
    return 0;
}
