// Lane audit (lane checks on): every lane-kernel call records the byte ranges
// it declares in a per-lane log and folds its arguments into a per-lane
// signature; each verifying sync and the frame end compare all lanes of the
// scope on slot 0 and report overlapping accesses and argument mismatches.
//
//   LaneAuditFinding found[8];
//   u32 n = lane_sync_collect_audit(found, 8, __FILE__, __LINE__);   // every lane
//
// The check installs itself in the lane syncs (lane_sync_set_audit_check) with
// the first argument or access a lane notes. With lane checks off nothing here
// records anything.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_kernel.h"

// Messages of lane_audit.cpp (exact texts; tests compare against them).
#define LANE_AUDIT_MSG_MORE_THAN_ACCESSES_LANE \
    "lane audit: more than % accesses on lane % between two lane_syncs (the last: '%' at %:%)"
#define LANE_AUDIT_MSG_UNSYNCED_ACCESS \
    "lane audit: lane % % '%' at %:% and lane % % '%' at %:% touch the same bytes with no lane_sync " \
    "between them (found at %)"
#define LANE_AUDIT_MSG_ARGUMENT_MISMATCH \
    "lane audit: lane % passed different pointers or counts to the lane-kernel calls (lane_run, " \
    "lane_foreach, lane_schedule) before % than lane 0: every lane must pass equal arguments, or the " \
    "lanes partition different memory"
#define LANE_AUDIT_MSG_SYNC_COLLECT_CALLING_THREAD "lane_sync_collect_audit: the calling thread is not a lane"

#define LANE_AUDIT_LOG_ENTRIES 4096u
// Findings logged per check when no sink is given; the rest are only counted.
#define LANE_AUDIT_MAX_LOGGED 16u

// Finding kinds (LaneAuditFinding.kind).
#define LANE_AUDIT_FINDING_OVERLAP 1u   // two lanes touch the same bytes with no lane_sync between them
#define LANE_AUDIT_FINDING_MISMATCH 2u  // lanes called the same kernel with different arguments

struct LaneAuditEntry {
    u64 lo;              // first byte address
    u64 hi;              // end address (exclusive)
    LaneBarrier* scope;  // barrier of the lane's scope when recorded
    const char* name;    // term name
    const char* file;    // source file of the kernel call
    u32 interval;        // the scope barrier's generation when recorded
    u32 call;            // the call's number since the last check
    u32 line;
    u8 access;           // LANE_ACCESS_*
    u8 overlap_ok;       // 1 for overlap-writes modes
};

// Per slot.
struct LaneAuditLog {
    LaneAuditEntry* entries;  // 4096 entries from the system, taken on first record, never freed
    u32 entry_count;          // since the last check
    u32 call_count;           // kernel calls folded since the last check
};

struct LaneAuditFinding {
    u8 kind;  // LANE_AUDIT_FINDING_*
    const char* file_a;
    const char* name_a;
    u32 line_a;
    u8 lane_a;
    u8 access_a;
    const char* file_b;
    const char* name_b;
    u32 line_b;
    u8 lane_b;
    u8 access_b;
};

// Hash of one kernel call's arguments: site, n, tag (mode; +0x100 lane_schedule; +0x200 lane_foreach),
// every term's pointer and length.
u64 lane_audit_args_hash(const LaneKernelTerm* terms, u32 term_count, const void* args, u32 n, u32 tag,
                         const char* file, u32 line);
// Folds hash into the calling lane's signature and returns the call's number (lane checks on and a
// context; else 0).
u32 lane_audit_note_args(u64 hash);
// Appends one access to the calling lane's log (lane checks on, a context and lo != hi). Asserts past
// 4096 entries in one interval.
void lane_audit_record(u32 call, u64 lo, u64 hi, u8 access, u8 overlap_ok, const char* name, const char* file,
                       u32 line);
// Records every term's byte range for items [min, max); with first 0, terms of shape 1 are skipped.
void lane_audit_record_terms(u32 call, const LaneKernelTerm* terms, u32 term_count, const void* args, u8 overlap_ok,
                             u32 min, u32 max, u32 first, const char* file, u32 line);
// Notes the call's arguments and, when min < max, records its terms.
void lane_audit_kernel_call(const LaneKernelTerm* terms, u32 term_count, const void* args, u32 n, u32 tag,
                            u8 overlap_ok, u32 min, u32 max, const char* file, u32 line);
// Slot 0, while every lane of ctx's scope is parked: compares, reports (into sink when given) and
// clears. at_line <= 0 means at_file is the label.
void lane_audit_check(ThreadContext* ctx, const char* at_file, i32 at_line, LaneAuditSink* sink);
// Every lane: a lane sync whose audit collects into entries; returns the findings on every lane
// (may exceed capacity). With lane checks off a plain lane sync returning 0.
u32 lane_sync_collect_audit(LaneAuditFinding* entries, u32 capacity, const char* file, u32 line);
// "reads", "writes" or "reads and writes".
const char* lane_audit_access_word(u8 access);
// The calling slot's log (tests and reports); null for slots out of range.
const LaneAuditLog* lane_audit_log(u32 slot);
