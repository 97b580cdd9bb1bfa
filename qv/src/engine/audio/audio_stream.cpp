// Streamed audio: QOA files read in the background through a two-half window,
// the per-voice QOA decoder, and push streams over a PCM byte ring.
#include <math.h>
#include <string.h>

#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"

// Feeds streamed and compressed sound to the voices. For a QOA file, one background read at a time
// fills one half of a window while frames can be served from the other, and qoa_stream_poll has to
// run before a finished read becomes visible. Each voice's decoder takes frames from that window,
// or from memory, and keeps one decoded block, from which audio_qoa_voice_sample_cubic
// interpolates. A frame that has not arrived leaves the decoder starved, and it tries again at the
// next sample. Push streams go another way: the caller writes PCM bytes into a ring that belongs
// to the source.
#define QOA_DECODER_FRAMES (QOA_DECODER_HISTORY + QOA_FRAME_LEN + 4u)  // 5128
#define QOA_STREAM_HEADER_READ 8192u
// Bounds the memory a latency can ask for: at 48000 Hz in stereo, 60 s makes a ring of (2 *
// 2880000 + 1) * 4 = 23040004 bytes.
#define AUDIO_STREAM_MAX_LATENCY 60.0f

// ---------------------------------------------------------------------------
// File streams

static void* audio_alloc(Allocator* al, u64 size) { return al->alloc(al->user, size, 16, 1); }
// An allocator may have no free function, and the block then stays with it. Null is accepted, so
// error paths can pass whatever they have.
static void audio_free(Allocator* al, void* p) {
    if (p && al->free) al->free(al->user, p);
}

// Checks the file by reading its start directly, then builds the stream and begins a background
// read at frame 0. It can return while that read is still running, so the first requests for a
// frame may find nothing.
QoaFileStream* qoa_file_stream_open(Allocator* allocator, const AudioQoaFileDesc* desc) {
    if (!allocator || !desc || !desc->path) return nullptr;
    const char* path = desc->path;
    // A size given by the caller saves asking the system. It has to be right, as it bounds each
    // later read.
    const u64 size = desc->size ? desc->size : os_file_size(path);
    if (size == 0) {
        QV_ERROR("engine", AUDIO_MSG_FILE_CANNOT_SIZE, path);
        return nullptr;
    }
    const u32 h = size < QOA_STREAM_HEADER_READ ? (u32)size : QOA_STREAM_HEADER_READ;
    u8* header = (u8*)audio_alloc(allocator, h);
    const u32 got = header ? os_read_file_range(path, 0, h, header) : 0;
    if (got == 0) {
        QV_ERROR("engine", AUDIO_MSG_FILE_NO_HEADER, path);
        audio_free(allocator, header);
        return nullptr;
    }
    QoaReader reader;
    const b32 ok = qoa_reader_open(&reader, header, got);
    audio_free(allocator, header);
    if (!ok) {
        QV_ERROR("engine", AUDIO_MSG_FILE_NOT_QOA, path);
        return nullptr;
    }
    // Fields that are not set below, such as pending, failed and half_count, are read as zero by
    // qoa_stream_read and the lookups, so the block has to come back zeroed.
    QoaFileStream* s = (QoaFileStream*)audio_alloc(allocator, sizeof(QoaFileStream));
    if (!s) return nullptr;
    s->allocator = allocator;
    const u64 path_len = strlen(path);
    // Each later read is started by path, when the caller's string may be gone, so the stream
    // keeps its own copy.
    s->path = (char*)audio_alloc(allocator, path_len + 1);
    if (s->path) memcpy(s->path, path, path_len + 1);
    s->file_size = size;
    s->first_frame_offset = QOA_FILE_HEADER_BYTES;
    s->frame_bytes = reader.frame_bytes;
    s->frame_count = reader.frame_count;
    s->channels = reader.channels;
    s->sample_rate = reader.sample_rate;
    s->samples = reader.samples;
    s->frames_per_half = QOA_STREAM_FRAMES_PER_HALF;
    s->half_bytes = QOA_STREAM_FRAMES_PER_HALF * s->frame_bytes;
    s->window = (u8*)audio_alloc(allocator, 2ull * s->half_bytes);
    // Close copes with a half-built stream: pending is still null, and audio_free skips null
    // blocks.
    if (!s->path || !s->window) {
        qoa_file_stream_close(s);
        return nullptr;
    }
    qoa_stream_read(s, 0, 0);
    QV_INFO("engine", AUDIO_MSG_STREAM_OPENED, path, size / 1024, s->frame_count, s->frame_bytes,
            2 * s->half_bytes / 1024);
    return s;
}

void qoa_file_stream_close(QoaFileStream* stream) {
    if (!stream) return;
    // Release waits for a range read still running, so the window is untouched once it returns.
    if (stream->pending) os_read_file_release(stream->pending);
    stream->pending = nullptr;
    Allocator* al = stream->allocator;
    audio_free(al, stream->window);
    audio_free(al, stream->path);
    audio_free(al, stream);
}

// Starts a read of up to frames_per_half frames into one half. It does nothing while another read
// is pending, or once failed is set, which no code here clears.
void qoa_stream_read(QoaFileStream* stream, u32 half, u32 frame) {
    if (stream->pending || stream->failed || frame >= stream->frame_count || half > 1) return;
    const u64 offset = stream->first_frame_offset + (u64)frame * stream->frame_bytes;
    if (offset >= stream->file_size) return;
    // Near the end fewer frames remain: with 10 frames, 8 per half and a start at 6, n is 4. The
    // last frame may be shorter than frame_bytes, so the length is also cut at the end of the
    // file.
    const u32 n = stream->frame_count - frame < stream->frames_per_half ? stream->frame_count - frame
                                                                         : stream->frames_per_half;
    u64 length = (u64)n * stream->frame_bytes;
    if (length > stream->file_size - offset) length = stream->file_size - offset;
    if (length == 0) return;
    OsHandle* read =
        os_start_read_file_range(stream->path, offset, (u32)length, stream->window + (u64)half * stream->half_bytes);
    if (!read) {
        stream->failed = 1;
        return;
    }
    stream->pending = read;
    stream->pending_frame = frame;
    stream->pending_half = half;
    // The read is overwriting this half, so it must count as empty until the poll has seen the
    // read finish.
    stream->half_count[half] = 0;
}

// Turns a finished read into frames that can be served. Setting pending back to null is what
// allows the next read to start.
void qoa_stream_poll(QoaFileStream* stream) {
    if (!stream || !stream->pending) return;
    const u32 state = os_read_file_poll(stream->pending);
    if (state == OS_FILE_READ_PENDING) return;
    if (state == OS_FILE_READ_DONE) {
        const u32 b = os_read_file_transferred(stream->pending);
        // A read that brought nothing leaves the half empty without setting failed, so the same
        // frames can be asked for again.
        if (b > 0 && b != 0xFFFFFFFFu) {
            stream->half_first[stream->pending_half] = stream->pending_frame;
            // Rounds up because the last frame in the file may be short: 2500 bytes at 1000 per
            // frame count as 3 frames.
            stream->half_count[stream->pending_half] = (b + stream->frame_bytes - 1) / stream->frame_bytes;
            stream->bytes_read += b;
        } else {
            stream->half_count[stream->pending_half] = 0;
        }
    } else {
        QV_ERROR("engine", AUDIO_MSG_READ_FAILED, stream->pending_frame);
        stream->failed = 1;
        stream->half_count[stream->pending_half] = 0;
    }
    os_read_file_release(stream->pending);
    stream->pending = nullptr;
}

// The range runs from half_first up to, but not including, half_first + half_count. A half being
// read has count 0 and so holds nothing.
static b32 qoa_half_holds(const QoaFileStream* s, u32 h, u32 f) {
    return s->half_count[h] > 0 && s->half_first[h] <= f && f < s->half_first[h] + s->half_count[h];
}

// Returns a pointer into the window, not a copy; it holds until a later read is started into the
// same half. Null means that the frame is not there yet, is past the end, or that the stream has
// failed.
const u8* qoa_stream_frame(QoaFileStream* stream, u32 frame, u32* out_bytes) {
    if (out_bytes) *out_bytes = 0;
    if (!stream || stream->failed || frame >= stream->frame_count) return nullptr;
    const u32 order[2] = {stream->current_half, 1 - stream->current_half};
    for (u32 k = 0; k < 2; ++k) {
        const u32 h = order[k];
        if (!qoa_half_holds(stream, h, frame)) continue;
        stream->current_half = h;
        const u32 end = stream->half_first[h] + stream->half_count[h];
        // Reading ahead starts in the last quarter of a half. With frames 0 to 7 held, a request
        // for 6 or 7 starts a read from frame 8. It goes into the other half, so the frame
        // returned here is not overwritten.
        if (!stream->pending && end < stream->frame_count && frame >= end - stream->half_count[h] / 4) {
            const u32 o = 1 - h;
            if (!qoa_half_holds(stream, o, end)) qoa_stream_read(stream, o, end);
        }
        const u64 at = stream->first_frame_offset + (u64)frame * stream->frame_bytes;
        const u64 left = stream->file_size > at ? stream->file_size - at : 0;
        if (out_bytes) *out_bytes = (u32)(left < stream->frame_bytes ? left : stream->frame_bytes);
        return stream->window + (u64)h * stream->half_bytes + (u64)(frame - stream->half_first[h]) * stream->frame_bytes;
    }
    stream->misses += 1;
    // Reads from the missed frame itself, into the half that was not served last. If a read is
    // already pending nothing is started, and the caller has to ask again.
    if (!stream->pending) qoa_stream_read(stream, 1 - stream->current_half, frame);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Per-voice decoder

QoaVoiceDecoder* qoa_decoder_create(Allocator* allocator, QoaFileStream* stream, const u8* data, u32 size,
                                    u32 channels) {
    QoaVoiceDecoder* d = (QoaVoiceDecoder*)audio_alloc(allocator, sizeof(QoaVoiceDecoder));
    if (!d) return nullptr;
    if (stream) {
        // A stream has no data in memory to open, so the reader is filled from what the file's
        // header gave, and qoa_decoder_decode_next points it at one frame at a time. The stream
        // still belongs to the source; destroying the decoder does not close it.
        d->stream = stream;
        d->reader.channels = stream->channels;
        d->reader.sample_rate = stream->sample_rate;
        d->reader.samples = stream->samples;
        d->reader.frame_count = stream->frame_count;
        d->reader.frame_bytes = stream->frame_bytes;
    } else if (!qoa_reader_open(&d->reader, data, size)) {
        audio_free(allocator, d);
        return nullptr;
    }
    const u32 c = channels ? channels : d->reader.channels;
    // Never narrower than the data: a frame decodes all of its channels.
    const u32 width = c > d->reader.channels ? c : d->reader.channels;
    // At two bytes a sample, stereo takes 2 * 5128 * 2 = 20512 bytes.
    d->buffer = (i16*)audio_alloc(allocator, (u64)width * QOA_DECODER_FRAMES * 2);
    if (!d->buffer) {
        audio_free(allocator, d);
        return nullptr;
    }
    return d;
}

void qoa_decoder_destroy(Allocator* allocator, QoaVoiceDecoder* decoder) {
    if (!decoder) return;
    audio_free(allocator, decoder->buffer);
    audio_free(allocator, decoder);
}

// Decodes the frame at reader.frame_index into the buffer, behind the 4 history frames at its
// front. If the stream lacks the frame, starved is set and frame_count becomes 0, so no sample
// frame counts as covered by the block.
static void qoa_decoder_decode_next(QoaVoiceDecoder* d) {
    if (d->stream) {
        u32 bytes = 0;
        const u8* frame = qoa_stream_frame(d->stream, d->reader.frame_index, &bytes);
        if (!frame) {
            d->starved = 1;
            d->frame_count = 0;
            return;
        }
        d->reader.data = frame;
        d->reader.size = bytes;
        // The window pointer is already at this frame, so the reader starts at 0 and not at a file
        // position.
        d->reader.offset = 0;
    }
    d->decodes += 1;
    d->starved = 0;
    d->frame_count =
        qoa_reader_decode_frame(&d->reader, d->buffer + (u64)QOA_DECODER_HISTORY * d->reader.channels, QOA_FRAME_LEN);
}

// Jumps to QOA frame q with silent history. This works at any frame because each QOA frame carries
// its own predictor state, so the old lms values are not needed. For q = 3 the block starts at
// sample frame 15360.
void qoa_decoder_prime(QoaVoiceDecoder* d, u32 q) {
    if (d->stream) {
        d->reader.frame_index = q;
        memset(d->reader.lms, 0, sizeof(d->reader.lms));
    } else {
        qoa_reader_seek(&d->reader, q);
    }
    memset(d->buffer, 0, (u64)QOA_DECODER_HISTORY * d->reader.channels * 2);
    qoa_decoder_decode_next(d);
    d->start_frame = q * QOA_FRAME_LEN;
    d->primed = 1;
}

// Makes the decoded block cover sample frame k. If k is in the block or within the next 5120
// frames, decoding goes on in order and the history carries over; otherwise it jumps. From a block
// of 5120 to 10239, k = 10240 decodes the next block, while k = 20000 primes QOA frame 20000 /
// 5120 = 3.
static void qoa_decoder_ensure(QoaVoiceDecoder* d, u32 k, b32 loop) {
    const u32 ch = d->reader.channels;
    if (d->primed && !d->starved && k >= d->start_frame && (u64)k < (u64)d->start_frame + d->frame_count + QOA_FRAME_LEN) {
        while (k >= d->start_frame + d->frame_count) {
            if (d->start_frame + d->frame_count < d->reader.samples && d->frame_count > 0) {
                // The last 4 decoded frames become the history of the next block.
                i16 history[QOA_DECODER_HISTORY * QOA_MAX_CHANNELS] = {};
                for (u32 j = 0; j < QOA_DECODER_HISTORY; ++j) {
                    if (d->frame_count >= QOA_DECODER_HISTORY) {
                        memcpy(&history[j * ch], d->buffer + (u64)(QOA_DECODER_HISTORY + d->frame_count - 4 + j) * ch,
                               ch * 2);
                    } else if (j < d->frame_count) {
                        memcpy(&history[j * ch], d->buffer + (u64)(QOA_DECODER_HISTORY + j) * ch, ch * 2);
                    }
                }
                memcpy(d->buffer, history, (u64)QOA_DECODER_HISTORY * ch * 2);
                // The decode overwrites frame_count, but start_frame has to move on by the length
                // of the old block.
                const u32 previous = d->frame_count;
                qoa_decoder_decode_next(d);
                d->start_frame += previous;
                // A starved decoder fails the first test on the next call and is primed at k
                // again, which is how playback picks up once the frame has been read.
                if (d->starved || d->frame_count == 0) return;
            } else if (loop) {
                qoa_decoder_prime(d, 0);
                return;
            } else {
                return;
            }
        }
        return;
    }
    qoa_decoder_prime(d, k / QOA_FRAME_LEN);
}

// Brings k into the sound first. With 100 frames, k = -1 becomes 99 in a loop and 0 otherwise, and
// k = 100 becomes 0 in a loop and 99 otherwise, so the interpolation can ask for neighbours beyond
// either end.
static f32 qoa_decoder_sample(QoaVoiceDecoder* d, u32 channels, i32 frames, i32 k, u32 channel, b32 loop) {
    i32 index;
    if (frames <= 0) {
        index = 0;
    } else if (loop) {
        index = k % frames;
        if (index < 0) index += frames;
    } else {
        index = k < 0 ? 0 : (k > frames - 1 ? frames - 1 : k);
    }
    qoa_decoder_ensure(d, (u32)index, loop);
    // The position counts the 4 history frames: with start_frame 5120, index 5120 is at 4, the
    // first decoded frame. The clamps keep the read inside the buffer when the wanted block did
    // not arrive.
    i64 at = (i64)index - (i64)d->start_frame + QOA_DECODER_HISTORY;
    if (at < 0) at = 0;
    if (at > QOA_DECODER_FRAMES - 1) at = QOA_DECODER_FRAMES - 1;
    const u32 ch = d->reader.channels;
    (void)channels;
    // A channel beyond the data takes the last one, so mono sound gives the same value for left
    // and right.
    if (channel >= ch) channel = ch - 1;
    return (f32)d->buffer[at * ch + channel] * (1.0f / 32768.0f);
}

// Evaluates a Catmull-Rom curve through four neighbouring frames: fraction 0 gives p1 and fraction
// 1 would give p2. The frames are fetched in rising order because the decoder can step forward to
// the next block but has to prime again to go back.
f32 audio_qoa_voice_sample_cubic(QoaVoiceDecoder* decoder, u32 channels, i32 frames, i32 frame, f32 fraction,
                                 u32 channel, b32 loop) {
    if (!decoder) return 0.0f;
    const f32 p0 = qoa_decoder_sample(decoder, channels, frames, frame - 1, channel, loop);
    const f32 p1 = qoa_decoder_sample(decoder, channels, frames, frame, channel, loop);
    const f32 p2 = qoa_decoder_sample(decoder, channels, frames, frame + 1, channel, loop);
    const f32 p3 = qoa_decoder_sample(decoder, channels, frames, frame + 2, channel, loop);
    const f32 t = fraction;
    return (((1.5f * (p1 - p2) + 0.5f * (p3 - p0)) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t +
            0.5f * (p2 - p0)) *
               t +
           p1;
}

// ---------------------------------------------------------------------------
// Push streams

AudioHandle audio_source_create_stream(AudioSystem* sys, const AudioStreamDesc* desc) {
    if (!sys || !desc) return 0;
    if (sys->sources.count >= sys->sources.capacity) {
        QV_WARN("engine", AUDIO_MSG_SOURCE_POOL_FULL);
        return 0;
    }
    const u32 c = desc->channels ? desc->channels : 1;
    // The ring's interpolated read knows one or two channels; wider data would mix as garbage.
    if (c > 2) {
        QV_ERROR("engine", AUDIO_MSG_STREAM_CHANNELS, c);
        return 0;
    }
    const u32 f = 2 * c;
    u64 size;
    u32 cap = 0;
    if (desc->sizing == AUDIO_STREAM_SIZE_LATENCY) {
        f32 latency = desc->latency_seconds;
        if (!(latency > 0.0f)) latency = 0.0f;  // negative and NaN
        if (latency > AUDIO_STREAM_MAX_LATENCY) latency = AUDIO_STREAM_MAX_LATENCY;
        f64 l = floor((f64)desc->sample_rate * latency);
        if (l < 1.0) l = 1.0;
        cap = (u32)l;
        // The ring gets twice the latency plus the one frame that stays free. At 48000 Hz in
        // stereo and 0.1 s, cap is 4800 and size is 9601 * 4 = 38404 bytes.
        size = (2ull * cap + 1) * f;
    } else {
        // Cut to whole frames, so that the ring's end falls between two frames: 1001 bytes in
        // stereo become 1000. max_queued_frames stays 0 with this sizing.
        size = desc->capacity_bytes - desc->capacity_bytes % f;
    }
    // Under two frames the ring holds nothing (one frame always stays free).
    if (size < 2ull * f || size > 0xFFFFFFFFull) {
        QV_ERROR("engine", AUDIO_MSG_STREAM_TOO_SMALL, size, f);
        return 0;
    }
    Allocator* al = desc->allocator ? desc->allocator : sys->allocator;
    u8* ring = (u8*)audio_alloc(al, size);
    if (!ring) return 0;
    AudioSource s = {};
    s.kind = AUDIO_SOURCE_STREAM;
    s.ready = 1;
    s.ref_count = 1;
    s.sample_rate = desc->sample_rate;
    s.channels = c;
    // Release frees the ring through this allocator, so it must outlive the source.
    s.allocator = al;
    s.ring = PcmRing{ring, (u32)size, 0, 0, f};
    s.sizing = desc->sizing;
    s.max_queued_frames = cap;
    return handle_array_add_as<AudioSource>(&sys->sources, &s);
}

// A handle to a PCM or QOA source is treated like a missing one, so the stream calls do nothing or
// return 0 for it.
static AudioSource* audio_stream_get(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_source_get(sys, source);
    return s && s->kind == AUDIO_SOURCE_STREAM ? s : nullptr;
}

void audio_stream_write(AudioSystem* sys, AudioHandle source, const void* bytes, u32 count) {
    AudioSource* s = audio_stream_get(sys, source);
    if (s && bytes) pcm_ring_write(&s->ring, (const u8*)bytes, count);
}

u32 audio_stream_queued_frames(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_stream_get(sys, source);
    // Bytes become frames at 2 bytes a sample: 1000 queued bytes in stereo are 250 frames.
    return s ? pcm_ring_count(&s->ring) / (s->channels * 2) : 0;
}

u32 audio_stream_free_bytes(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_stream_get(sys, source);
    return s ? pcm_ring_space(&s->ring) : 0;
}

// Asks for more than one whole frame: exactly 4 bytes queued in stereo still answer no.
b32 audio_stream_has_data(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_stream_get(sys, source);
    return s && pcm_ring_count(&s->ring) > s->channels * 2;
}

u32 audio_stream_dropped_frames(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_stream_get(sys, source);
    return s ? s->dropped_frames : 0;
}

// Raises the flag and leaves the ring alone, so bytes already queued are kept.
void audio_stream_finish(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_stream_get(sys, source);
    if (s) s->ended = 1;
}

// Equal read and write positions mean an empty ring. ended and dropped_frames are left as they
// are, so clearing does not undo audio_stream_finish.
void audio_stream_clear(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_stream_get(sys, source);
    if (!s) return;
    s->ring.write = 0;
    s->ring.read = 0;
    memset(s->ring.data, 0, s->ring.size);
}
