// Raw capture on an SDL2 capture device in queue mode (mono float at the
// device's rate), drained by a capture thread of ours.
#include "qv/src/os/audio/os_mic.h"

#include <SDL2/SDL.h>
#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/os/audio/audio_library_quiet.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

#define OS_MIC_DEFAULT_RATE 48000
#define OS_MIC_POLL_US 5000

namespace {

// All zero means stopped. The lock guards start and count and the samples in ring; start indexes
// the oldest sample, and count stays at or below capacity.
struct MicCapture {
    b32 initialised;
    b32 active;
    b32 dsp;
    u32 stop;
    OsHandle* lock;
    f32* ring;
    u32 capacity;
    u32 start;
    u32 count;
    u32 sample_rate;
    OsHandle* thread;
    SDL_AudioDeviceID device;
    b32 subsystem;
};

MicCapture _mic;

}  // namespace

// The caller holds the lock. On a full ring the oldest sample gives way: with capacity 4, start 3
// and count 4, start wraps to 0, count drops to 3 and the new sample lands in slot (0 + 3) % 4 =
// 3, the one just freed.
static void mic_append(const f32* samples, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        if (_mic.count == _mic.capacity) {
            _mic.start = (_mic.start + 1) % _mic.capacity;
            _mic.count -= 1;
        }
        _mic.ring[(_mic.start + _mic.count) % _mic.capacity] = samples[i];
        _mic.count += 1;
    }
}

static void mic_capture_thread(void*) {
    f32 block[1024];
    while (!atomic_load_acquire(&_mic.stop)) {
        // SDL counts bytes here, so a full block is 4096 bytes, or 1024 samples.
        const u32 got = SDL_DequeueAudio(_mic.device, block, sizeof block);
        const u32 n = got / sizeof(f32);
        if (n > 0) {
            os_mutex_lock(_mic.lock);
            mic_append(block, n);
            os_mutex_unlock(_mic.lock);
            // Polls again without sleeping until the queue is empty, so a backlog drains at once.
            // At 48000 Hz one sleep lets about 240 samples gather.
            continue;
        }
        os_sleep_us(OS_MIC_POLL_US);
    }
}

// The voice-capture processor of the other platform has no counterpart here.
static b32 mic_open_dsp(const OsMicDesc*) { return 0; }

static b32 mic_open_raw() {
    audio_library_quiet();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    // Noted at once so that os_mic_stop balances this call even when a later step fails.
    _mic.subsystem = 1;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = OS_MIC_DEFAULT_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 1024;
    SDL_AudioSpec have;
    // Only the rate may differ from the request; SDL converts format and channels, so the ring
    // holds mono float on any device.
    _mic.device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (_mic.device == 0) return 0;
    _mic.sample_rate = have.freq > 0 ? (u32)have.freq : OS_MIC_DEFAULT_RATE;
    _mic.thread = os_thread_create(mic_capture_thread, nullptr);
    if (!_mic.thread) return 0;
    // SDL opens devices paused; until this call the new thread finds an empty queue.
    SDL_PauseAudioDevice(_mic.device, 0);
    return 1;
}

i32 os_mic_start(const OsMicDesc* desc) {
    if (_mic.active) return 1;
    memset(&_mic, 0, sizeof(_mic));
    _mic.lock = os_mutex_create();
    if (!_mic.lock) return 0;
    // From here on os_mic_stop can undo a partly completed start.
    _mic.initialised = 1;
    _mic.capacity = OS_MIC_RING_CAPACITY;
    _mic.ring = (f32*)os_mem_alloc((u64)_mic.capacity * sizeof(f32));
    if (!_mic.ring) {
        os_mic_stop();
        return 0;
    }
    const OsMicDesc d = desc ? *desc : OsMicDesc{1, 1, 1, 0, 0};
    b32 opened = 0;
    if (d.echo_cancellation || d.noise_suppression || d.gain_control) {
        _mic.dsp = 1;
        opened = mic_open_dsp(&d);
    }
    if (!opened) {
        _mic.dsp = 0;
        opened = mic_open_raw();
    }
    if (!opened) {
        os_mic_stop();
        return 0;
    }
    atomic_store_release(&_mic.active, 1u);
    QV_INFO("os", OS_MIC_MSG_STARTED, _mic.dsp ? "DSP" : "raw", _mic.sample_rate);
    return 1;
}

void os_mic_stop() {
    if (!_mic.initialised) return;
    // The capture thread uses the device, ring and lock, so it must end before they are released.
    atomic_store_release(&_mic.stop, 1u);
    if (_mic.thread) os_thread_join(_mic.thread, 0);
    if (_mic.device) SDL_CloseAudioDevice(_mic.device);
    if (_mic.subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (_mic.ring) os_mem_release(_mic.ring, (u64)_mic.capacity * sizeof(f32));
    if (_mic.lock) os_mutex_destroy(_mic.lock);
    memset(&_mic, 0, sizeof(_mic));
}

i32 os_mic_supported() { return 1; }

i32 os_mic_active() { return (i32)_mic.active; }

u32 os_mic_sample_rate() { return _mic.active ? _mic.sample_rate : 0; }

u32 os_mic_available() {
    if (!_mic.active) return 0;
    os_mutex_lock(_mic.lock);
    const u32 n = _mic.count;
    os_mutex_unlock(_mic.lock);
    return n;
}

u32 os_mic_read(f32* dst, i32 count) {
    if (!_mic.active || !dst || count <= 0) return 0;
    os_mutex_lock(_mic.lock);
    // Never waits: asking for 512 with 200 stored returns 200 and leaves the rest of dst
    // untouched.
    const u32 n = (u32)count < _mic.count ? (u32)count : _mic.count;
    for (u32 i = 0; i < n; ++i) dst[i] = _mic.ring[(_mic.start + i) % _mic.capacity];
    _mic.count -= n;
    // Wraps like the copy: start 127900 plus 200 samples gives 100.
    _mic.start = (_mic.start + n) % _mic.capacity;
    os_mutex_unlock(_mic.lock);
    return n;
}
