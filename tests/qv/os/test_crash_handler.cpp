// Each crash runs in a child process (this test program run again with the
// disabled child test selected), which arms the handler on a fresh folder and
// crashes; the parent reads the record back.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/crash_record.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/path.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/crash_handler.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_log.h"
#include "tests/support/own_build_id.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

// ---------------------------------------------------------------------------
// The child

static volatile int* volatile g_low_address = (volatile int*)0x10;

__attribute__((noinline)) static int read_low_address() { return *g_low_address + 1; }
// Three callers of our own, each with its frame, above the faulting read. Each is smaller
// than 16 bytes up to its return address, so a frame names its caller exactly.
__attribute__((noinline)) static int caller_c() {
    const int r = read_low_address();
    __asm__ volatile("" ::: "memory");
    return r + 1;
}
__attribute__((noinline)) static int caller_b() {
    const int r = caller_c();
    __asm__ volatile("" ::: "memory");
    return r + 2;
}
__attribute__((noinline)) static int caller_a() {
    const int r = caller_b();
    __asm__ volatile("" ::: "memory");
    return r + 3;
}

// A comparator that faults: called by the C library's sort, whose code keeps no frame pointers.
__attribute__((noinline)) static int compare_and_fault(const void* a, const void* b) {
    const int d = *(const int*)a - *(const int*)b;
    return d + read_low_address() * 0;
}
__attribute__((noinline)) static int sort_with_a_faulting_comparator() {
    int values[64];
    for (int i = 0; i < 64; i++) values[i] = (i * 37) % 64;
    qsort(values, 64, sizeof(int), compare_and_fault);
    __asm__ volatile("" ::: "memory");
    return values[0];
}

// A fault with the stack and frame pointers pointing at nothing: the unwinder's own reads fault
// too, and the record keeps what the checked frame-pointer walk found.
__attribute__((noinline)) static void fault_with_a_lost_stack() {
    __asm__ volatile(
        "movq $0x30, %%rbp\n\t"
        "movq $0x20, %%rsp\n\t"
        "movl 0x100000, %%eax\n\t" ::: "memory", "rax");
    __builtin_unreachable();
}

static volatile int g_stop_depth = -1;

__attribute__((noinline)) static int recurse_forever(int depth) {
    volatile char pad[512];
    pad[depth & 511] = (char)depth;
    if (depth == g_stop_depth) return 0;
    return recurse_forever(depth + 1) + pad[(depth * 7) & 511];
}

TEST(CrashChild, DISABLED_Run) {
    const char* kind = getenv("QV_CRASH_CHILD");
    const char* dir = getenv("QV_CRASH_CHILD_DIR");
    ASSERT_TRUE(kind && dir);
    os_init();
    crash_handler_install();
    const std::string k = kind;
    if (k != "unarmed") {
        ASSERT_TRUE(crash_handler_arm((std::string(dir) + "/crashes/pending/").c_str()));
    }
    const std::string env = "app_kind game_dev\nbuild_kind dev";  // no final line feed: the writer adds it
    crash_handler_set_env(env.c_str(), (u32)env.size());
    QV_INFO("test", "child % starting", kind);
    if (k == "assert") {
        QV_ASSERT_MSG(k.empty(), "child check % failed", 7);
    } else if (k == "null") {
        printf("%d\n", caller_a());
    } else if (k == "abort") {
        abort();
    } else if (k == "lost_stack") {
        fault_with_a_lost_stack();
    } else if (k == "qsort") {
        printf("%d\n", sort_with_a_faulting_comparator());
    } else if (k == "overflow") {
        printf("%d\n", recurse_forever(0));
    } else if (k == "lane") {
        std::thread t([] {
            static ThreadContext ctx;
            tctx_create(&ctx, 3, 4, nullptr, nullptr, 1 << 20, 1 << 16);
            ctx.slot = 3;
            tctx_set(&ctx);
            printf("%d\n", read_low_address());
        });
        t.join();
    } else if (k == "unarmed") {
        printf("%d\n", read_low_address());
    } else if (k == "write_fails") {
        // Files may not grow past 1000 bytes: the record's writes fail part-way.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        printf("%d\n", read_low_address());
    } else if (k == "two_threads") {
        // Both threads fault at nearly the same moment; one claims the crash, the other waits.
        static std::atomic<int> ready{0};
        auto fault = [] {
            ready++;
            while (ready.load() < 2) {
            }
            printf("%d\n", read_low_address());
        };
        std::thread a(fault), b(fault);
        a.join();
        b.join();
    } else if (k == "long_log") {
        for (int i = 0; i < 1500; i++) {
            QV_INFO("test", "line % of the long log %", i, "................................................");
        }
        printf("%d\n", read_low_address());
    }
    FAIL() << "no crash for " << kind;
}

// ---------------------------------------------------------------------------
// The parent

struct ChildRun {
    int status = 0;
    std::string dir;
    std::string stderr_text;
};

static ChildRun run_child(const char* kind, const std::string& dir) {
    ChildRun run;
    run.dir = dir;
    const std::string err_path = dir + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(90);
        const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        const int out = open("/dev/null", O_WRONLY);
        if (out >= 0) dup2(out, 1);
        setenv("QV_CRASH_CHILD", kind, 1);
        setenv("QV_CRASH_CHILD_DIR", dir.c_str(), 1);
        // The child's own temporary root: a crashed child cannot remove it, the parent's removal does.
        setenv("TMPDIR", dir.c_str(), 1);
        // The sanitizers' own fault handlers stand aside, so that the crash handler sees the signal.
        setenv("ASAN_OPTIONS",
               "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0:"
               "allow_user_segv_handler=1:detect_leaks=0",
               1);
        execl("/proc/self/exe", "child", "--gtest_filter=CrashChild.DISABLED_Run", "--gtest_also_run_disabled_tests",
              (char*)nullptr);
        _exit(91);
    }
    waitpid(pid, &run.status, 0);
    run.stderr_text = test_read_file(err_path);
    return run;
}

static std::vector<std::string> records_in(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 8 && name.substr(name.size() - 8) == ".qvcrash") out.push_back(folder + "/" + name);
    }
    closedir(d);
    return out;
}

struct ParsedRecord {
    std::string text;
    Arena* arena = nullptr;
    Allocator allocator;
    CrashRecordView view{};
    bool ok = false;
    explicit ParsedRecord(const std::string& path) : text(test_read_file(path)) {
        arena = arena_create_raw(64ull << 20, 1 << 20);
        arena_allocator(&allocator, arena);
        ok = crash_record_parse(String{text.data(), (u32)text.size()}, &allocator, &view);
    }
    ~ParsedRecord() { arena_destroy(arena); }
    std::string str(String s) const { return std::string(s.value, s.len); }
};

// A child run in a fresh folder and its single record, parsed (null when the child did not end
// by the signal or did not leave exactly one record; the failure is reported).
struct CrashedChild {
    ChildRun run;
    std::string path;
    std::unique_ptr<ParsedRecord> record;
};

static CrashedChild crash_child(const char* kind, int signal) {
    CrashedChild c;
    c.run = run_child(kind, qv_test_make_temp_dir(kind));
    const bool signalled = WIFSIGNALED(c.run.status) && WTERMSIG(c.run.status) == signal;
    EXPECT_TRUE(signalled) << kind << ": status " << c.run.status << "\n" << c.run.stderr_text;
    const std::vector<std::string> records = records_in(c.run.dir + "/crashes/pending");
    EXPECT_EQ(records.size(), 1u) << kind << "\n" << c.run.stderr_text;
    if (signalled && records.size() == 1) {
        c.path = records[0];
        c.record = std::make_unique<ParsedRecord>(c.path);
    }
    return c;
}

TEST(CrashHandler, NullReadRecordsTheFaultAddressRegistersStackAndModules) {
    const CrashedChild child = crash_child("null", SIGSEGV);
    ASSERT_TRUE(child.record && child.record->ok);
    const ChildRun& run = child.run;
    const std::string& dir = run.dir;
    const std::string& path = child.path;
    const ParsedRecord& r = *child.record;
    const CrashRecordView& v = r.view;
    EXPECT_EQ(v.version, 1u);
    EXPECT_EQ(v.id.len, 32u);
    EXPECT_NE(path.find(r.str(v.id) + ".qvcrash"), std::string::npos);
    EXPECT_EQ(r.str(v.platform), "linux");
    EXPECT_EQ(r.str(v.arch), "x86_64");
    EXPECT_EQ(r.str(v.signal_name), "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(v.signal, 0xC0000005u);
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.fault_addr, 0x10u);
    EXPECT_EQ(v.lane, -1);  // the child's main thread has no lane context
    EXPECT_EQ(r.str(v.app_kind), "game_dev");
    EXPECT_EQ(r.str(v.build_kind), "dev");
    EXPECT_EQ(v.has_end, 1u);
    EXPECT_GT(v.time_ms, 1700000000000ull);
    // Header lines in order, the environment after log_file, 18 registers.
    EXPECT_EQ(r.text.rfind("qvcrash 1\nid ", 0), 0u);
    EXPECT_NE(r.text.find("\nlog_file " + std::string(r.str(v.log_file)) + "\napp_kind game_dev\nbuild_kind dev\nthread 0x"),
              std::string::npos);
    size_t regs = 0;
    for (size_t at = r.text.find("\nreg "); at != std::string::npos; at = r.text.find("\nreg ", at + 1)) regs++;
    EXPECT_EQ(regs, 18u);
    EXPECT_NE(r.text.find("\nreg rflags 0x"), std::string::npos);

    // The first frame is the faulting instruction, inside the test program, whose module line
    // carries its build id; the walk reaches the callers.
    ASSERT_GE(v.frame_count, 4u) << r.text.substr(0, 4000);
    // The return addresses lie just after the calls inside the three callers (offsets into the
    // program, which the child loaded elsewhere).
    Dl_info self = {};
    ASSERT_NE(dladdr((void*)&caller_c, &self), 0);
    const u64 callers[3] = {(u64)&caller_c, (u64)&caller_b, (u64)&caller_a};
    const CrashModule* exe = nullptr;
    for (u32 i = 0; i < v.module_count; i++) {
        const CrashModule& m = v.modules[i];
        if (v.frames[0] >= m.base && v.frames[0] < m.base + m.size) exe = &m;
    }
    ASSERT_NE(exe, nullptr);
    for (u32 i = 0; i < 3; i++) {
        const u64 caller_offset = callers[i] - (u64)self.dli_fbase;
        EXPECT_GT(v.frames[i + 1] - exe->base, caller_offset) << i;
        EXPECT_LT(v.frames[i + 1] - exe->base, caller_offset + 16) << i;
    }
    EXPECT_EQ(r.str(exe->path), r.str(v.exe));
    // The build id read from the mapped image is the program's own.
    EXPECT_EQ(r.str(exe->build_id), test_own_build_id_hex());
    EXPECT_GE(exe->build_id.len, 2u);
    bool vdso = false;
    for (u32 i = 0; i < v.module_count; i++) vdso |= r.str(v.modules[i].path) == "[vdso]";
    EXPECT_TRUE(vdso);

    // The log tail carries the child's lines; "last.qvcrash" is the same file.
    EXPECT_NE(r.str(v.log_tail).find("child null starting"), std::string::npos);
    EXPECT_EQ(test_read_file(dir + "/crashes/last.qvcrash"), r.text);

    // The crash text for people: in "crashes" under the working directory and on standard error.
    EXPECT_NE(run.stderr_text.find("===== FATAL EXCEPTION =====\nException: ACCESS_VIOLATION (0xc0000005)"),
              std::string::npos);
    EXPECT_NE(run.stderr_text.find("Access violation reading address: 0x10\n"), std::string::npos);
    EXPECT_NE(run.stderr_text.find("===== STACK TRACE =====\n  [0] "), std::string::npos);
    // Frames are named from the program's symbol table: the faulting function and its callers.
    EXPECT_NE(run.stderr_text.find("  [0] " + r.str(path_basename(v.exe)) + "!_ZL16read_low_addressv+0x"),
              std::string::npos)
        << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("  [1] " + r.str(path_basename(v.exe)) + "!_ZL8caller_cv+0x"), std::string::npos);
    const size_t saved = run.stderr_text.find("Crash dump saved to: crashes/crash_");
    ASSERT_NE(saved, std::string::npos) << run.stderr_text;
    const size_t name_at = saved + strlen("Crash dump saved to: ");
    const std::string text_path = dir + "/" + run.stderr_text.substr(name_at, run.stderr_text.find('\n', name_at) - name_at);
    const std::string crash_text = test_read_file(text_path);
    EXPECT_EQ(crash_text.rfind("Crash dump generated at ", 0), 0u) << text_path;
    EXPECT_NE(crash_text.find("\nRegisters:\nRAX="), std::string::npos);
}

// A fault inside a callback of the C library: the walk goes on through the library's frames,
// which keep no frame pointers, up to main.
TEST(CrashHandler, AFaultInsideALibraryCallbackRecordsTheFramesUpToMain) {
    const CrashedChild child = crash_child("qsort", SIGSEGV);
    ASSERT_TRUE(child.record && child.record->ok);
    const ParsedRecord& r = *child.record;
    const CrashRecordView& v = r.view;
    EXPECT_EQ(v.fault_addr, 0x10u);
    // The record's frames, named in the crash text: the faulting read, the comparator, the
    // sort inside the C library, our caller of it, and main.
    const std::string& text = child.run.stderr_text;
    const std::string exe = r.str(path_basename(v.exe));
    const std::string order[] = {"!_ZL16read_low_addressv+0x", "!_ZL17compare_and_faultPKvS0_+0x",
                                 "!_ZL31sort_with_a_faulting_comparatorv+0x", exe + "!main+0x"};
    size_t at = 0;
    for (const std::string& name : order) {
        const size_t found = text.find(name, at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << text;
        at = found;
    }
    // Between the comparator and our caller lie the sort's own frames, outside the program (the C
    // library's, or the address sanitizer's, which stands in for the C library's sort).
    const size_t comparator = text.find(order[1]), caller = text.find(order[2]);
    const std::string between = text.substr(comparator, caller - comparator);
    EXPECT_TRUE(between.find("] libc.so") != std::string::npos || between.find("] libasan.so") != std::string::npos)
        << text;
    // main is among the record's frames, as many as the crash text lists up to it.
    const size_t trace = text.find("===== STACK TRACE =====");
    u32 lines_to_main = 0;
    for (size_t p = text.find("\n  [", trace); p != std::string::npos && p < at; p = text.find("\n  [", p + 1)) {
        lines_to_main++;
    }
    EXPECT_GE(v.frame_count, lines_to_main);
    EXPECT_GE(lines_to_main, 5u);
}

TEST(CrashHandler, AssertionAbortOverflowAndLaneEachLeaveTheirRecord) {
    struct Case {
        const char* kind;
        int signal;
        u32 code;
        const char* name;
    } cases[] = {
        {"assert", SIGTRAP, 0x80000003u, "EXCEPTION_BREAKPOINT"},
        {"abort", SIGABRT, 0x40000015u, "SIGABRT"},
        {"overflow", SIGSEGV, 0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
        {"lane", SIGSEGV, 0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},
        {"lost_stack", SIGSEGV, 0xC0000005u, "EXCEPTION_ACCESS_VIOLATION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const CrashedChild child = crash_child(c.kind, c.signal);
        ASSERT_TRUE(child.record && child.record->ok);
        const ParsedRecord& r = *child.record;
        EXPECT_EQ(r.view.signal, c.code);
        EXPECT_EQ(r.str(r.view.signal_name), c.name);
        EXPECT_EQ(r.view.has_end, 1u);
        EXPECT_GE(r.view.frame_count, 1u);
        EXPECT_NE(r.text.find("\nreg rip 0x"), std::string::npos);
        const std::string tail = r.str(r.view.log_tail);
        if (std::string(c.kind) == "assert") {
            // The tail ends with the assertion's line.
            const size_t last_line = tail.rfind('\n', tail.size() - 2);
            EXPECT_NE(tail.substr(last_line + 1).find("assert triggered: child check 7 failed\n"), std::string::npos)
                << tail;
        }
        if (std::string(c.kind) == "abort") {
            EXPECT_EQ(r.view.fault_addr, 0u);
        }
        if (std::string(c.kind) == "overflow") {
            EXPECT_EQ(r.view.frame_count, 256u);
        }
        if (std::string(c.kind) == "lost_stack") {
            EXPECT_EQ(r.view.fault_addr, 0x100000u);
            // The first frame is the faulting instruction.
            const size_t rip_at = r.text.find("\nreg rip 0x") + 11;
            EXPECT_EQ(std::stoull(r.text.substr(rip_at, r.text.find('\n', rip_at) - rip_at), nullptr, 16),
                      r.view.frames[0]);
        }
        if (std::string(c.kind) == "lane") {
            EXPECT_EQ(r.view.lane, 3);
            EXPECT_EQ(r.view.fault_addr, 0x10u);
        } else {
            EXPECT_EQ(r.view.lane, -1);
        }
    }
}

TEST(CrashHandler, BeforeArmingOnlyTheCrashTextAndOneRecordWhenTwoThreadsFault) {
    const std::string unarmed = qv_test_make_temp_dir("crash-unarmed");
    const ChildRun run = run_child("unarmed", unarmed);
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_TRUE(records_in(unarmed + "/crashes/pending").empty());
    EXPECT_FALSE(test_path_exists(unarmed + "/crashes/last.qvcrash"));
    EXPECT_NE(run.stderr_text.find("Exception: ACCESS_VIOLATION (0xc0000005)"), std::string::npos);
    EXPECT_NE(run.stderr_text.find("Crash dump saved to: crashes/crash_"), std::string::npos);

    const CrashedChild child = crash_child("two_threads", SIGSEGV);
    ASSERT_TRUE(child.record && child.record->ok);
    const ChildRun& both = child.run;
    EXPECT_EQ(child.record->view.has_end, 1u);
    size_t summaries = 0;
    for (size_t at = both.stderr_text.find("FATAL EXCEPTION"); at != std::string::npos;
         at = both.stderr_text.find("FATAL EXCEPTION", at + 1)) {
        summaries++;
    }
    EXPECT_EQ(summaries, 1u);
}

TEST(CrashHandler, AFailedWriteLeavesOnlyThePartialRecord) {
    const ChildRun run = run_child("write_fails", qv_test_make_temp_dir("crash-write"));
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    const std::string pending = run.dir + "/crashes/pending";
    EXPECT_TRUE(records_in(pending).empty());
    EXPECT_FALSE(test_path_exists(run.dir + "/crashes/last.qvcrash"));
    std::vector<std::string> partial;
    DIR* d = opendir(pending.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 12 && name.substr(name.size() - 12) == ".qvcrash.tmp") partial.push_back(pending + "/" + name);
    }
    closedir(d);
    ASSERT_EQ(partial.size(), 1u);
    const std::string text = test_read_file(partial[0]);
    EXPECT_LE(text.size(), 1000u);
    EXPECT_EQ(text.rfind("qvcrash 1\nid ", 0), 0u);
    // The crash text still follows.
    EXPECT_NE(run.stderr_text.find("Exception: ACCESS_VIOLATION"), std::string::npos);
}

TEST(CrashHandler, LogTailIsTheNewest64KiBOldestFirst) {
    const CrashedChild child = crash_child("long_log", SIGSEGV);
    ASSERT_TRUE(child.record && child.record->ok);
    const ParsedRecord& r = *child.record;
    const std::string tail = r.str(r.view.log_tail);
    ASSERT_EQ(tail.size(), 65536u);
    EXPECT_NE(r.text.find("\nlog_tail 65536\n"), std::string::npos);
    // Starts inside a line (the ring wrapped), ends with the newest line, numbers rise throughout.
    EXPECT_NE(tail[0], '[');
    EXPECT_NE(tail.find("line 1499 of the long log"), std::string::npos);
    int previous = -1;
    for (size_t at = tail.find("line "); at != std::string::npos; at = tail.find("line ", at + 1)) {
        const int n = atoi(tail.c_str() + at + 5);
        EXPECT_GT(n, previous);
        previous = n;
    }
    EXPECT_EQ(previous, 1499);
}

TEST(CrashHandler, LastRecordLinkNamesTheNewestRecord) {
    const std::string dir = qv_test_make_temp_dir("crash-last");
    run_child("null", dir);
    run_child("abort", dir);
    const std::vector<std::string> records = records_in(dir + "/crashes/pending");
    ASSERT_EQ(records.size(), 2u);
    struct stat last = {};
    ASSERT_EQ(stat((dir + "/crashes/last.qvcrash").c_str(), &last), 0);
    int matches = 0;
    for (const std::string& p : records) {
        struct stat s = {};
        ASSERT_EQ(stat(p.c_str(), &s), 0);
        if (s.st_ino == last.st_ino) {
            matches++;
            EXPECT_NE(test_read_file(p).find("signal_name SIGABRT\n"), std::string::npos);
        }
    }
    EXPECT_EQ(matches, 1);
}

TEST(CrashHandler, ArmingRefusesBadFoldersAndSafeReadRefusesUnmappedMemory) {
    EXPECT_FALSE(crash_handler_arm(nullptr));
    EXPECT_FALSE(crash_handler_arm(""));
    EXPECT_FALSE(crash_handler_arm(std::string(1024, 'a').c_str()));
    const std::string file_dir = qv_test_make_temp_dir("crash-arm") + "/file";
    test_write_file(file_dir, "in the way");
    EXPECT_FALSE(crash_handler_arm((file_dir + "/pending").c_str()));
    EXPECT_EQ(crash_state.armed, 0u);

    u64 value = 0x1122334455667788ull;
    u64 copy = 0;
    EXPECT_TRUE(crash_safe_read((u64)&value, &copy, sizeof copy));
    EXPECT_EQ(copy, value);
    EXPECT_FALSE(crash_safe_read(0x10, &copy, sizeof copy));
    EXPECT_TRUE(crash_safe_read(0x10, &copy, 0));
}

TEST(CrashHandler, SignalsMapOntoExceptionCodes) {
    struct Case {
        int signal;
        int si_code;
        u32 code;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005u}, {SIGTRAP, SI_KERNEL, 0x80000003u}, {SIGILL, ILL_ILLOPN, 0xC000001Du},
        {SIGILL, ILL_PRVOPC, 0xC0000096u},   {SIGFPE, FPE_INTDIV, 0xC0000094u}, {SIGFPE, FPE_FLTINV, 0xC0000090u},
        {SIGBUS, BUS_ADRALN, 0x80000002u},   {SIGBUS, BUS_ADRERR, 0xC0000006u}, {SIGABRT, SI_TKILL, 0x40000015u},
    };
    for (const Case& c : cases) EXPECT_EQ(crash_code_from_signal(c.signal, c.si_code), c.code) << c.signal;
}

TEST(CrashHandler, StackTraceFormatCutsAtItsCapacity) {
    u64 frames[3] = {(u64)&read_low_address, 0x10, (u64)&recurse_forever};
    char text[4096];
    const u32 n = crash_stack_trace_format(text, sizeof text, frames, 3, 1);
    const std::string s(text, n);
    EXPECT_EQ(s.rfind("\n===== STACK TRACE =====\n  [0] 0x10\n  [1] ", 0), 0u) << s;
    EXPECT_NE(s.find("+0x"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 24), "=======================\n");
    char small[16];
    EXPECT_EQ(crash_stack_trace_format(small, sizeof small, frames, 3, 0), 15u);
    EXPECT_EQ(strlen(small), 15u);
}
