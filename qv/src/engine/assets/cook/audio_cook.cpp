// The audio clip cook: the clip's blob, and its sound under the output root as an unchanged
// .wav copy or a .qoa encoding.
#include "qv/src/engine/assets/cook/asset_cook.h"
#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/lib/audio/audio_qoa.h"
#include "qv/src/lib/audio/audio_wav.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"

// Turns one clip document into its blob and puts the sound it refers to under the output root. The
// document is parsed first, then the reference is checked, the wav is found and read, and the
// clip's format decides between a byte copy and an encoding. A null result means only that the
// document did not parse: later failures still return the blob.
#define COOK_TAG "assets"

void* audio_cook(const CookSettings* settings, const char* source_path, const char* text, u32 length,
                 u32* out_blob_size, Allocator* allocator, const TypeRecord* document_type, CookPathList* inputs,
                 CookPathList* outputs) {
    void* blob = qvtext_cook_blob(text, length, document_type, out_blob_size, allocator);
    if (!blob) return nullptr;
    const AudioClipBlobAsset* clip = (const AudioClipBlobAsset*)blob;
    const char* ref = blob_string_get(&clip->audio.path);
    // Checked before any path is built, because the output path is the root with this reference
    // appended: root "out" and "/sfx/hit" give "out/sfx/hit.wav".
    if (!cook_reference_is_safe(ref)) {
        QV_ERROR(COOK_TAG, COOK_MSG_UNSAFE_REFERENCE, source_path, ref);
        return blob;
    }
    const CookSearchList roots = cook_search_roots(settings, 0);
    const char* wav_path = cook_find_source(&roots, ref, ".wav", allocator);
    if (!wav_path) {
        QV_ERROR(COOK_TAG, COOK_MSG_AUDIO_SOURCE_MISSING, source_path);
        return blob;
    }
    // Listed before the read, so the wav counts as an input even when reading it fails.
    cook_list_append(inputs, wav_path);
    OsFileData wav = {};
    os_read_file(&wav, wav_path, allocator);
    if (!wav.ok) return blob;

    // Every format but QOA takes the copy, which does not parse the wav, so the 16-bit rule below
    // binds only encoded clips.
    if (clip->file_format != AUDIO_FORMAT_QOA) {
        const char* out = string_formatf(allocator, "%%.wav", settings->output_root, ref).value;
        if (!asset_write_file_if_changed(out, wav.data, wav.size, allocator)) QV_WARN(COOK_TAG, COOK_MSG_WRITE_FAILED, out);
        cook_list_append(outputs, out);
        return blob;
    }
    WavPcmDesc pcm = {};
    if (!wav_parse((const u8*)wav.data, (u32)wav.size, &pcm)) {
        QV_ERROR(COOK_TAG, COOK_MSG_INVALID_WAV, wav_path);
        return blob;
    }
    // The encoder reads interleaved 16-bit samples: any other depth would be read past its end.
    if (pcm.bits_per_sample != 16) {
        QV_ERROR(COOK_TAG, COOK_MSG_WAV_NOT_16_BIT, wav_path, pcm.bits_per_sample);
        return blob;
    }
    u32 qoa_size = 0;
    u8* qoa = audio_qoa_encode(pcm.samples, pcm.frames, pcm.channels, pcm.sample_rate, allocator, &qoa_size);
    if (!qoa) {
        QV_ERROR(COOK_TAG, COOK_MSG_QOA_ENCODE_FAILED, wav_path);
        return blob;
    }
    const char* out = string_formatf(allocator, "%%.qoa", settings->output_root, ref).value;
    // Unlike the copy, the encoding is written without comparing it to a file already there.
    asset_ensure_parent_dir(out, allocator);
    if (!os_write_file(out, qoa, qoa_size)) QV_WARN(COOK_TAG, COOK_MSG_WRITE_FAILED, out);
    cook_list_append(outputs, out);
    return blob;
}
