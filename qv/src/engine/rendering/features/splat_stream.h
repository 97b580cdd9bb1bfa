// Splat streaming: reads the packed record array of a splat scene from a file progressively,
// coarsest level of detail first, in pieces of at most 4 MiB with up to 8 reads in flight, and
// hands each finished piece to the caller (who uploads it into the scene's record buffer).
//
//   SplatStream* s = splat_stream_create(path, table, blocks, levels, offset, records, 24, &allocator);
//   SplatStreamPiece piece;
//   ...every frame: while (splat_stream_poll(s, &piece) == 1) upload(piece.offset, piece.data, piece.size);
//
// Main thread only.
#pragma once

#include "qv/src/engine/rendering/features/splat_scene.h"

struct Allocator;
struct OsHandle;

#define SPLAT_STREAM_MAX_LEVELS 6u
#define SPLAT_STREAM_READS 8u
#define SPLAT_STREAM_PIECE_BYTES (4u << 20)
#define SPLAT_STREAM_MSG_READ_FAILED "splat stream: read failed at %"
#define SPLAT_STREAM_MSG_SHORT_READ "splat stream: short read at % (% of %)"

enum SplatStreamPoll : u32 {
    SPLAT_STREAM_PENDING = 0,
    SPLAT_STREAM_PIECE = 1,
    SPLAT_STREAM_FINISHED = 2,
    SPLAT_STREAM_FAILED = 3,
};

struct SplatStreamPiece {
    u64 offset;  // within the record array
    u32 size;
    const u8* data;  // valid until the next poll
    u32 level;
};

struct SplatStreamSlot {
    OsHandle* read;
    u64 offset;  // within the record array
    u32 size;
    u32 level;
};

struct SplatStream {
    const char* path;
    u64 file_offset;  // of the record array
    u32 record_size;
    u64 total;  // record count × record size
    u32 level_count;
    u64 level_start[SPLAT_STREAM_MAX_LEVELS];
    u64 level_length[SPLAT_STREAM_MAX_LEVELS];
    u64 level_received[SPLAT_STREAM_MAX_LEVELS];
    u32 requesting;  // the level being requested
    u64 requested;   // bytes of it requested so far
    u32 finest_complete;
    b32 finished;
    b32 failed;
    SplatStreamSlot slots[SPLAT_STREAM_READS];
    u8* buffers[SPLAT_STREAM_READS];
    u32 outstanding;
};

// Null when path or table is null, blocks, levels or record_size is 0, or levels is above 6.
SplatStream* splat_stream_create(const char* path, const SplatLodRange* table, u32 block_count, u32 level_count,
                                 u64 file_offset, u32 record_count, u32 record_size, Allocator* allocator);
// SplatStreamPoll; a piece is written to *out on SPLAT_STREAM_PIECE. A null stream gives FAILED.
u32 splat_stream_poll(SplatStream* stream, SplatStreamPiece* out);
// Bytes received / total; 1 for a null stream, a total of 0 or a finished stream.
f32 splat_stream_progress(const SplatStream* stream);
// Releases every outstanding read.
void splat_stream_release(SplatStream* stream);
