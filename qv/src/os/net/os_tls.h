// TLS for outgoing TCP connections (HTTPS, secure WebSockets).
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
    u32 consumed;            // bytes of the connection's recv_buf handed to the TLS engine
    NetIoContext* io;        // the connection whose recv_buf holds the ciphertext
    u8* plaintext;           // 256 MiB reservation of decrypted bytes
    u64 plaintext_committed;
    u64 plaintext_capacity;
    u32 plaintext_len;       // decrypted bytes in plaintext (atomic)
    u32 plaintext_read;      // bytes taken by a reader; reset by owners
};

// Starts the client handshake after the TCP connect completed. Failure sets conn->failed.
void tls_client_start(NetConn* conn, NetIoContext* io);
// Processes received ciphertext; a TlsStep. TLS_STEP_FAILED sets conn->failed (except without state).
u32 tls_client_process(NetConn* conn, NetIoContext* io);
// Encrypts the bytes and queues the records for sending. 1 when all were queued (also for length 0),
// 0 without state; otherwise 0 with conn->failed set (also before the handshake completed).
b32 tls_client_send(NetConn* conn, NetIoContext* io, const void* bytes, u32 length);
// Appends decrypted bytes to plaintext. 1 or 0 (no room or commit failure).
b32 tls_plaintext_append(TlsState* state, const void* bytes, u32 length);
// Drops ciphertext already handed to the TLS engine from the front of recv_buf, and the `drop`
// plaintext bytes that follow the first `keep` ones. Under the state's lock; the connection has no
// receive posted.
void tls_compact(TlsState* state, u32 keep, u32 drop);
// Releases everything the state holds and the state itself (the context's last release does this).
void tls_state_free(TlsState* state);
