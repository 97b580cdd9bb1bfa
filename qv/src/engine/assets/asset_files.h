// Small file services the cookers and the model import share: a write that leaves unchanged
// files alone, the names of block-compression kinds, and the default lookup of a cooked
// material shader.
//
//   asset_write_file_if_changed("cooked/a.qva", bytes, size, &scratch);  // mtime kept when equal
//   QV_INFO("assets", "encoded %", tex_format_name(4));                  // "bc5"
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

// "bc1", "bc2", "bc3", "bc5", "bc7", "etc2", "astc" for the block kinds 1 to 7; "unknown" else.
const char* tex_format_name(u32 kind);
// Leaves the file alone when it already holds exactly these bytes (its time then stays); otherwise
// creates the parent directory and replaces the file (temporary file and rename). 1 when the file
// holds the bytes.
b32 asset_write_file_if_changed(const char* path, const void* data, u64 size, Allocator* allocator);
// The material-shader lookup hook of the engine: the bytes of "cooked/shaders/<name>_material.qva"
// (name = the shader path's file name without its extension) from allocator, or null when the
// path is null or the file cannot be read. The blob is not validated.
void* asset_read_cooked_material_shader(void* user, const char* shader_path, Allocator* allocator);
