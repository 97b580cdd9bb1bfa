/*
 * Checks at run time that lanes do not touch each other's bytes between two barrier phases. A
 * kernel call enters through lane_audit_kernel_call, which folds a hash of its arguments into the
 * slot's debug record and appends its byte ranges to the slot's log. Recording takes no lock
 * because a lane writes under its own slot. At a verifying sync lane_audit_check pairs the entries
 * of different lanes, compares the signatures, passes findings to a sink or the error log, and
 * resets both for the next interval.
 */
#include "qv/src/lib/lane_audit.h"

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/rng.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_vmem.h"

// Each slot writes only its own log; slot 0 reads them all while the scope is parked.
static LaneAuditLog g_logs[QV_MAX_LANES];

// Returns a pointer into file, not a copy: "src/lib/a.cpp" gives "a.cpp", and a name without a
// separator comes back whole.
static const char* base_name(const char* file) {
    if (!file) return "(unknown)";
    const char* base = file;
    for (const char* p = file; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

// The check joins the lane syncs once a lane has something for it to compare.
static void ensure_installed() {
    // Shared by all lanes. Several may read 0 at once and install, but they store the same
    // function; the flag is released after the install, so a lane that reads 1 also sees the check
    // in place.
    static u32 installed;
    if (atomic_load_acquire(&installed)) return;
    lane_sync_set_audit_check(lane_audit_check);
    atomic_store_release(&installed, 1u);
}

const char* lane_audit_access_word(u8 access) {
    if (access == LANE_ACCESS_READ) return "reads";
    if (access == LANE_ACCESS_WRITE) return "writes";
    return "reads and writes";
}

const LaneAuditLog* lane_audit_log(u32 slot) { return slot < QV_MAX_LANES ? &g_logs[slot] : nullptr; }

u64 lane_audit_args_hash(const LaneKernelTerm* terms, u32 term_count, const void* args, u32 n, u32 tag,
                         const char* file, u32 line) {
    // The file enters by address, not by text, so hashes match only when lanes pass the same
    // string pointer. Line fills the high 32 bits and n the low 32, so neither can cancel the
    // other.
    u64 h = splitmix64((u64)(uintptr_t)file ^ (((u64)line << 32) | n));
    h = splitmix64(h ^ tag);
    for (u32 i = 0; i < term_count; ++i) {
        h = splitmix64(h ^ (u64)(uintptr_t)lane_term_ptr(&terms[i], args));
        if (terms[i].has_len) h = splitmix64(h ^ lane_term_len(&terms[i], args));
    }
    return h;
}

u32 lane_audit_note_args(u64 hash) {
    if (!QV_LANE_CHECKS) return 0;
    ThreadContext* ctx = tctx_get();
    if (!ctx) return 0;
    ensure_installed();
    LaneDebugRecord* rec = &tctx_debug_records[ctx->slot];
    // The running signature goes through the multiply with each new hash, so the order of calls
    // counts as well as their arguments: A then B gives a different result from B then A.
    u64 s = (rec->args_signature + hash + 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull;
    rec->args_signature = s ^ (s >> 31);
    LaneAuditLog* log = &g_logs[ctx->slot];
    // Numbers start at 0 after each check. Lanes making the same calls in the same order get equal
    // numbers, which entries_conflict relies on to recognise one split call.
    return log->call_count++;
}

void lane_audit_record(u32 call, u64 lo, u64 hi, u8 access, u8 overlap_ok, const char* name, const char* file,
                       u32 line) {
    if (!QV_LANE_CHECKS) return;
    ThreadContext* ctx = tctx_get();
    if (!ctx || lo == hi) return;
    ensure_installed();
    LaneAuditLog* log = &g_logs[ctx->slot];
    // Taken on the first non-empty access and kept across checks, which reset only the counts.
    if (!log->entries) log->entries = (LaneAuditEntry*)os_mem_alloc(LANE_AUDIT_LOG_ENTRIES * sizeof(LaneAuditEntry));
    QV_ASSERT_MSG(log->entries && log->entry_count < LANE_AUDIT_LOG_ENTRIES, LANE_AUDIT_MSG_MORE_THAN_ACCESSES_LANE,
                  LANE_AUDIT_LOG_ENTRIES, ctx->lane, name, base_name(file), line);
    LaneAuditEntry* e = &log->entries[log->entry_count++];
    e->lo = lo;
    e->hi = hi;
    // Barrier and generation together identify the interval. The name and file pointers are stored
    // as they are, so their strings must live until the check has reported them.
    e->scope = ctx->barrier;
    e->name = name;
    e->file = file;
    e->interval = ctx->barrier ? atomic_load_seq_cst(&ctx->barrier->generation) : 0;
    e->call = call;
    e->line = line;
    e->access = access;
    e->overlap_ok = overlap_ok;
}

void lane_audit_record_terms(u32 call, const LaneKernelTerm* terms, u32 term_count, const void* args, u8 overlap_ok,
                             u32 min, u32 max, u32 first, const char* file, u32 line) {
    for (u32 i = 0; i < term_count; ++i) {
        const LaneKernelTerm* t = &terms[i];
        // A caller that records one call in several pieces passes first as 1 for just one of them,
        // so a whole-shape term is not logged again per piece.
        if (!first && t->shape == LANE_SHAPE_WHOLE) continue;
        u64 lo, hi;
        lane_term_range(t, args, min, max, &lo, &hi);
        lane_audit_record(call, lo, hi, t->access, overlap_ok, t->name, file, line);
    }
}

void lane_audit_kernel_call(const LaneKernelTerm* terms, u32 term_count, const void* args, u32 n, u32 tag,
                            u8 overlap_ok, u32 min, u32 max, const char* file, u32 line) {
    // Noted even when this lane's share is empty. With 2 items on 4 lanes, two lanes record no
    // range, yet their signatures and call numbers must advance like the others'.
    const u32 call = lane_audit_note_args(lane_audit_args_hash(terms, term_count, args, n, tag, file, line));
    if (min < max) lane_audit_record_terms(call, terms, term_count, args, overlap_ok, min, max, 1, file, line);
}

// Reporting state of one check: the label is made once, on the first finding.
struct AuditReport {
    LaneAuditSink* sink;
    const char* at_file;
    i32 at_line;
    const char* label;
    ScratchScope scratch;
    // Set only when label was built in scratch memory; a fixed label opens no scratch, so there is
    // then nothing to end.
    b32 scratch_open;
    u32 logged;
};

// The built text lives in the scratch scope, which stays open until lane_audit_check has made its
// last report.
static const char* report_label(AuditReport* r) {
    if (r->label) return r->label;
    if (r->at_line <= 0) {
        r->label = r->at_file ? r->at_file : "(unknown)";
        return r->label;
    }
    tctx_scratch_begin(&r->scratch, nullptr);
    r->scratch_open = 1;
    StringBuilder sb;
    sb_create(&sb, 256, &r->scratch.allocator);
    sb_formatf(&sb, "the lane_sync at %:%", base_name(r->at_file), r->at_line);
    r->label = sb_data(&sb);
    return r->label;
}

static void report(AuditReport* r, const LaneAuditFinding* f) {
    if (r->sink) {
        // Counting goes on past a full sink: capacity 8 and 11 findings store the first 8 and
        // leave count at 11.
        if (r->sink->count < r->sink->capacity) r->sink->entries[r->sink->count] = *f;
        r->sink->count += 1;
        return;
    }
    if (r->logged >= LANE_AUDIT_MAX_LOGGED) return;
    r->logged += 1;
    const char* label = report_label(r);
    if (f->kind == LANE_AUDIT_FINDING_OVERLAP) {
        QV_ERROR("lib", LANE_AUDIT_MSG_UNSYNCED_ACCESS, f->lane_a, lane_audit_access_word(f->access_a), f->name_a,
                 base_name(f->file_a), f->line_a, f->lane_b, lane_audit_access_word(f->access_b), f->name_b,
                 base_name(f->file_b), f->line_b, label);
    } else {
        QV_ERROR("lib", LANE_AUDIT_MSG_ARGUMENT_MISMATCH, f->lane_a, label);
    }
}

// Two entries conflict only if they share barrier and generation, at least one writes, and the
// half-open ranges intersect: [0, 64) and [64, 128) do not, [0, 65) and [64, 128) do.
static b32 entries_conflict(const LaneAuditEntry* p, const LaneAuditEntry* q) {
    if (p->scope != q->scope || p->interval != q->interval) return 0;
    if (((p->access | q->access) & LANE_ACCESS_WRITE) == 0) return 0;
    if (!(p->lo < q->hi && q->lo < p->hi)) return 0;
    // One call split over the lanes is proven by the kernel's own term validation.
    if (p->call == q->call && p->file == q->file && p->line == q->line) return 0;
    // Both sides must be pure writes that allow overlap; an entry that also reads still conflicts,
    // since it could see the other lane's bytes.
    if (p->access == LANE_ACCESS_WRITE && q->access == LANE_ACCESS_WRITE && p->overlap_ok && q->overlap_ok) return 0;
    return 1;
}

// Reads the other lanes' logs and clears them without locking, which holds only while those lanes
// are parked between the barrier phases.
void lane_audit_check(ThreadContext* ctx, const char* at_file, i32 at_line, LaneAuditSink* sink) {
    if (!QV_LANE_CHECKS) return;
    const u32 lanes = ctx->lane_count;
    AuditReport r = {};
    r.sink = sink;
    r.at_file = at_file;
    r.at_line = at_line;

    for (u32 a = 0; a < lanes; ++a) {
        const LaneAuditLog* la = &g_logs[a];
        // Starting at a + 1 visits each pair of lanes once and never compares a lane with itself.
        // The work grows with the product of the two logs' entry counts.
        for (u32 b = a + 1; b < lanes; ++b) {
            const LaneAuditLog* lb = &g_logs[b];
            for (u32 i = 0; i < la->entry_count; ++i) {
                const LaneAuditEntry* p = &la->entries[i];
                for (u32 j = 0; j < lb->entry_count; ++j) {
                    const LaneAuditEntry* q = &lb->entries[j];
                    if (!entries_conflict(p, q)) continue;
                    LaneAuditFinding f = {};
                    f.kind = LANE_AUDIT_FINDING_OVERLAP;
                    f.file_a = p->file;
                    f.name_a = p->name;
                    f.line_a = p->line;
                    f.lane_a = (u8)a;
                    f.access_a = p->access;
                    f.file_b = q->file;
                    f.name_b = q->name;
                    f.line_b = q->line;
                    f.lane_b = (u8)b;
                    f.access_b = q->access;
                    report(&r, &f);
                }
            }
        }
    }
    // Lane 0 is the reference, so if it is the odd one out of 4 lanes, lanes 1, 2 and 3 are each
    // reported.
    const u64 sig0 = tctx_debug_records[0].args_signature;
    for (u32 i = 1; i < lanes; ++i) {
        if (tctx_debug_records[i].args_signature == sig0) continue;
        LaneAuditFinding f = {};
        f.kind = LANE_AUDIT_FINDING_MISMATCH;
        f.lane_a = (u8)i;
        f.lane_b = 0;
        report(&r, &f);
    }
    // Signatures and call numbers must restart together on all lanes of the scope, or the next
    // interval would compare unequal starting points.
    for (u32 i = 0; i < lanes; ++i) {
        g_logs[i].entry_count = 0;
        g_logs[i].call_count = 0;
        tctx_debug_records[i].args_signature = 0;
    }
    if (r.scratch_open) tctx_temp_end(&r.scratch.temp);
}

u32 lane_sync_collect_audit(LaneAuditFinding* entries, u32 capacity, const char* file, u32 line) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, LANE_AUDIT_MSG_SYNC_COLLECT_CALLING_THREAD);
    if (!QV_LANE_CHECKS) {
        lane_sync(ctx, file, line);
        return 0;
    }
    // Counted like any lane sync, for the watchdog.
    lane_sync_record(ctx);
    // Installed here too, because no lane may have noted a call yet, and the sync needs the check
    // to have one to run.
    ensure_installed();
    LaneAuditSink sink = {entries, capacity, 0};
    lane_sync_verify(ctx, file, line, &sink);
    // Read after the sync, when the count has been published; the local sink belongs to this
    // lane's stack and cannot carry the result to the others.
    return lane_sync_result();
}
