// Token selection and transcript text: logit masks, the greedy choice, the normaliser, the
// commit rule over passes and the trim point.
#include <gtest/gtest.h>

#include "tests/qv/lib/nn/nn_whisper_toys.h"

namespace {

// Masked ids of a filtered row after `tokens`: text at 0, timestamps at -20 (far less likely
// together than the best text token, so the probability-mass rule stays out of the way).
std::vector<bool> masked_after(const std::vector<i64>& tokens) {
    std::vector<f32> logits(kWhisperVocab, 0.0f);
    for (u32 i = NN_TOKEN_TS; i < kWhisperVocab; i++) logits[i] = -20.0f;
    nn_whisper_filter_logits(logits.data(), kWhisperVocab, tokens.data(), (u32)tokens.size());
    std::vector<bool> m(kWhisperVocab);
    for (u32 i = 0; i < kWhisperVocab; i++) m[i] = logits[i] <= NN_LOGIT_MASKED;
    return m;
}

bool all_masked(const std::vector<bool>& m, u32 first, u32 end, bool want = true) {
    for (u32 i = first; i < end; i++) {
        if (m[i] != want) return false;
    }
    return true;
}

// Feeds `token` as the greedy choice of the next step.
void feed(NnWhisper* w, i64 token) {
    for (u32 i = 0; i < w->n_vocab; i++) w->logits[i] = -1000.0f;
    w->logits[token] = 0.0f;
    EXPECT_EQ(nn_whisper_choose_token(w), token);
}

std::string str(String s) { return std::string(s.value ? s.value : "", s.len); }

// Streaming passes over a window of `samples`: each pass feeds a timestamp and then `tokens`.
void pass(NnWhisper* w, const std::vector<i64>& tokens) {
    nn_whisper_begin_pass(w);
    feed(w, NN_TOKEN_TS);
    for (i64 t : tokens) feed(w, t);
    nn_whisper_commit_text(w);
}

}  // namespace

TEST(NnWhisperText, FirstChoiceIsAnEarlyTimestamp) {
    const auto m = masked_after({});
    EXPECT_TRUE(all_masked(m, 0, NN_TOKEN_TS));
    EXPECT_TRUE(all_masked(m, NN_TOKEN_TS, 50414, false));
    EXPECT_TRUE(all_masked(m, 50414, kWhisperVocab));
}

TEST(NnWhisperText, TimestampRules) {
    // After a timestamp and text: timestamps below the next one are masked, text stays open.
    auto m = masked_after({NN_TOKEN_TS, 1000});
    EXPECT_TRUE(m[NN_TOKEN_TS]);
    EXPECT_FALSE(m[NN_TOKEN_TS + 1]);
    EXPECT_FALSE(m[1000]);
    EXPECT_FALSE(m[NN_TOKEN_EOT]);
    EXPECT_TRUE(m[50257]);  // suppressed always
    EXPECT_TRUE(m[1]);
    // After an opening timestamp T: text masked, end of text allowed, timestamps below T masked.
    const i64 T = NN_TOKEN_TS + 10;
    m = masked_after({NN_TOKEN_TS, 1000, T});
    EXPECT_TRUE(all_masked(m, 0, NN_TOKEN_EOT));
    EXPECT_FALSE(m[NN_TOKEN_EOT]);
    EXPECT_TRUE(all_masked(m, NN_TOKEN_TS, (u32)T));
    EXPECT_FALSE(m[T]);
    EXPECT_FALSE(m[T + 1]);
    // A closed pair: no timestamp may follow.
    m = masked_after({NN_TOKEN_TS, 1000, T, T});
    EXPECT_TRUE(all_masked(m, NN_TOKEN_TS, kWhisperVocab));
    EXPECT_FALSE(m[1000]);
    // Short logit rows skip every id past their end.
    std::vector<f32> few(10, 0.0f);
    nn_whisper_filter_logits(few.data(), 10, nullptr, 0);
    EXPECT_EQ(few[0], NN_LOGIT_MASKED);
}

TEST(NnWhisperText, TimestampMassAboveTheBestTextMasksText) {
    std::vector<f32> logits(kWhisperVocab, -100.0f);
    logits[1000] = 0.0f;
    for (u32 i = NN_TOKEN_TS; i < NN_TOKEN_TS + 20; i++) logits[i] = -1.0f;  // 20 e^-1 > e^0
    const std::vector<i64> tokens = {NN_TOKEN_TS, 1000};
    nn_whisper_filter_logits(logits.data(), kWhisperVocab, tokens.data(), 2);
    EXPECT_EQ(logits[1000], NN_LOGIT_MASKED);
    EXPECT_EQ(logits[NN_TOKEN_TS + 5], -1.0f);
}

TEST(NnWhisperText, LogSumExp) {
    const std::vector<f32> v = {NN_LOGIT_MASKED, 0.0f, 0.0f, NN_LOGIT_MASKED};
    EXPECT_FLOAT_EQ(nn_logsumexp(v.data(), 0, 4), logf(2.0f));
    EXPECT_EQ(nn_logsumexp(v.data(), 3, 4), NN_LOGIT_MASKED);
    EXPECT_EQ(nn_logsumexp(v.data(), 2, 2), NN_LOGIT_MASKED);
}

TEST(NnWhisperText, TheNormaliserDropsAnnotationsAndFoldsCase) {
    NnWhisperToy t;
    t.vocab = nn_toy_vocab(kWhisperVocab, {{110, " Hello"}, {111, " ["}, {112, "MUSIC"}, {113, "]"}, {115, " world"},
                                           {116, " *laughs*"}, {117, "  A"}});
    nn_whisper_destroy(t.w);
    t.fill_desc();
    t.create();
    NnWhisper* w = t.w;
    ASSERT_NE(w, nullptr);
    nn_whisper_begin_pass(w);
    feed(w, NN_TOKEN_TS);
    for (i64 tok : {110, 111, 112, 113, 115}) feed(w, tok);
    EXPECT_EQ(std::string(sb_data(&w->pass_text), sb_len(&w->pass_text)), " hello world");
    EXPECT_EQ(w->text_offsets[1], 0u);  // the timestamp carries no text
    EXPECT_EQ(w->text_offsets[2], 6u);
    feed(w, 116);
    feed(w, 117);
    EXPECT_EQ(std::string(sb_data(&w->pass_text), sb_len(&w->pass_text)), " hello world a");
    nn_whisper_commit_text(w);
    EXPECT_EQ(str(nn_whisper_text(w)), " hello world a");
    EXPECT_EQ(nn_whisper_covered_count(w), 8u);
}

TEST(NnWhisperText, AgreementBetweenPassesOnlyGrows) {
    NnWhisperToy t;
    t.vocab = nn_toy_vocab(kWhisperVocab, {{101, " a"}, {102, " b"}, {103, " c"}, {104, " d"}, {105, " e"},
                                           {106, " f"}, {107, " g"}});
    nn_whisper_destroy(t.w);
    t.fill_desc();
    t.create();
    NnWhisper* w = t.w;
    w->streaming = 1;
    w->samples = NN_WHISPER_AGREE_SAMPLES;
    nn_whisper_clear_commits(w);
    pass(w, {101, 102, 103, 104, 106});
    EXPECT_EQ(nn_whisper_stable_count(w), 0u);
    EXPECT_EQ(str(nn_whisper_tentative_text(w)), " a b c d f");
    pass(w, {101, 102, 103, 104, 107});  // the timestamp and four words agree: five tokens
    EXPECT_EQ(nn_whisper_stable_count(w), 5u);
    EXPECT_EQ(str(nn_whisper_committed_text(w)), " a b c d");
    EXPECT_EQ(str(nn_whisper_tentative_text(w)), " g");
    EXPECT_EQ(str(nn_whisper_text(w)), " a b c d g");
    pass(w, {101, 102, 105, 106, 107});  // shares only three
    EXPECT_EQ(nn_whisper_stable_count(w), 5u);
    EXPECT_EQ(str(nn_whisper_committed_text(w)), " a b c d");
    EXPECT_EQ(str(nn_whisper_text(w)), " a b c d g");  // this pass's text from token 5 on
    pass(w, {101, 102});  // a shorter pass: stable never exceeds the pass's count
    EXPECT_EQ(nn_whisper_stable_count(w), 3u);
    EXPECT_EQ(str(nn_whisper_text(w)), " a b c d");
    // Under 48,000 samples nothing is agreed.
    w->samples = NN_WHISPER_AGREE_SAMPLES - 1;
    pass(w, {101, 102, 103, 104, 107});
    EXPECT_EQ(nn_whisper_stable_count(w), 0u);
}

TEST(NnWhisperText, TheTrimPointIsTheLastCommittedTimestamp) {
    NnWhisperToy t;
    NnWhisper* w = t.w;
    w->samples = 200000;
    pass(w, {1000, 50863});
    ASSERT_EQ(nn_whisper_stable_count(w), 3u);  // a clip commits everything
    EXPECT_EQ(nn_whisper_trim_samples(w), 160000u);
    w->samples = 160000;
    EXPECT_EQ(nn_whisper_trim_samples(w), 0u);
    w->samples = 200000;
    pass(w, {1000});
    EXPECT_EQ(nn_whisper_trim_samples(w), 0u);  // the last committed token is text
}
