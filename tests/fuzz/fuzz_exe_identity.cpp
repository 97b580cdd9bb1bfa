// Executable images are outside data (symbol uploads read any file a tool
// lists). Properties besides memory safety: identities are of a known kind
// with a length the kind allows, and zero past that length.
#include "qv/src/lib/formats/exe_identity.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    ExecutableIdentity ids[4];
    const u32 n = symbols_read_identity(data, size, ids, 4);
    FUZZ_CHECK(n <= 4);
    for (u32 i = 0; i < n; i++) {
        const ExecutableIdentity& id = ids[i];
        FUZZ_CHECK(id.kind >= EXE_IDENTITY_MACHO_UUID && id.kind <= EXE_IDENTITY_PE_CODEVIEW);
        FUZZ_CHECK(id.id_length >= 1 && id.id_length <= 32);
        for (u32 k = id.id_length; k < 32; k++) FUZZ_CHECK(id.id[k] == 0);
        char text[65];
        FUZZ_CHECK(exe_identity_to_hex(&id, text) == 2u * id.id_length);
    }
    return 0;
}
