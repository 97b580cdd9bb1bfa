#include "qv/src/lib/shared_funcs.h"

#include "qv/src/engine/rendering/material_property_type.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/pcm_ring.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/telemetry.h"
#include "qv/src/os/crash_handler.h"
#include "qv/src/os/os_thread.h"

u32 read_index(const u8* p, u32 component_type) {
    switch (component_type) {
        case GLTF_COMPONENT_U8: return p[0];
        case GLTF_COMPONENT_U16: return (u32)p[0] | (u32)p[1] << 8;
        case GLTF_COMPONENT_U32: return read_u32_le(p);
        default: return 0;
    }
}

void string_split_space(String* head, String text, String* rest) {
    for (u32 i = 0; i < text.len; ++i) {
        if (text.value[i] != ' ') continue;
        *head = String{text.value, i};
        *rest = String{text.value + i + 1, text.len - i - 1};
        return;
    }
    *head = text;
    *rest = String{nullptr, 0};
}

void sb_indent(StringBuilder* sb, u32 depth) {
    for (u32 i = 0; i < depth; ++i) sb_push_str(sb, "  ", 2);
}

u16 text_style_key(const TextStyle* style) {
    u32 key = 0x8000u;
    key |= (style->has_family ? (style->family & 0x3Fu) : 63u) << 9;
    key |= (u32)(style->stretch & 0xFu) << 5;
    key |= (style->italic ? 1u : 0u) << 4;
    if (style->weight) key |= (((u32)style->weight + 50u) / 100u) & 0xFu;
    return (u16)key;
}

const char* crash_id_text() { return crash_state.crash_id; }

u32 crash_env_text_set(CrashState* state, const char* text, u32 length) {
    const u32 i = atomic_load_acquire(&state->env_index) & 1u;
    const u32 n = length < CRASH_ENV_TEXT_BYTES ? length : CRASH_ENV_TEXT_BYTES;
    CrashEnvText* slot = &state->env[i ^ 1u];
    if (n) memcpy(slot->text, text, n);
    slot->length = n;
    // The crash writer may read at any moment: the new half is complete before the index names it.
    atomic_exchange_seq_cst(&state->env_index, i ^ 1u);
    return n;
}

void telemetry_use_memory_batches(TelemetryClient* client) {
    client->memory_mode = 1;
    Allocator* al = &client->allocator;
    for (u32 i = 0; i < TELEMETRY_MEMORY_BATCHES; ++i) {
        client->memory_batches[i] = (u8*)al->alloc(al->user, TELEMETRY_BATCH_BYTES, 16, 1);
    }
}

u64 telemetry_set_wait(TelemetryClient* client, u32 ms) {
    const u64 now = os_time_ns();
    client->last_attempt_ns = now;
    client->retry_delay_ms = ms;
    return now;
}

u16 pcm_ring_read_u16(const PcmRing* ring, u32 position) {
    const u8 lo = ring->data[position % ring->size];
    const u8 hi = ring->data[(position + 1) % ring->size];
    return (u16)(lo | hi << 8);
}

u32 material_prop_component_count(u32 type) {
    switch (type) {
        case MAT_PROP_VEC2: return 2;
        case MAT_PROP_VEC3: return 3;
        case MAT_PROP_VEC4: return 4;
        case MAT_PROP_MAT4: return 16;
        default: return 1;
    }
}

f32 mel_to_hertz(f32 mel) {
    const f32 k = 0.0008873115f;  // 1/1127 rounded to single precision
    return 700.0f * (expf(mel * k) - 1.0f);
}
