#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qv/src/os/os_log.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_vmem.h"
#include "tests/support/log_capture.h"

namespace {

const u64 MiB = 1048576;

// 1 when every page of [p, p + size) is mapped (committed or only reserved).
bool mapped(void* p, u64 size) {
    u64 page = os_page_size();
    std::vector<unsigned char> v((size + page - 1) / page);
    return mincore(p, size, v.data()) == 0;
}

void touch_all(void* p, u64 size) {
    u64 page = os_page_size();
    for (u64 o = 0; o < size; o += page) ((volatile u8*)p)[o] = 1;
    ((volatile u8*)p)[size - 1] = 1;
}

// Writes one byte with the default SIGSEGV action, so the fault arrives as the signal
// even where a sanitizer has its own handler installed.
void poke(u8* p) {
    signal(SIGSEGV, SIG_DFL);
    *(volatile u8*)p = 1;
}

}  // namespace

TEST(Vmem, PageSizeIsAPowerOfTwo) {
    u32 p = os_page_size();
    EXPECT_GE(p, 4096u);
    EXPECT_EQ(p & (p - 1), 0u);
    EXPECT_EQ((long)p, sysconf(_SC_PAGESIZE));
}

TEST(Vmem, CommittedPagesAreZeroAndWritableAndComeBackZeroAfterDecommit) {
    const u64 page = os_page_size();
    u8* base = (u8*)os_mem_reserve(8 * page);
    ASSERT_NE(base, nullptr);
    // An unaligned range commits every page it touches.
    ASSERT_TRUE(os_mem_commit(base + page + 10, 2 * page));
    for (u64 i = page; i < 4 * page; i++) ASSERT_EQ(base[i], 0) << i;
    memset(base + page, 0x5A, 3 * page);

    os_mem_decommit(base + 2 * page, page);
    ASSERT_TRUE(os_mem_commit(base + 2 * page, page));
    EXPECT_EQ(base[2 * page], 0);
    EXPECT_EQ(base[3 * page - 1], 0);
    // Neighbouring pages keep their data.
    EXPECT_EQ(base[2 * page - 1], 0x5A);
    EXPECT_EQ(base[3 * page], 0x5A);

    os_mem_decommit(base, 0);  // nothing happens
    EXPECT_EQ(base[page], 0x5A);
    os_mem_release(base, 0);
}

TEST(Vmem, AllocIsCommittedAndZero) {
    const u64 size = 3 * os_page_size() + 100;
    u8* p = (u8*)os_mem_alloc(size);
    ASSERT_NE(p, nullptr);
    for (u64 i = 0; i < size; i++) ASSERT_EQ(p[i], 0);
    touch_all(p, size);
    os_mem_release(p, 0);
}

TEST(VmemDeath, ReservedButUncommittedMemoryFaults) {
    u8* base = (u8*)os_mem_reserve(4 * os_page_size());
    ASSERT_NE(base, nullptr);
    ASSERT_TRUE(os_mem_commit(base, os_page_size()));
    base[0] = 1;
    EXPECT_EXIT(poke(base + os_page_size()), testing::KilledBySignal(SIGSEGV), "");
    os_mem_decommit(base, os_page_size());
    EXPECT_EXIT(poke(base), testing::KilledBySignal(SIGSEGV), "");
    os_mem_release(base, 0);
}

// Release is by base address alone: the layer must find the full length itself.
TEST(Vmem, ReleaseUnmapsTheWholeReservationWhateverSizeIsPassed) {
    const u64 page = os_page_size();
    std::mt19937 rng(7);
    std::vector<std::pair<u8*, u64>> regions;
    for (int i = 0; i < 3000; i++) {
        u64 size = (1 + rng() % 16) * page;
        u8* p = (u8*)(i % 2 ? os_mem_reserve(size) : os_mem_alloc(size));
        ASSERT_NE(p, nullptr);
        regions.push_back({p, size});
    }
    // Out of order, so removals from the middle of probe runs are exercised.
    std::shuffle(regions.begin(), regions.end(), rng);
    for (size_t i = 0; i < regions.size(); i++) {
        auto [p, size] = regions[i];
        ASSERT_TRUE(mapped(p, size));
        os_mem_release(p, i % 3 == 0 ? 1 : 0);
        ASSERT_FALSE(mapped(p, page)) << i;
        ASSERT_FALSE(mapped(p + size - page, page)) << i;
        // Every region not yet released is still found and intact.
        if (i % 500 == 0) {
            for (size_t j = i + 1; j < regions.size(); j++) ASSERT_TRUE(mapped(regions[j].first, regions[j].second));
        }
    }
}

TEST(Vmem, FailuresAreLoggedWithTheirSizeAndCode) {
    TestLogCapture log;
    EXPECT_EQ(os_mem_reserve(0), nullptr);
    EXPECT_EQ(os_mem_alloc(0), nullptr);
    EXPECT_EQ(os_mem_reserve(~0ull - 4095), nullptr);
    os_mem_release(nullptr, 0);  // silent

    u8* base = (u8*)os_mem_reserve(4 * os_page_size());
    ASSERT_NE(base, nullptr);
    os_mem_release(base + os_page_size(), 0);  // not a reservation base
    EXPECT_TRUE(mapped(base, 4 * os_page_size()));
    os_mem_release(base, 0);
    os_mem_release(base, 0);  // released already

    // Committing where nothing is mapped fails.
    EXPECT_FALSE(os_mem_commit(base, 100));

    std::vector<std::string> want = {
        "os|VirtualAlloc (reserve) failed. Size: 0, Error: " + std::to_string(EINVAL),
        "os|VirtualAlloc failed. Size: 0, Error: " + std::to_string(EINVAL),
        "os|VirtualAlloc (reserve) failed. Size: " + std::to_string(~0ull - 4095) + ", Error: " + std::to_string(ENOMEM),
        "os|VirtualFree failed. Error: " + std::to_string(EINVAL),
        "os|VirtualFree failed. Error: " + std::to_string(EINVAL),
        "os|VirtualAlloc (commit) failed. Size: 100, Error: " + std::to_string(ENOMEM),
    };
    EXPECT_EQ(log.tagged(), want);
}

TEST(Vmem, CommitUptoGrowsInOneMiBSteps) {
    struct Case {
        u64 reserved, committed, wanted;
        b32 result;
        u64 committed_after;
    };
    const Case cases[] = {
        {3 * MiB + MiB / 2, 0, 3 * MiB + MiB / 5, 1, 3 * MiB + MiB / 2},  // 1 + 1 + 1 + 0.5
        {4 * MiB, 0, 1, 1, MiB},                                           // one whole step
        {4 * MiB, 2 * MiB, MiB, 1, 2 * MiB},                               // already covered
        {2 * MiB, 2 * MiB, 3 * MiB, 0, 2 * MiB},                           // exhausted
        {2 * MiB + 4096, MiB, 5 * MiB, 0, 2 * MiB + 4096},                 // wanted past reserved
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reserved " << c.reserved << " committed " << c.committed << " wanted "
                                        << c.wanted);
        u8* base = (u8*)os_mem_reserve(c.reserved);
        ASSERT_NE(base, nullptr);
        if (c.committed) {
            ASSERT_TRUE(os_mem_commit(base, c.committed));
        }
        TestLogCapture log;
        u64 committed = c.committed;
        EXPECT_EQ(os_mem_commit_upto(base, c.reserved, &committed, c.wanted), c.result);
        EXPECT_EQ(committed, c.committed_after);
        EXPECT_TRUE(log.tagged().empty());
        touch_all(base, committed);
        os_mem_release(base, 0);
    }
}

TEST(Vmem, CommitUptoFailureLogsTheStepAndKeepsEarlierSteps) {
    // A reservation whose tail was unmapped behind the layer's back: the second step fails.
    u8* base = (u8*)os_mem_reserve(3 * MiB);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(munmap(base + MiB + MiB / 2, MiB + MiB / 2), 0);
    TestLogCapture log;
    u64 committed = 0;
    EXPECT_FALSE(os_mem_commit_upto(base, 3 * MiB, &committed, 3 * MiB));
    EXPECT_EQ(committed, MiB);
    touch_all(base, MiB);
    ASSERT_EQ(log.tagged().size(), 1u);
    EXPECT_EQ(log.tagged()[0], "os|VirtualAlloc (commit) failed. Size: 1048576, Error: " + std::to_string(ENOMEM));
    os_mem_release(base, 0);
}
