#include "qv/src/os/os_vmem.h"

#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qv/src/os/os_init.h"

// Messages (exact texts).
#define OS_VMEM_MSG_VIRTUALALLOC_RESERVE_FAILED_SIZE "VirtualAlloc (reserve) failed. Size: %, Error: %"
#define OS_VMEM_MSG_VIRTUALALLOC_FAILED_SIZE_ERROR "VirtualAlloc failed. Size: %, Error: %"
#define OS_VMEM_MSG_VIRTUALALLOC_COMMIT_FAILED_SIZE "VirtualAlloc (commit) failed. Size: %, Error: %"
#define OS_VMEM_MSG_VIRTUALFREE_FAILED_ERROR "VirtualFree failed. Error: %"

// munmap needs the length of a mapping, and callers release by base address
// alone, so every live reservation's size is kept here: an open-addressing
// table keyed by base address (linear probing, deletion by backward shift).
// Static storage only: this layer sits below every allocator.
enum : u32 {
    VMEM_TABLE_SLOTS = 1u << 16,
    // Past this fill linear probing degrades; a reservation beyond it is refused.
    VMEM_TABLE_MAX_LIVE = VMEM_TABLE_SLOTS / 4 * 3,
};

struct VmemRegion {
    u64 base;  // 0 = empty slot
    u64 size;
};

static VmemRegion g_vmem_regions[VMEM_TABLE_SLOTS];
static u32 g_vmem_live;
static pthread_mutex_t g_vmem_lock = PTHREAD_MUTEX_INITIALIZER;

static u32 vmem_slot_of(u64 base) {
    // Bases are page aligned: drop the zero bits before mixing.
    u64 h = (base >> 12) * 0x9E3779B97F4A7C15ull;
    return (u32)(h >> 48) & (VMEM_TABLE_SLOTS - 1);
}

static b32 vmem_table_insert(u64 base, u64 size) {
    pthread_mutex_lock(&g_vmem_lock);
    b32 ok = g_vmem_live < VMEM_TABLE_MAX_LIVE;
    if (ok) {
        u32 i = vmem_slot_of(base);
        while (g_vmem_regions[i].base != 0) i = (i + 1) & (VMEM_TABLE_SLOTS - 1);
        g_vmem_regions[i].base = base;
        g_vmem_regions[i].size = size;
        g_vmem_live++;
    }
    pthread_mutex_unlock(&g_vmem_lock);
    return ok;
}

// Removes the entry of `base` and returns its size; 0 when base is not a reservation.
static u64 vmem_table_remove(u64 base) {
    pthread_mutex_lock(&g_vmem_lock);
    u64 size = 0;
    u32 i = vmem_slot_of(base);
    while (g_vmem_regions[i].base != 0 && g_vmem_regions[i].base != base) i = (i + 1) & (VMEM_TABLE_SLOTS - 1);
    if (g_vmem_regions[i].base == base) {
        size = g_vmem_regions[i].size;
        g_vmem_regions[i].base = 0;
        g_vmem_live--;
        // Backward shift: pull later entries of the probe run into the hole so lookups never stop early.
        u32 hole = i;
        u32 j = (i + 1) & (VMEM_TABLE_SLOTS - 1);
        while (g_vmem_regions[j].base != 0) {
            u32 home = vmem_slot_of(g_vmem_regions[j].base);
            // Move j into the hole unless its home lies cyclically in (hole, j].
            b32 stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
            if (!stays) {
                g_vmem_regions[hole] = g_vmem_regions[j];
                g_vmem_regions[j].base = 0;
                hole = j;
            }
            j = (j + 1) & (VMEM_TABLE_SLOTS - 1);
        }
    }
    pthread_mutex_unlock(&g_vmem_lock);
    return size;
}

// Maps size bytes with the given protection and records the reservation. Returns null with
// errno set on failure.
static void* vmem_map(u64 size, int prot) {
    if (size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    // A PROT_NONE private mapping is not charged against the commit limit; making pages
    // writable later is, so commit can fail where the system is out of memory.
    void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (!vmem_table_insert((u64)p, size)) {
        munmap(p, size);
        errno = ENOMEM;
        return nullptr;
    }
    return p;
}

void* os_mem_reserve(u64 size) {
    void* p = vmem_map(size, PROT_NONE);
    if (!p) QV_ERROR("os", OS_VMEM_MSG_VIRTUALALLOC_RESERVE_FAILED_SIZE, size, (u64)errno);
    return p;
}

void* os_mem_alloc(u64 size) {
    void* p = vmem_map(size, PROT_READ | PROT_WRITE);
    if (!p) QV_ERROR("os", OS_VMEM_MSG_VIRTUALALLOC_FAILED_SIZE_ERROR, size, (u64)errno);
    return p;
}

// Page-rounds [address, address + size) outward and makes it read-write; errno on failure.
static b32 vmem_commit_range(void* address, u64 size) {
    u64 page = os_page_size();
    u64 start = (u64)address & ~(page - 1);
    u64 end = (u64)address + size;
    if (end < (u64)address) {
        errno = EINVAL;
        return 0;
    }
    end = (end + page - 1) & ~(page - 1);
    return mprotect((void*)start, end - start, PROT_READ | PROT_WRITE) == 0;
}

b32 os_mem_commit(void* address, u64 size) {
    if (vmem_commit_range(address, size)) return 1;
    QV_ERROR("os", OS_VMEM_MSG_VIRTUALALLOC_COMMIT_FAILED_SIZE, size, (u64)errno);
    return 0;
}

b32 os_mem_commit_upto(void* base, u64 reserved, u64* committed, u64 wanted) {
    const u64 step_max = 1048576;
    while (*committed < wanted) {
        // Exhausted reservation: silent, the caller's counter already says how much is usable.
        if (*committed >= reserved) return 0;
        u64 step = step_max;
        if (step > reserved - *committed) step = reserved - *committed;
        if (!vmem_commit_range((u8*)base + *committed, step)) {
            QV_ERROR("os", OS_VMEM_MSG_VIRTUALALLOC_COMMIT_FAILED_SIZE, step, (u64)errno);
            return 0;
        }
        *committed += step;
    }
    return 1;
}

void os_mem_decommit(void* address, u64 size) {
    if (size == 0) return;
    u64 page = os_page_size();
    u64 start = (u64)address & ~(page - 1);
    u64 end = ((u64)address + size + page - 1) & ~(page - 1);
    if (end <= start) return;
    // DONTNEED drops the pages (they read as zero when committed again); PROT_NONE makes a
    // stray touch fault as it would on decommitted memory.
    madvise((void*)start, end - start, MADV_DONTNEED);
    mprotect((void*)start, end - start, PROT_NONE);
}

void os_mem_release(void* base, u64 size) {
    QV_UNUSED(size);
    if (!base) return;
    u64 length = vmem_table_remove((u64)base);
    if (length == 0) {
        QV_ERROR("os", OS_VMEM_MSG_VIRTUALFREE_FAILED_ERROR, (u64)EINVAL);
        return;
    }
    if (munmap(base, length) != 0) QV_ERROR("os", OS_VMEM_MSG_VIRTUALFREE_FAILED_ERROR, (u64)errno);
}
