#include "src/vovurov/net/env_setting.h"

#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/wyhash.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_log.h"

u32 env_setting_printable(const char* value, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    u32 n = 0;
    while (value && value[n] && n < ENV_SETTING_SHOWN_CHARS) n++;
    const u32 shown = log_escape_controls(value, n, 0, out, capacity);
    if (!value || !value[n]) return shown;
    StringBuilder rest;
    sb_init(&rest, out + shown, capacity - shown);
    sb_push_str(&rest, "...", 3);
    return shown + (u32)sb_len(&rest);
}

void env_setting_refused(const char* name, const char* value, const char* wanted, const char* instead) {
    char shown[ENV_SETTING_PRINTABLE_BYTES];
    env_setting_printable(value, shown, sizeof shown);
    QV_WARN("vovurov", ENV_SETTING_MSG_REFUSED, name, (const char*)shown, wanted, instead);
}

void env_setting_refused_once(u32* said, const char* name, const char* value, const char* wanted,
                              const char* instead) {
    // The name's and the value's hash together; never 0, so the first refusal is always said.
    const u64 named = wyhash(name ? name : "", name ? strlen(name) : 0, 0);
    const u64 both = wyhash(value ? value : "", value ? strlen(value) : 0, named);
    const u32 h = (u32)(both ^ (both >> 32)) | 1u;
    if (atomic_exchange(said, h) == h) return;
    env_setting_refused(name, value, wanted, instead);
}
