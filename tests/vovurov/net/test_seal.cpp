#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/os_env.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/net/seal.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/process_runs.h"
#include "tests/support/test_files.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_all(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Files beside the seal file whose names begin with its name and ".broken-".
int count_kept_aside(const std::string& seal) {
    const size_t slash = seal.rfind('/');
    const std::string dir = seal.substr(0, slash), base = seal.substr(slash + 1) + ".broken-";
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += strncmp(e->d_name, base.c_str(), base.size()) == 0;
        closedir(d);
    }
    return n;
}

struct SealTest : ::testing::Test {
    TestLaneScope lane;
    void SetUp() override {
        os_setenv("VOVUROV_TAG", "");
        path = test_seal_path();
        remove(path.c_str());
    }
    void TearDown() override { os_setenv("VOVUROV_TAG", ""); }
    // Loads a (new) key into a, has the service seal it as ABC#123 until expires and saves it: the
    // seal file's text.
    std::string sealed_file(TestService& service, VovurovSealState* a, u64 expires) {
        seal_load(a);
        service.seal(a, "ABC#123", expires);
        EXPECT_TRUE(seal_save(a));
        return read_all(path);
    }
    std::string path;
};

}  // namespace

TEST_F(SealTest, FirstLoadMakesAKeyAndSavesItForTheOwnerOnly) {
    TestLogCapture log;
    VovurovSealState a;
    seal_load(&a);
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "seal: a new key for this device"));
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "seal: unsealed until 0"));
    EXPECT_EQ(a.seal.seed.len, 64u);
    char pub[65];
    seal_hex_encode(a.public_key, 32, pub);
    EXPECT_STREQ(a.seal.pubkey.value, pub);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    log.clear();
    VovurovSealState b;
    seal_load(&b);
    EXPECT_FALSE(log.has(LOG_INFO, "vovurov", "seal: a new key for this device"));
    EXPECT_EQ(memcmp(a.public_key, b.public_key, 32), 0);
    EXPECT_EQ(memcmp(a.secret_key, b.secret_key, 64), 0);
}

TEST_F(SealTest, UnusableSeedMakesANewKeyAndKeepsTheOldFileAside) {
    TestService service;
    VovurovSealState a;
    seal_load(&a);
    service.seal(&a, "ABC#123", seal_time_now() + 3600);
    ASSERT_TRUE(seal_save(&a));
    const std::string good = read_all(path);

    struct Case {
        const char* what;
        std::string text;
    };
    std::string short_seed = good, upper_seed = good;
    short_seed.replace(short_seed.find(a.seal.seed.value), 64, std::string(a.seal.seed.value, 63));
    std::string upper = a.seal.seed.value;
    for (char& c : upper) c = (char)toupper(c);
    upper_seed.replace(upper_seed.find(a.seal.seed.value), 64, upper);
    const Case cases[] = {
        {"63 characters", short_seed},
        {"upper case", upper_seed},
        {"not a document", "this is not a seal\n"},
        {"torn inside the seed", good.substr(0, good.find(a.seal.seed.value) + 30)},
    };
    // A file torn after the seed keeps the key: the seed is the first field.
    write_all(path, good.substr(0, good.find(a.seal.pubkey.value)));
    {
        VovurovSealState torn;
        seal_load(&torn);
        EXPECT_EQ(memcmp(a.public_key, torn.public_key, 32), 0);
    }
    int kept = count_kept_aside(path);
    for (const Case& c : cases) {
        write_all(path, c.text);
        TestLogCapture log;
        VovurovSealState b;
        seal_load(&b);
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "seal: a new key for this device")) << c.what;
        EXPECT_NE(memcmp(a.public_key, b.public_key, 32), 0) << c.what;
        EXPECT_EQ(b.seal.tag.len, 0u) << c.what;
        EXPECT_EQ(b.seal.cert.len, 0u) << c.what;
        EXPECT_EQ(b.seal.expires, 0u) << c.what;
        EXPECT_EQ(log.count(LOG_WARN, "holds no usable key; kept as"), 1) << c.what;
        EXPECT_EQ(count_kept_aside(path), ++kept) << c.what;
        // The new identity was saved in the old one's place.
        VovurovSealState again;
        seal_load(&again);
        EXPECT_EQ(memcmp(again.public_key, b.public_key, 32), 0) << c.what;
    }
}

// A seal file whose key reads whole but whose other fields do not (cut inside the certificate or
// after the tag, a field name or value damaged, a tag that is no tag, a public key that is not the
// seed's) keeps the key, is kept aside whole with one WARN naming what was kept, and is never
// written over: the file saved in its place reads back whole.
TEST_F(SealTest, ASealNotReadWholeKeepsItsKeyAndIsKeptAsideInOneWarning) {
    TestService service;
    VovurovSealState a;
    const u64 expires = seal_time_now() + 3600;
    const std::string good = sealed_file(service, &a, expires);
    const size_t cert = good.find("cert "), tag = good.find("ABC#123"), pub = good.find(a.seal.pubkey.value);
    const size_t exp = good.find("expires " + std::to_string(expires));
    ASSERT_TRUE(cert != std::string::npos && tag != std::string::npos && pub != std::string::npos &&
                exp != std::string::npos)
        << good;
    auto replaced = [&](size_t at, size_t n, const std::string& with) {
        std::string t = good;
        return t.replace(at, n, with);
    };
    const struct {
        const char* what;
        std::string text;
        const char* kept;
        const char* lost;
    } cases[] = {
        {"cut inside the cert", good.substr(0, cert + 40), "seed, pubkey", "tag, cert, expires"},
        {"cut after the tag", good.substr(0, cert), "seed, pubkey", "tag, cert, expires"},
        {"a field name damaged", replaced(cert, 4, "cart"), "seed, pubkey", "tag, cert, expires"},
        {"a stray letter in expires", replaced(exp, 8 + std::to_string(expires).size(),
                                               "expires " + std::to_string(expires) + "q"),
         "seed, pubkey", "tag, cert, expires"},
        {"a tag holding an escape byte", replaced(tag, 7, "ABC\x1b#123"), "seed, pubkey", "tag, cert, expires"},
        {"a cert of 34 digits", replaced(cert + 6, 128, std::string(34, 'a')), "seed, pubkey", "tag, cert, expires"},
        {"a public key not the seed's", replaced(pub, 64, std::string(64, 'c')), "seed, tag, cert, expires", "pubkey"},
        {"cut inside the last number, without its line end", good.substr(0, exp + 8 + 4), "seed, pubkey",
         "tag, cert, expires"},
    };
    ASSERT_EQ(good.substr(good.size() - 1), "\n");
    ASSERT_EQ(good.find('\n', exp), good.size() - 1) << "expires is the last line";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.text, good);
        for (const std::string& p : test_paths_beginning(path + ".broken-")) remove(p.c_str());
        write_all(path, c.text);
        TestLogCapture log;
        VovurovSealState b;
        seal_load(&b);
        memcpy(b.service_key, service.public_key, 32);
        EXPECT_EQ(memcmp(a.public_key, b.public_key, 32), 0);
        const bool certified = std::string(c.lost) == "pubkey";
        EXPECT_EQ(seal_has_valid_cert(&b), certified);
        EXPECT_STREQ(b.seal.tag.value, certified ? "ABC#123" : "");
        EXPECT_EQ(b.seal.cert.len, certified ? 128u : 0u);
        EXPECT_EQ(b.seal.expires, certified ? expires : 0u);
        const std::vector<std::string> aside = test_paths_beginning(path + ".broken-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_all(aside[0]), c.text);
        EXPECT_EQ(log.count(LOG_WARN, "") + log.count(LOG_ERROR, ""), 1) << log.text();
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(SEAL_MSG_PARTLY_READ, path, aside[0], c.kept, c.lost)))
            << log.text();
        EXPECT_FALSE(log.has(LOG_INFO, "vovurov", "seal: a new key for this device"));
        EXPECT_EQ(log.text().find('\x1b'), std::string::npos);
        log.clear();
        VovurovSealState again;
        seal_load(&again);
        EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
        EXPECT_EQ(memcmp(&again.seal, &b.seal, sizeof b.seal), 0);
        EXPECT_EQ(test_paths_beginning(path + ".broken-").size(), 1u);
    }
    for (const std::string& p : test_paths_beginning(path + ".broken-")) remove(p.c_str());
    // The whole file loads without a word and stays as it was.
    write_all(path, good);
    TestLogCapture log;
    VovurovSealState whole;
    seal_load(&whole);
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();
    EXPECT_EQ(read_all(path), good);
    EXPECT_TRUE(test_paths_beginning(path + ".broken-").empty());
}

TEST_F(SealTest, TagVariableSelectsItsOwnFileAndKey) {
    os_setenv("VOVUROV_TAG", "ONE#111");
    const std::string p1 = test_seal_path();
    VovurovSealState a;
    seal_load(&a);
    os_setenv("VOVUROV_TAG", "TWO#222");
    const std::string p2 = test_seal_path();
    VovurovSealState b;
    seal_load(&b);
    EXPECT_NE(p1, p2);
    EXPECT_NE(p1.find("seal-ONE#111.qvt"), std::string::npos) << p1;
    EXPECT_NE(memcmp(a.public_key, b.public_key, 32), 0);
    // Anything but a tag names no file: the seal is the untagged one.
    for (const char* refused : {"ABCDEFGHIJABCDEFGHIJABCDEFGHIJX", "ABCDEFGHIJKLM#123", "ONE#011", "ONE#1111",
                                "one#111", "ONE 111", "ONE#111\x1b[2J", "../ONE#111", "x/../../escaped#123"}) {
        os_setenv("VOVUROV_TAG", refused);
        EXPECT_EQ(test_seal_path(), path) << refused;
        char buffer[32];
        EXPECT_FALSE(vovurov_tag_env(buffer, sizeof buffer)) << refused;
        EXPECT_STREQ(buffer, "") << refused;
    }
    remove(p1.c_str());
    remove(p2.c_str());
}

// A tag that climbs out of the data folder, with a folder there that its first step names, keeps the
// device's seed inside: the seal is the untagged one and nothing is written outside.
TEST_F(SealTest, ATagThatLeavesTheDataFolderWritesNothingOutsideIt) {
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::string parent = dir.substr(0, dir.rfind('/'));
    ASSERT_EQ(mkdir((dir + "/seal-x").c_str(), 0700), 0);
    const std::string outside = parent + "/escaped#123.qvt";
    remove(outside.c_str());
    ScopedEnv tag("VOVUROV_TAG", "x/../../escaped#123");
    TestLogCapture log;
    VovurovSealState s;
    seal_load(&s);
    EXPECT_FALSE(test_path_exists(outside));
    EXPECT_TRUE(test_path_exists(path));
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
    remove(outside.c_str());
    rmdir((dir + "/seal-x").c_str());
}

TEST(SealCert, VerifyTable) {
    TestService service;
    u8 key[32];
    memset(key, 7, sizeof key);
    const u64 now = 1'800'000'000;
    struct Case {
        const char* tag;
        u64 expires;
        int ok;
    };
    const Case cases[] = {
        {"A#100", now + 1, 1},           {"ABCDEFGHIJKL#999", now + 100, 1},
        {"AB#012", now + 100, 0},        {"ab#123", now + 100, 0},
        {"ABCDEFGHIJKLM#123", now + 100, 0}, {"AB#12", now + 100, 0},
        {"AB#1234", now + 100, 0},       {"A#100", now, 0},  // expiring now is expired
    };
    for (const Case& c : cases) {
        u8 sig[64];
        service.sign(c.tag, key, c.expires, sig);
        EXPECT_EQ((int)seal_cert_verify_at(c.tag, key, c.expires, sig, service.public_key, now), c.ok) << c.tag;
    }
    u8 sig[64];
    service.sign("ABC#123", key, now + 10, sig);
    EXPECT_TRUE(seal_cert_verify_at("ABC#123", key, now + 10, sig, service.public_key, now));
    u8 other_key[32];
    memcpy(other_key, key, 32);
    other_key[0] ^= 1;
    EXPECT_FALSE(seal_cert_verify_at("ABC#123", other_key, now + 10, sig, service.public_key, now));
    EXPECT_FALSE(seal_cert_verify_at("ABC#124", key, now + 10, sig, service.public_key, now));
    EXPECT_FALSE(seal_cert_verify_at("ABC#123", key, now + 11, sig, service.public_key, now));
    static const u8 no_service[32] = {};
    EXPECT_FALSE(seal_cert_verify_at("ABC#123", key, now + 10, sig, no_service, now));
}

TEST(SealCert, MessageLayout) {
    u8 key[32];
    for (int i = 0; i < 32; i++) key[i] = (u8)(i + 1);
    u8 msg[SEAL_CERT_MESSAGE_SIZE];
    seal_cert_message(msg, "A#100", key, 0x0102030405060708ull);
    EXPECT_EQ(memcmp(msg, "VXSEAL1A#100", 12), 0);
    for (int i = 12; i < 23; i++) EXPECT_EQ(msg[i], 0) << i;  // 11 zero bytes after a 5-character tag
    EXPECT_EQ(memcmp(msg + 23, key, 32), 0);
    const u8 expires[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(memcmp(msg + 55, expires, 8), 0);
}

TEST(SealCert, HexRules) {
    u8 out[2] = {0, 0};
    EXPECT_TRUE(seal_hex_decode("0aff", out, 2));
    EXPECT_EQ(out[0], 0x0a);
    EXPECT_EQ(out[1], 0xff);
    EXPECT_FALSE(seal_hex_decode("0aFF", out, 2));  // upper case is refused
    EXPECT_FALSE(seal_hex_decode("0a", out, 2));
    char text[5];
    const u8 in[2] = {0xbe, 0x01};
    seal_hex_encode(in, 2, text);
    EXPECT_STREQ(text, "be01");
}

TEST_F(SealTest, ValidCertificateAndItsFaults) {
    TestService service;
    VovurovSealState s;
    seal_load(&s);
    EXPECT_FALSE(seal_has_valid_cert(&s));
    service.seal(&s, "ABC#123", seal_time_now() + 3600);
    EXPECT_TRUE(seal_has_valid_cert(&s));
    VovurovSealState upper = s;
    upper.seal.cert.value[5] = upper.seal.cert.value[5] >= 'a' ? 'A' : 'B';
    upper.seal.cert.value[5] = 'A';
    EXPECT_FALSE(seal_has_valid_cert(&upper));
    VovurovSealState expired = s;
    service.seal(&expired, "ABC#123", seal_time_now() - 1);
    EXPECT_FALSE(seal_has_valid_cert(&expired));
    VovurovSealState no_tag = s;
    no_tag.seal.tag.len = 0;
    EXPECT_FALSE(seal_has_valid_cert(&no_tag));
}

TEST_F(SealTest, ApplyCertificateFromTheService) {
    TestService service;
    VovurovSealState s;
    seal_load(&s);
    memcpy(s.service_key, service.public_key, 32);
    const u64 expires = seal_time_now() + 7 * 86400;
    u8 sig[64];
    service.sign("NEW#456", s.public_key, expires, sig);
    char cert[129];
    seal_hex_encode(sig, 64, cert);

    VovurovSealReply reply = {};
    reply.state = "sealed";
    reply.tag = "NEW#456";
    reply.cert = cert;
    reply.expires = expires;
    {
        TestLogCapture log;
        seal_apply_cert(&s, &reply);
        EXPECT_EQ(s.state, SEAL_STATE_SEALED);
        EXPECT_TRUE(s.just_sealed);
        EXPECT_STREQ(s.seal.tag.value, "NEW#456");
        EXPECT_TRUE(seal_has_valid_cert(&s));
        EXPECT_EQ(log.count(LOG_INFO, "seal: sealed as NEW#456 until"), 1);
    }
    VovurovSealState reloaded;
    seal_load(&reloaded);
    EXPECT_STREQ(reloaded.seal.tag.value, "NEW#456");
    EXPECT_EQ(reloaded.seal.expires, expires);
    EXPECT_STREQ(reloaded.seal.cert.value, cert);

    // A certificate for another key is refused and the previous one stays.
    u8 other[32];
    memset(other, 3, sizeof other);
    service.sign("BAD#456", other, expires, sig);
    char bad[129];
    seal_hex_encode(sig, 64, bad);
    VovurovSealReply wrong = reply;
    wrong.tag = "BAD#456";
    wrong.cert = bad;
    TestLogCapture log;
    s.state = SEAL_STATE_RENEWING;
    seal_apply_cert(&s, &wrong);
    EXPECT_EQ(s.state, SEAL_STATE_FAILED);
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", "seal: invalid certificate from the Worker"));
    EXPECT_STREQ(s.seal.tag.value, "NEW#456");
    // No tag, or a certificate of the wrong length: failed without a log.
    log.clear();
    VovurovSealReply short_cert = reply;
    short_cert.cert = "abcd";
    s.state = SEAL_STATE_RENEWING;
    seal_apply_cert(&s, &short_cert);
    EXPECT_EQ(s.state, SEAL_STATE_FAILED);
    EXPECT_EQ(log.count(), 0u);
}

// The service key may come from the environment, so that one build trusts a LAN's own identity
// service; anything but 64 lowercase hexadecimal digits there is refused with one warning.
TEST_F(SealTest, ServiceKeyFromTheEnvironment) {
    VovurovSealState built;
    {
        ScopedEnv unset("VOVUROV_SEAL_SERVICE_KEY", nullptr);
        TestLogCapture log;
        seal_load(&built);
        EXPECT_EQ(log.count(LOG_WARN, "VOVUROV_SEAL_SERVICE_KEY"), 0);
    }
    TestService service;
    char key[65];
    seal_hex_encode(service.public_key, 32, key);
    {
        ScopedEnv env("VOVUROV_SEAL_SERVICE_KEY", key);
        TestLogCapture log;
        VovurovSealState s;
        seal_load(&s);
        EXPECT_EQ(memcmp(s.service_key, service.public_key, 32), 0);
        EXPECT_EQ(log.count(LOG_WARN, "VOVUROV_SEAL_SERVICE_KEY"), 0);
        // A certificate of that service now verifies, and still does after the next start.
        service.seal(&s, "LAN#123", seal_time_now() + 3600);
        ASSERT_TRUE(seal_save(&s));
        VovurovSealState again;
        seal_load(&again);
        EXPECT_TRUE(seal_has_valid_cert(&again));
    }

    std::string upper = key, odd = key;
    for (char& c : upper) c = (char)toupper(c);
    odd[40] = 'g';
    const std::string bad[] = {
        std::string(key, 63),                      // a digit short
        std::string(key) + "0",                    // a digit over
        upper,                                     // upper-case digits
        odd,                                       // not a hexadecimal digit
        " " + std::string(key, 63),                // a blank in front
        std::string(key) + std::string(400, 'a'),  // far too long
        std::string(1024, 'a'),                    // past what the reader takes
    };
    for (const std::string& value : bad) {
        ScopedEnv env("VOVUROV_SEAL_SERVICE_KEY", value.c_str());
        TestLogCapture log;
        VovurovSealState s;
        seal_load(&s);
        EXPECT_EQ(memcmp(s.service_key, built.service_key, 32), 0) << value;
        EXPECT_EQ(log.count(LOG_WARN, "VOVUROV_SEAL_SERVICE_KEY"), 1) << value;
        // A secret: its length is said, never a character of it.
        const bool too_long = value.size() > 1023;
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov",
                            qv_test_msg(OS_SETTING_MSG_SECRET_REFUSED, "VOVUROV_SEAL_SERVICE_KEY", (u32)value.size(),
                                        too_long ? "at most 1023 characters" : "64 lowercase hexadecimal digits",
                                        "the built-in key")))
            << log.text();
        EXPECT_EQ(log.text().find(value.substr(1, 16)), std::string::npos) << log.text();
        // The certificate sealed above does not verify under the build's key (an empty one in a
        // default build), so a malformed setting never lets it through.
        if (memcmp(built.service_key, service.public_key, 32) != 0) {
            EXPECT_FALSE(seal_has_valid_cert(&s)) << value;
        }
    }
}

TEST_F(SealTest, ProofsAreCheckedAndNeverTakenTwice) {
    TestService service;
    VovurovSealState sender, receiver;
    seal_load(&sender);
    seal_load(&receiver);  // same file: a second device stands in with its own key below
    u8 seed[32];
    memset(seed, 0x42, sizeof seed);
    ed25519_key_from_seed(sender.secret_key, sender.public_key, seed);
    const u64 now = seal_time_now();
    service.seal(&sender, "ABC#123", now + 3600);
    memcpy(receiver.service_key, service.public_key, 32);

    const u8 message[30] = {'V', 'X', 'N', 'P', 6, 1, 9, 9};
    u8 proof[SEAL_PROOF_SIZE];
    seal_write_proof_at(&sender, proof, message, sizeof message, now);
    SealProof p;
    seal_proof_read(&p, proof);
    EXPECT_EQ(memcmp(p.public_key, sender.public_key, 32), 0);
    EXPECT_EQ(p.expires, now + 3600);
    EXPECT_EQ(p.time, now);

    struct Case {
        const char* what;
        int byte;            // proof byte flipped, -1 none
        const char* tag;     // expected tag
        int key_differs;     // expected key other than the sender's
        i64 clock_offset;    // receiver's clock minus the proof's time
        int ok;
    };
    const Case cases[] = {
        {"signature byte", 150, "ABC#123", 0, 0, 0},
        {"certificate byte", 60, "ABC#123", 0, 0, 0},
        {"time byte", 104, "ABC#123", 0, 0, 0},
        {"other tag", -1, "ABD#123", 0, 0, 0},
        {"other key", -1, "ABC#123", 1, 0, 0},
        {"121 s late", -1, "ABC#123", 0, 121, 0},
        {"121 s early", -1, "ABC#123", 0, -121, 0},
    };
    for (const Case& c : cases) {
        u8 bytes[SEAL_PROOF_SIZE];
        memcpy(bytes, proof, sizeof bytes);
        if (c.byte >= 0) bytes[c.byte] ^= 1;
        u8 key[32];
        memcpy(key, sender.public_key, 32);
        if (c.key_differs) key[31] ^= 1;
        EXPECT_FALSE(seal_proof_accept(&receiver, bytes, message, sizeof message, c.tag, key, now + c.clock_offset))
            << c.what;
    }
    u8 changed[30];
    memcpy(changed, message, sizeof changed);
    changed[29] = 1;
    EXPECT_FALSE(seal_proof_accept(&receiver, proof, changed, sizeof changed, "ABC#123", sender.public_key, now));
    // Exactly 120 s away passes; the same proof again is a replay.
    EXPECT_TRUE(seal_proof_accept(&receiver, proof, message, sizeof message, "ABC#123", sender.public_key, now + 120));
    EXPECT_FALSE(seal_proof_accept(&receiver, proof, message, sizeof message, "ABC#123", sender.public_key, now));
    // A fresh proof of the same message a second later is new.
    u8 later[SEAL_PROOF_SIZE];
    seal_write_proof_at(&sender, later, message, sizeof message, now + 1);
    EXPECT_TRUE(seal_proof_accept(&receiver, later, message, sizeof message, "ABC#123", sender.public_key, now));
    // An expired certificate makes every proof fail.
    VovurovSealState lapsed = sender;
    service.seal(&lapsed, "ABC#123", now - 1);
    seal_write_proof_at(&lapsed, later, message, sizeof message, now);
    EXPECT_FALSE(seal_proof_accept(&receiver, later, message, sizeof message, "ABC#123", sender.public_key, now));
}

TEST(SealProofMemory, ManyProofsInsideTheWindowStayRefused) {
    TestLaneScope lane;
    TestService service;
    VovurovSealState sender = {}, receiver = {};
    u8 seed[32];
    memset(seed, 0x11, sizeof seed);
    ed25519_key_from_seed(sender.secret_key, sender.public_key, seed);
    const u64 now = 1'800'000'000;
    memcpy(sender.service_key, service.public_key, 32);
    memcpy(receiver.service_key, service.public_key, 32);
    u8 sig[64];
    service.sign("ABC#123", sender.public_key, now + 3600, sig);
    strcpy(sender.seal.tag.value, "ABC#123");
    sender.seal.tag.len = 7;
    seal_hex_encode(sig, 64, sender.seal.cert.value);
    sender.seal.cert.len = 128;
    sender.seal.expires = now + 3600;
    // More proofs than are remembered: the newest ones stay refused as replays.
    std::vector<std::array<u8, SEAL_PROOF_SIZE>> proofs(SEAL_PROOF_SEEN_MAX + 8);
    for (u32 i = 0; i < proofs.size(); i++) {
        const u8 msg[4] = {(u8)i, 0, 0, 0};
        seal_write_proof_at(&sender, proofs[i].data(), msg, 4, now - 100 + i);
        ASSERT_TRUE(seal_proof_accept(&receiver, proofs[i].data(), msg, 4, "ABC#123", sender.public_key, now)) << i;
    }
    for (u32 i = 8; i < proofs.size(); i++) {
        const u8 msg[4] = {(u8)i, 0, 0, 0};
        EXPECT_FALSE(seal_proof_accept(&receiver, proofs[i].data(), msg, 4, "ABC#123", sender.public_key, now)) << i;
    }
}

// A hand-edited seal file may hold its lines in any order and set a field twice (the last line
// stands): the key and the certificate are kept without a word, nothing is moved aside.
TEST_F(SealTest, LinesMovedOrSetTwiceKeepTheKeyAndTheCertificate) {
    TestService service;
    VovurovSealState a;
    const u64 expires = seal_time_now() + 3600;
    const std::string good = sealed_file(service, &a, expires);
    auto line_of = [&](const char* key) {
        const size_t at = good.find(std::string("\n") + key + " ") + 1;
        return good.substr(at, good.find('\n', at) + 1 - at);
    };
    const std::string seed = line_of("seed"), cert = line_of("cert"), tag = line_of("tag");
    ASSERT_TRUE(!seed.empty() && !cert.empty() && !tag.empty()) << good;
    std::string cert_first = good, tag_last = good, expires_twice = good;
    cert_first.erase(cert_first.find(cert), cert.size());
    cert_first.insert(cert_first.find(seed), cert);
    tag_last.erase(tag_last.find(tag), tag.size());
    tag_last += tag;
    expires_twice.insert(expires_twice.find("expires "), "expires 5\n");
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"the certificate before the seed", cert_first},
        {"the tag last", tag_last},
        {"the expiry set twice, the last standing", expires_twice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.text, good);
        write_all(path, c.text);
        TestLogCapture log;
        VovurovSealState b;
        seal_load(&b);
        memcpy(b.service_key, service.public_key, 32);
        EXPECT_EQ(memcmp(a.public_key, b.public_key, 32), 0);
        EXPECT_TRUE(seal_has_valid_cert(&b));
        EXPECT_EQ(b.seal.expires, expires);
        EXPECT_EQ(log.count(LOG_WARN, "") + log.count(LOG_ERROR, ""), 0) << log.text();
        EXPECT_EQ(count_kept_aside(path), 0);
        EXPECT_EQ(read_all(path), good);  // saved again in the writer's order
    }
}

// An empty seal file (a torn write) held a key that is gone: that is warned, once, beside the new
// key's INFO; there is nothing to keep aside.
TEST_F(SealTest, AnEmptySealFileSaysTheOldKeyIsGone) {
    write_all(path, "");
    TestLogCapture log;
    VovurovSealState b;
    seal_load(&b);
    EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(SEAL_MSG_EMPTY, path))) << log.text();
    EXPECT_EQ(log.count(LOG_WARN, "") + log.count(LOG_ERROR, ""), 1) << log.text();
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "seal: a new key for this device"));
    EXPECT_EQ(count_kept_aside(path), 0);
    EXPECT_EQ(b.seal.seed.len, 64u);
}

// Games started together on one damaged seal file take turns on it: the first keeps it aside and
// saves a new key, every other one reads that save whole and takes the same key; no fresh save is
// ever moved aside as a damaged file.
TEST_F(SealTest, GamesStartedTogetherOnADamagedFileShareOneNewKey) {
    constexpr int kRuns = 6;
    write_all(path, "type VovurovSeal\nversion 1\n---\nseed \"0123\"\n");
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    const int started = test_processes_together(
        kRuns, [&](int) { close(keys[0]); },
        [&](int) {
            VovurovSealState s;
            seal_load(&s);
            char hex[65];
            seal_hex_encode(s.public_key, 32, hex);
            return write(keys[1], hex, 64) == 64 ? 0 : 1;  // one write below the pipe's atomic size
        });
    close(keys[1]);
    ASSERT_EQ(started, kRuns);
    std::string all;
    char buffer[64 * kRuns];
    for (ssize_t n; (n = read(keys[0], buffer, sizeof buffer)) > 0;) all.append(buffer, (size_t)n);
    close(keys[0]);
    ASSERT_EQ(all.size(), (size_t)(64 * kRuns));
    std::set<std::string> distinct;
    for (int i = 0; i < kRuns; i++) distinct.insert(all.substr((size_t)i * 64, 64));
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(count_kept_aside(path), 1);
    VovurovSealState after;
    seal_load(&after);
    char hex[65];
    seal_hex_encode(after.public_key, 32, hex);
    EXPECT_EQ(std::string(hex), *distinct.begin());
}
