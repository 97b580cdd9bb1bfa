// A small identity service for tests and LAN play, over plain HTTP: the five
// signed JSON requests of the game's client ("/api/begin", "/api/poll",
// "/api/rename", "/api/renew", "/api/cancel"). It holds a service key made at
// start (or kept in --key-file), checks every request's "x-seal-sig" against
// the device key named in the body and its "ts" against the clock, confirms a
// sign-in at once (there is no outside confirmation step here) and issues
// certificates signed with its key.
//
//   seal_standin [--bind ADDRESS] [--port N] [--address HOST] [--key-file PATH] [--days N]
//
// First line printed: "seal stand-in: service key <64 hex digits> on port N";
// the second names the sign-in address. Build the game with that key
// (VOVUROV_SEAL_SERVICE_KEY) and point it here with
// VOVUROV_SEAL_ORIGIN=http://ADDRESS:N. The QR code it sends encodes the
// sign-in address (error correction level M, or L when M does not fit the
// game's 57 modules), so a phone can scan the game's sign-in panel. That
// address names HOST when given, else the bind address; bound to every
// interface (0.0.0.0), which no phone can follow, it names the first
// interface of this machine that is up and not loopback.
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <qrencode.h>

#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/net/os_tcp_server.h"
#include "qv/src/os/os_process.h"
#include "tools/standins/standin_option.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/net/tag_rules.h"
#include "tools/standins/lan_address.h"

// The longest a certificate it issues runs: a hundred years.
#define SEAL_STANDIN_DAYS_MAX 36500u

namespace {

const u64 kCodeLifetimeS = 600;
// A code the game has finished still answers its page this long: the game polls within seconds
// of showing the code, mostly before the phone has opened it.
const u64 kCompletedKeepS = 300;
const int kQrMaxModules = 57;  // the largest matrix the game's identity state holds
const size_t kRequestMax = 65536;

struct SignIn {
    std::string pubkey;
    std::string name;
    u64 expires = 0;
};

struct Binding {
    std::string tag;
    u64 expires = 0;
};

struct Service {
    u8 secret[64] = {};
    u8 public_key[32] = {};
    u64 cert_days = 30;  // at most SEAL_STANDIN_DAYS_MAX
    std::string base_url;
    std::map<std::string, SignIn> sign_ins;   // by code
    std::map<std::string, u64> completed;     // codes the game finished, until when their page says so
    std::map<std::string, Binding> bindings;  // by device public key (hex)
};

struct Connection {
    TcpConnection* c = nullptr;
    std::string in;
    bool answered = false;
    u64 since = 0;
};

u64 now_s() { return (u64)time(nullptr); }

// The value of "key" in a flat JSON object: a string's characters, or a number's digits.
bool json_field(const std::string& body, const char* key, std::string* out) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = body.find(k);
    if (at == std::string::npos) return false;
    size_t i = at + k.size();
    if (i < body.size() && body[i] == '"') {
        const size_t end = body.find('"', i + 1);
        if (end == std::string::npos) return false;
        *out = body.substr(i + 1, end - i - 1);
        return true;
    }
    size_t end = i;
    while (end < body.size() && body[end] >= '0' && body[end] <= '9') end++;
    *out = body.substr(i, end - i);
    return end > i;
}

std::string random_text(const char* alphabet, u32 n) {
    std::string s;
    u8 bytes[32];
    os_random_bytes(bytes, n);
    for (u32 i = 0; i < n; i++) s += alphabet[bytes[i] % strlen(alphabet)];
    return s;
}

// The QR code of text as the reply's "qr" string (one '1' a dark module, row by row) and its side;
// an empty string and 0 when it cannot be encoded within kQrMaxModules.
std::string qr_modules(const std::string& text, u32* size) {
    *size = 0;
    for (QRecLevel level : {QR_ECLEVEL_M, QR_ECLEVEL_L}) {
        QRcode* code = QRcode_encodeString(text.c_str(), 0, level, QR_MODE_8, 1);
        if (!code) continue;
        std::string out;
        if (code->width <= kQrMaxModules) {
            const int n = code->width;
            out.reserve((size_t)n * n);
            for (int i = 0; i < n * n; i++) out += (code->data[i] & 1) ? '1' : '0';
            *size = (u32)n;
        }
        QRcode_free(code);
        if (*size) return out;
    }
    return "";
}

std::string reply(const std::string& state, const std::string& extra = "") {
    return "{\"state\":\"" + state + "\"" + extra + "}";
}

// A certificate for tag on the device key, as the "sealed" reply.
std::string seal_reply(Service* sv, const std::string& pubkey_hex, const std::string& tag) {
    u8 key[32];
    seal_hex_decode(pubkey_hex.c_str(), key, 32);
    const u64 expires = now_s() + sv->cert_days * 86400;
    u8 message[SEAL_CERT_MESSAGE_SIZE];
    seal_cert_message(message, tag.c_str(), key, expires);
    u8 signature[64];
    ed25519_sign(signature, sv->secret, message, sizeof message);
    char cert[129];
    seal_hex_encode(signature, 64, cert);
    sv->bindings[pubkey_hex] = {tag, expires};
    return reply("sealed", ",\"tag\":\"" + tag + "\",\"cert\":\"" + cert + "\",\"expires\":" + std::to_string(expires));
}

// A free tag for name: NAME#nnn, or empty when every number is held.
std::string new_tag(Service* sv, const std::string& name, const std::string& pubkey) {
    for (int attempt = 0; attempt < 2000; attempt++) {
        u32 r = 0;
        os_random_bytes(&r, sizeof r);
        const std::string tag = name + "#" + std::to_string(100 + r % 900);
        bool held = false;
        for (const auto& b : sv->bindings) held |= b.first != pubkey && b.second.tag == tag;
        if (!held) return tag;
    }
    return "";
}

bool name_fit(const std::string& name) {
    if (name.empty() || name.size() > 12) return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return !tag_name_blocked(name.c_str());
}

// The answer to one request: status and body.
std::string handle(Service* sv, const std::string& path, const std::string& signature, const std::string& body,
                   int* status) {
    *status = 200;
    std::string pubkey, ts;
    u8 key[32], sig[64];
    if (!json_field(body, "pubkey", &pubkey) || pubkey.size() != 64 || !seal_hex_decode(pubkey.c_str(), key, 32) ||
        signature.size() != 128 || !seal_hex_decode(signature.c_str(), sig, 64) ||
        ed25519_verify(sig, key, body.data(), body.size()) != 0) {
        *status = 401;
        return reply("failed");
    }
    const u64 t = json_field(body, "ts", &ts) ? strtoull(ts.c_str(), nullptr, 10) : 0;
    const u64 now = now_s();
    if ((t > now ? t - now : now - t) > SEAL_PROOF_WINDOW_S) {
        *status = 401;
        return reply("failed");
    }
    std::string name, code;
    json_field(body, "name", &name);
    json_field(body, "code", &code);
    if (path == "/api/begin") {
        if (name.empty() && !sv->bindings.count(pubkey)) return reply("nameless");
        if (!name.empty() && !name_fit(name)) return reply("refused");
        code = random_text("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 6);
        sv->sign_ins[code] = {pubkey, name, now + kCodeLifetimeS};
        const std::string url = sv->base_url + "/signin?code=" + code;
        u32 qr_size = 0;
        const std::string qr = qr_modules(url, &qr_size);
        return reply("waiting", ",\"code\":\"" + code + "\",\"url\":\"" + url + "\",\"qr\":\"" + qr +
                                    "\",\"qr_size\":" + std::to_string(qr_size) +
                                    ",\"expires\":" + std::to_string(now + kCodeLifetimeS));
    }
    if (path == "/api/poll") {
        auto it = sv->sign_ins.find(code);
        if (it == sv->sign_ins.end() || it->second.pubkey != pubkey || it->second.expires <= now) return reply("lapsed");
        const SignIn in = it->second;
        sv->sign_ins.erase(it);
        for (auto c = sv->completed.begin(); c != sv->completed.end();) {
            c = c->second <= now ? sv->completed.erase(c) : std::next(c);
        }
        sv->completed[code] = now + kCompletedKeepS;
        auto bound = sv->bindings.find(pubkey);
        if (in.name.empty()) return seal_reply(sv, pubkey, bound->second.tag);
        const std::string tag = new_tag(sv, in.name, pubkey);
        return tag.empty() ? reply("crowded") : seal_reply(sv, pubkey, tag);
    }
    if (path == "/api/rename") {
        if (!sv->bindings.count(pubkey)) return reply("unbound");
        if (!name_fit(name)) return reply("refused");
        const std::string tag = new_tag(sv, name, pubkey);
        return tag.empty() ? reply("crowded") : seal_reply(sv, pubkey, tag);
    }
    if (path == "/api/renew") {
        auto bound = sv->bindings.find(pubkey);
        if (bound == sv->bindings.end()) return reply("unbound");
        return seal_reply(sv, pubkey, bound->second.tag);
    }
    if (path == "/api/cancel") {
        auto it = sv->sign_ins.find(code);
        if (it != sv->sign_ins.end() && it->second.pubkey == pubkey) sv->sign_ins.erase(it);
        return reply("withdrawn");
    }
    *status = 404;
    return reply("failed");
}

// The page a phone opens from the QR code: this stand-in confirms every sign-in as it begins, so
// there is nothing to do there but to learn so, whether the game has already finished it (in the
// last kCompletedKeepS seconds) or not yet.
std::string sign_in_page(const Service* sv, const std::string& path, int* status) {
    const size_t at = path.find("code=");
    std::string code = at == std::string::npos ? "" : path.substr(at + 5);
    code = code.substr(0, code.find('&'));
    const u64 now = now_s();
    const auto it = sv->sign_ins.find(code);
    const bool waiting = it != sv->sign_ins.end() && it->second.expires > now;
    const auto done = sv->completed.find(code);
    const bool finished = !waiting && done != sv->completed.end() && done->second > now;
    *status = waiting || finished ? 200 : 404;
    // The code is shown only when it is one this stand-in handed out (its own alphabet, nothing to escape).
    const std::string text = waiting    ? "The sign-in " + code + " is confirmed: the game finishes it by itself."
                             : finished ? "The sign-in " + code + " is confirmed: the game has finished it."
                                        : "No sign-in waits under this code; begin a new one in the game.";
    return "<!doctype html><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
           "<title>Vovurov sign-in</title><p>" +
           text + "</p>\n";
}

// Answers the request in conn once it is whole; true when answered.
bool serve(Service* sv, Connection* conn) {
    const size_t head_end = conn->in.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    const std::string head = conn->in.substr(0, head_end);
    std::string lower = head;
    for (char& ch : lower) ch = (char)tolower((unsigned char)ch);
    size_t length = 0;
    const size_t cl = lower.find("\r\ncontent-length:");
    if (cl != std::string::npos) length = strtoul(head.c_str() + cl + 17, nullptr, 10);
    if (conn->in.size() < head_end + 4 + length) return false;
    const std::string body = conn->in.substr(head_end + 4, length);
    std::string signature;
    const size_t sg = lower.find("\r\nx-seal-sig:");
    if (sg != std::string::npos) {
        size_t i = sg + 13;
        while (i < head.size() && head[i] == ' ') i++;
        const size_t end = head.find("\r\n", i);
        signature = head.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    const size_t sp1 = head.find(' ');
    const size_t sp2 = head.find(' ', sp1 + 1);
    const std::string method = head.substr(0, sp1);
    const std::string path = sp1 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
    int status = 405;
    const bool page = method == "GET" && path.rfind("/signin", 0) == 0;
    std::string out = page               ? sign_in_page(sv, path, &status)
                      : method == "POST" ? handle(sv, path, signature, body, &status)
                                         : reply("failed");
    const std::string type = page ? "text/html; charset=utf-8" : "application/json";
    const std::string response = "HTTP/1.1 " + std::to_string(status) + " X\r\ncontent-type: " + type + "\r\n" +
                                 "content-length: " + std::to_string(out.size()) + "\r\nconnection: close\r\n\r\n" + out;
    os_tcp_write(conn->c, (const u8*)response.data(), (i32)response.size());
    os_tcp_shutdown_send(conn->c);
    return true;
}

// The host a phone reaches this service by: the one given, else the bind address, else (bound to
// every interface) the first interface that is up, running and not loopback, with its name in
// *interface; 127.0.0.1 when there is none.
std::string sign_in_host(const std::string& bind, const std::string& given, std::string* interface) {
    if (!given.empty()) return given;
    in_addr bound = {};
    if (inet_pton(AF_INET, bind.c_str(), &bound) != 1 || bound.s_addr != htonl(INADDR_ANY)) return bind;
    const std::vector<LanAddress> lan = lan_addresses();
    if (lan.empty()) return "127.0.0.1";
    *interface = lan[0].interface;
    return lan[0].address;
}

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), QV_KB(64));
    tctx_set(&ctx);
    Service sv;
    std::string bind = "127.0.0.1", key_file, address;
    u32 port = 0;
    static const char* const kUsage =
        "usage: seal_standin [--bind ADDRESS] [--port N] [--address HOST] [--key-file PATH] [--days N]\n"
        "  --bind ADDRESS   the local address to listen on (default 127.0.0.1; 0.0.0.0 is every interface)\n"
        "  --port N         the HTTP port, a whole number 0-65535; 0 takes any free port (the default)\n"
        "  --address HOST   the host the sign-in address and its QR code name (default: the bind address,\n"
        "                   or for 0.0.0.0 the first interface that is up and not loopback)\n"
        "  --key-file PATH  keeps the service's signing key in PATH (mode 0600): read when it holds one, else\n"
        "                   made and written there (default: a new key every run)\n"
        "  --days N         how many days a certificate runs, 0-36500 (default 30)\n"
        "  --help           prints this and starts nothing\n";
    for (int i = 1; i < argc; i++) {
        const std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        const bool known = opt == "--bind" || opt == "--address" || opt == "--port" || opt == "--key-file" ||
                           opt == "--days";
        if (!known) return standin_unknown_option("seal_standin", opt.c_str(), kUsage);
        if (i + 1 >= argc) return standin_option_needs_value("seal_standin", opt.c_str(), kUsage);
        const char* value = argv[++i];
        if (opt == "--bind") {
            bind = value;
        } else if (opt == "--address") {
            address = value;
        } else if (opt == "--port") {
            if (!standin_number("seal_standin", "--port", value, 0xFFFF, "a port 0-65535", &port)) return 2;
        } else if (opt == "--key-file") {
            key_file = value;
        } else {
            u32 days = 0;
            if (!standin_number("seal_standin", "--days", value, SEAL_STANDIN_DAYS_MAX, "a number of days 0-36500", &days)) {
                return 2;
            }
            sv.cert_days = days;
        }
    }
    u8 seed[32];
    bool have_seed = false;
    if (!key_file.empty()) {
        if (FILE* f = fopen(key_file.c_str(), "r")) {
            char hex[65] = {};
            have_seed = fread(hex, 1, 64, f) == 64 && seal_hex_decode(hex, seed, 32);
            fclose(f);
        }
    }
    if (!have_seed) {
        if (!os_random_bytes(seed, sizeof seed)) return 1;
        if (!key_file.empty()) {
            char hex[65];
            seal_hex_encode(seed, 32, hex);
            FILE* f = fopen(key_file.c_str(), "w");
            if (f) {
                fchmod(fileno(f), 0600);
                fputs(hex, f);
                fclose(f);
            }
        }
    }
    ed25519_key_from_seed(sv.secret, sv.public_key, seed);
    TcpServer* server = os_tcp_listen(bind.c_str(), (u16)port);
    if (!server) {
        fprintf(stderr, "seal stand-in: cannot listen on %s:%u\n", bind.c_str(), port);
        return 1;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    signal(SIGPIPE, SIG_IGN);
    const u32 bound_port = os_tcp_listener_port(server);
    std::string interface;
    const std::string host = sign_in_host(bind, address, &interface);
    // An IPv6 literal goes in brackets in an address.
    sv.base_url = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                  std::to_string(bound_port);
    char key_hex[65];
    seal_hex_encode(sv.public_key, 32, key_hex);
    printf("seal stand-in: service key %s on port %u\n", key_hex, bound_port);
    printf("seal stand-in: sign-in address %s/signin%s\n", sv.base_url.c_str(),
           interface.empty() ? "" : (" (interface " + interface + "; --address HOST names another)").c_str());
    fflush(stdout);
    std::vector<Connection> conns;
    while (!g_stop) {
        while (TcpConnection* c = os_tcp_accept(server)) conns.push_back({c, "", false, now_s()});
        bool idle = true;
        for (size_t i = 0; i < conns.size();) {
            Connection& k = conns[i];
            u8 buf[4096];
            i32 eof = 0;
            const u32 n = os_tcp_read(k.c, buf, sizeof buf, &eof);
            if (n) {
                idle = false;
                k.in.append((const char*)buf, n);
            }
            if (!k.answered && k.in.size() <= kRequestMax) k.answered = serve(&sv, &k);
            const u32 st = os_tcp_state(k.c);
            if (eof || st == TCP_STATE_FAILED || k.in.size() > kRequestMax || now_s() - k.since > 30) {
                os_tcp_close(k.c);
                conns.erase(conns.begin() + (long)i);
                continue;
            }
            i++;
        }
        if (idle) usleep(1000);
    }
    for (Connection& k : conns) os_tcp_close(k.c);
    os_tcp_listener_close(server);
    return 0;
}
