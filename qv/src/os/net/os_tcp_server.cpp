#include "qv/src/os/net/os_tcp_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qv/src/os/net/os_net.h"
#include "qv/src/os/net/os_tls.h"
#include "qv/src/os/os_vmem.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The TLS engine's objects hang off page allocations, which the leak checker does not scan.
#define TCP_LEAK_ROOT_ADD(p, n) __lsan_register_root_region((p), (n))
#define TCP_LEAK_ROOT_REMOVE(p, n) __lsan_unregister_root_region((p), (n))
#else
#define TCP_LEAK_ROOT_ADD(p, n) ((void)0)
#define TCP_LEAK_ROOT_REMOVE(p, n) ((void)0)
#endif

enum TcpOpType : u32 {
    TCP_OP_RECV = 1,
    TCP_OP_SEND = 2,
    TCP_OP_ACCEPT = 3,
};

// Pending bits of a connection; a listener uses bit i for accept slot i.
#define TCP_PENDING_RECV 1u
#define TCP_PENDING_SEND 2u

static u32 ld32(const u32* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void st32(u32* p, u32 v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

static OsHandle* tcp_handle(void* body) { return (OsHandle*)(void*)((u8*)body - offsetof(OsHandle, body)); }
static TcpServer* server_of(OsHandle* h) { return os_handle_body<TcpServer>(h); }
static TcpConnection* conn_of(OsHandle* h) { return os_handle_body<TcpConnection>(h); }

static b32 tcp_is_kind(void* body, u32 kind) {
    return body && __atomic_load_n(&tcp_handle(body)->kind, __ATOMIC_ACQUIRE) == kind;
}

static i32* tcp_refs(OsHandle* h) {
    return h->kind == OS_HANDLE_TCP_SERVER ? &server_of(h)->refs : &conn_of(h)->refs;
}

// ---------------------------------------------------------------------------
// Registration slots. An epoll event carries a slot and its generation rather
// than an object pointer: a worker may hold an event for an object whose last
// reference went meanwhile (and whose pool slot may serve another object now).

#define TCP_REG_SLOTS 1024u  // one per OsHandle at most

struct TcpRegSlot {
    OsHandle* owner;
    u32 gen;
    u32 next_free;  // index + 1 of the next free slot; 0 ends the list
};

static TcpRegSlot g_reg[TCP_REG_SLOTS];
static u32 g_reg_used;
static u32 g_reg_free_head;
static pthread_mutex_t g_reg_lock = PTHREAD_MUTEX_INITIALIZER;

static b32 reg_slot_alloc(OsHandle* owner, u32* out_slot) {
    pthread_mutex_lock(&g_reg_lock);
    u32 slot = 0xFFFFFFFFu;
    if (g_reg_free_head) {
        slot = g_reg_free_head - 1;
        g_reg_free_head = g_reg[slot].next_free;
    } else if (g_reg_used < TCP_REG_SLOTS) {
        slot = g_reg_used++;
    }
    if (slot != 0xFFFFFFFFu) {
        g_reg[slot].owner = owner;
        g_reg[slot].gen++;
        *out_slot = slot;
    }
    pthread_mutex_unlock(&g_reg_lock);
    return slot != 0xFFFFFFFFu;
}

static void reg_slot_free(u32 slot) {
    pthread_mutex_lock(&g_reg_lock);
    g_reg[slot].owner = nullptr;
    g_reg[slot].gen++;
    g_reg[slot].next_free = g_reg_free_head;
    g_reg_free_head = slot + 1;
    pthread_mutex_unlock(&g_reg_lock);
}

static u64 reg_cookie(u32 slot) { return ((u64)g_reg[slot].gen << 32) | NET_FOREIGN_COOKIE | slot; }

// The owner behind an event with one reference added, or null when it is gone.
static OsHandle* reg_slot_acquire(u64 cookie) {
    u32 slot = (u32)cookie & ~NET_FOREIGN_COOKIE;
    u32 gen = (u32)(cookie >> 32);
    if (slot >= TCP_REG_SLOTS) return nullptr;
    OsHandle* result = nullptr;
    pthread_mutex_lock(&g_reg_lock);
    OsHandle* owner = g_reg[slot].owner;
    if (owner && g_reg[slot].gen == gen) {
        i32* refs = tcp_refs(owner);
        i32 n = __atomic_load_n(refs, __ATOMIC_ACQUIRE);
        while (n > 0) {
            if (__atomic_compare_exchange_n(refs, &n, n + 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                result = owner;
                break;
            }
        }
    }
    pthread_mutex_unlock(&g_reg_lock);
    return result;
}

// ---------------------------------------------------------------------------
// Arming. A registration with pending operations is armed (one-shot) for them.

static void reg_init(TcpIoReg* reg, b32 listener) {
    reg->fd = -1;
    reg->listener = listener;
    pthread_mutex_init(&reg->arm_lock, nullptr);
}

// Caller holds arm_lock.
static b32 reg_arm_locked(TcpIoReg* reg) {
    epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLONESHOT;
    if (reg->listener) {
        if (reg->pending) ev.events |= EPOLLIN;
    } else {
        if (reg->pending & TCP_PENDING_RECV) ev.events |= EPOLLIN | EPOLLRDHUP;
        if (reg->pending & TCP_PENDING_SEND) ev.events |= EPOLLOUT;
    }
    ev.data.u64 = reg_cookie(reg->reg_slot);
    if (!reg->registered) {
        if (epoll_ctl(net_epoll_fd(), EPOLL_CTL_ADD, reg->fd, &ev) != 0) return 0;
        reg->registered = 1;
        return 1;
    }
    return epoll_ctl(net_epoll_fd(), EPOLL_CTL_MOD, reg->fd, &ev) == 0;
}

// Associates fd with the workers' epoll set under owner (no interest yet). 1 or 0.
static b32 reg_attach(TcpIoReg* reg, OsHandle* owner, i32 fd) {
    if (!reg_slot_alloc(owner, &reg->reg_slot)) return 0;
    pthread_mutex_lock(&reg->arm_lock);
    reg->fd = fd;
    b32 ok = reg_arm_locked(reg);
    pthread_mutex_unlock(&reg->arm_lock);
    if (!ok) {
        reg->fd = -1;
        reg_slot_free(reg->reg_slot);
    }
    return ok;
}

static b32 reg_post(TcpIoReg* reg, u32 bit) {
    pthread_mutex_lock(&reg->arm_lock);
    b32 ok = 0;
    if (!reg->shut && reg->fd >= 0) {
        reg->pending |= bit;
        ok = reg_arm_locked(reg);
        if (!ok) reg->pending &= ~bit;
    }
    pthread_mutex_unlock(&reg->arm_lock);
    return ok;
}

// Stops the registration: nothing new starts; returns the operations that were pending, which the
// caller completes as cancelled.
static u32 reg_stop(TcpIoReg* reg) {
    pthread_mutex_lock(&reg->arm_lock);
    reg->shut = 1;
    u32 taken = reg->pending;
    reg->pending = 0;
    if (reg->fd >= 0) {
        // The peer sees the close now; the descriptor itself goes when the owner is freed, so that
        // its number is never reused while a worker may still use it.
        shutdown(reg->fd, SHUT_RDWR);
        if (reg->registered) reg_arm_locked(reg);
    }
    pthread_mutex_unlock(&reg->arm_lock);
    return taken;
}

// Puts a taken operation back after a readiness that did not hold. 0 when stopped.
static b32 reg_repost(TcpIoReg* reg, u32 bit) {
    pthread_mutex_lock(&reg->arm_lock);
    b32 ok = 0;
    if (!reg->shut) {
        reg->pending |= bit;
        ok = reg_arm_locked(reg);
        if (!ok) reg->pending &= ~bit;
    }
    pthread_mutex_unlock(&reg->arm_lock);
    return ok;
}

static void reg_close(TcpIoReg* reg) {
    if (reg->fd >= 0) {
        if (reg->registered) epoll_ctl(net_epoll_fd(), EPOLL_CTL_DEL, reg->fd, nullptr);
        close(reg->fd);
        reg->fd = -1;
        reg_slot_free(reg->reg_slot);
    }
    pthread_mutex_destroy(&reg->arm_lock);
}

// ---------------------------------------------------------------------------
// Server credentials

static int tcp_pkcs12_parse(const u8* bytes, i32 length, const char* password, EVP_PKEY** key, X509** cert) {
    const unsigned char* p = bytes;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, length);
    if (!p12) return 0;
    STACK_OF(X509)* chain = nullptr;
    int ok = PKCS12_parse(p12, password ? password : "", key, cert, &chain);
    sk_X509_pop_free(chain, X509_free);
    PKCS12_free(p12);
    return ok;
}

TlsServerCred* tls_server_cred_from_pfx(const u8* bytes, i32 length, const char* password) {
    if (!bytes || length <= 0) return nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SSL_CTX* ctx = nullptr;
    TlsServerCred* cred = nullptr;
    // The certificate kept is the one that comes with a private key.
    b32 ok = tcp_pkcs12_parse(bytes, length, password, &key, &cert) == 1 && key && cert;
    if (ok) {
        ctx = SSL_CTX_new(TLS_server_method());
        ok = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
             SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    }
    if (ok) {
        cred = (TlsServerCred*)os_mem_alloc(sizeof(TlsServerCred));
        ok = cred != nullptr;
    }
    ERR_clear_error();
    if (!ok) {
        if (ctx) SSL_CTX_free(ctx);
        EVP_PKEY_free(key);
        X509_free(cert);
        return nullptr;
    }
    TCP_LEAK_ROOT_ADD(cred, sizeof *cred);
    cred->ctx = ctx;
    cred->cert = cert;
    cred->key = key;
    return cred;
}

void tls_server_cred_free(TlsServerCred* cred) {
    if (!cred) return;
    SSL_CTX_free((SSL_CTX*)cred->ctx);
    X509_free((X509*)cred->cert);
    // The private key lives in this process only: freeing it (the engine wipes it) removes it.
    EVP_PKEY_free((EVP_PKEY*)cred->key);
    TCP_LEAK_ROOT_REMOVE(cred, sizeof *cred);
    os_mem_release(cred, 0);
}

// The TLS engine of a server connection reads its ciphertext straight out of
// the connection's receive buffer, from `consumed` up to `recv_len`.
static BIO_METHOD* g_server_recv_method;

static int tcp_bio_read(BIO* bio, char* out, int size) {
    TcpConnection* c = (TcpConnection*)BIO_get_data(bio);
    TlsState* state = c->tls_state;
    BIO_clear_retry_flags(bio);
    u32 len = __atomic_load_n(&c->recv_len, __ATOMIC_ACQUIRE);
    u32 avail = len > state->consumed ? len - state->consumed : 0;
    if (avail == 0 || size <= 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    u32 n = avail < (u32)size ? avail : (u32)size;
    memcpy(out, c->recv_buf + state->consumed, n);
    state->consumed += n;
    return (int)n;
}

static long tcp_bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

static int tcp_bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

static b32 tcp_bio_method() {
    if (__atomic_load_n(&g_server_recv_method, __ATOMIC_ACQUIRE)) return 1;
    os_handle_pool_lock();
    if (!g_server_recv_method) {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qv server recv buffer");
        if (m) {
            BIO_meth_set_read(m, tcp_bio_read);
            BIO_meth_set_ctrl(m, tcp_bio_ctrl);
            BIO_meth_set_create(m, tcp_bio_create);
            __atomic_store_n(&g_server_recv_method, m, __ATOMIC_RELEASE);
        }
    }
    os_handle_pool_unlock();
    return __atomic_load_n(&g_server_recv_method, __ATOMIC_ACQUIRE) != nullptr;
}

// ---------------------------------------------------------------------------
// Connection state

static void conn_fail(TcpConnection* c) { st32(&c->state, TCP_STATE_FAILED); }

static void conn_peer_closed(TcpConnection* c) {
    st32(&c->peer_closed, 1);
    u32 s = ld32(&c->state);
    while (s != TCP_STATE_FAILED &&
           !__atomic_compare_exchange_n(&c->state, &s, (u32)TCP_STATE_PEER_CLOSED, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
}

static void conn_free(TcpConnection* c) {
    if (c->tls_state) tls_state_free(c->tls_state);
    c->tls_state = nullptr;
    reg_close(&c->reg);
    if (c->recv_buf) os_mem_release(c->recv_buf, 0);
    if (c->send_buf) os_mem_release(c->send_buf, 0);
    pthread_mutex_destroy(&c->send_lock);
    os_handle_free(tcp_handle(c));
}

static void conn_release(TcpConnection* c) {
    if (__atomic_sub_fetch(&c->refs, 1, __ATOMIC_ACQ_REL) == 0) conn_free(c);
}

static void tcp_post_recv(TcpConnection* c) {
    u32 len = __atomic_load_n(&c->recv_len, __ATOMIC_ACQUIRE);
    if (c->recv_capacity < (u64)len + TCP_RECV_PIECE ||
        !os_mem_commit_upto(c->recv_buf, c->recv_capacity, &c->recv_committed, (u64)len + TCP_RECV_PIECE)) {
        conn_fail(c);
        return;
    }
    c->recv_op.type = TCP_OP_RECV;
    c->recv_op.buffer = c->recv_buf + len;
    c->recv_op.length = TCP_RECV_PIECE;
    __atomic_add_fetch(&c->refs, 1, __ATOMIC_ACQ_REL);
    if (!reg_post(&c->reg, TCP_PENDING_RECV)) {
        __atomic_sub_fetch(&c->refs, 1, __ATOMIC_ACQ_REL);
        conn_fail(c);
    }
}

// Posts everything queued and not yet sent, as one piece. Caller holds send_lock.
static b32 tcp_post_send(TcpConnection* c) {
    c->send_op.type = TCP_OP_SEND;
    c->send_op.buffer = c->send_buf + c->send_sent;
    c->send_op.length = c->send_queued - c->send_sent;
    __atomic_add_fetch(&c->refs, 1, __ATOMIC_ACQ_REL);
    if (!reg_post(&c->reg, TCP_PENDING_SEND)) {
        __atomic_sub_fetch(&c->refs, 1, __ATOMIC_ACQ_REL);
        return 0;
    }
    return 1;
}

// Appends bytes to the send buffer and starts a send unless one is in flight. Failure fails the
// connection.
static b32 tcp_queue_send(TcpConnection* c, const void* bytes, u32 length) {
    pthread_mutex_lock(&c->send_lock);
    u64 wanted = (u64)c->send_queued + length;
    b32 ok = c->send_capacity >= wanted && os_mem_commit_upto(c->send_buf, c->send_capacity, &c->send_committed, wanted);
    if (ok && length) {
        memcpy(c->send_buf + c->send_queued, bytes, length);
        c->send_queued += length;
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
// TLS on a server connection

static void tls_flush(TcpConnection* c, TlsState* state, b32* failed) {
    char* data = nullptr;
    long n = BIO_get_mem_data((BIO*)state->wbio, &data);
    if (n <= 0) return;
    if (!tcp_queue_send(c, data, (u32)n)) *failed = 1;
    (void)BIO_reset((BIO*)state->wbio);
}

static TlsState* tcp_tls_state_make(TcpConnection* c, TlsServerCred* cred) {
    if (!cred || !tcp_bio_method()) return nullptr;
    TlsState* state = (TlsState*)os_mem_alloc(sizeof(TlsState));
    if (!state) return nullptr;
    pthread_mutex_init(&state->lock, nullptr);
    TCP_LEAK_ROOT_ADD(state, sizeof *state);
    state->server_cred = cred;
    state->plaintext = (u8*)os_mem_reserve(TCP_BUFFER_RESERVE);
    SSL* ssl = state->plaintext ? SSL_new((SSL_CTX*)cred->ctx) : nullptr;
    BIO* rbio = ssl ? BIO_new(g_server_recv_method) : nullptr;
    BIO* wbio = rbio ? BIO_new(BIO_s_mem()) : nullptr;
    if (!wbio) {
        if (rbio) BIO_free(rbio);
        if (ssl) SSL_free(ssl);
        tls_state_free(state);
        ERR_clear_error();
        return nullptr;
    }
    state->plaintext_capacity = TCP_BUFFER_RESERVE;
    BIO_set_data(rbio, c);
    SSL_set_bio(ssl, rbio, wbio);
    SSL_set_accept_state(ssl);
    state->ssl = ssl;
    state->wbio = wbio;
    state->context_created = 1;
    return state;
}

// Runs the handshake and decrypts what arrived. Network worker, after recv_len grew.
static void tcp_tls_server_process(TcpConnection* c) {
    TlsState* state = c->tls_state;
    SSL* ssl = (SSL*)state->ssl;
    pthread_mutex_lock(&state->lock);
    b32 failed = 0;
    for (;;) {
        if (!state->established) {
            int r = SSL_do_handshake(ssl);
            int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
            tls_flush(c, state, &failed);
            if (failed || (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ)) {
                failed = 1;
                break;
            }
            if (err == SSL_ERROR_WANT_READ) break;
            state->established = 1;
            state->stream_sizes[0] = 5;
            state->stream_sizes[1] = 256;
            state->stream_sizes[2] = TLS_MAX_MESSAGE;
            state->stream_sizes[3] = 4;
            state->stream_sizes[4] = 16;
            u32 expected = TCP_STATE_HANDSHAKE;
            __atomic_compare_exchange_n(&c->state, &expected, (u32)TCP_STATE_OPEN, 0, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE);
            continue;
        }
        u64 wanted = (u64)state->plaintext_len + TLS_MAX_MESSAGE;
        if (wanted > state->plaintext_capacity) wanted = state->plaintext_capacity;
        u32 room = (u32)(wanted - state->plaintext_len);
        if (room == 0 ||
            !os_mem_commit_upto(state->plaintext, state->plaintext_capacity, &state->plaintext_committed, wanted)) {
            // No room: a failure only when there is more to decrypt.
            if (SSL_pending(ssl) > 0 || state->consumed < __atomic_load_n(&c->recv_len, __ATOMIC_ACQUIRE)) failed = 1;
            break;
        }
        int r = SSL_read(ssl, state->plaintext + state->plaintext_len, (int)room);
        if (r > 0) {
            __atomic_store_n(&state->plaintext_len, state->plaintext_len + (u32)r, __ATOMIC_RELEASE);
            continue;
        }
        int err = SSL_get_error(ssl, r);
        if (err == SSL_ERROR_WANT_READ) break;
        if (err == SSL_ERROR_ZERO_RETURN) {
            conn_peer_closed(c);
            break;
        }
        failed = 1;
        break;
    }
    // Reading can produce records of its own (tickets, key updates, alerts).
    if (!failed) tls_flush(c, state, &failed);
    pthread_mutex_unlock(&state->lock);
    ERR_clear_error();
    if (failed) conn_fail(c);
}

static b32 tcp_tls_write(TcpConnection* c, const u8* data, u32 length) {
    TlsState* state = c->tls_state;
    if (!state) return 0;
    pthread_mutex_lock(&state->lock);
    b32 failed = state->established == 0;
    // Each record is encrypted and queued whole, at most one maximum message at a time.
    while (!failed && length > 0) {
        u32 piece = length < TLS_MAX_MESSAGE ? length : TLS_MAX_MESSAGE;
        if (SSL_write((SSL*)state->ssl, data, (int)piece) != (int)piece) {
            failed = 1;
            break;
        }
        tls_flush(c, state, &failed);
        data += piece;
        length -= piece;
    }
    pthread_mutex_unlock(&state->lock);
    ERR_clear_error();
    return !failed;
}

// ---------------------------------------------------------------------------
// Completions (network workers)

static void conn_on_recv(TcpConnection* c, u32 error, u32 bytes) {
    if (ld32(&c->closed)) return;
    if (error) {
        conn_fail(c);
        return;
    }
    if (bytes == 0) {
        conn_peer_closed(c);
        return;
    }
    __atomic_add_fetch(&c->recv_len, bytes, __ATOMIC_ACQ_REL);
    if (c->tls) {
        tcp_tls_server_process(c);
        u32 s = ld32(&c->state);
        if (s == TCP_STATE_PEER_CLOSED || s == TCP_STATE_FAILED) return;
    }
    tcp_post_recv(c);
}

static void conn_on_send(TcpConnection* c, u32 error, u32 bytes) {
    pthread_mutex_lock(&c->send_lock);
    b32 shut_now = 0;
    b32 failed = 0;
    if (!ld32(&c->closed)) {
        if (error) {
            failed = 1;
        } else {
            c->send_sent += bytes;
            if (c->send_sent == c->send_queued) {
                c->send_in_flight = 0;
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

static void conn_perform(TcpConnection* c, u32 bit) {
    TcpOp* op = bit == TCP_PENDING_RECV ? &c->recv_op : &c->send_op;
    u32 error = 0;
    u32 bytes = 0;
    if (__atomic_load_n(&c->reg.shut, __ATOMIC_ACQUIRE)) {
        error = ECANCELED;
    } else {
        ssize_t r = bit == TCP_PENDING_RECV ? recv(c->reg.fd, op->buffer, op->length, MSG_DONTWAIT)
                                            : send(c->reg.fd, op->buffer, op->length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r >= 0) {
            bytes = (u32)r;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (reg_repost(&c->reg, bit)) return;  // keeps its reference
            error = ECANCELED;
        } else {
            error = (u32)errno;
        }
    }
    if (bit == TCP_PENDING_RECV) conn_on_recv(c, error, bytes);
    else conn_on_send(c, error, bytes);
    conn_release(c);
}

static void server_free(TcpServer* s) {
    reg_close(&s->reg);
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
    if (__atomic_sub_fetch(&s->refs, 1, __ATOMIC_ACQ_REL) == 0) server_free(s);
}

static b32 tcp_post_accept(TcpServer* s, u32 slot) {
    AcceptSlot* a = &s->slots[slot];
    memset(&a->op, 0, sizeof a->op);
    a->op.type = TCP_OP_ACCEPT;
    a->socket = NET_INVALID_SOCKET;
    __atomic_add_fetch(&s->refs, 1, __ATOMIC_ACQ_REL);
    if (!reg_post(&s->reg, 1u << slot)) {
        __atomic_sub_fetch(&s->refs, 1, __ATOMIC_ACQ_REL);
        return 0;
    }
    return 1;
}

static void server_on_accept(TcpServer* s, u32 slot, u32 error) {
    AcceptSlot* a = &s->slots[slot];
    if (ld32(&s->closed)) {
        if (a->socket != NET_INVALID_SOCKET) close((int)a->socket);
        a->socket = NET_INVALID_SOCKET;
    } else {
        if (!error && a->socket != NET_INVALID_SOCKET) {
            u64 sock = a->socket;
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
    if (__atomic_load_n(&s->reg.shut, __ATOMIC_ACQUIRE)) {
        error = ECANCELED;
    } else {
        sockaddr_in peer;
        socklen_t len = sizeof peer;
        int fd = accept4(s->reg.fd, (sockaddr*)&peer, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            a->socket = (u64)fd;
            memset(a->addresses, 0, sizeof a->addresses);
            sockaddr_in local;
            socklen_t local_len = sizeof local;
            if (getsockname(fd, (sockaddr*)&local, &local_len) == 0) memcpy(a->addresses, &local, sizeof local);
            memcpy(a->addresses + 44, &peer, sizeof peer);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            if (reg_repost(&s->reg, 1u << slot)) return;  // keeps its reference
            error = ECANCELED;
        } else {
            error = (u32)errno;
        }
    }
    server_on_accept(s, slot, error);
}

static void tcp_on_event(u64 cookie, u32 events) {
    OsHandle* h = reg_slot_acquire(cookie);
    if (!h) return;
    if (h->kind == OS_HANDLE_TCP_SERVER) {
        TcpServer* s = server_of(h);
        pthread_mutex_lock(&s->reg.arm_lock);
        u32 take = 0;
        if (s->reg.shut || (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) take = s->reg.pending;
        s->reg.pending &= ~take;
        if (s->reg.pending) reg_arm_locked(&s->reg);
        pthread_mutex_unlock(&s->reg.arm_lock);
        for (u32 i = 0; i < TCP_ACCEPT_SLOTS; i++) {
            if (take & (1u << i)) server_perform_accept(s, i);
        }
        server_release(s);
        return;
    }
    TcpConnection* c = conn_of(h);
    pthread_mutex_lock(&c->reg.arm_lock);
    u32 take = 0;
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) take |= c->reg.pending & TCP_PENDING_RECV;
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) take |= c->reg.pending & TCP_PENDING_SEND;
    if (c->reg.shut) take = c->reg.pending;
    c->reg.pending &= ~take;
    if (c->reg.pending) reg_arm_locked(&c->reg);
    pthread_mutex_unlock(&c->reg.arm_lock);
    if (take & TCP_PENDING_SEND) conn_perform(c, TCP_PENDING_SEND);
    if (take & TCP_PENDING_RECV) conn_perform(c, TCP_PENDING_RECV);
    conn_release(c);
}

// ---------------------------------------------------------------------------
// Listener

static TcpServer* tcp_listen(const char* address, u16 port, b32 tls, const u8* pfx, i32 pfx_len, const char* password) {
    if (!os_net_init()) return nullptr;
    net_set_foreign_handler(tcp_on_event);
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
    reg_init(&s->reg, 1);

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    int one = 1;
    sockaddr_in bound;
    socklen_t bound_len = sizeof bound;
    b32 ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
             bind(fd, (const sockaddr*)&addr, sizeof addr) == 0 && listen(fd, SOMAXCONN) == 0 &&
             getsockname(fd, (sockaddr*)&bound, &bound_len) == 0;
    if (ok) {
        s->socket = (u64)fd;
        st32(&s->port, ntohs(bound.sin_port));
    }
    if (ok && tls) {
        s->server_cred = tls_server_cred_from_pfx(pfx, pfx_len, password);
        ok = s->server_cred != nullptr;
    }
    if (ok) {
        __atomic_store_n(&s->refs, 1, __ATOMIC_RELEASE);
        ok = reg_attach(&s->reg, h, fd);
    }
    if (!ok) {
        tls_server_cred_free(s->server_cred);
        if (fd >= 0) close(fd);
        pthread_mutex_destroy(&s->reg.arm_lock);
        pthread_mutex_destroy(&s->queue_lock);
        os_handle_free(h);
        return nullptr;
    }
    st32(&s->state, 1);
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
    return ld32(&server->port);
}

void os_tcp_listener_close(TcpServer* server) {
    if (!tcp_is_kind(server, OS_HANDLE_TCP_SERVER)) return;
    st32(&server->closed, 1);
    u32 taken = reg_stop(&server->reg);
    server->socket = NET_INVALID_SOCKET;
    for (u32 i = 0; i < TCP_ACCEPT_SLOTS; i++) {
        if (taken & (1u << i)) server_on_accept(server, i, ECANCELED);
    }
    server_release(server);
}

TcpConnection* os_tcp_accept(TcpServer* server) {
    if (!tcp_is_kind(server, OS_HANDLE_TCP_SERVER) || ld32(&server->closed)) return nullptr;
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
    reg_init(&c->reg, 0);
    c->recv_buf = (u8*)os_mem_reserve(TCP_BUFFER_RESERVE);
    c->send_buf = c->recv_buf ? (u8*)os_mem_reserve(TCP_BUFFER_RESERVE) : nullptr;
    __atomic_store_n(&c->refs, 1, __ATOMIC_RELEASE);
    if (!c->send_buf || !reg_attach(&c->reg, h, (i32)sock)) {
        if (c->recv_buf) os_mem_release(c->recv_buf, 0);
        if (c->send_buf) os_mem_release(c->send_buf, 0);
        close((int)sock);
        pthread_mutex_destroy(&c->reg.arm_lock);
        pthread_mutex_destroy(&c->send_lock);
        os_handle_free(h);
        return nullptr;
    }
    c->recv_capacity = TCP_BUFFER_RESERVE;
    c->send_capacity = TCP_BUFFER_RESERVE;
    if (!c->tls) {
        st32(&c->state, TCP_STATE_OPEN);
        tcp_post_recv(c);
        return c;
    }
    st32(&c->state, TCP_STATE_HANDSHAKE);
    c->tls_state = tcp_tls_state_make(c, server->server_cred);
    if (c->tls_state) tcp_post_recv(c);
    else conn_fail(c);
    return c;
}

// ---------------------------------------------------------------------------
// Connections

u32 os_tcp_state(TcpConnection* c) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION)) return TCP_STATE_FAILED;
    return ld32(&c->state);
}

u32 os_tcp_read(TcpConnection* c, u8* out, u32 max, i32* eof) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION)) {
        if (eof) *eof = 1;
        return 0;
    }
    if (!out) max = 0;
    // The peer flag first: bytes that arrived before the close are then surely counted below.
    b32 peer_closed = ld32(&c->peer_closed) != 0;
    u32 n = 0;
    b32 all_read = 1;
    if (!c->tls) {
        u32 len = __atomic_load_n(&c->recv_len, __ATOMIC_ACQUIRE);
        n = len - c->read_offset < max ? len - c->read_offset : max;
        if (n) memcpy(out, c->recv_buf + c->read_offset, n);
        c->read_offset += n;
        all_read = c->read_offset == len;
    } else if (c->tls_state) {
        TlsState* t = c->tls_state;
        u32 len = __atomic_load_n(&t->plaintext_len, __ATOMIC_ACQUIRE);
        n = len - t->plaintext_read < max ? len - t->plaintext_read : max;
        if (n) memcpy(out, t->plaintext + t->plaintext_read, n);
        t->plaintext_read += n;
        all_read = t->plaintext_read == len;
    }
    if (eof) *eof = peer_closed && all_read ? 1 : 0;
    return n;
}

b32 os_tcp_write(TcpConnection* c, const u8* data, i32 length) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION) || length < 0) return 0;
    if (length == 0) return 1;
    if (!data || ld32(&c->state) == TCP_STATE_FAILED) return 0;
    b32 ok = c->tls ? tcp_tls_write(c, data, (u32)length) : tcp_queue_send(c, data, (u32)length);
    if (!ok) conn_fail(c);
    return ok;
}

void os_tcp_shutdown_send(TcpConnection* c) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION)) return;
    pthread_mutex_lock(&c->send_lock);
    c->shutdown_pending = 1;
    b32 now = !c->send_in_flight;
    pthread_mutex_unlock(&c->send_lock);
    if (now && !ld32(&c->closed)) shutdown(c->reg.fd, SHUT_WR);
}

void os_tcp_close(TcpConnection* c) {
    if (!tcp_is_kind(c, OS_HANDLE_TCP_CONNECTION)) return;
    st32(&c->closed, 1);
    u32 taken = reg_stop(&c->reg);
    c->socket = NET_INVALID_SOCKET;
    // Operations that never started complete here, as cancelled.
    if (taken & TCP_PENDING_SEND) conn_release(c);
    if (taken & TCP_PENDING_RECV) conn_release(c);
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
