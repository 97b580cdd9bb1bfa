#include "src/vovurov/net/file_aside.h"

#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

const char* file_keep_aside(const char* path, Allocator* allocator) {
    if (!path || !allocator) return nullptr;
    const u64 ms = os_wall_clock_ms();
    for (u32 i = 0; i < FILE_ASIDE_TRIES; i++) {
        StringBuilder sb;
        if (!sb_create(&sb, 256, allocator)) return nullptr;
        sb_formatf(&sb, "%.broken-%", path, ms + i);
        if (os_rename_file_new(path, sb_data(&sb))) return sb_data(&sb);
        // Only a name already taken is worth another try; a file gone or unmovable is not.
        if (!os_file_exists(path) || !os_file_exists(sb_data(&sb))) return nullptr;
    }
    return nullptr;
}
