// Speech-to-text pipeline over toy plans: creation checks, the stage machine, caches, hooks,
// failures, audio windows and all-lane ticks.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/lib/nn/nn_whisper_toys.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

TEST(NnWhisper, ATranscriptFollowsTheScript) {
    NnWhisperToy t;
    ASSERT_NE(t.w, nullptr);
    // Tick results throughout: 0 while work is left, 1 once the transcript is done, 2 when there
    // is nothing to run or the pass has failed.
    EXPECT_EQ(nn_whisper_tick(t.w, 10), 2u);  // idle
    EXPECT_EQ(nn_whisper_progress(t.w), 0.0f);
    const std::vector<f32> clip(16000, 0.25f);
    ASSERT_TRUE(nn_whisper_set_audio(t.w, clip.data(), (u32)clip.size()));
    EXPECT_STREQ(nn_whisper_current_state_name(t.w), "spectrogram");
    EXPECT_EQ(t.run(1000), 1u);
    EXPECT_EQ(t.text(), " hello world!");
    u32 n = 0;
    const i64* tokens = nn_whisper_tokens(t.w, &n);
    ASSERT_EQ(n, 4u);
    // The leading timestamp is counted as a token but adds nothing to the text.
    EXPECT_EQ(std::vector<i64>(tokens, tokens + n), (std::vector<i64>{NN_TOKEN_TS, 1000, 2000, 3000}));
    EXPECT_EQ(t.w->steps, 4u);
    EXPECT_STREQ(nn_whisper_current_state_name(t.w), "done");
    EXPECT_EQ(nn_whisper_progress(t.w), 1.0f);
    // Ticking a finished pass keeps answering 1 and does no further work, so a caller may tick
    // once too often.
    EXPECT_EQ(nn_whisper_tick(t.w, 10), 1u);
    const NnWhisperStats* s = nn_whisper_stats(t.w);
    EXPECT_EQ(s->state_ticks[0], 4u);  // 3000 frames, 1000 a tick, and the tick that finishes
    EXPECT_GT(s->state_ticks[3], 0u);
    EXPECT_STRNE(s->slowest_state, "none");
    const String committed = nn_whisper_committed_text(t.w);
    EXPECT_EQ(std::string(committed.value, committed.len), " hello world!");
    // Audio given as one whole clip is committed in full when the pass ends; tentative text
    // belongs to streams.
    EXPECT_EQ(nn_whisper_tentative_text(t.w).len, 0u);
    EXPECT_EQ(nn_whisper_stable_count(t.w), 4u);
    // A second clip starts over from the spectrogram.
    ASSERT_TRUE(nn_whisper_set_audio(t.w, clip.data(), (u32)clip.size()));
    // The old text is gone as soon as the new audio is set, before any tick.
    EXPECT_EQ(nn_whisper_text(t.w).len, 0u);
    EXPECT_EQ(t.run(100000), 1u);
    EXPECT_EQ(t.text(), " hello world!");
    nn_whisper_reset(t.w);
    // After a reset the machine is idle and answers 2, where a finished pass would answer 1.
    EXPECT_EQ(nn_whisper_tick(t.w, 1), 2u);
}

TEST(NnWhisper, StateNamesAndNulls) {
    EXPECT_STREQ(nn_whisper_current_state_name(nullptr), "invalid");
    EXPECT_STREQ(nn_whisper_state_name(NN_WHISPER_PRIMED), "priming");
    // Numbers outside the known states fall back to "failed" instead of reading past a table of
    // names.
    EXPECT_STREQ(nn_whisper_state_name(99), "failed");
    EXPECT_EQ(nn_whisper_tick(nullptr, 1), 2u);
    EXPECT_EQ(nn_whisper_progress(nullptr), 0.0f);
    EXPECT_EQ(nn_whisper_stats(nullptr), nullptr);
    EXPECT_EQ(nn_whisper_text(nullptr).len, 0u);
    EXPECT_EQ(nn_whisper_stable_count(nullptr), 0u);
    EXPECT_FALSE(nn_whisper_set_audio(nullptr, nullptr, 0));
}

TEST(NnWhisper, CreationChecksTheFilterbankAndTheVocabulary) {
    {
        // With true as the first argument creation is left to the test, so inputs can be replaced
        // before create() runs.
        NnWhisperToy t(true, {}, {});
        // The filterbank is one bin short of the 201 expected. It is replaced before fill_desc, so
        // the descriptor is built from the new one.
        t.filters = nn_toy_filters(80, 200);
        t.fill_desc();
        TestLogCapture log;
        t.create();
        EXPECT_EQ(t.w, nullptr);
        EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_WHISPER_MSG_FILTERBANK, 80u, 200u, 16000u, 80u, 201u));
    }
    // Token i's bytes run from offset i to offset i + 1, so n tokens need n + 1 offsets and a
    // single offset describes no token.
    const std::vector<u32> single = {0};
    const std::vector<u32> short_end = {0, 4, 10};
    // The last offset matches the 12 bytes of text, so only the check of each token can notice
    // that token 1 runs from 4 to 20.
    std::vector<u32> past_end = {0, 4, 20, 12};
    struct Case {
        const char* what;
        NnBlob vocab;
        u32 decoder_vocab;
        std::string message;
    };
    // The order of the checks matters, as just one error is expected. The two-token table that
    // ends short is reported as such although its count also differs from the decoder's. The table
    // with an offset past its end gets a decoder vocabulary of 3, so that no count mismatch hides
    // the bad token.
    const Case cases[] = {
        {"one offset", nn_toy_vocab(0, {}, &single, 0), kWhisperVocab, NN_WHISPER_MSG_VOCAB_EMPTY},
        {"ends short", nn_toy_vocab(0, {}, &short_end, 12), kWhisperVocab, qv_test_msg(NN_WHISPER_MSG_VOCAB_END, 10u, 12u)},
        {"an offset past the table", nn_toy_vocab(0, {}, &past_end, 12), 3,
         qv_test_msg(NN_WHISPER_MSG_VOCAB_TOKEN, 1u, 4u, 20u, 12u)},
        {"another model", nn_toy_vocab(kWhisperVocab, {}), kWhisperVocab + 1,
         qv_test_msg(NN_WHISPER_MSG_VOCAB_MODEL, kWhisperVocab, kWhisperVocab + 1)},
    };
    for (const Case& c : cases) {
        NnToyDecoder d;
        d.vocab = c.decoder_vocab;
        NnWhisperToy t(true, {}, d);
        t.vocab = c.vocab;
        t.fill_desc();
        TestLogCapture log;
        t.create();
        EXPECT_EQ(t.w, nullptr) << c.what;
        EXPECT_EQ(log.only(LOG_ERROR, "nn"), c.message) << c.what;
    }
}

TEST(NnWhisper, MaxTokensFollowsTheDecoder) {
    NnToyDecoder d;
    d.t_max = 448;
    NnWhisperToy a({}, d);
    ASSERT_NE(a.w, nullptr);
    // Room for 448 still gives a default of 256, a smaller requested 100 is taken as it is, and
    // room for only 10 lowers the limit to 8.
    EXPECT_EQ(a.w->max_tokens, 256u);
    NnWhisperToy b(true, {}, d);
    b.desc.max_tokens = 100;
    b.create();
    EXPECT_EQ(b.w->max_tokens, 100u);
    d.t_max = 10;
    NnWhisperToy c({}, d);
    EXPECT_EQ(c.w->max_tokens, 8u);
}

TEST(NnWhisper, TheTokenCapEndsThePassAsDone) {
    NnWhisperToy t;
    // The cap is set directly on the created object. Two tokens are the opening timestamp and the
    // first word, so the text stops at " hello" and the pass still counts as done.
    t.w->max_tokens = 2;
    // Null audio of length 0 is accepted and runs the whole pipeline; the toy plans follow their
    // script whatever the sound.
    ASSERT_TRUE(nn_whisper_set_audio(t.w, nullptr, 0));
    EXPECT_EQ(t.run(100000), 1u);
    EXPECT_EQ(t.text(), " hello");
}

TEST(NnWhisper, UnexpectedDecoder0OutputsFailTheCollection) {
    struct Case {
        const char* what;
        NnToyDecoder0 d0;
        std::string message;
    };
    // The total of four caches is not enough by itself: they must include cross caches, and here
    // all four are self caches.
    NnToyDecoder0 four_self;
    four_self.self_caches = 4;
    four_self.cross_caches = 0;
    NnToyDecoder0 no_logits;
    no_logits.logits = false;
    const Case cases[] = {
        {"four self caches, no cross", four_self, qv_test_msg(NN_WHISPER_MSG_DECODER0, 4u, 0u, "")},
        {"no logits", no_logits, qv_test_msg(NN_WHISPER_MSG_DECODER0, 1u, 1u, "out")},
    };
    for (const Case& c : cases) {
        NnWhisperToy t(c.d0);
        // Creation accepts these plans; the mismatch is found only when the first decoder's
        // outputs are collected during a run.
        ASSERT_NE(t.w, nullptr) << c.what;
        ASSERT_TRUE(nn_whisper_set_audio(t.w, nullptr, 0));
        TestLogCapture log;
        EXPECT_EQ(t.run(100000), 2u) << c.what;
        EXPECT_EQ(log.only(LOG_ERROR, "nn"), c.message) << c.what;
        EXPECT_STREQ(nn_whisper_current_state_name(t.w), "failed");
    }
}

TEST(NnWhisper, AnIdWordOfTwoBytesFailsThePrimingSilently) {
    NnToyDecoder0 d0;
    d0.id_bytes = 2;
    NnWhisperToy t(d0);
    ASSERT_NE(t.w, nullptr);
    ASSERT_TRUE(nn_whisper_set_audio(t.w, nullptr, 0));
    TestLogCapture log;
    EXPECT_EQ(t.run(100000), 2u);
    // This failure logs nothing, so the result of 2 is the only sign a caller gets.
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(nn_whisper_tick(t.w, 1), 2u);
}

TEST(NnWhisper, Decoder0VariantsStillFollowTheScript) {
    // An i32 id word; logits shorter than the vocabulary (never read past their end, the ids
    // beyond them stay masked).
    NnToyDecoder0 i32_ids, short_logits;
    i32_ids.id_bytes = 4;
    // The last ids have no logit here. The text can come out unchanged only if those ids are
    // neither read nor chosen.
    short_logits.vocab = 51000;
    for (const NnToyDecoder0& d0 : {i32_ids, short_logits}) {
        NnWhisperToy t(d0);
        ASSERT_NE(t.w, nullptr);
        ASSERT_TRUE(nn_whisper_set_audio(t.w, nullptr, 0));
        EXPECT_EQ(t.run(100000), 1u);
        EXPECT_EQ(t.text(), " hello world!");
    }
}

TEST(NnWhisper, AStepThatCannotBePreparedFailsAndKeepsTheText) {
    NnToyDecoder d;
    // The failure is placed in the middle of decoding, after the timestamp and the first word, to
    // show what remains of a pass that breaks off.
    d.fail_at_past = 3;
    NnWhisperToy t({}, d);
    ASSERT_NE(t.w, nullptr);
    ASSERT_TRUE(nn_whisper_set_audio(t.w, nullptr, 0));
    TestLogCapture log;
    EXPECT_EQ(t.run(100000), 2u);
    // The message gives the index of the tensor, here the last in the decoder plan, and the size
    // of 48 that exceeds the limit of 32.
    EXPECT_TRUE(log.has(LOG_ERROR, "nn", qv_test_msg(NN_GEN_MSG_OVER_T_MAX, t.w->decoder->tensor_count - 1, 48u, 32u)));
    EXPECT_STREQ(nn_whisper_current_state_name(t.w), "failed");
    // Tokens decoded before the failure stay readable, although further ticks answer 2.
    EXPECT_EQ(t.text(), " hello");
    EXPECT_EQ(nn_whisper_tick(t.w, 1), 2u);
}

TEST(NnWhisper, OneOpPerTickProfilesTheEncoderByKind) {
    NnWhisperToy t;
    ASSERT_TRUE(nn_whisper_set_audio(t.w, nullptr, 0));
    TestLaneScope lane;
    while (t.w->state == NN_WHISPER_SPECTROGRAM) nn_whisper_tick(t.w, 5000);
    ASSERT_STREQ(nn_whisper_current_state_name(t.w), "encoding");
    // Both start at 9 so that the zeros checked below must have been written by the call.
    u32 index = 9, decoder = 9;
    ASSERT_TRUE(nn_whisper_current_op(t.w, NN_WHISPER_ENCODING, &index, &decoder));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(decoder, 0u);
    // The query answers only for the stage that is running; asking about decoding during encoding
    // gives false.
    EXPECT_FALSE(nn_whisper_current_op(t.w, NN_WHISPER_DECODING, &index, &decoder));
    // The toy encoder has three ops, so with a budget of 1 each tick runs one kind and the third
    // tick moves on to priming.
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(nn_whisper_tick(t.w, 1), 0u);
    EXPECT_STREQ(nn_whisper_current_state_name(t.w), "priming");
    // The pointer is read again after the run below and shows the decoder's counts by then, so it
    // refers to live statistics and not to a snapshot.
    const NnWhisperStats* s = nn_whisper_stats(t.w);
    for (u32 kind : {NN_OP_COPY, NN_OP_ABS, NN_OP_NEG}) EXPECT_EQ(s->encoder_op_count[kind], 1u) << kind;
    EXPECT_EQ(s->state_ticks[1], 3u);
    EXPECT_EQ(t.run(1), 1u);
    // Each of the 4 steps starts a tick at its subtraction (the gather runs in the preparing tick).
    EXPECT_EQ(s->decoder_op_count[NN_OP_SUB], 4u);
    EXPECT_EQ(s->decoder_op_count[NN_OP_CONCAT], 4u);
}

namespace {

// Script and record for the hook: each call returns the next entry of `results`, so there must be
// one entry for each call the test causes.
struct HookCalls {
    std::vector<u32> results;
    u32 calls = 0;
    u32 mel_bytes = 0, hidden_bytes = 0;
};

u32 encode_hook(void* user, const f32*, u32 mel_bytes, void* hidden, u32 hidden_bytes) {
    HookCalls* h = (HookCalls*)user;
    h->mel_bytes = mel_bytes;
    h->hidden_bytes = hidden_bytes;
    // Zeros are enough as encoder output, because the toy decoder follows its script; the
    // transcript below is the usual one.
    memset(hidden, 0, hidden_bytes);
    return h->results[h->calls++];
}

}  // namespace

TEST(NnWhisper, AnEncodeHookReplacesTheEncoder) {
    for (const bool fail : {false, true}) {
        HookCalls h;
        // The hook answers with tick results. {0, 2} fails on the second call, and {0, 0, 0, 1}
        // finishes on the fourth, which gives the tick counts of 2 and 4 below.
        h.results = fail ? std::vector<u32>{0, 2} : std::vector<u32>{0, 0, 0, 1};
        NnWhisperToy t(true, {}, {});
        t.desc.encode_hook = NnEncodeHook{&h, encode_hook};
        t.create();
        ASSERT_TRUE(nn_whisper_set_audio(t.w, nullptr, 0));
        TestLaneScope lane;
        // A budget of 5000 covers all 3000 spectrogram frames in one tick, so the hook has not
        // been called yet when the stage is checked.
        nn_whisper_tick(t.w, 5000);
        ASSERT_STREQ(nn_whisper_current_state_name(t.w), "encoding");
        // While a hook does the encoding there is no current op to report.
        EXPECT_FALSE(nn_whisper_current_op(t.w, NN_WHISPER_ENCODING, nullptr, nullptr));
        const u32 ticks = fail ? 2 : 4;
        for (u32 i = 0; i < ticks; i++) {
            // Checked before each tick, so the stage may change only after the hook's last answer
            // and not while it returns 0.
            EXPECT_STREQ(nn_whisper_current_state_name(t.w), "encoding") << i;
            nn_whisper_tick(t.w, 1);
        }
        EXPECT_STREQ(nn_whisper_current_state_name(t.w), fail ? "failed" : "priming");
        // 80 bands * 3000 frames * 4 bytes a float = 960000.
        EXPECT_EQ(h.mel_bytes, 960000u);
        EXPECT_EQ(h.hidden_bytes, 24000u);
        if (!fail) {
            EXPECT_EQ(t.run(100000), 1u);
            EXPECT_EQ(t.text(), " hello world!");
        }
    }
}

TEST(NnWhisper, PushesAreBoundedByTheWindow) {
    NnWhisperToy t;
    std::vector<f32> chunk(NN_WHISPER_WINDOW, 0.1f);
    // One push must be shorter than the window. A full window is refused outright instead of being
    // cut, and one sample less is accepted below.
    EXPECT_FALSE(nn_whisper_push_audio(t.w, chunk.data(), NN_WHISPER_WINDOW));
    EXPECT_FALSE(nn_whisper_push_audio(t.w, chunk.data(), 0));
    EXPECT_FALSE(nn_whisper_push_audio(t.w, nullptr, 10));
    // Refused pushes do not start a pass.
    EXPECT_EQ(t.w->state, NN_WHISPER_IDLE);
    ASSERT_TRUE(nn_whisper_push_audio(t.w, chunk.data(), NN_WHISPER_WINDOW - 1));
    EXPECT_EQ(t.w->samples, NN_WHISPER_WINDOW - 1);
    EXPECT_EQ(t.w->streaming, 1u);
    // The oldest samples leave the window when it is full.
    std::vector<f32> more(10, 0.7f);
    ASSERT_TRUE(nn_whisper_push_audio(t.w, more.data(), 10));
    // WINDOW - 1 + 10 is 9 more than fits, so the 9 oldest samples go. The new ten take the last
    // places, and index WINDOW - 11 is the newest of the old ones.
    EXPECT_EQ(t.w->samples, NN_WHISPER_WINDOW);
    EXPECT_EQ(t.w->audio[NN_WHISPER_WINDOW - 1], 0.7f);
    EXPECT_EQ(t.w->audio[NN_WHISPER_WINDOW - 11], 0.1f);
    EXPECT_EQ(t.run(100000), 1u);
    EXPECT_EQ(t.text(), " hello world!");
}

TEST(NnWhisper, AStreamCommitsWhatConsecutivePassesAgreeOn) {
    NnWhisperToy t;
    std::vector<f32> chunk(NN_WHISPER_AGREE_SAMPLES, 0.1f);
    // 1000 samples are enough to run a pass but too few for any agreement, so the whole text stays
    // tentative.
    ASSERT_TRUE(nn_whisper_push_audio(t.w, chunk.data(), 1000));
    EXPECT_EQ(t.run(100000), 1u);
    EXPECT_EQ(nn_whisper_stable_count(t.w), 0u);  // under 48,000 samples nothing is agreed
    EXPECT_EQ(nn_whisper_committed_text(t.w).len, 0u);
    const String tentative = nn_whisper_tentative_text(t.w);
    EXPECT_EQ(std::string(tentative.value, tentative.len), " hello world!");
    ASSERT_TRUE(nn_whisper_push_audio(t.w, chunk.data(), NN_WHISPER_AGREE_SAMPLES));
    EXPECT_EQ(t.run(100000), 1u);
    // The second pass runs on 49,000 samples and yields the same four tokens as the first, so all
    // of them become stable.
    EXPECT_EQ(nn_whisper_stable_count(t.w), 4u);
    EXPECT_EQ(t.text(), " hello world!");
    const String committed = nn_whisper_committed_text(t.w);
    EXPECT_EQ(std::string(committed.value, committed.len), " hello world!");
}

TEST(NnWhisper, AllLaneTicksGiveTheSingleLaneText) {
    NnToyDecoder d;
    d.heavy = true;
    const std::vector<f32> clip = random_values(32000, -0.5f, 0.5f, 4);
    std::string single;
    std::vector<f32> single_mel;
    {
        NnWhisperToy t({}, d);
        ASSERT_NE(t.w, nullptr);
        // Makes sure the decoder really contains a heavy op; without one the lane comparison below
        // would not cover that path.
        ASSERT_EQ(t.w->decoder->heavy_count, 1u);
        ASSERT_TRUE(nn_whisper_set_audio(t.w, clip.data(), (u32)clip.size()));
        EXPECT_EQ(t.run(3), 1u);
        single = t.text();
        // Copied out because the object that owns the spectrogram ends with this block.
        single_mel.assign(t.w->mel_out, t.w->mel_out + NN_MEL_VALUES);
    }
    EXPECT_EQ(single, " hello world!");
    // A budget that covers a decoder step runs whole steps on all lanes; a small one runs on lane 0.
    for (const u32 budget : {3u, 1000u}) {
        for (const u32 lanes : {4u, 16u}) {
            NnWhisperToy t({}, d, lanes);
            ASSERT_NE(t.w, nullptr);
            ASSERT_TRUE(nn_whisper_set_audio(t.w, clip.data(), (u32)clip.size()));
            // All lanes may write this at once, hence the atomic.
            std::atomic<u32> bad{0};
            run_lanes(lanes, [&](u32) {
                u32 r = 0;
                // Every lane has to keep ticking until it gets a nonzero result, and all of them
                // must see the same one to leave the loop together.
                while ((r = nn_whisper_tick_spmd(t.w, budget)) == 0) {
                }
                if (r != 1) bad++;
            });
            EXPECT_EQ(bad.load(), 0u);
            EXPECT_EQ(t.text(), single) << lanes << " lanes, budget " << budget;
            // The comparison is by bytes, so splitting the spectrogram over lanes may not change
            // even the rounding of a value.
            EXPECT_EQ(memcmp(t.w->mel_out, single_mel.data(), NN_WHISPER_MEL_BYTES), 0);
            EXPECT_EQ(t.w->steps, 4u);
        }
    }
}

TEST(NnWhisper, AFullStreamDropsWhatIsCommittedUpToItsLastTimestamp) {
    NnWhisperToy t;
    // The first push leaves room for one sample, so the next 1000 cannot fit without dropping old
    // audio.
    std::vector<f32> first(NN_WHISPER_WINDOW - 1, 0.1f), more(1000, 0.7f);
    ASSERT_TRUE(nn_whisper_push_audio(t.w, first.data(), (u32)first.size()));
    EXPECT_EQ(t.run(100000), 1u);
    // As if this pass had committed text up to the timestamp at 10.00 seconds.
    NnWhisper* w = t.w;
    w->tokens[1] = 50863;
    // Token 0 is still the pass's own opening timestamp; both tokens are marked committed, which
    // lets the trim rely on the second one.
    w->count = 2;
    w->commit_index = 2;
    w->stable = 2;
    // 10.00 seconds at 16,000 samples a second are 160,000 samples.
    ASSERT_EQ(nn_whisper_trim_samples(w), 160000u);
    const String before = nn_whisper_committed_text(w);
    // Copied before the push, because the push changes the state this text is read from.
    const std::string committed(before.value ? before.value : "", before.len);
    ASSERT_TRUE(nn_whisper_push_audio(w, more.data(), 1000));
    // Dropping 999 samples would have made enough room, but the cut is made at the committed
    // timestamp, so 160,000 go at once.
    EXPECT_EQ(w->samples, NN_WHISPER_WINDOW - 1 - 160000 + 1000);
    EXPECT_EQ(w->audio[w->samples - 1], 0.7f);
    EXPECT_EQ(w->audio[w->samples - 1001], 0.1f);
    // The space behind the last sample is cleared, so old audio that was moved forward leaves no
    // remains there.
    EXPECT_EQ(w->audio[w->samples], 0.0f);
    // The token counts restart at zero because they described audio whose beginning has now been
    // removed.
    EXPECT_EQ(w->commit_index, 0u);
    EXPECT_EQ(w->stable, 0u);
    EXPECT_EQ(w->prev_count, 0u);
    const String after = nn_whisper_committed_text(w);
    EXPECT_EQ(std::string(after.value ? after.value : "", after.len), committed);  // survives the push
}
