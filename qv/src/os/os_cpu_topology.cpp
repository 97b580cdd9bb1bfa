/*
 * Gathers one raw entry per usable CPU from small text files, then sorts and numbers the entries
 * into the table that the rest of the process reads. Start-up runs it in a fixed order: processor
 * name, affinity bitmap, gathering, classification, and last the hand-over of the table to thread
 * placement. Gathering only assigns keys (core, cache, efficiency); classification turns equal
 * keys into dense numbers, relying on the sort to put equal keys next to each other. Results land
 * in one static record that has no lock, so start-up must be finished before other threads read
 * it.
 */
#include "qv/src/os/os_cpu_topology.h"

#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_thread.h"

// Messages (exact texts).
#define OS_CPU_TOPOLOGY_MSG_CLASSIFY_OUT_MEMORY_ENTRIES "os_cpu_classify: out of memory for % entries"
#define OS_CPU_TOPOLOGY_MSG_READ_OUT_MEMORY_ENTRIES "os_cpu_topology_read: out of memory for % entries"

static OsCpuTopology g_topology;

// The address is valid from the start, but until os_cpu_topology_init has run the record holds
// zeros: lps is null and lp_count is 0.
const OsCpuTopology* os_cpu_info() { return &g_topology; }

// ---------------------------------------------------------------------------
// Classification

b32 os_cpu_entry_less(const OsCpuRawEntry* a, u32 rank_a, const OsCpuRawEntry* b, u32 rank_b) {
    // This order is what lets os_cpu_classify number cores and cache domains in one pass that
    // compares neighbours only. If a key moved or were dropped, logical processors of one core
    // could end up apart and be counted as several cores.
    if (rank_a != rank_b) return rank_a < rank_b;
    if (a->cache_key != b->cache_key) return a->cache_key < b->cache_key;
    if (a->core_key != b->core_key) return a->core_key < b->core_key;
    return a->processor < b->processor;
}

// Works in four steps: list the distinct efficiency classes, give each entry its rank in that
// list, sort entries and ranks together, then walk the result and count. The name, quota and the
// three known flags are left to the callers.
void os_cpu_classify(OsCpuTopology* topology, OsCpuRawEntry* entries, u32 count, Allocator* allocator) {
    if (count == 0) {
        topology->lps = nullptr;
        topology->lp_count = 0;
        return;
    }
    // Room for count values, since each entry may bring a class of its own. This array and ranks
    // are needed only during the call; lps is the one that topology keeps.
    u32* classes = (u32*)allocator->alloc(allocator->user, (u64)count * sizeof(u32), 16, 0);
    u8* ranks = (u8*)allocator->alloc(allocator->user, count, 16, 0);
    OsCpuLp* lps = (OsCpuLp*)allocator->alloc(allocator->user, (u64)count * sizeof(OsCpuLp), 16, 1);
    QV_ASSERT_MSG(classes && ranks && lps, OS_CPU_TOPOLOGY_MSG_CLASSIFY_OUT_MEMORY_ENTRIES, count);

    // Distinct efficiency classes, highest first.
    u32 distinct = 0;
    // Keeps classes in descending order without duplicates. Efficiency values 446, 1024, 446 give
    // [446], then [1024, 446], and the third is skipped, so 1024 gets rank 0 and 446 rank 1.
    for (u32 i = 0; i < count; i++) {
        u32 c = entries[i].efficiency_class;
        u32 at = 0;
        while (at < distinct && classes[at] > c) at++;
        if (at < distinct && classes[at] == c) continue;
        memmove(classes + at + 1, classes + at, (distinct - at) * sizeof(u32));
        classes[at] = c;
        distinct++;
    }
    for (u32 i = 0; i < count; i++) {
        u32 at = 0;
        while (classes[at] != entries[i].efficiency_class) at++;
        // Ranks index cores_per_class, so they must stay below OS_CPU_MAX_CLASSES. With 10
        // distinct classes, positions 7, 8 and 9 all become rank 7, and class_count is reported as
        // 8.
        ranks[i] = (u8)(at < OS_CPU_MAX_CLASSES - 1 ? at : OS_CPU_MAX_CLASSES - 1);
    }
    topology->class_count = distinct < OS_CPU_MAX_CLASSES ? distinct : OS_CPU_MAX_CLASSES;

    // Stable insertion sort: ties keep the order the system listed them in.
    for (u32 i = 1; i < count; i++) {
        // ranks runs parallel to entries, so each shift has to move both; otherwise the walk below
        // would pair an entry with another entry's rank.
        OsCpuRawEntry e = entries[i];
        u8 r = ranks[i];
        u32 j = i;
        while (j > 0 && os_cpu_entry_less(&e, r, &entries[j - 1], ranks[j - 1])) {
            entries[j] = entries[j - 1];
            ranks[j] = ranks[j - 1];
            j--;
        }
        entries[j] = e;
        ranks[j] = r;
    }

    memset(topology->cores_per_class, 0, sizeof topology->cores_per_class);
    u32 core = 0;
    u32 domain = 0;
    u32 smt = 0;
    // Example with (rank, cache, core) keys (0,A,0), (0,A,0), (0,A,2), (1,A,4): core becomes 0, 0,
    // 1, 2, cache_domain 0, 0, 0, 1 and smt_index 0, 1, 0, 0.
    for (u32 i = 0; i < count; i++) {
        b32 new_core = 1;
        if (i > 0) {
            const OsCpuRawEntry* prev = &entries[i - 1];
            // A change of rank starts a new domain even when cache_key stays the same, so a cache
            // shared by fast and slow cores counts once per class. Core keys are compared only
            // inside one domain.
            if (entries[i].cache_key != prev->cache_key || ranks[i] != ranks[i - 1]) {
                domain++;
                core++;
            } else if (entries[i].core_key == prev->core_key) {
                smt++;
                new_core = 0;
            } else {
                core++;
            }
        }
        if (new_core) {
            topology->cores_per_class[ranks[i]]++;
            smt = 0;
        }
        lps[i].core = core;
        lps[i].processor = entries[i].processor;
        lps[i].cpu_set_id = entries[i].cpu_set_id;
        lps[i].cache_domain = (u16)domain;
        lps[i].class_rank = ranks[i];
        lps[i].smt_index = (u8)(smt < 255 ? smt : 255);
    }
    topology->lps = lps;
    topology->lp_count = count;
    // core and domain hold the last number given out, so the counts are one more. This holds
    // because an empty list returned at the top.
    topology->core_count = core + 1;
    topology->cache_domain_count = domain + 1;
}

// ---------------------------------------------------------------------------
// Summary

u32 os_cpu_topology_summary(const OsCpuTopology* t, char* out, u32 capacity) {
    StringBuilder sb;
    sb_init(&sb, out, capacity);
    // A full line reads, for example, "cpu: X, 8 class-0 cores + 4 class-1 cores, 20 logical, 2
    // cache domains, cgroup quota 6 cpus".
    sb_formatf(&sb, "cpu: %, ", t->name[0] ? t->name : "unknown");
    if (t->classes_known) {
        for (u32 i = 0; i < t->class_count; i++) {
            u32 n = t->cores_per_class[i];
            // Each % takes one argument, so the leading %% is the separator followed by the core
            // count, not an escaped percent sign.
            sb_formatf(&sb, "%% class-% core%", i == 0 ? "" : " + ", n, i, n == 1 ? "" : "s");
        }
    } else {
        sb_formatf(&sb, "% cores (classes unknown)", t->core_count);
    }
    sb_formatf(&sb, ", % logical, % cache domain%", t->lp_count, t->cache_domain_count,
               t->cache_domain_count == 1 ? "" : "s");
    if (t->cpu_quota) {
        sb_formatf(&sb, ", cgroup quota % cpus", t->cpu_quota);
    }
    return (u32)sb_len(&sb);
}

void os_cpu_topology_log() {
    char line[256];
    os_cpu_topology_summary(&g_topology, line, sizeof line);
    QV_INFO("os", "%", (const char*)line);
}

// ---------------------------------------------------------------------------
// Reading the system's description

// Reads up to capacity - 1 bytes of a small system file and NUL-terminates them. -1 when it cannot
// be opened or read.
static i32 read_small_file(const char* path, char* out, u32 capacity) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    u32 n = 0;
    // A read may return fewer bytes than asked, so it repeats until the end of the file or a full
    // buffer. Longer files are cut without an error, and an empty file gives 0, which is why
    // callers that need content test for <= 0.
    while (n + 1 < capacity) {
        ssize_t r = read(fd, out + n, capacity - 1 - n);
        if (r < 0) {
            close(fd);
            return -1;
        }
        if (r == 0) break;
        n += (u32)r;
    }
    close(fd);
    out[n] = 0;
    return (i32)n;
}

// Adds no separator: rest must start with its own slash. An empty root therefore yields the live
// system's absolute path.
static void path_join(char* out, u32 capacity, const char* root, const char* rest) {
    format_to_bufferf(out, capacity, "%%", root, rest);
}

// Parses an unsigned decimal at *p and advances past it; 0 when no digit is there.
static b32 parse_decimal(const char** p, u64* out) {
    const char* s = *p;
    if (*s < '0' || *s > '9') return 0;
    u64 v = 0;
    while (*s >= '0' && *s <= '9') {
        // Digits are still consumed but no longer added once v reaches 2^40, so v cannot overflow
        // and *p still ends up after the whole number. The result for such input is large but not
        // exact.
        if (v < (1ull << 40)) v = v * 10 + (u64)(*s - '0');
        s++;
    }
    *p = s;
    *out = v;
    return 1;
}

static u32 bits_words() { return OS_CPU_MAX_PROCESSORS / 64; }

// Numbers past the bitmap read as clear instead of reaching outside the array.
static b32 bit_get(const u64* bits, u32 i) { return i < OS_CPU_MAX_PROCESSORS && ((bits[i >> 6] >> (i & 63)) & 1); }

// A CPU list ("0-3,8,10-11") into a bitmap. 1 when at least one CPU was listed.
static b32 parse_cpu_list(const char* text, u64* bits) {
    // Cleared first, so the caller's array needs no preparation. "0-3,8" sets bits 0 to 3 and 8,
    // giving 0x10F in the first word; the trailing newline is neither a separator nor a digit and
    // ends the loop.
    memset(bits, 0, bits_words() * sizeof(u64));
    b32 any = 0;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == ',' || *p == '\t') p++;
        u64 first = 0;
        if (!parse_decimal(&p, &first)) break;
        u64 last = first;
        if (*p == '-') {
            p++;
            if (!parse_decimal(&p, &last)) break;
        }
        // The second bound clips ranges that run past the bitmap. A list naming only CPUs at or
        // above OS_CPU_MAX_PROCESSORS sets nothing and returns 0, as does a range whose end is
        // below its start.
        for (u64 c = first; c <= last && c < OS_CPU_MAX_PROCESSORS; c++) {
            bits[c >> 6] |= 1ull << (c & 63);
            any = 1;
        }
    }
    return any;
}

// When the file is missing or empty, bits is left untouched, possibly uninitialised, so it may be
// used only after a return of 1.
static b32 read_cpu_list(const char* path, u64* bits) {
    char text[4096];
    if (read_small_file(path, text, sizeof text) <= 0) return 0;
    return parse_cpu_list(text, bits);
}

// Gives -1 only for an empty bitmap. Callers cast the result to u32, which works because they call
// it only after read_cpu_list returned 1.
static i32 lowest_bit(const u64* bits) {
    for (u32 w = 0; w < bits_words(); w++) {
        if (bits[w]) return (i32)(w * 64 + (u32)__builtin_ctzll(bits[w]));
    }
    return -1;
}

static b32 read_u64_file(const char* path, u64* out) {
    char text[64];
    if (read_small_file(path, text, sizeof text) <= 0) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    return parse_decimal(&p, out);
}

// Key of the last-level cache a CPU sits behind: the highest cache level that holds data, named by
// its level and the lowest CPU sharing it. 0 when the kernel lists no caches.
static u64 read_cache_key(const char* cpu_dir) {
    char path[512];
    u64 best_level = 0;
    u64 best_key = 0;
    u64 shared[OS_CPU_MAX_PROCESSORS / 64];
    for (u32 index = 0; index < 16; index++) {
        char sub[64];
        format_to_bufferf(sub, sizeof sub, "/cache/index%", index);
        format_to_bufferf(path, sizeof path, "%%/level", cpu_dir, (const char*)sub);
        u64 level = 0;
        if (!read_u64_file(path, &level)) {
            // No index0 means that this CPU has no cache description at all; a gap at a later
            // index is just skipped.
            if (index == 0) return 0;
            continue;
        }
        char type[32];
        format_to_bufferf(path, sizeof path, "%%/type", cpu_dir, (const char*)sub);
        // Instruction caches are left out because they say nothing about shared data. If the type
        // cannot be read, the cache is still considered.
        if (read_small_file(path, type, sizeof type) > 0 && strncmp(type, "Instruction", 11) == 0) continue;
        format_to_bufferf(path, sizeof path, "%%/shared_cpu_list", cpu_dir, (const char*)sub);
        // Only a strictly higher level replaces the current best, and its sharing list must be
        // readable; otherwise the lower level found earlier stands.
        if (level <= best_level || !read_cpu_list(path, shared)) continue;
        best_level = level;
        // A level 3 cache whose lowest CPU is 8 gets 0x300000008. All its sharers compute the same
        // value, while another level 3 cache starting at CPU 0 gets 0x300000000. Level is at least
        // 1 here, so a real key is never 0.
        best_key = level << 32 | (u64)(u32)lowest_bit(shared);
    }
    return best_key;
}

// The cgroup (v2) CPU quota in whole processors, rounded up; the tightest limit among the process's
// cgroup and its ancestors. 0 when nothing limits it.
static u32 read_cgroup_quota(const char* root) {
    char path[1024];
    char text[4096];
    path_join(path, sizeof path, root, "/proc/self/cgroup");
    if (read_small_file(path, text, sizeof text) <= 0) return 0;
    const char* line = text;
    const char* group = nullptr;
    u32 group_len = 0;
    while (*line) {
        const char* end = strchr(line, '\n');
        u32 len = end ? (u32)(end - line) : (u32)strlen(line);
        // The unified (v2) hierarchy is the line with id 0 and an empty controller list, such as
        // "0::/a/b". Lines of v1 hierarchies are passed over.
        if (len >= 3 && memcmp(line, "0::", 3) == 0) {
            group = line + 3;
            group_len = len - 3;
            break;
        }
        if (!end) break;
        line = end + 1;
    }
    if (!group || group_len == 0 || group[0] != '/') return 0;

    char base[512];
    path_join(base, sizeof base, root, "/sys/fs/cgroup");
    u32 base_len = (u32)strlen(base);
    u32 quota = 0;
    char dir[1024];
    // group points into text and runs on into the following lines, so its length has to be passed
    // with it.
    u64 n = format_to_bufferf(dir, sizeof dir, "%%", (const char*)base, fmt_str(group, group_len));
    if (n >= sizeof dir - 16) return 0;
    u32 dir_len = (u32)n;
    while (dir_len > 0 && dir[dir_len - 1] == '/') dir_len--;
    // Walks from the process's own group up to the mount folder, because a parent's limit binds
    // its children too. For "/a/b" it reads cpu.max in <base>/a/b, then <base>/a, then <base>.
    for (;;) {
        dir[dir_len] = 0;
        format_to_bufferf(path, sizeof path, "%/cpu.max", (const char*)dir);
        char value[128];
        if (read_small_file(path, value, sizeof value) > 0 && strncmp(value, "max", 3) != 0) {
            const char* p = value;
            u64 q = 0;
            u64 period = 0;
            if (parse_decimal(&p, &q)) {
                while (*p == ' ') p++;
                if (parse_decimal(&p, &period) && period > 0 && q > 0) {
                    // Rounds up: a quota of 150000 per period of 100000 gives 249999 / 100000 = 2
                    // processors, and 50000 gives 1.
                    u64 cpus = (q + period - 1) / period;
                    if (cpus == 0) cpus = 1;
                    if (cpus > 0xFFFFFFFFull) cpus = 0xFFFFFFFFull;
                    // 0 doubles as "no limit found yet", so the first limit is taken as it is and
                    // later ones only if smaller.
                    if (quota == 0 || cpus < quota) quota = (u32)cpus;
                }
            }
        }
        // Tested after the read, so the base folder itself is included before the walk ends.
        if (dir_len <= base_len) break;
        while (dir_len > base_len && dir[dir_len - 1] != '/') dir_len--;
        if (dir_len > base_len) dir_len--;  // drop the separator too
    }
    return quota;
}

b32 os_cpu_topology_read(OsCpuTopology* topology, const char* root, const u64* allowed, u32 allowed_words,
                         u32 fallback_count, Allocator* allocator) {
    if (!root) root = "";
    char path[1024];
    u64 online[OS_CPU_MAX_PROCESSORS / 64];
    u64 mask[OS_CPU_MAX_PROCESSORS / 64];
    u64 big[OS_CPU_MAX_PROCESSORS / 64];
    u64 little[OS_CPU_MAX_PROCESSORS / 64];
    u64 siblings[OS_CPU_MAX_PROCESSORS / 64];

    // Read before the topology is tried, so the quota is set in the fallback case as well.
    topology->cpu_quota = read_cgroup_quota(root);

    memset(mask, 0xFF, sizeof mask);
    if (allowed) {
        // With a bitmap given, CPUs beyond allowed_words count as not allowed, because the mask
        // starts from zero rather than from all ones.
        memset(mask, 0, sizeof mask);
        u32 words = allowed_words < bits_words() ? allowed_words : bits_words();
        memcpy(mask, allowed, words * sizeof(u64));
    }

    path_join(path, sizeof path, root, "/sys/devices/system/cpu/online");
    b32 have_online = read_cpu_list(path, online);
    u32 count = 0;
    if (have_online) {
        // Counts exactly the CPUs that the gathering loop accepts, online and allowed, so the
        // entry array fits without growing.
        for (u32 w = 0; w < bits_words(); w++) count += (u32)__builtin_popcountll(online[w] & mask[w]);
    }

    if (count > 0) {
        // Hybrid parts list their core types as separate PMU devices.
        path_join(path, sizeof path, root, "/sys/devices/cpu_core/cpus");
        b32 have_big = read_cpu_list(path, big);
        path_join(path, sizeof path, root, "/sys/devices/cpu_atom/cpus");
        b32 have_little = read_cpu_list(path, little);
        // Both lists must be present. With only one of them, the CPUs are classed by cpu_capacity
        // like those of a non-hybrid system.
        b32 hybrid = have_big && have_little;

        OsCpuRawEntry* entries =
            (OsCpuRawEntry*)allocator->alloc(allocator->user, (u64)count * sizeof(OsCpuRawEntry), 16, 1);
        QV_ASSERT_MSG(entries, OS_CPU_TOPOLOGY_MSG_READ_OUT_MEMORY_ENTRIES, count);
        u32 n = 0;
        for (u32 cpu = 0; cpu < OS_CPU_MAX_PROCESSORS && n < count; cpu++) {
            if (!bit_get(online, cpu) || !bit_get(mask, cpu)) continue;
            char cpu_dir[512];
            char sub[48];
            format_to_bufferf(sub, sizeof sub, "/sys/devices/system/cpu/cpu%", cpu);
            path_join(cpu_dir, sizeof cpu_dir, root, sub);

            // The lowest CPU of a core's sibling list names the core.
            u64 core_key = cpu;
            format_to_bufferf(path, sizeof path, "%/topology/core_cpus_list", (const char*)cpu_dir);
            b32 have_siblings = read_cpu_list(path, siblings);
            // CPUs 0 and 8 on one core both list "0,8" and so both get core_key 0. If neither list
            // can be read, the key stays the CPU's own number and it counts as a separate core.
            if (!have_siblings) {
                format_to_bufferf(path, sizeof path, "%/topology/thread_siblings_list", (const char*)cpu_dir);
                have_siblings = read_cpu_list(path, siblings);
            }
            if (have_siblings) core_key = (u64)(u32)lowest_bit(siblings);

            u32 efficiency = 0;
            u64 capacity = 0;
            if (hybrid) {
                efficiency = bit_get(big, cpu) ? 1 : 0;
            } else {
                format_to_bufferf(path, sizeof path, "%/cpu_capacity", (const char*)cpu_dir);
                // Without a capacity file efficiency stays 0; when that holds for every CPU they
                // all fall into one class with rank 0.
                if (read_u64_file(path, &capacity)) efficiency = (u32)(capacity < 0xFFFFFFFFull ? capacity : 0xFFFFFFFFull);
            }

            OsCpuRawEntry* e = &entries[n++];
            e->core_key = core_key;
            e->cache_key = read_cache_key(cpu_dir);
            e->efficiency_class = efficiency;
            e->processor = cpu;
            e->cpu_set_id = OS_CPU_SET_ID_BASE + cpu;
        }
        os_cpu_classify(topology, entries, n, allocator);
        topology->classes_known = 1;
        topology->cores_known = 1;
        topology->caches_known = 1;
        return 1;
    }

    // Reached when the online list cannot be read or shares no CPU with the mask. At least one
    // entry is made, so lps is never null after this function.
    u32 fallback = fallback_count ? fallback_count : 1;
    OsCpuRawEntry* entries =
        (OsCpuRawEntry*)allocator->alloc(allocator->user, (u64)fallback * sizeof(OsCpuRawEntry), 16, 1);
    QV_ASSERT_MSG(entries, OS_CPU_TOPOLOGY_MSG_READ_OUT_MEMORY_ENTRIES, fallback);
    // Only the two numbers are set; the zero-filled rest gives every entry the same class and
    // cache key and a cpu_set_id of 0. A fallback of 4 thus becomes 4 cores in one class and one
    // cache domain.
    for (u32 i = 0; i < fallback; i++) {
        entries[i].core_key = i;
        entries[i].processor = i;
    }
    os_cpu_classify(topology, entries, fallback, allocator);
    topology->classes_known = 0;
    topology->cores_known = 0;
    topology->caches_known = 0;
    return 0;
}

u32 os_cpu_name_from_cpuinfo(const char* text, u32 length, char* out) {
    out[0] = 0;
    const char* end = text + length;
    const char* line = text;
    while (line < end) {
        const char* eol = (const char*)memchr(line, '\n', (size_t)(end - line));
        if (!eol) eol = end;
        if ((u64)(eol - line) >= 10 && memcmp(line, "model name", 10) == 0) {
            const char* colon = (const char*)memchr(line, ':', (size_t)(eol - line));
            // The first matching line decides: without a colon the search ends here with an empty
            // name and later lines are not tried.
            if (!colon) return 0;
            // The value as the system's 128-byte buffer would hold it, then trimmed.
            const char* v = colon + 1;
            u32 n = (u32)(eol - v);
            if (n > 127) n = 127;
            // Trailing blanks go before the cut to 63 bytes below, so a longer name may still end
            // in a blank where it was cut.
            while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t' || v[n - 1] == '\n' || v[n - 1] == '\r' ||
                             v[n - 1] == 0)) {
                n--;
            }
            while (n > 0 && (*v == ' ' || *v == '\t')) {
                v++;
                n--;
            }
            if (n > 63) n = 63;
            memcpy(out, v, n);
            out[n] = 0;
            return n;
        }
        line = eol + 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Start-up

static u32 placement_lp_count(void*) { return g_topology.lp_count; }

// Expects index below the count from placement_lp_count. Both callbacks read the static record at
// call time and ignore their context pointer.
static void placement_lp_get(void*, u32 index, u32* processor, u32* cpu_set_id) {
    *processor = g_topology.lps[index].processor;
    *cpu_set_id = g_topology.lps[index].cpu_set_id;
}

void os_cpu_topology_init() {
    // Holds only the start of the file on machines with many CPUs, which is enough because just
    // the first "model name" line is used.
    char text[8192];
    i32 n = read_small_file("/proc/cpuinfo", text, sizeof text);
    if (n > 0) {
        os_cpu_name_from_cpuinfo(text, (u32)n, g_topology.name);
    }

    // The table outlives everything: its arena is never released.
    static Arena* arena = nullptr;
    if (!arena) {
        arena = QV_ARENA_CREATE(QV_MB(4), QV_KB(64));
        arena->name = "os: cpu topology";
    }
    Allocator allocator;
    arena_allocator(&allocator, arena);

    u64 allowed[OS_CPU_MAX_PROCESSORS / 64];
    memset(allowed, 0, sizeof allowed);
    static_assert(CPU_SETSIZE >= OS_CPU_MAX_PROCESSORS, "the affinity mask covers every CPU the reader considers");
    cpu_set_t set;
    CPU_ZERO(&set);
    // Stays 0 when the affinity call fails or reports no CPU in range. Null is then passed on, and
    // every online CPU is taken instead of none.
    b32 have_mask = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (u32 cpu = 0; cpu < OS_CPU_MAX_PROCESSORS; cpu++) {
            if (CPU_ISSET(cpu, &set)) {
                allowed[cpu >> 6] |= 1ull << (cpu & 63);
                have_mask = 1;
            }
        }
    }

    os_cpu_topology_read(&g_topology, "", have_mask ? allowed : nullptr, bits_words(), os_processor_count(),
                         &allocator);

    // Installed last, since the callbacks index g_topology.lps, which os_cpu_topology_read has
    // filled by now in either the normal or the fallback case.
    OsPlacementSource source = {placement_lp_count, placement_lp_get, nullptr};
    os_thread_set_placement_source(&source);
}
