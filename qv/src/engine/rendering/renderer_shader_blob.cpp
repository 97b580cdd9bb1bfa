// Cooked shader paths and pipeline descriptions read from variant blobs.
#include "qv/src/engine/rendering/renderer_shader_blob.h"

#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"

// Builds the paths of cooked shader files and turns loaded shader blobs into pipeline and material
// descriptions. A blob goes through two steps. The usable checks first compare the tables, and the
// property names of material shaders, with the blob's size; the description builders then read the
// tables through read_table, which checks element type and count but not position. The order
// matters because no builder repeats the bounds check. Table offsets count from the address of the
// table's own BlobPtr, so a blob has to be read in place and its BlobPtr records must not be
// copied elsewhere first.
#define RENDERER_SHADER_BACKEND "vulkan"

// tools/pipelinegen/shaderblob.py writes variant blobs with these offsets.
static_assert(sizeof(ShaderVariantBlobAsset) == 256, "variant blob layout");
// Blobs are read by casting their bytes to this struct, so a moved field would silently take its
// value from other bytes. The build stops here instead; a layout change has to be made in the
// writer as well.
static_assert(offsetof(ShaderVariantBlobAsset, vs_bytecode) == 56 &&
                  offsetof(ShaderVariantBlobAsset, fs_bytecode) == 72 &&
                  offsetof(ShaderVariantBlobAsset, uniform_blocks) == 104 &&
                  offsetof(ShaderVariantBlobAsset, srv_buffers) == 120 &&
                  offsetof(ShaderVariantBlobAsset, texture_bindings) == 152 &&
                  offsetof(ShaderVariantBlobAsset, sampler_bindings) == 168 &&
                  offsetof(ShaderVariantBlobAsset, vertex_stride) == 184 &&
                  offsetof(ShaderVariantBlobAsset, vertex_attrs) == 188 &&
                  offsetof(ShaderVariantBlobAsset, push_constants_size) == 204 &&
                  offsetof(ShaderVariantBlobAsset, push_constants_stage) == 208 &&
                  offsetof(ShaderVariantBlobAsset, push_constants_binding) == 212 &&
                  offsetof(ShaderVariantBlobAsset, thread_group_x) == 220 &&
                  offsetof(ShaderVariantBlobAsset, has_srv_heap) == 232 &&
                  offsetof(ShaderVariantBlobAsset, has_vs) == 236 &&
                  offsetof(ShaderVariantBlobAsset, fs_output_mask) == 248,
              "variant blob layout");

const char* renderer_shader_backend_name() { return RENDERER_SHADER_BACKEND; }

// Variant 0 is the plain form and has no variant part in its file name: "lit" gives
// cooked/shaders/lit_vulkan.qva, while variant 0x2a puts its hex text between the name and the
// backend. The returned text comes from the allocator.
char* renderer_shader_asset_path(const char* shader_name, u64 variant, Allocator* allocator) {
    if (variant == 0)
        return string_formatf(allocator, "cooked/shaders/%_%.qva", shader_name, RENDERER_SHADER_BACKEND).value;
    return string_formatf(allocator, "cooked/shaders/%_%_%.qva", shader_name, fmt_hex(variant),
                          RENDERER_SHADER_BACKEND)
        .value;
}

// The file name without directories and without its last extension: "fx/blur.cs.hlsl" gives
// "blur.cs". The result is a new copy only when there is an extension to cut off.
String renderer_shader_name_from_path(const char* path, Allocator* allocator) {
    const char* start = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') start = c + 1;
    // Searching from start rather than path keeps a dot in a directory name from being taken for
    // the extension.
    const char* dot = strrchr(start, '.');
    // Without a dot nothing is allocated: the result points into path and is valid only as long as
    // path is.
    if (!dot) return String{(char*)start, (u32)strlen(start)};
    const u32 len = (u32)(dot - start);
    // One byte more than len, for the terminator, which the returned length does not count.
    char* copy = (char*)allocator->alloc(allocator->user, (u64)len + 1, 1, 0);
    memcpy(copy, start, len);
    copy[len] = 0;
    return String{copy, len};
}

// Gives the same path as renderer_shader_asset_path with variant 0. The intermediate name may take
// memory from the allocator too and is not released here, which suits an allocator that is reset
// as a whole.
String renderer_shader_asset_path_from_source(const char* source_path, Allocator* allocator) {
    const String name = renderer_shader_name_from_path(source_path, allocator);
    return string_formatf(allocator, "cooked/shaders/%_%.qva", name, RENDERER_SHADER_BACKEND);
}

// ---------------------------------------------------------------------------
// Typed tables

namespace {

struct TableType {
    const char* name;  // element type, whose FNV-1a 32 is the stored hash
    u32 size;
};

// The hash is taken from these strings, not from the C++ type names, so they must stay spelled as
// the blob's writer hashes them. The sizes follow the structs: when one grows, blobs holding the
// old size are refused until cooked again.
const TableType TYPE_U8 = {"u8", 1};
const TableType TYPE_UNIFORM = {"GpuUniformBlockDesc", sizeof(GpuUniformBlockDesc)};
const TableType TYPE_BUFFER = {"GpuStructuredBufferDesc", sizeof(GpuStructuredBufferDesc)};
const TableType TYPE_TEXTURE = {"GpuTextureBindingDesc", sizeof(GpuTextureBindingDesc)};
const TableType TYPE_SAMPLER = {"GpuSamplerBindingDesc", sizeof(GpuSamplerBindingDesc)};
const TableType TYPE_ATTR = {"GpuVertexAttr", sizeof(GpuVertexAttr)};
const TableType TYPE_PROPERTY = {"MaterialShaderPropertyBlob", sizeof(MaterialShaderPropertyBlob)};

// The first element and the count of a table, or false (logged) when the table is not one of
// `type`'s elements or holds more than `capacity` of them. An empty table is no data.
b32 read_table(const char* blob_name, const char* table, const BlobPtr* p, const TableType& type, u32 capacity,
               const void** data, u32* count) {
    *data = nullptr;
    *count = 0;
    // Comes before the type checks, so an empty table passes whatever its hash and element size
    // are.
    if (p->size == 0) return 1;
    const u32 hash = reflect_type_hash(type.name);
    // The remainder test refuses a table that ends in a partial element: with 20-byte elements, 40
    // bytes are two and 50 bytes are an error.
    if (p->type_size != type.size || p->typehash != hash || p->size % type.size != 0) {
        QV_ERROR("renderer", RENDERER_SHADER_BLOB_MSG_BAD_TABLE, blob_name, table, p->size, p->type_size,
                 fmt_hex(p->typehash), type.name, type.size);
        return 0;
    }
    const u32 n = p->size / type.size;
    if (n > capacity) {
        QV_ERROR("renderer", RENDERER_SHADER_BLOB_MSG_TOO_MANY, blob_name, table, n, capacity);
        return 0;
    }
    *data = (const u8*)p + p->offset;
    *count = n;
    return 1;
}

// Copies a table into a fixed array of a description. T must be the type that `type` describes,
// because read_table checks against type.size while the copy uses sizeof(T), and capacity must be
// the length of dst. On failure dst is untouched and count is 0. Unlike a read in place, the copy
// does not need the table to be aligned.
template <typename T>
b32 copy_table(const char* blob_name, const char* table, const BlobPtr* p, const TableType& type, u32 capacity,
               T* dst, u32* count) {
    const void* src;
    if (!read_table(blob_name, table, p, type, capacity, &src, count)) return 0;
    if (*count) memcpy(dst, src, (u64)*count * sizeof(T));
    return 1;
}

// Reads one stage's bytecode as a table of bytes. The code is not copied: the pointer leads into
// the blob, which must outlive its use.
b32 code_table(const char* blob_name, const char* table, const BlobPtr* p, b32 present, const void** code,
               u32* len) {
    *code = nullptr;
    *len = 0;
    // A stage the blob does not have is no error; its table is not looked at and the code stays
    // null.
    if (!present) return 1;
    // The largest u32 as capacity means no limit on the code length.
    return read_table(blob_name, table, p, TYPE_U8, 0xffffffffu, code, len);
}

b32 in_bounds(const u8* base, u64 length, const BlobPtr* p) {
    if (p->size == 0) return 1;
    // The offset is added in signed 64-bit arithmetic, so a position before the blob shows up as a
    // negative start instead of wrapping round.
    const i64 start = (i64)((const u8*)p - base) + p->offset;
    // Comparing with the bytes left avoids a sum that could overflow. With length 1000 and start
    // 900, a size of 100 fits and 101 does not.
    return start >= 0 && (u64)start <= length && (u64)p->size <= length - (u64)start;
}

}  // namespace

// The same reader for tables whose element type is not listed above. type_size is used as a
// divisor and must be above 0; the table's position must have been checked beforehand.
b32 renderer_blob_read_table(const char* blob_name, const char* table, const BlobPtr* p, const char* type_name,
                             u32 type_size, u32 capacity, const void** data, u32* count) {
    return read_table(blob_name, table, p, TableType{type_name, type_size}, capacity, data, count);
}

b32 renderer_shader_blob_in_bounds(const void* bytes, u64 length) {
    // The length test comes first because the BlobPtr records themselves lie in the fixed part and
    // are read below.
    if (!bytes || length < sizeof(ShaderVariantBlobAsset)) return 0;
    const u8* base = (const u8*)bytes;
    const ShaderVariantBlobAsset* b = (const ShaderVariantBlobAsset*)bytes;
    // Every table the two pipeline builders read is listed. A new table needs an entry here,
    // otherwise its offset would be followed unchecked.
    const BlobPtr* tables[] = {&b->vs_bytecode,    &b->fs_bytecode,      &b->cs_bytecode,
                               &b->uniform_blocks, &b->srv_buffers,      &b->uav_buffers,
                               &b->texture_bindings, &b->sampler_bindings, &b->vertex_attrs};
    for (const BlobPtr* t : tables)
        if (!in_bounds(base, length, t)) return 0;
    return 1;
}

static_assert(sizeof(MaterialShaderBlobAsset) == 80 && offsetof(MaterialShaderBlobAsset, material_data_size) == 56 &&
                  offsetof(MaterialShaderBlobAsset, properties) == 60,
              "material shader blob layout");
static_assert(sizeof(MaterialShaderPropertyBlob) == 20 && offsetof(MaterialShaderPropertyBlob, type) == 8 &&
                  offsetof(MaterialShaderPropertyBlob, offset) == 10 &&
                  offsetof(MaterialShaderPropertyBlob, default_texture) == 12 &&
                  offsetof(MaterialShaderPropertyBlob, array_count) == 14 &&
                  offsetof(MaterialShaderPropertyBlob, texture_kind) == 16,
              "material shader property layout");

// Checks more than the variant form does, since property records are used in place and each holds
// a name with an offset of its own.
b32 material_shader_blob_in_bounds(const void* bytes, u64 length) {
    if (!bytes || length < sizeof(MaterialShaderBlobAsset)) return 0;
    const u8* base = (const u8*)bytes;
    const MaterialShaderBlobAsset* b = (const MaterialShaderBlobAsset*)bytes;
    if (!in_bounds(base, length, &b->properties)) return 0;
    // The reader takes the records in place.
    if (b->properties.size &&
        ((uintptr_t)&b->properties + b->properties.offset) % alignof(MaterialShaderPropertyBlob) != 0)
        return 0;
    if (b->properties.size == 0 || b->properties.type_size != sizeof(MaterialShaderPropertyBlob) ||
        b->properties.size % sizeof(MaterialShaderPropertyBlob) != 0)
        return 1;  // no names to follow; the reader refuses a table of another type
    // The record size was matched but not the type hash. The walk still stays inside the table,
    // whose whole range was checked above.
    const u8* first = (const u8*)&b->properties + b->properties.offset;
    const u32 count = b->properties.size / (u32)sizeof(MaterialShaderPropertyBlob);
    for (u32 i = 0; i < count; ++i) {
        const StringBlob* name = &((const MaterialShaderPropertyBlob*)first + i)->name;
        if (name->len == 0) continue;
        // A name's offset counts from the address of its own StringBlob, not from the start of the
        // blob or of the table.
        const i64 start = (i64)((const u8*)name - base) + name->offset;
        // Uses >= where in_bounds allows equality, to leave room for the terminator. With length
        // 200 and start 190, a name of 9 characters passes and its terminator is byte 199; one of
        // 10 is refused.
        if (start < 0 || (u64)start > length || (u64)name->len >= length - (u64)start) return 0;
        if (base[start + name->len] != 0) return 0;
    }
    return 1;
}

// Measures the tables against the size stated in the blob's own header. A null blob is reported
// like a damaged one, with size 0.
b32 renderer_shader_blob_usable(const ShaderVariantBlobAsset* blob, const char* file) {
    const u64 size = blob ? blob->header.asset_size : 0;
    if (blob && renderer_shader_blob_in_bounds(blob, size)) return 1;
    QV_ERROR("renderer", RENDERER_SHADER_BLOB_MSG_DAMAGED, file ? file : "unnamed", size);
    return 0;
}

b32 material_shader_blob_usable(const MaterialShaderBlobAsset* blob, const char* file) {
    const u64 size = blob ? blob->header.asset_size : 0;
    if (blob && material_shader_blob_in_bounds(blob, size)) return 1;
    QV_ERROR("renderer", RENDERER_SHADER_BLOB_MSG_DAMAGED, file ? file : "unnamed", size);
    return 0;
}

// b must be the record inside the blob, not a copy of it, because the name is found relative to
// the record's address.
MaterialPropertyDesc material_property_desc_from_blob(const MaterialShaderPropertyBlob* b) {
    MaterialPropertyDesc p = {};
    p.name = blob_string_get(&b->name);
    p.type = b->type;
    p.offset = b->offset;
    p.default_texture = b->default_texture;
    p.array_count = b->array_count;
    p.texture_kind = b->texture_kind;
    return p;
}

// Call it after material_shader_blob_usable has accepted the shader. The name serves only the log
// messages.
b32 material_desc_set_shader(MaterialDesc* desc, const MaterialShaderBlobAsset* shader, const char* name) {
    // Cleared first, so a refused table leaves a description without properties;
    // material_data_size then keeps its earlier value.
    desc->property_count = 0;
    const void* data;
    u32 count;
    if (!read_table(name ? name : "unnamed", "properties", &shader->properties, TYPE_PROPERTY,
                    MATERIAL_MAX_PROPERTIES, &data, &count))
        return 0;
    const MaterialShaderPropertyBlob* props = (const MaterialShaderPropertyBlob*)data;
    for (u32 i = 0; i < count; ++i) desc->properties[i] = material_property_desc_from_blob(&props[i]);
    desc->property_count = count;
    desc->material_data_size = shader->material_data_size;
    return 1;
}

// Fills a local description and hands it over only when all tables were read; after a failure out
// holds just the name. The binding tables are copied, but the shader code still points into the
// blob. Cull mode and the depth flags come from state, not from the blob, and fields not set here
// stay cleared for the caller.
b32 renderer_pipeline_desc_from_blob(const ShaderVariantBlobAsset* blob, const char* name,
                                     const ShaderPipelineStateBlob* state, GpuPipelineDesc* out) {
    memset(out, 0, sizeof *out);
    out->name = name;
    GpuPipelineDesc d = {};
    d.name = name;
    const char* n = name ? name : "unnamed";
    // The chain stops at the first table that fails, so one bad blob logs one table error.
    b32 ok = code_table(n, "vs_bytecode", &blob->vs_bytecode, blob->has_vs, &d.vs_code, &d.vs_code_len) &&
             code_table(n, "fs_bytecode", &blob->fs_bytecode, blob->has_fs, &d.fs_code, &d.fs_code_len) &&
             copy_table(n, "uniform_blocks", &blob->uniform_blocks, TYPE_UNIFORM, GPU_MAX_UNIFORM_BLOCKS,
                        d.uniform_blocks, &d.uniform_block_count) &&
             copy_table(n, "srv_buffers", &blob->srv_buffers, TYPE_BUFFER, GPU_MAX_BUFFER_BINDINGS, d.srv_buffers,
                        &d.srv_buffer_count) &&
             copy_table(n, "texture_bindings", &blob->texture_bindings, TYPE_TEXTURE, GPU_MAX_TEXTURE_BINDINGS,
                        d.texture_bindings, &d.texture_binding_count) &&
             copy_table(n, "sampler_bindings", &blob->sampler_bindings, TYPE_SAMPLER, GPU_MAX_SAMPLER_BINDINGS,
                        d.sampler_bindings, &d.sampler_binding_count) &&
             copy_table(n, "vertex_attrs", &blob->vertex_attrs, TYPE_ATTR, GPU_MAX_VERTEX_ATTRS,
                        d.vertex_layout.attrs, &d.vertex_layout.attr_count);
    if (!ok) return 0;
    d.cull_mode = state->cull_mode;
    d.depth_test = state->depth_test;
    d.depth_write = state->depth_write;
    // Stable insertion sort of the read buffers by binding: equal bindings keep their blob order.
    for (u32 i = 1; i < d.srv_buffer_count; ++i) {
        const GpuStructuredBufferDesc key = d.srv_buffers[i];
        u32 j = i;
        // Bindings 4, 2, 3 become 2, 4, 3 after the first key and 2, 3, 4 after the second. The
        // strict comparison is what keeps equal bindings in order.
        for (; j > 0 && d.srv_buffers[j - 1].binding > key.binding; --j) d.srv_buffers[j] = d.srv_buffers[j - 1];
        d.srv_buffers[j] = key;
    }
    d.vertex_layout.stride = blob->vertex_stride;
    d.push_constants_size = blob->push_constants_size;
    d.push_constants_stage = blob->push_constants_stage;
    d.push_constants_binding = blob->push_constants_binding;
    d.push_constants_base_instance = blob->push_constants_base_instance;
    d.has_srv_heap = blob->has_srv_heap;
    d.fs_output_mask = blob->fs_output_mask;
    *out = d;
    return 1;
}

// The compute counterpart, with the same rule for out and for the code pointer. It has no pipeline
// state, reads the uav table as well, and leaves the read buffers in blob order instead of sorting
// them.
b32 renderer_compute_pipeline_desc_from_blob(const ShaderVariantBlobAsset* blob, const char* name,
                                             GpuComputePipelineDesc* out) {
    memset(out, 0, sizeof *out);
    out->name = name;
    GpuComputePipelineDesc d = {};
    d.name = name;
    const char* n = name ? name : "unnamed";
    // Passes 1 for the stage flag, so the compute code table is read without asking the blob
    // whether it has that stage.
    b32 ok = code_table(n, "cs_bytecode", &blob->cs_bytecode, 1, &d.cs_code, &d.cs_code_len) &&
             copy_table(n, "uniform_blocks", &blob->uniform_blocks, TYPE_UNIFORM, GPU_MAX_UNIFORM_BLOCKS,
                        d.uniform_blocks, &d.uniform_block_count) &&
             copy_table(n, "srv_buffers", &blob->srv_buffers, TYPE_BUFFER, GPU_MAX_BUFFER_BINDINGS, d.srv_buffers,
                        &d.srv_buffer_count) &&
             copy_table(n, "uav_buffers", &blob->uav_buffers, TYPE_BUFFER, GPU_MAX_BUFFER_BINDINGS, d.uav_buffers,
                        &d.uav_buffer_count) &&
             copy_table(n, "texture_bindings", &blob->texture_bindings, TYPE_TEXTURE, GPU_MAX_TEXTURE_BINDINGS,
                        d.texture_bindings, &d.texture_binding_count) &&
             copy_table(n, "sampler_bindings", &blob->sampler_bindings, TYPE_SAMPLER, GPU_MAX_SAMPLER_BINDINGS,
                        d.sampler_bindings, &d.sampler_binding_count);
    if (!ok) return 0;
    d.push_constants_size = blob->push_constants_size;
    d.push_constants_stage = blob->push_constants_stage;
    d.push_constants_binding = blob->push_constants_binding;
    d.workgroup_size[0] = blob->thread_group_x;
    d.workgroup_size[1] = blob->thread_group_y;
    d.workgroup_size[2] = blob->thread_group_z;
    d.has_srv_heap = blob->has_srv_heap;
    *out = d;
    return 1;
}
