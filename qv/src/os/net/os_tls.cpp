/*
 * Runs TLS on OpenSSL without giving it a socket: received ciphertext is read in place through a
 * custom BIO, and outgoing records collect in a memory BIO until a TlsQueueFn takes them. tls_pump
 * drives the handshake and decryption, tls_pump_write the encryption, and tls_compact reclaims
 * buffer space; all three hold the TlsState's lock. The client functions wrap the pump for a
 * NetConn, and the credential functions turn a PFX blob into a server context. tls_client_start
 * must come first on a connection, since processing and sending refuse to work without the state
 * it creates.
 */
#include "qv/src/os/net/os_tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string.h>

#include "qv/src/lib/atomic.h"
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

// The BIO method every state reads its ciphertext with, made once; and one
// client context for the process, which holds the trust store, loaded once
// from the default locations on first use.
static BIO_METHOD* g_recv_method;
static SSL_CTX* g_client_ctx;

// ---------------------------------------------------------------------------
// The pump

// The read side of a connection's TLS engine reads the ciphertext straight out
// of the connection's receive buffer, from `consumed` up to the received length.
static int tls_recv_bio_read(BIO* bio, char* out, int size) {
    TlsState* state = (TlsState*)BIO_get_data(bio);
    BIO_clear_retry_flags(bio);
    u32 len = atomic_load_acquire(state->cipher_len);
    u32 avail = len > state->consumed ? len - state->consumed : 0;
    if (avail == 0 || size <= 0) {
        // Running out of bytes means more may arrive, not end of stream. The retry flag makes
        // SSL_get_error answer SSL_ERROR_WANT_READ, which tls_pump treats as normal; without it
        // the connection would fail on each partial record.
        BIO_set_retry_read(bio);
        return -1;
    }
    u32 n = avail < (u32)size ? avail : (u32)size;
    memcpy(out, state->cipher + state->consumed, n);
    state->consumed += n;
    return (int)n;
}

static long tls_recv_bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

static int tls_recv_bio_create(BIO* bio) {
    // BIO_read refuses a BIO whose init flag is not set.
    BIO_set_init(bio, 1);
    return 1;
}

// The receive-buffer BIO method, made once under the pool lock.
static b32 tls_recv_method() {
    // The unlocked check keeps later calls off the pool lock; the check under the lock stops two
    // first callers from both creating a method. A failed creation leaves the pointer null, so the
    // next call tries again.
    if (atomic_load_acquire(&g_recv_method)) {
        return 1;
    }
    os_handle_pool_lock();
    if (!g_recv_method) {
        BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qv recv buffer");
        if (method) {
            BIO_meth_set_read(method, tls_recv_bio_read);
            BIO_meth_set_ctrl(method, tls_recv_bio_ctrl);
            BIO_meth_set_create(method, tls_recv_bio_create);
            atomic_store_release(&g_recv_method, method);
        }
    }
    os_handle_pool_unlock();
    return atomic_load_acquire(&g_recv_method) != nullptr;
}

void tls_state_free(TlsState* state) {
    if (!state) return;
    // The engine goes first because its read BIO points back at this state. On a half-built state
    // context_created is still 0, and tls_state_create has freed the engine itself.
    if (state->context_created) SSL_free((SSL*)state->ssl);  // frees both BIOs as well
    pthread_mutex_destroy(&state->lock);
    TLS_LEAK_ROOT_REMOVE(state, sizeof *state);
    if (state->plaintext) os_mem_release(state->plaintext, 0);
    os_mem_release(state, 0);
}

TlsState* tls_state_create(void* engine_ctx, b32 server, u8* cipher, u32* cipher_len) {
    if (!engine_ctx || !tls_recv_method()) return nullptr;
    // Fields not set below, such as consumed, established and plaintext_len, must start at zero,
    // so this allocation has to come zeroed.
    TlsState* state = (TlsState*)os_mem_alloc(sizeof(TlsState));
    if (!state) return nullptr;
    pthread_mutex_init(&state->lock, nullptr);
    TLS_LEAK_ROOT_ADD(state, sizeof *state);
    state->cipher = cipher;
    state->cipher_len = cipher_len;
    state->plaintext = (u8*)os_mem_reserve(NET_BUFFER_RESERVE);
    SSL* ssl = state->plaintext ? SSL_new((SSL_CTX*)engine_ctx) : nullptr;
    BIO* rbio = ssl ? BIO_new(g_recv_method) : nullptr;
    BIO* wbio = rbio ? BIO_new(BIO_s_mem()) : nullptr;
    // Until SSL_set_bio hands both BIOs to the engine, each object has to be freed on its own. A
    // null wbio stands for a failure at any earlier step, the plaintext reservation included.
    if (!wbio) {
        if (rbio) BIO_free(rbio);
        if (ssl) SSL_free(ssl);
        tls_state_free(state);
        ERR_clear_error();
        return nullptr;
    }
    state->plaintext_capacity = NET_BUFFER_RESERVE;
    BIO_set_data(rbio, state);
    SSL_set_bio(ssl, rbio, wbio);
    if (server) SSL_set_accept_state(ssl);
    else SSL_set_connect_state(ssl);
    state->ssl = ssl;
    state->wbio = wbio;
    state->context_created = 1;
    return state;
}

// Hands every record the engine produced to the connection's send queue. Under the state's lock.
static b32 tls_flush_out(TlsState* state, TlsQueueFn queue, void* link) {
    char* data = nullptr;
    long n = BIO_get_mem_data((BIO*)state->wbio, &data);
    if (n <= 0) {
        return 1;
    }
    // The queue function must be done with the bytes when it returns, because the reset discards
    // them, even when queueing failed.
    b32 ok = queue(link, data, (u32)n);
    (void)BIO_reset((BIO*)state->wbio);
    return ok;
}

u32 tls_pump(TlsState* state, TlsQueueFn queue, void* link) {
    SSL* ssl = (SSL*)state->ssl;
    pthread_mutex_lock(&state->lock);
    u32 result = 0;
    b32 failed = 0;
    if (!state->established) {
        int r = SSL_do_handshake(ssl);
        if (r == 1) {
            state->established = 1;
            result |= TLS_PUMP_HANDSHAKE_DONE;
            state->stream_sizes[0] = 5;
            state->stream_sizes[1] = 256;
            state->stream_sizes[2] = TLS_MAX_MESSAGE;
            state->stream_sizes[3] = 4;
            state->stream_sizes[4] = 16;
        } else if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) {
            failed = 1;
        }
        // Flushed after a failed handshake too, so that an alert the engine wrote for the peer is
        // still queued.
        if (!tls_flush_out(state, queue, link)) failed = 1;
    }
    // Records that came with the peer's last handshake flight are decrypted in the same call.
    while (state->established && !failed && !(result & TLS_PUMP_CLOSED)) {
        // Makes room for one full record, capped at the reservation. With 1000 bytes decrypted,
        // wanted is 17384 and room 16384; with 268430000 of 268435456 bytes used, room shrinks to
        // 5456.
        u64 wanted = (u64)state->plaintext_len + TLS_MAX_MESSAGE;
        if (wanted > state->plaintext_capacity) wanted = state->plaintext_capacity;
        u32 room = (u32)(wanted - state->plaintext_len);
        if (room == 0 ||
            !os_mem_commit_upto(state->plaintext, state->plaintext_capacity, &state->plaintext_committed, wanted)) {
            // No room: fail only when there is more to decrypt.
            if (SSL_pending(ssl) > 0 || state->consumed < atomic_load_acquire(state->cipher_len)) failed = 1;
            break;
        }
        int r = SSL_read(ssl, state->plaintext + state->plaintext_len, (int)room);
        if (r > 0) {
            // Stored with release only after the bytes are in place, so a reader that loads the
            // length with acquire sees them complete.
            atomic_store_release(&state->plaintext_len, state->plaintext_len + (u32)r);
            continue;
        }
        int err = SSL_get_error(ssl, r);
        // The received ciphertext is used up, perhaps in the middle of a record; a later call
        // carries on from there.
        if (err == SSL_ERROR_WANT_READ) break;
        if (err == SSL_ERROR_ZERO_RETURN) result |= TLS_PUMP_CLOSED;
        else failed = 1;
    }
    // Reading can produce records of its own (tickets, key updates, alerts).
    if (!failed && state->established && !tls_flush_out(state, queue, link)) failed = 1;
    pthread_mutex_unlock(&state->lock);
    // OpenSSL's error queue belongs to the thread and SSL_get_error consults it, so an entry left
    // here could make another connection's next call on this worker look failed.
    ERR_clear_error();
    if (failed) result |= TLS_PUMP_FAILED;
    return result;
}

b32 tls_pump_write(TlsState* state, TlsQueueFn queue, void* link, const void* bytes, u32 length) {
    pthread_mutex_lock(&state->lock);
    b32 ok = state->established != 0;
    const u8* p = (const u8*)bytes;
    u32 left = length;
    // Each record is encrypted and queued whole, at most one maximum message at a time.
    while (ok && left > 0) {
        // 40000 bytes go out as pieces of 16384, 16384 and 7232. If a later piece fails, the
        // earlier ones are already queued, so a result of 0 does not mean that nothing was sent.
        u32 piece = left < TLS_MAX_MESSAGE ? left : TLS_MAX_MESSAGE;
        if (SSL_write((SSL*)state->ssl, p, (int)piece) != (int)piece) {
            ok = 0;
            break;
        }
        ok = tls_flush_out(state, queue, link);
        p += piece;
        left -= piece;
    }
    pthread_mutex_unlock(&state->lock);
    ERR_clear_error();
    return ok;
}

b32 tls_plaintext_append(TlsState* state, const void* bytes, u32 length) {
    // Summed in 64 bits, so a large length cannot wrap past the capacity check.
    u64 wanted = (u64)state->plaintext_len + length;
    if (state->plaintext_capacity < wanted ||
        !os_mem_commit_upto(state->plaintext, state->plaintext_capacity, &state->plaintext_committed, wanted)) {
        return 0;
    }
    memcpy(state->plaintext + state->plaintext_len, bytes, length);
    atomic_store_release(&state->plaintext_len, state->plaintext_len + length);
    return 1;
}

void tls_compact(TlsState* state, u32 keep, u32 drop) {
    pthread_mutex_lock(&state->lock);
    u32 len = atomic_load_acquire(state->cipher_len);
    // With 5000 bytes received and 4000 consumed, the last 1000 move to the front and both
    // counters change together. The consumed bytes can go because the engine copied them out in
    // tls_recv_bio_read.
    if (state->consumed > 0) {
        memmove(state->cipher, state->cipher + state->consumed, len - state->consumed);
        atomic_store_release(state->cipher_len, len - state->consumed);
        state->consumed = 0;
    }
    u32 plen = state->plaintext_len;
    // Clamping keeps the move inside the plaintext: of 300 bytes, keep 50 and drop 100 move bytes
    // 150 to 299 down to 50 and leave 200; of 120 bytes, the same call drops only 70.
    if (keep > plen) keep = plen;
    if (drop > plen - keep) drop = plen - keep;
    if (drop > 0) {
        memmove(state->plaintext + keep, state->plaintext + keep + drop, plen - keep - drop);
        atomic_store_release(&state->plaintext_len, plen - drop);
    }
    pthread_mutex_unlock(&state->lock);
}

// ---------------------------------------------------------------------------
// Client

// The client context, made once under the pool lock.
static b32 tls_client_globals() {
    if (atomic_load_acquire(&g_client_ctx)) {
        return 1;
    }
    os_handle_pool_lock();
    if (!g_client_ctx) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        b32 ok = ctx != nullptr;
        if (ok) {
            SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
            // A context that cannot be set up is freed and never published, so the next connection
            // tries again.
            ok = SSL_CTX_set_default_verify_paths(ctx) == 1;
        }
        if (ok) {
            atomic_store_release(&g_client_ctx, ctx);
        } else if (ctx) {
            SSL_CTX_free(ctx);
        }
    }
    os_handle_pool_unlock();
    return atomic_load_acquire(&g_client_ctx) != nullptr;
}

static void tls_fail(NetConn* conn) { atomic_store_release(&conn->failed, 1u); }

// What the client's records go to: the NetConn's send queue.
struct TlsClientLink {
    NetConn* conn;
    NetIoContext* io;
};

// Called from tls_flush_out with the state's lock held, so net_queue_send must not re-enter the
// pump on the same state: the lock is not recursive.
static b32 tls_client_queue(void* link, const void* bytes, u32 length) {
    TlsClientLink* l = (TlsClientLink*)link;
    return net_queue_send(l->conn, l->io, bytes, length);
}

void tls_client_start(NetConn* conn, NetIoContext* io) {
    TlsState* state = tls_client_globals() ? tls_state_create(g_client_ctx, 0, io->recv_buf, &io->recv_len) : nullptr;
    if (!state) {
        tls_fail(conn);
        return;
    }
    // From here on io holds the state; the failure path below only sets the failed flag and does
    // not free it.
    io->tls_state = state;
    SSL* ssl = (SSL*)state->ssl;

    char name[256];
    // Copies all 256 bytes, so server_name must be at least that large; the forced terminator
    // limits the name to 255 characters.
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
        // OpenSSL takes an empty host name as a request for no name check at all, which is why the
        // empty case is replaced below rather than passed on.
        b32 named = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name) == 1
                          : X509_VERIFY_PARAM_set1_host(param, name, 0) == 1;
        // An empty or unusable name matches no certificate: the handshake then fails.
        if (!named || !name[0]) X509_VERIFY_PARAM_set1_host(param, "invalid.", 0);
    }

    // The first flight goes out now; the server's answer arrives on the first receive.
    TlsClientLink link = {conn, io};
    if (tls_pump(state, tls_client_queue, &link) & TLS_PUMP_FAILED) {
        tls_fail(conn);
        return;
    }
    net_post_recv(conn, io);
}

// Reduces the pump's bits to one step, in order of priority. If the handshake completes and the
// peer closes in one call, HANDSHAKE_DONE is returned; a later pump meets the close-notify again
// and sets the bit anew. DATA only means the connection is established: after a partial record
// plaintext_len may be unchanged.
u32 tls_client_process(NetConn* conn, NetIoContext* io) {
    TlsState* state = io->tls_state;
    if (!state || !state->context_created) {
        return TLS_STEP_FAILED;
    }
    TlsClientLink link = {conn, io};
    u32 result = tls_pump(state, tls_client_queue, &link);
    if (result & TLS_PUMP_FAILED) {
        tls_fail(conn);
        return TLS_STEP_FAILED;
    }
    if (result & TLS_PUMP_HANDSHAKE_DONE) return TLS_STEP_HANDSHAKE_DONE;
    if (result & TLS_PUMP_CLOSED) return TLS_STEP_CLOSED;
    return state->established ? TLS_STEP_DATA : TLS_STEP_HANDSHAKING;
}

b32 tls_client_send(NetConn* conn, NetIoContext* io, const void* bytes, u32 length) {
    TlsState* state = io ? io->tls_state : nullptr;
    if (!state || !state->context_created) {
        return 0;
    }
    TlsClientLink link = {conn, io};
    b32 ok = tls_pump_write(state, tls_client_queue, &link, bytes, length);
    if (!ok) tls_fail(conn);
    return ok;
}

// ---------------------------------------------------------------------------
// Server credentials

static int tls_pkcs12_parse(const u8* bytes, i32 length, const char* password, EVP_PKEY** key, X509** cert) {
    // d2i_PKCS12 advances the pointer it is given, so it gets a copy.
    const unsigned char* p = bytes;
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, length);
    if (!p12) return 0;
    STACK_OF(X509)* chain = nullptr;
    int ok = PKCS12_parse(p12, password ? password : "", key, cert, &chain);
    // Further certificates in the blob are dropped here; the server context is given only the one
    // that belongs to the key.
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
    b32 ok = tls_pkcs12_parse(bytes, length, password, &key, &cert) == 1 && key && cert;
    if (ok) {
        ctx = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and key, so the pointers kept in
        // the record are freed separately.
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
    TLS_LEAK_ROOT_ADD(cred, sizeof *cred);
    cred->ctx = ctx;
    cred->cert = cert;
    cred->key = key;
    return cred;
}

void tls_server_cred_free(TlsServerCred* cred) {
    if (!cred) return;
    // Drops this record's reference only; an SSL object made from the context holds its own until
    // it is freed.
    SSL_CTX_free((SSL_CTX*)cred->ctx);
    X509_free((X509*)cred->cert);
    // The private key lives in this process only: freeing it (the engine wipes it) removes it.
    EVP_PKEY_free((EVP_PKEY*)cred->key);
    TLS_LEAK_ROOT_REMOVE(cred, sizeof *cred);
    os_mem_release(cred, 0);
}
