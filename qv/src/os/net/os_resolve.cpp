#include "qv/src/os/net/os_resolve.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/os/net/os_name_lookup.h"
#include "qv/src/os/net/os_net.h"
#include "qv/src/os/os_thread.h"

// Lookups run through the system's asynchronous resolver. Its records must
// stay put until the system is done with them, which can be after the owner
// gave up (time-out, cancel), so they live here, in a table the resolver
// thread alone touches, and not in the owner.
#define RESOLVE_LOOKUPS 1024u
#define RESOLVE_QUEUE 2048u
#define RESOLVE_DEFAULT_TIMEOUT_S 30u

struct ResolveLookup {
    gaicb cb;
    addrinfo hints;
    char host[256];
    char service[8];
    OsHandle* owner;  // null once the owner was completed without waiting for the system
    u64 deadline_ns;
    u32 in_use;
};

static ResolveLookup g_lookups[RESOLVE_LOOKUPS];

static u32 g_resolver_ready;
static pthread_t g_resolver_thread;
static pthread_mutex_t g_res_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_res_cond;
static OsHandle* g_res_queue[RESOLVE_QUEUE];
static u32 g_res_head;
static u32 g_res_count;
static u32 g_res_wake;
static u64 g_system_lookups;

static void resolver_wake() {
    pthread_mutex_lock(&g_res_lock);
    g_res_wake = 1;
    pthread_cond_signal(&g_res_cond);
    pthread_mutex_unlock(&g_res_lock);
}

// Runs on a thread of the system resolver when a lookup finished; the resolver
// thread picks the result up itself.
static void resolver_notify(sigval) { resolver_wake(); }

// addr is the first address found (null with a non-zero error); the caller keeps what holds it.
static void resolve_done(OsHandle* owner, i32 error, const sockaddr* addr, u32 addr_len) {
    const NetOwnerOps* ops = net_owner_ops(owner->kind);
    NetConn* conn = ops->conn(owner);
    ResolveBlock* block = ops->resolve_block(owner);
    block->resolving = 0;
    block->cancel_handle = 0;
    block->lookup_op = nullptr;
    block->results = nullptr;
    if (atomic_load_acquire(&conn->closed)) {
        ops->release(owner);
        return;
    }
    if (error != 0 || !addr) {
        ops->resolve_fail(owner, NET_RESOLVE_LOOKUP_FAILED);
        ops->release(owner);
        return;
    }
    // Only the first address is tried.
    NetIoContext* io = net_conn_io(conn);
    b32 posted = io && net_connect(owner, conn, io, addr, addr_len, ops->connect_timeout(owner));
    if (!posted) {
        ops->resolve_fail(owner, NET_RESOLVE_CONNECT_FAILED);
        atomic_store_release(&conn->failed, 1u);
        atomic_store_release(&conn->closed, 1u);
    }
    ops->release(owner);
}

// resolve_done with a result list of the system's, which is freed here.
static void resolve_done_list(OsHandle* owner, i32 error, addrinfo* results) {
    ResolveBlock* block = net_owner_ops(owner->kind)->resolve_block(owner);
    block->results = results;
    const b32 found = error == 0 && results;
    resolve_done(owner, found ? 0 : (error ? error : EAI_NONAME), found ? results->ai_addr : nullptr,
                 found ? (u32)results->ai_addrlen : 0);
    if (results) freeaddrinfo(results);
}

// The lookup of a block whose owner handed in a resolver of its own: asked here, on the resolver
// thread, in queue order, and never passed to the system.
static void resolve_with(OsHandle* owner, const NetResolver* resolver, const ResolveBlock* block) {
    char host[sizeof block->host];
    memcpy(host, block->host, sizeof host);
    host[sizeof host - 1] = 0;
    char text[NET_IPV4_TEXT_CHARS];
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    u32 port = 0;
    b32 ok = os_net_lookup_ipv4(resolver, host, text, sizeof text) && inet_pton(AF_INET, text, &addr.sin_addr) == 1;
    for (u32 i = 0; ok && i < sizeof block->service && block->service[i]; i++) {
        const char c = block->service[i];
        ok = c >= '0' && c <= '9' && (port = port * 10 + (u32)(c - '0')) <= 0xFFFF;
    }
    ok = ok && port != 0;
    addr.sin_port = htons((u16)port);
    resolve_done(owner, ok ? 0 : EAI_NONAME, ok ? (const sockaddr*)&addr : nullptr, ok ? (u32)sizeof addr : 0);
}

// The address of a block whose host is a literal IPv4 address (and its service a port number),
// read without any lookup; null for a name.
static addrinfo* resolve_numeric(const ResolveBlock* block) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    char host[sizeof block->host];
    char service[sizeof block->service];
    memcpy(host, block->host, sizeof host);
    host[sizeof host - 1] = 0;
    memcpy(service, block->service, sizeof service);
    service[sizeof service - 1] = 0;
    addrinfo* numeric = nullptr;
    if (getaddrinfo(host, service, &hints, &numeric) != 0) return nullptr;
    return numeric;
}

static void resolve_apc(OsHandle* owner) {
    const NetOwnerOps* ops = net_owner_ops(owner->kind);
    NetConn* conn = ops->conn(owner);
    ResolveBlock* block = ops->resolve_block(owner);
    if (atomic_load_acquire(&conn->closed)) {
        block->resolving = 0;
        ops->release(owner);
        return;
    }
    if (block->resolver) {
        resolve_with(owner, block->resolver, block);
        return;
    }
    ResolveLookup* rec = nullptr;
    u32 index = 0;
    for (u32 i = 0; i < RESOLVE_LOOKUPS; i++) {
        if (!g_lookups[i].in_use) {
            rec = &g_lookups[i];
            index = i;
            break;
        }
    }
    if (!rec) {
        resolve_done(owner, EAI_AGAIN, nullptr, 0);
        return;
    }
    memset(rec, 0, sizeof *rec);
    rec->in_use = 1;
    rec->hints.ai_family = AF_INET;
    rec->hints.ai_socktype = SOCK_STREAM;
    rec->hints.ai_protocol = IPPROTO_TCP;
    memcpy(rec->host, block->host, sizeof rec->host);
    rec->host[sizeof rec->host - 1] = 0;
    memcpy(rec->service, block->service, sizeof rec->service);
    rec->service[sizeof rec->service - 1] = 0;
    rec->cb.ar_name = rec->host;
    rec->cb.ar_service = rec->service;
    rec->cb.ar_request = &rec->hints;
    u32 timeout_s = ops->connect_timeout(owner);
    if (timeout_s == 0) timeout_s = RESOLVE_DEFAULT_TIMEOUT_S;
    rec->deadline_ns = os_time_ns() + (u64)timeout_s * 1000000000ull;
    block->results = nullptr;

    sigevent sev;
    memset(&sev, 0, sizeof sev);
    sev.sigev_notify = SIGEV_THREAD;
    sev.sigev_notify_function = resolver_notify;
    gaicb* list[1] = {&rec->cb};
    atomic_add_fetch(&g_system_lookups, 1ull);
    int r = getaddrinfo_a(GAI_NOWAIT, list, 1, &sev);
    if (r != 0) {
        rec->in_use = 0;
        resolve_done(owner, r, nullptr, 0);
        return;
    }
    rec->owner = owner;
    block->lookup_op = rec;
    block->cancel_handle = (u64)index + 1;
}

// Finishes lookups the system completed and gives up those whose owner stopped
// or whose time ran out. Returns the nearest deadline still pending (0 = none).
static u64 resolver_scan() {
    u64 nearest = 0;
    u64 now = os_time_ns();
    for (u32 i = 0; i < RESOLVE_LOOKUPS; i++) {
        ResolveLookup* rec = &g_lookups[i];
        if (!rec->in_use) continue;
        int status = gai_error(&rec->cb);
        if (status != EAI_INPROGRESS) {
            addrinfo* results = rec->cb.ar_result;
            OsHandle* owner = rec->owner;
            rec->in_use = 0;
            if (owner) {
                resolve_done_list(owner, status, results);
            } else if (results) {
                freeaddrinfo(results);
            }
            continue;
        }
        if (!rec->owner) continue;
        const NetOwnerOps* ops = net_owner_ops(rec->owner->kind);
        b32 closed = atomic_load_acquire(&ops->conn(rec->owner)->closed) != 0;
        if (closed || now >= rec->deadline_ns) {
            OsHandle* owner = rec->owner;
            rec->owner = nullptr;
            // A lookup already running cannot be stopped; its record waits here for the system.
            if (gai_cancel(&rec->cb) == EAI_CANCELED) rec->in_use = 0;
            resolve_done(owner, closed ? EAI_CANCELED : EAI_AGAIN, nullptr, 0);
            continue;
        }
        if (nearest == 0 || rec->deadline_ns < nearest) nearest = rec->deadline_ns;
    }
    return nearest;
}

static void* resolver_main(void*) {
    OsHandle* batch[64];
    for (;;) {
        u32 taken = 0;
        pthread_mutex_lock(&g_res_lock);
        while (taken < QV_ARRAY_COUNT(batch) && g_res_count > 0) {
            batch[taken++] = g_res_queue[g_res_head];
            g_res_head = (g_res_head + 1) % RESOLVE_QUEUE;
            g_res_count--;
        }
        pthread_mutex_unlock(&g_res_lock);
        for (u32 i = 0; i < taken; i++) resolve_apc(batch[i]);

        u64 nearest = resolver_scan();

        pthread_mutex_lock(&g_res_lock);
        if (g_res_count == 0 && !g_res_wake) {
            if (nearest == 0) {
                pthread_cond_wait(&g_res_cond, &g_res_lock);
            } else {
                u64 now = os_time_ns();
                u64 wait_ns = nearest > now ? nearest - now : 0;
                timespec ts;
                clock_gettime(CLOCK_MONOTONIC, &ts);
                u64 total = (u64)ts.tv_nsec + wait_ns % 1000000000ull + 1000000ull;
                ts.tv_sec += (time_t)(wait_ns / 1000000000ull + total / 1000000000ull);
                ts.tv_nsec = (long)(total % 1000000000ull);
                pthread_cond_timedwait(&g_res_cond, &g_res_lock, &ts);
            }
        }
        g_res_wake = 0;
        pthread_mutex_unlock(&g_res_lock);
    }
    return nullptr;
}

b32 resolver_ensure() {
    if (atomic_load_acquire(&g_resolver_ready)) {
        return 1;
    }
    os_handle_pool_lock();
    if (!atomic_load_acquire(&g_resolver_ready)) {
        static b32 cond_made = 0;
        if (!cond_made) {
            pthread_condattr_t attr;
            pthread_condattr_init(&attr);
            pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
            pthread_cond_init(&g_res_cond, &attr);
            pthread_condattr_destroy(&attr);
            cond_made = 1;
        }
        if (pthread_create(&g_resolver_thread, nullptr, resolver_main, nullptr) == 0) {
            pthread_setname_np(g_resolver_thread, "qv resolver");
            pthread_detach(g_resolver_thread);
            atomic_store_release(&g_resolver_ready, 1u);
        }
    }
    os_handle_pool_unlock();
    return atomic_load_acquire(&g_resolver_ready);
}

b32 net_resolve_start(OsHandle* owner) {
    const NetOwnerOps* ops = owner ? net_owner_ops(owner->kind) : nullptr;
    if (!ops || !resolver_ensure()) {
        return 0;
    }
    NetConn* conn = ops->conn(owner);
    ResolveBlock* block = ops->resolve_block(owner);
    atomic_add_fetch(&conn->refs, 1);
    block->resolving = 1;
    block->cancel_handle = 0;
    // A literal address needs no lookup: the connect is posted from here, sparing the hand-over
    // to the resolver thread (and the system resolver's threads) on every such connection.
    if (addrinfo* numeric = resolve_numeric(block)) {
        resolve_done_list(owner, 0, numeric);
        return 1;
    }
    pthread_mutex_lock(&g_res_lock);
    b32 queued = g_res_count < RESOLVE_QUEUE;
    if (queued) {
        g_res_queue[(g_res_head + g_res_count) % RESOLVE_QUEUE] = owner;
        g_res_count++;
        pthread_cond_signal(&g_res_cond);
    }
    pthread_mutex_unlock(&g_res_lock);
    if (!queued) {
        block->resolving = 0;
        atomic_sub_fetch(&conn->refs, 1);
    }
    return queued;
}

void net_resolve_cancel(OsHandle* owner) {
    if (!owner || !atomic_load_acquire(&g_resolver_ready)) {
        return;
    }
    // Only a lookup still queued or running has anything to give up; an owner stopping after its
    // connect (every request's release does) leaves the resolver asleep.
    const NetOwnerOps* ops = net_owner_ops(owner->kind);
    if (ops && !atomic_load_acquire(&ops->resolve_block(owner)->resolving)) return;
    resolver_wake();
}

u64 os_net_system_lookups() { return atomic_load_acquire(&g_system_lookups); }

b32 os_net_lookup_ipv4(const NetResolver* resolver, const char* host, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (!host || !host[0]) return 0;
    char text[NET_IPV4_TEXT_CHARS] = {};
    b32 ok = 0;
    if (resolver) {
        in_addr unused;
        ok = resolver->lookup_ipv4 && resolver->lookup_ipv4(resolver->user, host, text, sizeof text) &&
             memchr(text, 0, sizeof text) && inet_pton(AF_INET, text, &unused) == 1;
    } else {
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        atomic_add_fetch(&g_system_lookups, 1ull);
        if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
            for (const addrinfo* a = found; a && !ok; a = a->ai_next) {
                if (a->ai_family != AF_INET || !a->ai_addr) continue;
                ok = inet_ntop(AF_INET, &((const sockaddr_in*)a->ai_addr)->sin_addr, text, sizeof text) != nullptr;
            }
        }
        if (found) freeaddrinfo(found);
    }
    const u32 n = ok ? (u32)strlen(text) : 0;
    if (!ok || n + 1 > capacity) {
        out[0] = 0;
        return 0;
    }
    memcpy(out, text, n + 1);
    return 1;
}
