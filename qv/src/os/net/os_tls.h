// TLS for outgoing TCP connections (HTTPS, secure WebSockets), and the one
// TLS engine pump that both they and the local TCP server's connections run on.
//
//   // connect completed, on a network worker:
//   tls_client_start(&obj->conn, io);            // first handshake flight queued, first receive posted
//   // each receive with data:
//   switch (tls_client_process(&obj->conn, io)) {
//   case TLS_STEP_HANDSHAKE_DONE: tls_client_send(&obj->conn, io, request, n); // then read as below
//   case TLS_STEP_DATA: read io->tls_state->plaintext[0 .. plaintext_len)
//   case TLS_STEP_CLOSED: the peer ended the TLS stream (close-notify)
//   case TLS_STEP_FAILED: conn.failed is set
//   }
//
// The server's certificate chain is checked against the default trust store
// (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and its name against the
// connection's server_name, which is also sent as SNI, unless the connection
// asks for skip_cert_check. No client certificate is offered and no closure
// alert is sent when a connection ends. Nothing is logged.
//
// The pump (tls_pump, tls_pump_write) is transport-neutral: the engine reads
// ciphertext straight out of the connection's receive buffer (from `consumed`
// up to the received length) through a memory BIO of its own, and every record
// it writes goes to the connection's send queue through a TlsQueueFn. The
// client functions below run it on a NetConn; the TCP server on its connections.
#pragma once

#include <pthread.h>

#include "qv/src/lib/base.h"

struct NetConn;
struct NetIoContext;

enum TlsStep : u32 {
    TLS_STEP_HANDSHAKING = 0,
    TLS_STEP_HANDSHAKE_DONE = 1,  // completed in this call; records behind it were decrypted too
    TLS_STEP_DATA = 2,
    TLS_STEP_CLOSED = 3,
    TLS_STEP_FAILED = 4,
};

// Largest plaintext of one TLS record.
#define TLS_MAX_MESSAGE 16384u

// One per TLS connection; a page allocation of its own.
struct TlsState {
    void* server_cred;       // server side only; null for clients
    void* ssl;               // the TLS engine's connection object
    void* wbio;              // outgoing records, drained into the connection's send buffer
    u32 context_created;     // 1 once ssl must be freed
    pthread_mutex_t lock;    // serialises handshake, decryption and encryption
    u32 established;         // 1 after the handshake completed
    u32 stream_sizes[5];     // header, trailer, maximum message, buffer count, block size
    u32 consumed;            // bytes of the connection's receive buffer handed to the TLS engine
    u8* cipher;              // the connection's receive buffer: ciphertext
    u32* cipher_len;         // the connection's count of received bytes in it (atomic)
    u8* plaintext;           // 256 MiB reservation of decrypted bytes
    u64 plaintext_committed;
    u64 plaintext_capacity;
    u32 plaintext_len;       // decrypted bytes in plaintext (atomic)
    u32 plaintext_read;      // bytes taken by a reader; reset by owners
};

// Values tls_pump combines.
enum TlsPumpResult : u32 {
    TLS_PUMP_FAILED = 1,          // a handshake, record or queueing failure
    TLS_PUMP_HANDSHAKE_DONE = 2,  // the handshake completed in this call
    TLS_PUMP_CLOSED = 4,          // the peer ended the TLS stream (close-notify)
};

// Page allocation of a server's credentials: the TLS context, then the certificate and key it was
// built from.
struct TlsServerCred {
    void* ctx;   // the TLS engine's server context
    void* cert;  // the certificate taken from the PFX
    void* key;   // its private key
};

// Appends records to a connection's send queue; 1 when queued. link is what the pump was given.
typedef b32 (*TlsQueueFn)(void* link, const void* bytes, u32 length);

// ---------------------------------------------------------------------------
// The pump (any connection)

// A state on the TLS engine's context (a client one, or with server 1 a server one): plaintext
// reserved, the engine reading the ciphertext at cipher up to *cipher_len. Null when anything
// failed, with nothing left behind.
TlsState* tls_state_create(void* engine_ctx, b32 server, u8* cipher, u32* cipher_len);
// Under the state's lock: the handshake step while not established (established, stream_sizes
// and HANDSHAKE_DONE once it completes), then every record received decrypted into plaintext,
// then every record the engine produced queued. TlsPumpResult bits (0: nothing to report).
u32 tls_pump(TlsState* state, TlsQueueFn queue, void* link);
// Encrypts the bytes into records of at most TLS_MAX_MESSAGE each and queues each whole, under the
// state's lock. 1 when all were queued (also for length 0); 0 before the handshake completed or on
// any failure.
b32 tls_pump_write(TlsState* state, TlsQueueFn queue, void* link, const void* bytes, u32 length);

// Appends decrypted bytes to plaintext. 1 or 0 (no room or commit failure).
b32 tls_plaintext_append(TlsState* state, const void* bytes, u32 length);
// Drops ciphertext already handed to the TLS engine from the front of the receive buffer, and the
// `drop` plaintext bytes that follow the first `keep` ones. Under the state's lock; the connection
// has no receive posted.
void tls_compact(TlsState* state, u32 keep, u32 drop);
// Releases everything the state holds and the state itself (the connection's last release does
// this). The server credentials it points to are not its own.
void tls_state_free(TlsState* state);

// ---------------------------------------------------------------------------
// Client (NetConn)

// Starts the client handshake after the TCP connect completed. Failure sets conn->failed.
void tls_client_start(NetConn* conn, NetIoContext* io);
// Processes received ciphertext; a TlsStep. TLS_STEP_FAILED sets conn->failed (except without state).
u32 tls_client_process(NetConn* conn, NetIoContext* io);
// Encrypts the bytes and queues the records for sending. 1 when all were queued (also for length 0),
// 0 without state; otherwise 0 with conn->failed set (also before the handshake completed).
b32 tls_client_send(NetConn* conn, NetIoContext* io, const void* bytes, u32 length);

// ---------------------------------------------------------------------------
// Server credentials

// Server credentials from a PFX blob; null for no bytes, a wrong password, no certificate with a
// private key, or a key that does not fit the certificate.
TlsServerCred* tls_server_cred_from_pfx(const u8* bytes, i32 length, const char* password);
// Frees the context, the certificate and the private key, then the record. Null is ignored.
void tls_server_cred_free(TlsServerCred* cred);
