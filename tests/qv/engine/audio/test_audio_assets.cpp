// Sources of cooked clip assets: shared per asset, filled once the asset is ready, released with it.
#include <string.h>
#include <unistd.h>

#include <string>

#include "qv/src/lib/reflect.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "tests/qv/engine/audio/audio_engine_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// A cooked clip blob: the header, the reference to "/sfx/<name>" and the file format.
std::string clip_blob(const std::string& ref, u32 format) {
    // The fixed part takes 96 zeroed bytes; the reference text is appended right behind it.
    std::string b(96, '\0');
    auto put32 = [&](u32 at, u32 v) { memcpy(&b[at], &v, 4); };
    auto put64 = [&](u32 at, u64 v) { memcpy(&b[at], &v, 8); };
    const u32 text = (u32)b.size();
    b += ref;
    b.push_back('\0');
    // Rounds the length up to a multiple of 8. For "/sfx/hit", 96 + 8 + 1 = 105 becomes 112.
    b.resize((b.size() + 7) & ~(size_t)7);
    put64(0, BLOB_ASSET_MAGIC);
    // Written only after the padding, so that the stored size is the final one.
    put64(8, b.size());
    put64(16, reflect_type_hash("AudioClipBlobAsset"));
    put32(24, BLOB_ASSET_VERSION);
    // The offset counts from byte 56, where the field itself lies: 96 - 56 = 40. The length after
    // it leaves out the terminating zero.
    put32(56, text - 56);  // StringBlob: offset from the field, then the length
    put32(60, (u32)ref.size());
    put32(80, format);
    return b;
}

// Adds an asset system to the audio fixture and runs each test in its own temporary directory, so
// relative paths such as "cooked/hit.qva" stay apart from other runs.
struct AudioAssetTest : AudioEngineTest {
    std::string previous;
    AssetSystem* assets = nullptr;
    void SetUp() override {
        os_init();
        AudioEngineTest::SetUp();
        char buf[4096];
        // Remembered so that the teardown can return there; the working directory belongs to the
        // whole process.
        previous = getcwd(buf, sizeof buf) ? buf : ".";
        ASSERT_EQ(chdir(qv_test_make_temp_dir("audio_assets").c_str()), 0);
        os_directory_create("cooked/sfx");
        assets = asset_system_create(nullptr);
    }
    void TearDown() override {
        // Goes first, while the audio arena still exists and the temporary directory is still the
        // current one.
        asset_system_destroy(assets);
        (void)!chdir(previous.c_str());
        AudioEngineTest::TearDown();
    }
    // One asset frame on a single lane: the update has to run before the commit for a requested
    // clip to become ready.
    void frame() {
        asset_lane_update(assets, 0);
        asset_commit(assets, 1);
    }
};

TEST_F(AudioAssetTest, WavAndQoaClipsBecomeSources) {
    std::vector<i16> pcm_data(300);
    // The largest sample is 299 * 50 = 14950, so nothing overflows 16 bits.
    for (size_t i = 0; i < pcm_data.size(); ++i) pcm_data[i] = (i16)(i * 50);
    WavPcmDesc d;
    wav_desc_mono16(&d, pcm_data.data(), 300, 22050);
    const WavFile wav = wav_encode(&d, &allocator);
    test_write_file("cooked/sfx/hit.wav", std::string((const char*)wav.data, wav.size));
    u32 qoa_size = 0;
    const u8* qoa = audio_qoa_encode(pcm_data.data(), 300, 1, 22050, &allocator, &qoa_size);
    test_write_file("cooked/sfx/hum.qoa", std::string((const char*)qoa, qoa_size));
    test_write_file("cooked/hit.qva", clip_blob("/sfx/hit", AUDIO_FORMAT_WAV));
    test_write_file("cooked/hum.qva", clip_blob("/sfx/hum", AUDIO_FORMAT_QOA));
    // The blob for this clip is well formed but the sound file it refers to is not, so the failure
    // shows up only when the source is resolved.
    test_write_file("cooked/sfx/junk.wav", "not a wav file");
    test_write_file("cooked/junk.qva", clip_blob("/sfx/junk", AUDIO_FORMAT_WAV));

    const AudioHandle hit = audio_source_from_asset(&sys, assets, "hit.qva");
    // Asking for the same asset again returns the same handle and adds a reference, which is why
    // two releases are needed at the end.
    const AudioHandle again = audio_source_from_asset(&sys, assets, "hit.qva");
    const AudioHandle hum = audio_source_from_asset(&sys, assets, "hum.qva");
    const AudioHandle junk = audio_source_from_asset(&sys, assets, "junk.qva");
    ASSERT_NE(hit, 0u);
    EXPECT_EQ(again, hit);
    EXPECT_EQ(audio_source_ref_count(&sys, hit), 2);
    // The handle is valid at once, but the source has no samples until a frame has run and the
    // sources are resolved.
    EXPECT_EQ(audio_source_get(&sys, hit)->ready, 0u);
    frame();
    TestLogCapture log;
    audio_resolve_sources(&sys, assets);
    const AudioSource* s = audio_source_get(&sys, hit);
    ASSERT_EQ(s->ready, 1u) << log.text();
    EXPECT_EQ(s->kind, AUDIO_SOURCE_PCM);
    EXPECT_EQ(s->frames, 300u);
    EXPECT_EQ(s->sample_rate, 22050u);
    // 600 bytes are the 300 samples of 2 bytes each.
    EXPECT_EQ(memcmp(s->samples, pcm_data.data(), 600), 0);
    s = audio_source_get(&sys, hum);
    EXPECT_EQ(s->ready, 1u);
    EXPECT_EQ(s->kind, AUDIO_SOURCE_QOA);
    EXPECT_EQ(s->frames, 300u);
    // A QOA source keeps its data encoded: its size equals that of the encoded file.
    EXPECT_EQ(audio_source_qoa_bytes(&sys, hum), qoa_size);
    EXPECT_EQ(audio_source_get(&sys, junk)->ready, 0u);
    EXPECT_EQ(log.count(LOG_WARN, AUDIO_MSG_ASSET_NO_DATA), 1);
    audio_resolve_sources(&sys, assets);
    EXPECT_EQ(log.count(LOG_WARN, AUDIO_MSG_ASSET_NO_DATA), 2);  // again on every call

    // Decoded to PCM without a source: a QOA clip comes back as 16-bit samples near the original.
    WavPcmDesc out;
    const AssetHandle hum_asset = audio_source_get(&sys, hum)->asset;
    audio_clip_decode_pcm(&out, (const AudioClipBlobAsset*)asset_get_data(assets, hum_asset), assets, &allocator);
    ASSERT_EQ(out.valid, 1u);
    EXPECT_EQ(out.frames, 300u);
    EXPECT_EQ(out.bits_per_sample, 16u);
    EXPECT_EQ(out.block_align, 2u);
    // 22050 frames of 2 bytes each per second.
    EXPECT_EQ(out.byte_rate, 44100u);
    // QOA is lossy, so each sample may differ from the original by up to 400.
    for (u32 i = 0; i < 300; ++i) EXPECT_NEAR(out.samples[i], pcm_data[i], 400) << i;

    // Played and released: the asset reference goes with the last release.
    const AudioHandle v = audio_voice_play(&sys, hit, nullptr);
    // A time step of 0 does not stop playback: the 64 mixed frames move the cursor.
    audio_mix(&sys, 0.0f, 64);
    EXPECT_GT(voice(v)->cursor, 0u);
    // Read now, because the source can no longer be looked up after its last release.
    const AssetHandle hit_asset = audio_source_get(&sys, hit)->asset;
    // The voice goes first, so the two releases below alone decide when the source and its asset
    // are dropped.
    audio_voice_free(&sys, v);
    audio_source_release(&sys, hit);
    EXPECT_TRUE(asset_is_ready(assets, hit_asset));
    audio_source_release(&sys, hit);
    EXPECT_EQ(audio_source_get(&sys, hit), nullptr);
    EXPECT_FALSE(asset_is_ready(assets, hit_asset));
}

}  // namespace
