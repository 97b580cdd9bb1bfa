#include "src/vovurov/net/env_setting.h"

#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_log.h"

// Room for 64 characters that are all escapes, the ellipsis and the terminator.
#define ENV_SETTING_PRINTABLE_BYTES (ENV_SETTING_SHOWN_CHARS * 4 + 4)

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
