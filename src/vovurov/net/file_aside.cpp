#include "src/vovurov/net/file_aside.h"

#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

const char* file_keep_aside(const char* path, Allocator* allocator) {
    if (!path || !allocator) return nullptr;
    StringBuilder sb;
    sb_create(&sb, 256, allocator);
    sb_formatf(&sb, "%.broken-%", path, os_wall_clock_ms());
    return os_rename_file(path, sb_data(&sb)) ? sb_data(&sb) : nullptr;
}
