// Non-blocking IPv4 UDP sockets for netplay and its services.
//
//   UdpSlot* s = os_udp_open(nullptr, 0, 0);          // any address, a port the system picks
//   u16 port = os_udp_local_port(s);
//   os_udp_send(s, "127.0.0.1", 7778, bytes, n);      // 1 when the whole datagram was accepted
//   char from[16];
//   while (u32 n = os_udp_recv(s, buf, sizeof buf, from, sizeof from)) { ... }   // never waits
//   os_udp_close(s);
//
// Eight sockets at most, in a static table; each call is one system call on
// the caller's thread. Addresses are dotted-decimal IPv4 text; text that is not
// one is refused without a system call. A host name becomes one through
// os_udp_resolve (a blocking lookup, for start-up settings). A datagram larger than the receive
// buffer is dropped whole, never handed on cut. Only os_udp_open logs (tag "os").
// Calls on one slot are not synchronised with each other: one owner thread.
#pragma once

#include "qv/src/lib/base.h"

struct NetResolver;

#define UDP_SLOT_COUNT 8
#define UDP_INVALID_SOCKET 0xFFFFFFFFFFFFFFFFull
#define UDP_HOST_NAME_CHARS 253

// Messages of os_udp_open (level error, tag "os").
#define UDP_MSG_NO_FREE_SLOTS "os_udp_open: no free socket slots"
#define UDP_MSG_BIND_FAILED "os_udp_open: bind % failed (%)"  // the port, the error number

struct UdpSlot {
    u32 in_use;  // 1 while open or being opened (atomic)
    u64 socket;  // UDP_INVALID_SOCKET when closed
};

// Opens a socket bound to bind_address (null or empty: any) and port (0: the system picks);
// broadcast non-zero allows sending to 255.255.255.255. Null when the runtime is down, all 8 slots
// are taken (UDP_MSG_NO_FREE_SLOTS), the socket cannot be made, or the bind fails
// (UDP_MSG_BIND_FAILED).
UdpSlot* os_udp_open(const char* bind_address, u16 port, u32 broadcast);
// Sends one datagram to address (null: the limited broadcast address) and port. 1 when all length
// bytes were accepted; 0 for a closed slot, null data, length <= 0 or any failure.
b32 os_udp_send(UdpSlot* slot, const char* address, u16 port, const void* data, i32 length);
// 1 when text is an address the sockets send to (dotted-decimal IPv4); 0 for null or empty. No
// system call, any thread.
b32 os_udp_address_valid(const char* text);
// 1 when text has the form of a host name the resolver is asked about: labels of letters, digits
// and inner hyphens, 1 to 63 characters, joined by dots, UDP_HOST_NAME_CHARS at most. No system call.
b32 os_udp_host_name_valid(const char* text);
// The address the sockets send to for host: a dotted IPv4 address as it stands, a host name looked
// up (IPv4 only; the first address) through resolver (null: the system's resolver, on the calling
// thread, which waits for it). 1 with the dotted text in out; 0 with an empty out when the name
// has not that form, does not resolve, or out cannot hold the text (16 bytes do). Nothing is logged.
b32 os_udp_resolve(const NetResolver* resolver, const char* host, char* out, u32 capacity);
// Takes one waiting datagram into buffer; its length, or 0 when none was waiting, it did not fit
// (it is dropped), it was empty, or on any failure. from (optional) gets the sender's address text,
// cut to from_capacity - 1 bytes; it is emptied first.
u32 os_udp_recv(UdpSlot* slot, void* buffer, i32 capacity, char* from, u32 from_capacity);
// os_udp_recv that also reports the sender's port (optional; 0 when nothing was received).
u32 os_udp_recv_from(UdpSlot* slot, void* buffer, i32 capacity, char* from, u32 from_capacity, u16* from_port);
// Bound port in host order; 0 for a closed slot or on failure.
u16 os_udp_local_port(UdpSlot* slot);
// Closes the socket and frees the slot; a closed slot is ignored.
void os_udp_close(UdpSlot* slot);
