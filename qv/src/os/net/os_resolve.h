// Name resolution on the resolver thread, and the start of the TCP connect.
//
//   copy the host into block->host and the port text into block->service;
//   if (!net_resolve_start(owner)) fail the owner (error 1 for HTTP);
//   ... the resolver looks the name up (IPv4, TCP) and posts net_connect on the
//   owner's current io with the first address; failures go to the owner's
//   resolve_fail accessor (NetOwnerOps) ...
//   // to stop: set conn.closed, then
//   net_resolve_cancel(owner);
//
// Every lookup starts and completes on one resolver thread, in the order the
// starts were queued; the lookups themselves run inside the system library
// and overlap. An owner whose block names a resolver of its own is looked up through it, on the
// resolver thread, and never by the system. A literal IPv4 address is not looked up: net_resolve_start
// posts its connect (or records the failure) on the calling thread. A lookup is bounded by the owner's connect time-out (30 s when
// 0). Nothing is logged.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/os/net/os_name_lookup.h"
#include "qv/src/os/os_sync.h"

// Kept inside each owner that connects by name (HTTP request, WebSocket).
struct ResolveBlock {
    u32 resolving;      // 1 from queueing until the lookup's completion ran
    char host[256];     // host name to look up, UTF-8
    char service[8];    // the port as decimal text
    void* lookup_op;    // the resolver's lookup record while a lookup runs; null otherwise
    u64 cancel_handle;  // non-zero while a lookup runs
    void* results;      // the system's result list while it is being used
    const NetResolver* resolver;  // the owner's own name lookup; null = the system's resolver
};

// 1 when the resolver thread exists; creates it once, under the OsHandle pool's lock.
b32 resolver_ensure();
// Queues the lookup of the owner's block (one owner reference held until its completion ran).
// 1 when queued (or, for a literal address, when its connect was posted or its failure recorded);
// 0 (reference given back, resolving 0) otherwise. The owner's kind must have
// NetOwnerOps installed.
b32 net_resolve_start(OsHandle* owner);
// Asks the resolver to give up the owner's lookup; the owner has set conn.closed first. The
// completion then runs on the resolver thread and drops the owner reference. Any thread.
void net_resolve_cancel(OsHandle* owner);
