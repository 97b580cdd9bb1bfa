// The video decoder of the Vulkan back end: H.264 pictures decoded on the CPU by
// libavcodec, in decoding order, and their planes uploaded into each slot's R8
// luma and RG8 chroma textures when the recording is submitted. The DPB slots
// are the output (the "coincide" arrangement); the recordings, the bitstream
// segments and the fence values keep the interface's arithmetic, and every
// recording completes by the time its submission returns.
//
// libavcodec releases pictures in display order, so with reordering a picture
// can still be held inside it after its own submission. A flush (and so a
// read-back) drains it: every picture decoded so far reaches its slot. The
// drain ends libavcodec's stream, so the units since the last IDR picture are
// kept and fed again, their output discarded, before the next picture that is
// not an IDR picture: its references are back in place.
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_video.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/thread_context.h"

#define GPU_VIDEO_RECORDINGS 4u
#define GPU_VIDEO_MAX_SIDE 8192u  // largest width or height the software decoder is given
#define GPU_VIDEO_START_CODE_BYTES 4u
#define GPU_VIDEO_KEPT_RESERVE QV_MB(512)  // address space for the units kept since the last IDR picture
// Room in the decoder's packet beyond one segment of bitstream: a start code per slice and for the
// two parameter sets, the parameter sets themselves and the decoder's padding.
#define GPU_VIDEO_PACKET_EXTRA ((GPU_VIDEO_MAX_SLICES + 2) * GPU_VIDEO_START_CODE_BYTES + QV_KB(64))

struct VideoDecoderRecord {
    Arena* arena;                // everything of the decoder but the library's own state
    AVCodecContext* codec;
    AVPacket* packet;
    AVFrame* frame;
    u8* bitstream;               // GPU_VIDEO_RECORDINGS segments
    u8* packet_bytes;            // the Annex B unit handed to the decoder; sized at creation
    u32 packet_capacity;
    u8* planes;                  // per slot: luma width x height, then chroma (width/2 x height/2, CbCr pairs)
    u32 plane_bytes;             // per slot
    u32 pending;                 // slots holding a decoded picture not uploaded yet
    u64 decode_count;            // pictures handed to the decoder; each one's number travels as its pts
    u64 slot_picture[GPU_VIDEO_MAX_OUTPUT_SLOTS];  // number + 1 of the picture last aimed at each slot
    u32 held;                    // pictures given to the decoder and not released by it yet
    b32 resync;                  // drained: the kept units go in again before a picture that is not IDR
    Arena* kept_arena;           // holds only `kept`, so it grows in place
    u8* kept;                    // the units since the last IDR picture: {u32 size, bytes} each, 4-aligned
    u32 kept_bytes;
    b32 kept_complete;           // 0 when a unit did not fit: the units cannot be fed again
    GpuTexture luma[GPU_VIDEO_MAX_OUTPUT_SLOTS];
    GpuTexture chroma[GPU_VIDEO_MAX_OUTPUT_SLOTS];
    u32 segment_size;
    u32 write_offset;
    u32 width, height;
    u32 dpb_slots;
    u64 last_serial;
    u64 last_submission;
};

static struct {
    GpuDeviceState* device;      // the device the state below belongs to
    b32 attempted, available;
    const AVCodec* h264;
    HandleArray decoders;
    Arena* arena;
    Allocator allocator;
    b32 recording_open;
    u64 serial;
    u32 current_slot;
    u64 fence_value;             // last signalled (and, here, completed) value
} g_video;

static b32 video_main_thread(const char* call) {
    if (is_main_thread()) return 1;
    QV_WARN("gpu", GPU_MSG_VIDEO_MAIN_THREAD, call);
    return 0;
}

// Lazy start-up: the decoder library and the decoder table, once per device.
static b32 video_start() {
    if (g_video.device != g_gpu) {
        if (g_video.arena) arena_destroy(g_video.arena);
        memset(&g_video, 0, sizeof(g_video));
        g_video.device = g_gpu;
    }
    if (g_video.attempted) return g_video.available;
    g_video.attempted = 1;
    if (!g_gpu) return 0;
    // Failures reach the log through this layer's own messages.
    av_log_set_level(AV_LOG_ERROR);
    g_video.h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!g_video.h264) {
        QV_ERROR("gpu", GPU_MSG_VIDEO_NO_DECODER);
        return 0;
    }
    g_video.arena = arena_create_raw(QV_MB(1), 0);
    g_video.arena->name = "gpu video: decoders";
    arena_allocator(&g_video.allocator, g_video.arena);
    handle_array_init_as<VideoDecoderRecord>(&g_video.decoders, 4, 0, &g_video.allocator);
    g_video.available = 1;
    return 1;
}

static VideoDecoderRecord* video_resolve(GpuVideoDecoder decoder) {
    if (g_video.device != g_gpu || !g_video.available) return nullptr;
    return handle_array_get_as<VideoDecoderRecord>(&g_video.decoders, decoder.id);
}

b32 gpu_video_supported() { return video_start(); }

GpuVideoDecodeCaps gpu_video_query_caps(u32 codec, u32 width, u32 height) {
    (void)codec;
    GpuVideoDecodeCaps caps = {};
    if (!video_start() || width == 0 || height == 0 || width > GPU_VIDEO_MAX_SIDE || height > GPU_VIDEO_MAX_SIDE)
        return caps;
    caps.supported = 1;
    caps.coincide = 1;
    caps.width = width;
    caps.height = height;
    return caps;
}

static void video_release(VideoDecoderRecord* d) {
    for (u32 s = 0; s < GPU_VIDEO_MAX_OUTPUT_SLOTS; ++s) {
        if (d->luma[s].generation) gpu_destroy_texture(d->luma[s]);
        if (d->chroma[s].generation) gpu_destroy_texture(d->chroma[s]);
    }
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->codec);
    if (d->kept_arena) arena_destroy(d->kept_arena);
    if (d->arena) arena_destroy(d->arena);
    memset(d, 0, sizeof(*d));
}

GpuVideoDecoder gpu_make_video_decoder(const GpuVideoDecoderDesc* desc) {
    GpuVideoDecoder none = {0};
    if (!video_main_thread("gpu_make_video_decoder")) return none;
    if (!desc || desc->width == 0 || desc->height == 0) {
        QV_ERROR("gpu", GPU_MSG_VIDEO_INVALID_DESC);
        return none;
    }
    if (!video_start()) return none;
    const u32 dpb = gpu_video_dpb_slot_count(desc->dpb_slots);
    const GpuVideoDecodeCaps caps = gpu_video_query_caps(desc->codec, desc->width, desc->height);
    if (!caps.supported) {
        QV_ERROR("gpu", GPU_MSG_VIDEO_UNSUPPORTED_SIZE, desc->width, desc->height);
        return none;
    }
    VideoDecoderRecord d = {};
    d.width = desc->width;
    d.height = desc->height;
    d.dpb_slots = gpu_video_output_slot_count(desc->output_slots, dpb, 1);
    d.segment_size = gpu_video_segment_size(d.width, d.height);
    const u32 chroma_bytes = (d.width / 2) * (d.height / 2) * 2;
    d.plane_bytes = d.width * d.height + chroma_bytes;
    // Every picture the staging accepts fits the packet, made once here: decoding allocates nothing.
    d.packet_capacity = d.segment_size + GPU_VIDEO_PACKET_EXTRA + AV_INPUT_BUFFER_PADDING_SIZE;
    const u64 memory =
        (u64)GPU_VIDEO_RECORDINGS * d.segment_size + (u64)d.plane_bytes * d.dpb_slots + d.packet_capacity;
    d.arena = arena_create_raw(memory + QV_MB(1), 0);
    d.arena->name = "gpu video: decoder";
    Allocator a;
    arena_allocator(&a, d.arena);
    d.bitstream = (u8*)a.alloc(a.user, (u64)GPU_VIDEO_RECORDINGS * d.segment_size, 256, 0);
    d.planes = (u8*)a.alloc(a.user, (u64)d.plane_bytes * d.dpb_slots, 64, 1);
    d.packet_bytes = (u8*)a.alloc(a.user, d.packet_capacity, 64, 0);
    d.codec = avcodec_alloc_context3(g_video.h264);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    d.kept_arena = arena_create_raw(GPU_VIDEO_KEPT_RESERVE, 0);
    if (d.kept_arena) d.kept_arena->name = "gpu video: kept pictures";
    d.kept_complete = 1;
    b32 ok = d.bitstream && d.planes && d.packet_bytes && d.codec && d.packet && d.frame && d.kept_arena;
    if (ok) {
        // Decoded on the calling thread; without reordering in the stream each picture comes out
        // during its own decode.
        d.codec->thread_count = 1;
        ok = avcodec_open2(d.codec, g_video.h264, nullptr) == 0;
        if (!ok) QV_ERROR("gpu", GPU_MSG_VIDEO_DECODER_OPEN_FAILED);
    }
    for (u32 s = 0; ok && s < d.dpb_slots; ++s) {
        d.luma[s] = gpu_make_texture_from_pixels(d.width, d.height, nullptr, GPU_DXGI_FORMAT_R8_UNORM);
        d.chroma[s] = gpu_make_texture_from_pixels(d.width / 2, d.height / 2, nullptr, GPU_DXGI_FORMAT_R8G8_UNORM);
        ok = d.luma[s].generation && d.chroma[s].generation;
    }
    if (!ok) {
        video_release(&d);
        return none;
    }
    QV_INFO("gpu", GPU_MSG_VIDEO_DECODER_MADE, d.width, d.height, d.dpb_slots);
    return GpuVideoDecoder{handle_array_add_as(&g_video.decoders, &d)};
}

b32 gpu_video_begin_recording(GpuVideoDecoder decoder) {
    if (!video_main_thread("gpu_video_begin_recording")) return 0;
    VideoDecoderRecord* d = video_resolve(decoder);
    if (!d) return 0;
    if (!g_video.recording_open) {
        // Every earlier recording completed when it was submitted: the current slot is free.
        g_video.recording_open = 1;
        ++g_video.serial;
    }
    if (d->last_serial != g_video.serial) {
        d->last_serial = g_video.serial;
        d->write_offset = g_video.current_slot * d->segment_size;
    }
    return 1;
}

// The picture as one Annex B unit for the decoder: its parameter sets, then each slice with a start code.
static b32 video_packet(VideoDecoderRecord* d, const GpuVideoPicture* pic, const u8* staged, u32 slice_count,
                        u32* out_size) {
    const GpuVideoSliceRange whole = {0, pic->bitstream_size};
    const GpuVideoSliceRange* slices = pic->slices && pic->slice_count ? pic->slices : &whole;
    u64 need = (u64)pic->sps->nal_size + pic->pps->nal_size + 2 * GPU_VIDEO_START_CODE_BYTES +
               AV_INPUT_BUFFER_PADDING_SIZE;
    for (u32 i = 0; i < slice_count; ++i) {
        // The ranges come from the caller: each must lie inside the bitstream.
        if ((u64)slices[i].offset + slices[i].size > pic->bitstream_size) return 0;
        need += (u64)slices[i].size + GPU_VIDEO_START_CODE_BYTES;
    }
    if (need > d->packet_capacity) {
        // Only very large parameter sets or slice ranges that repeat bytes get here.
        QV_ERROR("gpu", GPU_MSG_VIDEO_PACKET_TOO_LARGE, pic->picture_index, need, d->packet_capacity);
        return 0;
    }
    static const u8 start[GPU_VIDEO_START_CODE_BYTES] = {0, 0, 0, 1};
    u32 at = 0;
    const auto put = [&](const u8* bytes, u32 size) {
        const b32 has_start = size >= 3 && bytes[0] == 0 && bytes[1] == 0 &&
                              (bytes[2] == 1 || (size >= 4 && bytes[2] == 0 && bytes[3] == 1));
        if (!has_start) {
            memcpy(d->packet_bytes + at, start, sizeof(start));
            at += sizeof(start);
        }
        memcpy(d->packet_bytes + at, bytes, size);
        at += size;
    };
    if (pic->sps->nal && pic->sps->nal_size) put(pic->sps->nal, pic->sps->nal_size);
    if (pic->pps->nal && pic->pps->nal_size) put(pic->pps->nal, pic->pps->nal_size);
    for (u32 i = 0; i < slice_count; ++i) put(staged + slices[i].offset, slices[i].size);
    memset(d->packet_bytes + at, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    *out_size = at;
    return 1;
}

// Copies a decoded frame's planes into a slot: luma as is, chroma interleaved as CbCr pairs.
static void video_store_frame(VideoDecoderRecord* d, const AVFrame* f, u32 slot) {
    u8* luma = d->planes + (u64)slot * d->plane_bytes;
    u8* chroma = luma + (u64)d->width * d->height;
    const u32 w = (u32)f->width < d->width ? (u32)f->width : d->width;
    const u32 h = (u32)f->height < d->height ? (u32)f->height : d->height;
    for (u32 y = 0; y < h; ++y) memcpy(luma + (u64)y * d->width, f->data[0] + (i64)y * f->linesize[0], w);
    const u32 cw = d->width / 2 < (w + 1) / 2 ? d->width / 2 : (w + 1) / 2;
    const u32 ch = d->height / 2 < (h + 1) / 2 ? d->height / 2 : (h + 1) / 2;
    for (u32 y = 0; y < ch; ++y) {
        const u8* cb = f->data[1] + (i64)y * f->linesize[1];
        const u8* cr = f->data[2] + (i64)y * f->linesize[2];
        u8* row = chroma + (u64)y * (d->width / 2) * 2;
        for (u32 x = 0; x < cw; ++x) {
            row[2 * x] = cb[x];
            row[2 * x + 1] = cr[x];
        }
    }
    d->pending |= 1u << slot;
}

// Takes the pictures the decoder releases into the slots they were aimed at. A stream without
// reordering releases each picture during its own decode; one with reordering releases a picture
// once the pictures before it in display order are decoded (or at a drain). A picture whose slot has
// been given to a later picture meanwhile is dropped: the slot holds that later picture, as a
// decoder writing each picture at its decode would leave it. Units fed again after a drain carry no
// number and are dropped too: their pictures reached their slots at the drain.
static void video_receive(VideoDecoderRecord* d) {
    while (avcodec_receive_frame(d->codec, d->frame) == 0) {
        const i32 format = d->frame->format;
        const i64 number = d->frame->pts;
        if (number >= 0 && d->held) --d->held;
        for (u32 s = 0; s < d->dpb_slots; ++s) {
            if (number < 0 || d->slot_picture[s] != (u64)number + 1) continue;
            if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) video_store_frame(d, d->frame, s);
            break;
        }
        av_frame_unref(d->frame);
    }
}

// Ends libavcodec's stream so it releases every picture it holds, then opens a new one.
static void video_drain(VideoDecoderRecord* d) {
    if (!d->held) return;
    avcodec_send_packet(d->codec, nullptr);
    video_receive(d);
    avcodec_flush_buffers(d->codec);
    d->held = 0;
    d->resync = 1;
}

// Keeps a unit for feeding again after a drain; an IDR picture starts the list afresh.
static void video_keep(VideoDecoderRecord* d, const u8* unit, u32 size, b32 idr) {
    if (idr) {
        arena_reset(d->kept_arena);
        d->kept = nullptr;
        d->kept_bytes = 0;
        d->kept_complete = 1;
    }
    const u64 grown = (u64)d->kept_bytes + sizeof(u32) + ((size + 3u) & ~3u);
    if (!d->kept_complete || grown + 64 > arena_remaining_clamped(d->kept_arena) + d->kept_bytes) {
        d->kept_complete = 0;
        return;
    }
    u8* kept = (u8*)arena_realloc(d->kept_arena, d->kept, grown, 0);
    if (!kept) {
        d->kept_complete = 0;
        return;
    }
    memcpy(kept + d->kept_bytes, &size, sizeof(u32));
    memcpy(kept + d->kept_bytes + sizeof(u32), unit, size);
    d->kept = kept;
    d->kept_bytes = (u32)grown;
}

// After a drain, puts the references of the pictures that follow back: the kept units go in again.
static void video_resync(VideoDecoderRecord* d, b32 idr) {
    if (!d->resync) return;
    d->resync = 0;
    if (idr || !d->kept_complete) return;
    for (u32 at = 0; at + sizeof(u32) <= d->kept_bytes;) {
        u32 size = 0;
        memcpy(&size, d->kept + at, sizeof(u32));
        at += sizeof(u32);
        // The decoder reads padding past the unit's end: feed it from the packet buffer.
        memcpy(d->packet_bytes, d->kept + at, size);
        memset(d->packet_bytes + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        at += (size + 3u) & ~3u;
        d->packet->data = d->packet_bytes;
        d->packet->size = (int)size;
        d->packet->pts = AV_NOPTS_VALUE;
        avcodec_send_packet(d->codec, d->packet);
        video_receive(d);
    }
    d->packet->data = nullptr;
    d->packet->size = 0;
}

b32 gpu_video_decode(GpuVideoDecoder decoder, const GpuVideoPicture* pic) {
    if (!video_main_thread("gpu_video_decode")) return 0;
    VideoDecoderRecord* d = video_resolve(decoder);
    if (!d || !pic) return 0;
    if (!pic->sps || !pic->pps || !pic->slice_header) {
        QV_ERROR("gpu", GPU_MSG_VIDEO_MISSING_PARAMETER_SETS);
        return 0;
    }
    if (!pic->bitstream || pic->bitstream_size == 0) return 0;
    if (pic->target_slot >= d->dpb_slots) {
        QV_ERROR("gpu", GPU_MSG_VIDEO_DPB_SLOT_RANGE, pic->target_slot, d->dpb_slots);
        return 0;
    }
    if (!gpu_video_begin_recording(decoder)) return 0;
    u32 offset = 0;
    if (!gpu_video_staging_place(d->write_offset, pic->bitstream_size, g_video.current_slot, d->segment_size,
                                 &offset)) {
        QV_ERROR("gpu", GPU_MSG_VIDEO_STAGING_EXHAUSTED, pic->bitstream_size, d->segment_size);
        return 0;
    }
    memcpy(d->bitstream + offset, pic->bitstream, pic->bitstream_size);
    d->write_offset = offset + pic->bitstream_size;
    const u32 slice_count = pic->slices ? pic->slice_count : 1;
    if (slice_count > GPU_VIDEO_MAX_SLICES) {
        QV_ERROR("gpu", GPU_MSG_VIDEO_TOO_MANY_SLICES, slice_count, GPU_VIDEO_MAX_SLICES);
        return 0;
    }
    const b32 idr = pic->slice_header->idr != 0;
    video_resync(d, idr);
    u32 size = 0;
    if (!video_packet(d, pic, d->bitstream + offset, slice_count ? slice_count : 1, &size)) return 0;
    d->packet->data = d->packet_bytes;
    d->packet->size = (int)size;
    d->packet->pts = (i64)d->decode_count;
    int r = avcodec_send_packet(d->codec, d->packet);
    d->packet->data = nullptr;
    d->packet->size = 0;
    if (r < 0) {
        // The picture never entered the decoder: its slot still belongs to the picture aimed at it before.
        QV_ERROR("gpu", GPU_MSG_VIDEO_DECODE_FAILED, pic->picture_index, r);
        return 0;
    }
    // Given to the slot before anything is released, so an earlier picture aimed at the same slot
    // and released now is dropped rather than shown in place of this one.
    d->slot_picture[pic->target_slot] = ++d->decode_count;
    ++d->held;
    video_keep(d, d->packet_bytes, size, idr);
    video_receive(d);
    return 1;
}

u64 gpu_video_submit(GpuVideoDecoder decoder) {
    if (!video_main_thread("gpu_video_submit")) return 0;
    if (!video_resolve(decoder) || !g_video.recording_open) return 0;
    const u64 value = g_video.fence_value + 1;
    for (u32 i = 0; i < g_video.decoders.count; ++i) {
        VideoDecoderRecord* d = handle_array_at_as<VideoDecoderRecord>(&g_video.decoders, i);
        if (d->last_serial != g_video.serial) continue;
        for (u32 s = 0; s < d->dpb_slots; ++s) {
            if (!(d->pending & (1u << s))) continue;
            const u8* luma = d->planes + (u64)s * d->plane_bytes;
            const u8* chroma = luma + (u64)d->width * d->height;
            if (!vulkan_texture_write_level0(d->luma[s], luma, d->width) ||
                !vulkan_texture_write_level0(d->chroma[s], chroma, (d->width / 2) * 2))
                QV_ERROR("gpu", GPU_MSG_VIDEO_UPLOAD_FAILED, s);
        }
        d->pending = 0;
        d->last_submission = value;
    }
    g_video.fence_value = value;
    g_video.recording_open = 0;
    g_video.current_slot = (g_video.current_slot + 1) % GPU_VIDEO_RECORDINGS;
    return value;
}

// Every picture decoded so far reaches its slot: the decoder is drained and whatever it released is
// uploaded, in the open recording or in one opened for it.
void gpu_video_flush(GpuVideoDecoder decoder) {
    if (!video_main_thread("gpu_video_flush") || gpu_is_device_lost()) return;
    VideoDecoderRecord* d = video_resolve(decoder);
    if (!d) return;
    video_drain(d);
    const b32 used = g_video.recording_open && d->last_serial == g_video.serial;
    if ((used || d->pending) && gpu_video_begin_recording(decoder)) gpu_video_submit(decoder);
}

b32 gpu_video_read_slot(GpuVideoDecoder decoder, u32 slot, void* luma, u32 luma_capacity, void* chroma,
                        u32 chroma_capacity, u32* luma_row_pitch, u32* chroma_row_pitch) {
    if (!video_main_thread("gpu_video_read_slot")) return 0;
    VideoDecoderRecord* d = video_resolve(decoder);
    if (!d || slot >= d->dpb_slots || !luma) return 0;
    gpu_video_flush(decoder);
    // Read back from the slot's textures, so what is returned is what shaders sample.
    const u32 luma_bytes = d->width * d->height, chroma_pitch = (d->width / 2) * 2;
    const u32 chroma_bytes = chroma_pitch * (d->height / 2);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    u8* buffer = (u8*)scratch.allocator.alloc(scratch.allocator.user, (u64)luma_bytes + chroma_bytes, 64, 0);
    b32 ok = buffer && gpu_read_texture(d->luma[slot], 0, 0, buffer, luma_bytes) &&
             (!chroma || gpu_read_texture(d->chroma[slot], 0, 0, buffer + luma_bytes, chroma_bytes));
    if (ok) {
        if (luma_row_pitch) *luma_row_pitch = d->width;
        if (chroma_row_pitch) *chroma_row_pitch = chroma_pitch;
        memcpy(luma, buffer, luma_capacity < luma_bytes ? luma_capacity : luma_bytes);
        if (chroma) memcpy(chroma, buffer + luma_bytes, chroma_capacity < chroma_bytes ? chroma_capacity : chroma_bytes);
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}

void gpu_destroy_video_decoder(GpuVideoDecoder decoder) {
    if (!video_main_thread("gpu_destroy_video_decoder")) return;
    VideoDecoderRecord* d = video_resolve(decoder);
    if (!d) return;
    if (g_video.recording_open && d->last_serial == g_video.serial) gpu_video_submit(decoder);
    d = video_resolve(decoder);
    video_release(d);
    handle_array_remove_as<VideoDecoderRecord>(&g_video.decoders, decoder.id);
}

u32 gpu_video_output_count(GpuVideoDecoder decoder) {
    VideoDecoderRecord* d = video_resolve(decoder);
    return d ? d->dpb_slots : 0;
}

GpuTexture gpu_video_output_texture(GpuVideoDecoder decoder, u32 slot, u32 plane) {
    VideoDecoderRecord* d = video_resolve(decoder);
    if (!d || slot >= d->dpb_slots || plane > 1) return GpuTexture{0, 0};
    return plane == 0 ? d->luma[slot] : d->chroma[slot];
}

GpuVideoSize gpu_video_decoder_size(GpuVideoDecoder decoder) {
    VideoDecoderRecord* d = video_resolve(decoder);
    GpuVideoSize size = {};
    if (d) {
        size.width = d->width;
        size.height = d->height;
    }
    return size;
}

b32 gpu_video_dpb_is_output(GpuVideoDecoder decoder) { return video_resolve(decoder) != nullptr; }

b32 gpu_video_fence_reached(GpuVideoDecoder decoder, u64 value) {
    (void)decoder;
    return value == 0 || value <= g_video.fence_value;
}
