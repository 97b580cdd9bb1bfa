#include "qv/src/os/net/os_net.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qv/src/os/net/os_tls.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_vmem.h"

// ---------------------------------------------------------------------------
// Runtime globals

static u32 g_net_ready;
static i32 g_net_epoll = -1;
static NetOwnerOps g_owner_ops[16];
static NetForeignHandler g_foreign_handler;

#define NET_MAX_WORKERS 4u

// ---------------------------------------------------------------------------
// Registration slots. An epoll event carries a slot and its generation rather
// than a context pointer: a worker may hold an event for a context whose last
// reference went meanwhile, and must find out without touching freed memory.

#define NET_REG_SLOTS 4096u
#define NET_REG_STRIPES 64u

struct NetRegSlot {
    NetIoContext* ctx;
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

static b32 reg_slot_alloc(NetIoContext* ctx, u32* out_slot) {
    pthread_mutex_lock(&g_reg_free_lock);
    u32 slot = 0xFFFFFFFFu;
    if (g_reg_free_head) {
        slot = g_reg_free_head - 1;
        g_reg_free_head = g_reg[slot].next_free;
    } else if (g_reg_used < NET_REG_SLOTS) {
        slot = g_reg_used++;
    }
    pthread_mutex_unlock(&g_reg_free_lock);
    if (slot == 0xFFFFFFFFu) {
        return 0;
    }
    pthread_mutex_lock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    g_reg[slot].ctx = ctx;
    g_reg[slot].gen++;
    pthread_mutex_unlock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    *out_slot = slot;
    return 1;
}

static void reg_slot_free(u32 slot) {
    pthread_mutex_lock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    g_reg[slot].ctx = nullptr;
    g_reg[slot].gen++;
    pthread_mutex_unlock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    pthread_mutex_lock(&g_reg_free_lock);
    g_reg[slot].next_free = g_reg_free_head;
    g_reg_free_head = slot + 1;
    pthread_mutex_unlock(&g_reg_free_lock);
}

// The context behind an event with one reference added, or null when it is gone.
static NetIoContext* reg_slot_acquire(u64 cookie) {
    u32 slot = (u32)cookie;
    u32 gen = (u32)(cookie >> 32);
    if (slot >= NET_REG_SLOTS) {
        return nullptr;
    }
    NetIoContext* result = nullptr;
    pthread_mutex_lock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    NetIoContext* ctx = g_reg[slot].ctx;
    if (ctx && g_reg[slot].gen == gen) {
        i32 refs = __atomic_load_n(&ctx->refs, __ATOMIC_ACQUIRE);
        while (refs > 0) {
            if (__atomic_compare_exchange_n(&ctx->refs, &refs, refs + 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
                result = ctx;
                break;
            }
        }
    }
    pthread_mutex_unlock(&g_reg_stripe[slot % NET_REG_STRIPES]);
    return result;
}

static u64 reg_cookie(const NetIoContext* ctx) { return ((u64)g_reg[ctx->reg_slot].gen << 32) | ctx->reg_slot; }

// ---------------------------------------------------------------------------
// Arming. Invariant: a context with pending operations is armed in the epoll
// set for them (one-shot), so every posted operation is eventually taken.

// Caller holds arm_lock.
static b32 net_arm_locked(NetIoContext* ctx) {
    if (ctx->fd < 0) {
        return 0;
    }
    epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLONESHOT;
    if (ctx->pending & NET_OP_RECV) ev.events |= EPOLLIN | EPOLLRDHUP;
    if (ctx->pending & (NET_OP_SEND | NET_OP_CONNECT)) ev.events |= EPOLLOUT;
    ev.data.u64 = reg_cookie(ctx);
    if (!ctx->registered) {
        if (epoll_ctl(g_net_epoll, EPOLL_CTL_ADD, ctx->fd, &ev) != 0) return 0;
        ctx->registered = 1;
        return 1;
    }
    return epoll_ctl(g_net_epoll, EPOLL_CTL_MOD, ctx->fd, &ev) == 0;
}

static b32 net_post_op(NetIoContext* ctx, u32 type) {
    pthread_mutex_lock(&ctx->arm_lock);
    b32 ok = 0;
    if (!ctx->shut && ctx->fd >= 0) {
        ctx->pending |= type;
        ok = net_arm_locked(ctx);
        if (!ok) ctx->pending &= ~type;
    }
    pthread_mutex_unlock(&ctx->arm_lock);
    return ok;
}

// Stops the context's socket: nothing new starts, and pending operations are
// woken (a shut-down socket is readable and writable) to complete as cancelled.
static void net_io_stop(NetIoContext* ctx) {
    pthread_mutex_lock(&ctx->arm_lock);
    ctx->shut = 1;
    if (ctx->fd >= 0) {
        shutdown(ctx->fd, SHUT_RDWR);
        if (ctx->pending) net_arm_locked(ctx);
    }
    pthread_mutex_unlock(&ctx->arm_lock);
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
    b32 again = 0;
    if (__atomic_load_n(&ctx->shut, __ATOMIC_ACQUIRE)) {
        error = ECANCELED;
    } else if (type == NET_OP_RECV) {
        ssize_t r = recv(ctx->fd, op->buffer, op->length, MSG_DONTWAIT);
        if (r >= 0) bytes = (u32)r;
        else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) again = 1;
        else error = (u32)errno;
    } else if (type == NET_OP_SEND) {
        ssize_t r = send(ctx->fd, op->buffer, op->length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r >= 0) bytes = (u32)r;
        else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) again = 1;
        else error = (u32)errno;
    } else {
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (getsockopt(ctx->fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
            error = (u32)errno;
        } else if (so_error != 0) {
            error = (u32)so_error;
        } else {
            sockaddr_in peer;
            socklen_t plen = sizeof peer;
            if (getpeername(ctx->fd, (sockaddr*)&peer, &plen) != 0) again = 1;  // still connecting
        }
    }
    if (again) {
        pthread_mutex_lock(&ctx->arm_lock);
        b32 rearmed = 0;
        if (!ctx->shut) {
            ctx->pending |= type;
            rearmed = net_arm_locked(ctx);
            if (!rearmed) ctx->pending &= ~type;
        }
        pthread_mutex_unlock(&ctx->arm_lock);
        if (rearmed) return;
        error = ctx->shut ? ECANCELED : EIO;
    }
    net_dispatch(ctx, op, error, bytes);
}

static void net_on_event(u64 cookie, u32 events) {
    NetIoContext* ctx = reg_slot_acquire(cookie);
    if (!ctx) {
        return;
    }
    pthread_mutex_lock(&ctx->arm_lock);
    u32 take = 0;
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) take |= ctx->pending & NET_OP_RECV;
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) take |= ctx->pending & (NET_OP_SEND | NET_OP_CONNECT);
    if (ctx->shut) take = ctx->pending;
    ctx->pending &= ~take;
    if (ctx->pending) net_arm_locked(ctx);
    pthread_mutex_unlock(&ctx->arm_lock);
    if (take & NET_OP_CONNECT) net_perform(ctx, NET_OP_CONNECT);
    if (take & NET_OP_SEND) net_perform(ctx, NET_OP_SEND);
    if (take & NET_OP_RECV) net_perform(ctx, NET_OP_RECV);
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
        for (int i = 0; i < n; i++) {
            u64 cookie = events[i].data.u64;
            if ((u32)cookie & NET_FOREIGN_COOKIE) {
                NetForeignHandler handler = __atomic_load_n(&g_foreign_handler, __ATOMIC_ACQUIRE);
                if (handler) handler(cookie, events[i].events);
                continue;
            }
            net_on_event(cookie, events[i].events);
        }
    }
    return nullptr;
}

u32 net_worker_count_for(u32 processors) {
    if (processors < 1) return 1;
    if (processors > NET_MAX_WORKERS) return NET_MAX_WORKERS;
    return processors;
}

b32 os_net_init() {
    if (__atomic_load_n(&g_net_ready, __ATOMIC_ACQUIRE)) {
        return 1;
    }
    os_handle_pool_lock();
    if (!__atomic_load_n(&g_net_ready, __ATOMIC_ACQUIRE)) {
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
            if (started > 0) __atomic_store_n(&g_net_ready, 1u, __ATOMIC_RELEASE);
        }
    }
    os_handle_pool_unlock();
    return __atomic_load_n(&g_net_ready, __ATOMIC_ACQUIRE);
}

void net_set_owner_ops(u32 kind, const NetOwnerOps* ops) {
    if (kind >= QV_ARRAY_COUNT(g_owner_ops)) return;
    os_handle_pool_lock();
    if (ops) g_owner_ops[kind] = *ops;
    else memset(&g_owner_ops[kind], 0, sizeof g_owner_ops[kind]);
    os_handle_pool_unlock();
}

void net_set_foreign_handler(NetForeignHandler handler) {
    __atomic_store_n(&g_foreign_handler, handler, __ATOMIC_RELEASE);
}

i32 net_epoll_fd() { return __atomic_load_n(&g_net_ready, __ATOMIC_ACQUIRE) ? g_net_epoll : -1; }

const NetOwnerOps* net_owner_ops(u32 kind) {
    if (kind >= QV_ARRAY_COUNT(g_owner_ops) || !g_owner_ops[kind].on_completion) return nullptr;
    return &g_owner_ops[kind];
}

// ---------------------------------------------------------------------------
// I/O contexts

NetIoContext* net_io_create() {
    NetIoContext* ctx = (NetIoContext*)os_mem_alloc(sizeof(NetIoContext));
    if (!ctx) {
        return nullptr;
    }
    ctx->recv_buf = (u8*)os_mem_reserve(NET_BUFFER_RESERVE);
    ctx->send_buf = ctx->recv_buf ? (u8*)os_mem_reserve(NET_BUFFER_RESERVE) : nullptr;
    if (!ctx->recv_buf || !ctx->send_buf || !reg_slot_alloc(ctx, &ctx->reg_slot)) {
        if (ctx->send_buf) os_mem_release(ctx->send_buf, 0);
        if (ctx->recv_buf) os_mem_release(ctx->recv_buf, 0);
        os_mem_release(ctx, 0);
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
    ctx->fd = -1;
    pthread_mutex_init(&ctx->arm_lock, nullptr);
    __atomic_store_n(&ctx->refs, 1, __ATOMIC_RELEASE);
    return ctx;
}

void net_io_retain(NetIoContext* ctx) {
    if (ctx) __atomic_add_fetch(&ctx->refs, 1, __ATOMIC_ACQ_REL);
}

void net_io_release(NetIoContext* ctx) {
    if (!ctx || __atomic_sub_fetch(&ctx->refs, 1, __ATOMIC_ACQ_REL) != 0) {
        return;
    }
    reg_slot_free(ctx->reg_slot);
    if (ctx->tls_state) tls_state_free(ctx->tls_state);
    if (ctx->fd >= 0) {
        if (ctx->registered) epoll_ctl(g_net_epoll, EPOLL_CTL_DEL, ctx->fd, nullptr);
        close(ctx->fd);
    }
    pthread_mutex_destroy(&ctx->arm_lock);
    os_mem_release(ctx->recv_buf, 0);
    os_mem_release(ctx->send_buf, 0);
    os_mem_release(ctx, 0);
}

b32 net_register(NetIoContext* ctx, OsHandle* key) {
    if (!ctx || ctx->fd < 0) return 0;
    pthread_mutex_lock(&ctx->arm_lock);
    ctx->owner = key;
    b32 ok = ctx->registered ? 1 : 0;
    if (!ok) {
        epoll_event ev;
        memset(&ev, 0, sizeof ev);
        ev.events = EPOLLONESHOT;  // no interest until an operation is posted
        ev.data.u64 = reg_cookie(ctx);
        ok = epoll_ctl(g_net_epoll, EPOLL_CTL_ADD, ctx->fd, &ev) == 0;
        if (ok) ctx->registered = 1;
    }
    pthread_mutex_unlock(&ctx->arm_lock);
    return ok;
}

// ---------------------------------------------------------------------------
// Connection record

b32 net_conn_init(NetConn* conn) {
    conn->socket = NET_INVALID_SOCKET;
    pthread_mutex_init(&conn->send_lock, nullptr);
    NetIoContext* ctx = net_io_create();
    __atomic_store_n(net_conn_io_slot(conn), ctx, __ATOMIC_RELEASE);
    return ctx != nullptr;
}

NetIoContext* net_conn_renew(NetConn* conn) {
    NetIoContext* fresh = net_io_create();
    if (!fresh) {
        return nullptr;
    }
    pthread_mutex_lock(&conn->send_lock);
    NetIoContext* old = net_conn_io(conn);
    if (old) net_io_stop(old);
    conn->socket = NET_INVALID_SOCKET;
    __atomic_store_n(net_conn_io_slot(conn), fresh, __ATOMIC_RELEASE);
    __atomic_store_n(&conn->failed, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&conn->closed, 0u, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&conn->send_lock);
    if (old) net_io_release(old);
    return fresh;
}

void net_conn_close(NetConn* conn) {
    NetIoContext* ctx = __atomic_exchange_n(net_conn_io_slot(conn), (NetIoContext*)nullptr, __ATOMIC_ACQ_REL);
    conn->socket = NET_INVALID_SOCKET;
    if (ctx) {
        net_io_stop(ctx);
        net_io_release(ctx);
    }
}

void net_conn_cancel_io(NetConn* conn) {
    pthread_mutex_lock(&conn->send_lock);
    NetIoContext* ctx = net_conn_io(conn);
    if (ctx) net_io_stop(ctx);
    conn->socket = NET_INVALID_SOCKET;
    pthread_mutex_unlock(&conn->send_lock);
}

// ---------------------------------------------------------------------------
// Operations

static void net_take_back(NetConn* conn, NetIoContext* ctx) {
    __atomic_sub_fetch(&conn->refs, 1, __ATOMIC_ACQ_REL);
    __atomic_sub_fetch(&ctx->refs, 1, __ATOMIC_ACQ_REL);
}

static void net_hold(NetConn* conn, NetIoContext* ctx) {
    __atomic_add_fetch(&conn->refs, 1, __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&ctx->refs, 1, __ATOMIC_ACQ_REL);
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
    sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, (sockaddr*)&any, sizeof any);
    pthread_mutex_lock(&ctx->arm_lock);
    b32 stopped = ctx->shut || ctx->fd >= 0;
    if (!stopped) ctx->fd = fd;
    pthread_mutex_unlock(&ctx->arm_lock);
    if (stopped) {
        close(fd);
        return 0;
    }
    conn->socket = (u64)fd;
    if (!net_register(ctx, owner)) {
        return 0;
    }
    memset(&ctx->connect_op, 0, sizeof ctx->connect_op);
    ctx->connect_op.type = NET_OP_CONNECT;
    ctx->connect_op.ctx = ctx;
    net_hold(conn, ctx);
    int r = connect(fd, (const sockaddr*)address, (socklen_t)address_length);
    if ((r == 0 || errno == EINPROGRESS) && net_post_op(ctx, NET_OP_CONNECT)) {
        return 1;
    }
    net_take_back(conn, ctx);
    return 0;
}

b32 net_post_recv(NetConn* conn, NetIoContext* ctx) {
    u32 len = __atomic_load_n(&ctx->recv_len, __ATOMIC_ACQUIRE);
    if (ctx->recv_capacity < (u64)len + NET_IO_PIECE ||
        !os_mem_commit_upto(ctx->recv_buf, ctx->recv_capacity, &ctx->recv_committed, (u64)len + NET_IO_PIECE)) {
        __atomic_store_n(&conn->failed, 1u, __ATOMIC_RELEASE);
        return 0;
    }
    ctx->recv_op.buffer = ctx->recv_buf + len;
    ctx->recv_op.length = NET_IO_PIECE;
    net_hold(conn, ctx);
    if (!net_post_op(ctx, NET_OP_RECV)) {
        net_take_back(conn, ctx);
        __atomic_store_n(&conn->failed, 1u, __ATOMIC_RELEASE);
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
    if (!net_post_op(ctx, NET_OP_SEND)) {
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
        __atomic_store_n(&conn->failed, 1u, __ATOMIC_RELEASE);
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
        __atomic_store_n(&conn->failed, 1u, __ATOMIC_RELEASE);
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
