// Text documents: the reader into a plain record, the cook into a blob, and
// the round trip. Properties besides memory safety: every blob the cook makes
// passes the blob check, and a record read from any document is written as a
// document that reads back to a record written identically (a fixed point
// after one write).
#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_types.h"

namespace {

String write_doc(const FuzzDocPlain* record, u32 version, Allocator* allocator) {
    StringBuilder sb;
    sb_create(&sb, 0, allocator);
    qvtext_write_header(&sb, &reflect_type_FuzzDocPlain, record, version);
    return String{sb.data, (u32)sb.length};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(256)) return 0;
    const char* text = (const char*)data;
    const u32 len = (u32)size;
    Allocator allocator = fuzz_allocator();

    String64Bytes type_name;
    if (qvtext_read_type_name(text, len, &type_name)) FUZZ_CHECK(strlen(type_name.value) <= 63);

    FuzzDocPlain first;
    u32 version = 0;
    if (qvtext_parse(text, len, &reflect_type_FuzzDocPlain, &first, &version, nullptr)) {
        const String once = write_doc(&first, version, &allocator);
        FuzzDocPlain second;
        u32 second_version = 0;
        FUZZ_CHECK(qvtext_parse(once.value, once.len, &reflect_type_FuzzDocPlain, &second, &second_version, nullptr));
        FUZZ_CHECK(second_version == version);
        const String twice = write_doc(&second, second_version, &allocator);
        FUZZ_CHECK(once.len == twice.len && memcmp(once.value, twice.value, once.len) == 0);
    }

    u32 blob_size = 0;
    void* blob = qvtext_cook_blob(text, len, &reflect_type_FuzzDocBlob, &blob_size, &allocator);
    if (blob) FUZZ_CHECK(blob_validate(blob, blob_size, &reflect_type_FuzzDocBlob));

    fuzz_end_input();
    return 0;
}
