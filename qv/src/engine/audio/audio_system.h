// The engine's audio: sources (sample data) and voices (one playing source
// each) behind generational handles, a five-bus mixer driven once per frame,
// QOA files streamed from disk and push streams that a producer keeps filling.
//
//   AudioSystem audio;
//   audio_init(&audio, &allocator, nullptr);              // opens the output device
//   AudioHandle src = audio_source_from_pcm(&audio, &wav, &allocator);
//   AudioPlayParams p = {}; p.bus = AUDIO_BUS_SFX; p.pan = -0.2f;
//   AudioHandle v = audio_voice_play(&audio, src, &p);
//   audio_update(&audio, dt);                             // every frame: mixes what the device takes
//   audio_voice_stop(&audio, v, 0.2f); audio_source_release(&audio, src);
//
// No lock and no thread of its own: every call runs on the thread that owns the
// system. Stale handles are ignored (queries give 0). Fades are timed on the
// audio clock, which advances by each mixed block's dt.
#pragma once

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/lib/audio/audio_qoa.h"
#include "qv/src/lib/audio/audio_wav.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/pcm_ring.h"

struct Allocator;
struct OsHandle;

#define AUDIO_MSG_POOL_FULL_PROTECTED "audio: voice pool full, all protected"
#define AUDIO_MSG_LOOP_ON_STREAM "audio: loop ignored on a stream voice (no stable content start to loop back to)"
#define AUDIO_MSG_QOA_DECODER "audio: QOA voice decode init failed, will play silent"
#define AUDIO_MSG_SOURCE_POOL_FULL "audio: source pool full"
#define AUDIO_MSG_QOA_EMPTY "audio_source_from_qoa: empty qoa payload"
#define AUDIO_MSG_QOA_NOT_QOA "audio_source_from_qoa: not a qoa stream"
#define AUDIO_MSG_ASSET_FAILED "audio: source asset failed to load"
#define AUDIO_MSG_ASSET_NO_DATA "audio: source asset produced no playable data"
#define AUDIO_MSG_BAD_BUS "audio: bus % is not a bus; the voice plays on master"
#define AUDIO_MSG_STREAM_CHANNELS "audio_source_create_stream: % channels; streams carry 1 or 2"
#define AUDIO_MSG_STREAM_TOO_SMALL "audio_source_create_stream: a ring of % bytes cannot hold two frames of % bytes"
#define AUDIO_MSG_FILE_CANNOT_SIZE "audio_source_from_qoa_file: cannot size %"
#define AUDIO_MSG_FILE_NO_HEADER "audio_source_from_qoa_file: could not read the header of %"
#define AUDIO_MSG_FILE_NOT_QOA "audio_source_from_qoa_file: % is not a qoa stream"
#define AUDIO_MSG_READ_FAILED "audio qoa stream: read failed at frame %"
#define AUDIO_MSG_STREAM_OPENED "audio qoa stream: % (% KB), % frames of % bytes, window % KB"

typedef u64 AudioHandle;

QV_REFLECT() enum AudioBus : i32 {
    AUDIO_BUS_MASTER = 0,
    AUDIO_BUS_SFX = 1,
    AUDIO_BUS_MUSIC = 2,
    AUDIO_BUS_UI = 3,
    AUDIO_BUS_VOICE = 4,
    AUDIO_BUS_COUNT = 5,
};

QV_REFLECT() enum AudioAttenModel : i32 {
    AUDIO_ATTEN_INVERSE = 0,
    AUDIO_ATTEN_LINEAR = 1,
    AUDIO_ATTEN_EXP = 2,
    AUDIO_ATTEN_NONE = 3,
};

QV_REFLECT() enum AudioFileFormat : i32 {
    AUDIO_FORMAT_WAV = 0,
    AUDIO_FORMAT_OGG = 1,
    AUDIO_FORMAT_QOA = 2,
};

// A cooked clip: the encoded payload, its format and the clip's defaults.
QV_REFLECT() struct AudioClipBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef audio;   // the encoded payload (QOA, or a WAV file)
    u32 file_format;      // AudioFileFormat
    f32 volume;
    b32 loop;
};

QV_REFLECT() struct AudioSourceComp {
    BlobAssetRef clip;
    f32 volume;
    f32 pitch;
    f32 min_distance;
    f32 max_distance;
    b32 loop;
    b32 playing;
    b32 play_on_spawn;
    b32 spatial;
    i32 bus;    // AudioBus
    i32 atten;  // AudioAttenModel
    QV_HANDLE u64 _source;
    QV_HANDLE u64 _voice;
};

QV_REFLECT() struct AudioListenerComp {
    u32 unused;
};

// Values of AudioSource.kind.
#define AUDIO_SOURCE_PCM 0
#define AUDIO_SOURCE_STREAM 1
#define AUDIO_SOURCE_QOA 2

// Values of AudioVoice.state.
#define AUDIO_VOICE_PLAYING 0
#define AUDIO_VOICE_PAUSING 1
#define AUDIO_VOICE_PAUSED 2
#define AUDIO_VOICE_STOPPING 3

// Values of AudioVoice.virtual_mode: what a voice left out by the audible-voice limit does.
#define AUDIO_VIRTUAL_HOLD 0
#define AUDIO_VIRTUAL_STOP 1
#define AUDIO_VIRTUAL_ADVANCE 2

// Values of AudioStreamDesc.sizing.
#define AUDIO_STREAM_SIZE_BYTES 0
#define AUDIO_STREAM_SIZE_LATENCY 1

#define QOA_STREAM_FRAMES_PER_HALF 8u
#define QOA_DECODER_HISTORY 4u

struct AudioFade {
    f32 from;
    f32 to;
    f32 delta;  // to - from
    f64 start;  // audio-clock seconds
    f64 end;
    b32 active;
};

struct QoaFileStream {
    Allocator* allocator;
    char* path;
    u64 file_size;
    u32 first_frame_offset;
    u32 frame_bytes;
    u32 frame_count;
    u32 channels;
    u32 sample_rate;
    u32 samples;
    u8* window;  // two halves of frames_per_half frames
    u32 half_bytes;
    u32 frames_per_half;
    u32 half_first[2];
    u32 half_count[2];  // 0: empty or being read
    u32 current_half;
    OsHandle* pending;
    u32 pending_frame;
    u32 pending_half;
    u64 bytes_read;
    i32 misses;
    b32 failed;
};

struct QoaVoiceDecoder {
    QoaReader reader;
    QoaFileStream* stream;
    b32 starved;
    i16* buffer;  // channels x 5128: 4 history frames, then a decoded frame
    u32 start_frame;
    u32 frame_count;
    b32 primed;
    i32 decodes;
};

struct AudioSource {
    i32 kind;          // AUDIO_SOURCE_*
    u32 sample_rate;   // 0: the device rate
    u32 channels;
    i32 ref_count;
    b32 ready;
    b32 owns_samples;
    Allocator* allocator;  // of owned samples or the stream ring; null: the system's
    AssetHandle asset;
    const i16* samples;
    u32 frames;
    const u8* qoa_data;
    u32 qoa_bytes;
    QoaFileStream* qoa_stream;
    PcmRing ring;
    b32 ended;
    u32 sizing;
    u32 max_queued_frames;
    u32 dropped_frames;
};

struct AudioVoice {
    AudioHandle source;
    i32 state;  // AUDIO_VOICE_*
    i32 bus;    // AudioBus
    b32 loop;
    b32 protect;
    i32 virtual_mode;  // AUDIO_VIRTUAL_*
    u64 cursor;        // source frames, 32.32
    u64 step;          // per output frame, 32.32
    u32 serial;
    f32 volume;
    f32 send;
    f32 pitch;
    f32 pan;
    f32 audibility;
    f32 gain_left, gain_right;
    f32 target_left, target_right;
    b32 spatial;
    vec3 position;
    i32 atten;  // AudioAttenModel
    f32 min_distance, max_distance;
    f32 distance_gain;
    b32 tail_active;
    f32 tail_gain, last_left, last_right;
    AudioFade volume_fade;
    AudioFade state_fade;
    QoaVoiceDecoder* decoder;
};

// Zero fields take the defaults.
struct AudioInitDesc {
    u32 max_voices;         // voice pool; 0 = default 128
    u32 max_active_voices;  // voices mixed per block; 0 = default 32
    u32 max_sources;        // source pool; 0 = default 64
};

// Null means all zero.
struct AudioPlayParams {
    f32 volume;  // 0 or less = 1
    f32 pitch;   // 0 or less = 1
    f32 pan;     // -1 left .. 1 right
    b32 loop;    // ignored for push streams
    i32 bus;     // AudioBus; outside 0..4 plays on master
    f32 start_time;  // seconds into the source (ignored for push streams)
    f32 fade_in;     // seconds
    b32 protect;     // never stolen
    i32 virtual_mode;  // AUDIO_VIRTUAL_*
    f32 send;          // clamped to 0..1
    b32 spatial;
    vec3 position;
    i32 atten;           // AudioAttenModel
    f32 min_distance;    // 0 or less = 5
    f32 max_distance;    // 0 or less = 100
};

struct AudioQoaFileDesc {
    const char* path;
    u64 size;  // 0: ask the file system
};

struct AudioStreamDesc {
    u32 sample_rate;
    u32 channels;          // 1 or 2; 0 = 1
    u32 sizing;            // AUDIO_STREAM_SIZE_*
    u32 capacity_bytes;    // ring size when sized by bytes (at least two frames)
    f32 latency_seconds;   // when sized by latency; negative or NaN = 0, capped at 60 s
    Allocator* allocator;  // of the ring
};

typedef void (*AudioBusCallback)(void* user, f32* samples, u32 frames, u32 sample_rate);

struct AudioSystem {
    Allocator* allocator;
    AssetSystem* assets;
    u32 sample_rate;
    u32 channels;
    u32 max_active_voices;
    u64 frames_mixed;
    u64 frames_submitted;
    u64 last_submit_ns;
    u64 last_submit_frames;
    u64 in_flight_at_submit;
    f64 clock;
    HandleArray voices;
    HandleArray sources;
    f32* bus_buffers[AUDIO_BUS_COUNT];
    u32 bus_capacity;
    f32 bus_gains[AUDIO_BUS_COUNT];
    f32 bus_volumes[AUDIO_BUS_COUNT];
    AudioFade bus_fades[AUDIO_BUS_COUNT];
    f32* output;
    u32 output_capacity;
    vec3 listener_position, listener_forward, listener_up;
    AudioBusCallback bus_callbacks[AUDIO_BUS_COUNT];
    void* bus_users[AUDIO_BUS_COUNT];
    f32* send;
    u32 send_capacity;
    AudioBusCallback send_callback;
    void* send_user;
    b32 tap_enabled[AUDIO_BUS_COUNT];
    f32* taps[AUDIO_BUS_COUNT];
    u32 tap_capacity[AUDIO_BUS_COUNT];
    u32 tap_frames[AUDIO_BUS_COUNT];
    u32* selected;
    u32 selected_capacity;
    u32 next_serial;
    b32 denormals_set;
};

// ---------------------------------------------------------------------------
// System, sources and voices

// Opens the output device and creates both pools at their maximum size.
AudioSystem* audio_init(AudioSystem* sys, Allocator* allocator, const AudioInitDesc* desc);
AudioInitDesc audio_init_desc_defaults(const AudioInitDesc* desc);
u64 audio_frames_mixed(AudioSystem* sys);

// Creators return a handle holding one reference for the caller, or 0.
AudioHandle audio_source_from_pcm(AudioSystem* sys, const WavPcmDesc* pcm, Allocator* allocator);
AudioHandle audio_source_from_qoa(AudioSystem* sys, const u8* data, u32 bytes);
AudioHandle audio_source_from_qoa_file(AudioSystem* sys, const AudioQoaFileDesc* desc);
AudioHandle audio_source_create_stream(AudioSystem* sys, const AudioStreamDesc* desc);
AudioHandle audio_source_from_asset(AudioSystem* sys, AssetSystem* assets, const char* path);
AudioHandle audio_source_from_asset_ref(AudioSystem* sys, AssetSystem* assets, const BlobAssetRef* ref);
void audio_resolve_sources(AudioSystem* sys, AssetSystem* assets);
void audio_clip_decode_pcm(WavPcmDesc* out, const AudioClipBlobAsset* clip, AssetSystem* assets,
                           Allocator* allocator);
void audio_source_retain(AudioSystem* sys, AudioHandle source);
void audio_source_release(AudioSystem* sys, AudioHandle source);
i32 audio_source_ref_count(AudioSystem* sys, AudioHandle source);
u32 audio_source_sample_rate(AudioSystem* sys, AudioHandle source);
u32 audio_source_qoa_bytes(AudioSystem* sys, AudioHandle source);
AudioHandle audio_source_handle_at(AudioSystem* sys, u32 index);
AudioSource* audio_source_get(AudioSystem* sys, AudioHandle source);

AudioHandle audio_voice_play(AudioSystem* sys, AudioHandle source, const AudioPlayParams* params);
void audio_voice_stop(AudioSystem* sys, AudioHandle voice, f32 fade_seconds);
void audio_voice_set_paused(AudioSystem* sys, AudioHandle voice, b32 paused, f32 fade_seconds);
b32 audio_voice_is_playing(AudioSystem* sys, AudioHandle voice);
void audio_voice_set_volume(AudioSystem* sys, AudioHandle voice, f32 volume);
void audio_voice_fade_volume(AudioSystem* sys, AudioHandle voice, f32 target, f32 seconds);
void audio_voice_set_pitch(AudioSystem* sys, AudioHandle voice, f32 pitch);
void audio_voice_set_pan(AudioSystem* sys, AudioHandle voice, f32 pan);
void audio_voice_set_send(AudioSystem* sys, AudioHandle voice, f32 send);
void audio_voice_set_position(AudioSystem* sys, AudioHandle voice, vec3 position);
void audio_voice_seek(AudioSystem* sys, AudioHandle voice, f32 seconds);
u64 audio_voice_position(AudioSystem* sys, AudioHandle voice);
AudioHandle audio_voice_handle_at(AudioSystem* sys, u32 index);
AudioVoice* audio_voice_get(AudioSystem* sys, AudioHandle voice);
void audio_stop_bus(AudioSystem* sys, i32 bus);
u32 audio_find_steal_voice(AudioSystem* sys);
// Frees a voice at once: its decoder, its slot, then its reference on the source.
void audio_voice_free(AudioSystem* sys, AudioHandle voice);

// ---------------------------------------------------------------------------
// Mixer

// Completes finished file-stream reads, then mixes and submits what the device can take.
void audio_update(AudioSystem* sys, f32 dt);
// Mixes (and, with anything to play, submits) one block of frames.
void audio_mix(AudioSystem* sys, f32 dt, i32 frames);
void audio_set_listener(AudioSystem* sys, const vec3* position, const vec3* forward, const vec3* up);
void audio_set_bus_volume(AudioSystem* sys, i32 bus, f32 volume);
void audio_bus_fade(AudioSystem* sys, i32 bus, f32 volume, f32 seconds);
void audio_set_bus_callback(AudioSystem* sys, i32 bus, AudioBusCallback callback, void* user);
void audio_set_send_callback(AudioSystem* sys, AudioBusCallback callback, void* user);
void audio_bus_tap_enable(AudioSystem* sys, i32 bus, b32 enabled);
// The tap's copy of the bus's raw mix in the latest block; null and 0 when off.
const f32* audio_bus_tap_get(AudioSystem* sys, i32 bus, u32* out_frames);
f32 audio_attenuation(i32 model, f32 distance, f32 min_distance, f32 max_distance);
f32 audio_soft_clip(f32 x);
f32 audio_spatial_gain(f32 x, f32 floor);
f32 audio_pan_gain_left(f32 pan);
f32 audio_pan_gain_right(f32 pan);
void audio_fade_start(AudioFade* fade, f32 from, f32 to, f32 seconds, f64 now);
f32 audio_fade_eval(AudioFade* fade, f64 now, b32* finished);
f32 audio_pcm_sample_cubic(const i16* samples, u32 channels, i32 frames, i32 frame, f32 fraction, u32 channel,
                           b32 loop);
u32 audio_select_voices(AudioSystem* sys, u32 frames);

// ---------------------------------------------------------------------------
// Streams

void audio_stream_write(AudioSystem* sys, AudioHandle source, const void* bytes, u32 count);
u32 audio_stream_queued_frames(AudioSystem* sys, AudioHandle source);
u32 audio_stream_free_bytes(AudioSystem* sys, AudioHandle source);
b32 audio_stream_has_data(AudioSystem* sys, AudioHandle source);
u32 audio_stream_dropped_frames(AudioSystem* sys, AudioHandle source);
void audio_stream_finish(AudioSystem* sys, AudioHandle source);
void audio_stream_clear(AudioSystem* sys, AudioHandle source);

QoaFileStream* qoa_file_stream_open(Allocator* allocator, const AudioQoaFileDesc* desc);
// Waits for a pending read, then frees the window, the path copy and the stream.
void qoa_file_stream_close(QoaFileStream* stream);
const u8* qoa_stream_frame(QoaFileStream* stream, u32 frame, u32* out_bytes);
void qoa_stream_read(QoaFileStream* stream, u32 half, u32 frame);
void qoa_stream_poll(QoaFileStream* stream);
QoaVoiceDecoder* qoa_decoder_create(Allocator* allocator, QoaFileStream* stream, const u8* data, u32 size,
                                    u32 channels);
void qoa_decoder_destroy(Allocator* allocator, QoaVoiceDecoder* decoder);
// Positions the decoder at QOA frame q (the next sample request decodes from there).
void qoa_decoder_prime(QoaVoiceDecoder* decoder, u32 q);
f32 audio_qoa_voice_sample_cubic(QoaVoiceDecoder* decoder, u32 channels, i32 frames, i32 frame, f32 fraction,
                                 u32 channel, b32 loop);
