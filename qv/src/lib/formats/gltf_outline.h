// The outline of a glTF or GLB file, read from its JSON alone without touching the data it
// points at: what kind of file it is, the extensions it requires, its buffers' uris, declared
// sizes and the sizes their views need, and its images' uris. An importer judges a file by it before it reads the files the
// model names, so that a model it cannot take is refused for the reason that comes first.
//
//   GltfOutline o;
//   gltf_outline_read(bytes, size, &o, &scratch);
//   if (o.kind == GLTF_OUTLINE_NOT_GLTF) refuse("not a glTF or GLB file");
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

enum GltfOutlineKind : u32 {
    GLTF_OUTLINE_NOT_GLTF,  // neither a GLB container nor a JSON text that opens an object
    GLTF_OUTLINE_TEXT,      // JSON text (an optional UTF-8 byte order mark, space, then '{')
    GLTF_OUTLINE_GLB,       // begins with the GLB magic
};

struct GltfOutlineBuffer {
    const char* uri;   // as written, null when it has none
    u64 byte_length;   // as declared
    u64 needed;        // the furthest byte its buffer views reach
};

struct GltfOutline {
    GltfOutlineKind kind;
    b32 complete;  // the top-level object was read to its end: the lists below hold all of it
    b32 has_bin;   // a GLB with a binary chunk
    u32 bin_size;  // its bytes
    u32 required_count;
    const char** required;  // extensionsRequired, in order
    u32 buffer_count;
    GltfOutlineBuffer* buffers;
    u32 image_count;
    const char** images;  // each image's uri, null when it has none
};

// Fills out (zeroed first; lists and texts from allocator) and returns its kind. Logs nothing: a
// document the outline cannot read is left to the full parse to judge.
GltfOutlineKind gltf_outline_read(const void* bytes, u64 size, GltfOutline* out, Allocator* allocator);
