// Self-update apply: the staged payload takes the target's place by renames on
// one volume, the previous file kept aside to roll back to; relaunch starts the
// updated program detached.
#include <string.h>

#include "qv/src/engine/store/self_update.h"
#include "qv/src/engine/store/store_internal.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"

// Installs a staged update file over an installed program and starts the result.
// self_update_apply_start does the whole job in one call: it probes the target's folder, checks
// the staged payload against its recorded digest, and swap_in then renames the old file aside and
// the new one into its place. The outcome stays in the SelfUpdateApply record, which the poll and
// result functions only read. The record and its strings share one arena, so destroying it ends
// them all.
#define SELF_UPDATE_APPLY_RESERVE (4ull << 20)
#define SELF_UPDATE_APPLY_COMMIT (64ull << 10)
#define SELF_UPDATE_PROBE_NAME ".qv-update-probe"
#define SELF_UPDATE_SELF_PATH_BYTES 4096u
// Two hexadecimal digits for each digest byte: the 64 bytes of a SHA-512 give 128, the exact
// length the sidecar must have.
#define SELF_UPDATE_HEX_DIGITS (2u * SHA512_DIGEST_SIZE)

// The folder part of path (before its last '/' or '\'), "." without one.
static char* folder_of(Allocator* allocator, const char* path) {
    const char* cut = nullptr;
    for (const char* p = path; *p; p++) {
        if (*p == '/' || *p == '\\') cut = p;
    }
    if (!cut) {
        return store_printf(allocator, ".");
    }
    return string_from_bytes(path, (u32)(cut - path), allocator).value;
}

// Points into path and allocates nothing, so the result lives as long as path does. "/opt/qv/app"
// gives "app"; a path that ends in a separator gives an empty name.
static const char* name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; p++) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

b32 self_update_probe_writable(const char* path) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* probe = store_printf(&s.allocator, "%/" SELF_UPDATE_PROBE_NAME, folder_of(&s.allocator, path));
    const b32 ok = os_write_file(probe, "1", 1);
    // Runs after a failed write too, so a probe that was only partly written does not stay in the
    // folder.
    os_delete_file(probe);
    tctx_temp_end(&s.temp);
    return ok;
}

// Removes whatever is at path, file or folder tree (links not followed).
static void remove_any(const char* path) {
    if (store_is_dir(path)) {
        store_remove_tree(path);
    } else {
        os_delete_file(path);
    }
}

// Takes the target's path, not the ".old" one. A successful swap leaves the previous version
// there, and this is what clears it away.
void self_update_remove_old(const char* path) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    remove_any(store_printf(&s.allocator, "%.old", path));
    tctx_temp_end(&s.temp);
}

// 1 when the staged file's SHA-512 still equals the one its sidecar recorded at verification: a
// payload changed since then is never installed.
static b32 staged_matches_sidecar(SelfUpdateApply* a) {
    ScratchScope s;
    tctx_scratch_begin(&s, a->arena);
    const char* sidecar = store_printf(&s.allocator, "%.sha512", a->staged_path);
    char recorded[SELF_UPDATE_HEX_DIGITS + 1];
    const u32 n = os_read_file_range(sidecar, 0, SELF_UPDATE_HEX_DIGITS, recorded);
    // The sidecar must hold the digits and nothing else: a trailing newline makes it 129 bytes and
    // the check fails.
    b32 ok = n == SELF_UPDATE_HEX_DIGITS && os_file_size(sidecar) == n;
    u8* buffer = ok ? (u8*)s.allocator.alloc(s.allocator.user, SELF_UPDATE_SLICE_BYTES, 16, 0) : nullptr;
    if (buffer) {
        Sha512Context sha;
        sha512_init(&sha);
        const u64 size = os_file_size(a->staged_path);
        u64 at = 0;
        while (ok && at < size) {
            const u64 left = size - at;
            const u32 want = left < SELF_UPDATE_SLICE_BYTES ? (u32)left : SELF_UPDATE_SLICE_BYTES;
            const u32 got = os_read_file_range(a->staged_path, at, want, buffer);
            // A short read, as from a file that shrank after its size was taken, clears ok; the
            // loop then ends and the digests are not compared.
            ok = got == want;
            sha512_update(&sha, buffer, got);
            at += got;
        }
        u8 digest[SHA512_DIGEST_SIZE];
        sha512_final(&sha, digest);
        char hex[SELF_UPDATE_HEX_DIGITS + 1];
        engine_store_hex_encode(digest, SHA512_DIGEST_SIZE, hex);
        ok = ok && engine_store_hex_equal(hex, SELF_UPDATE_HEX_DIGITS, recorded, n);
    } else {
        ok = 0;
    }
    tctx_temp_end(&s.temp);
    return ok;
}

// Every way out of self_update_apply_start that hands back a record passes through here first, so
// the caller's first poll already finds it done.
static void finish(SelfUpdateApply* a, u32 result) {
    a->result = result;
    a->done = 1;
}

static void swap_in(SelfUpdateApply* a, const char* fresh) {
    // An aside left by an earlier update would hold the name the target is about to take.
    remove_any(a->aside_path);
    // Nothing has moved yet when this fails, so there is nothing to roll back and the installed
    // file is still in place.
    if (!os_rename_file(a->target_path, a->aside_path)) {
        QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_MOVE_ASIDE, a->target_path);
        finish(a, SELF_UPDATE_APPLY_ERROR);
        return;
    }
    if (os_rename_file(fresh, a->target_path)) {
        if (!a->bundle) {
            os_file_set_executable(a->target_path);
        }
        // When fresh is the staged file itself, the rename has already taken it away and this
        // finds nothing to delete.
        os_delete_file(a->staged_path);
        ScratchScope s;
        tctx_scratch_begin(&s, a->arena);
        os_delete_file(store_printf(&s.allocator, "%.sha512", a->staged_path));
        tctx_temp_end(&s.temp);
        finish(a, SELF_UPDATE_APPLIED);
        return;
    }
    QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_MOVE_IN, a->target_path);
    // The way back: the old file returns to its name. If this fails as well, the previous version
    // is only to be found at aside_path, which is why the log names that path.
    if (!os_rename_file(a->aside_path, a->target_path)) {
        QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_ROLLBACK_FAILED, a->aside_path);
    }
    finish(a, SELF_UPDATE_APPLY_ERROR);
}

// Null means only that the record could not be allocated. Other failures come back as a finished
// record whose result tells the reason, and the caller must destroy that one too.
SelfUpdateApply* self_update_apply_start(const char* staged_path, b32 bundle, const char* target_path) {
    Arena* arena = QV_ARENA_CREATE(SELF_UPDATE_APPLY_RESERVE, SELF_UPDATE_APPLY_COMMIT);
    if (!arena) {
        return nullptr;
    }
    arena->name = "self-update: apply";
    SelfUpdateApply* a = (SelfUpdateApply*)arena_push(arena, sizeof(SelfUpdateApply), 16, 1);
    if (!a) {
        arena_destroy(arena);
        return nullptr;
    }
    a->arena = arena;
    arena_allocator(&a->allocator, arena);
    a->bundle = bundle;
    a->staged_path = store_printf(&a->allocator, "%", staged_path);
    a->target_path = store_printf(&a->allocator, "%", target_path);
    a->aside_path = store_printf(&a->allocator, "%.old", target_path);
    const char* folder = folder_of(&a->allocator, target_path);
    // Tested before the payload, so a folder without write access gets its own result even when
    // nothing is staged.
    if (!self_update_probe_writable(target_path)) {
        QV_WARN(STORE_TAG, SELF_UPDATE_MSG_NOT_WRITABLE, folder);
        finish(a, SELF_UPDATE_NOT_WRITABLE);
        return a;
    }
    if (!os_file_exists(a->staged_path)) {
        QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_NOTHING_STAGED, a->staged_path);
        finish(a, SELF_UPDATE_APPLY_ERROR);
        return a;
    }
    if (!staged_matches_sidecar(a)) {
        QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_STAGED_CHANGED, a->staged_path);
        finish(a, SELF_UPDATE_APPLY_ERROR);
        return a;
    }
    if (!bundle) {
        swap_in(a, a->staged_path);
        return a;
    }
    // Bundles unpack with a tool this platform does not have; the branch reports that it could
    // not start.
    a->unpack_dir = store_printf(&a->allocator, "%/.%.update", folder, name_of(target_path));
    QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_DITTO_START);
    finish(a, SELF_UPDATE_APPLY_ERROR);
    return a;
}

// A folder that is not writable also reads as failed here; self_update_apply_result tells the two
// apart.
u32 self_update_apply_poll(SelfUpdateApply* a) {
    if (!a->done) {
        return SELF_UPDATE_APPLY_RUNNING;
    }
    return a->result == SELF_UPDATE_APPLIED ? SELF_UPDATE_APPLY_DONE : SELF_UPDATE_APPLY_FAILED;
}

u32 self_update_apply_result(const SelfUpdateApply* a) { return a->result; }

void self_update_apply_destroy(SelfUpdateApply* a) {
    if (!a) {
        return;
    }
    arena_destroy(a->arena);
}

b32 self_update_relaunch(const char* path, b32 bundle) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* command = nullptr;
    if (!bundle) {
        // The quotes keep a path with spaces in one argument.
        command = store_printf(&s.allocator, "\"%\"", path);
    } else {
        char self[SELF_UPDATE_SELF_PATH_BYTES];
        // A bundle's executable is looked for under the running program's own file name. If that
        // path is too long or no such file exists, the bundle is handed to the system's open
        // command.
        const u32 n = os_exe_path(self, sizeof self);
        const char* inner =
            n > 0 && n < sizeof self ? store_printf(&s.allocator, "%/Contents/MacOS/%", path, name_of(self)) : nullptr;
        command = inner && os_file_exists(inner) ? store_printf(&s.allocator, "\"%\"", inner)
                                                 : store_printf(&s.allocator, "/usr/bin/open -n \"%\"", path);
    }
    OsProcessDesc desc = {};
    desc.cmd_line = command;
    desc.detached = 1;
    OsProcess p = {};
    os_process_start_ex(&p, &desc);
    const b32 started = p.process != 0;
    if (started) {
        // Closes only this side's handle; the detached program runs on.
        os_process_close(&p);
    } else {
        QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_RELAUNCH, path);
    }
    tctx_temp_end(&s.temp);
    return started;
}
