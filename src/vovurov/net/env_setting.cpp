#include "src/vovurov/net/env_setting.h"

#include "qv/src/lib/string_builder.h"

// Room for 64 characters that are all escapes, the ellipsis and the terminator.
#define ENV_SETTING_PRINTABLE_BYTES (ENV_SETTING_SHOWN_CHARS * 4 + 4)

u32 env_setting_printable(const char* value, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    static const char HEX[] = "0123456789abcdef";
    StringBuilder sb;
    sb_init(&sb, out, capacity);
    u32 i = 0;
    for (; value && value[i] && i < ENV_SETTING_SHOWN_CHARS; i++) {
        const u8 c = (u8)value[i];
        if (c < 0x20 || c == 0x7f) {
            const char escaped[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
            sb_push_str(&sb, escaped, 4);
        } else {
            sb_push_char(&sb, c);
        }
    }
    if (value && value[i]) sb_push_str(&sb, "...", 3);
    return (u32)sb_len(&sb);
}

void env_setting_refused(const char* name, const char* value, const char* wanted, const char* instead) {
    char shown[ENV_SETTING_PRINTABLE_BYTES];
    env_setting_printable(value, shown, sizeof shown);
    QV_WARN("vovurov", ENV_SETTING_MSG_REFUSED, name, (const char*)shown, wanted, instead);
}
