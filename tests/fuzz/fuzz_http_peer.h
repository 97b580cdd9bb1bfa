// A loopback HTTP peer for the fuzz targets whose readers fetch over HTTP: it listens on
// 127.0.0.1, reads each request in full (head and Content-Length body), answers with the bytes the
// target set for the request's path and closes the connection. The target serves it from the loop
// in which it waits for its reader (the program's HTTP client never blocks its caller), so no
// thread of the peer's is woken per connection; every connection is served at once, so requests
// made side by side are answered side by side. The program's own HTTP client then parses those
// bytes as it would a server's, and the caller handles the result, so the target drives the real
// client path.
//
//   FuzzHttpPeer* peer = fuzz_http_peer();
//   fuzz_http_peer_set(peer, "/catalog.qva", response, length);   // any other path: the default
//   fuzz_http_peer_set(peer, nullptr, other, other_length);       // the default reply
//   std::string url = fuzz_http_peer_url(peer);                    // "http://127.0.0.1:<port>"
//   while (!settled) { fuzz_http_peer_serve(peer); ... }           // in the waiting loop
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

namespace fuzz_http_detail {

// One accepted connection: the request read so far, then the reply and how much of it went out.
struct Connection {
    int fd = -1;
    std::string in;
    std::string reply;
    size_t sent = 0;
    bool answering = false;
    u64 since_ms = 0;
};

}  // namespace fuzz_http_detail

struct FuzzHttpPeer {
    int listener = -1;
    u16 port = 0;
    std::map<std::string, std::string> replies;  // by request path; "" = the default
    std::vector<fuzz_http_detail::Connection> conns;
    std::vector<pollfd> fds;
};

namespace fuzz_http_detail {

inline u64 now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (u64)t.tv_sec * 1000 + (u64)t.tv_nsec / 1000000;
}

// The path of a complete request in c->in (head and Content-Length body); 0 while more is due,
// -1 for a request that can never be answered.
inline int request_path(const Connection* c, std::string* path) {
    const std::string& in = c->in;
    const size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string::npos) return in.size() > QV_MB(1) ? -1 : 0;
    u64 body = 0;
    for (size_t at = in.find("\r\n"); at != std::string::npos && at < head_end; at = in.find("\r\n", at + 2)) {
        static const char name[] = "content-length:";
        if (strncasecmp(in.c_str() + at + 2, name, sizeof name - 1) == 0)
            body = strtoull(in.c_str() + at + 2 + sizeof name - 1, nullptr, 10);
    }
    if (in.size() < head_end + 4 + body) return body > QV_MB(1) ? -1 : 0;
    const size_t sp = in.find(' ');
    const size_t sp2 = sp == std::string::npos ? sp : in.find(' ', sp + 1);
    if (sp2 == std::string::npos || sp2 > head_end) return -1;
    *path = in.substr(sp + 1, sp2 - sp - 1);
    return 1;
}

inline void finish(Connection* c) {
    shutdown(c->fd, SHUT_WR);
    close(c->fd);
    c->fd = -1;
}

// Reads what arrived; once the request is whole, takes its reply and starts sending.
inline void on_readable(FuzzHttpPeer* peer, Connection* c) {
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            finish(c);  // the client went before its request was whole: nothing to answer
            return;
        }
        if (n < 0) break;
        c->in.append(buf, (size_t)n);
    }
    std::string path;
    const int whole = request_path(c, &path);
    if (whole == 0) return;
    if (whole > 0) {
        auto it = peer->replies.find(path);
        if (it == peer->replies.end()) it = peer->replies.find("");
        if (it != peer->replies.end()) c->reply = it->second;
    }
    c->answering = true;
}

// Sends what the socket takes; closes once the reply is out (or the client is gone). The reply's
// last bytes are held back (MSG_MORE) until the close, which sends them with the end of the stream
// in one segment, as a server that closes after its reply often does: one delivery, and one wake
// of the client's network worker, instead of two.
inline void on_writable(Connection* c) {
    while (c->sent < c->reply.size()) {
        const ssize_t n =
            send(c->fd, c->reply.data() + c->sent, c->reply.size() - c->sent, MSG_NOSIGNAL | MSG_DONTWAIT | MSG_MORE);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) break;
        c->sent += (size_t)n;
    }
    finish(c);
}

}  // namespace fuzz_http_detail

// One round of the peer, without waiting: serves what is ready on every connection and accepts
// the connections that arrived (each with its request's first bytes in). 1 when it did anything.
inline b32 fuzz_http_peer_serve(FuzzHttpPeer* peer) {
    using namespace fuzz_http_detail;
    std::vector<Connection>& conns = peer->conns;
    std::vector<pollfd>& fds = peer->fds;
    fds.assign(1, pollfd{peer->listener, POLLIN, 0});
    for (const Connection& c : conns) fds.push_back(pollfd{c.fd, (short)(c.answering ? POLLOUT : POLLIN), 0});
    const int ready_count = poll(fds.data(), fds.size(), 0);
    const u64 now = now_ms();
    b32 did = ready_count > 0;
    for (size_t i = 0; i < conns.size(); i++) {
        Connection* c = &conns[i];
        const short ready = fds[i + 1].revents;
        if (!c->answering && (ready & (POLLIN | POLLHUP | POLLERR))) on_readable(peer, c);
        if (c->fd >= 0 && c->answering) on_writable(c);
        // A client that connects and sends nothing must not hold its socket for ever.
        if (c->fd >= 0 && now - c->since_ms > 2000) finish(c);
    }
    size_t kept = 0;
    for (size_t i = 0; i < conns.size(); i++) {
        if (conns[i].fd < 0) continue;
        if (kept != i) conns[kept] = std::move(conns[i]);
        kept++;
    }
    conns.resize(kept);
    if (fds[0].revents & POLLIN) {
        for (;;) {
            const int fd = accept4(peer->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) break;
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Connection c;
            c.fd = fd;
            c.since_ms = now;
            conns.push_back(std::move(c));
            // The request is usually whole with the connection: answered without another round.
            on_readable(peer, &conns.back());
            if (conns.back().fd >= 0 && conns.back().answering) on_writable(&conns.back());
            if (conns.back().fd < 0) conns.pop_back();
        }
    }
    return did;
}


// The process's peer, listening from the first call on (served by fuzz_http_peer_serve).
inline FuzzHttpPeer* fuzz_http_peer() {
    static FuzzHttpPeer* peer = [] {
        FuzzHttpPeer* p = new FuzzHttpPeer;
        p->listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(p->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (p->listener < 0 || bind(p->listener, (sockaddr*)&a, sizeof a) != 0 || listen(p->listener, 64) != 0 ||
            getsockname(p->listener, (sockaddr*)&a, &len) != 0)
            abort();
        // A connection is handed over once its request's first bytes are in, as servers commonly
        // set it up, so the round that accepts it reads the request too.
        const int defer_s = 1;
        setsockopt(p->listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_s, sizeof defer_s);
        p->port = ntohs(a.sin_port);
        return p;
    }();
    return peer;
}

// The reply for requests of path (null: every path without a reply of its own).
inline void fuzz_http_peer_set(FuzzHttpPeer* peer, const char* path, const void* bytes, size_t length) {
    peer->replies[path ? path : ""] = std::string((const char*)bytes, length);
}

inline std::string fuzz_http_peer_url(const FuzzHttpPeer* peer) {
    return "http://127.0.0.1:" + std::to_string(peer->port);
}

// A response of status 200 with a Content-Length and the body: what the seeds wrap written blobs in.
inline std::string fuzz_http_ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
