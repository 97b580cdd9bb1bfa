// Shader containers.
#include "qv/src/engine/gpu/gpu_shader.h"

#include <string.h>

static u32 read_u32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

u32 gpu_shader_code_length(const void* code, u32 len) {
    if (len || !code) return len;
    return read_u32((const u8*)code + 24);
}

b32 gpu_shader_code_resolve(const void* code, u32 len, GpuShaderCode* out) {
    *out = {};
    if (!code) return 0;
    const u8* p = (const u8*)code;
    // The header is read before the length is trusted: a length of 0 comes from it.
    if (memcmp(p, "QVSHADER", 8) != 0) return 0;
    u32 total = read_u32(p + 24);
    if (len == 0) len = total;
    u32 offset = read_u32(p + 28);
    if (read_u32(p + 8) != GPU_SHADER_VERSION || total != len || offset != GPU_SHADER_HEADER_BYTES) return 0;
    if (len < GPU_SHADER_HEADER_BYTES + 20 || (len - offset) % 4 != 0) return 0;
    if (read_u32(p + offset) != 0x07230203u) return 0;  // the SPIR-V magic number
    out->spirv = (const u32*)(const void*)(p + offset);
    out->size = len - offset;
    out->stage = read_u32(p + 12);
    return 1;
}
