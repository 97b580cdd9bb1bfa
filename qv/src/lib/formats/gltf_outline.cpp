// The outline of a glTF document: the JSON's top-level keys that name other data, read alone.
#include "qv/src/lib/formats/gltf_outline.h"

#include <string.h>

#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/shared_funcs.h"

// The members of one buffer, buffer view or image that the outline keeps.
struct OutlineEntry {
    // Null until a string has been read. Only the first uri counts: once this is set, a repeated
    // "uri" member falls through to json_skip_value.
    const char* uri;
    u64 byte_length, byte_offset, buffer;
};

// Fractions are cut off, so 12.7 gives 12. Zero, negative numbers and NaN fail the test and give
// 0, and the upper bound lies below 2^64, which keeps the cast to u64 defined.
static u64 read_count(JsonReader* r) {
    const f64 n = json_read_number(r);
    return n > 0 && n < 1.8e19 ? (u64)n : 0;
}

// The object at the cursor; the cursor ends after it. 0 when no object is next.
static b32 read_entry(JsonReader* r, OutlineEntry* e) {
    *e = {};
    if (!json_skip_lbrace(r)) return 0;
    while (json_has_more_members(r)) {
        const char* key = json_read_key(r);
        if (!key) return 0;
        if (strcmp(key, "uri") == 0 && !e->uri) e->uri = json_read_string(r);
        else if (strcmp(key, "byteLength") == 0) e->byte_length = read_count(r);
        else if (strcmp(key, "byteOffset") == 0) e->byte_offset = read_count(r);
        else if (strcmp(key, "buffer") == 0) e->buffer = read_count(r);
        else json_skip_value(r);
        if (!json_skip_comma(r)) break;
    }
    return json_skip_rbrace(r);
}

// The array of objects at the cursor into allocator memory.
static b32 read_entries(JsonReader* r, OutlineEntry** out, u32* count, Allocator* allocator) {
    json_skip_ws(r);
    if (json_peek_char(r) != '[') return 0;
    // Counting ahead allows one allocation of the exact size. An empty array still asks for one
    // entry, so the pointer is non-null and gltf_outline_read can tell that the list has been
    // read.
    const u32 n = json_count_array(r);
    *out = (OutlineEntry*)allocator->alloc(allocator->user, (u64)(n ? n : 1) * sizeof(OutlineEntry), 8, 1);
    if (!*out) return 0;
    json_skip_lbracket(r);
    u32 i = 0;
    while (json_array_next(r, &i, n))
        if (!read_entry(r, &(*out)[(*count)++])) return 0;
    // The object around this array still has to close, so a cursor at the end of the text means a
    // truncated or aborted read.
    return r->cursor < r->length;
}

GltfOutlineKind gltf_outline_read(const void* data, u64 size, GltfOutline* out, Allocator* allocator) {
    memset(out, 0, sizeof(*out));
    const u8* bytes = (const u8*)data;
    const u8* json = bytes;
    u64 json_size = size;
    if (size > 3 && memcmp(bytes, "glTF", 4) == 0) {
        out->kind = GLTF_OUTLINE_GLB;
        // Twelve bytes of file header and eight of chunk header come before the JSON. From here
        // on, a damaged container still returns the GLB kind, with complete left at 0.
        if (size < 20 || read_u32_le(bytes + 16) != GLTF_GLB_CHUNK_JSON) return out->kind;
        json_size = read_u32_le(bytes + 12);
        if (json_size > size - 20) return out->kind;
        json = bytes + 20;
        // With 101 bytes of JSON the chunk ends at byte 121, and the next one is looked for at
        // 124.
        const u64 bin = (20 + json_size + 3) & ~(u64)3;  // chunks start 4-aligned, as the parse reads them
        if (bin + 8 <= size && read_u32_le(bytes + bin + 4) == GLTF_GLB_CHUNK_BIN) {
            const u64 bin_size = read_u32_le(bytes + bin);
            out->has_bin = 1;
            // A chunk that declares more bytes than the file holds is cut to what follows its
            // header.
            out->bin_size = (u32)(bin_size <= size - bin - 8 ? bin_size : size - bin - 8);
        }
    } else {
        u64 at = size >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        while (at < size && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r')) ++at;
        if (at >= size || bytes[at] != '{') return out->kind;
        out->kind = GLTF_OUTLINE_TEXT;
        json += at;
        json_size -= at;
    }
    if (json_size >= 0xFFFFFFFFull) return out->kind;
    // The copy adds the terminating zero, which the input need not have; json_reader_init is given
    // no length.
    char* text = (char*)allocator->alloc(allocator->user, json_size + 1, 1, 0);
    if (!text) return out->kind;
    memcpy(text, json, json_size);
    text[json_size] = 0;
    OutlineEntry* list[3] = {};  // buffers, buffer views, images
    u32 counts[3] = {};
    JsonReader reader;
    json_reader_init(&reader, text, allocator);
    JsonReader* r = &reader;
    if (!json_skip_lbrace(r)) return out->kind;
    while (json_has_more_members(r)) {
        const char* key = json_read_key(r);
        if (!key) return out->kind;
        if (strcmp(key, "extensionsRequired") == 0) {
            json_skip_ws(r);
            if (json_peek_char(r) != '[') return out->kind;
            const GltfStringList list = gltf_read_string_list(r, allocator);
            out->required = (const char**)list.items;
            out->required_count = list.count;
        } else if (strcmp(key, "buffers") == 0 || strcmp(key, "bufferViews") == 0 || strcmp(key, "images") == 0) {
            const u32 which = key[0] == 'i' ? 2 : strcmp(key, "buffers") == 0 ? 0 : 1;
            // A second member of the same name ends the reading, since its list pointer is already
            // set.
            if (list[which] || !read_entries(r, &list[which], &counts[which], allocator)) return out->kind;
        } else {
            json_skip_value(r);
        }
        if (r->cursor >= r->length) return out->kind;
        if (!json_skip_comma(r)) break;
    }
    // A text without its closing brace leaves complete at 0, yet the lists read so far are still
    // handed out. The early returns above leave them empty.
    out->complete = json_skip_rbrace(r);
    out->buffers = (GltfOutlineBuffer*)allocator->alloc(allocator->user, (u64)(counts[0] + 1) * sizeof(GltfOutlineBuffer), 8, 1);
    out->images = (const char**)allocator->alloc(allocator->user, (u64)(counts[2] + 1) * sizeof(const char*), 8, 1);
    if (!out->buffers || !out->images) return out->kind;
    out->buffer_count = counts[0];
    for (u32 i = 0; i < counts[0]; ++i) out->buffers[i] = {list[0][i].uri, list[0][i].byte_length, 0};
    // Views are applied after the walk because "bufferViews" may come before "buffers" in the
    // JSON.
    for (u32 i = 0; i < counts[1]; ++i) {
        const OutlineEntry& v = list[1][i];
        if (v.buffer >= counts[0]) continue;
        const u64 end = v.byte_offset + v.byte_length;
        // Views of 0+100 and 96+48 bytes on one buffer give needed = 144.
        if (end > out->buffers[v.buffer].needed) out->buffers[v.buffer].needed = end;
    }
    out->image_count = counts[2];
    for (u32 i = 0; i < counts[2]; ++i) out->images[i] = list[2][i].uri;
    return out->kind;
}
