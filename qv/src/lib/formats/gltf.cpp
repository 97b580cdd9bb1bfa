// glTF documents: the GLB container, the two-pass walk over the top-level keys,
// buffer resolution, data uris and the file resolver.
#include "qv/src/lib/formats/gltf.h"

#include <string.h>

#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_file.h"

static void* gltf_alloc(Allocator* allocator, u64 size) { return allocator->alloc(allocator->user, size, 16, 1); }

static u32 gltf_load_u32(const u8* p) {
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

// ---------------------------------------------------------------------------
// Document walk

// Which top-level keys a pass hands to readers.
enum GltfPass : u32 {
    GLTF_PASS_TABLES,   // buffers, views, accessors: read first so key order never matters
    GLTF_PASS_OBJECTS,  // everything that reads data through accessors
};

// Both passes visit every key, and a key of the other pass is skipped like an unknown one. Each
// branch has to consume exactly one value, or the walk would take the rest of it for the next key.
static void gltf_read_top_value(JsonReader* r, const char* key, GltfPass pass, GltfDocument* doc, GltfData* data,
                                Allocator* allocator) {
    if (pass == GLTF_PASS_TABLES) {
        if (strcmp(key, "buffers") == 0) {
            gltf_read_buffers(r, data, allocator);
        } else if (strcmp(key, "bufferViews") == 0) {
            gltf_read_buffer_views(r, data, allocator);
        } else if (strcmp(key, "accessors") == 0) {
            gltf_read_accessors(r, data, allocator);
        } else {
            json_skip_value(r);
        }
        return;
    }
    if (strcmp(key, "meshes") == 0) {
        gltf_read_meshes(r, doc, data, allocator);
    } else if (strcmp(key, "textures") == 0) {
        gltf_read_textures(r, doc, allocator);
    } else if (strcmp(key, "images") == 0) {
        gltf_read_images(r, doc, data, allocator);
    } else if (strcmp(key, "materials") == 0) {
        gltf_read_materials(r, doc, allocator);
    } else if (strcmp(key, "nodes") == 0) {
        gltf_read_nodes(r, doc, allocator);
    } else if (strcmp(key, "skins") == 0) {
        gltf_read_skins(r, doc, data, allocator);
    } else if (strcmp(key, "animations") == 0) {
        gltf_read_animations(r, doc, allocator);
    } else if (strcmp(key, "extensionsUsed") == 0) {
        doc->extensions_used = gltf_read_string_list(r, allocator);
    } else if (strcmp(key, "extensionsRequired") == 0) {
        doc->extensions_required = gltf_read_string_list(r, allocator);
    } else {
        json_skip_value(r);
    }
}

// One pass over the top-level keys from `start` (just inside the opening brace) to the closing one.
static b32 gltf_walk_keys(JsonReader* r, u32 start, GltfPass pass, GltfDocument* doc, GltfData* data,
                          Allocator* allocator) {
    // The second pass reuses the reader of the first, so both position and nesting depth go back
    // to the state just inside the opening brace.
    r->cursor = start;
    r->depth = 0;
    for (;;) {
        json_skip_ws(r);
        // This is also where a failed reader shows up: the readers return nothing, but an aborted
        // one leaves the cursor at the end, which fails the walk here.
        if (r->cursor >= r->length) {
            QV_ERROR("lib", GLTF_MSG_UNEXPECTED_END_DOCUMENT_WHILE);
            return 0;
        }
        if (json_peek_char(r) == '}') return 1;
        const char* key = json_read_string(r);
        if (!key || !json_expect_char(r, ':')) {
            QV_ERROR("lib", GLTF_MSG_MALFORMED_TOP_LEVEL_KEY, r->cursor);
            return 0;
        }
        gltf_read_top_value(r, key, pass, doc, data, allocator);
        // The result is ignored because the last member has no comma after it; the closing brace
        // is then met at the top of the loop.
        json_expect_char(r, ',');
    }
}

// Binds every buffer to its bytes: GLB buffer 0 to the BIN chunk, the rest through their uris.
static b32 gltf_bind_buffers(GltfData* data, const GltfUriResolver* resolver, b32 is_glb, const u8* bin,
                             u32 bin_size, Allocator* allocator) {
    // One slot exists even without declared buffers, because the GLB branch below writes slot 0
    // unconditionally.
    const u32 slots = data->buffer_count ? data->buffer_count : 1;
    data->buffer_data = (const u8**)gltf_alloc(allocator, (u64)slots * sizeof(const u8*));
    data->buffer_sizes = (u32*)gltf_alloc(allocator, (u64)slots * sizeof(u32));
    if (!data->buffer_data || !data->buffer_sizes) return 0;
    if (is_glb) {
        data->buffer_data[0] = bin;
        data->buffer_sizes[0] = bin ? bin_size : 0;
    }
    for (u32 i = 0; i < data->buffer_count; i++) {
        const char* uri = data->buffer_uris ? data->buffer_uris[i] : nullptr;
        // GLB buffer 0 has three cases. Without a uri it is the BIN chunk, or null with size 0
        // when there is none; with a uri and a BIN chunk the chunk wins; with a uri alone it is
        // resolved like any other buffer.
        if (is_glb && i == 0 && (!uri || bin)) continue;
        if (!uri) {
            QV_ERROR("lib", GLTF_MSG_BUFFER_HAS_NO_URI, i);
            return 0;
        }
        u8* bytes = nullptr;
        u32 size = 0;
        if (!gltf_resolve_uri(resolver, uri, &bytes, &size, allocator)) {
            const b32 is_data_uri = strncmp(uri, "data:", 5) == 0;
            QV_ERROR("lib", GLTF_MSG_BUFFER_COULD_NOT_RESOLVED, i, is_data_uri ? "data uri" : uri);
            return 0;
        }
        data->buffer_data[i] = bytes;
        data->buffer_sizes[i] = size;
    }
    return 1;
}

// The shared walk over a NUL-terminated copy of the JSON text (length counts every byte handed
// in, padding included).
static b32 gltf_walk_document(const char* text, u32 length, const GltfUriResolver* resolver, b32 is_glb,
                              const u8* bin, u32 bin_size, GltfDocument* doc, Allocator* allocator) {
    if (!json_validate(text, length, allocator)) {
        QV_ERROR("lib", GLTF_MSG_JSON_DOCUMENT_MALFORMED_TRUNCATED);
        return 0;
    }
    JsonReader reader;
    json_reader_init(&reader, text, allocator);  // up to the first zero byte
    JsonReader* r = &reader;
    if (!json_skip_lbrace(r)) {
        QV_ERROR("lib", GLTF_MSG_DOCUMENT_DOES_NOT_BEGIN);
        return 0;
    }
    json_skip_ws(r);
    const u32 start = r->cursor;

    GltfData data;
    memset(&data, 0, sizeof(data));
    // The order is fixed: the object readers convert vertex data through accessors, which need the
    // views from the first pass and the bytes bound after it. Both passes start from the same
    // cursor, so the document may list "meshes" before "accessors".
    if (!gltf_walk_keys(r, start, GLTF_PASS_TABLES, doc, &data, allocator)) return 0;
    if (!gltf_bind_buffers(&data, resolver, is_glb, bin, bin_size, allocator)) return 0;
    if (!gltf_walk_keys(r, start, GLTF_PASS_OBJECTS, doc, &data, allocator)) return 0;
    // The flag is sticky and the object readers go on past a bad range, so a failed lookup
    // anywhere in the second pass refuses the document only here.
    if (data.failed) {
        QV_ERROR("lib", GLTF_MSG_DOCUMENT_REFERENCES_DATA_OUTSIDE);
        return 0;
    }
    // data lives on this stack frame, while accessors are still read after the parse, for key
    // frames, so the tables move to the allocator. doc->data is set before validation and stays
    // set if gltf_validate returns 0.
    GltfData* kept = (GltfData*)gltf_alloc(allocator, sizeof(GltfData));
    if (!kept) return 0;
    *kept = data;
    doc->data = kept;
    return gltf_validate(doc);
}

// ---------------------------------------------------------------------------
// Entry points

b32 gltf_parse_glb(const void* data, u32 size, const GltfUriResolver* resolver, GltfDocument* out,
                   Allocator* allocator) {
    // Cleared before any check, so a rejected header leaves an empty document and not the caller's
    // old bytes.
    memset(out, 0, sizeof(*out));
    const u8* bytes = (const u8*)data;
    if (!bytes || size < 12) {
        QV_ERROR("lib", GLTF_MSG_GLB_TOO_SMALL_HEADER);
        return 0;
    }
    const u32 magic = gltf_load_u32(bytes);
    if (magic != GLTF_GLB_MAGIC) {
        QV_ERROR("lib", GLTF_MSG_INVALID_GLB_MAGIC, magic);
        return 0;
    }
    const u32 version = gltf_load_u32(bytes + 4);
    if (version != 2) {
        QV_ERROR("lib", GLTF_MSG_UNSUPPORTED_GLB_VERSION, version);
        return 0;
    }
    // From here on the declared length, not size, is the bound; bytes after it are ignored.
    const u32 length = gltf_load_u32(bytes + 8);
    if (length > size) {
        QV_ERROR("lib", GLTF_MSG_GLB_LENGTH_EXCEEDS_BUFFER);
        return 0;
    }
    // 20 is the 12-byte header plus one 8-byte chunk header.
    if (length < 20) {
        QV_ERROR("lib", GLTF_MSG_GLB_MISSING_JSON_CHUNK);
        return 0;
    }
    const u8* json = nullptr;
    u32 json_size = 0;
    const u8* bin = nullptr;
    u32 bin_size = 0;
    // Kept in 64 bits so that a huge chunk size cannot wrap: 12 + 8 + 0xFFFFFFFF is 4294967315 and
    // fails the length test, where 32-bit arithmetic would give 19 and pass.
    u64 offset = 12;
    while (offset + 8 <= length) {
        const u32 chunk_size = gltf_load_u32(bytes + offset);
        const u32 chunk_type = gltf_load_u32(bytes + offset + 4);
        const u64 end = offset + 8 + chunk_size;
        if (end > length) {
            QV_ERROR("lib", GLTF_MSG_GLB_CHUNK_RUNS_PAST);
            return 0;
        }
        // The first chunk of each kind counts; repeated and unknown chunks are stepped over, and
        // the order of the two kinds is not checked.
        if (chunk_type == GLTF_GLB_CHUNK_JSON && !json) {
            json = bytes + offset + 8;
            json_size = chunk_size;
        } else if (chunk_type == GLTF_GLB_CHUNK_BIN && !bin) {
            bin = bytes + offset + 8;
            bin_size = chunk_size;
        }
        // Chunks start on 4-byte boundaries: a 5-byte chunk at offset 12 ends at 25 and the next
        // header is read at 28.
        offset = align_up_unchecked(end, 4);
    }
    if (!json) {
        QV_ERROR("lib", GLTF_MSG_GLB_MISSING_JSON_CHUNK);
        return 0;
    }
    // The chunk has no terminating zero inside the container and the JSON reader stops at one, so
    // the text is copied with a byte to spare. The BIN chunk is not copied.
    char* text = (char*)gltf_alloc(allocator, (u64)json_size + 1);
    if (!text) return 0;
    memcpy(text, json, json_size);
    text[json_size] = 0;
    GltfUriResolver copy = {nullptr, nullptr};
    if (resolver) copy = *resolver;
    return gltf_walk_document(text, json_size, &copy, 1, bin, bin_size, out, allocator);
}

b32 gltf_parse_glb_embedded(const void* data, u32 size, GltfDocument* out, Allocator* allocator) {
    const GltfUriResolver none = {nullptr, nullptr};
    return gltf_parse_glb(data, size, &none, out, allocator);
}

b32 gltf_parse_text(const char* text, u32 length, const GltfUriResolver* resolver, GltfDocument* out,
                    Allocator* allocator) {
    memset(out, 0, sizeof(*out));
    if (!text || length == 0) {
        QV_ERROR("lib", GLTF_MSG_EMPTY_DOCUMENT);
        return 0;
    }
    char* copy = (char*)gltf_alloc(allocator, (u64)length + 1);
    if (!copy) return 0;
    memcpy(copy, text, length);
    copy[length] = 0;
    GltfUriResolver r = {nullptr, nullptr};
    if (resolver) r = *resolver;
    return gltf_walk_document(copy, length, &r, 0, nullptr, 0, out, allocator);
}

b32 gltf_parse_text_in_dir(const char* text, u32 length, const char* base_dir, GltfDocument* out,
                           Allocator* allocator) {
    // base_dir is needed only during the call: the resolver is used while buffers are bound and is
    // not stored in the document.
    const GltfUriResolver r = {gltf_resolve_file, (void*)(base_dir ? base_dir : ".")};
    return gltf_parse_text(text, length, &r, out, allocator);
}

// ---------------------------------------------------------------------------
// Uris

b32 gltf_resolve_uri(const GltfUriResolver* resolver, const char* uri, u8** out_data, u32* out_size,
                     Allocator* allocator) {
    *out_data = nullptr;
    *out_size = 0;
    if (!uri || !uri[0]) return 0;
    if (gltf_uri_is_data(uri)) {
        // What stands before the first comma is not examined; what follows it is decoded as
        // base64.
        const char* comma = strchr(uri, ',');
        if (!comma) {
            QV_ERROR("lib", GLTF_MSG_MALFORMED_DATA_URI);
            return 0;
        }
        const char* payload = comma + 1;
        const u64 n = strlen(payload);
        // Each full group of four characters gives three bytes, and the extra 3 cover a partial
        // group: 10 characters give a capacity of 9 for at most 7 bytes.
        const u64 capacity = (n / 4) * 3 + 3;
        u8* bytes = (u8*)gltf_alloc(allocator, capacity);
        const u32 written = bytes ? base64_decode(payload, (u32)n, bytes, (u32)capacity) : 0;
        // Zero stands for a failed allocation, undecodable text and an empty payload alike, so a
        // data uri with no bytes is an error.
        if (written == 0) {
            QV_ERROR("lib", GLTF_MSG_FAILED_DECODE_BASE64_DATA);
            return 0;
        }
        *out_data = bytes;
        *out_size = written;
        return 1;
    }
    if (!resolver || !resolver->resolve) {
        QV_ERROR("lib", GLTF_MSG_EXTERNAL_URI_BUT_NO, uri);
        return 0;
    }
    const u64 len = strlen(uri);
    // The resolver gets a copy from the allocator, so a pointer it keeps lasts as long as that
    // memory, whatever becomes of the caller's string.
    char* copy = (char*)gltf_alloc(allocator, len + 1);
    if (!copy) return 0;
    memcpy(copy, uri, len + 1);
    u8* bytes = nullptr;
    u32 size = 0;
    // Results land in locals first; a resolver that writes them and then fails still leaves the
    // caller with null and 0.
    if (!resolver->resolve(resolver->user, copy, &bytes, &size, allocator)) return 0;
    *out_data = bytes;
    *out_size = size;
    return 1;
}

// Backslash counts as well, since Windows accepts it in paths; "..\\x" must be split like "../x".
static b32 gltf_is_separator(char c) { return c == '/' || c == '\\'; }

// A path that begins with a drive ("C:") names another volume, never the model's folder.
static b32 gltf_drive_letter(const char* path, u64 length) {
    // Reads path[0] before looking at length, so path needs at least one readable byte; both
    // callers have ruled out an empty text.
    const char c = path[0];
    return length >= 2 && path[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

b32 gltf_uri_is_data(const char* uri) {
    static const char scheme[] = "data:";
    for (u32 i = 0; i < 5; i++) {
        const char c = uri[i] >= 'A' && uri[i] <= 'Z' ? (char)(uri[i] + 32) : uri[i];
        // The terminating zero of a shorter uri mismatches here, so the loop does not read past
        // it.
        if (c != scheme[i]) return 0;
    }
    return 1;
}

b32 gltf_uri_decode(const char* uri, char* out, u32* out_len) {
    if (gltf_uri_is_data(uri)) return 0;
    const u64 n = strlen(uri);
    u64 d = 0;
    for (u64 i = 0; i < n; i++) {
        char c = uri[i];
        if (c == '%') {
            // Both digits must exist: in "a%4" the sign is at 1 and 1 + 2 reaches the length 3, so
            // it is refused.
            if (i + 2 >= n) return 0;
            const u32 hi = hex_digit_value(uri[i + 1]);
            // A bad first digit forces lo to 16, so the one test below covers both digits.
            const u32 lo = hi < 16 ? hex_digit_value(uri[i + 2]) : 16;
            if (lo > 15) return 0;
            c = (char)(hi << 4 | lo);
            // An escaped zero would end the C string early, and the file opened would differ from
            // the name that was checked.
            if (c == 0) return 0;
            // Steps over the digits, so the result is not decoded again: "%2541" becomes "%41",
            // not "A".
            i += 2;
        }
        out[d++] = c;
    }
    if (d == 0) return 0;
    out[d] = 0;
    *out_len = (u32)d;
    return 1;
}

b32 gltf_uri_to_path(const char* uri, char* out, u32* out_len) {
    u32 n = 0;
    // Decoded into out first; decoding never grows the text.
    if (!gltf_uri_decode(uri, out, &n)) return 0;
    const u64 d = n;
    // Tested after decoding, so "%2Fetc" is refused just like "/etc".
    if (gltf_is_separator(out[0]) || gltf_drive_letter(out, d)) return 0;
    // Walk the segments, keeping the kept ones compacted at the front.
    u64 w = 0;
    // i reads and w writes in the same buffer, with w never ahead of i. For "a/./b/../c.bin", w
    // goes to 1 for "a", stays for ".", reaches 3 for "a/b", falls back to 1 at ".." and ends at 7
    // with "a/c.bin".
    u64 i = 0;
    while (i < d) {
        u64 e = i;
        while (e < d && !gltf_is_separator(out[e])) e++;
        const u64 len = e - i;
        if (len == 0 || (len == 1 && out[i] == '.')) {
            // empty or "." segment: nothing
        } else if (len == 2 && out[i] == '.' && out[i + 1] == '.') {
            // Nothing is left to drop, so the path would climb out of the folder: "a/../../x"
            // fails at its second "..".
            if (w == 0) return 0;
            while (w > 0 && out[w - 1] != '/') w--;  // drop the last kept segment
            if (w > 0) w--;                          // and its separator
        } else {
            if (w > 0) out[w++] = '/';
            // The ranges can overlap once a segment was dropped, hence memmove.
            memmove(out + w, out + i, len);
            w += len;
        }
        i = e + 1;
    }
    // "a/../C:/x" comes to a drive letter only once its segments are walked.
    if (w == 0 || gltf_drive_letter(out, w)) return 0;
    out[w] = 0;
    *out_len = (u32)w;
    return 1;
}

// The file a uri names inside base_dir; says why it failed when say is set.
static b32 gltf_read_file_in(void* base_dir, const char* uri, u8** out_data, u32* out_size, Allocator* allocator,
                             b32 say) {
    *out_data = nullptr;
    *out_size = 0;
    const char* base = base_dir ? (const char*)base_dir : ".";
    const u64 uri_len = strlen(uri);
    // Neither decoding nor dropping segments makes the text longer, so the uri's own length is
    // enough.
    char* relative = (char*)gltf_alloc(allocator, uri_len + 1);
    if (!relative) return 0;
    u32 relative_len = 0;
    if (!gltf_uri_to_path(uri, relative, &relative_len)) {
        if (say) QV_ERROR("lib", GLTF_MSG_EXTERNAL_URI_NOT_RELATIVE, uri);
        return 0;
    }
    const u64 base_len = strlen(base);
    // Room for the base, one '/', the relative path and the zero: "models" and "a.bin" take 6 + 1
    // + 5 + 1 = 13 bytes. The last memcpy brings the zero along.
    char* path = (char*)gltf_alloc(allocator, base_len + 1 + relative_len + 1);
    if (!path) return 0;
    memcpy(path, base, base_len);
    path[base_len] = '/';
    memcpy(path + base_len + 1, relative, relative_len + 1);
    OsFileData file;
    os_read_file(&file, path, allocator);
    if (!file.ok) {
        if (say) QV_ERROR("lib", GLTF_MSG_MISSING_EXTERNAL_FILE, path);
        return 0;
    }
    *out_data = file.data;
    *out_size = (u32)file.size;
    return 1;
}

// The signature is that of GltfResolveFn, with the folder in the place of user, so it can be put
// straight into a GltfUriResolver.
b32 gltf_resolve_file(void* base_dir, const char* uri, u8** out_data, u32* out_size, Allocator* allocator) {
    return gltf_read_file_in(base_dir, uri, out_data, out_size, allocator, 1);
}

// Takes the same path checks and read as gltf_resolve_file; only the two messages for a refused
// uri and a missing file are left out.
b32 gltf_find_file(void* base_dir, const char* uri, u8** out_data, u32* out_size, Allocator* allocator) {
    return gltf_read_file_in(base_dir, uri, out_data, out_size, allocator, 0);
}
