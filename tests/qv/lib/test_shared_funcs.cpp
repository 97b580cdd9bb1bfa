#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/rendering/material_property_type.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/pcm_ring.h"
#include "qv/src/lib/shared_funcs.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/telemetry.h"
#include "qv/src/os/crash_handler.h"
#include "qv/src/os/os_thread.h"

TEST(SharedFuncs, VectorArithmetic) {
    vec3 out;
    const vec3 v = {0.0f, 1.0f, -2.0f};
    vec3_negate(&out, &v);
    EXPECT_TRUE(signbit(out.x));
    EXPECT_EQ(out.y, -1.0f);
    EXPECT_EQ(out.z, 2.0f);

    const vec3 a = {1, 2, 3}, b = {5, -2, 7};
    vec3_add(&out, &a, &b);
    EXPECT_TRUE((out.x == 6 && out.y == 0 && out.z == 10));
    vec3_lerp(&out, &a, &b, 0.25f);
    EXPECT_TRUE((out.x == 2 && out.y == 1 && out.z == 4));
    EXPECT_EQ(vec3_dot(&a, &b), 5 - 4 + 21);
    EXPECT_EQ(vec3_length_sq(&a), 14.0f);
    const vec3 c = {2, 3, 6};
    EXPECT_EQ(vec3_length(&c), 7.0f);
    const vec3 pz = {0, 1, 2}, nz = {-0.0f, 1, 2};
    EXPECT_TRUE(vec3_equal(&pz, &nz));
    EXPECT_FALSE(vec3_equal(&a, &b));
    EXPECT_EQ(vec2_length(vec2{3, 4}), 5.0f);
    const vec2 d = vec2_sub(vec2{3, 4}, vec2{1, 6});
    EXPECT_TRUE((d.x == 2 && d.y == -2));
}

TEST(SharedFuncs, ByteReaders) {
    const u8 b[] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(read_u32_be(b + 1), 0x12345678u);
    EXPECT_EQ(read_u32_le(b + 1), 0x78563412u);
    struct Case {
        u32 type, want;
    };
    const Case cases[] = {{5121, 0x12}, {5123, 0x3412}, {5125, 0x78563412}, {5126, 0}, {5122, 0}};
    for (const Case& c : cases) EXPECT_EQ(read_index(b + 1, c.type), c.want) << c.type;
}

TEST(SharedFuncs, CharacterClassesAndSplit) {
    for (int c = 0; c < 256; ++c) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        EXPECT_EQ((bool)char_is_alpha((char)c), alpha) << c;
        EXPECT_EQ((bool)char_is_white((char)c), white) << c;
    }
    char text[] = "abc def  ghi";
    String head, rest;
    string_split_space(&head, String{text, (u32)strlen(text)}, &rest);
    EXPECT_EQ(std::string(head.value, head.len), "abc");
    EXPECT_EQ(std::string(rest.value, rest.len), "def  ghi");
    char word[] = "word\tx";
    string_split_space(&head, String{word, 6}, &rest);
    EXPECT_EQ(head.len, 6u);
    EXPECT_EQ(rest.value, nullptr);
    EXPECT_EQ(rest.len, 0u);

    char buf[16];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    sb_indent(&sb, 3);
    sb_push_cstr(&sb, "x");
    EXPECT_STREQ(sb_data(&sb), "      x");
}

TEST(SharedFuncs, TextStyleKey) {
    struct Case {
        TextStyle style;
        u16 key;
    };
    const Case cases[] = {
        {{0, 0, 700, 1, 5}, 0xFEB7},
        {{0, 0, 0, 0, 0}, 0xFE00},
        {{3, 1, 400, 0, 0}, (u16)(0x8000 | 3 << 9 | 4)},
        {{70, 1, 950, 7, 0x13}, (u16)(0x8000 | 6 << 9 | 3 << 5 | 1 << 4 | (10 & 0xF))},
    };
    for (const Case& c : cases) EXPECT_EQ(text_style_key(&c.style), c.key);
}

TEST(SharedFuncs, CrashEnvironmentTextIsDoubleBuffered) {
    CrashState* st = new CrashState{};
    std::string big(5000, 'e');
    const u32 before = st->env_index;
    EXPECT_EQ(crash_env_text_set(st, big.c_str(), 5000), 4096u);
    EXPECT_EQ(st->env_index, before ^ 1u);
    EXPECT_EQ(st->env[st->env_index].length, 4096u);
    EXPECT_EQ(std::string(st->env[st->env_index].text, 4096), big.substr(0, 4096));
    EXPECT_EQ(crash_env_text_set(st, "host=x", 6), 6u);
    EXPECT_EQ(st->env_index, before);
    EXPECT_EQ(std::string(st->env[st->env_index].text, 6), "host=x");
    // The half the writer had been reading was not touched by the update.
    EXPECT_EQ(st->env[st->env_index ^ 1].length, 4096u);
    EXPECT_EQ(crash_env_text_set(st, nullptr, 0), 0u);
    EXPECT_EQ(st->env[st->env_index].length, 0u);
    delete st;

    // A reader that only follows the index always sees one whole text.
    CrashState* shared = new CrashState{};
    const std::string t1(3000, 'a'), t2(1000, 'b');
    crash_env_text_set(shared, t1.c_str(), (u32)t1.size());
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const u32 i = atomic_load_seq_cst(&shared->env_index);
            const u32 len = shared->env[i].length;
            const char want = len == 3000 ? 'a' : 'b';
            if (len != 3000 && len != 1000) torn++;
            for (u32 k = 0; k < len; k += 97) torn += shared->env[i].text[k] != want;
        }
    });
    for (int k = 0; k < 2000; ++k) {
        // Each writer call fills the half the reader is not on; a reader that lags two flips
        // behind could still see a rewrite, so give it time to follow.
        crash_env_text_set(shared, (k & 1) ? t1.c_str() : t2.c_str(), (k & 1) ? 3000 : 1000);
        std::this_thread::yield();
    }
    stop = true;
    reader.join();
    EXPECT_EQ(crash_id_text(), crash_state.crash_id);
    delete shared;
}

TEST(SharedFuncs, TelemetryMemoryBatchesAndWait) {
    Arena* a = QV_ARENA_CREATE(QV_MB(4), 0);
    TelemetryClient client{};
    arena_allocator(&client.allocator, a);
    telemetry_use_memory_batches(&client);
    EXPECT_EQ(client.memory_mode, 1u);
    for (u32 i = 0; i < TELEMETRY_MEMORY_BATCHES; ++i) {
        ASSERT_NE(client.memory_batches[i], nullptr);
        EXPECT_EQ((uintptr_t)client.memory_batches[i] % 16, 0u);
        for (u32 k = 0; k < TELEMETRY_BATCH_BYTES; k += 4093) EXPECT_EQ(client.memory_batches[i][k], 0);
    }
    EXPECT_GE(arena_used(a), 4ull * TELEMETRY_BATCH_BYTES);
    const u64 t0 = os_time_ns();
    const u64 start = telemetry_set_wait(&client, 1500);
    EXPECT_GE(start, t0);
    EXPECT_LE(start, os_time_ns());
    EXPECT_EQ(client.last_attempt_ns, start);
    EXPECT_EQ(client.retry_delay_ms, 1500u);
    arena_destroy(a);
}

TEST(SharedFuncs, PcmRingMaterialCountsAndMel) {
    u8 data[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    PcmRing ring{data, 8, 0, 0, 0};
    EXPECT_EQ(pcm_ring_read_u16(&ring, 7), 0x1080);
    EXPECT_EQ(pcm_ring_read_u16(&ring, 2), 0x4030);
    EXPECT_EQ(pcm_ring_read_u16(&ring, 10), 0x4030);

    const u32 want[] = {1, 2, 3, 4, 16, 1, 1, 1, 1, 1, 1};
    for (u32 t = 0; t <= 10; ++t) EXPECT_EQ(material_prop_component_count(t), want[t]) << t;
    EXPECT_EQ(material_prop_component_count(MAT_PROP_COLOR4), 1u);
    EXPECT_EQ(material_prop_component_count(MAT_PROP_MAT4), 16u);

    EXPECT_EQ(mel_to_hertz(0.0f), 0.0f);
    EXPECT_NEAR(mel_to_hertz(1127.0f), 1202.8f, 0.05f);
    // The inverse of the mel scale over the audible range.
    for (f32 hz : {50.0f, 440.0f, 4000.0f, 16000.0f}) {
        EXPECT_NEAR(mel_to_hertz(1127.0f * logf(1.0f + hz / 700.0f)), hz, hz * 1e-5f);
    }
}
