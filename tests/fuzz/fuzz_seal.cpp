// The identity seal over arbitrary bytes: the seal file (first byte even) loaded from a private
// data folder, or (first byte odd) a reply body of the identity service parsed and handled for
// the request kind the first byte picks. No request leaves the process. Properties besides memory
// safety: a loaded seal always holds a usable key pair (its texts within their fields); a reply
// leaves the sign-in state one of the known states and its texts terminated.
#include <string.h>

#include <memory>
#include <string>

#include "qv/src/lib/json_parser.h"
#include "qv/src/os/os_file.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/online/seal_client.h"
#include "tests/fuzz/fuzz_support.h"

extern const TypeRecord reflect_type_VovurovSealReply;

namespace {

template <typename S>
bool within(const S& s) {
    return s.len < sizeof s.value && memchr(s.value, 0, sizeof s.value) != nullptr;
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
        tctx_temp_end(&scratch.temp);
        seal_load(s);
        FUZZ_CHECK(within(s->seal.seed) && s->seal.seed.len == 64);
        FUZZ_CHECK(within(s->seal.pubkey) && s->seal.pubkey.len == 64);
        FUZZ_CHECK(within(s->seal.tag) && within(s->seal.cert));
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
