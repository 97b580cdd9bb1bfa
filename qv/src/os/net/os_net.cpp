#include "qv/src/os/net/os_net.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/os/net/os_tls.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_vmem.h"

// ---------------------------------------------------------------------------
// Runtime globals

static u32 g_net_ready;
static i32 g_net_epoll = -1;
static NetOwnerOps g_owner_ops[16];

#define NET_MAX_WORKERS 4u

// ---------------------------------------------------------------------------
// Registration slots. An epoll event carries a slot and its generation rather
// than an object pointer: a worker may hold an event for an object whose last
// reference went meanwhile (and whose memory may serve another object now),
// and must find out without touching freed memory.

// 4096 client connection attempts, and one per OsHandle (1024) for the local TCP server.
#define NET_REG_SLOTS 5120u
#define NET_REG_STRIPES 64u
#define NET_REG_NONE 0xFFFFFFFFu

struct NetRegSlot {
    void* target;
    i32* refs;  // the target's reference count
    NetRegHandler handler;
    u32 gen;
    u32 next_free;  // index + 1 of the next free slot; 0 ends the list
};

static NetRegSlot g_reg[NET_REG_SLOTS];
static u32 g_reg_used;       // slots handed out at least once
static u32 g_reg_free_head;  // index + 1; 0 = none
static pthread_mutex_t g_reg_free_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t g_reg_stripe[NET_REG_STRIPES] = {
#define NET_M PTHREAD_MUTEX_INITIALIZER
    NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M,
    NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M,
    NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M,
    NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M, NET_M,
#undef NET_M
};

static b32 reg_slot_alloc(void* target, i32* refs, NetRegHandler handler, u32* out_slot) {
    pthread_mutex_lock(&g_reg_free_lock);
    u32 slot = NET_REG_NONE;
    if (g_reg_free_head) {
        slot = g_reg_free_head - 1;
        g_reg_free_head = g_reg[slot].next_free;
    } else if (g_reg_used < NET_REG_SLOTS) {
        slot = g_reg_used++;
    }
    pthread_mutex_unlock(&g_reg_free_lock);
    if (slot == NET_REG_NONE) {
        return 0;
    }
    pthread_mutex_lock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    g_reg[slot].target = target;
    g_reg[slot].refs = refs;
    g_reg[slot].handler = handler;
    g_reg[slot].gen++;
    pthread_mutex_unlock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    *out_slot = slot;
    return 1;
}

static void reg_slot_free(u32 slot) {
    pthread_mutex_lock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    g_reg[slot].target = nullptr;
    g_reg[slot].refs = nullptr;
    g_reg[slot].handler = nullptr;
    g_reg[slot].gen++;
    pthread_mutex_unlock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    pthread_mutex_lock(&g_reg_free_lock);
    g_reg[slot].next_free = g_reg_free_head;
    g_reg_free_head = slot + 1;
    pthread_mutex_unlock(&g_reg_free_lock);
}

// Hands an event to the target behind it with one reference added; nothing when the target is gone.
static void reg_slot_dispatch(u64 cookie, u32 events) {
    u32 slot = (u32)cookie;
    u32 gen = (u32)(cookie >> 32);
    if (slot >= NET_REG_SLOTS) {
        return;
    }
    void* target = nullptr;
    NetRegHandler handler = nullptr;
    pthread_mutex_lock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    if (g_reg[slot].target && g_reg[slot].gen == gen) {
        i32* refs = g_reg[slot].refs;
        i32 n = atomic_load_acquire(refs);
        while (n > 0) {
            if (atomic_cas(refs, &n, n + 1)) {
                target = g_reg[slot].target;
                handler = g_reg[slot].handler;
                break;
            }
        }
    }
    pthread_mutex_unlock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    if (handler) handler(target, events);
}

static u64 reg_cookie(const NetIoReg* reg) { return ((u64)g_reg[reg->reg_slot].gen << 32) | reg->reg_slot; }

// ---------------------------------------------------------------------------
// Arming. Invariant: a registration with pending operations is armed in the
// epoll set for them (one-shot), so every posted operation is eventually taken.

// The pending bits that wait to read; the others wait to write.
static u32 reg_read_bits(const NetIoReg* reg) { return reg->listener ? reg->pending : reg->pending & NET_OP_RECV; }

// Caller holds arm_lock. Deferred bits wait for the worker that posted them, not for the socket.
static b32 reg_arm_locked(NetIoReg* reg) {
    if (reg->fd < 0) {
        return 0;
    }
    epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLONESHOT;
    if (reg_read_bits(reg) & ~reg->deferred) ev.events |= reg->listener ? EPOLLIN : EPOLLIN | EPOLLRDHUP;
    if (reg->pending & ~reg->deferred & ~reg_read_bits(reg)) ev.events |= EPOLLOUT;
    ev.data.u64 = reg_cookie(reg);
    if (!reg->registered) {
        if (epoll_ctl(g_net_epoll, EPOLL_CTL_ADD, reg->fd, &ev) != 0) return 0;
        reg->registered = 1;
        return 1;
    }
    return epoll_ctl(g_net_epoll, EPOLL_CTL_MOD, reg->fd, &ev) == 0;
}

b32 net_reg_open(NetIoReg* reg, b32 listener, void* target, i32* refs, NetRegHandler handler) {
    if (!reg_slot_alloc(target, refs, handler, &reg->reg_slot)) {
        return 0;
    }
    reg->fd = -1;
    reg->pending = 0;
    reg->registered = 0;
    reg->shut = 0;
    reg->listener = listener ? 1 : 0;
    reg->deferred = 0;
    pthread_mutex_init(&reg->arm_lock, nullptr);
    return 1;
}

b32 net_reg_set_socket(NetIoReg* reg, i32 fd) {
    pthread_mutex_lock(&reg->arm_lock);
    b32 ok = !reg->shut && reg->fd < 0;
    if (ok) reg->fd = fd;
    pthread_mutex_unlock(&reg->arm_lock);
    return ok;
}

b32 net_reg_add(NetIoReg* reg) {
    pthread_mutex_lock(&reg->arm_lock);
    // No interest until an operation is posted.
    b32 ok = reg->registered || reg_arm_locked(reg);
    pthread_mutex_unlock(&reg->arm_lock);
    return ok;
}

// The client registration whose event this thread (a worker) is handling; null elsewhere.
static thread_local NetIoReg* t_net_event_reg;

b32 net_reg_post(NetIoReg* reg, u32 bits) {
    pthread_mutex_lock(&reg->arm_lock);
    b32 ok = 0;
    if (!reg->shut && reg->fd >= 0) {
        reg->pending |= bits;
        // A send or receive posted by a completion of this very socket is tried by this worker once
        // the completion returns (net_on_event), rather than by whichever worker the arming would
        // wake.
        if (t_net_event_reg == reg && (bits == NET_OP_SEND || bits == NET_OP_RECV)) {
            reg->deferred |= bits;
            ok = 1;
        } else {
            ok = reg_arm_locked(reg);
            if (!ok) reg->pending &= ~bits;
        }
    }
    pthread_mutex_unlock(&reg->arm_lock);
    return ok;
}

u32 net_reg_take(NetIoReg* reg, u32 events) {
    pthread_mutex_lock(&reg->arm_lock);
    u32 read = reg_read_bits(reg);
    u32 take = 0;
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) take |= read;
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) take |= reg->pending & ~read;
    if (reg->shut) take = reg->pending;
    reg->pending &= ~take;
    if (reg->pending) reg_arm_locked(reg);
    pthread_mutex_unlock(&reg->arm_lock);
    return take;
}

b32 net_reg_retry(NetIoReg* reg, u32 op, int err, u32* error) {
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
        *error = (u32)err;
        return 1;
    }
    pthread_mutex_lock(&reg->arm_lock);
    b32 rearmed = 0;
    if (!reg->shut) {
        reg->pending |= op;
        rearmed = reg_arm_locked(reg);
        if (!rearmed) reg->pending &= ~op;
    }
    b32 shut = reg->shut;
    pthread_mutex_unlock(&reg->arm_lock);
    if (rearmed) return 0;
    *error = shut ? ECANCELED : EIO;
    return 1;
}

b32 net_reg_transfer(NetIoReg* reg, u32 op, u8* buffer, u32 length, u32* error, u32* bytes) {
    *error = 0;
    *bytes = 0;
    if (atomic_load_acquire(&reg->shut)) {
        *error = ECANCELED;
        return 1;
    }
    ssize_t r = op == NET_OP_RECV ? recv(reg->fd, buffer, length, MSG_DONTWAIT)
                                  : send(reg->fd, buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r >= 0) {
        *bytes = (u32)r;
        return 1;
    }
    return net_reg_retry(reg, op, errno, error);
}

u32 net_reg_stop(NetIoReg* reg, b32 take_pending) {
    pthread_mutex_lock(&reg->arm_lock);
    const b32 first = !reg->shut;
    atomic_store_release(&reg->shut, 1u);
    u32 taken = 0;
    if (take_pending) {
        taken = reg->pending;
        reg->pending = 0;
    }
    if (reg->fd >= 0 && first) {
        // The peer sees the close now; the descriptor itself goes at the target's last reference,
        // so that its number is never reused while a worker may still use it. A shut-down socket
        // is readable and writable: operations still pending wake a worker and complete cancelled
        // (nothing is posted once stopped, so a later stop has nothing to add, and with nothing
        // pending there is nothing to arm for).
        shutdown(reg->fd, SHUT_RDWR);
        if (reg->registered && reg->pending) reg_arm_locked(reg);
    }
    pthread_mutex_unlock(&reg->arm_lock);
    return taken;
}

void net_reg_close(NetIoReg* reg) {
    reg_slot_free(reg->reg_slot);
    if (reg->fd >= 0) {
        if (reg->registered) epoll_ctl(g_net_epoll, EPOLL_CTL_DEL, reg->fd, nullptr);
        close(reg->fd);
        reg->fd = -1;
    }
    pthread_mutex_destroy(&reg->arm_lock);
}

// ---------------------------------------------------------------------------
// Workers

static void net_dispatch(NetIoContext* ctx, NetOp* op, u32 error, u32 bytes) {
    OsHandle* owner = ctx->owner;
    const NetOwnerOps* ops = net_owner_ops(owner->kind);
    if (!ops || !ops->on_completion) {
        net_io_release(ctx);
        return;
    }
    ops->on_completion(owner, op, error, bytes);
    if (ops->release) ops->release(owner);
}

static NetOp* net_op_of(NetIoContext* ctx, u32 type) {
    if (type == NET_OP_RECV) return &ctx->recv_op;
    if (type == NET_OP_SEND) return &ctx->send_op;
    return &ctx->connect_op;
}

// Runs one taken operation's system call and its completion; a socket that
// was not ready after all puts the operation back.
static void net_perform(NetIoContext* ctx, u32 type) {
    NetOp* op = net_op_of(ctx, type);
    u32 error = 0;
    u32 bytes = 0;
    if (type != NET_OP_CONNECT) {
        if (!net_reg_transfer(&ctx->reg, type, op->buffer, op->length, &error, &bytes)) return;
    } else if (atomic_load_acquire(&ctx->reg.shut)) {
        error = ECANCELED;
    } else {
        int so_error = 0;
        socklen_t len = sizeof so_error;
        sockaddr_in peer;
        socklen_t plen = sizeof peer;
        if (getsockopt(ctx->reg.fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
            error = (u32)errno;
        } else if (so_error != 0) {
            error = (u32)so_error;
        } else if (getpeername(ctx->reg.fd, (sockaddr*)&peer, &plen) != 0 &&
                   !net_reg_retry(&ctx->reg, type, EAGAIN, &error)) {
            return;  // still connecting
        }
    }
    net_dispatch(ctx, op, error, bytes);
}

// Takes the sends and receives that a completion on this worker posted (deferred, so no other
// worker was woken for them): the socket that connected or sent a moment ago is most likely
// writable, and what follows the bytes just read (more of them, or the end of the stream) has
// often arrived with them, so both are tried here. An operation that would block is put back (and
// armed) by its transfer; one on a stopped socket completes cancelled.
static u32 net_reg_take_deferred(NetIoReg* reg) {
    pthread_mutex_lock(&reg->arm_lock);
    const u32 take = reg->deferred & reg->pending;
    reg->pending &= ~take;
    reg->deferred = 0;
    pthread_mutex_unlock(&reg->arm_lock);
    return take;
}

static void net_on_event(void* target, u32 events) {
    NetIoContext* ctx = (NetIoContext*)target;
    u32 take = net_reg_take(&ctx->reg, events);
    NetIoReg* outer = t_net_event_reg;
    t_net_event_reg = &ctx->reg;
    if (take & NET_OP_CONNECT) net_perform(ctx, NET_OP_CONNECT);
    if (take & NET_OP_SEND) net_perform(ctx, NET_OP_SEND);
    if (take & NET_OP_RECV) net_perform(ctx, NET_OP_RECV);
    // Each piece a send or receive completion posts is deferred again, so a long send runs here
    // piece by piece until the socket's buffer is full, and reading goes on until the socket has
    // nothing more.
    for (u32 again; (again = net_reg_take_deferred(&ctx->reg)) != 0;) {
        if (again & NET_OP_SEND) net_perform(ctx, NET_OP_SEND);
        if (again & NET_OP_RECV) net_perform(ctx, NET_OP_RECV);
    }
    t_net_event_reg = outer;
    net_io_release(ctx);
}

static void* net_worker(void*) {
    epoll_event events[32];
    for (;;) {
        int n = epoll_wait(g_net_epoll, events, 32, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The epoll set never goes away; anything else is a bug in the caller of epoll.
            continue;
        }
        for (int i = 0; i < n; i++) reg_slot_dispatch(events[i].data.u64, events[i].events);
    }
    return nullptr;
}

u32 net_worker_count_for(u32 processors) {
    if (processors < 1) return 1;
    if (processors > NET_MAX_WORKERS) return NET_MAX_WORKERS;
    return processors;
}

b32 os_net_init() {
    if (atomic_load_acquire(&g_net_ready)) {
        return 1;
    }
    os_handle_pool_lock();
    if (!atomic_load_acquire(&g_net_ready)) {
        if (g_net_epoll < 0) g_net_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (g_net_epoll >= 0) {
            u32 processors = os_processor_count();
            if (processors == 0) {
                long n = sysconf(_SC_NPROCESSORS_CONF);
                processors = n > 0 ? (u32)n : 1;
            }
            u32 count = net_worker_count_for(processors);
            u32 started = 0;
            for (u32 i = 0; i < count; i++) {
                pthread_t t;
                if (pthread_create(&t, nullptr, net_worker, nullptr) != 0) continue;
                char name[16];
                memcpy(name, "qv net worker ", 14);
                name[14] = (char)('0' + i);
                name[15] = 0;
                pthread_setname_np(t, name);
                pthread_detach(t);
                started++;
            }
            if (started > 0) atomic_store_release(&g_net_ready, 1u);
        }
    }
    os_handle_pool_unlock();
    return atomic_load_acquire(&g_net_ready);
}

void net_set_owner_ops(u32 kind, const NetOwnerOps* ops) {
    if (kind >= QV_ARRAY_COUNT(g_owner_ops)) return;
    os_handle_pool_lock();
    if (ops) g_owner_ops[kind] = *ops;
    else memset(&g_owner_ops[kind], 0, sizeof g_owner_ops[kind]);
    os_handle_pool_unlock();
}

const NetOwnerOps* net_owner_ops(u32 kind) {
    if (kind >= QV_ARRAY_COUNT(g_owner_ops) || !g_owner_ops[kind].on_completion) return nullptr;
    return &g_owner_ops[kind];
}

// ---------------------------------------------------------------------------
// I/O contexts

// Released contexts with their buffers, kept for the next connection: reserving and releasing a
// context and two large address ranges per connection costs more than the connection itself on
// loopback (every release flushes the TLB of each processor the program's threads ran on). The
// pages a buffer committed stay committed while its context waits here.
#define NET_SPARE_CONTEXTS 8u

static NetIoContext* g_net_spares[NET_SPARE_CONTEXTS];
static u32 g_net_spare_count;
static pthread_mutex_t g_net_spare_lock = PTHREAD_MUTEX_INITIALIZER;

// A context as fresh memory has it (all zero) with both buffers reserved; null when out of memory.
static NetIoContext* net_context_take() {
    pthread_mutex_lock(&g_net_spare_lock);
    NetIoContext* spare = g_net_spare_count > 0 ? g_net_spares[--g_net_spare_count] : nullptr;
    pthread_mutex_unlock(&g_net_spare_lock);
    if (spare) {
        u8* recv_buf = spare->recv_buf;
        const u64 recv_committed = spare->recv_committed;
        u8* send_buf = spare->send_buf;
        const u64 send_committed = spare->send_committed;
        memset(spare, 0, sizeof *spare);
        spare->recv_buf = recv_buf;
        spare->recv_committed = recv_committed;
        spare->send_buf = send_buf;
        spare->send_committed = send_committed;
        return spare;
    }
    NetIoContext* ctx = (NetIoContext*)os_mem_alloc(sizeof(NetIoContext));
    if (!ctx) return nullptr;
    ctx->recv_buf = (u8*)os_mem_reserve(NET_BUFFER_RESERVE);
    ctx->send_buf = ctx->recv_buf ? (u8*)os_mem_reserve(NET_BUFFER_RESERVE) : nullptr;
    if (!ctx->send_buf) {
        if (ctx->recv_buf) os_mem_release(ctx->recv_buf, 0);
        os_mem_release(ctx, 0);
        return nullptr;
    }
    return ctx;
}

// Keeps a context whose registration is closed for the next connection, or frees it.
static void net_context_give(NetIoContext* ctx) {
    pthread_mutex_lock(&g_net_spare_lock);
    const b32 kept = g_net_spare_count < NET_SPARE_CONTEXTS;
    if (kept) g_net_spares[g_net_spare_count++] = ctx;
    pthread_mutex_unlock(&g_net_spare_lock);
    if (kept) return;
    os_mem_release(ctx->recv_buf, 0);
    os_mem_release(ctx->send_buf, 0);
    os_mem_release(ctx, 0);
}

NetIoContext* net_io_create() {
    NetIoContext* ctx = net_context_take();
    if (!ctx) {
        return nullptr;
    }
    if (!net_reg_open(&ctx->reg, 0, ctx, &ctx->refs, net_on_event)) {
        net_context_give(ctx);
        return nullptr;
    }
    ctx->recv_capacity = NET_BUFFER_RESERVE;
    ctx->send_capacity = NET_BUFFER_RESERVE;
    ctx->recv_op.ctx = ctx;
    ctx->recv_op.type = NET_OP_RECV;
    ctx->connect_op.ctx = ctx;
    ctx->connect_op.type = NET_OP_CONNECT;
    ctx->send_op.ctx = ctx;
    ctx->send_op.type = NET_OP_SEND;
    atomic_store_release(&ctx->refs, 1);
    return ctx;
}

void net_io_retain(NetIoContext* ctx) {
    if (ctx) atomic_add_fetch(&ctx->refs, 1);
}

void net_io_release(NetIoContext* ctx) {
    if (!ctx || atomic_sub_fetch(&ctx->refs, 1) != 0) {
        return;
    }
    net_reg_close(&ctx->reg);
    if (ctx->tls_state) tls_state_free(ctx->tls_state);
    net_context_give(ctx);
}

// ---------------------------------------------------------------------------
// Connection record

b32 net_conn_init(NetConn* conn) {
    conn->socket = NET_INVALID_SOCKET;
    pthread_mutex_init(&conn->send_lock, nullptr);
    NetIoContext* ctx = net_io_create();
    atomic_store_release(net_conn_io_slot(conn), ctx);
    return ctx != nullptr;
}

NetIoContext* net_conn_renew(NetConn* conn) {
    NetIoContext* fresh = net_io_create();
    if (!fresh) {
        return nullptr;
    }
    pthread_mutex_lock(&conn->send_lock);
    NetIoContext* old = net_conn_io(conn);
    if (old) net_reg_stop(&old->reg, 0);
    conn->socket = NET_INVALID_SOCKET;
    atomic_store_release(net_conn_io_slot(conn), fresh);
    atomic_store_release(&conn->failed, 0u);
    atomic_store_release(&conn->closed, 0u);
    pthread_mutex_unlock(&conn->send_lock);
    if (old) net_io_release(old);
    return fresh;
}

void net_conn_close(NetConn* conn) {
    NetIoContext* ctx = atomic_exchange(net_conn_io_slot(conn), (NetIoContext*)nullptr);
    conn->socket = NET_INVALID_SOCKET;
    if (ctx) {
        if (atomic_load_acquire(&ctx->refs) == 1) {
            // Nothing is posted and no worker holds the context: the release below closes the
            // socket at once, which ends the connection for the peer without a shutdown first.
            atomic_store_release(&ctx->reg.shut, 1u);
        } else {
            net_reg_stop(&ctx->reg, 0);
        }
        net_io_release(ctx);
    }
}

void net_conn_cancel_io(NetConn* conn) {
    pthread_mutex_lock(&conn->send_lock);
    NetIoContext* ctx = net_conn_io(conn);
    if (ctx) net_reg_stop(&ctx->reg, 0);
    conn->socket = NET_INVALID_SOCKET;
    pthread_mutex_unlock(&conn->send_lock);
}

// ---------------------------------------------------------------------------
// Operations

static void net_take_back(NetConn* conn, NetIoContext* ctx) {
    atomic_sub_fetch(&conn->refs, 1);
    atomic_sub_fetch(&ctx->refs, 1);
}

static void net_hold(NetConn* conn, NetIoContext* ctx) {
    atomic_add_fetch(&conn->refs, 1);
    atomic_add_fetch(&ctx->refs, 1);
}

b32 net_connect(OsHandle* owner, NetConn* conn, NetIoContext* ctx, const void* address, u32 address_length,
                u32 connect_timeout_s) {
    if (!ctx || !address) return 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return 0;
    }
    if (connect_timeout_s != 0) {
        // Bounds the connect's retransmissions (and those of later data) like a maximum retransmission time.
        unsigned int ms = connect_timeout_s > 4000000u ? 4000000000u : connect_timeout_s * 1000u;
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
    }
    // The connect binds the socket to any address and a free port itself.
    if (!net_reg_set_socket(&ctx->reg, fd)) {
        close(fd);
        return 0;
    }
    conn->socket = (u64)fd;
    // Connected first, registered with the connect's post: a socket that is not connecting yet
    // reports a hang-up, which would wake a worker for nothing.
    const int r = connect(fd, (const sockaddr*)address, (socklen_t)address_length);
    if (r != 0 && errno != EINPROGRESS) {
        return 0;
    }
    ctx->owner = owner;  // published to the workers by the arm lock
    memset(&ctx->connect_op, 0, sizeof ctx->connect_op);
    ctx->connect_op.type = NET_OP_CONNECT;
    ctx->connect_op.ctx = ctx;
    net_hold(conn, ctx);
    if (net_reg_post(&ctx->reg, NET_OP_CONNECT)) {
        return 1;
    }
    net_take_back(conn, ctx);
    return 0;
}

b32 net_post_recv(NetConn* conn, NetIoContext* ctx) {
    u32 len = atomic_load_acquire(&ctx->recv_len);
    if (ctx->recv_capacity < (u64)len + NET_IO_PIECE ||
        !os_mem_commit_upto(ctx->recv_buf, ctx->recv_capacity, &ctx->recv_committed, (u64)len + NET_IO_PIECE)) {
        atomic_store_release(&conn->failed, 1u);
        return 0;
    }
    ctx->recv_op.buffer = ctx->recv_buf + len;
    ctx->recv_op.length = NET_IO_PIECE;
    net_hold(conn, ctx);
    if (!net_reg_post(&ctx->reg, NET_OP_RECV)) {
        net_take_back(conn, ctx);
        atomic_store_release(&conn->failed, 1u);
        return 0;
    }
    return 1;
}

b32 net_post_send(NetConn* conn, NetIoContext* ctx) {
    u32 n = ctx->send_queued - ctx->send_sent;
    if (n > NET_IO_PIECE) n = NET_IO_PIECE;
    memset(&ctx->send_op, 0, sizeof ctx->send_op);
    ctx->send_op.type = NET_OP_SEND;
    ctx->send_op.ctx = ctx;
    ctx->send_op.buffer = ctx->send_buf + ctx->send_sent;
    ctx->send_op.length = n;
    net_hold(conn, ctx);
    if (!net_reg_post(&ctx->reg, NET_OP_SEND)) {
        net_take_back(conn, ctx);
        return 0;
    }
    return 1;
}

b32 net_queue_send(NetConn* conn, NetIoContext* ctx, const void* bytes, u32 length) {
    pthread_mutex_lock(&conn->send_lock);
    u64 wanted = (u64)ctx->send_queued + length;
    if (ctx->send_capacity < wanted ||
        !os_mem_commit_upto(ctx->send_buf, ctx->send_capacity, &ctx->send_committed, wanted)) {
        pthread_mutex_unlock(&conn->send_lock);
        atomic_store_release(&conn->failed, 1u);
        return 0;
    }
    if (length) memcpy(ctx->send_buf + ctx->send_queued, bytes, length);
    ctx->send_queued += length;
    if (ctx->send_in_flight || ctx->send_sent == ctx->send_queued) {
        pthread_mutex_unlock(&conn->send_lock);
        return 1;
    }
    ctx->send_in_flight = 1;
    if (!net_post_send(conn, ctx)) {
        ctx->send_in_flight = 0;
        pthread_mutex_unlock(&conn->send_lock);
        atomic_store_release(&conn->failed, 1u);
        return 0;
    }
    pthread_mutex_unlock(&conn->send_lock);
    return 1;
}

b32 net_send_completed(NetConn* conn, NetIoContext* ctx, u32 bytes) {
    ctx->send_sent += bytes;
    if (ctx->send_sent < ctx->send_queued) {
        return net_post_send(conn, ctx);
    }
    ctx->send_in_flight = 0;
    return 1;
}
