// CPU topology: the logical processors this process may run on, which of
// them share a core, which share a last-level cache, and the efficiency class
// of each core (hybrid processors mix fast and slow cores).
//
//   const OsCpuTopology* t = os_cpu_info();      // built once by os_init
//   for (u32 i = 0; i < t->lp_count; i++) use(t->lps[i].processor, t->lps[i].class_rank);
//   os_cpu_topology_log();                       // "cpu: <name>, 8 class-0 cores, ..."
//
// Here the description comes from sysfs (core siblings, the last-level cache's
// shared_cpu_list, hybrid core types or cpu_capacity), limited to the process's
// affinity mask, and the cgroup CPU quota (cpu.max) becomes cpu_quota. The
// reader takes a root folder so that tests can hand it a fixture tree.
//
// The record is written once during start-up and read without locks afterwards.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

#define OS_CPU_MAX_CLASSES 8
// Most CPU numbers the reader considers (the width of the affinity bitmap).
#define OS_CPU_MAX_PROCESSORS 1024

// One logical processor, in sorted order.
struct OsCpuLp {
    u32 core;          // the core's number in sorted order, 0-based
    u32 processor;     // the CPU number
    u32 cpu_set_id;    // placement id: CPU number + OS_CPU_SET_ID_BASE; 0 in the fallback (not placeable)
    u16 cache_domain;  // 0-based
    u8 class_rank;     // 0 for the highest efficiency class present, at most 7
    u8 smt_index;      // position among the logical processors of its core, at most 255
};
static_assert(sizeof(OsCpuLp) == 16, "OsCpuLp layout");

// Ids are never 0: 0 marks entries that placement cannot pin.
#define OS_CPU_SET_ID_BASE 256u

struct OsCpuTopology {
    char name[64];    // processor name, NUL-terminated; empty when not available
    OsCpuLp* lps;     // logical-processor table, sorted
    u32 lp_count;
    u32 core_count;
    u32 cache_domain_count;
    u32 class_count;  // distinct efficiency classes, at most 8
    u32 cores_per_class[OS_CPU_MAX_CLASSES];
    u32 cpu_quota;      // usable processors allowed by the cgroup CPU quota; 0 = no limit
    u32 classes_known;  // 1 when the table came from the system's topology (0 in the fallback)
    u32 cores_known;    // set together with classes_known
    u32 caches_known;   // set together with classes_known
};

// One gathered entry before classification.
struct OsCpuRawEntry {
    u64 core_key;          // equal for logical processors of one core
    u64 cache_key;         // equal for logical processors sharing the last-level cache
    u32 efficiency_class;  // higher is faster
    u32 processor;
    u32 cpu_set_id;
};

// The process's record (zero until os_init built it). Any thread.
const OsCpuTopology* os_cpu_info();
// Logs the one-line summary at INFO (tag "os").
void os_cpu_topology_log();
// The summary line of a topology into out (at most capacity bytes with the NUL; 256 is enough).
// Returns its length.
u32 os_cpu_topology_summary(const OsCpuTopology* topology, char* out, u32 capacity);
// Turns raw entries into topology's table and counts; entries are sorted in place. The table is
// allocated from allocator. No entries: lps null and lp_count 0, nothing else changes.
void os_cpu_classify(OsCpuTopology* topology, OsCpuRawEntry* entries, u32 count, Allocator* allocator);
// 1 when a sorts before b: rank ascending, then cache key, then core key, then processor.
b32 os_cpu_entry_less(const OsCpuRawEntry* a, u32 rank_a, const OsCpuRawEntry* b, u32 rank_b);

// Builds topology (its name is left as it is) from the tree under root ("" for the live system):
// <root>/sys/devices/system/cpu, <root>/sys/devices/cpu_core|cpu_atom, <root>/proc/self/cgroup and
// <root>/sys/fs/cgroup. allowed is a bitmap of CPU numbers (allowed_words u64 words; null: every
// online CPU). Without a readable topology it falls back to fallback_count plain entries (at least
// one) and leaves the three flags 0. Returns 1 when the system's topology was read.
b32 os_cpu_topology_read(OsCpuTopology* topology, const char* root, const u64* allowed, u32 allowed_words,
                         u32 fallback_count, Allocator* allocator);
// The processor name from /proc/cpuinfo text (the first "model name" line): trailing blanks, tabs,
// line feeds and NULs and leading blanks and tabs removed, at most 63 bytes, NUL-terminated in out
// (64 bytes). Returns its length; 0 and an empty out when there is none.
u32 os_cpu_name_from_cpuinfo(const char* text, u32 length, char* out);
// Start-up (os_init, main thread, once): reads the processor name and the live topology into the
// process's record and installs it as the placement table of os_thread_set_placement.
void os_cpu_topology_init();
