// Shader containers: the build compiles each HLSL source to SPIR-V and wraps
// the module in a small container embedded in the program as data.
//
// Layout (little-endian): bytes 0-7 the magic "QVSHADER", 8 version (1), 12 stage
// (GpuShaderStage), 16-23 zero, 24 total size in bytes (header + module), 28 offset
// of the module (32); the SPIR-V module follows the header. A pipeline record's
// code length of 0 means "read the total size at byte 24".
#pragma once

#include "qv/src/lib/base.h"

#define GPU_SHADER_HEADER_BYTES 32u
#define GPU_SHADER_VERSION 1u

struct GpuShaderCode {
    const u32* spirv;  // the module's words
    u32 size;          // bytes, a multiple of 4
    u32 stage;         // GpuShaderStage of the container
};

// One embedded shader of a generated table.
struct GpuEmbeddedShader {
    const char* name;  // the source's base name without ".hlsl"
    const u8* code;    // the container
    u32 size;          // bytes of the container
};

// Checks a container and finds its module; len 0 takes the size at byte 24. 0 when the bytes are
// not a well-formed container.
b32 gpu_shader_code_resolve(const void* code, u32 len, GpuShaderCode* out);
// The container's length as a pipeline record resolves it (len, or the size at byte 24 when 0).
u32 gpu_shader_code_length(const void* code, u32 len);
