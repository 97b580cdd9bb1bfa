// The identity seal over arbitrary bytes: the seal file (first byte even) loaded from a private
// data folder, or (first byte odd) a reply body of the identity service parsed and handled for
// the request kind the first byte picks. No request leaves the process. Properties besides memory
// safety: a loaded seal always holds a usable key pair (its texts within their fields), and what
// it keeps is usable as it stands (a tag of the tag form or none, a certificate of 128 lowercase
// hexadecimal digits or none, the public key the seed's); the file it leaves reads back whole as
// the seal in memory; and nothing the file held is lost: either every field of it was taken as it
// stood, or the file was kept aside byte for byte. A reply leaves the sign-in state one of the
// known states and its texts terminated.
#include <string.h>

#include <stddef.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qv/src/lib/json_parser.h"
#include "qv/src/os/os_file.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/net/tag_rules.h"
#include "src/vovurov/net/whole_document.h"
#include "src/vovurov/online/seal_client.h"
#include "tests/fuzz/fuzz_support.h"

extern const TypeRecord reflect_type_VovurovSealReply;
extern const TypeRecord reflect_type_VovurovSeal;

namespace {

template <typename S>
bool within(const S& s) {
    return s.len < sizeof s.value && memchr(s.value, 0, sizeof s.value) != nullptr;
}

bool lower_hex(const char* text, u32 len) {
    for (u32 i = 0; i < len; i++) {
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
    }
    return true;
}

// Reads a seal document; true when every field of it was whole.
bool read_whole(const std::string& text, VovurovSeal* out, Allocator* a) {
    FieldSpanList whole = {};
    whole.allocator = a;
    if (!document_read_whole(text.data(), (u32)text.size(), &reflect_type_VovurovSeal, out, &whole)) return false;
    const struct {
        size_t offset, size;
    } fields[] = {{offsetof(VovurovSeal, seed), sizeof out->seed}, {offsetof(VovurovSeal, pubkey), sizeof out->pubkey},
                  {offsetof(VovurovSeal, tag), sizeof out->tag},   {offsetof(VovurovSeal, cert), sizeof out->cert},
                  {offsetof(VovurovSeal, expires), sizeof out->expires}};
    for (const auto& f : fields) {
        if (document_span_cover(&whole, (u32)f.offset, (u32)f.size) != f.size) return false;
    }
    return true;
}

std::vector<std::filesystem::path> kept_aside(const std::string& path) {
    std::vector<std::filesystem::path> out;
    const std::filesystem::path p(path);
    const std::string prefix = p.filename().string() + ".broken-";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    }
    return out;
}

std::string read_text(const std::filesystem::path& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        fclose(f);
    }
    return text;
}

// The seal file's checks after seal_load of input.
void check_loaded(const VovurovSealState* s, const std::string& path, const std::string& input) {
    const VovurovSeal* seal = &s->seal;
    FUZZ_CHECK(within(seal->seed) && seal->seed.len == 64 && lower_hex(seal->seed.value, 64));
    FUZZ_CHECK(within(seal->pubkey) && seal->pubkey.len == 64);
    FUZZ_CHECK(within(seal->tag) && within(seal->cert));
    char pub[65];
    seal_hex_encode(s->public_key, 32, pub);
    FUZZ_CHECK(memcmp(seal->pubkey.value, pub, 64) == 0);
    FUZZ_CHECK(seal->tag.len == 0 || tag_form_valid(seal->tag.value, seal->tag.len));
    FUZZ_CHECK(seal->cert.len == 0 || (seal->cert.len == 128 && lower_hex(seal->cert.value, 128)));
    FUZZ_CHECK(seal->cert.len == 0 || seal->tag.len > 0);
    Allocator a = fuzz_allocator();
    VovurovSeal back;
    FUZZ_CHECK(read_whole(read_text(path), &back, &a) && memcmp(&back, seal, sizeof back) == 0);
    // Taken as it stood: every field whole, each one what the seal now holds.
    VovurovSeal given;
    const bool taken = read_whole(input, &given, &a) && memcmp(&given, seal, sizeof given) == 0;
    const std::vector<std::filesystem::path> aside = kept_aside(path);
    if (taken || input.empty()) {
        FUZZ_CHECK(aside.empty());
    } else {
        FUZZ_CHECK(aside.size() == 1 && read_text(aside[0]) == input);
    }
    for (const auto& p : aside) std::filesystem::remove(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    fuzz_private_data_folder();
    if (size < 1 || size > 64 * 1024) return 0;
    static std::unique_ptr<VovurovSealState> state(new VovurovSealState());
    VovurovSealState* s = state.get();
    if (!(data[0] & 1)) {
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        char* path = seal_path(&scratch.allocator);
        FUZZ_CHECK(path && os_write_file(path, data + 1, size - 1));
        const std::string file_path = path;
        tctx_temp_end(&scratch.temp);
        seal_load(s);
        check_loaded(s, file_path, std::string((const char*)data + 1, size - 1));
    } else {
        static bool loaded = false;
        if (!loaded) {
            seal_load(s);
            loaded = true;
        }
        const i32 kinds[] = {SEAL_REQUEST_BEGIN, SEAL_REQUEST_POLL, SEAL_REQUEST_RENAME, SEAL_REQUEST_RENEW};
        const i32 kind = kinds[(data[0] >> 1) % 4];
        s->state = kind == SEAL_REQUEST_RENEW ? SEAL_STATE_RENEWING : SEAL_STATE_WAITING;
        s->cancel_after_begin = 0;
        std::string text((const char*)data + 1, size - 1);
        Allocator a = fuzz_allocator();
        const auto* reply = (const VovurovSealReply*)_json_parse(text.c_str(), &reflect_type_VovurovSealReply, &a);
        seal_handle_reply(s, kind, reply);
        FUZZ_CHECK(s->state >= SEAL_STATE_IDLE && s->state <= SEAL_STATE_WITHDRAWN);
        FUZZ_CHECK(s->request == nullptr);
        FUZZ_CHECK(memchr(s->code, 0, sizeof s->code) && memchr(s->url, 0, sizeof s->url));
        FUZZ_CHECK(s->qr_size >= 0 && s->qr_size <= 57);
        FUZZ_CHECK(within(s->seal.tag) && within(s->seal.cert));
    }
    fuzz_end_input();
    return 0;
}
