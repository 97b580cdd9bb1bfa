// File services shared by the cookers and the model import.
#include "qv/src/engine/assets/asset_files.h"

#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"

const char* tex_format_name(u32 kind) {
    static const char* const names[] = {"bc1", "bc2", "bc3", "bc5", "bc7", "etc2", "astc"};
    return kind >= 1 && kind <= 7 ? names[kind - 1] : "unknown";
}

void asset_write_file_if_changed(const char* path, const void* bytes, u64 size, Allocator* allocator) {
    OsFileData old;
    os_read_file(&old, path, allocator);
    if (old.ok && old.size == size && (size == 0 || memcmp(old.data, bytes, size) == 0)) return;
    const char* sep = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    if (back && (!sep || back > sep)) sep = back;
    if (sep && sep != path) {
        u64 len = (u64)(sep - path);
        char* folder = (char*)allocator->alloc(allocator->user, len + 1, 1, 0);
        memcpy(folder, path, len);
        folder[len] = 0;
        os_directory_create(folder);
    }
    os_write_file(path, bytes, size);
}

void* asset_read_cooked_material_shader(void* user, const char* shader_path, Allocator* allocator) {
    (void)user;
    return asset_read_material_shader_file(shader_path, allocator, nullptr);
}
