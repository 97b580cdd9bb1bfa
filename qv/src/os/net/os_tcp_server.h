// Local TCP server: a listener (IPv4 loopback unless an address is given),
// optionally serving TLS with the certificate and private key of a PFX
// (PKCS #12) blob, and the connections it accepts, which the owner polls.
//
//   TcpServer* s = os_tcp_listen(nullptr, 0);             // loopback, port chosen by the system
//   u32 port = os_tcp_listener_port(s);
//   // once per frame:
//   while (TcpConnection* c = os_tcp_accept(s)) keep(c);  // newest waiting connection first
//   u32 n = os_tcp_read(c, buf, sizeof buf, &eof);        // bytes received so far, in order
//   os_tcp_write(c, reply, len);                          // queued, sent by a network worker
//   os_tcp_close(c); os_tcp_listener_close(s);
//
// Accepting, receiving, sending and the TLS server handshake run on the
// network workers, on the same readiness registrations (NetIoReg) and TLS
// pump (os_tls.h) as the client connections; the owner's calls never block. Eight accepts stay posted;
// at most 64 accepted connections wait to be handed out, later ones are closed
// as they arrive. Each connection can receive and send 256 MiB over its life.
// Listeners are pooled OsHandle objects of kind OS_HANDLE_TCP_SERVER,
// connections of kind OS_HANDLE_TCP_CONNECTION. Nothing is logged.
#pragma once

#include <pthread.h>

#include "qv/src/lib/base.h"
#include "qv/src/os/net/os_net.h"
#include "qv/src/os/os_sync.h"

struct TlsState;
struct TlsServerCred;

#define TCP_ACCEPT_SLOTS 8u
#define TCP_ACCEPT_QUEUE 64u
// Address reservation of a connection's receive and send buffers (256 MiB, as for client connections).
#define TCP_BUFFER_RESERVE NET_BUFFER_RESERVE
// Bytes of one posted receive (64 KiB, as for client connections).
#define TCP_RECV_PIECE NET_IO_PIECE

// Values of TcpServer.state.
enum TcpListenerState : u32 {
    TCP_LISTENER_STATE_NONE = 0,
    TCP_LISTENER_STATE_LISTENING = 1,
};

// Values of os_tcp_state and TcpConnection.state.
enum TcpConnState : u32 {
    TCP_STATE_HANDSHAKE = 0,
    TCP_STATE_OPEN = 1,
    TCP_STATE_PEER_CLOSED = 2,
    TCP_STATE_FAILED = 3,
};

// Values of TcpOp.type.
enum TcpOpType : u32 {
    TCP_OP_RECV = 1,
    TCP_OP_SEND = 2,
    TCP_OP_ACCEPT = 3,
};

// One posted operation of a listener slot or a connection.
struct TcpOp {
    u32 type;    // a TcpOpType
    u32 length;  // bytes asked for
    u8* buffer;  // where the receive writes or the send reads, fixed when posted
};

struct AcceptSlot {
    TcpOp op;            // the posted accept
    u64 socket;          // the accepted socket until it is queued; all ones when none
    u8 addresses[88];    // local and remote address of the last accept, 44 bytes each
};

// Body of a kind-7 OsHandle.
struct TcpServer {
    u32 state;                    // a TcpListenerState (atomic)
    u64 socket;                   // the listening socket
    i32 refs;                     // 1 for the owner plus one per posted accept (atomic)
    u32 port;                     // the port actually bound (atomic)
    pthread_mutex_t queue_lock;   // guards the accepted queue
    u64 accepted[TCP_ACCEPT_QUEUE];  // accepted sockets not yet handed out
    u32 accepted_count;
    AcceptSlot slots[TCP_ACCEPT_SLOTS];
    u32 closed;                   // set by os_tcp_listener_close (atomic)
    u32 tls;                      // 1 when connections are served with TLS
    TlsServerCred* server_cred;   // null without TLS
    NetIoReg reg;                 // the listening socket's registration; pending bit i is accept slot i
};

// Body of a kind-8 OsHandle.
struct TcpConnection {
    u32 state;                 // a TcpConnState (atomic)
    u64 socket;                // the accepted socket
    i32 refs;                  // 1 for the owner plus one per posted operation (atomic)
    u8* recv_buf;              // reservation; ciphertext under TLS
    u64 recv_committed;
    u64 recv_capacity;
    u32 recv_len;              // bytes received (atomic)
    u32 read_offset;           // bytes already returned by os_tcp_read (plain)
    u32 peer_closed;           // 1 after end of stream or a TLS closure (atomic)
    TcpOp recv_op;
    u32 closed;                // set by os_tcp_close (atomic)
    pthread_mutex_t send_lock;
    u8* send_buf;              // reservation
    u64 send_committed;
    u64 send_capacity;
    u32 send_queued;
    u32 send_sent;
    TcpOp send_op;
    u32 send_in_flight;
    u32 shutdown_pending;      // shut the sending side once everything queued is sent
    u32 tls;                   // copied from the listener
    TlsState* tls_state;       // server_cred of the state is the listener's TlsServerCred
    NetIoReg reg;              // the socket's registration; pending bits NET_OP_RECV and NET_OP_SEND
};

// ---------------------------------------------------------------------------
// Listener

// A plain listener on address (dotted IPv4 text; null = loopback) and port (0 = chosen by the
// system), or null: runtime down, pool exhausted, address not IPv4 text, socket, bind or listen
// failed. Any thread.
TcpServer* os_tcp_listen(const char* address, u16 port);
// A TLS listener serving the certificate of the PFX that has a private key; null as above, or when
// the PFX is missing, does not open with the password (null = empty) or holds no such certificate.
TcpServer* os_tcp_listen_tls(const char* address, u16 port, const u8* pfx, i32 pfx_len, const char* password);
// The bound port; 0 for null.
u32 os_tcp_listener_port(TcpServer* server);
// The most recently arrived waiting connection (last in, first out), or null when none waits or
// on failure. Owner's thread.
struct TcpConnection* os_tcp_accept(TcpServer* server);
// Stops accepting; waiting connections are closed. The handle must not be used again. Ignored for
// null or another kind.
void os_tcp_listener_close(TcpServer* server);

// ---------------------------------------------------------------------------
// Connections (owner's thread)

// The TcpConnState; 3 for null or another kind.
u32 os_tcp_state(TcpConnection* c);
// Copies up to max received bytes not read before into out; returns the count. eof (optional)
// becomes 1 exactly when the peer closed and everything received was read; null gives eof 1, 0.
u32 os_tcp_read(TcpConnection* c, u8* out, u32 max, i32* eof);
// Queues the bytes for sending (encrypted under TLS): 1 when queued, 1 for length 0; 0 for null,
// a negative length, null data, a failed connection, or on failure (the connection then fails;
// under TLS also a write before the handshake finished).
b32 os_tcp_write(TcpConnection* c, const u8* data, i32 length);
// Shuts the sending side once everything queued has been sent.
void os_tcp_shutdown_send(TcpConnection* c);
// Ends the owner's use: pending I/O stops, the socket closes. The handle must not be used again.
void os_tcp_close(TcpConnection* c);
// Writes the peer's dotted IPv4 address, cut to capacity - 1 bytes and NUL-terminated (out is set
// to the empty text first); returns its length, 0 on failure.
u32 os_tcp_peer_address(TcpConnection* c, char* out, u32 capacity);
