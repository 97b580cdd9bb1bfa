// The splat cache file: a 160-byte header and the packed payload, kept per user so that an
// unchanged source skips decoding, sorting, packing and orientation.
#include <string.h>

#include "qv/src/engine/rendering/features/splat_import.h"
#include "qv/src/lib/shared_funcs.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/wyhash.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"

// Builds the cache path from the source path, writes and checks the fixed header, and moves a
// finished import to and from disk. splat_cache_try_load runs while a job opens: it tests the
// header first, then hands the whole file to the job's asynchronous reader. splat_cache_write runs
// after orientation, because the header carries the scene frame. The byte offsets in
// splat_cache_fill_header are repeated as plain numbers in the checker and the loader, so the
// three must change together, along with SPLAT_CACHE_VERSION.
#define TAG "rendering"
#define SPLAT_CACHE_VERSION 2u

static u64 read_u64(const u8* p) { return (u64)read_u32_le(p) | (u64)read_u32_le(p + 4) << 32; }

// The hash covers the full source path, so two files named room.ply in different folders get
// different cache names. Returns null when the allocation fails.
const char* splat_cache_path(const char* source, Allocator* allocator) {
    char dir[512];
    const u32 dir_len = os_app_data_dir("splatcache", dir, sizeof dir);
    const u64 source_len = strlen(source);
    const u64 capacity = dir_len + source_len + 64;
    char* out = (char*)allocator->alloc(allocator->user, capacity, 1, 1);
    if (!out) return nullptr;
    // Without an app data folder the cache sits beside the source: a/room.ply gives
    // a/room.ply.splatcache.
    if (dir_len == 0) {
        format_to_bufferf(out, capacity, "%%", source, ".splatcache");
        return out;
    }
    const char* stem = source;
    for (const char* c = source; *c; ++c)
        if (*c == '/' || *c == '\\') stem = c + 1;
    // The last dot ends the stem, so scene.v2.ply keeps scene.v2.
    const char* dot = strrchr(stem, '.');
    const u32 stem_len = (u32)(dot ? dot - stem : strlen(stem));
    format_to_bufferf(out, capacity, "%/%_%%", dir, fmt_str(stem, stem_len), fmt_hex(wyhash(source, source_len, 0)),
                      ".splatcache");
    return out;
}

void splat_cache_fill_header(const SplatImport* job, u64 source_size, u64 source_mtime, u8 out[SPLAT_CACHE_HEADER_BYTES]) {
    // Clearing first gives bytes 52 to 55 and the tail after the frame a fixed value.
    memset(out, 0, SPLAT_CACHE_HEADER_BYTES);
    memcpy(out, "SLATCACH", 8);
    const u32 words[2] = {SPLAT_CACHE_VERSION, job->sh_degree};
    const u64 source[2] = {source_size, source_mtime};
    const u32 counts[5] = {job->record_count, job->chunk_count, job->block_count, job->splat_count, job->payload_size};
    // Words are copied in host order but read back as little-endian, so the two agree on a
    // little-endian host.
    memcpy(out + 8, words, sizeof words);
    memcpy(out + 16, source, sizeof source);
    memcpy(out + 32, counts, sizeof counts);
    memcpy(out + 56, &job->bounds_min, 12);
    memcpy(out + 68, &job->bounds_max, 12);
    memcpy(out + 80, &job->frame, sizeof(SplatSceneFrame));
}

b32 splat_cache_header_valid(const u8 h[SPLAT_CACHE_HEADER_BYTES], u64 cache_size, u64 source_size, u64 source_mtime) {
    if (memcmp(h, "SLATCACH", 8) != 0 || read_u32_le(h + 8) != SPLAT_CACHE_VERSION) return 0;
    if (read_u64(h + 16) != source_size || read_u64(h + 24) != source_mtime) return 0;
    const u32 payload = read_u32_le(h + 48);
    if (cache_size != (u64)payload + SPLAT_CACHE_HEADER_BYTES) return 0;
    // The counts must be those of the splat count, within the caps, and fill the payload exactly.
    const u32 degree = read_u32_le(h + 12), splats = read_u32_le(h + 44);
    if (degree > 3 || splats == 0 || splats > SPLAT_MAX_SPLATS) return 0;
    const SplatSceneSizes z = splat_scene_sizes(splats, degree > 0);
    return z.ok && z.record_count == read_u32_le(h + 32) && z.chunk_count == read_u32_le(h + 36) &&
           z.block_count == read_u32_le(h + 40) && z.payload_size == payload;
}

b32 splat_cache_try_load(SplatImport* job) {
    const char* cache = splat_cache_path(job->path, job->allocator);
    if (!cache) return 0;
    const u64 cache_size = os_file_size(cache);
    if (cache_size <= SPLAT_CACHE_HEADER_BYTES) return 0;
    u8 h[SPLAT_CACHE_HEADER_BYTES];
    if (os_read_file_range(cache, 0, SPLAT_CACHE_HEADER_BYTES, h) != SPLAT_CACHE_HEADER_BYTES) return 0;
    // Size and time come from the source as it is now, so an edited source misses the cache and is
    // decoded again.
    OsFileInfo info;
    os_file_stat(&info, job->path);
    if (!info.exists || !splat_cache_header_valid(h, cache_size, info.size, info.mtime)) return 0;
    u8* output = (u8*)job->allocator->alloc(job->allocator->user, cache_size, 16, 1);
    if (!output) return 0;
    job->sh_degree = read_u32_le(h + 12);
    job->record_count = read_u32_le(h + 32);
    job->chunk_count = read_u32_le(h + 36);
    job->block_count = read_u32_le(h + 40);
    job->splat_count = read_u32_le(h + 44);
    job->payload_size = read_u32_le(h + 48);
    memcpy(&job->bounds_min, h + 56, 12);
    memcpy(&job->bounds_max, h + 68, 12);
    memcpy(&job->frame, h + 80, sizeof(SplatSceneFrame));
    job->output = output;
    // Needs output, the counts and sh_degree from above, since the section pointers are computed
    // from them.
    splat_import_set_sections(job);
    job->path = cache;
    job->from_cache = 1;
    job->antialiased = 0;
    QV_INFO(TAG, SPLAT_MSG_CACHE_HIT, job->splat_count, fmt_bytes(job->payload_size));
    // The read starts at byte 0, header included, so the payload lands where the sections already
    // point.
    splat_import_reader_start(job, cache, output, cache_size);
    return job->read_done != nullptr;
}

void splat_cache_write(SplatImport* job) {
    if (job->from_cache || !job->output) return;
    OsFileInfo info;
    os_file_stat(&info, job->path);
    // output was allocated with room for the header ahead of the payload, so a single write stores
    // both.
    splat_cache_fill_header(job, info.size, info.mtime, job->output);
    const char* cache = splat_cache_path(job->path, job->allocator);
    if (!cache || !os_write_file(cache, job->output, (u64)job->payload_size + SPLAT_CACHE_HEADER_BYTES))
        QV_WARN(TAG, SPLAT_MSG_CACHE_WRITE, cache ? cache : job->path);
}
