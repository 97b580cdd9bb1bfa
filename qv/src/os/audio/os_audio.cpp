// Output device on SDL2's queue mode. The render thread is ours: it wakes every
// packet period, reads how many frames the device still has queued (the
// padding) and tops the queue up to buffer_frames with whole staging blocks.
#include "qv/src/os/audio/os_audio.h"

#include <SDL2/SDL.h>
#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/audio/audio_library_quiet.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

#define AUDIO_HISTORY_RUNS 32

namespace {

// Ring of packet indices. head is where the next value goes and tail is the oldest one; head ==
// tail means empty, so one of the num slots stays unused to tell full from empty.
struct AudioRing {
    i32 head;
    i32 tail;
    i32 num;
    i32 queue[AUDIO_RING_MAX_SLOTS];
};

// Packets travel from write_queue through cur_packet to read_queue and back. The mutex guards the
// queues; the packet being filled is in neither, so audio_fifo_write copies into it without the
// lock. cur_packet is -1 when none is held.
struct AudioFifo {
    b32 valid;
    i32 packet_size;
    i32 num_packets;
    u8* base;
    i32 cur_packet;
    i32 cur_offset;
    OsHandle* mutex;
    AudioRing read_queue;
    AudioRing write_queue;
};

struct AudioRun {
    u32 frames;
    u8 real;
};

struct AudioRenderThread {
    u32 dst_buffer_frames;
    u32 src_buffer_frames;
    u32 src_buffer_byte_size;
    i32 src_buffer_pos;  // in samples
    f32* src_buffer;
    // Whether src_buffer came from the FIFO or is silence; kept between submissions, as one staged
    // block may be spread over several.
    b32 src_real;
    f32* device_buffer;  // what one submission queues (the device's own buffer on other platforms)
};

struct AudioBackend {
    SDL_AudioDeviceID device;
    b32 subsystem;
    OsHandle* thread;
    u32 stop;
    b32 lost_reported;
    AudioRenderThread thread_state;
};

struct AudioDevice {
    b32 valid;
    i32 sample_rate;
    i32 buffer_frames;
    i32 packet_frames;
    i32 num_packets;
    i32 num_channels;
    i32 bytes_per_frame;
    AudioFifo fifo;
    AudioBackend backend;
    AudioRun history[AUDIO_HISTORY_RUNS];
    // Index of the oldest run. The render thread alone works on the history, so it has no lock.
    u32 history_start;
    u32 history_count;
    u64 frames_submitted;
    u64 frames_played;
    // Mixer frames taken from the FIFO and not yet counted in frames_queued_real.
    i64 frames_staged;
    u64 frames_queued_real;
    i32 peak;
    void* memory;
    u64 memory_size;
    Arena* arena;
};

AudioDevice _audio;
// Kept outside the record, which every initialisation clears.
u32 g_render_hold;

}  // namespace

// ---------------------------------------------------------------------------
// Index ring and packet FIFO

static void audio_ring_init(AudioRing* ring, i32 num_slots) {
    QV_ASSERT((num_slots + 1) <= AUDIO_RING_MAX_SLOTS);
    ring->head = 0;
    ring->tail = 0;
    ring->num = num_slots + 1;
}
static b32 audio_ring_empty(const AudioRing* ring) { return ring->head == ring->tail; }
static b32 audio_ring_full(const AudioRing* ring) { return (ring->head + 1) % ring->num == ring->tail; }
// Wraps when head is behind tail: with num 65, head 3 and tail 60 the difference is -57, so 8
// entries are held.
static i32 audio_ring_count(const AudioRing* ring) {
    const i32 n = ring->head - ring->tail;
    return n < 0 ? n + ring->num : n;
}
static void audio_ring_enqueue(AudioRing* ring, i32 value) {
    QV_ASSERT(!audio_ring_full(ring));
    ring->queue[ring->head] = value;
    ring->head = (ring->head + 1) % ring->num;
}
static i32 audio_ring_dequeue(AudioRing* ring) {
    QV_ASSERT(!audio_ring_empty(ring));
    const i32 v = ring->queue[ring->tail];
    ring->tail = (ring->tail + 1) % ring->num;
    return v;
}

// Starts with every packet writable and none readable. The mutex must exist already, since the
// render thread may be calling audio_fifo_read by now; valid is set under the same lock, and until
// then those reads return 0 and silence is played.
static void audio_fifo_init(AudioFifo* fifo, i32 packet_size, i32 num_packets, u8* memory) {
    QV_ASSERT((packet_size > 0) && (num_packets > 0));
    os_mutex_lock(fifo->mutex);
    fifo->cur_offset = 0;
    fifo->packet_size = packet_size;
    fifo->num_packets = num_packets;
    fifo->base = memory;
    fifo->cur_packet = -1;
    audio_ring_init(&fifo->write_queue, num_packets);
    audio_ring_init(&fifo->read_queue, num_packets);
    for (i32 i = 0; i < num_packets; ++i) audio_ring_enqueue(&fifo->write_queue, i);
    QV_ASSERT(audio_ring_full(&fifo->write_queue));
    QV_ASSERT(audio_ring_count(&fifo->write_queue) == num_packets);
    QV_ASSERT(audio_ring_empty(&fifo->read_queue));
    fifo->valid = 1;
    os_mutex_unlock(fifo->mutex);
}

// Copies into packets until the input or the free packets run out and returns the bytes taken.
// Only a full packet goes to read_queue: with 128-frame packets, 100 frames pushed into an empty
// one stay in cur_packet until 28 more arrive.
static i32 audio_fifo_write(AudioFifo* fifo, const u8* bytes, i32 num_bytes) {
    i32 all_to_copy = num_bytes;
    while (all_to_copy > 0) {
        if (fifo->cur_packet == -1) {
            os_mutex_lock(fifo->mutex);
            if (!audio_ring_empty(&fifo->write_queue)) fifo->cur_packet = audio_ring_dequeue(&fifo->write_queue);
            os_mutex_unlock(fifo->mutex);
            QV_ASSERT(fifo->cur_offset == 0);
        }
        if (fifo->cur_packet == -1) {
            const i32 bytes_copied = num_bytes - all_to_copy;
            QV_ASSERT((bytes_copied >= 0) && (bytes_copied < num_bytes));
            return bytes_copied;
        }
        i32 to_copy = fifo->packet_size - fifo->cur_offset;
        if (to_copy > all_to_copy) to_copy = all_to_copy;
        memcpy(fifo->base + (i64)fifo->cur_packet * fifo->packet_size + fifo->cur_offset,
               bytes + (num_bytes - all_to_copy), (u64)to_copy);
        fifo->cur_offset += to_copy;
        all_to_copy -= to_copy;
        QV_ASSERT(fifo->cur_offset <= fifo->packet_size);
        QV_ASSERT(all_to_copy >= 0);
        if (fifo->cur_offset == fifo->packet_size) {
            os_mutex_lock(fifo->mutex);
            audio_ring_enqueue(&fifo->read_queue, fifo->cur_packet);
            os_mutex_unlock(fifo->mutex);
            fifo->cur_packet = -1;
            fifo->cur_offset = 0;
        }
    }
    QV_ASSERT(all_to_copy == 0);
    return num_bytes;
}

// All or nothing: returns num_bytes, or 0 when the FIFO is not ready or has too few full packets.
// num_bytes must be whole packets and no more than the FIFO holds; with the defaults a 2048-frame
// block takes 16 packets of 128.
static i32 audio_fifo_read(AudioFifo* fifo, u8* dst, i32 num_bytes) {
    i32 num_bytes_copied = 0;
    os_mutex_lock(fifo->mutex);
    if (fifo->valid) {
        QV_ASSERT(0 == (num_bytes % fifo->packet_size));
        QV_ASSERT(num_bytes <= (fifo->packet_size * fifo->num_packets));
        const i32 packets = num_bytes / fifo->packet_size;
        if (audio_ring_count(&fifo->read_queue) >= packets) {
            for (i32 i = 0; i < packets; ++i) {
                const i32 p = audio_ring_dequeue(&fifo->read_queue);
                // The packet is listed as writable before its bytes are copied out, which works
                // only because the lock is held until the end.
                audio_ring_enqueue(&fifo->write_queue, p);
                memcpy(dst + num_bytes_copied, fifo->base + (i64)p * fifo->packet_size, (u64)fifo->packet_size);
                num_bytes_copied += fifo->packet_size;
            }
            QV_ASSERT(num_bytes == num_bytes_copied);
        }
    }
    os_mutex_unlock(fifo->mutex);
    return num_bytes_copied;
}

static i32 audio_fifo_writable_bytes(AudioFifo* fifo) {
    os_mutex_lock(fifo->mutex);
    i32 num_bytes = audio_ring_count(&fifo->write_queue) * fifo->packet_size;
    // Room left in the packet being filled counts too, so a write of this many bytes from the same
    // thread is taken whole.
    if (fifo->cur_packet != -1) num_bytes += fifo->packet_size - fifo->cur_offset;
    QV_ASSERT((num_bytes >= 0) && (num_bytes <= (fifo->num_packets * fifo->packet_size)));
    os_mutex_unlock(fifo->mutex);
    return num_bytes;
}

// ---------------------------------------------------------------------------
// Submission history: runs of real (mixer) and silent frames still queued on the device.

static void audio_history_push(u32 frames, b32 real) {
    if (frames == 0) return;
    if (_audio.history_count > 0) {
        AudioRun* newest = &_audio.history[(_audio.history_start + _audio.history_count - 1) % AUDIO_HISTORY_RUNS];
        if ((b32)newest->real == (real ? 1u : 0u)) {
            newest->frames += frames;
            return;
        }
    }
    if (_audio.history_count == AUDIO_HISTORY_RUNS) {
        AudioRun* oldest = &_audio.history[_audio.history_start];
        AudioRun* next = &_audio.history[(_audio.history_start + 1) % AUDIO_HISTORY_RUNS];
        // When full, the oldest run melts into the next and the pair counts as real: the total
        // length is kept, and queued mixer frames may be overstated but not understated.
        next->frames += oldest->frames;
        next->real = 1;
        _audio.history_start = (_audio.history_start + 1) % AUDIO_HISTORY_RUNS;
        _audio.history_count -= 1;
    }
    AudioRun* run = &_audio.history[(_audio.history_start + _audio.history_count) % AUDIO_HISTORY_RUNS];
    run->frames = frames;
    run->real = real ? 1 : 0;
    _audio.history_count += 1;
}

// Keeps the newest padding frames of the history, as the device plays the oldest first, and
// publishes how many of them are real. With 2048 silent frames, then 1024 real ones and a padding
// of 1536, the walk keeps all 1024 real frames and shortens the silent run to 512.
static void audio_history_trim(u64 padding) {
    u64 real_sum = 0;
    u32 walked = 0;
    while (padding > 0 && walked < _audio.history_count) {
        AudioRun* run = &_audio.history[(_audio.history_start + _audio.history_count - 1 - walked) % AUDIO_HISTORY_RUNS];
        const u64 take = run->frames < padding ? run->frames : padding;
        run->frames = (u32)take;
        padding -= take;
        if (run->real) real_sum += take;
        walked += 1;
    }
    _audio.history_start = (_audio.history_start + (_audio.history_count - walked)) % AUDIO_HISTORY_RUNS;
    _audio.history_count = walked;
    atomic_exchange(&_audio.frames_queued_real, real_sum);
}

// ---------------------------------------------------------------------------
// Render thread

static u32 audio_device_padding() {
    return SDL_GetQueuedAudioSize(_audio.backend.device) / (u32)_audio.bytes_per_frame;
}

// Builds n frames in device_buffer from the staging block and queues them. The block is refilled
// whole and src_buffer_pos survives the call: in stereo, 300 frames taken from a fresh block leave
// it at 600 samples, and the next submission continues there. Position 0 means a refill is due.
static void audio_submit_buffer(u32 n) {
    AudioRenderThread* t = &_audio.backend.thread_state;
    if (n == 0 || n > t->dst_buffer_frames) return;
    f32* out = t->device_buffer;
    QV_ASSERT(out);
    i32 remaining = (i32)n * _audio.num_channels;
    const i32 buffer_size_in_samples = (i32)(t->src_buffer_byte_size / 4);
    i32 buffer_pos = t->src_buffer_pos;
    i64 real_frames = 0;
    i32 written = 0;
    while (remaining > 0) {
        if (buffer_pos == 0) {
            // Counted as staged before the FIFO gives them up, so os_audio_frames_buffered does
            // not miss frames on the way; taken back below when the block turns out to be silence.
            atomic_fetch_add(&_audio.frames_staged, (i64)t->src_buffer_frames);
            t->src_real = audio_fifo_read(&_audio.fifo, (u8*)t->src_buffer, (i32)t->src_buffer_byte_size) != 0;
            if (!t->src_real) {
                memset(t->src_buffer, 0, t->src_buffer_byte_size);
                atomic_fetch_add(&_audio.frames_staged, -(i64)t->src_buffer_frames);
            }
        }
        i32 samples_to_copy = buffer_size_in_samples - buffer_pos;
        if (samples_to_copy > remaining) samples_to_copy = remaining;
        QV_ASSERT((buffer_pos + samples_to_copy) <= buffer_size_in_samples);
        memcpy(out + written, t->src_buffer + buffer_pos, (u64)samples_to_copy * 4);
        const u32 frames = (u32)(samples_to_copy / _audio.num_channels);
        audio_history_push(frames, t->src_real);
        if (t->src_real) real_frames += frames;
        written += samples_to_copy;
        remaining -= samples_to_copy;
        QV_ASSERT(remaining >= 0);
        buffer_pos += samples_to_copy;
        if (buffer_pos == buffer_size_in_samples) buffer_pos = 0;
    }
    t->src_buffer_pos = buffer_pos;
    SDL_QueueAudio(_audio.backend.device, out, n * (u32)_audio.bytes_per_frame);
    // The new real total is published before these frames leave frames_staged, so a reader in
    // between counts them twice rather than not at all.
    audio_history_trim(audio_device_padding());
    atomic_fetch_add(&_audio.frames_staged, -real_frames);
    atomic_fetch_add(&_audio.frames_submitted, (u64)n);
}

// Fills the whole device buffer before playback starts, then in each period measures what SDL
// still holds, derives the frames played and tops the queue up. Both loops test stop so that
// audio_backend_shutdown can join the thread.
static void audio_render_thread(void*) {
    AudioRenderThread* t = &_audio.backend.thread_state;
    while (atomic_load_acquire(&g_render_hold) && !atomic_load_acquire(&_audio.backend.stop)) os_sleep_us(1000);
    audio_submit_buffer(t->src_buffer_frames);
    // An SDL device opens paused; unpausing it after the first submission means it has data from
    // the start.
    SDL_PauseAudioDevice(_audio.backend.device, 0);
    // 128 frames at 44100 Hz give 2902 microseconds.
    const u64 period_us = (u64)_audio.packet_frames * 1000000u / (u64)_audio.sample_rate;
    while (!atomic_load_acquire(&_audio.backend.stop)) {
        os_sleep_us(period_us ? period_us : 1);
        // A hold stops the topping up, not the device, which plays out what is queued.
        if (atomic_load_acquire(&g_render_hold)) continue;
        if (SDL_GetAudioDeviceStatus(_audio.backend.device) == SDL_AUDIO_STOPPED) {
            // A removed device stops consuming; say so once instead of going quiet unexplained.
            if (!_audio.backend.lost_reported) {
                _audio.backend.lost_reported = 1;
                QV_WARN("os", OS_AUDIO_MSG_DEVICE_LOST);
            }
            continue;
        }
        const u32 padding = audio_device_padding();
        QV_ASSERT(_audio.backend.thread_state.dst_buffer_frames >= padding);
        audio_history_trim(padding);
        const u64 submitted = atomic_load_acquire(&_audio.frames_submitted);
        // With 4096 frames submitted and 1536 still queued, 2560 have been consumed. Silent frames
        // are part of both counters, and the loop below only ever raises frames_played.
        const u64 consumed = padding < submitted ? submitted - padding : 0;
        u64 played = atomic_load_acquire(&_audio.frames_played);
        while (consumed > played && !atomic_cas(&_audio.frames_played, &played, consumed)) {
        }
        if (t->dst_buffer_frames > padding) audio_submit_buffer(t->dst_buffer_frames - padding);
    }
}

// ---------------------------------------------------------------------------
// Backend

static void audio_backend_shutdown() {
    // Also undoes a partial start, since each step looks at its own field. The thread is joined
    // before the device closes because it queues into that device, and the subsystem goes last.
    AudioBackend* b = &_audio.backend;
    if (b->thread) {
        atomic_store_release(&b->stop, 1u);
        os_thread_join(b->thread, 0);
        b->thread = nullptr;
    }
    if (b->device) {
        SDL_CloseAudioDevice(b->device);
        b->device = 0;
    }
    if (b->subsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        b->subsystem = 0;
    }
}

static b32 audio_backend_init() {
    AudioBackend* b = &_audio.backend;
    audio_library_quiet();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        QV_WARN("os", OS_AUDIO_MSG_NO_DEVICE, SDL_GetError());
        return 0;
    }
    b->subsystem = 1;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = _audio.sample_rate;
    want.format = AUDIO_F32SYS;
    want.channels = (u8)_audio.num_channels;
    want.samples = (u16)_audio.packet_frames;
    SDL_AudioSpec have;
    // No callback in want selects queue mode, and allowing no changes makes SDL convert when the
    // hardware differs, so the sizes computed below hold.
    b->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (b->device == 0) {
        QV_WARN("os", OS_AUDIO_MSG_NO_DEVICE, SDL_GetError());
        audio_backend_shutdown();
        return 0;
    }
    _audio.bytes_per_frame = _audio.num_channels * 4;
    AudioRenderThread* t = &b->thread_state;
    t->dst_buffer_frames = (u32)_audio.buffer_frames;
    t->src_buffer_frames = (u32)_audio.buffer_frames;
    t->src_buffer_byte_size = (u32)(_audio.buffer_frames * _audio.bytes_per_frame);
    t->src_buffer = (f32*)arena_push(_audio.arena, t->src_buffer_byte_size, 16, 1);
    t->device_buffer = (f32*)arena_push(_audio.arena, t->src_buffer_byte_size, 16, 1);
    // Created last, because the thread reads thread_state and bytes_per_frame as soon as it runs.
    b->thread = os_thread_create(audio_render_thread, nullptr);
    if (!b->thread) {
        QV_ERROR("os", OS_AUDIO_MSG_NO_THREAD);
        audio_backend_shutdown();
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Public operations

OsAudioDesc os_audio_desc_defaults(const OsAudioDesc* desc) {
    // Replaces only zeros; negative values pass through, and os_audio_init turns them down.
    OsAudioDesc d = desc ? *desc : OsAudioDesc{};
    if (d.sample_rate == 0) d.sample_rate = 44100;
    if (d.num_channels == 0) d.num_channels = 2;
    if (d.buffer_frames == 0) d.buffer_frames = 2048;
    if (d.packet_frames == 0) d.packet_frames = 128;
    if (d.num_packets == 0) d.num_packets = 64;
    return d;
}

void os_audio_init(const OsAudioDesc* desc) {
    QV_ASSERT(!_audio.valid);
    // A block still held after a failed initialisation goes first, as the record is cleared.
    if (_audio.memory) os_mem_release(_audio.memory, _audio.memory_size);
    memset(&_audio, 0, sizeof(_audio));
    const OsAudioDesc d = os_audio_desc_defaults(desc);
    _audio.sample_rate = d.sample_rate;
    _audio.num_channels = d.num_channels;
    _audio.buffer_frames = d.buffer_frames;
    _audio.packet_frames = d.packet_frames;
    _audio.num_packets = d.num_packets;
    if (d.sample_rate < 1 || d.num_channels < 1 || d.num_channels > 8 || d.buffer_frames < 1 || d.packet_frames < 1 ||
        d.num_packets < 1) {
        QV_ERROR("os", OS_AUDIO_MSG_NO_CLIENT);
        return;
    }
    const u64 bytes_per_frame = (u64)d.num_channels * 4;
    // Staging block, the submission buffer that stands in for the device's own, and the packets.
    const u64 size = (2 * (u64)d.buffer_frames + (u64)d.packet_frames * d.num_packets) * bytes_per_frame + 4096;
    _audio.memory = os_mem_alloc(size);
    if (!_audio.memory) {
        QV_ERROR("os", OS_AUDIO_MSG_NO_MEMORY, size);
        return;
    }
    _audio.memory_size = size;
    _audio.arena = arena_from_buffer(_audio.memory, size, __FILE__, (u32)__LINE__);
    if (_audio.arena) _audio.arena->name = "audio: output device";
    // Needed before audio_backend_init: its render thread locks this mutex in audio_fifo_read even
    // while the FIFO is not valid.
    _audio.fifo.mutex = os_mutex_create();
    if (!_audio.fifo.mutex) {
        QV_ERROR("os", OS_AUDIO_MSG_NO_CLIENT);
        return;
    }
    if (!audio_backend_init()) {
        os_mutex_destroy(_audio.fifo.mutex);
        _audio.fifo.mutex = nullptr;
        return;
    }
    // A staging block must be whole packets, as audio_fifo_read asserts. The test comes before
    // audio_fifo_init, while the render thread can still get nothing but silence.
    if (d.buffer_frames % d.packet_frames != 0) {
        QV_ERROR("os", OS_AUDIO_MSG_NOT_MULTIPLE);
        audio_backend_shutdown();
        os_mutex_destroy(_audio.fifo.mutex);
        _audio.fifo.mutex = nullptr;
        return;
    }
    QV_ASSERT(_audio.bytes_per_frame > 0);
    const u64 packet_bytes = (u64)d.packet_frames * d.num_packets * bytes_per_frame;
    u8* packets = (u8*)arena_push(_audio.arena, packet_bytes, 16, 1);
    audio_fifo_init(&_audio.fifo, _audio.bytes_per_frame * d.packet_frames, d.num_packets, packets);
    atomic_store_release(&_audio.valid, 1u);
    QV_INFO("os", OS_AUDIO_MSG_INITIALIZED, d.sample_rate, d.num_channels, d.buffer_frames);
}

void os_audio_shutdown() {
    if (_audio.valid) {
        // Joins the render thread first, which would otherwise still lock the mutex destroyed
        // below.
        audio_backend_shutdown();
        os_mutex_lock(_audio.fifo.mutex);
        _audio.fifo.valid = 0;
        os_mutex_unlock(_audio.fifo.mutex);
        os_mutex_destroy(_audio.fifo.mutex);
        _audio.fifo.mutex = nullptr;
        _audio.valid = 0;
    }
    // Not tied to valid, as an initialisation that failed after allocating leaves the block held.
    if (_audio.memory) {
        os_mem_release(_audio.memory, _audio.memory_size);
        _audio.memory = nullptr;
        _audio.arena = nullptr;
    }
}

// Queues interleaved samples and returns the frames taken: fewer than num_frames when the FIFO
// fills up, 0 when the output is not valid. The peak covers the whole input, including frames that
// did not fit.
i32 os_audio_push(const f32* samples, i32 num_frames) {
    QV_ASSERT(samples && (num_frames > 0));
    if (!_audio.valid) return 0;
    const i64 n = (i64)num_frames * _audio.num_channels;
    f32 peak = 0.0f;
    for (i64 i = 0; i < n; ++i) {
        const f32 a = samples[i] < 0.0f ? -samples[i] : samples[i];
        peak = a > peak ? a : peak;
    }
    // Kept in thousandths so that an integer exchange can take it: 0.5 is stored as 500, and
    // os_audio_take_peak gives 0.5 back and starts again from 0.
    const i32 peak_milli = (i32)(peak * 1000.0f);
    if (peak_milli > _audio.peak) atomic_store_release(&_audio.peak, peak_milli);
    const i32 written = audio_fifo_write(&_audio.fifo, (const u8*)samples, num_frames * _audio.bytes_per_frame);
    return written / _audio.bytes_per_frame;
}

u32 os_audio_sample_rate() { return (u32)_audio.sample_rate; }

u32 os_audio_frames_writable() {
    if (!_audio.valid) return 0;
    return (u32)(audio_fifo_writable_bytes(&_audio.fifo) / _audio.bytes_per_frame);
}

u64 os_audio_frames_submitted() { return _audio.valid ? atomic_load_acquire(&_audio.frames_submitted) : 0; }

u64 os_audio_frames_played() { return _audio.valid ? atomic_load_acquire(&_audio.frames_played) : 0; }

u32 os_audio_frames_buffered() {
    if (!_audio.valid || _audio.bytes_per_frame <= 0) return 0;
    // Mixer frames in the FIFO, the staging block and SDL's queue are read in the order they move,
    // so that none slip between the reads. With 8-byte frames, 4096 pending bytes are 512 frames;
    // 1024 staged and 1536 queued make 3072.
    i32 pending = _audio.fifo.packet_size * _audio.fifo.num_packets - audio_fifo_writable_bytes(&_audio.fifo);
    if (pending < 0) pending = 0;
    const i64 staged = atomic_load_acquire(&_audio.frames_staged);
    const u64 real = atomic_load_acquire(&_audio.frames_queued_real);
    const i64 total = pending / _audio.bytes_per_frame + staged + (i64)real;
    return total > 0 ? (u32)total : 0;
}

f32 os_audio_take_peak() { return (f32)atomic_exchange(&_audio.peak, 0) * 0.001f; }

b32 os_audio_valid() { return atomic_load_acquire(&_audio.valid); }

// Works before os_audio_init too: a hold set then keeps the new render thread waiting ahead of its
// first submission.
void os_audio_hold_render(b32 hold) { atomic_store_release(&g_render_hold, hold ? 1u : 0u); }
