#include "qv/src/lib/formats/exe_identity.h"

u64 exe_identity_to_hex(const ExecutableIdentity* identity, char* text) {
    static const char digits[] = "0123456789abcdef";
    const u8* record = (const u8*)identity;
    u32 count = record[1];
    if (count > 32) {
        count = 32;
    }
    const u8* bytes = record + 2;
    for (u32 i = 0; i < count; i++) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    text[2 * count] = 0;
    return 2 * (u64)count;
}
