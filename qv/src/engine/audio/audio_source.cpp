// Sources and voices: the two pools, every source kind, play with its defaults
// and stealing, and the operations on voices.
#include <math.h>
#include <string.h>

#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/audio/os_audio.h"
#include "qv/src/os/os_thread.h"

// Creates sound sources from raw samples, QOA data, files or assets, and plays them through
// voices. A source is counted: its creator holds one reference, and each voice takes another in
// audio_voice_play and gives it back in audio_voice_free, so dropping the creator's reference does
// not cut a playing sound. An asset source may start unready and is filled later by
// audio_resolve_sources. A voice moves through its source with a fixed-point cursor and step, 32
// bits of frame and 32 of fraction. Removing a record may move others, so keep handles, not
// pointers, across a free. audio_init has to run before the rest.
static const f32 AUDIO_PI = 3.14159265358979f;

// Gives null for a null sys, so callers test the returned pointer and need no test of sys
// themselves. The pointer is good until a record is removed from the pool.
AudioSource* audio_source_get(AudioSystem* sys, AudioHandle source) {
    return sys ? handle_array_get_as<AudioSource>(&sys->sources, source) : nullptr;
}

AudioVoice* audio_voice_get(AudioSystem* sys, AudioHandle voice) {
    return sys ? handle_array_get_as<AudioVoice>(&sys->voices, voice) : nullptr;
}

AudioInitDesc audio_init_desc_defaults(const AudioInitDesc* desc) {
    // A null desc takes the same path as an empty one, so both end with the same pool sizes.
    AudioInitDesc d = desc ? *desc : AudioInitDesc{};
    d.max_voices = u32_or_default(d.max_voices, 128);
    d.max_active_voices = u32_or_default(d.max_active_voices, 32);
    d.max_sources = u32_or_default(d.max_sources, 64);
    return d;
}

// Clears sys without freeing what it held, so run it on storage that has no live pools. The device
// is opened first if that has not been done, because sample_rate is read from it once and each
// voice step is computed against that value.
AudioSystem* audio_init(AudioSystem* sys, Allocator* allocator, const AudioInitDesc* desc) {
    memset(sys, 0, sizeof(*sys));
    sys->allocator = allocator;
    if (!os_audio_valid()) os_audio_init(nullptr);
    sys->sample_rate = os_audio_sample_rate();
    sys->channels = 2;
    const AudioInitDesc d = audio_init_desc_defaults(desc);
    sys->max_active_voices = d.max_active_voices;
    // Both pools are made at their maximum and never grow: play and release never allocate.
    handle_array_init_as<AudioVoice>(&sys->voices, d.max_voices, d.max_voices, allocator);
    sys->voices.allocator = nullptr;
    handle_array_init_as<AudioSource>(&sys->sources, d.max_sources, d.max_sources, allocator);
    sys->sources.allocator = nullptr;
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) {
        sys->bus_gains[b] = 1.0f;
        sys->bus_volumes[b] = 1.0f;
    }
    // Serials rise by one per played voice, so the lowest in the pool marks the voice started
    // longest ago.
    sys->next_serial = 1;
    sys->listener_forward = vec3{0.0f, 0.0f, -1.0f};
    sys->listener_up = vec3{0.0f, 1.0f, 0.0f};
    return sys;
}

u64 audio_frames_mixed(AudioSystem* sys) { return sys ? sys->frames_mixed : 0; }

// ---------------------------------------------------------------------------
// Sources

static b32 audio_source_pool_full(AudioSystem* sys) {
    // Logs the refusal here, so callers just return 0. The PCM and QOA makers ask before they
    // allocate or open anything, which leaves nothing to undo when the pool is full.
    if (sys->sources.count >= sys->sources.capacity) {
        QV_WARN("engine", AUDIO_MSG_SOURCE_POOL_FULL);
        return 1;
    }
    return 0;
}

static AudioHandle audio_source_add(AudioSystem* sys, const AudioSource* record) {
    return handle_array_add_as<AudioSource>(&sys->sources, record);
}

// Copies the samples, so the caller may free its data after the call. The copy goes back to the
// given allocator in audio_source_release, so that allocator must outlive the source.
AudioHandle audio_source_from_pcm(AudioSystem* sys, const WavPcmDesc* pcm, Allocator* allocator) {
    if (!sys || !pcm || !allocator || audio_source_pool_full(sys)) return 0;
    AudioSource s = {};
    s.kind = AUDIO_SOURCE_PCM;
    s.ref_count = 1;
    s.ready = 1;
    s.sample_rate = pcm->sample_rate;
    s.channels = pcm->channels;
    // Only 16-bit samples inside the data are taken: another depth or a frame count past the data
    // would read beyond it.
    u32 frames = pcm->frames;
    if (pcm->bits_per_sample != 16 || pcm->channels == 0) frames = 0;
    // With two channels a frame takes 4 bytes: 4 frames claimed over 10 bytes of data would need
    // 16, so the count drops to 10 / 4 = 2. The u64 cast keeps the product from wrapping at large
    // counts.
    if (pcm->channels && (u64)frames * pcm->channels * 2 > pcm->data_bytes) frames = pcm->data_bytes / (pcm->channels * 2u);
    s.frames = frames;
    const u64 bytes = (u64)frames * pcm->channels * 2;
    // An empty sound still gets a 16-byte block, so a null result means that the allocation failed
    // and not that there were no frames.
    i16* copy = (i16*)allocator->alloc(allocator->user, bytes ? bytes : 16, 16, 1);
    if (!copy) return 0;
    if (bytes) memcpy(copy, pcm->samples, bytes);
    s.samples = copy;
    s.owns_samples = 1;
    s.allocator = allocator;
    return audio_source_add(sys, &s);
}

// Keeps the caller's pointer instead of a copy: data must stay in place and unchanged until the
// source is gone, and release does not free it. The reader opened here just supplies rate,
// channels and length; each voice later makes its own decoder.
AudioHandle audio_source_from_qoa(AudioSystem* sys, const u8* data, u32 bytes) {
    if (!sys) return 0;
    if (!data || bytes == 0) {
        QV_ERROR("engine", AUDIO_MSG_QOA_EMPTY);
        return 0;
    }
    if (audio_source_pool_full(sys)) return 0;
    QoaReader reader;
    if (!qoa_reader_open(&reader, data, bytes)) {
        QV_ERROR("engine", AUDIO_MSG_QOA_NOT_QOA);
        return 0;
    }
    AudioSource s = {};
    s.kind = AUDIO_SOURCE_QOA;
    s.ref_count = 1;
    s.ready = 1;
    s.sample_rate = reader.sample_rate;
    s.channels = reader.channels;
    s.frames = reader.samples;
    s.qoa_data = data;
    s.qoa_bytes = bytes;
    return audio_source_add(sys, &s);
}

// The source takes over the opened stream, and its last release closes it. qoa_data stays null; a
// voice's decoder sees qoa_stream and reads through that instead.
AudioHandle audio_source_from_qoa_file(AudioSystem* sys, const AudioQoaFileDesc* desc) {
    if (!sys || !desc || !desc->path) return 0;
    if (audio_source_pool_full(sys)) return 0;
    QoaFileStream* stream = qoa_file_stream_open(sys->allocator, desc);
    if (!stream) return 0;
    AudioSource s = {};
    s.kind = AUDIO_SOURCE_QOA;
    s.ref_count = 1;
    s.ready = 1;
    s.sample_rate = stream->sample_rate;
    s.channels = stream->channels;
    s.frames = stream->samples;
    s.qoa_stream = stream;
    return audio_source_add(sys, &s);
}

// One null result covers a missing clip, a missing asset system and an empty payload, so callers
// test the pointer alone.
static const void* audio_clip_payload(const AudioClipBlobAsset* clip, AssetSystem* assets, u32* size) {
    *size = 0;
    if (!clip || !assets) return nullptr;
    const void* data = asset_ref_get_payload(assets, &clip->audio, size);
    if (!data || *size == 0) return nullptr;
    return data;
}

// A QOA clip is played straight from the asset's payload, which is why the source has to keep its
// asset reference for as long as it lives. On failure it returns 0 before a field of s is written,
// so the record can be tried again.
static b32 audio_source_fill_from_clip(AudioSource* s, const AudioClipBlobAsset* clip, AssetSystem* assets) {
    u32 size = 0;
    const u8* data = (const u8*)audio_clip_payload(clip, assets, &size);
    if (!data) return 0;
    if (clip->file_format == AUDIO_FORMAT_QOA) {
        QoaReader reader;
        if (!qoa_reader_open(&reader, data, size)) return 0;
        s->kind = AUDIO_SOURCE_QOA;
        s->qoa_data = data;
        s->qoa_bytes = size;
        s->sample_rate = reader.sample_rate;
        s->channels = reader.channels;
        s->frames = reader.samples;
    } else {
        WavPcmDesc wav = {};
        wav_parse(data, size, &wav);
        if (!wav.valid) return 0;
        s->kind = AUDIO_SOURCE_PCM;
        s->samples = wav.samples;
        s->sample_rate = wav.sample_rate;
        s->channels = wav.channels;
        // Samples are handled as 16-bit, so another depth gives a source that is ready but has
        // zero frames.
        s->frames = wav.bits_per_sample == 16 ? wav.frames : 0;
    }
    s->ready = 1;
    return 1;
}

// Gives one source per asset: a path already loaded returns the existing handle with its count
// raised. If the asset is not ready yet, the source is still added with ready 0 and its handle is
// returned at once.
AudioHandle audio_source_from_asset(AudioSystem* sys, AssetSystem* assets, const char* path) {
    if (!sys || !assets || !path) return 0;
    sys->assets = assets;
    AssetLoadDesc load = {};
    load.path = path;
    load.tag = "AudioClipBlobAsset";
    const AssetHandle asset = asset_load(assets, &load);
    for (u32 i = 0; i < sys->sources.count; ++i) {
        AudioSource* s = handle_array_at_as<AudioSource>(&sys->sources, i);
        // A zero handle is not matched, so sources without an asset are not merged into one.
        if (asset && s->asset == asset) {
            // asset_load took a reference for this call, but the source already holds one. Giving
            // the extra back keeps one asset reference per source, however high ref_count goes,
            // and that one is what the last release returns.
            asset_release(assets, asset);
            s->ref_count += 1;
            return handle_array_handle_at(&sys->sources, i);
        }
    }
    if (audio_source_pool_full(sys)) {
        asset_release(assets, asset);
        return 0;
    }
    AudioSource s = {};
    s.asset = asset;
    s.ref_count = 1;
    s.ready = 0;
    if (asset_is_ready(assets, asset)) {
        const AudioClipBlobAsset* clip = (const AudioClipBlobAsset*)asset_get_data(assets, asset);
        if (clip) audio_source_fill_from_clip(&s, clip, assets);
    }
    return audio_source_add(sys, &s);
}

// Goes back through the path so that a ref and a plain path to the same asset share one source. A
// handle whose upper 32 bits are zero counts as no asset.
AudioHandle audio_source_from_asset_ref(AudioSystem* sys, AssetSystem* assets, const BlobAssetRef* ref) {
    if (!sys || !assets || !ref || (ref->handle >> 32) == 0) return 0;
    const char* path = asset_get_path(assets, ref->handle);
    if (!path) return 0;
    return audio_source_from_asset(sys, assets, path);
}

// Has to be called repeatedly while assets load: each pass fills the sources whose asset has
// become ready. Sources made from PCM or QOA data are skipped, because they start with ready set.
void audio_resolve_sources(AudioSystem* sys, AssetSystem* assets) {
    if (!sys || !assets) return;
    sys->assets = assets;
    for (u32 i = 0; i < sys->sources.count; ++i) {
        AudioSource* s = handle_array_at_as<AudioSource>(&sys->sources, i);
        if (s->ready || (s->asset >> 32) == 0 || !asset_is_ready(assets, s->asset)) continue;
        const AudioClipBlobAsset* clip = (const AudioClipBlobAsset*)asset_get_data(assets, s->asset);
        if (!clip) {
            QV_WARN("engine", AUDIO_MSG_ASSET_FAILED);
        } else if (!audio_source_fill_from_clip(s, clip, assets)) {
            QV_WARN("engine", AUDIO_MSG_ASSET_NO_DATA);
        }
    }
}

// Clearing out first means that valid reads 0 after each early return, so the caller checks valid
// in place of a result code. The allocator is used for decoding QOA and plays no part for other
// formats.
void audio_clip_decode_pcm(WavPcmDesc* out, const AudioClipBlobAsset* clip, AssetSystem* assets,
                           Allocator* allocator) {
    if (!out) return;
    memset(out, 0, sizeof(*out));
    u32 size = 0;
    const u8* data = (const u8*)audio_clip_payload(clip, assets, &size);
    if (!data) return;
    if (clip->file_format != AUDIO_FORMAT_QOA) {
        wav_parse(data, size, out);
        return;
    }
    u32 frames = 0, channels = 0, rate = 0;
    i16* samples = audio_qoa_decode(data, size, allocator, &frames, &channels, &rate);
    if (!samples) return;
    out->format = WAV_FORMAT_PCM;
    out->channels = (u16)channels;
    out->sample_rate = rate;
    out->byte_rate = channels * rate * 2;
    out->block_align = (u16)(channels * 2);
    out->bits_per_sample = 16;
    out->samples = samples;
    out->data_bytes = channels * frames * 2;
    out->frames = frames;
    out->valid = 1;
}

void audio_source_retain(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_source_get(sys, source);
    if (s) s->ref_count += 1;
}

// Drops one reference, and on the last one gives back what the source holds before its record
// leaves the pool. The record goes last because removal may move another source into its place,
// and s would then no longer describe this one.
void audio_source_release(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_source_get(sys, source);
    if (!s) return;
    if (s->ref_count >= 2) {
        s->ref_count -= 1;
        return;
    }
    // Memory has to go back where it came from: PCM copies and rings record their allocator, and
    // sources without one fall back to the system's.
    Allocator* al = s->allocator ? s->allocator : sys->allocator;
    if (s->owns_samples && s->samples && al->free) al->free(al->user, (void*)s->samples);
    if (s->kind == AUDIO_SOURCE_STREAM && s->ring.data && al->free) al->free(al->user, s->ring.data);
    // A pending window read still writes into the stream's window: wait for it before freeing.
    if (s->qoa_stream) qoa_file_stream_close(s->qoa_stream);
    if ((s->asset >> 32) != 0 && sys->assets) asset_release(sys->assets, s->asset);
    handle_array_remove_as<AudioSource>(&sys->sources, source);
}

i32 audio_source_ref_count(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_source_get(sys, source);
    return s ? s->ref_count : 0;
}

u32 audio_source_sample_rate(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_source_get(sys, source);
    return s ? s->sample_rate : 0;
}

// Counts bytes held in memory, not the length on disk: a streamed source reports both halves of
// its window, and a source that is not QOA reports 0.
u32 audio_source_qoa_bytes(AudioSystem* sys, AudioHandle source) {
    AudioSource* s = audio_source_get(sys, source);
    if (!s) return 0;
    if (s->qoa_stream) return 2 * s->qoa_stream->half_bytes;
    return s->kind == AUDIO_SOURCE_QOA ? s->qoa_bytes : 0;
}

// The index is a position that may change when a source is removed; the handle is what to keep.
AudioHandle audio_source_handle_at(AudioSystem* sys, u32 index) { return handle_array_handle_at(&sys->sources, index); }

// ---------------------------------------------------------------------------
// Voices

static u64 audio_voice_step(const AudioSystem* sys, const AudioSource* s, f32 pitch) {
    // The result is source frames per device frame, scaled by 2^32. A 22050 Hz source on a 44100
    // Hz device at pitch 1 gives 0.5, stored as 2147483648. A source with rate 0 is taken to run
    // at the device rate, so its step is the pitch alone. The 1.0 avoids a division by zero when
    // there is no device rate.
    const f64 device = sys->sample_rate > 0 ? (f64)sys->sample_rate : 1.0;
    const f64 r = s && s->sample_rate ? (f64)s->sample_rate : (f64)sys->sample_rate;
    return (u64)((f64)pitch * r / device * 4294967296.0);
}

// Picks the unprotected voice with the lowest serial, whatever its volume or state. With serials
// 7, 4 and 5, and 4 protected, the voice with 5 is taken. 0xFFFFFFFF means that there was no
// unprotected voice to take.
u32 audio_find_steal_voice(AudioSystem* sys) {
    u32 best = 0xFFFFFFFFu;
    for (u32 i = 0; i < sys->voices.count; ++i) {
        const AudioVoice* v = handle_array_at_as<AudioVoice>(&sys->voices, i);
        if (v->protect) continue;
        if (best == 0xFFFFFFFFu || v->serial < handle_array_at_as<AudioVoice>(&sys->voices, best)->serial) best = i;
    }
    return best;
}

// The source handle is read before the record is removed, since v may refer to another voice
// afterwards. The source is released last: a decoder reads through the source's stream or data, so
// it has to be gone before that memory can be.
void audio_voice_free(AudioSystem* sys, AudioHandle voice) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (!v) return;
    const AudioHandle source = v->source;
    if (v->decoder) qoa_decoder_destroy(sys->allocator, v->decoder);
    handle_array_remove_as<AudioVoice>(&sys->voices, voice);
    audio_source_release(sys, source);
}

// Clamps the time into the sound, then places the cursor. In a sound of 48000 frames at 48000 Hz,
// seeking to 2.0 s gives t = 1.0 and p = 48000, which is pulled back to 47999, the last frame that
// exists. A sound with no frames gives cursor 0.
static void audio_voice_seek_record(AudioSystem* sys, AudioVoice* v, const AudioSource* s, f32 seconds) {
    const f64 r = s && s->sample_rate ? (f64)s->sample_rate : 44100.0;
    const u32 frames = s ? s->frames : 0;
    const f64 duration = frames / r;
    f64 t = seconds > 0.0f ? (f64)seconds : 0.0;  // NaN falls to 0 as well
    if (t > duration) t = duration;
    f64 p = r * t;
    const f64 last = frames ? (f64)(frames - 1) : 0.0;
    if (p > last) p = last;
    const u64 whole = (u64)p;
    // The upper 32 bits hold the frame and the lower 32 the fraction: p = 100.5 becomes (100 <<
    // 32) + 2147483648.
    v->cursor = (whole << 32) + (u64)((p - (f64)whole) * 4294967296.0);
    v->tail_active = 0;
    v->tail_gain = 0.0f;
    v->last_left = 0.0f;
    v->last_right = 0.0f;
    // Decoding starts at a whole QOA frame, so the one that contains the target is decoded: sample
    // frame 12000 lies in QOA frame 12000 / 5120 = 2.
    if (v->decoder) qoa_decoder_prime(v->decoder, (u32)(whole / QOA_FRAME_LEN));
    (void)sys;
}

// Returns 0 when the source is missing or the pool is full of protected voices. The defaults are
// applied to a copy, so the caller's params keep their values and can be used again.
AudioHandle audio_voice_play(AudioSystem* sys, AudioHandle source, const AudioPlayParams* params) {
    AudioSource* s = audio_source_get(sys, source);
    if (!s) return 0;
    AudioPlayParams p = params ? *params : AudioPlayParams{};
    // Zero or less means not set, so a zeroed struct plays at usable values. It follows that
    // volume 0 cannot be asked for here; audio_voice_set_volume can set it afterwards.
    if (p.max_distance <= 0.0f) p.max_distance = 100.0f;
    if (p.volume <= 0.0f) p.volume = 1.0f;
    if (p.pitch <= 0.0f) p.pitch = 1.0f;
    if (p.min_distance <= 0.0f) p.min_distance = 5.0f;
    if (sys->voices.count >= sys->voices.capacity) {
        const u32 victim = audio_find_steal_voice(sys);
        if (victim == 0xFFFFFFFFu) {
            QV_WARN("engine", AUDIO_MSG_POOL_FULL_PROTECTED);
            return 0;
        }
        // The new voice's reference comes first: the stolen voice may hold the last one of this
        // same source, and freeing it must not free the source about to play.
        s->ref_count += 1;
        audio_voice_free(sys, handle_array_handle_at(&sys->voices, victim));
        s = audio_source_get(sys, source);  // freeing may have moved the source records
    } else {
        s->ref_count += 1;
    }
    // A ring keeps no start to go back to, so the loop is dropped and the stream plays on without
    // it.
    if (s->kind == AUDIO_SOURCE_STREAM && p.loop) {
        QV_WARN("engine", AUDIO_MSG_LOOP_ON_STREAM);
        p.loop = 0;
    }
    if (p.bus < 0 || p.bus >= AUDIO_BUS_COUNT) {
        QV_WARN("engine", AUDIO_MSG_BAD_BUS, p.bus);
        p.bus = AUDIO_BUS_MASTER;
    }
    AudioVoice v = {};
    v.source = source;
    v.state = AUDIO_VOICE_PLAYING;
    v.bus = p.bus;
    v.loop = p.loop ? 1 : 0;
    v.protect = p.protect ? 1 : 0;
    v.virtual_mode = p.virtual_mode;
    v.serial = sys->next_serial++;
    v.volume = p.volume;
    v.send = p.send < 0.0f ? 0.0f : (p.send > 1.0f ? 1.0f : p.send);
    v.pitch = p.pitch;
    v.pan = p.pan;
    v.spatial = p.spatial ? 1 : 0;
    v.position = p.position;
    v.atten = p.atten;
    v.min_distance = p.min_distance;
    v.max_distance = p.max_distance;
    v.step = audio_voice_step(sys, s, p.pitch);
    // Maps pan -1 to 1 onto an angle from 0 to half pi, so the squares of left and right add up to
    // the volume squared. At volume 1, pan 0 gives about 0.707 on both sides, and pan -1 gives 1
    // and 0.
    const f32 a = (p.pan + 1.0f) * AUDIO_PI / 4.0f;
    v.target_left = p.volume * cosf(a);
    v.target_right = p.volume * sinf(a);
    // The fade takes the wanted volume as its target before v.volume is set to 0, so the voice
    // starts silent and still knows where to rise to.
    if (p.fade_in > 0.0f) {
        audio_fade_start(&v.volume_fade, 0.0f, p.volume, p.fade_in, sys->clock);
        v.volume = 0.0f;
    }
    // Each voice needs its own decoder, because several voices can play one source at different
    // positions. If none can be made, the voice is still added, and audio_qoa_voice_sample_cubic
    // gives 0 for a null decoder.
    if (s->kind == AUDIO_SOURCE_QOA) {
        v.decoder = qoa_decoder_create(sys->allocator, s->qoa_stream, s->qoa_data, s->qoa_bytes, s->channels);
        if (!v.decoder) QV_WARN("engine", AUDIO_MSG_QOA_DECODER);
    }
    // Must follow the creation of the decoder, as the seek also primes it at the new position.
    if (p.start_time > 0.0f && s->kind != AUDIO_SOURCE_STREAM) audio_voice_seek_record(sys, &v, s, p.start_time);
    return handle_array_add_as<AudioVoice>(&sys->voices, &v);
}

// Marks the voice and starts its fade to 0. The record stays in the pool, and keeps its source
// reference, until audio_voice_free.
void audio_voice_stop(AudioSystem* sys, AudioHandle voice, f32 fade_seconds) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (!v) return;
    v->state = AUDIO_VOICE_STOPPING;
    audio_fade_start(&v->state_fade, 1.0f, 0.0f, fade_seconds, sys->clock);
}

// Pausing goes through a fade, while resuming takes effect at once and switches the fade off.
void audio_voice_set_paused(AudioSystem* sys, AudioHandle voice, b32 paused, f32 fade_seconds) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (!v) return;
    if (paused) {
        v->state = AUDIO_VOICE_PAUSING;
        audio_fade_start(&v->state_fade, 1.0f, 0.0f, fade_seconds, sys->clock);
    } else {
        v->state = AUDIO_VOICE_PLAYING;
        v->state_fade.active = 0;
    }
}

// A voice that is pausing or stopping still counts as playing; a handle that finds no voice does
// not.
b32 audio_voice_is_playing(AudioSystem* sys, AudioHandle voice) {
    AudioVoice* v = audio_voice_get(sys, voice);
    return v && v->state != AUDIO_VOICE_PAUSED;
}

// Switches off a running fade so that the value given here stands.
void audio_voice_set_volume(AudioSystem* sys, AudioHandle voice, f32 volume) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (!v) return;
    v->volume = volume;
    v->volume_fade.active = 0;
}

void audio_voice_fade_volume(AudioSystem* sys, AudioHandle voice, f32 target, f32 seconds) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (v) audio_fade_start(&v->volume_fade, v->volume, target, seconds, sys->clock);
}

// The test is written as !(pitch > 0) so that NaN is refused along with zero and negatives, and
// the old pitch stays. step has to change too, because the cursor advances by step and not by
// pitch.
void audio_voice_set_pitch(AudioSystem* sys, AudioHandle voice, f32 pitch) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (!v || !(pitch > 0.0f)) return;
    v->pitch = pitch;
    v->step = audio_voice_step(sys, audio_source_get(sys, v->source), pitch);
}

void audio_voice_set_pan(AudioSystem* sys, AudioHandle voice, f32 pan) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (v) v->pan = pan;
}

void audio_voice_set_send(AudioSystem* sys, AudioHandle voice, f32 send) {
    AudioVoice* v = audio_voice_get(sys, voice);
    // The order of the comparisons sends NaN to 0.
    if (v) v->send = send > 0.0f ? (send < 1.0f ? send : 1.0f) : 0.0f;
}

void audio_voice_set_position(AudioSystem* sys, AudioHandle voice, vec3 position) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (v) v->position = position;
}

void audio_voice_seek(AudioSystem* sys, AudioHandle voice, f32 seconds) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (!v) return;
    const AudioSource* s = audio_source_get(sys, v->source);
    if (!s || s->kind == AUDIO_SOURCE_STREAM) return;
    audio_voice_seek_record(sys, v, s, seconds);
}

// Estimates the frame being heard, not the one last mixed. The cursor is ahead by
// in_flight_at_submit device frames, so that lag is subtracted, and the time since the last submit
// is added. With step 1.0, cursor 1000, 480 frames in flight and 200 elapsed, the result is 1000 +
// 200 - 480 = 720. Push streams report 0.
u64 audio_voice_position(AudioSystem* sys, AudioHandle voice) {
    AudioVoice* v = audio_voice_get(sys, voice);
    if (!v) return 0;
    const AudioSource* s = audio_source_get(sys, v->source);
    if (s && s->kind == AUDIO_SOURCE_STREAM) return 0;
    const u64 frames = s ? s->frames : 0;
    u64 e = 0;
    if (sys->last_submit_ns && sys->last_submit_frames) {
        const u64 dt = os_time_diff_ns(os_time_ns(), sys->last_submit_ns);
        // At 48000 Hz, 5.01 ms is 240.48 frames, floored to 240. The cap stops the estimate from
        // running on when no new submit follows.
        e = (u64)floor((f64)sys->sample_rate * (f64)dt * 1e-9);
        if (e > sys->last_submit_frames) e = sys->last_submit_frames;
        if (e > 0) {
            // The clock can run ahead of the device, so the elapsed frames are also limited to
            // what has left its buffer since the submit. The difference is signed because it goes
            // negative if the buffer has grown.
            const i64 room = (i64)sys->in_flight_at_submit - (i64)os_audio_frames_buffered();
            const u64 cap = room > 0 ? (u64)room : 0;
            if (e > cap) e = cap;
        }
    }
    const u64 p = v->cursor + e * v->step;
    const u64 lag = sys->in_flight_at_submit * v->step;
    if (p >= lag) return (p - lag) >> 32;
    // Here the heard point lies before the cursor's current pass. In a loop it falls near the end
    // of the pass before: with 1000 frames, cursor 100 and a lag of 480, it is 1000 - 380 = 620.
    // Without a loop the answer is 0.
    const u64 a = p >> 32, b = lag >> 32;
    if (a >= b) return a - b;
    if (v->loop && frames > 0) return frames - ((b - a) % frames);
    return 0;
}

AudioHandle audio_voice_handle_at(AudioSystem* sys, u32 index) { return handle_array_handle_at(&sys->voices, index); }

// The master bus stands for all voices, whatever bus they are on. Voices are marked with a
// zero-length fade and not freed, so nothing moves in the pool during the loop.
void audio_stop_bus(AudioSystem* sys, i32 bus) {
    if (!sys) return;
    for (u32 i = 0; i < sys->voices.count; ++i) {
        AudioVoice* v = handle_array_at_as<AudioVoice>(&sys->voices, i);
        if (bus != AUDIO_BUS_MASTER && v->bus != bus) continue;
        v->state = AUDIO_VOICE_STOPPING;
        audio_fade_start(&v->state_fade, 1.0f, 0.0f, 0.0f, sys->clock);
    }
}
