// wyhash (final version 4) against the values its authors publish.
#include <gtest/gtest.h>
#include <string.h>

#include "qv/src/lib/wyhash.h"

// The algorithm's published test vectors (message i hashed with seed i).
TEST(Wyhash, PublishedVectors) {
    const struct {
        const char* text;
        u64 hash;
    } v[] = {
        {"", 0x0409638ee2bde459ull},
        {"a", 0xa8412d091b5fe0a9ull},
        {"abc", 0x32dd92e4b2915153ull},
        {"message digest", 0x8619124089a3a16bull},
        {"abcdefghijklmnopqrstuvwxyz", 0x7a43afb61d7f5f40ull},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 0xff42329b90e50d58ull},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", 0xc39cab13b115aad3ull},
    };
    for (u64 i = 0; i < sizeof v / sizeof v[0]; i++) {
        EXPECT_EQ(wyhash(v[i].text, strlen(v[i].text), i), v[i].hash) << v[i].text;
    }
}
