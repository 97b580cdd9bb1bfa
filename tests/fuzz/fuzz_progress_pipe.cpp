// Records a child process sends its parent over a pipe, over arbitrary bytes: the progress reader
// (both record layouts) and a plain magic-checked record channel read everything the pipe holds.
// Properties besides memory safety: every delivered progress record carries one of the two magics
// and a text terminated inside its field; the readers stop at the end of the bytes.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "qv/src/lib/progress_channel.h"
#include "qv/src/lib/record_channel.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A pipe holding the bytes, its write end closed; the read end, or -1.
int pipe_with(const u8* data, size_t size) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fds[1], data + done, size - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    close(fds[1]);
    if (done != size) {
        close(fds[0]);
        return -1;
    }
    return fds[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > 64 * 1024) return 0;
    int fd = pipe_with(data, size);
    if (fd < 0) return 0;
    ProgressReader r = qv_progress_reader_open((u64)fd);
    ProgressRecord rec;
    u32 records = 0;
    while (qv_progress_read(&r, &rec)) {
        FUZZ_CHECK(rec.magic == PROGRESS_MAGIC_LONG || rec.magic == PROGRESS_MAGIC_SHORT);
        FUZZ_CHECK(memchr(rec.text, 0, sizeof rec.text) != nullptr);
        FUZZ_CHECK(++records <= size / PROGRESS_SHORT_RECORD_BYTES);
    }
    close(fd);

    fd = pipe_with(data, size);
    if (fd < 0) return 0;
    RecordChannel ch;
    record_channel_init_magic(&ch, (u64)fd, 64, 0x51765002u);
    u8 out[64];
    records = 0;
    while (record_channel_read(&ch, out)) FUZZ_CHECK(++records <= size / 64);
    close(fd);
    fuzz_end_input();
    return 0;
}
