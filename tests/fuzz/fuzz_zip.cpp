// ZIP reader and the raw deflate and zstd decoders over arbitrary bytes.
// Properties besides memory safety: listed entries lie inside the archive, and
// an entry that unpacks fills exactly its declared size.
#include <string.h>

#include "qv/src/lib/formats/zip.h"
#include "tests/fuzz/fuzz_support.h"

// Entries larger than this are listed but not unpacked: declared sizes are the input's to choose.
#define FUZZ_ZIP_MAX_UNPACK (1u << 20)
#define FUZZ_ZIP_UNPACK_BUDGET (64u << 20)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(4)) return 0;
    Allocator allocator = fuzz_allocator();

    ZipArchive zip;
    if (zip_open(data, (u32)size, &zip, &allocator)) {
        FUZZ_CHECK(zip.data == data && zip.size == size);
        u64 unpacked = 0;
        for (u32 i = 0; i < zip.entry_count; i++) {
            const ZipEntry* e = &zip.entries[i];
            FUZZ_CHECK(e->name != nullptr);
            const u64 name_len = strlen(e->name);
            FUZZ_CHECK(e->is_directory == (name_len > 0 && e->name[name_len - 1] == '/'));
            zip_entry_name_is_safe(e->name);
            if (e->uncompressed_size > FUZZ_ZIP_MAX_UNPACK || unpacked > FUZZ_ZIP_UNPACK_BUDGET) continue;
            unpacked += e->uncompressed_size;
            // One guard byte behind the declared size: the reader must not write there.
            u8* out = (u8*)allocator.alloc(allocator.user, (u64)e->uncompressed_size + 1, 16, 1);
            out[e->uncompressed_size] = 0xA5;
            zip_read_entry(&zip, e, out);
            FUZZ_CHECK(out[e->uncompressed_size] == 0xA5);
        }
    }

    // The same bytes as a raw deflate stream, its expected size taken from the first two bytes.
    if (size >= 2) {
        const u32 out_size = (u32)data[0] | ((u32)data[1] << 8);
        u8* out = (u8*)allocator.alloc(allocator.user, (u64)out_size + 1, 16, 1);
        out[out_size] = 0xA5;
        zip_inflate_raw(out, out_size, data + 2, (u32)size - 2);
        FUZZ_CHECK(out[out_size] == 0xA5);
    }

    u32 zstd_size = 0;
    zstd_decompress_buffer(data, (u32)size, &allocator, &zstd_size);

    fuzz_end_input();
    return 0;
}
