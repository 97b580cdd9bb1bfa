/*
 * Runs IPv4 TCP listeners and the connections they accept, plain or TLS, without blocking the
 * caller. Network workers enter through tcp_on_event, perform the operations posted on a
 * registration and post the next one; callers poll with os_tcp_accept and os_tcp_read. Each posted
 * operation holds a reference on its object and the creator holds one more until it calls close,
 * so the memory goes when the last of them is dropped. Received bytes are published through an
 * atomic length, while outgoing bytes pass through a buffer guarded by send_lock. TLS sits between
 * the two, taking records from the receive buffer and queueing its own like plain bytes.
 */
#include "qv/src/os/net/os_tcp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/os/net/os_net.h"
#include "qv/src/os/net/os_tls.h"
#include "qv/src/os/os_vmem.h"

// Steps back from the body to the OsHandle that contains it, so body must point at the start of a
// handle's body and nowhere else.
static OsHandle* tcp_handle(void* body) { return (OsHandle*)(void*)((u8*)body - offsetof(OsHandle, body)); }
static TcpServer* server_of(OsHandle* h) { return os_handle_body<TcpServer>(h); }
static TcpConnection* conn_of(OsHandle* h) { return os_handle_body<TcpConnection>(h); }

// Every public call passes through this check first. A null body or a handle of another kind gives
// 0, and the caller then returns its neutral result.
static b32 tcp_is_kind(void* body, u32 kind) {
    return body && atomic_load_acquire(&tcp_handle(body)->kind) == kind;
}

// ---------------------------------------------------------------------------
// Connection state

static void conn_fail(TcpConnection* c) { atomic_store_release(&c->state, TCP_STATE_FAILED); }

// peer_closed is a flag separate from state because a connection that has already failed keeps
// FAILED, yet os_tcp_read still needs to know that the stream ended. The loop retries when another
// thread changes state in between and stops as soon as it sees FAILED, so a failure is never
// overwritten here.
static void conn_peer_closed(TcpConnection* c) {
    atomic_store_release(&c->peer_closed, 1u);
    u32 s = atomic_load_acquire(&c->state);
    while (s != TCP_STATE_FAILED && !atomic_cas(&c->state, &s, TCP_STATE_PEER_CLOSED)) {
    }
}

// Runs once, from the release that takes refs to zero, when no posted operation can still touch
// the buffers. The TLS state goes before recv_buf because it was created on top of that buffer.
static void conn_free(TcpConnection* c) {
    if (c->tls_state) tls_state_free(c->tls_state);
    c->tls_state = nullptr;
    net_reg_close(&c->reg);
    if (c->recv_buf) os_mem_release(c->recv_buf, 0);
    if (c->send_buf) os_mem_release(c->send_buf, 0);
    pthread_mutex_destroy(&c->send_lock);
    os_handle_free(tcp_handle(c));
}

static void conn_release(TcpConnection* c) {
    if (atomic_sub_fetch(&c->refs, 1) == 0) conn_free(c);
}

static void tcp_post_recv(TcpConnection* c) {
    // New bytes land directly behind those already received. The buffer is reserved at full size
    // and only committed as it grows, so it never moves and a reader can copy from it while a
    // worker appends. Running out of room for one more piece fails the connection.
    u32 len = atomic_load_acquire(&c->recv_len);
    if (c->recv_capacity < (u64)len + TCP_RECV_PIECE ||
        !os_mem_commit_upto(c->recv_buf, c->recv_capacity, &c->recv_committed, (u64)len + TCP_RECV_PIECE)) {
        conn_fail(c);
        return;
    }
    c->recv_op.type = TCP_OP_RECV;
    c->recv_op.buffer = c->recv_buf + len;
    c->recv_op.length = TCP_RECV_PIECE;
    // The reference is taken before posting because a worker may complete the operation, and drop
    // that reference, before net_reg_post returns.
    atomic_add_fetch(&c->refs, 1);
    if (!net_reg_post(&c->reg, NET_OP_RECV)) {
        atomic_sub_fetch(&c->refs, 1);
        conn_fail(c);
    }
}

// Posts everything queued and not yet sent, as one piece. Caller holds send_lock.
static b32 tcp_post_send(TcpConnection* c) {
    // The range runs from the first unsent byte to the end of the queue. With 100 bytes queued and
    // 40 sent, it starts at offset 40 and is 60 long.
    c->send_op.type = TCP_OP_SEND;
    c->send_op.buffer = c->send_buf + c->send_sent;
    c->send_op.length = c->send_queued - c->send_sent;
    atomic_add_fetch(&c->refs, 1);
    if (!net_reg_post(&c->reg, NET_OP_SEND)) {
        atomic_sub_fetch(&c->refs, 1);
        return 0;
    }
    return 1;
}

// Appends bytes to the send buffer and starts a send unless one is in flight. Failure fails the
// connection.
static b32 tcp_queue_send(TcpConnection* c, const void* bytes, u32 length) {
    pthread_mutex_lock(&c->send_lock);
    // The sum is made in 64 bits so that it cannot wrap: 4294967290 queued plus 10 would be 4 in
    // 32 bits and would pass the capacity check. Sent bytes are not removed from the buffer, so
    // the capacity limits all the bytes queued over the connection's life.
    u64 wanted = (u64)c->send_queued + length;
    b32 ok = c->send_capacity >= wanted && os_mem_commit_upto(c->send_buf, c->send_capacity, &c->send_committed, wanted);
    if (ok && length) {
        memcpy(c->send_buf + c->send_queued, bytes, length);
        c->send_queued += length;
        // At most one send is in flight. Bytes appended meanwhile need no post of their own, since
        // conn_on_send sees that send_queued has grown and posts the rest.
        if (!c->send_in_flight) {
            c->send_in_flight = 1;
            if (!tcp_post_send(c)) {
                c->send_in_flight = 0;
                ok = 0;
            }
        }
    }
    pthread_mutex_unlock(&c->send_lock);
    if (!ok) conn_fail(c);
    return ok;
}

// ---------------------------------------------------------------------------
// TLS on a server connection: the shared pump, its records queued like plain bytes

static b32 tcp_tls_queue(void* link, const void* bytes, u32 length) {
    return tcp_queue_send((TcpConnection*)link, bytes, length);
}

// Returns null without a credential or when the state cannot be created; os_tcp_accept then marks
// the connection failed. The state is handed the address of recv_len, not a copy, so it follows
// the bytes as they arrive.
static TlsState* tcp_tls_state_make(TcpConnection* c, TlsServerCred* cred) {
    if (!cred) return nullptr;
    TlsState* state = tls_state_create(cred->ctx, 1, c->recv_buf, &c->recv_len);
    if (state) state->server_cred = cred;
    return state;
}

// Runs the handshake and decrypts what arrived. Network worker, after recv_len grew.
static void tcp_tls_server_process(TcpConnection* c) {
    // One pump may report several results at once, and they are applied in rising order of weight.
    // The handshake result moves the state only from HANDSHAKE to OPEN, so it cannot revive a
    // closed or failed connection, and a failure, applied last, overrides a close.
    u32 result = tls_pump(c->tls_state, tcp_tls_queue, c);
    if (result & TLS_PUMP_HANDSHAKE_DONE) {
        u32 expected = TCP_STATE_HANDSHAKE;
        atomic_cas(&c->state, &expected, TCP_STATE_OPEN);
    }
    if (result & TLS_PUMP_CLOSED) conn_peer_closed(c);
    if (result & TLS_PUMP_FAILED) conn_fail(c);
}

static b32 tcp_tls_write(TcpConnection* c, const u8* data, u32 length) {
    if (!c->tls_state) return 0;
    return tls_pump_write(c->tls_state, tcp_tls_queue, c, data, length);
}

// ---------------------------------------------------------------------------
// Completions (network workers)

static void conn_on_recv(TcpConnection* c, u32 error, u32 bytes) {
    // After a close nothing is recorded and no further receive is posted, which lets the reference
    // count run down. conn_perform still drops this operation's reference.
    if (atomic_load_acquire(&c->closed)) return;
    if (error) {
        conn_fail(c);
        return;
    }
    // A successful receive of zero bytes is the peer's end of stream. Receiving stops, but
    // os_tcp_write still accepts data, as it refuses only the FAILED state.
    if (bytes == 0) {
        conn_peer_closed(c);
        return;
    }
    // The length grows only after the bytes are in the buffer, so a reader that sees the new
    // length can copy everything below it.
    atomic_add_fetch(&c->recv_len, bytes);
    if (c->tls) {
        tcp_tls_server_process(c);
        u32 s = atomic_load_acquire(&c->state);
        if (s == TCP_STATE_PEER_CLOSED || s == TCP_STATE_FAILED) return;
    }
    tcp_post_recv(c);
}

static void conn_on_send(TcpConnection* c, u32 error, u32 bytes) {
    // The lock makes the end of a send and a new tcp_queue_send exclude each other. Either the new
    // bytes are queued first and are posted here, or the queue is seen as drained and the writer
    // starts its own send.
    pthread_mutex_lock(&c->send_lock);
    b32 shut_now = 0;
    b32 failed = 0;
    if (!atomic_load_acquire(&c->closed)) {
        if (error) {
            failed = 1;
        } else {
            // A send may complete in part, or more may have been queued since. With 100 bytes sent
            // and 150 now queued, send_in_flight stays 1 and the remaining 50 are posted.
            c->send_sent += bytes;
            if (c->send_sent == c->send_queued) {
                c->send_in_flight = 0;
                // A shutdown requested during the send was put off to this point, where every
                // queued byte has been handed to the system.
                shut_now = c->shutdown_pending;
            } else if (!tcp_post_send(c)) {
                c->send_in_flight = 0;
                failed = 1;
            }
        }
    }
    pthread_mutex_unlock(&c->send_lock);
    if (failed) conn_fail(c);
    if (shut_now) shutdown(c->reg.fd, SHUT_WR);
}

static void conn_perform(TcpConnection* c, u32 op) {
    TcpOp* o = op == NET_OP_RECV ? &c->recv_op : &c->send_op;
    u32 error = 0;
    u32 bytes = 0;
    // A transfer that is not finished stays posted and will come back with a later event, so its
    // reference must not be dropped yet. On the other path exactly one reference is released,
    // after the handler has run.
    if (!net_reg_transfer(&c->reg, op, o->buffer, o->length, &error, &bytes)) return;  // keeps its reference
    if (op == NET_OP_RECV) conn_on_recv(c, error, bytes);
    else conn_on_send(c, error, bytes);
    conn_release(c);
}

// Runs when the last reference goes. Sockets that were accepted by a worker but never collected
// through os_tcp_accept are still owned by the listener and are closed here.
static void server_free(TcpServer* s) {
    net_reg_close(&s->reg);
    for (u32 i = 0; i < TCP_ACCEPT_SLOTS; i++) {
        if (s->slots[i].socket != NET_INVALID_SOCKET) close((int)s->slots[i].socket);
        s->slots[i].socket = NET_INVALID_SOCKET;
    }
    pthread_mutex_lock(&s->queue_lock);
    for (u32 i = 0; i < s->accepted_count; i++) close((int)s->accepted[i]);
    s->accepted_count = 0;
    pthread_mutex_unlock(&s->queue_lock);
    pthread_mutex_destroy(&s->queue_lock);
    tls_server_cred_free(s->server_cred);
    s->server_cred = nullptr;
    os_handle_free(tcp_handle(s));
}

static void server_release(TcpServer* s) {
    if (atomic_sub_fetch(&s->refs, 1) == 0) server_free(s);
}

// Each slot is one pending accept, named by its own bit: slot 3 is operation 8. The reference
// belongs to the posted accept and server_on_accept gives it back.
static b32 tcp_post_accept(TcpServer* s, u32 slot) {
    AcceptSlot* a = &s->slots[slot];
    memset(&a->op, 0, sizeof a->op);
    a->op.type = TCP_OP_ACCEPT;
    a->socket = NET_INVALID_SOCKET;
    atomic_add_fetch(&s->refs, 1);
    if (!net_reg_post(&s->reg, 1u << slot)) {
        atomic_sub_fetch(&s->refs, 1);
        return 0;
    }
    return 1;
}

// Ends one accept, including one cancelled by os_tcp_listener_close. While the listener is open
// the slot is posted again, even after an error or with a full queue; a connection that finds the
// queue full is closed at once.
static void server_on_accept(TcpServer* s, u32 slot, u32 error) {
    AcceptSlot* a = &s->slots[slot];
    if (atomic_load_acquire(&s->closed)) {
        if (a->socket != NET_INVALID_SOCKET) close((int)a->socket);
        a->socket = NET_INVALID_SOCKET;
    } else {
        if (!error && a->socket != NET_INVALID_SOCKET) {
            u64 sock = a->socket;
            // The slot gives up the socket before the queue takes it, so that only one of them
            // ever owns it and it is not closed twice.
            a->socket = NET_INVALID_SOCKET;
            pthread_mutex_lock(&s->queue_lock);
            b32 queued = s->accepted_count < TCP_ACCEPT_QUEUE;
            if (queued) s->accepted[s->accepted_count++] = sock;
            pthread_mutex_unlock(&s->queue_lock);
            if (!queued) close((int)sock);
        } else if (a->socket != NET_INVALID_SOCKET) {
            close((int)a->socket);
            a->socket = NET_INVALID_SOCKET;
        }
        tcp_post_accept(s, slot);
    }
    server_release(s);
}

static void server_perform_accept(TcpServer* s, u32 slot) {
    AcceptSlot* a = &s->slots[slot];
    u32 error = 0;
    if (atomic_load_acquire(&s->reg.shut)) {
        error = ECANCELED;
    } else {
        sockaddr_in peer;
        socklen_t len = sizeof peer;
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both
        // flags are asked for here.
        int fd = accept4(s->reg.fd, (sockaddr*)&peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            a->socket = (u64)fd;
            memset(a->addresses, 0, sizeof a->addresses);
            sockaddr_in local;
            socklen_t local_len = sizeof local;
            if (getsockname(fd, (sockaddr*)&local, &local_len) == 0) memcpy(a->addresses, &local, sizeof local);
            memcpy(a->addresses + 44, &peer, sizeof peer);
        } else if (!net_reg_retry(&s->reg, 1u << slot, errno, &error)) {
            return;  // keeps its reference
        }
    }
    server_on_accept(s, slot, error);
}

// The caller must already hold a reference for this call, which the release at the end gives back.
// It keeps the object alive through the loop, even if the operations drop all the others.
static void tcp_on_event(void* target, u32 events) {
    OsHandle* h = (OsHandle*)target;
    if (h->kind == OS_HANDLE_TCP_SERVER) {
        TcpServer* s = server_of(h);
        u32 take = net_reg_take(&s->reg, events);
        for (u32 i = 0; i < TCP_ACCEPT_SLOTS; i++) {
            if (take & (1u << i)) server_perform_accept(s, i);
        }
        server_release(s);
        return;
    }
    TcpConnection* c = conn_of(h);
    u32 take = net_reg_take(&c->reg, events);
    if (take & NET_OP_SEND) conn_perform(c, NET_OP_SEND);
    if (take & NET_OP_RECV) conn_perform(c, NET_OP_RECV);
    conn_release(c);
}

// ---------------------------------------------------------------------------
// Listener

static TcpServer* tcp_listen(const char* address, u16 port, b32 tls, const u8* pfx, i32 pfx_len, const char* password) {
    if (!os_net_init()) return nullptr;
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (!address) {
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        // Text that is not an IPv4 address binds nothing, rather than some address the caller did not name.
        return nullptr;
    }
    OsHandle* h = os_handle_alloc(OS_HANDLE_TCP_SERVER);
    if (!h) return nullptr;
    TcpServer* s = server_of(h);
    s->socket = NET_INVALID_SOCKET;
    s->tls = tls ? 1 : 0;
    pthread_mutex_init(&s->queue_lock, nullptr);
    for (u32 i = 0; i < TCP_ACCEPT_SLOTS; i++) s->slots[i].socket = NET_INVALID_SOCKET;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    int one = 1;
    sockaddr_in bound;
    socklen_t bound_len = sizeof bound;
    // The steps run in order and stop at the first failure. getsockname reads back the real port,
    // which matters for port 0, where the system picks a free one.
    b32 ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
             bind(fd, (const sockaddr*)&addr, sizeof addr) == 0 && listen(fd, SOMAXCONN) == 0 &&
             getsockname(fd, (sockaddr*)&bound, &bound_len) == 0;
    if (ok) {
        s->socket = (u64)fd;
        atomic_store_release(&s->port, (u32)ntohs(bound.sin_port));
    }
    if (ok && tls) {
        s->server_cred = tls_server_cred_from_pfx(pfx, pfx_len, password);
        ok = s->server_cred != nullptr;
    }
    if (ok) {
        // This first reference belongs to whoever receives the listener and is given back by
        // os_tcp_listener_close.
        atomic_store_release(&s->refs, 1);
        ok = net_reg_open(&s->reg, 1, h, &s->refs, tcp_on_event);
    }
    if (ok) {
        net_reg_set_socket(&s->reg, fd);  // a fresh registration takes it
        // The registration now owns the socket. Clearing fd keeps the failure path below from
        // closing it a second time.
        fd = -1;
        ok = net_reg_add(&s->reg);
        if (!ok) net_reg_close(&s->reg);  // closes the socket too
    }
    if (!ok) {
        tls_server_cred_free(s->server_cred);
        if (fd >= 0) close(fd);
        pthread_mutex_destroy(&s->queue_lock);
        os_handle_free(h);
        return nullptr;
    }
    atomic_store_release(&s->state, TCP_LISTENER_STATE_LISTENING);
    // A listener works with fewer slots than planned, so only a complete failure to post gives it
    // up. From here on cleanup goes through os_tcp_listener_close, since workers may already hold
    // references.
    u32 posted = 0;
    for (u32 i = 0; i < TCP_ACCEPT_SLOTS; i++) posted += tcp_post_accept(s, i) ? 1u : 0u;
    if (posted == 0) {
        os_tcp_listener_close(s);
        return nullptr;
    }
    return s;
}

TcpServer* os_tcp_listen(const char* address, u16 port) { return tcp_listen(address, port, 0, nullptr, 0, nullptr); }

TcpServer* os_tcp_listen_tls(const char* address, u16 port, const u8* pfx, i32 pfx_len, const char* password) {
    return tcp_listen(address, port, 1, pfx, pfx_len, password);
}

u32 os_tcp_listener_port(TcpServer* server) {
    if (!tcp_is_kind(server, OS_HANDLE_TCP_SERVER)) return 0;
    return atomic_load_acquire(&server->port);
}

void os_tcp_listener_close(TcpServer* server) {
    if (!tcp_is_kind(server, OS_HANDLE_TCP_SERVER)) return;
    // closed is set before the accepts are stopped, so that server_on_accept, here or on a worker,
    // discards its socket and does not post the slot again.
    atomic_store_release(&server->closed, 1u);
    // Accepts that no worker has begun are returned as bits and finished here as cancelled, each
    // dropping its reference. A worker in the middle of one finishes it itself. The caller must
    // not use the pointer after this call.
    u32 taken = net_reg_stop(&server->reg, 1);
    server->socket = NET_INVALID_SOCKET;
    for (u32 i = 0; i < TCP_ACCEPT_SLOTS; i++) {
        if (taken & (1u << i)) server_on_accept(server, i, ECANCELED);
    }
    server_release(server);
}

// Does not wait: null means that nothing is queued, the listener is closed or the setup failed.
// The most recently queued socket is taken first.
TcpConnection* os_tcp_accept(TcpServer* server) {
    if (!tcp_is_kind(server, OS_HANDLE_TCP_SERVER) || atomic_load_acquire(&server->closed)) return nullptr;
    pthread_mutex_lock(&server->queue_lock);
    u64 sock = NET_INVALID_SOCKET;
    if (server->accepted_count > 0) sock = server->accepted[--server->accepted_count];
    pthread_mutex_unlock(&server->queue_lock);
    if (sock == NET_INVALID_SOCKET) return nullptr;

    OsHandle* h = os_handle_alloc(OS_HANDLE_TCP_CONNECTION);
    if (!h) {
        close((int)sock);
        return nullptr;
    }
    TcpConnection* c = conn_of(h);
    c->socket = sock;
    c->tls = server->tls;
    pthread_mutex_init(&c->send_lock, nullptr);
    c->recv_buf = (u8*)os_mem_reserve(TCP_BUFFER_RESERVE);
    c->send_buf = c->recv_buf ? (u8*)os_mem_reserve(TCP_BUFFER_RESERVE) : nullptr;
    atomic_store_release(&c->refs, 1);
    b32 opened = c->send_buf && net_reg_open(&c->reg, 0, h, &c->refs, tcp_on_event);
    if (opened) net_reg_set_socket(&c->reg, (i32)sock);  // a fresh registration takes it
    if (!opened || !net_reg_add(&c->reg)) {
        if (c->recv_buf) os_mem_release(c->recv_buf, 0);
        if (c->send_buf) os_mem_release(c->send_buf, 0);
        if (opened) net_reg_close(&c->reg);  // closes the socket too
        else close((int)sock);
        pthread_mutex_destroy(&c->send_lock);
        os_handle_free(h);
        return nullptr;
    }
    // The capacities must be set before the first receive is posted, because tcp_post_recv checks
    // its room against them.
    c->recv_capacity = TCP_BUFFER_RESERVE;
    c->send_capacity = TCP_BUFFER_RESERVE;
    if (!c->tls) {
        atomic_store_release(&c->state, TCP_STATE_OPEN);
        tcp_post_recv(c);
        return c;
    }
    // The state and tls_state are set before the receive is posted, since a worker may run the
    // handshake at once and moves to OPEN only from HANDSHAKE. If TLS cannot be set up, the caller
    // gets a connection in the FAILED state, not null, and still has to close it.
    atomic_store_release(&c->state, TCP_STATE_HANDSHAKE);
    c->tls_state = tcp_tls_state_make(c, server->server_cred);
    if (c->tls_state) tcp_post_recv(c);
    else conn_fail(c);
    return c;
}

// ---------------------------------------------------------------------------
// Connections

u32 os_tcp_state(TcpConnection* c) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION)) return TCP_STATE_FAILED;
    return atomic_load_acquire(&c->state);
}

u32 os_tcp_read(TcpConnection* c, u8* out, u32 max, i32* eof) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION)) {
        if (eof) *eof = 1;
        return 0;
    }
    // A null buffer reads nothing but still reports eof, so it can be used to ask whether the
    // stream has ended.
    if (!out) max = 0;
    // The peer flag first: bytes that arrived before the close are then surely counted below.
    b32 peer_closed = atomic_load_acquire(&c->peer_closed) != 0;
    u32 n = 0;
    b32 all_read = 1;
    if (!c->tls) {
        u32 len = atomic_load_acquire(&c->recv_len);
        // Takes the smaller of what is unread and what fits: with 10 bytes received, 4 already
        // read and max 8, n is 6. read_offset has no lock, so one thread at a time may read a
        // connection.
        n = len - c->read_offset < max ? len - c->read_offset : max;
        if (n) memcpy(out, c->recv_buf + c->read_offset, n);
        c->read_offset += n;
        all_read = c->read_offset == len;
    } else if (c->tls_state) {
        TlsState* t = c->tls_state;
        u32 len = atomic_load_acquire(&t->plaintext_len);
        n = len - t->plaintext_read < max ? len - t->plaintext_read : max;
        if (n) memcpy(out, t->plaintext + t->plaintext_read, n);
        t->plaintext_read += n;
        all_read = t->plaintext_read == len;
    }
    // The end is reported only once the peer has closed and the last byte has been handed out. A
    // final read cut short by max therefore leaves eof at 0 until the rest is fetched.
    if (eof) *eof = peer_closed && all_read ? 1 : 0;
    return n;
}

// A result of 1 means that the bytes were taken for sending, not that they have left. The data is
// copied or encrypted during the call. A refusal below the state check also fails the connection.
b32 os_tcp_write(TcpConnection* c, const u8* data, i32 length) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION) || length < 0) return 0;
    if (length == 0) return 1;
    if (!data || atomic_load_acquire(&c->state) == TCP_STATE_FAILED) return 0;
    b32 ok = c->tls ? tcp_tls_write(c, data, (u32)length) : tcp_queue_send(c, data, (u32)length);
    if (!ok) conn_fail(c);
    return ok;
}

void os_tcp_shutdown_send(TcpConnection* c) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION)) return;
    pthread_mutex_lock(&c->send_lock);
    // Setting the flag and reading send_in_flight under one lock leaves no gap: either nothing is
    // being sent and the shutdown happens here, or conn_on_send finds the flag once the queue has
    // drained.
    c->shutdown_pending = 1;
    b32 now = !c->send_in_flight;
    pthread_mutex_unlock(&c->send_lock);
    if (now && !atomic_load_acquire(&c->closed)) shutdown(c->reg.fd, SHUT_WR);
}

void os_tcp_close(TcpConnection* c) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION)) return;
    atomic_store_release(&c->closed, 1u);
    // An idle connection has two references, the caller's and that of its waiting receive. The
    // stop returns the receive's bit, so the two releases below take the count from 2 to 0 and
    // free it. An operation already running on a worker is not returned and drops its own
    // reference later.
    u32 taken = net_reg_stop(&c->reg, 1);
    c->socket = NET_INVALID_SOCKET;
    // Operations that never started complete here, as cancelled.
    if (taken & NET_OP_SEND) conn_release(c);
    if (taken & NET_OP_RECV) conn_release(c);
    conn_release(c);
}

u32 os_tcp_peer_address(TcpConnection* c, char* out, u32 capacity) {
    if (out && capacity) out[0] = 0;
    if (!out || capacity == 0 || !tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION) || c->reg.fd < 0) return 0;
    sockaddr_in peer;
    socklen_t len = sizeof peer;
    char text[INET_ADDRSTRLEN];
    if (getpeername(c->reg.fd, (sockaddr*)&peer, &len) != 0 || peer.sin_family != AF_INET ||
        !inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) {
        return 0;
    }
    u32 n = (u32)strlen(text);
    if (n > capacity - 1) n = capacity - 1;
    memcpy(out, text, n);
    out[n] = 0;
    return n;
}
