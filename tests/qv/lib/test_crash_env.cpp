/*
 * Follows crash data from the environment block written ahead of a crash to the record that is
 * later parsed, symbolized and scrubbed. The block is a run of "key value" lines whose order is
 * compared exactly, and it is also checked after being installed in the global crash_state.
 * Symbolizing turns frame addresses into module names with offsets and hashes them into a
 * signature. Scrubbing shortens home directories in place and corrects the log tail's byte count.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qv/src/lib/build_info.h"
#include "qv/src/lib/crash_env.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/crash_handler.h"
#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_init.h"
#include "tests/support/lane_context.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"
#include "tests/support/test_arena.h"

namespace {

// The text lives in an arena that dies with this call, so it is copied into a std::string first.
std::string block(const BuildEnvInfo& b, const AppEnvInfo& a) {
    TestArena mem(16ull << 20);
    const String s = crash_env_block_write(&b, &a, &mem.allocator);
    return std::string(s.value, s.len);
}

}  // namespace

TEST(CrashEnv, BlockLinesInOrder) {
    os_init();
    TestLaneScope lane;
    AppEnvInfo app = {};
    app.app_kind = 2;
    app.app_version = "1.4";
    // An empty text drops its whole line: no engine_version line appears in the expected block.
    app.engine_version = "";
    // The tab comes out as a space, so a value cannot bring in control characters that disturb the
    // line format.
    app.game_title = "Vo\tvurov";
    app.gpu_vendor = "Mesa";
    BuildEnvInfo build = {};
    build.build_kind = 1;
    build.engine_revision = 0xabcdef;
    build.session_id = 0x1234;
    build.machine_id = 0xff;
    const OsSystemInfo* os = os_system_info();
    const OsCpuTopology* cpu = os_cpu_info();
    char project[17];
    // app.project_hash is still 0 here, and in that case the block falls back to the hash of the
    // build.
    snprintf(project, sizeof project, "%016llx", (unsigned long long)build_project_hash());
    std::string want = "app_kind game_dev\nbuild_kind test\napp_version 1.4\nengine_sha 0000000000abcdef\n"
                       "session 0000000000001234\nmachine 00000000000000ff\nproject_hash " +
                       std::string(project) + "\ngame_title Vo vurov\n";
    if (os->os_name[0]) want += "os_name " + std::string(os->os_name) + "\n";
    if (os->os_version[0]) want += "os_version " + std::string(os->os_version) + "\n";
    if (cpu->name[0]) want += "cpu " + std::string(cpu->name) + "\n";
    want += "cpu_cores " + std::to_string(cpu->lp_count) + "\nram_mb " + std::to_string(os->ram_bytes >> 20) +
            "\ngpu_vendor Mesa\n";
    EXPECT_EQ(block(build, app), want);

    app = {};
    app.app_kind = 7;
    // A hash that is not 0 takes precedence over the build's own.
    app.project_hash = 0x42;
    build = {};
    build.build_kind = 3;
    const std::string unknown = block(build, app);
    // rfind with position 0 tests for a prefix. Kinds outside the known range print as "unknown",
    // and the revision line stays even when the value is 0.
    EXPECT_EQ(unknown.rfind("app_kind unknown\nbuild_kind unknown\nengine_sha 0000000000000000\n", 0), 0u);
    EXPECT_NE(unknown.find("\nproject_hash 0000000000000042\n"), std::string::npos);

    // The block reaches the records' environment text.
    crash_set_env_block(&build, &app);
    // There are two text buffers, and the lowest bit of env_index picks the one in force.
    const CrashEnvText& env = crash_state.env[crash_state.env_index & 1];
    EXPECT_EQ(std::string(env.text, env.length), unknown);
}

TEST(CrashEnv, PrepareDirArmsOnThePendingFolderOfTheDiagnosticsRoot) {
    // Arming is once per process: it is tried in a child.
    const std::string root = qv_test_local_data_dir() + "/qv/crashes/pending";
    const pid_t pid = fork();
    if (pid == 0) {
        // The child compares against its own copy of crash_state, so the parent's remains unarmed.
        // last.qvcrash sits one level above the pending folder, and the path keeps the literal
        // "/.." part.
        const bool ok = crash_report_prepare_dir() && std::string(crash_state.directory) == root &&
                        std::string(crash_state.final_path) == root + "/" + crash_state.crash_id + ".qvcrash" &&
                        std::string(crash_state.last_path) == root + "/../last.qvcrash";
        // _exit skips exit handlers and stream flushing, which belong to the parent's test run.
        // The result travels back as the exit code.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Memory is not shared after fork but the file system is, so the parent can confirm the folder
    // the child made.
    EXPECT_TRUE(test_is_dir(root));
}

TEST(CrashEnv, SystemModules) {
    struct Case {
        const char* path;
        bool system;
    } cases[] = {
        {"", true},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", true},
        {"/LIB64/ld-linux-x86-64.so.2", true},
        {"C:\\Windows\\System32\\ntdll.dll", true},
        {"[vdso]", true},
        {"[vdsoo]", false},
        {"/opt/game/vovurov", false},
        {"/usr/local/lib/libx.so", false},
        {"/windows", false},
    };
    // The rule ignores case, as /LIB64 shows, and treats an empty path as system. Directories must
    // match in full: /usr/local/lib is not /usr/lib, "[vdso]" must be the whole text, and a bare
    // "/windows" is not enough.
    for (const Case& c : cases) EXPECT_EQ(crash_is_system_module(c.path, (u32)strlen(c.path)), c.system) << c.path;
}

TEST(CrashEnv, SymbolizeNamesTheFirstApplicationFrames) {
    TestLaneScope lane;
    TestArena mem(16ull << 20);
    // Puts the given frames in front of four modules, two from the system and two from the
    // application. An address belongs to a module when it lies within base and size.
    auto record = [](const std::string& frames) {
        return "qvcrash 1\n" + frames +
               "module 0x10000 0x1000 - C:\\Windows\\System32\\ntdll.dll\n"
               "module 0x20000 0x1000 - C:\\Windows\\System32\\KERNELBASE.dll\n"
               "module 0x400000 0x100000 - D:\\Games\\game.exe\n"
               "module 0x600000 0x1000 - /opt/x/libgame.so\nend\n";
    };
    auto symbolize = [&](const std::string& text, std::string* top) {
        CrashRecordView v;
        EXPECT_TRUE(crash_record_parse(String{(char*)text.data(), (u32)text.size()}, &mem.allocator, &v));
        String t;
        const u64 sig = crash_record_symbolize(&v, &mem.allocator, &t);
        *top = t.value ? std::string(t.value, t.len) : "<none>";
        return sig;
    };
    std::string top;
    const std::string frames = "frame 0x10010\nframe 0x20020\nframe 0x401a2b\nframe 0x999999\nframe 0x600010\n"
                               "frame 0x400001\nframe 0x400002\nframe 0x400003\n";
    const u64 sig = symbolize(record(frames), &top);
    // The first two frames fall in system modules and are skipped. 0x401a2b lies in game.exe at
    // base 0x400000, which leaves offset 0x1a2b.
    EXPECT_EQ(top, "game.exe+0x1a2b");
    u64 h = 0xcbf29ce484222325ull;
    // The signature is FNV-1a over five entries joined by line feeds, with none at the end.
    // 0x999999 lies in no module and adds nothing, and the path is cut to its file name. Offsets
    // are hashed, not addresses, so a different load base gives the same signature.
    for (unsigned char c : std::string("game.exe+0x1a2b\nlibgame.so+0x10\ngame.exe+0x1\ngame.exe+0x2\ngame.exe+0x3")) {
        h = (h ^ c) * 0x100000001b3ull;
    }
    EXPECT_EQ(sig, h);
    // Frames after the fifth usable entry do not change the signature.
    EXPECT_EQ(symbolize(record(frames + "frame 0x400099\n"), &top), sig);

    // Only system frames: the first frame's address and the bare offset basis.
    EXPECT_EQ(symbolize(record("frame 0x10010\nframe 0x20020\n"), &top), 0xcbf29ce484222325ull);
    EXPECT_EQ(top, "0x10010");
    EXPECT_EQ(symbolize(record(""), &top), 0xcbf29ce484222325ull);
    EXPECT_EQ(top, "<none>");
}

TEST(CrashEnv, ScrubRecordLineByLineWithItsTail) {
    auto scrub = [](std::string s) {
        const u32 n = crash_record_scrub(s.data(), (u32)s.size());
        return s.substr(0, n);
    };
    // "/home/bob" shrinks from 9 bytes to 1, so the tail count must drop by 8, from 21 to 13. With
    // a stale count a parser would read past the tail into the end line.
    EXPECT_EQ(scrub("qvcrash 1\nexe /home/alice/game\nlog_tail 21\nopen /home/bob/x ok\n\nend\n"),
              "qvcrash 1\nexe ~/game\nlog_tail 13\nopen ~/x ok\n\nend\n");
    EXPECT_EQ(crash_record_scrub(nullptr, 0), 0u);

    // A wrapped tail of 65,536 bytes loses its cut first line; one of 65,535 keeps all lines.
    for (u32 size : {65535u, 65536u}) {
        std::string tail = "partial line\n";
        while (tail.size() < size) tail += "x /home/carol/y\n";
        tail.resize(size);
        const std::string text = "qvcrash 1\nlog_tail " + std::to_string(size) + "\n" + tail + "\nend\n";
        const std::string out = scrub(text);
        const size_t at = out.find("log_tail ");
        const u32 n = (u32)atoi(out.c_str() + at + 9);
        // Cuts the body by the count the scrubber wrote, so a wrong number would show up here too.
        const std::string body = out.substr(out.find('\n', at) + 1, n);
        EXPECT_EQ(body.rfind(size == 65536u ? "x ~/y\n" : "partial line\nx ~/y\n", 0), 0u) << size;
        EXPECT_EQ(out.substr(out.size() - 5), "\nend\n");
    }

    // A count spelled shorter than its decimal form at the very end cannot make the text grow.
    std::string odd = "qvcrash 1\nlog_tail 0x1";
    // The scrubber works inside the caller's buffer, where a longer result would have no room.
    EXPECT_LE(crash_record_scrub(odd.data(), (u32)odd.size()), odd.size());
}
