// A loopback HTTP peer for the fuzz targets whose readers fetch over HTTP: a thread of the
// process accepts on 127.0.0.1, reads each request in full (head and Content-Length body), answers
// with the bytes the target set for the request's path and closes the connection. The program's
// own HTTP client then parses those bytes as it would a server's, and the caller handles the
// result, so the target drives the real client path.
//
//   FuzzHttpPeer* peer = fuzz_http_peer();
//   fuzz_http_peer_set(peer, "/catalog.qva", response, length);   // any other path: the default
//   fuzz_http_peer_set(peer, nullptr, other, other_length);       // the default reply
//   std::string url = fuzz_http_peer_url(peer);                    // "http://127.0.0.1:<port>"
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/fuzz/fuzz_support.h"

struct FuzzHttpPeer {
    int listener = -1;
    u16 port = 0;
    std::mutex lock;
    std::map<std::string, std::string> replies;  // by request path; "" = the default
};

namespace fuzz_http_detail {

inline bool read_request(int fd, std::string* path) {
    std::string in;
    char buf[4096];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, (size_t)n);
        head_end = in.find("\r\n\r\n");
        if (in.size() > QV_MB(1)) return false;
    }
    u64 body = 0;
    for (size_t at = in.find("\r\n"); at != std::string::npos && at < head_end; at = in.find("\r\n", at + 2)) {
        static const char name[] = "content-length:";
        if (strncasecmp(in.c_str() + at + 2, name, sizeof name - 1) == 0)
            body = strtoull(in.c_str() + at + 2 + sizeof name - 1, nullptr, 10);
    }
    while (in.size() < head_end + 4 + body) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, (size_t)n);
    }
    const size_t sp = in.find(' ');
    const size_t sp2 = sp == std::string::npos ? sp : in.find(' ', sp + 1);
    if (sp2 == std::string::npos) return false;
    *path = in.substr(sp + 1, sp2 - sp - 1);
    return true;
}

inline void serve(FuzzHttpPeer* peer) {
    for (;;) {
        const int fd = accept(peer->listener, nullptr, nullptr);
        if (fd < 0) continue;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client that connects and sends nothing must not hold up the next one.
        const timeval wait = {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string path, reply;
        if (read_request(fd, &path)) {
            std::lock_guard<std::mutex> g(peer->lock);
            auto it = peer->replies.find(path);
            if (it == peer->replies.end()) it = peer->replies.find("");
            if (it != peer->replies.end()) reply = it->second;
        }
        for (size_t sent = 0; sent < reply.size();) {
            const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += (size_t)n;
        }
        shutdown(fd, SHUT_WR);
        close(fd);
    }
}

}  // namespace fuzz_http_detail

// The process's peer, listening from the first call on.
inline FuzzHttpPeer* fuzz_http_peer() {
    static FuzzHttpPeer* peer = [] {
        FuzzHttpPeer* p = new FuzzHttpPeer;
        p->listener = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(p->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (p->listener < 0 || bind(p->listener, (sockaddr*)&a, sizeof a) != 0 || listen(p->listener, 64) != 0 ||
            getsockname(p->listener, (sockaddr*)&a, &len) != 0)
            abort();
        p->port = ntohs(a.sin_port);
        std::thread(fuzz_http_detail::serve, p).detach();
        return p;
    }();
    return peer;
}

// The reply for requests of path (null: every path without a reply of its own).
inline void fuzz_http_peer_set(FuzzHttpPeer* peer, const char* path, const void* bytes, size_t length) {
    std::lock_guard<std::mutex> g(peer->lock);
    peer->replies[path ? path : ""] = std::string((const char*)bytes, length);
}

inline std::string fuzz_http_peer_url(const FuzzHttpPeer* peer) {
    return "http://127.0.0.1:" + std::to_string(peer->port);
}

// A response of status 200 with a Content-Length and the body: what the seeds wrap written blobs in.
inline std::string fuzz_http_ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
