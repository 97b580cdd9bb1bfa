// Host-name lookup as the network layer asks for it: the system's resolver, or one a caller hands
// in (a test's table of names, so that no lookup leaves the machine or reads its configuration).
//
//   static b32 my_lookup(void* user, const char* host, char* out, u32 capacity) { ... }
//   const NetResolver names = {my_lookup, &my_table};
//   os_udp_resolve(&names, "peer.lan", address, sizeof address);   // null: the system's resolver
//   desc.resolver = &names;                                          // HTTP and WebSocket
//
// Every call that takes a `const NetResolver*` reads null as the system's resolver, so nothing has
// to be set for the real one.
#pragma once

#include "qv/src/lib/base.h"

// Room for the longest dotted IPv4 address and its terminator.
#define NET_IPV4_TEXT_CHARS 16

struct NetResolver {
    // 1 with the host's first IPv4 address as dotted-decimal text in out (capacity bytes,
    // NET_IPV4_TEXT_CHARS hold any); 0 when it has none. Runs on the thread that resolves: the
    // resolver thread for HTTP and WebSocket, the caller's thread for os_udp_resolve.
    b32 (*lookup_ipv4)(void* user, const char* host, char* out, u32 capacity);
    void* user;
};

// Looks host up through resolver (null: the system's resolver, on the calling thread, which
// waits for it). 1 with the dotted address in out; 0 with an empty out. Nothing is logged.
b32 os_net_lookup_ipv4(const NetResolver* resolver, const char* host, char* out, u32 capacity);
// How many lookups this process has handed to the system's resolver (blocking and asynchronous
// ones); tests that must stay off the machine's resolver check it stays 0. Any thread.
u64 os_net_system_lookups();
