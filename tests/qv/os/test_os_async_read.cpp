#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"

namespace {

std::string write_temp_file(const std::string& dir, const char* name, const std::string& content) {
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    return path;
}

std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = (char)('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Polls until the read leaves state 1; bounded so that a lost completion fails instead of hanging.
u32 poll_until_final(OsHandle* h) {
    u64 start = os_time_ns();
    u32 s = os_read_file_poll(h);
    while (s == 1 && os_time_diff_ns(os_time_ns(), start) < 5000000000ull) {
        os_sleep_us(200);
        s = os_read_file_poll(h);
    }
    return s;
}

void* null_alloc(void*, u64, u64, b32) { return nullptr; }

// Releases a read that a failed assertion left behind, before the memory it reads into goes away
// (the fixture's arena, a test's buffer). Cleared once the read was finished.
struct ReadGuard {
    OsHandle* h = nullptr;
    ~ReadGuard() {
        if (h) os_read_file_release(h);
    }
};

struct AsyncReadTest : ::testing::Test {
    void SetUp() override {
        os_init();
        dir = qv_test_make_temp_dir("async-read");
        arena = QV_ARENA_CREATE(QV_MB(64), 0);
        arena_allocator(&allocator, arena);
    }
    void TearDown() override { arena_destroy(arena); }
    std::string dir;
    Arena* arena = nullptr;
    Allocator allocator;
};

TEST_F(AsyncReadTest, WholeFileReadsDeliverTheContent) {
    const std::string content = pattern(3 * 1024 * 1024 + 17);
    const std::string path = write_temp_file(dir, "whole.bin", content);

    // Through the queue, copied out.
    OsHandle* a = os_start_read_file(path.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(poll_until_final(a), 2u);
    EXPECT_EQ(os_read_file_size(a), content.size());
    EXPECT_EQ(os_read_file_transferred(a), content.size());
    OsFileData copied = {};
    ASSERT_TRUE(os_read_file_finish(a, &copied, &allocator));
    EXPECT_EQ(copied.ok, 1u);
    ASSERT_EQ(copied.size, content.size());
    EXPECT_EQ(std::string((char*)copied.data, copied.size), content);

    // Through the queue, handed over as pages.
    OsHandle* b = os_start_read_file(path.c_str());
    ASSERT_EQ(poll_until_final(b), 2u);
    OsFileData pages = {};
    ASSERT_TRUE(os_read_file_finish_nocopy(b, &pages));
    EXPECT_EQ(std::string((char*)pages.data, pages.size), content);
    os_mem_release(pages.data, pages.size);

    // On a worker, into the allocator.
    ReadGuard c{os_start_read_file_v2(path.c_str(), &allocator)};
    ASSERT_NE(c.h, nullptr);
    ASSERT_EQ(poll_until_final(c.h), 2u);
    EXPECT_EQ(os_read_file_size(c.h), content.size());
    EXPECT_EQ(os_read_file_transferred(c.h), 0u) << "worker reads leave transferred at 0";
    OsFileData owned = {};
    ASSERT_TRUE(os_read_file_finish_nocopy(c.h, &owned));
    c.h = nullptr;
    EXPECT_EQ(std::string((char*)owned.data, owned.size), content);
    EXPECT_TRUE(owned.data >= arena->buffer && owned.data + owned.size <= arena->buffer + arena->pos)
        << "the buffer is the allocator's own block";
}

TEST_F(AsyncReadTest, StartFailuresEndInStateThree) {
    const std::string empty = write_temp_file(dir, "empty.bin", "");
    const std::string missing = dir + "/missing.bin";
    Allocator refusing = allocator;
    refusing.alloc = null_alloc;

    struct Case {
        const char* what;
        OsHandle* handle;
    };
    u8 buffer[16];
    OsLogCapture log;
    Case cases[] = {
        {"whole file, missing", os_start_read_file(missing.c_str())},
        {"whole file, directory", os_start_read_file(dir.c_str())},
        {"whole file, empty (zero-byte pages are refused)", os_start_read_file(empty.c_str())},
        {"range, missing", os_start_read_file_range(missing.c_str(), 0, sizeof buffer, buffer)},
        {"range, directory", os_start_read_file_range(dir.c_str(), 0, sizeof buffer, buffer)},
        {"v2, missing", os_start_read_file_v2(missing.c_str(), &allocator)},
        {"v2, directory", os_start_read_file_v2(dir.c_str(), &allocator)},
        {"v2, empty with an allocator that refuses", os_start_read_file_v2(empty.c_str(), &refusing)},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.handle, nullptr) << c.what;
        EXPECT_EQ(os_read_file_poll(c.handle), 3u) << c.what;
        EXPECT_EQ(os_read_file_transferred(c.handle), 0xFFFFFFFFu) << c.what;
        EXPECT_EQ(os_read_file_size(c.handle), 0xFFFFFFFFu) << c.what;
        OsFileData out = {};
        EXPECT_FALSE(os_read_file_finish(c.handle, &out, &allocator)) << c.what;
        EXPECT_FALSE(os_read_file_finish_nocopy(c.handle, &out)) << c.what;
        EXPECT_EQ(out.ok, 0u) << c.what;
        os_read_file_release(c.handle);
    }

    bool memory_layer_logged = false;
    for (const OsLogCapture::Line& l : log.snapshot()) {
        memory_layer_logged |= l.level == LOG_ERROR && l.message.rfind("VirtualAlloc failed. Size: 0", 0) == 0;
    }
    EXPECT_TRUE(memory_layer_logged) << "the empty file's zero-byte allocation is logged by the memory layer";

    EXPECT_EQ(os_start_read_file_range(nullptr, 0, 4, buffer), nullptr);
    EXPECT_EQ(os_start_read_file_range(empty.c_str(), 0, 4, nullptr), nullptr);
    EXPECT_EQ(os_start_read_file_range(empty.c_str(), 0, 0, buffer), nullptr);
    EXPECT_EQ(os_read_file_poll(nullptr), 3u);
    EXPECT_EQ(os_read_file_wait(nullptr, 1000), 3u);
    EXPECT_EQ(os_read_file_transferred(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(os_read_file_size(nullptr), 0xFFFFFFFFu);
    os_read_file_release(nullptr);
}

TEST_F(AsyncReadTest, EmptyFileOnAWorkerIsDoneWithSizeZero) {
    const std::string empty = write_temp_file(dir, "empty.bin", "");
    ReadGuard h{os_start_read_file_v2(empty.c_str(), &allocator)};
    ASSERT_EQ(poll_until_final(h.h), 2u);
    EXPECT_EQ(os_read_file_size(h.h), 0u);
    OsFileData out = {};
    ASSERT_TRUE(os_read_file_finish_nocopy(h.h, &out));
    h.h = nullptr;
    EXPECT_EQ(out.size, 0u);
    EXPECT_EQ(out.ok, 1u);
}

TEST_F(AsyncReadTest, FilesOfFourGigabytesAreRefused) {
    const std::string path = dir + "/huge.bin";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sparse: no blocks are written.
    ASSERT_EQ(ftruncate(fd, (off_t)(1ull << 32)), 0);
    close(fd);

    OsLogCapture log;
    OsHandle* a = os_start_read_file(path.c_str());
    OsHandle* b = os_start_read_file_v2(path.c_str(), &allocator);
    EXPECT_EQ(os_read_file_poll(a), 3u);
    EXPECT_EQ(os_read_file_poll(b), 3u);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_ASYNC_READ_MSG_START_EXCEEDS_U32, "4294967296", path)));
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_ASYNC_READ_MSG_START_V2_EXCEEDS_U32, "4294967296", path)));
    os_read_file_release(a);
    os_read_file_release(b);
}

TEST_F(AsyncReadTest, RangeReadsStopAtTheEndOfTheFile) {
    const std::string content = pattern(1000);
    const std::string path = write_temp_file(dir, "range.bin", content);
    struct Case {
        u64 offset;
        u32 size;
        u32 transferred;
    };
    const Case cases[] = {
        {0, 1000, 1000},   // the whole file
        {100, 200, 200},   // inside
        {900, 300, 100},   // reaches the end after some bytes: done with those
        {1000, 16, 0},     // starts at the end: done with none
        {5000, 16, 0},     // starts past the end
    };
    for (const Case& c : cases) {
        std::vector<u8> buffer(c.size, 0xEE);
        ReadGuard guard{os_start_read_file_range(path.c_str(), c.offset, c.size, buffer.data())};
        OsHandle* h = guard.h;
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(poll_until_final(h), 2u) << "offset " << c.offset;
        EXPECT_EQ(os_read_file_transferred(h), c.transferred) << "offset " << c.offset;
        EXPECT_EQ(os_read_file_size(h), 0u);
        if (c.transferred) {
            EXPECT_EQ(std::string((char*)buffer.data(), c.transferred), content.substr(c.offset, c.transferred));
        }
        if (c.transferred < c.size) {
            EXPECT_EQ(buffer[c.transferred], 0xEE) << "bytes past the end stay untouched";
        }
        OsFileData out = {};
        EXPECT_FALSE(os_read_file_finish(h, &out, &allocator)) << "range reads have no buffer to finish";
    }
}

TEST_F(AsyncReadTest, QueueReadsChangeStateOnlyWhenPolled) {
    const std::string content = pattern(4096);
    const std::string path = write_temp_file(dir, "pending.bin", content);
    OsHandle* h = os_start_read_file(path.c_str());
    ASSERT_NE(h, nullptr);
    // Give the worker time to finish: the completion still waits for a poll.
    os_sleep_us(20000);
    OsFileRead* body = os_handle_body<OsFileRead>(h);
    EXPECT_EQ(atomic_load_acquire(&body->state), 1u);
    EXPECT_EQ(os_read_file_transferred(h), 0xFFFFFFFFu);
    EXPECT_EQ(os_read_file_size(h), 0xFFFFFFFFu);
    OsFileData out = {};
    EXPECT_FALSE(os_read_file_finish(h, &out, &allocator));
    EXPECT_FALSE(os_read_file_finish_nocopy(h, &out));
    EXPECT_EQ(out.data, nullptr);
    // The failed finishes left the read as it was.
    ASSERT_EQ(poll_until_final(h), 2u);
    ASSERT_TRUE(os_read_file_finish(h, &out, &allocator));
    EXPECT_EQ(std::string((char*)out.data, out.size), content);
}

TEST_F(AsyncReadTest, ReadsThatGetFewerBytesThanTheSizeFail) {
    // Kernel attribute files report a size of one page but hold a few bytes: every whole-file read
    // of one runs into the end of the file early.
    const char* candidates[] = {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"};
    const char* path = nullptr;
    struct stat st;
    for (const char* c : candidates) {
        if (stat(c, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 4096) {
            path = c;
            break;
        }
    }
    if (!path) GTEST_SKIP() << "no kernel attribute file to read here";
    std::string actual;
    {
        char text[4096];
        int fd = open(path, O_RDONLY);
        ssize_t n = read(fd, text, sizeof text);
        close(fd);
        ASSERT_GT(n, 0);
        ASSERT_LT(n, 4096);
        actual.assign(text, (size_t)n);
    }

    OsHandle* whole = os_start_read_file(path);
    OsHandle* v2 = os_start_read_file_v2(path, &allocator);
    EXPECT_EQ(poll_until_final(whole), 3u) << "a short whole-file read is no success";
    EXPECT_EQ(poll_until_final(v2), 3u);
    os_read_file_release(whole);
    os_read_file_release(v2);

    // A range read stopping early is done, with the count of what it got.
    std::vector<u8> buffer(4096);
    OsHandle* range = os_start_read_file_range(path, 0, 4096, buffer.data());
    ASSERT_EQ(poll_until_final(range), 2u);
    ASSERT_EQ(os_read_file_transferred(range), actual.size());
    EXPECT_EQ(std::string((char*)buffer.data(), actual.size()), actual);
    os_read_file_release(range);
}

TEST_F(AsyncReadTest, ReleasingPendingReadsIsSafeAndReturnsTheirSlots) {
    const std::string content = pattern(256 * 1024);
    const std::string path = write_temp_file(dir, "abandon.bin", content);
    // More starts than the pool has slots: a release that lost its slot would run the pool dry.
    for (int i = 0; i < 1500; i++) {
        OsHandle* h = nullptr;
        if (i % 3 == 2) {
            std::vector<u8> buffer(content.size());
            h = os_start_read_file_range(path.c_str(), 0, (u32)buffer.size(), buffer.data());
            ASSERT_NE(h, nullptr) << "iteration " << i;
            if (i % 2) os_read_file_poll(h);
            os_read_file_release(h);
            // The caller's buffer goes away here: the worker must be done with it.
        } else {
            h = os_start_read_file(path.c_str());
            ASSERT_NE(h, nullptr) << "iteration " << i;
            if (i % 2) os_read_file_poll(h);
            os_read_file_release(h);
        }
    }
}

TEST_F(AsyncReadTest, WaitReturnsTheFinalStateOfAWorkerRead) {
    const std::string content = pattern(64 * 1024);
    const std::string path = write_temp_file(dir, "wait.bin", content);
    OsHandle* h = os_start_read_file_v2(path.c_str(), &allocator);
    u32 s = 1;
    for (int i = 0; i < 5000 && s == 1; i++) s = os_read_file_wait(h, 500);
    EXPECT_EQ(s, 2u);
    OsHandle* q = os_start_read_file(path.c_str());
    s = 1;
    for (int i = 0; i < 5000 && s == 1; i++) s = os_read_file_wait(q, 500);
    EXPECT_EQ(s, 2u);
    os_read_file_release(h);
    os_read_file_release(q);
}

TEST_F(AsyncReadTest, ConcurrentPollersEachSeeTheirReadFinish) {
    const std::string content = pattern(64 * 1024 + 3);
    const std::string path = write_temp_file(dir, "shared.bin", content);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; i++) {
                std::vector<u8> buffer(content.size());
                OsHandle* r = os_start_read_file_range(path.c_str(), 0, (u32)buffer.size(), buffer.data());
                OsHandle* w = os_start_read_file(path.c_str());
                if (poll_until_final(r) != 2 || os_read_file_transferred(r) != content.size() ||
                    memcmp(buffer.data(), content.data(), content.size()) != 0) {
                    wrong++;
                }
                if (poll_until_final(w) != 2 || os_read_file_size(w) != content.size()) wrong++;
                os_read_file_release(r);
                os_read_file_release(w);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Worker reads started, waited for, polled and released from many threads at once, in bursts with
// pauses between them (so workers fall asleep and are woken): every read ends once with its own
// file's bytes, and a read released while pending gives its slot back.
TEST_F(AsyncReadTest, WorkerReadsFromManyThreadsEachEndOnceWithTheirOwnBytes) {
    const int FILES = 24;
    std::vector<std::string> paths, contents;
    for (int f = 0; f < FILES; f++) {
        contents.push_back(pattern(64 + (size_t)f * 97) + std::to_string(f));
        paths.push_back(write_temp_file(dir, ("pool" + std::to_string(f) + ".bin").c_str(), contents.back()));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            Arena* mine = QV_ARENA_CREATE(QV_MB(8), 0);
            Allocator al;
            arena_allocator(&al, mine);
            for (int round = 0; round < 120; round++) {
                OsHandle* reads[16];
                int files[16];
                for (int k = 0; k < 16; k++) {
                    files[k] = (t * 5 + round * 3 + k) % FILES;
                    reads[k] = os_start_read_file_v2(paths[(size_t)files[k]].c_str(), &al);
                    if (!reads[k]) wrong++;
                }
                for (int k = 0; k < 16; k++) {
                    if (!reads[k]) continue;
                    if ((k + round) % 5 == 0) {
                        os_read_file_release(reads[k]);  // pending or not
                        continue;
                    }
                    u32 s = 1;
                    if (k % 2) {
                        for (int i = 0; i < 5000 && s == 1; i++) s = os_read_file_wait(reads[k], 500);
                    } else {
                        s = poll_until_final(reads[k]);
                    }
                    const std::string& want = contents[(size_t)files[k]];
                    OsFileData out = {};
                    if (s != 2 || os_read_file_size(reads[k]) != want.size() ||
                        !os_read_file_finish_nocopy(reads[k], &out) || out.size != want.size() ||
                        memcmp(out.data, want.data(), want.size()) != 0) {
                        wrong++;
                        if (s != 2 || !out.ok) os_read_file_release(reads[k]);
                    }
                }
                arena_reset(mine);
                if (round % 20 == 19) os_sleep_us(2000);
            }
            arena_destroy(mine);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A buffer whose pages are missing until the test lets them go: the kernel holds any thread that
// copies into them (a worker's pread) until then (userfaultfd). Its allocator hands the buffer out.
class HeldBuffer {
public:
    explicit HeldBuffer(size_t size) : size_(size) {
        fd_ = (int)syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            why_ = std::string("userfaultfd: ") + strerror(errno);
            return;
        }
        uffdio_api api = {};
        api.api = UFFD_API;
        if (ioctl(fd_, UFFDIO_API, &api) != 0) {
            why_ = std::string("UFFDIO_API: ") + strerror(errno);
            return;
        }
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            why_ = std::string("mmap: ") + strerror(errno);
            return;
        }
        base_ = (u8*)p;
        uffdio_register reg = {};
        reg.range.start = (u64)(uintptr_t)base_;
        reg.range.len = size_;
        reg.mode = UFFDIO_REGISTER_MODE_MISSING;
        registered_ = ioctl(fd_, UFFDIO_REGISTER, &reg) == 0;
        if (!registered_) why_ = std::string("UFFDIO_REGISTER: ") + strerror(errno);
        allocator_.alloc = [](void* user, u64 size, u64, b32) -> void* {
            HeldBuffer* b = (HeldBuffer*)user;
            return size <= b->size_ ? b->base_ : nullptr;
        };
        allocator_.free = [](void*, void*) {};
        allocator_.user = this;
    }
    ~HeldBuffer() {
        let_go();
        if (base_) munmap(base_, size_);
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return registered_; }
    // Why the buffer cannot hold anyone, when it cannot.
    const std::string& why() const { return why_; }
    Allocator* allocator() { return &allocator_; }
    const u8* bytes() const { return base_; }
    // True once a thread is held on the buffer; false after timeout_ms (a hang guard).
    bool wait_until_held(int timeout_ms) {
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, timeout_ms) == 1;
    }
    // Maps every page (zeroed) and wakes the threads held on them.
    void let_go() {
        if (!registered_) return;
        uffdio_zeropage z = {};
        z.range.start = (u64)(uintptr_t)base_;
        z.range.len = size_;
        ioctl(fd_, UFFDIO_ZEROPAGE, &z);
        uffdio_range r = {(u64)(uintptr_t)base_, size_};
        ioctl(fd_, UFFDIO_UNREGISTER, &r);
        registered_ = false;
    }

private:
    size_t size_;
    int fd_ = -1;
    u8* base_ = nullptr;
    bool registered_ = false;
    std::string why_;
    Allocator allocator_ = {};
};

// One worker read held on a buffer that the test lets go of only at the end: the reads started after
// it, one after another from one thread (as a loader that reads a document and then what it names),
// all at once from one thread, and one after another from several threads, each end while it is
// held, since other workers are free. The wall clock only bounds a read that waits for the held one
// (it would wait forever): such a read counts as wrong, and is released once the held read is let go.
TEST_F(AsyncReadTest, WorkerReadsEndWhileAnotherIsHeld) {
    const std::string held_content = pattern(256 * 1024);
    const std::string held_path = write_temp_file(dir, "held.bin", held_content);
    const int FILES = 16;
    std::vector<std::string> paths, contents;
    for (int f = 0; f < FILES; f++) {
        contents.push_back(pattern(2048 - (size_t)f) + std::to_string(f));
        paths.push_back(write_temp_file(dir, ("small" + std::to_string(f) + ".bin").c_str(), contents.back()));
    }

    struct HeldRead {
        HeldBuffer buffer{256 * 1024};
        OsHandle* read = nullptr;
        ~HeldRead() {
            buffer.let_go();
            if (read) os_read_file_release(read);
        }
    } held;
    if (!held.buffer.ok()) GTEST_SKIP() << "no buffer can hold a read here (" << held.buffer.why() << ")";
    held.read = os_start_read_file_v2(held_path.c_str(), held.buffer.allocator());
    ASSERT_NE(held.read, nullptr);
    ASSERT_TRUE(held.buffer.wait_until_held(30000)) << "the held read never reached its buffer";

    const u64 deadline = os_time_ns() + 30ull * 1000000000ull;
    std::mutex stuck_lock;
    std::vector<OsHandle*> stuck;  // reads that waited past the hang guard
    std::atomic<int> wrong{0};
    // Waits for a started read and checks its bytes; false when it is still pending at the deadline.
    auto end_read = [&](OsHandle* h, int file) {
        if (!h) {
            wrong++;
            return;
        }
        u32 s = os_read_file_poll(h);
        while (s == OS_FILE_READ_PENDING && os_time_ns() < deadline) s = os_read_file_wait(h, 10000);
        if (s == OS_FILE_READ_PENDING) {
            wrong++;
            std::lock_guard<std::mutex> g(stuck_lock);
            stuck.push_back(h);
            return;
        }
        OsFileData out = {};
        if (s != OS_FILE_READ_DONE || !os_read_file_finish_nocopy(h, &out)) {
            wrong++;
            os_read_file_release(h);
            return;
        }
        const std::string& want = contents[(size_t)file];
        if (out.size != want.size() || memcmp(out.data, want.data(), want.size()) != 0) wrong++;
    };

    // One after another from this thread; every other one after a pause, in which the idle workers
    // stop looking for reads and go to sleep.
    for (int i = 0; i < 64; i++) {
        if (i % 2) os_sleep_us(1000);
        end_read(os_start_read_file_v2(paths[(size_t)(i % FILES)].c_str(), &allocator), i % FILES);
    }
    EXPECT_EQ(wrong.load(), 0) << "reads one after another from one thread";

    // All at once from this thread after a pause, then waited for in order.
    os_sleep_us(1000);
    OsHandle* burst[48];
    for (int i = 0; i < 48; i++) burst[i] = os_start_read_file_v2(paths[(size_t)(i % FILES)].c_str(), &allocator);
    for (int i = 0; i < 48; i++) end_read(burst[i], i % FILES);
    EXPECT_EQ(wrong.load(), 0) << "reads started at once from one thread";

    // One after another from several threads.
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&, t] {
            Arena* mine = QV_ARENA_CREATE(QV_MB(1), 0);
            Allocator al;
            arena_allocator(&al, mine);
            for (int i = 0; i < 32; i++) {
                const int file = (t * 7 + i) % FILES;
                if ((i + t) % 2) os_sleep_us(1000);
                end_read(os_start_read_file_v2(paths[(size_t)file].c_str(), &al), file);
            }
            // A read that waited past the guard still writes into this arena: it stays until the end.
            if (wrong.load() == 0) arena_destroy(mine);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << "reads one after another from several threads";

    EXPECT_EQ(os_read_file_poll(held.read), OS_FILE_READ_PENDING) << "the held read was held throughout";
    held.buffer.let_go();
    for (OsHandle* h : stuck) os_read_file_release(h);
    ASSERT_EQ(poll_until_final(held.read), OS_FILE_READ_DONE);
    EXPECT_EQ(memcmp(held.buffer.bytes(), held_content.data(), held_content.size()), 0)
        << "the held read got its bytes once let go";
    os_read_file_release(held.read);
    held.read = nullptr;
}

TEST_F(AsyncReadTest, OpenFileOverlappedAcceptsRegularFilesOnly) {
    const std::string path = write_temp_file(dir, "plain.bin", "x");
    i32 fd = os_open_file_overlapped(path.c_str());
    EXPECT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
    EXPECT_EQ(os_open_file_overlapped(dir.c_str()), -1);
    EXPECT_EQ(os_open_file_overlapped((dir + "/none").c_str()), -1);
    EXPECT_EQ(os_open_file_overlapped(nullptr), -1);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(os_open_file_overlapped(fifo.c_str()), -1) << "a FIFO neither hangs the open nor counts as a file";
}

}  // namespace
