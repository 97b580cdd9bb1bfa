/*
 * Copies file paths from producers into a fixed set of slots and hands them back as batches,
 * oldest first. A push fills a free slot, a poll marks it delivered and a release frees it; a slot
 * that is never released stays occupied and counts against later pushes. The path text lives in
 * the slot's own arena, so a polled batch only points at it. Hover state is kept apart from the
 * slots, as a live and a simulated record, with the simulated one winning while active.
 */
#include "qv/src/os/os_user_files.h"

#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_sync.h"

// Free is 0, so the zero-initialised slot array is usable without set-up.
enum : u32 {
    USER_FILES_SLOT_FREE = 0,
    USER_FILES_SLOT_QUEUED = 1,
    USER_FILES_SLOT_DELIVERED = 2,
};

// The sequence gives the age of a queued batch, which the slot index cannot: slot 0 may be
// released and refilled while slot 1 still waits.
struct UserFilesSlot {
    u32 state;
    u64 sequence;
    Arena* arena;  // made on the slot's first use, reset by every push, never destroyed
    OsUserFilesBatch batch;
};

static UserFilesSlot g_slots[OS_USER_FILES_SLOT_COUNT];
static u64 g_sequence;
static u32 g_last_id;
// Used only when the platform start-up did not make the shared lock.
static OsHandle* g_own_lock;
static OsUserFilesHover g_live_hover;
static OsUserFilesHover g_simulated_hover;
static i32 g_simulating;

void os_user_files_init() {
    if (os_user_files_lock()) {
        return;
    }
    // Test and creation sit under one lock, so threads that arrive together end up sharing a
    // single mutex.
    os_handle_pool_lock();
    if (!g_own_lock) {
        g_own_lock = os_mutex_create();
    }
    os_handle_pool_unlock();
}

static OsHandle* user_files_lock() {
    OsHandle* lock = os_user_files_lock();
    if (lock) {
        return lock;
    }
    if (!atomic_load_acquire(&g_own_lock)) {
        os_user_files_init();
    }
    lock = atomic_load_acquire(&g_own_lock);
    QV_ASSERT_MSG(lock != nullptr, OS_USER_FILES_MSG_NO_LOCK_HANDLE_POOL);
    return lock;
}

u32 os_user_files_push(i32 source, f32 x, f32 y, const char* const* paths, const i32* is_directory,
                       const u64* sizes, u32 count) {
    if (count == 0 || !paths) {
        return 0;
    }
    OsHandle* lock = user_files_lock();
    os_mutex_lock(lock);

    UserFilesSlot* slot = nullptr;
    for (u32 i = 0; i < OS_USER_FILES_SLOT_COUNT; i++) {
        if (g_slots[i].state == USER_FILES_SLOT_FREE) {
            slot = &g_slots[i];
            break;
        }
    }
    // Delivered slots that were not released count as occupied here too.
    if (!slot) {
        os_mutex_unlock(lock);
        QV_WARN("os", OS_USER_FILES_MSG_BATCHES_UNREAD_DROP_FILE, OS_USER_FILES_SLOT_COUNT, count);
        return 0;
    }

    if (!slot->arena) {
        slot->arena = QV_ARENA_CREATE(QV_MB(64), QV_KB(64));
        slot->arena->name = "os: user files";
    }
    // Resetting here and not at release keeps a released batch readable until its slot is reused.
    // It also discards what a push with no accepted path left behind.
    arena_reset(slot->arena);
    // Sized for every path, though skipped ones leave no gap: with the second of three missing,
    // files[0] and files[1] hold the first and third, and the batch count is 2.
    OsUserFile* files = (OsUserFile*)arena_push(slot->arena, sizeof(OsUserFile) * (u64)count, 16, 1);

    u32 accepted = 0;
    for (u32 k = 0; k < count; k++) {
        const char* src = paths[k];
        if (!src) {
            continue;
        }
        u64 size = 0;
        if (sizes) {
            size = sizes[k];
        } else {
            OsFileAttributeData attributes;
            if (!os_file_attributes(src, &attributes)) {
                QV_WARN("os", OS_USER_FILES_MSG_DOES_NOT_EXIST_SKIPPED, src);
                continue;
            }
            // Widened before the shift so the high half survives: high 1 and low 5 give
            // 4294967301.
            size = ((u64)attributes.size_high << 32) | attributes.size_low;
        }
        u64 len = strlen(src);
        char* path = (char*)arena_push(slot->arena, len + 1, 1, 0);
        // Index just past the last separator: "C:\data\a.txt" is stored as "C:/data/a.txt" with
        // name_start 8, so the name is "a.txt". Without a separator it stays 0 and the name is the
        // whole path; a trailing separator gives an empty name.
        u64 name_start = 0;
        for (u64 i = 0; i < len; i++) {
            char c = src[i] == '\\' ? '/' : src[i];
            path[i] = c;
            if (c == '/') {
                name_start = i + 1;
            }
        }
        path[len] = 0;
        OsUserFile* f = &files[accepted++];
        f->path = path;
        f->name = path + name_start;
        f->size = size;
        f->is_directory = is_directory ? (is_directory[k] ? 1 : 0) : 0;
    }

    // With nothing accepted the slot's state was never changed, so it is still free and no id is
    // used up.
    u32 id = 0;
    if (accepted > 0) {
        // After 4294967295 the sum wraps to 0, which means failure to callers, so numbering
        // restarts at 1.
        id = g_last_id + 1;
        if (id == 0) {
            id = 1;
        }
        g_last_id = id;
        slot->batch.id = id;
        slot->batch.source = source;
        slot->batch.x = x;
        slot->batch.y = y;
        slot->batch.files = files;
        slot->batch.count = accepted;
        slot->sequence = g_sequence++;
        slot->state = USER_FILES_SLOT_QUEUED;
    }
    os_mutex_unlock(lock);
    return id;
}

b32 os_user_files_drop(i32 source, f32 x, f32 y, const char* const* paths, u32 count) {
    return os_user_files_push(source, x, y, paths, nullptr, nullptr, count) != 0;
}

b32 os_user_files_poll(OsUserFilesBatch* out) {
    OsHandle* lock = user_files_lock();
    os_mutex_lock(lock);
    UserFilesSlot* oldest = nullptr;
    for (u32 i = 0; i < OS_USER_FILES_SLOT_COUNT; i++) {
        UserFilesSlot* s = &g_slots[i];
        if (s->state == USER_FILES_SLOT_QUEUED && (!oldest || s->sequence < oldest->sequence)) {
            oldest = s;
        }
    }
    if (oldest) {
        oldest->state = USER_FILES_SLOT_DELIVERED;
        // A shallow copy: files still points into the slot's arena.
        if (out) {
            *out = oldest->batch;
        }
    }
    os_mutex_unlock(lock);
    return oldest != nullptr;
}

void os_user_files_release(u32 id) {
    if (id == 0) {
        return;
    }
    OsHandle* lock = user_files_lock();
    os_mutex_lock(lock);
    for (u32 i = 0; i < OS_USER_FILES_SLOT_COUNT; i++) {
        UserFilesSlot* s = &g_slots[i];
        if (s->state != USER_FILES_SLOT_FREE && s->batch.id == id) {
            // Clearing the id makes a second release of the same batch find nothing.
            memset(&s->batch, 0, sizeof s->batch);
            s->state = USER_FILES_SLOT_FREE;
            break;
        }
    }
    os_mutex_unlock(lock);
}

OsHandle* os_user_file_start_read(const OsUserFile* file, u64 offset, u32 size, void* buffer) {
    if (!file || !file->path || file->is_directory || !buffer || size == 0) {
        return nullptr;
    }
    return os_start_read_file_range(file->path, offset, size, buffer);
}

void os_user_files_set_hover(i32 active, f32 x, f32 y, i32 count) {
    OsHandle* lock = user_files_lock();
    os_mutex_lock(lock);
    g_live_hover.active = active;
    g_live_hover.x = x;
    g_live_hover.y = y;
    g_live_hover.count = count;
    os_mutex_unlock(lock);
}

void os_user_files_simulate_hover(i32 active, f32 x, f32 y, i32 count) {
    g_simulated_hover.active = active;
    g_simulated_hover.x = x;
    g_simulated_hover.y = y;
    g_simulated_hover.count = count;
    g_simulating = active;
}

OsUserFilesHover* os_user_files_hover(OsUserFilesHover* out) {
    // Live updates go on being stored during a simulation, so the current live state shows as soon
    // as it ends.
    if (g_simulating) {
        *out = g_simulated_hover;
        return out;
    }
    OsHandle* lock = user_files_lock();
    os_mutex_lock(lock);
    *out = g_live_hover;
    os_mutex_unlock(lock);
    return out;
}

b32 os_user_files_simulated_hover(OsUserFilesHover* out) {
    if (!g_simulating) {
        return 0;
    }
    *out = g_simulated_hover;
    return 1;
}
