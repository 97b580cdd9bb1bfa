#include "qv/src/lib/build_info.h"

#include <string.h>

#include "qv/src/lib/json_parser.h"
#include "qv/src/os/os_init.h"

// Settings of the build; the build system passes the commit prefix.
#ifndef QV_BUILD_ENGINE_SHA
#define QV_BUILD_ENGINE_SHA 0x0ull
#endif
#ifndef QV_BUILD_PROJECT_TEXT
#define QV_BUILD_PROJECT_TEXT "vovurov"
#endif

#define BUILD_MACHINE_PREFIX "qv-telemetry-v1:"
#define BUILD_PRODUCT_PREFIX "qv-product-v1:"
#define BUILD_PROJECT_PREFIX "qv-project-v1:"
#define BUILD_MACHINE_ID_MAX 128u

static const u64 FNV_BASIS = 0xcbf29ce484222325ull;

static u64 prefixed_hash(const char* prefix, const void* bytes, u64 length) {
    return fnv1a64_continue(fnv1a64_continue(FNV_BASIS, prefix, strlen(prefix)), bytes, length);
}

u64 telemetry_machine_hash(const void* bytes, u32 length) {
    return prefixed_hash(BUILD_MACHINE_PREFIX, bytes, bytes ? length : 0);
}

u64 telemetry_machine_id() {
    char guid[BUILD_MACHINE_ID_MAX + 1];
    const u32 n = os_machine_guid(guid, sizeof guid);
    if (n == 0) return telemetry_machine_hash("unknown", 7);
    return telemetry_machine_hash(guid, n);
}

void telemetry_machine_id_hex(char* out) {
    static const char k_hex[] = "0123456789abcdef";
    const u64 id = telemetry_machine_id();
    for (u32 i = 0; i < 16; i++) out[i] = k_hex[(id >> (60 - 4 * i)) & 15];
    out[16] = 0;
}

static u64 text_hash(const char* prefix, const char* text) {
    if (!text || !text[0]) return 0;
    const u64 h = prefixed_hash(prefix, text, strlen(text));
    return h ? h : 1;
}

u64 telemetry_product_id(const char* text) { return text_hash(BUILD_PRODUCT_PREFIX, text); }

u64 telemetry_project_hash(const char* text) { return text_hash(BUILD_PROJECT_PREFIX, text); }

b32 telemetry_put_text(char* buffer, u32 capacity, u32 index, const char* text) {
    if (!buffer || !text) return 0;
    const u64 n = strlen(text);
    if ((u64)index + n + 1 > capacity) return 0;
    memcpy(buffer + index, text, n + 1);
    return 1;
}

const char* build_engine_version() { return "0.6.0.002-beta"; }

u64 build_project_hash() { return telemetry_project_hash(QV_BUILD_PROJECT_TEXT); }

const char* build_bundle_id() { return ""; }

const char* build_game_title() { return ""; }

b32 build_telemetry_off() { return 0; }

u64 build_engine_sha() { return QV_BUILD_ENGINE_SHA; }
