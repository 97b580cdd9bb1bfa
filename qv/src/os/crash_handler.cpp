// Crash handler. The crash path (everything reached from crash_fault_filter and
// crash_abort_hook) runs in signal context on the faulting thread: it calls only
// async-signal-safe system calls (open, read, write, fsync, close, rename,
// unlink, link, mkdir, clock_gettime, gettid, process_vm_readv, pause,
// sigprocmask), formats its own digits, and keeps every buffer in crash_state.
// Besides them it calls the compiler runtime's unwinder (_Unwind_Backtrace):
// bound and initialised at installation, it finds unwind tables through the C
// library's lock-free _dl_find_object and allocates nothing; a fault inside it
// jumps back out (sigsetjmp) and leaves the frame-pointer walk. Where the Windows-era
// design takes a lock or asks a system library (the symbol handler, the module
// enumerator, the local time), the code here does the safe equivalent and says
// so.
#include "qv/src/os/crash_handler.h"

#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/crash_record.h"
#include "qv/src/lib/elf_note.h"
#include "qv/src/lib/shared_funcs.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_log.h"
#include "qv/src/os/os_process.h"

#define CRASH_MSG_SUMMARY_HEAD "\n===== FATAL EXCEPTION =====\nException: "
#define CRASH_MSG_TRACE_HEAD "\n===== STACK TRACE =====\n"
#define CRASH_MSG_TRACE_FOOT "=======================\n"
#define CRASH_MSG_SAVED "\nCrash dump saved to: "
#define CRASH_MSG_CLOSING "===========================\n"
#define CRASH_MSG_GENERATED "Crash dump generated at "

// ---------------------------------------------------------------------------
// Small signal-safe text pieces over a fixed buffer (text past the capacity is cut)

struct CrashText {
    char* data;
    u32 capacity;  // bytes, the NUL included
    u32 length;
};

static void ct_bytes(CrashText* t, const char* s, u32 n) {
    for (u32 i = 0; i < n && t->length + 1 < t->capacity; i++) t->data[t->length++] = s[i];
    t->data[t->length] = 0;
}
static void ct_str(CrashText* t, const char* s) { ct_bytes(t, s, (u32)strlen(s)); }
static void ct_hex(CrashText* t, u64 v) {
    char digits[17];
    ct_bytes(t, digits, u64_to_hex(v, digits));
}
static void ct_dec(CrashText* t, u64 v) {
    char digits[21];
    ct_bytes(t, digits, u64_to_dec(v, digits));
}

static void write_fd_all(int fd, const char* data, u64 length) {
    while (length > 0) {
        const ssize_t w = write(fd, data, length);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        data += w;
        length -= (u64)w;
    }
}

// ---------------------------------------------------------------------------
// Buffered writer of the record

static void out_flush() {
    CrashState* s = &crash_state;
    if (s->out_length == 0) return;
    if (!s->write_failed) {
        const char* p = s->out_buffer;
        u32 left = s->out_length;
        while (left > 0) {
            const ssize_t w = write(s->out_fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                s->write_failed = 1;  // later buffers are dropped
                break;
            }
            p += w;
            left -= (u32)w;
        }
    }
    s->out_length = 0;
}

static void out_bytes(const char* data, u64 length) {
    CrashState* s = &crash_state;
    while (length > 0) {
        if (s->out_length == CRASH_OUT_BUFFER_BYTES) out_flush();
        u64 n = CRASH_OUT_BUFFER_BYTES - s->out_length;
        if (n > length) n = length;
        memcpy(s->out_buffer + s->out_length, data, n);
        s->out_length += (u32)n;
        data += n;
        length -= n;
    }
}
static void out_str(const char* text) { out_bytes(text, strlen(text)); }
static void out_char(char c) { out_bytes(&c, 1); }
static void out_dec(u64 v) {
    char digits[21];
    out_bytes(digits, u64_to_dec(v, digits));
}
static void out_signed(i64 v) {
    char digits[21];
    out_bytes(digits, i64_to_dec(v, digits));
}
// "0x" and lowercase digits, at least min_digits of them (record values use 1).
static void out_hex(u64 v) {
    char digits[17];
    out_bytes("0x", 2);
    out_bytes(digits, u64_to_hex(v, digits));
}
static void out_byte_hex(u8 b) {
    static const char k[] = "0123456789abcdef";
    out_char(k[b >> 4]);
    out_char(k[b & 15]);
}
// Text value: at most max bytes, a NUL ends it, control bytes and DEL become spaces.
static void out_clean(const char* text, u32 max) {
    for (u32 i = 0; i < max && text[i]; i++) {
        const u8 c = (u8)text[i];
        out_char(c < 0x20 || c == 0x7F ? ' ' : (char)c);
    }
}
static void out_key(const char* key) {
    out_str(key);
    out_char(' ');
}
static void out_line_dec(const char* key, u64 v) {
    out_key(key);
    out_dec(v);
    out_char('\n');
}
static void out_line_hex(const char* key, u64 v) {
    out_key(key);
    out_hex(v);
    out_char('\n');
}
static void out_line_text(const char* key, const char* text, u32 max) {
    out_key(key);
    out_clean(text, max);
    out_char('\n');
}

// ---------------------------------------------------------------------------
// Memory reads that cannot fault

b32 crash_safe_read(u64 address, void* buffer, u64 size) {
    if (size == 0) return 1;
    if (!buffer || address == 0) return 0;
    // The kernel copies from our own address space and reports an unmapped range as an error
    // instead of raising a signal.
    iovec local = {buffer, size};
    iovec remote = {(void*)address, size};
    const i32 pid = crash_state.pid ? crash_state.pid : (i32)syscall(SYS_getpid);
    const long n = syscall(SYS_process_vm_readv, pid, &local, 1ul, &remote, 1ul, 0ul);
    return n == (long)size;
}

// ---------------------------------------------------------------------------
// /proc/self/maps, read line by line into static buffers (the loader's module list takes
// the loader's lock, which the crashed thread may hold)

struct MapsReader {
    int fd;
    char chunk[4096];
    u32 chunk_at;
    u32 chunk_len;
    char line[4352];
    u32 line_len;
};
static MapsReader g_maps;

struct MapsLine {
    u64 start;
    u64 end;
    u64 offset;
    const char* path;  // NUL-terminated; "" for anonymous mappings
    u32 path_len;
};

static u64 parse_hex_at(const char** p) {
    u64 v = 0;
    for (;;) {
        const char c = **p;
        u32 d;
        if (c >= '0' && c <= '9') d = (u32)(c - '0');
        else if (c >= 'a' && c <= 'f') d = (u32)(c - 'a' + 10);
        else break;
        v = v << 4 | d;
        ++*p;
    }
    return v;
}

static b32 maps_open() {
    g_maps.fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    g_maps.chunk_at = g_maps.chunk_len = 0;
    return g_maps.fd >= 0;
}
static void maps_close() {
    if (g_maps.fd >= 0) close(g_maps.fd);
    g_maps.fd = -1;
}

// The next line; 0 at the end. Lines longer than the buffer are cut.
static b32 maps_next(MapsLine* out) {
    MapsReader* m = &g_maps;
    m->line_len = 0;
    b32 any = 0;
    for (;;) {
        if (m->chunk_at == m->chunk_len) {
            ssize_t r;
            do {
                r = read(m->fd, m->chunk, sizeof m->chunk);
            } while (r < 0 && errno == EINTR);
            if (r <= 0) {
                if (!any) return 0;
                break;
            }
            m->chunk_at = 0;
            m->chunk_len = (u32)r;
        }
        any = 1;
        const char c = m->chunk[m->chunk_at++];
        if (c == '\n') break;
        if (m->line_len + 1 < sizeof m->line) m->line[m->line_len++] = c;
    }
    m->line[m->line_len] = 0;
    // start-end perms offset dev inode   path
    const char* p = m->line;
    out->start = parse_hex_at(&p);
    if (*p == '-') p++;
    out->end = parse_hex_at(&p);
    for (u32 field = 0; field < 1 && *p; field++) {
        while (*p == ' ') p++;
        while (*p && *p != ' ') p++;  // perms
    }
    while (*p == ' ') p++;
    out->offset = parse_hex_at(&p);
    for (u32 field = 0; field < 2; field++) {  // dev, inode
        while (*p == ' ') p++;
        while (*p && *p != ' ') p++;
    }
    while (*p == ' ') p++;
    out->path = p;
    out->path_len = (u32)(m->line + m->line_len - p);
    return 1;
}

static b32 is_module_path(const MapsLine* l) {
    return (l->path_len > 0 && l->path[0] == '/') || (l->path_len == 6 && memcmp(l->path, "[vdso]", 6) == 0);
}

// ---------------------------------------------------------------------------
// ELF images, read from memory at their base (build ids) or from their files (symbol names)

static b32 pread_all(int fd, void* buffer, u64 size, u64 offset) {
    u8* p = (u8*)buffer;
    while (size > 0) {
        const ssize_t r = pread(fd, p, size, (off_t)offset);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 0;
        p += r;
        size -= (u64)r;
        offset += (u64)r;
    }
    return 1;
}

struct ElfImage {
    int fd;    // the image's file, or -1: the loaded image at base
    u64 base;  // where the image is loaded
    u64 phoff;
    u64 shoff;
    u16 phentsize;
    u16 phnum;
    u16 shentsize;
    u16 shnum;
    u64 bias;  // load address minus link-time address
};

static b32 elf_read(const ElfImage* e, u64 offset, void* out, u64 size) {
    return e->fd >= 0 ? pread_all(e->fd, out, size, offset) : crash_safe_read(e->base + offset, out, size);
}

// Program header index: its type, link-time address and size in memory.
static b32 elf_program_header(const ElfImage* e, u32 index, u32* type, u64* vaddr, u64* memsz) {
    u8 ph[56];
    if (!elf_read(e, e->phoff + (u64)index * e->phentsize, ph, sizeof ph)) return 0;
    memcpy(type, ph, 4);
    memcpy(vaddr, ph + 16, 8);
    memcpy(memsz, ph + 40, 8);
    return 1;
}

// Reads the header of a 64-bit little-endian image loaded at base, and its load bias: where the
// lowest loadable segment was placed, minus its address.
static b32 elf_open(ElfImage* e, int fd, u64 base) {
    e->fd = fd;
    e->base = base;
    u8 h[64];
    if (!elf_read(e, 0, h, sizeof h) || memcmp(h, "\x7f" "ELF", 4) != 0 || h[4] != 2 || h[5] != 1) return 0;
    memcpy(&e->phoff, h + 32, 8);
    memcpy(&e->shoff, h + 40, 8);
    memcpy(&e->phentsize, h + 54, 2);
    memcpy(&e->phnum, h + 56, 2);
    memcpy(&e->shentsize, h + 58, 2);
    memcpy(&e->shnum, h + 60, 2);
    if (e->phentsize < 56 || e->phnum > 256) return 0;
    u64 lowest = ~0ull;
    for (u32 i = 0; i < e->phnum; i++) {
        u32 type;
        u64 vaddr;
        u64 memsz;
        if (!elf_program_header(e, i, &type, &vaddr, &memsz)) return 0;
        if (type == 1 && vaddr < lowest) lowest = vaddr;
    }
    if (lowest == ~0ull) return 0;
    e->bias = base - (lowest & ~0xFFFull);
    return 1;
}

static u8 g_note_scratch[2048];

// The GNU build id of the image loaded at base, from its note segments in memory; its length.
static u32 image_build_id(u64 base, u8* out) {
    ElfImage e;
    if (!elf_open(&e, -1, base)) return 0;
    for (u32 i = 0; i < e.phnum; i++) {
        u32 type;
        u64 vaddr;
        u64 memsz;
        if (!elf_program_header(&e, i, &type, &vaddr, &memsz)) return 0;
        if (type != 4) continue;
        const u64 size = memsz < sizeof g_note_scratch ? memsz : sizeof g_note_scratch;
        if (!crash_safe_read(e.bias + vaddr, g_note_scratch, size)) continue;
        u64 at;
        u32 len;
        if (elf_note_find_build_id(g_note_scratch, size, &at, &len)) {
            memcpy(out, g_note_scratch + at, len);
            return len;
        }
    }
    return 0;
}

static void out_module(u64 base, u64 end, const char* path, u32 path_len) {
    u8 id[ELF_BUILD_ID_MAX_BYTES];
    const u32 id_len = image_build_id(base, id);
    out_key("module");
    out_hex(base);
    out_char(' ');
    out_hex(end - base);
    out_char(' ');
    if (id_len == 0) out_char('-');
    for (u32 i = 0; i < id_len; i++) out_byte_hex(id[i]);
    out_char(' ');
    out_clean(path, path_len < 3071 ? path_len : 3071);
    out_char('\n');
}

static char g_module_path[3072];

// One "module" line per mapped ELF image, in address order: an image starts at a mapping of
// its file at offset 0 and runs to the end of the last following mapping of the same file.
static void out_modules() {
    if (!maps_open()) return;
    u32 count = 0;
    u64 base = 0;
    u64 end = 0;
    u32 path_len = 0;
    b32 open_module = 0;
    MapsLine l;
    while (count < CRASH_MAX_MODULES && maps_next(&l)) {
        if (!is_module_path(&l)) continue;
        const b32 same = open_module && l.path_len == path_len && memcmp(l.path, g_module_path, path_len) == 0;
        if (same) {
            end = l.end;
            continue;
        }
        if (open_module) {
            out_module(base, end, g_module_path, path_len);
            count++;
            open_module = 0;
        }
        if (l.offset != 0 || count >= CRASH_MAX_MODULES) continue;
        u8 magic[4];
        const b32 vdso = l.path[0] == '[';
        if (!vdso && (!crash_safe_read(l.start, magic, 4) || memcmp(magic, "\x7f" "ELF", 4) != 0)) continue;
        path_len = l.path_len < sizeof g_module_path - 1 ? l.path_len : (u32)sizeof g_module_path - 1;
        memcpy(g_module_path, l.path, path_len);
        g_module_path[path_len] = 0;
        base = l.start;
        end = l.end;
        open_module = 1;
    }
    if (open_module && count < CRASH_MAX_MODULES) out_module(base, end, g_module_path, path_len);
    maps_close();
}

// The image holding address: its base and its path (into g_module_path). 0 when none does.
static b32 find_module(u64 address, u64* out_base, u32* out_path_len) {
    if (!maps_open()) return 0;
    u64 base = 0;
    u32 path_len = 0;
    b32 found = 0;
    MapsLine l;
    while (maps_next(&l)) {
        if (!is_module_path(&l)) continue;
        const b32 same = l.path_len == path_len && memcmp(l.path, g_module_path, path_len) == 0;
        if (l.offset == 0 && !same) {
            path_len = l.path_len < sizeof g_module_path - 1 ? l.path_len : (u32)sizeof g_module_path - 1;
            memcpy(g_module_path, l.path, path_len);
            g_module_path[path_len] = 0;
            base = l.start;
        }
        if (address >= l.start && address < l.end) {
            found = same || l.offset == 0;
            break;
        }
    }
    maps_close();
    if (found) {
        *out_base = base;
        *out_path_len = path_len;
    }
    return found;
}

// ---------------------------------------------------------------------------
// Stack walk over frame pointers, every read checked

// Whether the bytes before address end a call: E8 rel32, or FF /2 with a register, a
// register-indirect, an 8-bit or a 32-bit displacement operand.
static b32 follows_call(u64 address) {
    u8 b[8];
    if (address < 8 || !crash_safe_read(address - 8, b, sizeof b)) return 0;
    if (b[3] == 0xE8) return 1;
    for (u32 length = 2; length <= 7; length++) {
        const u8 op = b[8 - length];
        const u8 modrm = b[8 - length + 1];
        if (op == 0xFF && ((modrm >> 3) & 7) == 2) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Stack walk over the unwind tables

// Where a fault inside the unwinder returns to (the unwinder reads the stack directly).
static sigjmp_buf g_unwind_escape;

struct UnwindWalk {
    u64 fault_ip;  // the faulting context's instruction pointer: the walk records from that frame on
    b32 started;
};
static UnwindWalk g_unwind_walk;

static _Unwind_Reason_Code unwind_frame(_Unwind_Context* context, void* user) {
    UnwindWalk* w = (UnwindWalk*)user;
    CrashState* s = &crash_state;
    int before_instruction = 0;
    const u64 ip = (u64)_Unwind_GetIPInfo(context, &before_instruction);
    if (!w) return _URC_NO_REASON;  // the warm-up at installation
    // The handler's own frames and the signal trampoline come first: the walk of the crashed code
    // starts at the signal frame, whose instruction pointer is the fault's.
    if (!w->started) {
        if (ip != w->fault_ip) return _URC_NO_REASON;
        w->started = 1;
    }
    if (ip == 0) return _URC_END_OF_STACK;
    s->unwound[s->unwound_count++] = ip;
    return s->unwound_count < QV_ARRAY_COUNT(s->unwound) ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// Walks the calling thread's stack from the frame of the signal context whose instruction
// pointer is fault_ip into crash_state.unwound; 0 frames when that frame is not on this stack
// or the unwinder faulted.
static u32 unwind_walk(u64 fault_ip) {
    CrashState* s = &crash_state;
    s->unwound_count = 0;
    g_unwind_walk = UnwindWalk{fault_ip, 0};
    // The handler runs with its own signal blocked; a fault inside the unwinder must reach the
    // escape below instead of ending the process, so the fault signals are let through meanwhile.
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    if (sigsetjmp(g_unwind_escape, 1) == 0) {
        sigset_t saved;
        atomic_store_release(&s->unwinding_thread, (u64)syscall(SYS_gettid));
        sigprocmask(SIG_UNBLOCK, &faults, &saved);
        _Unwind_Backtrace(unwind_frame, &g_unwind_walk);
        atomic_store_release(&s->unwinding_thread, 0ull);
        sigprocmask(SIG_SETMASK, &saved, nullptr);  // the jump below restores the mask by itself
    } else {
        atomic_store_release(&s->unwinding_thread, 0ull);
        s->unwound_count = 0;
    }
    return g_unwind_walk.started ? s->unwound_count : 0;
}

// Called first by the fault filter: a fault inside the unwinder's walk goes back to its start.
static void unwind_escape_if_walking() {
    const u64 walker = atomic_load_acquire(&crash_state.unwinding_thread);
    if (walker != 0 && walker == (u64)syscall(SYS_gettid)) siglongjmp(g_unwind_escape, 1);
}

static void walk_stack(const ucontext_t* uc) {
    CrashState* s = &crash_state;
    s->frame_count = 0;
    if (!uc) return;
    const greg_t* g = uc->uc_mcontext.gregs;
    const u64 rip = (u64)g[REG_RIP];
    const u64 rsp = (u64)g[REG_RSP];
    u64 fp = (u64)g[REG_RBP];
    s->frames[s->frame_count++] = rip;
    // A leaf function (or a call through a null pointer) has not pushed a frame: the return
    // address is at the stack pointer and the frame pointer is still the caller's. It is taken as
    // such when it points just after a call instruction inside a loaded image.
    u64 top = 0;
    u64 base = 0;
    u32 path_len = 0;
    if (crash_safe_read(rsp, &top, sizeof top) && follows_call(top) && find_module(top, &base, &path_len)) {
        s->frames[s->frame_count++] = top;
    }
    // A frame pointer lies above the stack pointer, and each caller's frame above its callee's.
    const u64 max_stack = 256ull << 20;
    u64 low = rsp;
    while (s->frame_count < QV_ARRAY_COUNT(s->frames)) {
        if (fp < low || fp - rsp > max_stack || (fp & 7) != 0) break;
        u64 pair[2];
        if (!crash_safe_read(fp, pair, sizeof pair)) break;
        if (pair[1] == 0) break;
        s->frames[s->frame_count++] = pair[1];
        if (pair[0] <= fp) break;
        low = fp + 16;
        fp = pair[0];
    }
    // Frame pointers end at the first caller built without them (the C library, a driver); the
    // unwind tables go on through such code. The deeper of the two walks is kept.
    const u32 unwound = unwind_walk(rip);
    if (unwound > s->frame_count) {
        memcpy(s->frames, s->unwound, sizeof(u64) * unwound);
        s->frame_count = unwound;
    }
}

static void copy_registers(const ucontext_t* uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    static const int order[CRASH_REGISTER_COUNT] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI,
                                                    REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                                    REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
    for (u32 i = 0; i < CRASH_REGISTER_COUNT; i++) crash_state.registers[i] = (u64)g[order[i]];
    crash_state.registers[17] &= 0xFFFFFFFFull;  // rflags: the 32-bit flags register
}

// ---------------------------------------------------------------------------
// The record

static u64 wall_clock_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (u64)ts.tv_sec * 1000ull + (u64)ts.tv_nsec / 1000000ull;
}

static void out_log_tail() {
    LogRingTail tail;
    const u32 n = log_ring_tail(log_ring(), &tail);
    out_line_dec("log_tail", n);
    out_bytes((const char*)tail.first, tail.first_length);
    out_bytes((const char*)tail.second, tail.second_length);
    out_char('\n');
}

void crash_record_write(u32 code, const char* name, u64 fault_address, const void* context, u32* out_frames) {
    CrashState* s = &crash_state;
    const ucontext_t* uc = (const ucontext_t*)context;
    walk_stack(uc);
    if (uc) copy_registers(uc);
    if (out_frames) *out_frames = s->frame_count;
    if (!atomic_load_acquire(&s->armed)) return;

    s->out_fd = open(s->tmp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (s->out_fd < 0) return;
    s->out_length = 0;
    s->write_failed = 0;

    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const i64 counter = (i64)now.tv_sec * 1000000000ll + now.tv_nsec;
    const u64 uptime_ms = counter > crash_start_counter ? (u64)(counter - crash_start_counter) / 1000000ull : 0;
    const ThreadContext* ctx = tctx_get();

    out_line_dec("qvcrash", 1);
    out_line_text("id", s->crash_id, 32);
    out_line_dec("time_ms", wall_clock_ms());
    out_line_dec("uptime_ms", uptime_ms);
    out_line_text("platform", "linux", 32);
    out_line_text("arch", "x86_64", 32);
    out_line_dec("pid", (u64)s->pid);
    out_line_text("exe", s->exe_path, 1024);
    out_line_text("log_file", s->log_file, 1024);
    const CrashEnvText* env = &s->env[atomic_load_acquire(&s->env_index) & 1u];
    const u32 env_length = env->length < CRASH_ENV_TEXT_BYTES ? env->length : CRASH_ENV_TEXT_BYTES;
    if (env_length) {
        out_bytes(env->text, env_length);
        if (env->text[env_length - 1] != '\n') out_char('\n');
    }
    out_line_hex("thread", (u64)syscall(SYS_gettid));
    out_key("lane");
    out_signed(ctx ? (i64)ctx->slot : -1);
    out_char('\n');
    out_line_dec("signal", code);
    out_line_text("signal_name", name, 64);
    out_str("code 0\n");
    out_line_hex("fault_addr", fault_address);
    if (uc) {
        static const char* const names[CRASH_REGISTER_COUNT] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi",
                                                                "rbp", "rsp", "r8",  "r9",  "r10", "r11",
                                                                "r12", "r13", "r14", "r15", "rip", "rflags"};
        for (u32 i = 0; i < CRASH_REGISTER_COUNT; i++) {
            out_key("reg");
            out_key(names[i]);
            out_hex(s->registers[i]);
            out_char('\n');
        }
    }
    for (u32 i = 0; i < s->frame_count; i++) out_line_hex("frame", s->frames[i]);
    out_modules();
    out_log_tail();
    out_str("end\n");
    out_flush();
    fsync(s->out_fd);
    close(s->out_fd);
    s->out_fd = -1;
    if (s->write_failed) return;  // the ".qvcrash.tmp" stays for the sender's recovery
    if (rename(s->tmp_path, s->final_path) != 0) return;
    unlink(s->last_path);
    link(s->final_path, s->last_path);
}

// ---------------------------------------------------------------------------
// Symbol names from the modules' ELF symbol tables, read from their files with pread (the
// system's symbol lookup takes the loader's lock and allocates)

static char g_symbol_name[512];
static u8 g_symbol_chunk[4080];  // a whole number of 24-byte symbols

// Reads section header index of the file into {type, offset, size, link}.
static b32 read_section(int fd, u64 shoff, u32 shentsize, u32 index, u32* type, u64* offset, u64* size, u32* link) {
    u8 h[64];
    if (!pread_all(fd, h, sizeof h, shoff + (u64)index * shentsize)) return 0;
    memcpy(type, h + 4, 4);
    memcpy(offset, h + 24, 8);
    memcpy(size, h + 32, 8);
    memcpy(link, h + 40, 4);
    return 1;
}

// The function symbol of the module file at path (loaded at base) that holds address: its name
// in g_symbol_name and the displacement. 0 when the file, its tables or such a symbol are missing.
static b32 module_symbol(const char* path, u64 base, u64 address, u64* out_displacement) {
    if (path[0] != '/') return 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    b32 found = 0;
    ElfImage e;
    if (elf_open(&e, fd, base)) {
        const u64 target = address - e.bias;
        const u64 shoff = e.shoff;
        const u32 shentsize = e.shentsize;
        const u32 shnum = e.shnum;
        // The full symbol table when the file has one, else the dynamic one.
        u32 chosen = 0;
        for (u32 want = 2; want != 0 && !chosen && shentsize >= 64; want = want == 2 ? 11 : 0) {
            for (u32 i = 1; i < shnum; i++) {
                u32 type;
                u64 offset;
                u64 size;
                u32 link;
                if (!read_section(fd, shoff, shentsize, i, &type, &offset, &size, &link)) break;
                if (type == want) {
                    chosen = i;
                    break;
                }
            }
        }
        u32 type;
        u64 sym_offset;
        u64 sym_size;
        u32 strtab;
        u64 str_offset;
        u64 str_size;
        u32 unused;
        if (chosen && target && read_section(fd, shoff, shentsize, chosen, &type, &sym_offset, &sym_size, &strtab) &&
            read_section(fd, shoff, shentsize, strtab, &type, &str_offset, &str_size, &unused)) {
            u32 best_name = 0;
            u64 best_value = 0;
            for (u64 at = 0; at < sym_size && !found;) {
                u64 n = sym_size - at < sizeof g_symbol_chunk ? sym_size - at : sizeof g_symbol_chunk;
                n -= n % 24;
                if (n == 0 || !pread_all(fd, g_symbol_chunk, n, sym_offset + at)) break;
                for (u64 k = 0; k + 24 <= n; k += 24) {
                    const u8* sym = g_symbol_chunk + k;
                    u32 name;
                    u16 section;
                    u64 value;
                    u64 size;
                    memcpy(&name, sym, 4);
                    memcpy(&section, sym + 6, 2);
                    memcpy(&value, sym + 8, 8);
                    memcpy(&size, sym + 16, 8);
                    if ((sym[4] & 0xF) != 2 || section == 0 || target < value || target - value >= size) continue;
                    best_name = name;
                    best_value = value;
                    found = 1;
                    break;
                }
                at += n;
            }
            if (found) {
                const u64 room = sizeof g_symbol_name - 1;
                const u64 left = best_name < str_size ? str_size - best_name : 0;
                const u64 n = left < room ? left : room;
                found = n > 0 && pread_all(fd, g_symbol_name, n, str_offset + best_name);
                g_symbol_name[found ? n : 0] = 0;
                found = found && g_symbol_name[0] != 0;
                *out_displacement = target - best_value;
            }
        }
    }
    close(fd);
    return found;
}

// ---------------------------------------------------------------------------
// Stack trace text

u32 crash_stack_trace_format(char* buffer, u32 capacity, const u64* frames, i32 end, i32 start) {
    if (!buffer || capacity == 0) return 0;
    CrashText t = {buffer, capacity, 0};
    buffer[0] = 0;
    ct_str(&t, CRASH_MSG_TRACE_HEAD);
    for (i32 i = start; i < end; i++) {
        ct_str(&t, "  [");
        ct_dec(&t, (u64)(i - start));
        ct_str(&t, "] ");
        u64 base = 0;
        u32 path_len = 0;
        if (!find_module(frames[i], &base, &path_len)) {
            ct_str(&t, "0x");
            ct_hex(&t, frames[i]);
        } else {
            u32 name_at = path_len;
            while (name_at > 0 && g_module_path[name_at - 1] != '/') name_at--;
            ct_bytes(&t, g_module_path + name_at, path_len - name_at);
            u64 displacement = 0;
            if (module_symbol(g_module_path, base, frames[i], &displacement)) {
                ct_str(&t, "!");
                ct_str(&t, g_symbol_name);
                ct_str(&t, "+0x");
                ct_hex(&t, displacement);
            } else {
                ct_str(&t, "+0x");
                ct_hex(&t, frames[i] - base);
            }
        }
        ct_str(&t, "\n");
    }
    ct_str(&t, CRASH_MSG_TRACE_FOOT);
    return t.length;
}

// ---------------------------------------------------------------------------
// Crash text

static void crash_text_write(u32 code, const siginfo_t* info, const ucontext_t* uc) {
    CrashState* s = &crash_state;
    // Only the claiming thread comes here, so the text needs no lock of its own.
    char summary[1024];
    CrashText t = {summary, sizeof summary, 0};
    const u64 address = uc ? (u64)uc->uc_mcontext.gregs[REG_RIP] : 0;
    ct_str(&t, CRASH_MSG_SUMMARY_HEAD);
    ct_str(&t, crash_exception_short_name(code));
    ct_str(&t, " (0x");
    ct_hex(&t, code);
    ct_str(&t, ")\nAddress: 0x");
    ct_hex(&t, address);
    ct_str(&t, "\n");
    if (code == CRASH_CODE_ACCESS_VIOLATION && info) {
        // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
        const u64 err = uc ? (u64)uc->uc_mcontext.gregs[REG_ERR] : 0;
        ct_str(&t, "Access violation ");
        ct_str(&t, (err & 16) ? "executing" : (err & 2) ? "writing" : "reading");
        ct_str(&t, " address: 0x");
        ct_hex(&t, (u64)info->si_addr);
        ct_str(&t, "\n");
    }

    // The local time from the offset taken when armed: the zone database is not safe to read here.
    mkdir("crashes", 0755);
    FmtDateTime local;
    datetime_from_unix_ms(&local, wall_clock_ms() + (u64)(s->utc_offset_s * 1000));
    char stamp[32];
    format_datetime(&local, "yyyyMMdd_HHmmss", stamp, sizeof stamp);
    char path[64];
    CrashText p = {path, sizeof path, 0};
    ct_str(&p, "crashes/crash_");
    ct_str(&p, stamp);
    ct_str(&p, ".txt");
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    write_fd_all(STDERR_FILENO, summary, t.length);
    if (fd >= 0) {
        char head[64];
        CrashText h = {head, sizeof head, 0};
        format_datetime(&local, "yyyy-MM-dd HH:mm:ss", stamp, sizeof stamp);
        ct_str(&h, CRASH_MSG_GENERATED);
        ct_str(&h, stamp);
        ct_str(&h, "\n");
        write_fd_all(fd, head, h.length);
        write_fd_all(fd, summary, t.length);
    }

    const u32 frames = s->frame_count < CRASH_TEXT_MAX_FRAMES ? s->frame_count : CRASH_TEXT_MAX_FRAMES;
    const u32 n = crash_stack_trace_format(s->trace_text, CRASH_TRACE_TEXT_BYTES, s->frames, (i32)frames, 0);
    write_fd_all(STDERR_FILENO, s->trace_text, n);
    if (fd >= 0) {
        write_fd_all(fd, s->trace_text, n);
        if (uc) {
            static const char* const rows[6] = {"RAX=% RBX=% RCX=%\n", "RDX=% RSI=% RDI=%\n", "RIP=% RSP=% RBP=%\n",
                                                "R8 =% R9 =% R10=%\n", "R11=% R12=% R13=%\n", "R14=% R15=%\n"};
            static const int regs[6][3] = {{REG_RAX, REG_RBX, REG_RCX}, {REG_RDX, REG_RSI, REG_RDI},
                                           {REG_RIP, REG_RSP, REG_RBP}, {REG_R8, REG_R9, REG_R10},
                                           {REG_R11, REG_R12, REG_R13}, {REG_R14, REG_R15, -1}};
            char block[512];
            CrashText r = {block, sizeof block, 0};
            ct_str(&r, "\nRegisters:\n");
            for (u32 row = 0; row < 6; row++) {
                u32 slot = 0;
                for (const char* c = rows[row]; *c; c++) {
                    if (*c == '%') {
                        ct_hex(&r, (u64)uc->uc_mcontext.gregs[regs[row][slot++]]);
                    } else {
                        ct_bytes(&r, c, 1);
                    }
                }
            }
            write_fd_all(fd, block, r.length);
        }
        close(fd);
        char tail[128];
        CrashText e = {tail, sizeof tail, 0};
        ct_str(&e, CRASH_MSG_SAVED);
        ct_str(&e, path);
        ct_str(&e, "\n");
        write_fd_all(STDERR_FILENO, tail, e.length);
    }
    write_fd_all(STDERR_FILENO, CRASH_MSG_CLOSING, sizeof CRASH_MSG_CLOSING - 1);
}

// ---------------------------------------------------------------------------
// Entry points

// 0: this thread now owns crash handling; 1: it already did; 2: another thread does.
static u32 crash_claim() {
    const u64 me = (u64)syscall(SYS_gettid);
    u64 seen = 0;
    if (atomic_cas(&crash_state.owner_thread, &seen, me)) return 0;
    return seen == me ? 1 : 2;
}

// Another thread is writing the record; it ends the process when done.
[[noreturn]] static void crash_wait_for_owner() {
    for (;;) pause();
}

u32 crash_code_from_signal(i32 signal, i32 si_code) {
    switch (signal) {
        case SIGSEGV: return CRASH_CODE_ACCESS_VIOLATION;
        case SIGBUS: return si_code == BUS_ADRALN ? CRASH_CODE_DATATYPE_MISALIGNMENT : CRASH_CODE_IN_PAGE_ERROR;
        case SIGILL:
            return si_code == ILL_PRVOPC || si_code == ILL_PRVREG ? CRASH_CODE_PRIV_INSTRUCTION
                                                                  : CRASH_CODE_ILLEGAL_INSTRUCTION;
        case SIGFPE:
            switch (si_code) {
                case FPE_INTOVF: return CRASH_CODE_INT_OVERFLOW;
                case FPE_FLTDIV: return CRASH_CODE_FLT_DIVIDE_BY_ZERO;
                case FPE_FLTOVF: return CRASH_CODE_FLT_OVERFLOW;
                case FPE_FLTUND: return CRASH_CODE_FLT_UNDERFLOW;
                case FPE_FLTRES: return CRASH_CODE_FLT_INEXACT_RESULT;
                case FPE_FLTINV: return CRASH_CODE_FLT_INVALID_OPERATION;
                case FPE_FLTSUB: return CRASH_CODE_ARRAY_BOUNDS_EXCEEDED;
                default: return CRASH_CODE_INT_DIVIDE_BY_ZERO;
            }
        case SIGTRAP: return CRASH_CODE_BREAKPOINT;
        case SIGABRT: return CRASH_CODE_ABORT;
        default: return 0;
    }
}

void crash_fault_filter(i32 signal, void* info_ptr, void* context) {
    unwind_escape_if_walking();
    const siginfo_t* info = (const siginfo_t*)info_ptr;
    const ucontext_t* uc = (const ucontext_t*)context;
    const u32 claim = crash_claim();
    if (claim == 2) crash_wait_for_owner();
    u32 code = crash_code_from_signal(signal, info ? info->si_code : 0);
    const u64 rip = uc ? (u64)uc->uc_mcontext.gregs[REG_RIP] : 0;
    u64 fault = rip;
    if ((signal == SIGSEGV || signal == SIGBUS) && info) {
        fault = (u64)info->si_addr;
        // A fault just below the stack pointer is the stack's guard page.
        const u64 rsp = uc ? (u64)uc->uc_mcontext.gregs[REG_RSP] : 0;
        if (signal == SIGSEGV && rsp && fault < rsp + 4096 && fault + 65536 > rsp) code = CRASH_CODE_STACK_OVERFLOW;
    }
    if (claim == 0) {
        crash_record_write(code, crash_exception_name(code), fault, uc, nullptr);
    } else {
        walk_stack(uc);  // a fault inside crash handling: no second record, the text still follows
    }
    crash_text_write(code, info, uc);
}

void crash_abort_hook(i32 signal, void* info, void* context) {
    (void)signal;
    (void)info;
    const u32 claim = crash_claim();
    if (claim == 2) crash_wait_for_owner();
    if (claim == 1) return;
    // The signal's own context stands in for a captured one: registers and frames of the raise.
    crash_record_write(CRASH_CODE_ABORT, crash_exception_name(CRASH_CODE_ABORT), 0, context, nullptr);
}

void crash_handler_install() {
    // One walk now binds the unwinder's symbol and runs its one-time set-up (which takes a lock),
    // so that neither happens for the first time on the crash path.
    _Unwind_Backtrace(unwind_frame, nullptr);
    OsCrashHooks hooks = {crash_fault_filter, crash_abort_hook};
    os_set_crash_hooks(&hooks);
}

// "<directory>/<name>" into out (CRASH_PATH_BYTES); 0 when it does not fit.
static b32 crash_join(char* out, const char* directory, const char* name, const char* suffix) {
    const u64 n = format_to_bufferf(out, CRASH_PATH_BYTES, "%/%%", directory, name, suffix);
    return n + 1 < CRASH_PATH_BYTES;
}

b32 crash_handler_arm(const char* directory) {
    CrashState* s = &crash_state;
    if (atomic_load_acquire(&s->armed)) return 1;
    if (!directory) return 0;
    const u64 length = strlen(directory);
    if (length == 0 || length > CRASH_PATH_BYTES - 1) return 0;
    if (!os_directory_create(directory)) return 0;

    u8 random[16];
    if (!os_random_bytes(random, sizeof random)) {
        s->crash_id[0] = 0;
        return 0;
    }
    char id[33];
    hex_encode_lower(random, 16, id);

    char dir[CRASH_PATH_BYTES];
    memcpy(dir, directory, length + 1);
    u64 n = length;
    while (n > 1 && (dir[n - 1] == '/' || dir[n - 1] == '\\')) dir[--n] = 0;
    char final_path[CRASH_PATH_BYTES];
    char tmp_path[CRASH_PATH_BYTES];
    char last_path[CRASH_PATH_BYTES];
    if (!crash_join(final_path, dir, id, ".qvcrash") || !crash_join(tmp_path, dir, id, ".qvcrash.tmp") ||
        !crash_join(last_path, dir, "..", "/last.qvcrash")) {
        return 0;
    }
    memcpy(s->crash_id, id, sizeof id);
    memcpy(s->directory, dir, n + 1);
    memcpy(s->final_path, final_path, sizeof final_path);
    memcpy(s->tmp_path, tmp_path, sizeof tmp_path);
    memcpy(s->last_path, last_path, sizeof last_path);
    if (!os_exe_path(s->exe_path, CRASH_PATH_BYTES)) s->exe_path[0] = 0;
    const char* log = os_session_log_path();
    const u64 log_length = log ? strlen(log) : 0;
    if (log_length < CRASH_PATH_BYTES) memcpy(s->log_file, log ? log : "", log_length + 1);
    s->pid = (i32)getpid();
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    s->utc_offset_s = local.tm_gmtoff;
    s->out_fd = -1;
    atomic_exchange(&s->armed, 1u);
    return 1;
}

void crash_handler_set_env(const char* text, u32 length) {
    crash_env_text_set(&crash_state, text, text ? length : 0);
}

void crash_log_ring_append(const char* text, u32 length) {
    if (!text) return;
    // The ring is the log core's; this is the one writer besides log_message.
    log_ring_push(const_cast<LogRing*>(log_ring()), (const u8*)text, length);
}

void os_api_endpoint_hook(const char* api_base, const char* token) {
    (void)api_base;
    (void)token;
}
