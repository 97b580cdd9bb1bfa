// Network runtime and the client-side TCP transport shared by the HTTP and
// WebSocket clients.
//
//   if (!os_net_init()) return nullptr;             // every opener calls it first
//   net_conn_init(&obj->conn);                       // socket invalid, fresh I/O context in obj->io
//   ... the resolver posts net_connect(owner, &obj->conn, io, addr, len, timeout_s) ...
//   // in the owner's completion handler, on a network worker:
//   net_queue_send(&obj->conn, io, bytes, n);        // appended to the send buffer, sent in order
//   net_post_recv(&obj->conn, io);                   // one 64 KiB receive behind recv_len
//
// Operations are "posted" and complete later on one of the 1 to 4 network
// worker threads, which dispatch each completion to its owner by the owner's
// OsHandle kind (net_set_owner_ops). At most one receive and one send are
// posted per context at a time. Sockets are non-blocking and the workers wait
// on one epoll set: a posted operation arms the socket for readiness, and the
// worker that sees it ready performs the system call and runs the handler.
// Every socket of the runtime has one NetIoReg for this, whose events reach its
// own handler (net_reg_open): the contexts here and the local TCP server's
// listeners and connections (os_tcp_server.h) share the slots and the workers.
//
// Lifetime: a posted operation holds one owner reference (NetConn.refs) and
// one context reference; the handler releases the context reference and the
// worker then drops the owner reference through the owner's ops. A context's
// socket is shut down when its owner stops it (net_conn_cancel_io, renew,
// close) and closed only when the context's last reference goes, so a socket
// number is never reused while an operation on it can still run.
#pragma once

#include <pthread.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/base.h"
#include "qv/src/os/os_sync.h"

struct NetIoContext;
struct TlsState;
struct ResolveBlock;

#define NET_INVALID_SOCKET 0xFFFFFFFFFFFFFFFFull
// Address reservation of each receive and send buffer.
#define NET_BUFFER_RESERVE 268435456ull
// Bytes of one posted receive, and the largest piece of one posted send.
#define NET_IO_PIECE 65536u

enum NetOpType : u32 {
    NET_OP_RECV = 1,
    NET_OP_SEND = 2,
    NET_OP_CONNECT = 4,
};

// Readiness registration of one socket with the workers' epoll set; every socket of the network
// runtime has one (client connections in their NetIoContext, the local TCP server's listeners and
// connections). Operations are bits in `pending`: a posted operation arms the socket (one-shot) for
// what it waits on, and the worker that sees the socket ready takes it and performs the system call.
// On a listening socket every bit waits for an incoming connection; elsewhere NET_OP_RECV waits to
// read and every other bit to write.
//
//   net_reg_open(&obj->reg, 0, obj, &obj->refs, on_event);  // a slot; on_event(obj, events) later
//   net_reg_set_socket(&obj->reg, fd); net_reg_add(&obj->reg);
//   refs++; net_reg_post(&obj->reg, NET_OP_RECV);           // one reference per posted operation
//   // on_event, on a worker: u32 take = net_reg_take(&obj->reg, events);
//   //   per taken bit net_reg_transfer(...) (0: waiting again), then drop the references
//   net_reg_stop(&obj->reg, 0);  ...  net_reg_close(&obj->reg) at the last reference
struct NetIoReg {
    i32 fd;             // the socket; -1 when none; closed only by net_reg_close
    u32 reg_slot;       // registration slot (the epoll cookie carries it with its generation)
    u32 pending;        // operation bits posted and not yet taken by a worker
    u32 registered;     // 1 once fd is in the epoll set
    u32 shut;           // 1 once the owner stopped the socket: nothing new starts (atomic)
    u32 listener;       // 1 for a listening socket
    u32 deferred;       // pending bits a worker's completion posted for that worker to take itself
    pthread_mutex_t arm_lock;
};

// Runs on the worker that took an event for a registration, with one reference of the target added
// (the handler drops it): events are the epoll event bits.
typedef void (*NetRegHandler)(void* target, u32 events);

// One posted operation of a context; completions find their context through `ctx`.
struct NetOp {
    u32 type;           // a NetOpType
    u32 length;         // bytes asked for (receive, send)
    u8* buffer;         // where the receive writes or the send reads, fixed when posted
    NetIoContext* ctx;  // back pointer
};

// Connection record embedded in each owner; the owner keeps `NetIoContext* io` directly behind it.
struct NetConn {
    u64 socket;               // NET_INVALID_SOCKET when none
    i32 refs;                 // the owner's own reference count (atomic)
    u32 closed;               // set by the owner when it stops the connection (atomic)
    u32 failed;               // set on any failure of the connection or the protocol above (atomic)
    u32 tls;                  // 1 when the connection runs TLS
    u32 skip_cert_check;      // 1: the TLS client accepts any server certificate
    char server_name[260];    // host name for TLS (SNI and the certificate's name check)
    pthread_mutex_t send_lock;  // serialises queueing and posting of sends, and replacing io
};

static_assert(sizeof(NetConn) % 8 == 0, "the owner's io pointer follows NetConn directly");

// One TCP connection attempt; a page allocation of its own.
struct NetIoContext {
    i32 refs;  // 1 for the owner plus one per posted operation and temporary holder (atomic)
    u8* recv_buf;
    u64 recv_committed;
    u64 recv_capacity;
    u32 recv_len;      // bytes received into recv_buf (atomic)
    u32 frame_offset;  // consumed by the WebSocket frame reader; 0 otherwise
    NetOp recv_op;
    NetOp connect_op;
    u8* send_buf;
    u64 send_committed;
    u64 send_capacity;
    u32 send_queued;
    u32 send_sent;
    NetOp send_op;
    u32 send_in_flight;
    TlsState* tls_state;  // null for plain connections

    NetIoReg reg;       // the socket of this attempt (-1 before the connect) and its readiness registration
    OsHandle* owner;    // completion key, set by net_connect
};

// Failures the resolver reports through NetOwnerOps.resolve_fail; the values are the HTTP client's
// errors they become (HTTP_ERROR_RESOLVE, HTTP_ERROR_CONNECT).
enum NetResolveFailure : u32 {
    NET_RESOLVE_LOOKUP_FAILED = 1,   // the lookup failed, timed out or found no IPv4 address
    NET_RESOLVE_CONNECT_FAILED = 4,  // the connect could not be posted
};

// What the runtime needs of each owner kind that runs on NetConn (HTTP request, WebSocket).
struct NetOwnerOps {
    // A completed operation of the owner (error: errno value, 0 on success; bytes transferred).
    // The handler releases the context reference that the operation held.
    void (*on_completion)(OsHandle* owner, NetOp* op, u32 error, u32 bytes);
    // Drops one owner reference, freeing the owner at zero.
    void (*release)(OsHandle* owner);
    NetConn* (*conn)(OsHandle* owner);
    ResolveBlock* (*resolve_block)(OsHandle* owner);
    // Connect time-out in seconds (0 = the defaults).
    u32 (*connect_timeout)(OsHandle* owner);
    // Records a resolver failure (a NetResolveFailure; HTTP keeps it as its error); sets failed.
    void (*resolve_fail)(OsHandle* owner, u32 error);
};

// ---------------------------------------------------------------------------
// Runtime

// 1 when the runtime is up (epoll set and workers started), 0 otherwise. Idempotent, any thread;
// start-up runs once under the OsHandle pool's lock and is retried by later callers after a failure.
b32 os_net_init();
// Workers started for a machine reporting `processors` logical processors: 1 to 4.
u32 net_worker_count_for(u32 processors);
// Installs the completion and resolver accessors of an owner kind (copied). Kinds without ops are
// ignored by the workers.
void net_set_owner_ops(u32 kind, const NetOwnerOps* ops);
const NetOwnerOps* net_owner_ops(u32 kind);

// The owner's io slot, directly behind its NetConn.
inline NetIoContext** net_conn_io_slot(NetConn* conn) { return (NetIoContext**)(void*)(conn + 1); }
inline NetIoContext* net_conn_io(NetConn* conn) { return atomic_load_acquire(net_conn_io_slot(conn)); }

// ---------------------------------------------------------------------------
// Connection record

// Socket invalid, send lock initialised, a new context in io. 0 when the context cannot be made.
b32 net_conn_init(NetConn* conn);
// A fresh context for a new attempt: the old socket is stopped, io exchanged, failed and closed
// cleared, the old context released. Null (nothing changed) when the new context cannot be made.
NetIoContext* net_conn_renew(NetConn* conn);
// Stops the socket and drops the owner's hold on io (io becomes null).
void net_conn_close(NetConn* conn);
// Stops the socket of the current io: pending operations complete as cancelled (ECANCELED) on a
// worker and no new one starts; socket becomes invalid. The context stays the owner's.
void net_conn_cancel_io(NetConn* conn);

// ---------------------------------------------------------------------------
// I/O contexts

// Zero-filled context with both 256 MiB reservations, refs 1; null when anything fails.
NetIoContext* net_io_create();
// Adds one reference.
void net_io_retain(NetIoContext* ctx);
// Drops one reference; at zero the TLS state and the socket go, and the context with both
// reservations is kept for the next connection (a few) or freed.
void net_io_release(NetIoContext* ctx);

// ---------------------------------------------------------------------------
// Readiness registrations (any socket of the runtime)

// Takes a registration slot for target, whose reference count is refs: fd -1, nothing in the epoll
// set yet. Events go to handler with one reference added while *refs is above 0. 0 when every slot
// is taken (nothing to undo then).
b32 net_reg_open(NetIoReg* reg, b32 listener, void* target, i32* refs, NetRegHandler handler);
// Gives the registration its socket: 0 (nothing changed) once it was stopped or has one already.
b32 net_reg_set_socket(NetIoReg* reg, i32 fd);
// Puts the socket into the epoll set with no interest yet; 1 when it is there (also before).
b32 net_reg_add(NetIoReg* reg);
// Posts the operation bits: pending, and the socket armed for them. 0 (nothing posted) once stopped,
// without a socket, or when arming failed.
b32 net_reg_post(NetIoReg* reg, u32 bits);
// The pending bits that the epoll events let run (all of them once stopped), taken out of pending;
// what stays pending is armed again. Worker.
u32 net_reg_take(NetIoReg* reg, u32 events);
// Runs a taken receive (NET_OP_RECV) or send of length bytes at buffer on the socket without
// waiting. 1 when it completed: *error 0 and *bytes transferred, an errno value, or ECANCELED once
// the registration was stopped. 0 when the socket was not ready after all: the operation is posted
// again and keeps its references.
b32 net_reg_transfer(NetIoReg* reg, u32 op, u8* buffer, u32 length, u32* error, u32* bytes);
// After a non-blocking call on the socket for the taken operation op failed with err: 0 when the
// socket was only not ready and op is posted again; otherwise 1 with *error set (err, or ECANCELED
// once stopped, EIO when it could not be posted again).
b32 net_reg_retry(NetIoReg* reg, u32 op, int err, u32* error);
// Stops the socket: nothing new starts, the peer sees the connection end. take_pending 1: the
// pending bits are returned and cleared (the caller completes them as cancelled); 0: they stay
// pending and a worker completes them as cancelled. Any thread.
u32 net_reg_stop(NetIoReg* reg, b32 take_pending);
// At the target's last reference: the slot goes, the socket leaves the epoll set and is closed.
void net_reg_close(NetIoReg* reg);

// ---------------------------------------------------------------------------
// Operations (1 when posted or queued)

// New non-blocking IPv4 TCP socket (retransmission limited to the time-out when not 0), bound to
// any address by its connect, registered under owner, connect started on connect_op.
b32 net_connect(OsHandle* owner, NetConn* conn, NetIoContext* ctx, const void* address, u32 address_length,
                u32 connect_timeout_s);
// One 64 KiB receive into recv_buf + recv_len; sets failed and returns 0 when there is no room or
// the post fails.
b32 net_post_recv(NetConn* conn, NetIoContext* ctx);
// Appends the bytes to the send buffer and starts a send unless one is in flight.
b32 net_queue_send(NetConn* conn, NetIoContext* ctx, const void* bytes, u32 length);
// Posts the next piece (at most 64 KiB) of the send buffer. Caller holds send_lock.
b32 net_post_send(NetConn* conn, NetIoContext* ctx);
// The common send completion, called by owners with send_lock held: send_sent grows and the next
// piece is posted, or send_in_flight is cleared. 0 when the next piece could not be posted.
b32 net_send_completed(NetConn* conn, NetIoContext* ctx, u32 bytes);
