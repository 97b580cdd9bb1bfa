/*
 * Checks that the telemetry ids are 64-bit FNV-1a hashes over a prefixed text and that the build
 * constants hold fixed values. The expected numbers come from a second hash written here, so a
 * changed prefix or algorithm in the library fails the comparison.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "qv/src/lib/build_info.h"
#include "qv/src/os/os_init.h"

static u64 fnv(const std::string& s) {
    u64 h = 0xcbf29ce484222325ull;
    // The unsigned type matters: a signed char above 0x7F would sign-extend and flip the upper 56
    // bits of h.
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

TEST(BuildInfo, MachineIdHashesTheSystemMachineId) {
    char guid[129];
    const u32 n = os_machine_guid(guid, sizeof guid);
    const u64 want = fnv(std::string("qv-telemetry-v1:") + (n ? std::string(guid, n) : std::string("unknown")));
    EXPECT_EQ(telemetry_machine_id(), want);
    EXPECT_EQ(telemetry_machine_id(), telemetry_machine_id());
    EXPECT_EQ(telemetry_machine_hash("unknown", 7), fnv("qv-telemetry-v1:unknown"));
    char hex[17];
    telemetry_machine_id_hex(hex);
    char expect[17];
    snprintf(expect, sizeof expect, "%016llx", (unsigned long long)want);
    EXPECT_STREQ(hex, expect);
}

TEST(BuildInfo, IdentityHashes) {
    EXPECT_EQ(telemetry_product_id(""), 0u);
    EXPECT_EQ(telemetry_product_id(nullptr), 0u);
    EXPECT_EQ(telemetry_project_hash(""), 0u);
    EXPECT_EQ(telemetry_product_id("vovurov"), fnv("qv-product-v1:vovurov"));
    EXPECT_EQ(telemetry_project_hash("vovurov"), fnv("qv-project-v1:vovurov"));
    EXPECT_EQ(build_project_hash(), telemetry_project_hash("vovurov"));
    EXPECT_NE(build_project_hash(), 0u);
}

TEST(BuildInfo, PutTextAndConstants) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    // From offset 1, "ab" and its terminator fill bytes 1 to 3, exactly the room left. "abc" would
    // need a fifth byte, so it is refused before buf[1] changes.
    EXPECT_TRUE(telemetry_put_text(buf, 4, 1, "ab"));
    EXPECT_EQ(std::string(buf + 1), "ab");
    memset(buf, 'x', 4);
    EXPECT_FALSE(telemetry_put_text(buf, 4, 1, "abc"));
    EXPECT_EQ(buf[1], 'x');
    EXPECT_STREQ(build_engine_version(), "0.6.0.002-beta");
    EXPECT_STREQ(build_bundle_id(), "");
    EXPECT_STREQ(build_game_title(), "");
    EXPECT_EQ(build_telemetry_off(), 0);
}
