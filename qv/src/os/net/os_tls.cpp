#include "qv/src/os/net/os_tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string.h>

#include "qv/src/os/net/os_net.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_vmem.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The TLS engine's objects hang off page allocations, which the leak checker does not scan.
#define TLS_LEAK_ROOT_ADD(p, n) __lsan_register_root_region((p), (n))
#define TLS_LEAK_ROOT_REMOVE(p, n) __lsan_unregister_root_region((p), (n))
#else
#define TLS_LEAK_ROOT_ADD(p, n) ((void)0)
#define TLS_LEAK_ROOT_REMOVE(p, n) ((void)0)
#endif

// One client context for the process: it holds the trust store, loaded once
// from the default locations on first use.
static SSL_CTX* g_client_ctx;
static BIO_METHOD* g_recv_method;

// The read side of a connection's TLS engine reads the ciphertext straight out
// of the connection's receive buffer, from `consumed` up to `recv_len`.
static int tls_recv_bio_read(BIO* bio, char* out, int size) {
    TlsState* state = (TlsState*)BIO_get_data(bio);
    BIO_clear_retry_flags(bio);
    u32 len = __atomic_load_n(&state->io->recv_len, __ATOMIC_ACQUIRE);
    u32 avail = len > state->consumed ? len - state->consumed : 0;
    if (avail == 0 || size <= 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    u32 n = avail < (u32)size ? avail : (u32)size;
    memcpy(out, state->io->recv_buf + state->consumed, n);
    state->consumed += n;
    return (int)n;
}

static long tls_recv_bio_ctrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

static int tls_recv_bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// Client context and BIO method, made once under the pool lock.
static b32 tls_client_globals() {
    if (__atomic_load_n(&g_client_ctx, __ATOMIC_ACQUIRE)) {
        return 1;
    }
    os_handle_pool_lock();
    if (!g_client_ctx) {
        BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qv recv buffer");
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        b32 ok = method && ctx;
        if (ok) {
            BIO_meth_set_read(method, tls_recv_bio_read);
            BIO_meth_set_ctrl(method, tls_recv_bio_ctrl);
            BIO_meth_set_create(method, tls_recv_bio_create);
            SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
            ok = SSL_CTX_set_default_verify_paths(ctx) == 1;
        }
        if (ok) {
            g_recv_method = method;
            __atomic_store_n(&g_client_ctx, ctx, __ATOMIC_RELEASE);
        } else {
            if (ctx) SSL_CTX_free(ctx);
            if (method) BIO_meth_free(method);
        }
    }
    os_handle_pool_unlock();
    return __atomic_load_n(&g_client_ctx, __ATOMIC_ACQUIRE) != nullptr;
}

static void tls_fail(NetConn* conn) { __atomic_store_n(&conn->failed, 1u, __ATOMIC_RELEASE); }

// Hands every record the engine produced to the connection's send buffer. Under the state's lock.
static b32 tls_flush_out(NetConn* conn, NetIoContext* io, TlsState* state) {
    char* data = nullptr;
    long n = BIO_get_mem_data((BIO*)state->wbio, &data);
    if (n <= 0) {
        return 1;
    }
    b32 ok = net_queue_send(conn, io, data, (u32)n);
    (void)BIO_reset((BIO*)state->wbio);
    return ok;
}

void tls_state_free(TlsState* state) {
    if (!state) return;
    if (state->context_created) SSL_free((SSL*)state->ssl);  // frees both BIOs as well
    pthread_mutex_destroy(&state->lock);
    TLS_LEAK_ROOT_REMOVE(state, sizeof *state);
    if (state->plaintext) os_mem_release(state->plaintext, 0);
    os_mem_release(state, 0);
}

void tls_client_start(NetConn* conn, NetIoContext* io) {
    if (!tls_client_globals()) {
        tls_fail(conn);
        return;
    }
    TlsState* state = (TlsState*)os_mem_alloc(sizeof(TlsState));
    if (!state) {
        tls_fail(conn);
        return;
    }
    pthread_mutex_init(&state->lock, nullptr);
    TLS_LEAK_ROOT_ADD(state, sizeof *state);
    state->plaintext = (u8*)os_mem_reserve(NET_BUFFER_RESERVE);
    if (!state->plaintext) {
        tls_state_free(state);
        tls_fail(conn);
        return;
    }
    state->plaintext_capacity = NET_BUFFER_RESERVE;
    state->io = io;
    io->tls_state = state;

    SSL* ssl = SSL_new(g_client_ctx);
    BIO* rbio = ssl ? BIO_new(g_recv_method) : nullptr;
    BIO* wbio = rbio ? BIO_new(BIO_s_mem()) : nullptr;
    if (!wbio) {
        if (rbio) BIO_free(rbio);
        if (ssl) SSL_free(ssl);
        tls_fail(conn);
        return;
    }
    BIO_set_data(rbio, state);
    SSL_set_bio(ssl, rbio, wbio);
    state->ssl = ssl;
    state->wbio = wbio;
    state->context_created = 1;
    SSL_set_connect_state(ssl);

    char name[256];
    memcpy(name, conn->server_name, sizeof name);
    name[sizeof name - 1] = 0;
    in_addr ip;
    b32 is_ip = inet_pton(AF_INET, name, &ip) == 1;
    if (!is_ip && name[0]) SSL_set_tlsext_host_name(ssl, name);
    if (conn->skip_cert_check) {
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    } else {
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        b32 named = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name) == 1
                          : X509_VERIFY_PARAM_set1_host(param, name, 0) == 1;
        // An empty or unusable name matches no certificate: the handshake then fails.
        if (!named || !name[0]) X509_VERIFY_PARAM_set1_host(param, "invalid.", 0);
    }

    pthread_mutex_lock(&state->lock);
    int r = SSL_do_handshake(ssl);
    int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
    b32 ok = (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_NONE) && tls_flush_out(conn, io, state);
    pthread_mutex_unlock(&state->lock);
    ERR_clear_error();
    if (!ok) {
        tls_fail(conn);
        return;
    }
    net_post_recv(conn, io);
}

b32 tls_plaintext_append(TlsState* state, const void* bytes, u32 length) {
    u64 wanted = (u64)state->plaintext_len + length;
    if (state->plaintext_capacity < wanted ||
        !os_mem_commit_upto(state->plaintext, state->plaintext_capacity, &state->plaintext_committed, wanted)) {
        return 0;
    }
    memcpy(state->plaintext + state->plaintext_len, bytes, length);
    __atomic_store_n(&state->plaintext_len, state->plaintext_len + length, __ATOMIC_RELEASE);
    return 1;
}

u32 tls_client_process(NetConn* conn, NetIoContext* io) {
    TlsState* state = io->tls_state;
    if (!state || !state->context_created) {
        return TLS_STEP_FAILED;
    }
    SSL* ssl = (SSL*)state->ssl;
    pthread_mutex_lock(&state->lock);
    b32 failed = 0;
    b32 completed = 0;
    b32 closed = 0;
    if (!state->established) {
        int r = SSL_do_handshake(ssl);
        if (r == 1) {
            state->established = 1;
            completed = 1;
            state->stream_sizes[0] = 5;
            state->stream_sizes[1] = 256;
            state->stream_sizes[2] = TLS_MAX_MESSAGE;
            state->stream_sizes[3] = 4;
            state->stream_sizes[4] = 16;
        } else if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) {
            failed = 1;
        }
        if (!tls_flush_out(conn, io, state)) failed = 1;
    }
    // Records that came with the server's last handshake flight are decrypted in the same call.
    while (state->established && !failed && !closed) {
        u64 wanted = (u64)state->plaintext_len + TLS_MAX_MESSAGE;
        if (wanted > state->plaintext_capacity) wanted = state->plaintext_capacity;
        u32 room = (u32)(wanted - state->plaintext_len);
        if (room == 0 ||
            !os_mem_commit_upto(state->plaintext, state->plaintext_capacity, &state->plaintext_committed, wanted)) {
            // No room: fail only when there is more to decrypt.
            if (SSL_pending(ssl) > 0 || state->consumed < __atomic_load_n(&io->recv_len, __ATOMIC_ACQUIRE)) {
                failed = 1;
            }
            break;
        }
        int r = SSL_read(ssl, state->plaintext + state->plaintext_len, (int)room);
        if (r > 0) {
            __atomic_store_n(&state->plaintext_len, state->plaintext_len + (u32)r, __ATOMIC_RELEASE);
            continue;
        }
        int err = SSL_get_error(ssl, r);
        if (err == SSL_ERROR_WANT_READ) break;
        if (err == SSL_ERROR_ZERO_RETURN) closed = 1;
        else failed = 1;
    }
    // Reading can produce records of its own (key updates, alerts).
    if (!failed && state->established && !tls_flush_out(conn, io, state)) failed = 1;
    pthread_mutex_unlock(&state->lock);
    ERR_clear_error();
    if (failed) {
        tls_fail(conn);
        return TLS_STEP_FAILED;
    }
    if (completed) return TLS_STEP_HANDSHAKE_DONE;
    if (closed) return TLS_STEP_CLOSED;
    return state->established ? TLS_STEP_DATA : TLS_STEP_HANDSHAKING;
}

b32 tls_client_send(NetConn* conn, NetIoContext* io, const void* bytes, u32 length) {
    TlsState* state = io ? io->tls_state : nullptr;
    if (!state || !state->context_created) {
        return 0;
    }
    pthread_mutex_lock(&state->lock);
    b32 ok = state->established != 0;
    const u8* p = (const u8*)bytes;
    u32 left = length;
    // Each record is encrypted and queued whole, at most one maximum message at a time.
    while (ok && left > 0) {
        u32 piece = left < TLS_MAX_MESSAGE ? left : TLS_MAX_MESSAGE;
        int r = SSL_write((SSL*)state->ssl, p, (int)piece);
        if (r != (int)piece) {
            ok = 0;
            break;
        }
        ok = tls_flush_out(conn, io, state);
        p += piece;
        left -= piece;
    }
    pthread_mutex_unlock(&state->lock);
    ERR_clear_error();
    if (!ok) tls_fail(conn);
    return ok;
}

void tls_compact(TlsState* state, u32 keep, u32 drop) {
    pthread_mutex_lock(&state->lock);
    NetIoContext* io = state->io;
    u32 len = __atomic_load_n(&io->recv_len, __ATOMIC_ACQUIRE);
    if (state->consumed > 0) {
        memmove(io->recv_buf, io->recv_buf + state->consumed, len - state->consumed);
        __atomic_store_n(&io->recv_len, len - state->consumed, __ATOMIC_RELEASE);
        state->consumed = 0;
    }
    u32 plen = state->plaintext_len;
    if (keep > plen) keep = plen;
    if (drop > plen - keep) drop = plen - keep;
    if (drop > 0) {
        memmove(state->plaintext + keep, state->plaintext + keep + drop, plen - keep - drop);
        __atomic_store_n(&state->plaintext_len, plen - drop, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&state->lock);
}
