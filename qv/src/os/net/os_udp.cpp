/*
 * Hands out IPv4 UDP sockets from a fixed table of slots, claimed by an atomic swap of in_use and
 * given back by os_udp_close or a failed open. Sending and receiving work on an open slot without
 * blocking and report failure as 0. os_udp_resolve turns a host name or address into the dotted
 * text that os_udp_send expects, since sending does no lookup itself.
 */
#include "qv/src/os/net/os_udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/os/net/os_name_lookup.h"
#include "qv/src/os/net/os_net.h"

// Sockets start out invalid explicitly because 0 is a valid descriptor; the entries must match
// UDP_SLOT_COUNT, or the remaining slots would hold socket 0.
static UdpSlot g_udp_slots[UDP_SLOT_COUNT] = {
    {0, UDP_INVALID_SOCKET}, {0, UDP_INVALID_SOCKET}, {0, UDP_INVALID_SOCKET}, {0, UDP_INVALID_SOCKET},
    {0, UDP_INVALID_SOCKET}, {0, UDP_INVALID_SOCKET}, {0, UDP_INVALID_SOCKET}, {0, UDP_INVALID_SOCKET},
};

static b32 udp_open_slot(const UdpSlot* slot) {
    // A slot is claimed before its socket exists, so in_use alone does not make it usable.
    return slot && atomic_load_acquire(&slot->in_use) && slot->socket != UDP_INVALID_SOCKET;
}

// Dotted-decimal IPv4 only; null or empty gives `fallback`.
static b32 udp_parse_address(const char* text, u32 fallback, in_addr* out) {
    if (!text || !text[0]) {
        out->s_addr = htonl(fallback);
        return 1;
    }
    return inet_pton(AF_INET, text, out) == 1;
}

b32 os_udp_address_valid(const char* text) {
    in_addr unused;
    // Empty text is refused here because udp_parse_address would accept it and use the fallback.
    return text && text[0] && udp_parse_address(text, 0, &unused);
}

b32 os_udp_host_name_valid(const char* text) {
    if (!text || !text[0]) return 0;
    u32 n = 0, label = 0;
    for (; text[n]; n++) {
        const char c = text[n];
        const b32 letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '.') {
            // Testing label first also keeps a leading dot from reading text[-1]. "a..b" fails on
            // its second dot and "a-.b" on its only one, while a single trailing dot as in
            // "example." passes.
            if (label == 0 || text[n - 1] == '-') return 0;
            label = 0;
            continue;
        }
        if (!letter && c != '-') return 0;
        if (c == '-' && label == 0) return 0;
        if (++label > 63) return 0;
    }
    return n <= UDP_HOST_NAME_CHARS && text[n - 1] != '-';
}

b32 os_udp_resolve(const NetResolver* resolver, const char* host, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (os_udp_address_valid(host)) {
        const u32 n = (u32)strlen(host);
        if (n + 1 > capacity) return 0;
        memcpy(out, host, n + 1);
        return 1;
    }
    // Digits count as letters in a name, so "1.2.3", which is no full address, goes on to the
    // lookup.
    if (!os_udp_host_name_valid(host)) return 0;
    return os_net_lookup_ipv4(resolver, host, out, capacity);
}

UdpSlot* os_udp_open(const char* bind_address, u16 port, u32 broadcast) {
    if (!os_net_init()) {
        return nullptr;
    }
    UdpSlot* slot = nullptr;
    for (u32 i = 0; i < UDP_SLOT_COUNT && !slot; i++) {
        u32 expected = 0;
        // The swap lets only one of several concurrent opens take a given slot.
        if (atomic_cas(&g_udp_slots[i].in_use, &expected, 1u)) {
            slot = &g_udp_slots[i];
        }
    }
    if (!slot) {
        QV_ERROR("os", UDP_MSG_NO_FREE_SLOTS);
        return nullptr;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        atomic_store_release(&slot->in_use, 0u);
        return nullptr;
    }
    int one = 1;
    // With address reuse on at the bind, the port the system picks for port 0 may be one that
    // another socket allowing reuse already holds, and datagrams sent to it then reach that socket
    // instead. Such a socket takes the option once bound, so a later open on its port still succeeds.
    if (port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Without this option the system refuses broadcast sends, including those os_udp_send makes
    // when it gets no address.
    if (broadcast) setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    int error = 0;
    if (!udp_parse_address(bind_address, INADDR_ANY, &addr.sin_addr)) {
        error = EINVAL;
    } else if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0) {
        // Saved at once, since logging and close may change errno.
        error = errno;
    }
    if (error) {
        QV_ERROR("os", UDP_MSG_BIND_FAILED, port, error);
        close(fd);
        slot->socket = UDP_INVALID_SOCKET;
        atomic_store_release(&slot->in_use, 0u);
        return nullptr;
    }
    if (port == 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Stored last: until now the other functions have treated the claimed slot as closed.
    slot->socket = (u64)fd;
    return slot;
}

b32 os_udp_send(UdpSlot* slot, const char* address, u16 port, const void* data, i32 length) {
    if (!udp_open_slot(slot) || !data || length <= 0) {
        return 0;
    }
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (!udp_parse_address(address, INADDR_BROADCAST, &to.sin_addr)) {
        return 0;
    }
    // A full send buffer makes this fail at once; the datagram is then not kept for a retry.
    ssize_t n = sendto((int)slot->socket, data, (size_t)length, MSG_DONTWAIT | MSG_NOSIGNAL, (sockaddr*)&to,
                       sizeof to);
    return n == length;
}

u32 os_udp_recv(UdpSlot* slot, void* buffer, i32 capacity, char* from, u32 from_capacity) {
    return os_udp_recv_from(slot, buffer, capacity, from, from_capacity, nullptr);
}

u32 os_udp_recv_from(UdpSlot* slot, void* buffer, i32 capacity, char* from, u32 from_capacity, u16* from_port) {
    if (from && from_capacity) from[0] = 0;
    if (from_port) *from_port = 0;
    if (!udp_open_slot(slot) || !buffer || capacity <= 0) {
        return 0;
    }
    sockaddr_in sender;
    socklen_t sender_len = sizeof sender;
    // MSG_TRUNC reports the datagram's real length, so one that did not fit is seen and dropped.
    ssize_t n = recvfrom((int)slot->socket, buffer, (size_t)capacity, MSG_DONTWAIT | MSG_TRUNC, (sockaddr*)&sender,
                         &sender_len);
    // With capacity 512, a 600-byte datagram gives n = 600 and is lost. An empty datagram also
    // returns 0, so 0 does not prove that nothing else is waiting.
    if (n <= 0 || n > capacity) {
        return 0;
    }
    if (from && from_capacity) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text)) {
            u32 len = (u32)strlen(text);
            if (len > from_capacity - 1) len = from_capacity - 1;
            memcpy(from, text, len);
            from[len] = 0;
        }
    }
    if (from_port) *from_port = ntohs(sender.sin_port);
    return (u32)n;
}

u16 os_udp_local_port(UdpSlot* slot) {
    if (!udp_open_slot(slot)) {
        return 0;
    }
    sockaddr_in addr;
    socklen_t len = sizeof addr;
    if (getsockname((int)slot->socket, (sockaddr*)&addr, &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

void os_udp_close(UdpSlot* slot) {
    if (!slot || !atomic_load_acquire(&slot->in_use)) {
        return;
    }
    // in_use is cleared last. Were it cleared earlier, a concurrent open could claim the slot and
    // have its new socket overwritten with the invalid value.
    if (slot->socket != UDP_INVALID_SOCKET) close((int)slot->socket);
    slot->socket = UDP_INVALID_SOCKET;
    atomic_store_release(&slot->in_use, 0u);
}
