// Shared fixtures of the netplay tests: a stand-in identity service whose key signs certificates,
// and identities loaded from fresh seal files.
#pragma once

#include <string.h>

#include <string>

#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/net/seal.h"

// The stand-in service: a fixed key pair.
struct TestService {
    u8 secret[64];
    u8 public_key[32];
    TestService() {
        u8 seed[32];
        for (int i = 0; i < 32; i++) seed[i] = (u8)(0xA0 + i);
        ed25519_key_from_seed(secret, public_key, seed);
    }
    // Certificate signature over (tag, key, expires).
    void sign(const char* tag, const u8 key[32], u64 expires, u8 out[64]) const {
        u8 msg[SEAL_CERT_MESSAGE_SIZE];
        seal_cert_message(msg, tag, key, expires);
        ed25519_sign(out, secret, msg, sizeof msg);
    }
    // Seals state as tag until expires (in memory only), trusting this service.
    void seal(VovurovSealState* state, const char* tag, u64 expires) const {
        memcpy(state->service_key, public_key, 32);
        u8 sig[64];
        sign(tag, state->public_key, expires, sig);
        state->seal.tag.len = (u32)strlen(tag);
        memset(state->seal.tag.value, 0, sizeof state->seal.tag.value);
        memcpy(state->seal.tag.value, tag, strlen(tag));
        seal_hex_encode(sig, 64, state->seal.cert.value);
        state->seal.cert.len = 128;
        state->seal.expires = expires;
    }
};

// The seal file's path under the current environment.
inline std::string test_seal_path() {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    std::string p = seal_path(&s.allocator);
    tctx_temp_end(&s.temp);
    return p;
}

#include <memory>
#include <vector>

#include "src/vovurov/net/netplay_session.h"

#include "tests/support/net/test_resolver.h"

// The names the netplay tests' sessions look up: the tests' own table ("localhost" only), never the
// machine's resolver.
inline TestResolver& test_session_names() {
    static TestResolver names;
    return names;
}

// netplay_setup with a join's host name looked up in test_session_names().
inline void test_netplay_setup(NetplaySession* s) { netplay_setup_with_resolver(s, test_session_names().table()); }

// A zero-filled session on the heap (the record is large), closed at the end.
struct TestSession {
    std::unique_ptr<NetplaySession> s{new NetplaySession()};
    TestSession() { memset(s.get(), 0, sizeof(NetplaySession)); }
    ~TestSession() { netplay_close(s.get()); }
    NetplaySession* operator->() { return s.get(); }
    NetplaySession* get() { return s.get(); }
};

// The bytes of a written message.
inline std::vector<u8> written(const PacketWriter& w) { return std::vector<u8>(w.buffer, w.buffer + w.length); }

#include "qv/src/os/net/os_udp.h"

// A plain UDP socket on the loopback address standing in for a peer: what the session sends it,
// and datagrams sent from it.
struct TestPeerSocket {
    UdpSlot* slot = nullptr;
    u16 port = 0;
    explicit TestPeerSocket(const char* bind = "127.0.0.1") {
        slot = os_udp_open(bind, 0, 0);
        port = os_udp_local_port(slot);
    }
    ~TestPeerSocket() { os_udp_close(slot); }
    // Every datagram waiting now.
    std::vector<std::vector<u8>> take() {
        std::vector<std::vector<u8>> out;
        u8 buf[NETPLAY_PACKET_MAX];
        while (u32 n = os_udp_recv(slot, buf, sizeof buf, nullptr, 0)) out.emplace_back(buf, buf + n);
        return out;
    }
    void send(u16 to_port, const std::vector<u8>& bytes) {
        os_udp_send(slot, "127.0.0.1", to_port, bytes.data(), (i32)bytes.size());
    }
};

// Points an online session at the stand-in peer.
inline void test_point_at(NetplaySession* s, const TestPeerSocket& peer) {
    strcpy(s->peer_address, "127.0.0.1");
    s->peer_port = peer.port;
}

// An identity with a key from a fixed seed byte, sealed as tag by service for an hour (in memory).
inline std::unique_ptr<VovurovSealState> test_identity(u8 seed_byte, const char* tag, const TestService& service) {
    std::unique_ptr<VovurovSealState> id{new VovurovSealState()};
    u8 seed[32];
    memset(seed, seed_byte, sizeof seed);
    ed25519_key_from_seed(id->secret_key, id->public_key, seed);
    service.seal(id.get(), tag, seal_time_now() + 3600);
    return id;
}

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// A stand-in service program run as a child: started with arguments, its port read from the
// first line it prints ("... port N"), ended with SIGTERM.
struct TestStandin {
    pid_t pid = -1;
    u16 port = 0;
    std::string line;  // the first line it printed
    TestStandin(const char* program, std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv{const_cast<char*>(program)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program, argv.data());
            _exit(127);
        }
        close(out[1]);
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const size_t at = line.rfind("port ");
        if (at != std::string::npos) port = (u16)atoi(line.c_str() + at + 5);
    }
    ~TestStandin() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};
