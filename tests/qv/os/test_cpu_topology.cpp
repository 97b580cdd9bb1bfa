/*
 * Checks the CPU topology reader against small system trees written into temporary folders, so
 * that most expected values can be fixed numbers. A test first fills a FakeSystem, then hands its
 * root, an affinity mask (or null), a fallback count and an arena allocator to
 * os_cpu_topology_read, and compares the order and counts in the table, in places also the summary
 * line. The classifier, the entry comparison and the cpuinfo parser are called directly on data in
 * memory. The last test goes through os_init and os_cpu_info on the real machine, so it can only
 * compare the table with the thread's own affinity mask.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_init.h"
#include "tests/support/qv_test.h"

namespace {

// A fake system tree: sysfs CPU topology, hybrid PMU lists and cgroup files under one root.
struct FakeSystem {
    std::string root;
    explicit FakeSystem(const char* label) : root(qv_test_make_temp_dir(label)) {}

    // rel must start with a slash, because it is appended to root as it stands. Writing the same
    // path again replaces the file.
    void write(const std::string& rel, const std::string& text) {
        std::string path = root + rel;
        // The search starts past the slash that joins root and rel, since root already exists. For
        // "/sys/fs/x" it creates root/sys and root/sys/fs; no slash follows "x", so that name is
        // left for the file.
        for (size_t at = path.find('/', root.size() + 1); at != std::string::npos; at = path.find('/', at + 1)) {
            // The result is ignored because later writes meet folders that earlier ones created.
            mkdir(path.substr(0, at).c_str(), 0700);
        }
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a reader opens it.
        std::ofstream(path) << text;
    }
    // One CPU: its core siblings, and caches as (level, type, shared list).
    void cpu(int n, const std::string& siblings, const std::vector<std::tuple<int, std::string, std::string>>& caches,
             int capacity = -1) {
        std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(n);
        write(dir + "/topology/thread_siblings_list", siblings + "\n");
        for (size_t i = 0; i < caches.size(); i++) {
            std::string c = dir + "/cache/index" + std::to_string(i);
            write(c + "/level", std::to_string(std::get<0>(caches[i])) + "\n");
            write(c + "/type", std::get<1>(caches[i]) + "\n");
            write(c + "/shared_cpu_list", std::get<2>(caches[i]) + "\n");
        }
        // The default of -1 writes no capacity file, so a tree can leave this source of core
        // classes out.
        if (capacity >= 0) write(dir + "/cpu_capacity", std::to_string(capacity) + "\n");
    }
    void online(const std::string& list) { write("/sys/devices/system/cpu/online", list + "\n"); }
};

// Owns the arena behind the allocator given to the reader. It has to outlive the tables built from
// it, and it must not be copied, as both copies would destroy the same arena.
struct TopologyArena {
    Arena* arena = QV_ARENA_CREATE(QV_MB(4), QV_KB(64));
    Allocator allocator;
    TopologyArena() { arena_allocator(&allocator, arena); }
    ~TopologyArena() { arena_destroy(arena); }
};

std::string summary(const OsCpuTopology& t) {
    char line[256];
    os_cpu_topology_summary(&t, line, sizeof line);
    return line;
}

std::vector<u32> processors(const OsCpuTopology& t) {
    std::vector<u32> v;
    for (u32 i = 0; i < t.lp_count; i++) v.push_back(t.lps[i].processor);
    return v;
}

std::vector<u32> smt_indices(const OsCpuTopology& t) {
    std::vector<u32> v;
    for (u32 i = 0; i < t.lp_count; i++) v.push_back(t.lps[i].smt_index);
    return v;
}

// Four cores with two hardware threads each (siblings n and n + 4), one shared L3.
void make_smt_machine(FakeSystem& fs) {
    fs.online("0-7");
    for (int n = 0; n < 8; n++) {
        int core = n % 4;
        // CPU 5 gives core 1 and the list "1,5", the same text that CPU 1 gets, so both name each
        // other as siblings.
        std::string sib = std::to_string(core) + "," + std::to_string(core + 4);
        fs.cpu(n, sib, {{1, "Data", sib}, {1, "Instruction", sib}, {2, "Unified", sib}, {3, "Unified", "0-7"}});
    }
}

}  // namespace

TEST(CpuTopology, SmtMachineListsOneFirstThreadPerCore) {
    FakeSystem fs("smt");
    make_smt_machine(fs);
    TopologyArena a;
    OsCpuTopology t = {};
    // A null mask with zero words means no affinity limit. The 1 is the processor count for the
    // fallback; eight entries in the result show that it was not used.
    ASSERT_TRUE(os_cpu_topology_read(&t, fs.root.c_str(), nullptr, 0, 1, &a.allocator));
    EXPECT_EQ(t.lp_count, 8u);
    EXPECT_EQ(t.core_count, 4u);
    EXPECT_EQ(t.cache_domain_count, 1u);
    EXPECT_EQ(t.class_count, 1u);
    EXPECT_EQ(t.cores_per_class[0], 4u);
    EXPECT_EQ(t.classes_known, 1u);
    // Threads of one core sit next to each other, so the order is 0, 4, 1, 5 and not 0, 1, 2, 3.
    // The loop below relies on this: entries 2 and 3 belong to core 2 / 2 = 3 / 2 = 1.
    EXPECT_EQ(processors(t), (std::vector<u32>{0, 4, 1, 5, 2, 6, 3, 7}));
    EXPECT_EQ(smt_indices(t), (std::vector<u32>{0, 1, 0, 1, 0, 1, 0, 1}));
    for (u32 i = 0; i < t.lp_count; i++) {
        EXPECT_EQ(t.lps[i].core, i / 2);
        EXPECT_EQ(t.lps[i].cpu_set_id, OS_CPU_SET_ID_BASE + t.lps[i].processor);
    }
    EXPECT_EQ(t.cpu_quota, 0u);
    EXPECT_EQ(summary(t), "cpu: unknown, 4 class-0 cores, 8 logical, 1 cache domain");
}

TEST(CpuTopology, HybridPartListsPerformanceCoresFirst) {
    // Performance cores (two threads each) on CPUs 0-3, efficiency cores on 4-7, one L3 for all:
    // the change of class still starts a new cache domain.
    FakeSystem fs("hybrid");
    fs.online("0-7");
    fs.write("/sys/devices/cpu_core/cpus", "0-3\n");
    fs.write("/sys/devices/cpu_atom/cpus", "4-7\n");
    for (int n = 0; n < 4; n++) {
        // Sibling lists use the range form here, where the SMT machine uses commas, so both
        // spellings get parsed.
        std::string sib = n < 2 ? "0-1" : "2-3";
        fs.cpu(n, sib, {{2, "Unified", sib}, {3, "Unified", "0-7"}});
    }
    for (int n = 4; n < 8; n++) fs.cpu(n, std::to_string(n), {{2, "Unified", "4-7"}, {3, "Unified", "0-7"}});
    TopologyArena a;
    OsCpuTopology t = {};
    // The name is set before the read and must survive it, since the summary below prints it.
    // Tests that leave it empty get "unknown" there.
    strcpy(t.name, "Fixture CPU");
    ASSERT_TRUE(os_cpu_topology_read(&t, fs.root.c_str(), nullptr, 0, 1, &a.allocator));
    EXPECT_EQ(processors(t), (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(t.lps[0].class_rank, 0u);
    EXPECT_EQ(t.lps[4].class_rank, 1u);
    EXPECT_EQ(t.class_count, 2u);
    EXPECT_EQ(t.cores_per_class[0], 2u);
    EXPECT_EQ(t.cores_per_class[1], 4u);
    EXPECT_EQ(t.core_count, 6u);
    EXPECT_EQ(smt_indices(t), (std::vector<u32>{0, 1, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(summary(t), "cpu: Fixture CPU, 2 class-0 cores + 4 class-1 cores, 8 logical, 2 cache domains");
}

TEST(CpuTopology, CapacityRanksBigCoresFirstAndAffinityLimitsTheTable) {
    // Four little cores (capacity 446) on CPUs 0-3 and two big ones (1024) on 4-5, a cache per cluster.
    FakeSystem fs("capacity");
    fs.online("0-5");
    for (int n = 0; n < 4; n++) fs.cpu(n, std::to_string(n), {{2, "Unified", "0-3"}}, 446);
    for (int n = 4; n < 6; n++) fs.cpu(n, std::to_string(n), {{2, "Unified", "4-5"}}, 1024);
    TopologyArena a;
    OsCpuTopology t = {};
    ASSERT_TRUE(os_cpu_topology_read(&t, fs.root.c_str(), nullptr, 0, 1, &a.allocator));
    // The higher capacity ranks first, so CPUs 4 and 5 (1024) come before 0-3 (446) despite their
    // larger numbers.
    EXPECT_EQ(processors(t), (std::vector<u32>{4, 5, 0, 1, 2, 3}));
    EXPECT_EQ(t.cores_per_class[0], 2u);
    EXPECT_EQ(t.cores_per_class[1], 4u);
    EXPECT_EQ(t.cache_domain_count, 2u);

    // Only CPUs 1, 2 and 5 allowed.
    u64 allowed[2] = {(1ull << 1) | (1ull << 2) | (1ull << 5), 0};
    OsCpuTopology r = {};
    ASSERT_TRUE(os_cpu_topology_read(&r, fs.root.c_str(), allowed, 2, 1, &a.allocator));
    // The class order holds within the mask as well: CPU 5 is the only big core left and still
    // leads.
    EXPECT_EQ(processors(r), (std::vector<u32>{5, 1, 2}));
    EXPECT_EQ(r.core_count, 3u);
}

TEST(CpuTopology, AffinityOfFourSmtThreads) {
    FakeSystem fs("affinity");
    make_smt_machine(fs);
    TopologyArena a;
    OsCpuTopology t = {};
    u64 allowed[1] = {(1ull << 1) | (1ull << 2) | (1ull << 5) | (1ull << 6)};
    ASSERT_TRUE(os_cpu_topology_read(&t, fs.root.c_str(), allowed, 1, 1, &a.allocator));
    EXPECT_EQ(t.lp_count, 4u);
    EXPECT_EQ(t.core_count, 2u);
    // The mask keeps both threads of cores 1 and 2, so four logical processors make two cores, and
    // the pairs 1, 5 and 2, 6 stay together.
    EXPECT_EQ(processors(t), (std::vector<u32>{1, 5, 2, 6}));
}

TEST(CpuTopology, FallbackWithoutSysfs) {
    FakeSystem fs("empty");
    TopologyArena a;
    OsCpuTopology t = {};
    // The tree has no files, so the read returns false but still fills a usable table, with one
    // single-thread core for each of the 12 processors asked for.
    EXPECT_FALSE(os_cpu_topology_read(&t, fs.root.c_str(), nullptr, 0, 12, &a.allocator));
    EXPECT_EQ(t.lp_count, 12u);
    EXPECT_EQ(t.core_count, 12u);
    EXPECT_EQ(t.cache_domain_count, 1u);
    EXPECT_EQ(t.class_count, 1u);
    EXPECT_EQ(t.classes_known, 0u);
    // Fallback entries carry no CPU set id; an entry read from sysfs would have OS_CPU_SET_ID_BASE
    // plus its processor number.
    EXPECT_EQ(t.lps[11].cpu_set_id, 0u);
    EXPECT_EQ(summary(t), "cpu: unknown, 12 cores (classes unknown), 12 logical, 1 cache domain");

    // An affinity mask that excludes every online CPU also falls back (to at least one entry).
    FakeSystem other("noallowed");
    other.online("0-1");
    u64 none[1] = {1ull << 9};
    OsCpuTopology f = {};
    // A fallback count of 0 is raised to 1, so the table is not empty.
    EXPECT_FALSE(os_cpu_topology_read(&f, other.root.c_str(), none, 1, 0, &a.allocator));
    EXPECT_EQ(f.lp_count, 1u);
}

TEST(CpuTopology, CgroupQuotaTakesTheTightestLimitRoundedUp) {
    struct Case {
        std::string cgroup;
        std::vector<std::pair<std::string, std::string>> cpu_max;
        u32 quota;
    };
    // Limits on parent groups count too. In the first case the group has no limit, but its parent
    // allows 250000 / 100000 = 2.5 CPUs, rounded up to 3. In the second, the group's 0.5 becomes 1
    // and beats the parent's 4. A quota of 0 means no limit was found.
    const std::vector<Case> cases = {
        {"0::/a/b\n", {{"/a/b", "max 100000"}, {"/a", "250000 100000"}}, 3},
        {"0::/a/b\n", {{"/a/b", "50000 100000"}, {"/a", "400000 100000"}}, 1},
        {"0::/a\n", {{"/a", "max 100000"}}, 0},
        {"1:cpu:/x\n0::/\n", {}, 0},
        {"3:cpu,cpuacct:/v1\n", {{"/v1", "200000 100000"}}, 0},  // no unified hierarchy line
    };
    for (const Case& c : cases) {
        FakeSystem fs("cgroup");
        make_smt_machine(fs);
        fs.write("/proc/self/cgroup", c.cgroup);
        for (auto& [dir, value] : c.cpu_max) fs.write("/sys/fs/cgroup" + dir + "/cpu.max", value + "\n");
        TopologyArena a;
        OsCpuTopology t = {};
        // The return value is not checked here, as only the quota matters to these cases.
        os_cpu_topology_read(&t, fs.root.c_str(), nullptr, 0, 1, &a.allocator);
        EXPECT_EQ(t.cpu_quota, c.quota) << c.cgroup;
        if (c.quota == 3) {
            EXPECT_EQ(summary(t), "cpu: unknown, 4 class-0 cores, 8 logical, 1 cache domain, cgroup quota 3 cpus");
        }
    }
}

TEST(CpuTopology, ClassifyClampsRanksAndKeepsTiesInOrder) {
    TopologyArena a;
    // Ten classes: the eight highest get ranks 0-6 and 7; the lowest three share rank 7.
    std::vector<OsCpuRawEntry> e;
    // The rank is the position from the top, capped at 7: entry 9 gets 0, entry 3 gets 6, and
    // entries 2, 1 and 0 would get 7, 8 and 9 but all end at 7.
    for (u32 i = 0; i < 10; i++) e.push_back({i, 0, i, i, 0});
    OsCpuTopology t = {};
    os_cpu_classify(&t, e.data(), (u32)e.size(), &a.allocator);
    EXPECT_EQ(t.class_count, 8u);
    EXPECT_EQ(t.lps[0].processor, 9u);
    EXPECT_EQ(t.lps[0].class_rank, 0u);
    EXPECT_EQ(t.lps[9].class_rank, 7u);
    EXPECT_EQ(t.cores_per_class[7], 3u);

    // Identical keys keep their listed order; no entries leave the record's counts alone.
    std::vector<OsCpuRawEntry> same = {{0, 0, 0, 7, 0}, {0, 0, 0, 7, 1}, {0, 0, 0, 7, 2}};
    // The entries differ only in their last field, which comes back as cpu_set_id and so shows the
    // order. With all keys equal they count as three threads of one core, hence smt_index 2 for
    // the last.
    os_cpu_classify(&t, same.data(), 3, &a.allocator);
    EXPECT_EQ(t.lps[0].cpu_set_id, 0u);
    EXPECT_EQ(t.lps[2].cpu_set_id, 2u);
    EXPECT_EQ(t.lps[2].smt_index, 2u);
    os_cpu_classify(&t, nullptr, 0, &a.allocator);
    // An empty input clears the table pointer and lp_count, while core_count still reads 1, the
    // single core of the previous call.
    EXPECT_EQ(t.lps, nullptr);
    EXPECT_EQ(t.lp_count, 0u);
    EXPECT_EQ(t.core_count, 1u);

    // The fields pull against each other on purpose: y is larger in the second field but wins by
    // its lower rank, and at equal rank x wins by its second field, 1 against 2, though its first
    // and fourth are larger.
    OsCpuRawEntry x = {5, 1, 0, 3, 0};
    OsCpuRawEntry y = {2, 2, 0, 1, 0};
    EXPECT_TRUE(os_cpu_entry_less(&y, 0, &x, 1));   // rank first
    EXPECT_TRUE(os_cpu_entry_less(&x, 0, &y, 0));   // then cache key
    EXPECT_FALSE(os_cpu_entry_less(&x, 0, &x, 0));  // strict
}

TEST(CpuTopology, ProcessorNameFromCpuinfo) {
    // Longer than the 64-byte output, so the name is cut to 63 characters plus the terminator.
    const std::string long_name(80, 'x');
    struct Case {
        std::string text;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"processor\t: 0\nmodel name\t:   Fancy CPU 9000   \nflags : x\n", "Fancy CPU 9000"},
        {"model name\t: \tTabbed\t\r\n", "Tabbed"},
        {"model name : " + long_name + "\n", long_name.substr(0, 63)},
        {"processor\t: 0\nHardware : board\n", ""},
        {"model name", ""},
    };
    for (const Case& c : cases) {
        char out[64];
        // Filling the buffer with a non-zero byte makes a missing terminator show up as extra
        // characters in the comparison, also for the empty names.
        memset(out, 'z', sizeof out);
        u32 n = os_cpu_name_from_cpuinfo(c.text.data(), (u32)c.text.size(), out);
        EXPECT_EQ(std::string(out), c.name) << c.text;
        EXPECT_EQ(n, c.name.size());
    }
}

TEST(CpuTopology, LiveTableCoversTheAffinityMaskAndFeedsPlacement) {
    os_init();
    const OsCpuTopology* t = os_cpu_info();
    ASSERT_GE(t->lp_count, 1u);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::set<u32> seen;
    for (u32 i = 0; i < t->lp_count; i++) {
        // insert reports false for a value already present, so a processor listed twice fails
        // here.
        EXPECT_TRUE(seen.insert(t->lps[i].processor).second);
        // A fallback table is built from a count and not from real CPU numbers, so its entries are
        // not held against the mask.
        if (t->classes_known) {
            EXPECT_TRUE(CPU_ISSET(t->lps[i].processor, &set));
        }
    }
    // Together with the loop's checks for duplicates and membership, equal counts prove that the
    // table holds exactly the allowed CPUs.
    if (t->classes_known) {
        EXPECT_EQ((int)t->lp_count, CPU_COUNT(&set));
    }
}
