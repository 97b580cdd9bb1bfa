/*
 * Parses crash records from text and checks the resulting view, from single integers up to whole,
 * truncated and oversized records. A record opens with the qvcrash key and continues with one key
 * per line, and the log tail is taken by byte count instead. Absent, odd or excess input leads to
 * defaults and bounded counts, while a wrong first key makes the parse fail. The last test covers
 * the names given to exception codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv/src/lib/crash_record.h"
#include "qv/src/lib/memory.h"

namespace {

// Keeps the record text next to the view parsed from it, so the bytes stay alive as long as the
// view. The destructor frees the arena, so build instances in place and do not copy them.
struct Parsed {
    std::string text;
    Arena* arena;
    Allocator allocator;
    CrashRecordView view;
    bool ok;
    explicit Parsed(std::string t) : text(std::move(t)) {
        arena = arena_create_raw(16ull << 20, 1 << 16);
        arena_allocator(&allocator, arena);
        // Empty text is passed as a null pointer with length 0, so that case is covered as well.
        ok = crash_record_parse(String{text.empty() ? nullptr : text.data(), (u32)text.size()}, &allocator, &view);
    }
    ~Parsed() { arena_destroy(arena); }
    // Building a std::string from a null pointer is undefined, so an absent field is turned into
    // an empty string first.
    static std::string s(String v) { return std::string(v.value ? v.value : "", v.len); }
};

}  // namespace

TEST(CrashRecord, IntegerRule) {
    // Parsing stops at the first character that does not fit and keeps what it has: "12ab" gives
    // 12 and "0x1g" gives 1. Hex needs the prefix at the very start, so "-0x10" is read as decimal
    // and stops at the x with 0. No digits at all also gives 0, which makes a bad number look like
    // a real zero.
    struct Case {
        const char* text;
        i64 value;
    } cases[] = {
        {"", 0},     {"-", 0},         {"7", 7},         {"-5", -5},         {"0x", 0},      {"0x1f", 31},
        {"0XFF", 255}, {"-12", -12},   {"12ab", 12},     {"0x1g", 1},        {"x12", 0},     {"-0x10", 0},
        {"3221225477", 3221225477ll},  {"0x7fffffffffffffff", 0x7fffffffffffffffll},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crash_parse_int(String{(char*)c.text, (u32)strlen(c.text)}), c.value) << c.text;
    }
}

TEST(CrashRecord, ParsesEveryFieldOfAWholeRecord) {
    Parsed p(
        "qvcrash 1\nid 0123456789abcdef0123456789abcdef\ntime_ms 1765000000000\nuptime_ms 1234\nplatform linux\n"
        "arch x86_64\npid 99\nexe /opt/game/vovurov\nlog_file /home/a/logs/session.log\napp_kind game_dev\n"
        "build_kind dev\napp_version 1.2\nengine_version 0.6.0.002-beta\ncli_version 3\nproject_hash 00ff\n"
        "thread 0x1a\nlane 2\nsignal 3221225477\nsignal_name EXCEPTION_ACCESS_VIOLATION\ncode 0\nfault_addr 0x10\n"
        "reg rax 0x1\nframe 0x401000\nframe 0x402000\nmodule 0x1000 0x2000 - C:\\Program Files\\x.dll\n"
        "module 0x400000 0x10000 0a0b /opt/game/vovurov\nlog_tail 5\na\nb\nc\nend\n");
    ASSERT_TRUE(p.ok);
    const CrashRecordView& v = p.view;
    EXPECT_EQ(v.version, 1u);
    EXPECT_EQ(Parsed::s(v.id), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(v.time_ms, 1765000000000ull);
    EXPECT_EQ(v.uptime_ms, 1234u);
    EXPECT_EQ(Parsed::s(v.platform), "linux");
    EXPECT_EQ(Parsed::s(v.exe), "/opt/game/vovurov");
    EXPECT_EQ(Parsed::s(v.log_file), "/home/a/logs/session.log");
    EXPECT_EQ(Parsed::s(v.app_kind), "game_dev");
    EXPECT_EQ(Parsed::s(v.engine_version), "0.6.0.002-beta");
    EXPECT_EQ(Parsed::s(v.cli_version), "3");
    // This key is hex without a 0x prefix, so 00ff is 255; the general integer rule would give 0
    // for it.
    EXPECT_EQ(v.project_hash, 255u);
    EXPECT_EQ(v.lane, 2);
    // The record holds the code in decimal: 3221225477 is 0xC0000005, which is above the signed
    // 32-bit range.
    EXPECT_EQ(v.signal, 0xC0000005u);
    EXPECT_EQ(Parsed::s(v.signal_name), "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(v.fault_addr, 0x10u);
    ASSERT_EQ(v.frame_count, 2u);
    EXPECT_EQ(v.frames[1], 0x402000u);
    ASSERT_EQ(v.module_count, 2u);
    EXPECT_EQ(v.modules[0].base, 0x1000u);
    EXPECT_EQ(v.modules[0].size, 0x2000u);
    // A "-" in the build id column means there is none and keeps the columns in place for the
    // path.
    EXPECT_EQ(v.modules[0].build_id.len, 0u);
    // The path takes the rest of the line, so the space in "Program Files" does not cut it.
    EXPECT_EQ(Parsed::s(v.modules[0].path), "C:\\Program Files\\x.dll");
    EXPECT_EQ(Parsed::s(v.modules[1].build_id), "0a0b");
    // Line feeds inside the tail are not line ends.
    EXPECT_EQ(Parsed::s(v.log_tail), "a\nb\nc");
    EXPECT_EQ(v.has_end, 1u);
}

TEST(CrashRecord, EdgeCasesOfOutsideText) {
    // Not a record: empty text, another first key.
    EXPECT_FALSE(Parsed("").ok);
    EXPECT_FALSE(Parsed("qvcrashx 1\nend\n").ok);
    EXPECT_FALSE(Parsed("id x\nqvcrash 1\n").ok);

    // First line without a space: version 0; no lane line: -1.
    Parsed bare("qvcrash");
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.view.version, 0u);
    // Lane 0 would be a plausible number, so a missing line has to be told apart by -1.
    EXPECT_EQ(bare.view.lane, -1);
    EXPECT_EQ(bare.view.has_end, 0u);

    Parsed lane("qvcrash 1\nlane -1\nproject_hash FF33\nsignal_name a\nsignal_name b c\n");
    EXPECT_EQ(lane.view.lane, -1);
    EXPECT_EQ(lane.view.project_hash, 0u);  // uppercase digits are not this key's hex
    EXPECT_EQ(Parsed::s(lane.view.signal_name), "b c");  // the later line wins

    // "end" ends the parse: frames after it are not counted.
    Parsed ended("qvcrash 1\nframe 0x1\nend\nframe 0x2\n");
    EXPECT_EQ(ended.view.frame_count, 1u);
    EXPECT_EQ(ended.view.has_end, 1u);

    // A truncated record: the tail takes what is there, no end, nothing read past the text.
    Parsed cut("qvcrash 1\nframe 0x5\nmodule 0x1 0x2\nlog_tail 100\nabc");
    ASSERT_TRUE(cut.ok);
    // The line announces 100 bytes but 3 follow, so the length is clamped to the text that is
    // left.
    EXPECT_EQ(Parsed::s(cut.view.log_tail), "abc");
    EXPECT_EQ(cut.view.has_end, 0u);
    ASSERT_EQ(cut.view.module_count, 1u);
    EXPECT_EQ(cut.view.modules[0].size, 2u);
    EXPECT_EQ(cut.view.modules[0].path.len, 0u);

    // Counts are bounded: a record cannot make the reader keep more than the writer ever writes.
    std::string many = "qvcrash 1\n";
    // The loop puts decimal digits behind 0x, so entry 255 is written as 0x256 and reads back as
    // that hex value.
    for (int i = 0; i < 300; i++) many += "frame 0x" + std::to_string(i + 1) + "\n";
    for (int i = 0; i < 2100; i++) many += "module 0x1 0x1 - m\n";
    Parsed big(many);
    EXPECT_EQ(big.view.frame_count, CRASH_MAX_FRAMES);
    // The early entries survive and the surplus at the end is dropped, which keeps the frames
    // nearest the start of the list.
    EXPECT_EQ(big.view.frames[255], 0x256u);
    EXPECT_EQ(big.view.module_count, CRASH_MAX_MODULES);
}

TEST(CrashRecord, ExceptionNames) {
    EXPECT_STREQ(crash_exception_name(0xC0000005u), "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_STREQ(crash_exception_name(0xC0000374u), "STATUS_HEAP_CORRUPTION");
    EXPECT_STREQ(crash_exception_name(0x40000015u), "SIGABRT");
    // An unlisted code still gets a usable text, so a caller need not handle null here.
    EXPECT_STREQ(crash_exception_name(0x12345u), "EXCEPTION");
    EXPECT_STREQ(crash_exception_short_name(0xC00000FDu), "STACK_OVERFLOW");
    EXPECT_STREQ(crash_exception_short_name(0xC0000025u), "NONCONTINUABLE_EXCEPTION");
    // The two functions do not cover the same codes: 0xC0000374 has a full name above but falls to
    // the default in the short form.
    EXPECT_STREQ(crash_exception_short_name(0xC0000374u), "UNKNOWN_EXCEPTION");
}
