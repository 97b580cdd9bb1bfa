// File services shared by the cookers and the model import.
#include "qv/src/engine/assets/asset_files.h"

#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/cook_paths.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"

// Names block-compression kinds, writes a file only when its bytes differ from those on disk, and
// forwards material-shader lookups to asset_read_material_shader_file.
const char* tex_format_name(u32 kind) {
    static const char* const names[] = {"bc1", "bc2", "bc3", "bc5", "bc7", "etc2", "astc"};
    return kind >= 1 && kind <= 7 ? names[kind - 1] : "unknown";
}

b32 asset_write_file_if_changed(const char* path, const void* data, u64 size, Allocator* allocator) {
    OsFileData old = {};
    os_read_file(&old, path, allocator);
    // Sizes are compared first, so memcmp never runs past the shorter buffer; for an empty file it
    // is skipped and data may be null.
    if (old.ok && old.size == size && (size == 0 || memcmp(old.data, data, size) == 0)) return 1;
    asset_ensure_parent_dir(path, allocator);
    return os_write_file(path, data, size);
}

void* asset_read_cooked_material_shader(void* user, const char* shader_path, Allocator* allocator) {
    (void)user;
    return asset_read_material_shader_file(shader_path, allocator, nullptr);
}
