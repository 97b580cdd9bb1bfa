// Sources and voices: pools, play defaults, stealing, pause, stop, seek and position.
#include <string.h>

#include "tests/qv/engine/audio/audio_engine_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

TEST_F(AudioEngineTest, DefaultsAndPools) {
    const AudioInitDesc d = audio_init_desc_defaults(nullptr);
    EXPECT_EQ(d.max_voices, 128u);
    EXPECT_EQ(d.max_active_voices, 32u);
    EXPECT_EQ(d.max_sources, 64u);
    EXPECT_EQ(sys.voices.capacity, 128u);
    EXPECT_EQ(sys.sources.capacity, 64u);
    EXPECT_EQ(sys.sample_rate, 44100u);
    EXPECT_EQ(sys.channels, 2u);
    EXPECT_EQ(sys.next_serial, 1u);
    // Facing -z with +y up makes +x the listener's right.
    EXPECT_EQ(sys.listener_forward.z, -1.0f);
    EXPECT_EQ(sys.listener_up.y, 1.0f);
}

TEST_F(AudioEngineTest, StaleHandlesAreIgnored) {
    const AudioHandle src = pcm(audio_test_ramp(100, 1, 0, 10), 1, 0);
    const AudioHandle v = audio_voice_play(&sys, src, nullptr);
    ASSERT_NE(v, 0u);
    // The low half of a handle is a slot index and the high half tells successive uses of that
    // slot apart. The cases are no handle, slot 500 beyond both pools (128 and 64), the right slot
    // with a zero high half, and the right slot with a high half two ahead.
    const AudioHandle stale[] = {0, (u64)1 << 32 | 500, v & 0xFFFFFFFFull, v + ((u64)2 << 32)};
    for (AudioHandle h : stale) {
        EXPECT_EQ(audio_voice_play(&sys, h, nullptr), 0u);
        EXPECT_EQ(audio_source_ref_count(&sys, h), 0);
        EXPECT_EQ(audio_source_sample_rate(&sys, h), 0u);
        EXPECT_EQ(audio_voice_position(&sys, h), 0u);
        EXPECT_FALSE(audio_voice_is_playing(&sys, h));
        audio_voice_stop(&sys, h, 0);
        audio_voice_set_volume(&sys, h, 0.5f);
        audio_source_release(&sys, h);
    }
    // One reference from creation and one held by the voice: the stray releases above took none
    // away.
    EXPECT_EQ(audio_source_ref_count(&sys, src), 2);
    audio_voice_free(&sys, v);
    EXPECT_EQ(audio_voice_get(&sys, v), nullptr);
    audio_voice_stop(&sys, v, 0);  // freed: nothing happens
    EXPECT_EQ(audio_source_ref_count(&sys, src), 1);
    audio_source_release(&sys, src);
    EXPECT_EQ(audio_source_ref_count(&sys, src), 0);
    EXPECT_EQ(sys.sources.count, 0u);
}

TEST_F(AudioEngineTest, PlayDefaultsAndClamps) {
    const AudioHandle src = pcm(audio_test_ramp(100, 1, 0, 10), 1, 22050);
    const AudioHandle a = audio_voice_play(&sys, src, nullptr);
    AudioPlayParams p = {};
    // Zero means unset in a zeroed struct, so volume 0 plays at 1, and a pitch or distance of zero
    // or below takes its default too.
    p.volume = 0.0f;
    p.pitch = -1.0f;
    p.min_distance = -2.0f;
    p.send = 1.5f;
    p.pan = 3.0f;
    const AudioHandle b = audio_voice_play(&sys, src, &p);
    for (AudioHandle h : {a, b}) {
        AudioVoice* v = voice(h);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->volume, 1.0f);
        EXPECT_EQ(v->pitch, 1.0f);
        EXPECT_EQ(v->min_distance, 5.0f);
        EXPECT_EQ(v->max_distance, 100.0f);
        // Gains start at 0 and ramp up during the first block, which avoids a click.
        EXPECT_EQ(v->gain_left, 0.0f);
        // The step is 32.32 fixed point, in source frames per output frame: 22050 / 44100 = 0.5,
        // which is 1 << 31.
        EXPECT_EQ(v->step, (u64)1 << 31);  // 22050 on a 44100 device
    }
    EXPECT_EQ(voice(b)->send, 1.0f);
    EXPECT_EQ(voice(b)->pan, 3.0f);  // stored unchanged
    EXPECT_EQ(voice(a)->serial + 1, voice(b)->serial);
    audio_voice_set_send(&sys, a, -0.5f);
    EXPECT_EQ(voice(a)->send, 0.0f);
    audio_voice_set_send(&sys, a, 1.5f);
    EXPECT_EQ(voice(a)->send, 1.0f);
    // A step of zero would hold the cursor still and a negative one does not fit the unsigned
    // step, so neither call changes the pitch.
    audio_voice_set_pitch(&sys, a, 0.0f);
    audio_voice_set_pitch(&sys, a, -2.0f);
    EXPECT_EQ(voice(a)->pitch, 1.0f);
    audio_voice_set_pitch(&sys, a, 4.0f);
    EXPECT_EQ(voice(a)->step, (u64)1 << 33);
    EXPECT_EQ(audio_source_ref_count(&sys, src), 3);
}

TEST_F(AudioEngineTest, BusOutsideTheFivePlaysOnMaster) {
    const AudioHandle src = pcm(audio_test_ramp(100, 1, 0, 10), 1, 0);
    TestLogCapture log;
    AudioPlayParams p = {};
    p.bus = 7;
    const AudioHandle v = audio_voice_play(&sys, src, &p);
    EXPECT_EQ(voice(v)->bus, AUDIO_BUS_MASTER);
    EXPECT_EQ(log.only(LOG_WARN, "engine"), qv_test_msg(AUDIO_MSG_BAD_BUS, 7));
    // Played after the log check, so its own warning does not disturb it. Both ends of the range
    // have to be tested.
    p.bus = -1;
    EXPECT_EQ(voice(audio_voice_play(&sys, src, &p))->bus, AUDIO_BUS_MASTER);
}

TEST_F(AudioEngineTest, StealingTakesTheOldestUnprotected) {
    AudioInitDesc d = {};
    d.max_voices = 4;
    init(&d);
    const AudioHandle src = pcm(audio_test_ramp(100, 1, 0, 10), 1, 0);
    AudioPlayParams keep = {};
    keep.protect = 1;
    const AudioHandle v1 = audio_voice_play(&sys, src, &keep);
    const AudioHandle v2 = audio_voice_play(&sys, src, nullptr);
    const AudioHandle v3 = audio_voice_play(&sys, src, nullptr);
    const AudioHandle v4 = audio_voice_play(&sys, src, &keep);
    // v1 is older but protected, so v2 is next in line. The function returns a position in the
    // dense array, not a handle, hence the lookup through the slot.
    EXPECT_EQ(audio_find_steal_voice(&sys), sys.voices.slots[(u32)v2].dense_index);
    const AudioHandle v5 = audio_voice_play(&sys, src, nullptr);
    ASSERT_NE(v5, 0u);
    EXPECT_EQ(voice(v2), nullptr);
    EXPECT_NE(voice(v1), nullptr);
    EXPECT_NE(voice(v3), nullptr);
    EXPECT_EQ(audio_source_ref_count(&sys, src), 5);
    audio_voice_free(&sys, v3);
    audio_voice_free(&sys, v5);
    // Both freed places go to protected voices, so the next play finds nothing to steal and
    // returns 0.
    audio_voice_play(&sys, src, &keep);
    audio_voice_play(&sys, src, &keep);
    TestLogCapture log;
    EXPECT_EQ(audio_voice_play(&sys, src, nullptr), 0u);
    EXPECT_EQ(log.only(LOG_WARN, "engine"), AUDIO_MSG_POOL_FULL_PROTECTED);
    EXPECT_EQ(audio_find_steal_voice(&sys), 0xFFFFFFFFu);
    (void)v4;
}

TEST_F(AudioEngineTest, StealingTheLastReferenceOfTheSameSourceKeepsItAlive) {
    AudioInitDesc d = {};
    d.max_voices = 1;
    init(&d);
    const AudioHandle other = pcm(audio_test_ramp(10, 1, 0, 1), 1, 0);
    const AudioHandle src = pcm(audio_test_ramp(100, 1, 0, 10), 1, 0);
    const AudioHandle v1 = audio_voice_play(&sys, src, nullptr);
    audio_source_release(&sys, src);  // the voice holds the only reference now
    EXPECT_EQ(audio_source_ref_count(&sys, src), 1);
    // The voice to be stolen holds the only reference to the source being played. Play must take
    // its own reference before freeing the old voice, or the count would reach 0 and the source
    // would be destroyed under the new one. The count goes 1, 2, 1.
    const AudioHandle v2 = audio_voice_play(&sys, src, nullptr);
    ASSERT_NE(v2, 0u);
    EXPECT_EQ(voice(v1), nullptr);
    EXPECT_EQ(audio_source_ref_count(&sys, src), 1);
    EXPECT_EQ(voice(v2)->source, src);
    // Stealing a voice whose source then goes moves the source records: play still finds its own.
    audio_source_release(&sys, other);
    // The record of src may have moved when the other source went, so the voice has to find it by
    // handle and not by an old index or pointer.
    audio_voice_free(&sys, v2);
    EXPECT_EQ(sys.sources.count, 0u);
}

TEST_F(AudioEngineTest, StreamsIgnoreLoopAndStartTime) {
    AudioStreamDesc d = {};
    d.sample_rate = 44100;
    d.capacity_bytes = 4096;
    const AudioHandle s = audio_source_create_stream(&sys, &d);
    ASSERT_NE(s, 0u);
    AudioPlayParams p = {};
    p.loop = 1;
    p.start_time = 0.5f;
    TestLogCapture log;
    const AudioHandle v = audio_voice_play(&sys, s, &p);
    // A push stream holds only what has been written to it, so there is no start to loop to and no
    // later point to begin at.
    EXPECT_EQ(log.only(LOG_WARN, "engine"), AUDIO_MSG_LOOP_ON_STREAM);
    EXPECT_EQ(voice(v)->loop, 0u);
    EXPECT_EQ(voice(v)->cursor, 0u);
    EXPECT_EQ(audio_voice_position(&sys, v), 0u);
}

TEST_F(AudioEngineTest, SeekAndStartTime) {
    const AudioHandle src = pcm(audio_test_ramp(1000, 1, 0, 10), 1, 1000);
    AudioPlayParams p = {};
    p.start_time = 5.0f;
    const AudioHandle v = audio_voice_play(&sys, src, &p);
    // 1000 frames at 1000 Hz last one second, so 5 s clamps to the last frame, 999, and not to the
    // length.
    EXPECT_EQ(voice(v)->cursor >> 32, 999u);
    audio_voice_seek(&sys, v, -1.0f);
    EXPECT_EQ(voice(v)->cursor, 0u);
    audio_voice_seek(&sys, v, 0.25f);
    EXPECT_EQ(voice(v)->cursor, (u64)250 << 32);
    audio_voice_seek(&sys, v, 0.2505f);
    // 0.2505 s is frame 250.5; the half goes in the cursor's low 32 bits, within float rounding.
    EXPECT_EQ(voice(v)->cursor >> 32, 250u);
    EXPECT_NEAR((f64)(voice(v)->cursor & 0xFFFFFFFFull) / 4294967296.0, 0.5, 1e-3);
    // Before any submission the position is the cursor's whole frames.
    EXPECT_EQ(audio_voice_position(&sys, v), 250u);
}

TEST_F(AudioEngineTest, LoopingPositionWrapsBackBeforeTheLatency) {
    const AudioHandle src = pcm(audio_test_ramp(1000, 1, 0, 10), 1, 0);
    AudioPlayParams p = {};
    p.loop = 1;
    const AudioHandle looping = audio_voice_play(&sys, src, &p);
    const AudioHandle once = audio_voice_play(&sys, src, nullptr);
    voice(looping)->cursor = (u64)100 << 32;
    voice(once)->cursor = (u64)100 << 32;
    sys.in_flight_at_submit = 300;  // 300 frames still to be heard, nothing submitted recently
    // The position is the cursor less the frames still in flight: 100 - 300 = -200, which a loop
    // of 1000 frames wraps to 800. Without a loop it stops at 0, and from a cursor of 500 it is
    // 200.
    EXPECT_EQ(audio_voice_position(&sys, looping), 800u);
    EXPECT_EQ(audio_voice_position(&sys, once), 0u);
    voice(once)->cursor = (u64)500 << 32;
    EXPECT_EQ(audio_voice_position(&sys, once), 200u);
}

TEST_F(AudioEngineTest, PauseResumeAndStop) {
    const AudioHandle src = pcm(std::vector<i16>(44100, 8000), 1, 0);
    const AudioHandle v = audio_voice_play(&sys, src, nullptr);
    mix_tap(0, 256, 0.01f);
    // Fades follow the clock, which each mix_tap call here moves by 0.01 s whatever its frame
    // count, so this one takes two blocks.
    audio_voice_set_paused(&sys, v, 1, 0.02f);
    EXPECT_EQ(voice(v)->state, AUDIO_VOICE_PAUSING);
    // A voice fading into a pause is still heard, so it counts as playing until the fade is over.
    EXPECT_TRUE(audio_voice_is_playing(&sys, v));
    mix_tap(0, 256, 0.01f);
    EXPECT_EQ(voice(v)->state, AUDIO_VOICE_PAUSING);
    mix_tap(0, 256, 0.01f);
    EXPECT_EQ(voice(v)->state, AUDIO_VOICE_PAUSED);
    EXPECT_FALSE(audio_voice_is_playing(&sys, v));
    const u64 cursor = voice(v)->cursor;
    std::vector<f32> tap = mix_tap(0, 256, 0.01f);
    EXPECT_EQ(voice(v)->cursor, cursor);
    for (f32 x : tap) EXPECT_EQ(x, 0.0f);
    // Resume: at once, ramping back to full gain within the block, from where it stopped.
    audio_voice_set_paused(&sys, v, 0, 0.0f);
    EXPECT_EQ(voice(v)->state, AUDIO_VOICE_PLAYING);
    tap = mix_tap(0, 256, 0.01f);
    const f32 full = 8000.0f / 32768.0f * cosf((f32)M_PI / 4);
    EXPECT_NEAR(tap[2 * 255], full, 1e-5f);
    EXPECT_LT(tap[0], full);
    EXPECT_EQ(voice(v)->cursor, cursor + ((u64)256 << 32));
    // Stop with no fade: silent by the end of the next block, which ramps down, then freed.
    audio_voice_stop(&sys, v, 0.0f);
    EXPECT_TRUE(audio_voice_is_playing(&sys, v));
    tap = mix_tap(0, 256, 0.01f);
    // The ramp reaches its target on the last frame, not after it: frame j has (255 - j) / 256 of
    // the gain, so frame 0 is already one step down and frame 255 is silent.
    EXPECT_NEAR(tap[0], full * 255.0f / 256.0f, 1e-4f);
    EXPECT_NEAR(tap[2 * 255], 0.0f, 1e-6f);
    EXPECT_EQ(voice(v), nullptr);
    EXPECT_EQ(audio_source_ref_count(&sys, src), 1);
}

TEST_F(AudioEngineTest, StopBusAndVolumeFades) {
    const AudioHandle src = pcm(std::vector<i16>(44100, 8000), 1, 0);
    AudioPlayParams p = {};
    p.bus = AUDIO_BUS_SFX;
    const AudioHandle sfx = audio_voice_play(&sys, src, &p);
    p.bus = AUDIO_BUS_MUSIC;
    p.fade_in = 1.0f;
    p.volume = 0.8f;
    const AudioHandle music = audio_voice_play(&sys, src, &p);
    // With a fade-in the volume starts at 0 and heads for 0.8 over one second, so half a second
    // gives 0.4.
    EXPECT_EQ(voice(music)->volume, 0.0f);
    audio_mix(&sys, 0.5f, 64);
    EXPECT_NEAR(voice(music)->volume, 0.4f, 1e-6f);
    audio_voice_fade_volume(&sys, sfx, 0.0f, 1.0f);
    audio_mix(&sys, 0.25f, 64);
    EXPECT_NEAR(voice(sfx)->volume, 0.75f, 1e-6f);
    // Setting the volume ends the fade in progress. Had it gone on, the next block would have put
    // the volume at 0.5.
    audio_voice_set_volume(&sys, sfx, 0.3f);
    audio_mix(&sys, 0.25f, 64);
    EXPECT_EQ(voice(sfx)->volume, 0.3f);
    audio_stop_bus(&sys, AUDIO_BUS_SFX);
    EXPECT_EQ(voice(sfx)->state, AUDIO_VOICE_STOPPING);
    EXPECT_EQ(voice(music)->state, AUDIO_VOICE_PLAYING);
    // Stopping master takes in voices on the other buses too, so the music voice goes with it.
    audio_stop_bus(&sys, AUDIO_BUS_MASTER);
    EXPECT_EQ(voice(music)->state, AUDIO_VOICE_STOPPING);
    audio_mix(&sys, 0.01f, 64);
    EXPECT_EQ(sys.voices.count, 0u);
}

TEST_F(AudioEngineTest, PcmSourcesTakeSixteenBitDataWithinItsBytes) {
    std::vector<i16> samples(100, 1);
    WavPcmDesc d = {};
    d.channels = 2;
    d.sample_rate = 8000;
    d.bits_per_sample = 16;
    d.samples = samples.data();
    d.data_bytes = 200;
    d.frames = 1000;  // claims more than its bytes hold
    AudioSource* s = audio_source_get(&sys, audio_source_from_pcm(&sys, &d, &allocator));
    ASSERT_NE(s, nullptr);
    // 200 bytes at 4 per stereo frame are 50 frames. The smaller of this and the claimed count is
    // kept, so mixing does not run past the data.
    EXPECT_EQ(s->frames, 50u);
    d.bits_per_sample = 8;
    d.frames = 200;
    // Data of another width still gives a valid source, but one with no frames to play.
    s = audio_source_get(&sys, audio_source_from_pcm(&sys, &d, &allocator));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frames, 0u);
}

TEST_F(AudioEngineTest, SourcePoolFull) {
    AudioInitDesc d = {};
    d.max_sources = 2;
    init(&d);
    pcm(audio_test_ramp(10, 1, 0, 1), 1, 0);
    pcm(audio_test_ramp(10, 1, 0, 1), 1, 0);
    TestLogCapture log;
    // Pcm sources and push streams share one pool, so each of the two refused creations adds a
    // warning. The stream's 64 bytes are a valid size, which leaves the full pool as the cause.
    EXPECT_EQ(pcm(audio_test_ramp(10, 1, 0, 1), 1, 0), 0u);
    AudioStreamDesc sd = {};
    sd.capacity_bytes = 64;
    EXPECT_EQ(audio_source_create_stream(&sys, &sd), 0u);
    EXPECT_EQ(log.count(LOG_WARN, AUDIO_MSG_SOURCE_POOL_FULL), 2);
}

}  // namespace
