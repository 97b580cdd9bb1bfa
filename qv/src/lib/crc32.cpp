// CRC-32, table-driven (eight tables, eight bytes per step).
#include "qv/src/lib/crc32.h"

namespace {

struct Crc32Tables {
    u32 t[8][256];
    constexpr Crc32Tables() : t{} {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            for (u32 k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            t[0][i] = c;
        }
        // Entry t[s][i] is the effect of byte i followed by s zero bytes, each step pushing one
        // more zero byte through t[0].
        for (u32 i = 0; i < 256; ++i)
            for (u32 s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFu];
    }
};

constexpr Crc32Tables kTables;

}  // namespace

u32 crc32(const void* data, u64 size, u32 crc) {
    const u8* p = (const u8*)data;
    // Undoes the inversion of the previous result, which is what lets calls be chained; a size of
    // 0 returns crc unchanged.
    u32 c = ~crc;
    while (size >= 8) {
        const u32 lo = c ^ ((u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24);
        const u32 hi = (u32)p[4] | (u32)p[5] << 8 | (u32)p[6] << 16 | (u32)p[7] << 24;
        // The first byte has seven more behind it and so uses t[7]; the last has none and uses
        // t[0].
        c = kTables.t[7][lo & 0xFFu] ^ kTables.t[6][(lo >> 8) & 0xFFu] ^ kTables.t[5][(lo >> 16) & 0xFFu] ^
            kTables.t[4][lo >> 24] ^ kTables.t[3][hi & 0xFFu] ^ kTables.t[2][(hi >> 8) & 0xFFu] ^
            kTables.t[1][(hi >> 16) & 0xFFu] ^ kTables.t[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    while (size--) c = kTables.t[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
    return ~c;
}
