// Token selection and transcript text: the vocabulary, logit masks, the greedy choice, the
// normaliser and the commit rule over passes of a sliding window.
#include <math.h>
#include <string.h>

#include "qv/src/lib/nn/nn_whisper.h"

// Ids masked before every choice, whatever has been decoded so far. The end-of-text id 50256 is
// not in the list, so these masks leave it selectable.
static const u32 NN_SUPPRESSED[] = {
    1,     2,     7,     8,     9,     10,    14,    25,    26,    27,    28,    29,    31,    58,    59,
    60,    61,    62,    63,    90,    91,    92,    93,    359,   503,   522,   542,   873,   893,   902,
    918,   922,   931,   1350,  1853,  1982,  2460,  2627,  3246,  3253,  3268,  3536,  3846,  3961,  4183,
    4667,  6585,  6647,  7273,  9061,  9383,  10428, 10929, 11938, 12033, 12331, 12562, 13793, 14157, 14635,
    15265, 15618, 16553, 16604, 18362, 18956, 20075, 21675, 22520, 26130, 26161, 26435, 28279, 29464, 31650,
    32302, 32470, 36865, 42863, 47425, 49870, 50254, 50258, 50358, 50359, 50360, 50361, 50362, 50257,
};
static_assert(sizeof(NN_SUPPRESSED) / sizeof(NN_SUPPRESSED[0]) == 89, "89 suppressed ids");

// The last id a first timestamp may take (1.00 second), plus one.
#define NN_TOKEN_TS_FIRST_END 50414u

// The fields are stored before the later checks run, so after a 0 return w may already refer to
// the rejected table and must not be used for decoding. The blob is borrowed and has to outlive
// its use through w.
b32 nn_whisper_attach_vocab(NnWhisper* w, const NnTokenVocabBlobAsset* vocab, u32 n) {
    const u32 offset_count = blob_ptr_count(&vocab->offsets);
    const u32* offsets =
        (const u32*)blob_ptr_get(&vocab->offsets, "u32", reflect_type_hash("u32"), sizeof(u32));
    const u8* data = (const u8*)blob_ptr_get(&vocab->data, "u8", reflect_type_hash("u8"), sizeof(u8));
    // Token t spans offsets[t] to offsets[t + 1], so the table holds one entry more than there are
    // tokens and two entries is the smallest usable table.
    if (!offsets || offset_count < 2) {
        QV_ERROR("nn", NN_WHISPER_MSG_VOCAB_EMPTY);
        return 0;
    }
    const u32 data_bytes = data ? blob_ptr_count(&vocab->data) : 0;
    w->vocab_offsets = offsets;
    w->vocab_data = data;
    w->vocab_count = offset_count - 1;
    w->vocab_bytes = data_bytes;
    if (offsets[offset_count - 1] != data_bytes) {
        QV_ERROR("nn", NN_WHISPER_MSG_VOCAB_END, offsets[offset_count - 1], data_bytes);
        return 0;
    }
    // Every token's text must lie inside the table, so that no text is read outside it.
    for (u32 t = 0; t + 1 < offset_count; t++) {
        if (offsets[t] > offsets[t + 1] || offsets[t + 1] > data_bytes) {
            QV_ERROR("nn", NN_WHISPER_MSG_VOCAB_TOKEN, t, offsets[t], offsets[t + 1], data_bytes);
            return 0;
        }
    }
    if (n != 0 && w->vocab_count != n) {
        QV_ERROR("nn", NN_WHISPER_MSG_VOCAB_MODEL, w->vocab_count, n);
        return 0;
    }
    return 1;
}

static void mask_range(f32* logits, u32 n, u32 first, u32 end) {
    for (u32 i = first; i < end && i < n; i++) logits[i] = NN_LOGIT_MASKED;
}

// Subtracting the maximum keeps every exponent at or below zero, so exp cannot overflow. Masked
// entries add nothing, and an empty or fully masked range yields the masked value. Two entries of
// 1.0 give 1.0 + log 2, about 1.69.
f32 nn_logsumexp(const f32* values, u32 start, u32 end) {
    if (start >= end) return NN_LOGIT_MASKED;
    f32 m = values[start];
    for (u32 i = start + 1; i < end; i++) m = values[i] > m ? values[i] : m;
    // Written as a negated comparison so that a NaN maximum also ends here.
    if (!(m > NN_LOGIT_MASKED)) return NN_LOGIT_MASKED;
    double sum = 0.0;
    for (u32 i = start; i < end; i++) {
        if (values[i] > NN_LOGIT_MASKED) sum += exp((double)values[i] - (double)m);
    }
    return (f32)(log(sum) + m);
}

void nn_whisper_filter_logits(f32* logits, u32 n, const i64* tokens, u32 count) {
    for (u32 id : NN_SUPPRESSED) {
        if (id < n) logits[id] = NN_LOGIT_MASKED;
    }
    if (count == 0) {
        mask_range(logits, n, NN_TOKEN_EOT, NN_TOKEN_EOT + 1);
        mask_range(logits, n, NN_TOKEN_SPACE, NN_TOKEN_SPACE + 1);
    }
    const b32 last = count >= 1 && tokens[count - 1] >= NN_TOKEN_TS;
    // A lone first timestamp counts as a completed pair, so text must follow it. After 50363, 400,
    // 50400 the last token is a timestamp and the one before is not, so text is masked and only a
    // timestamp or end of text can follow.
    const b32 penultimate = count < 2 || tokens[count - 2] >= NN_TOKEN_TS;
    if (last) {
        if (penultimate) {
            mask_range(logits, n, NN_TOKEN_TS, n);
        } else {
            mask_range(logits, n, 0, NN_TOKEN_EOT);
        }
    }
    if (count >= 1) {
        i64 b = -1;
        for (u32 i = count; i-- > 0;) {
            if (tokens[i] >= NN_TOKEN_TS) {
                b = tokens[i];
                break;
            }
        }
        if (b >= 0) {
            // Timestamps may not run backwards. One that has just closed a segment may be repeated
            // to open the next, so after 50363, 400, 50400 the mask stops before 50400; otherwise
            // the latest timestamp is masked too.
            const i64 end = (last && !penultimate) ? b : b + 1;
            mask_range(logits, n, NN_TOKEN_TS, end < (i64)n ? (u32)end : n);
        }
    }
    if (count == 0) {
        mask_range(logits, n, 0, NN_TOKEN_TS);
        mask_range(logits, n, NN_TOKEN_TS_FIRST_END, n);
    }
    if (n > NN_TOKEN_TS) {
        const f32 all = nn_logsumexp(logits, 0, n);
        const f32 stamps = nn_logsumexp(logits, NN_TOKEN_TS, n);
        f32 best = logits[0];
        for (u32 i = 1; i < NN_TOKEN_TS; i++) best = logits[i] > best ? logits[i] : best;
        // The combined weight of all timestamps competes with the single best other token. Two
        // timestamps at 1.0 sum to about 1.69 and beat a text logit of 1.5, although neither would
        // win alone. Subtracting the total on both sides turns the values into log probabilities.
        if (best > NN_LOGIT_MASKED && stamps - all > best - all) mask_range(logits, n, 0, NN_TOKEN_TS);
    }
}

// One byte through the normaliser into the pass text.
static void normalise_byte(NnWhisper* w, u8 x) {
    if (x >= 'A' && x <= 'Z') x = (u8)(x - 'A' + 'a');
    if (x == '(' || x == '[') {
        w->depth++;
        return;
    }
    if (x == ')' || x == ']') {
        // An unmatched closing bracket is dropped without wrapping the unsigned depth.
        if (w->depth > 0) w->depth--;
        return;
    }
    if (x == '*') {
        w->starred ^= 1u;
        return;
    }
    // Depth and star state carry over between tokens, so a bracket opened in one token hides later
    // ones until it closes. Hidden bytes leave last_space alone, which turns "A [b] C" into "a c".
    if (w->depth > 0 || w->starred) return;
    if (x == ' ' && w->last_space) return;
    w->last_space = x == ' ';
    sb_push_char(&w->pass_text, x);
}

i64 nn_whisper_choose_token(NnWhisper* w) {
    nn_whisper_filter_logits(w->logits, w->n_vocab, w->tokens, w->count);
    u32 best = 0;
    // The strict comparison lets the lowest id win a tie.
    for (u32 i = 1; i < w->n_vocab; i++) best = w->logits[i] > w->logits[best] ? i : best;
    const i64 token = best;
    if (token == NN_TOKEN_EOT || w->count >= w->max_tokens) return token;
    w->tokens[w->count] = token;
    // Timestamps and ids beyond the vocabulary are recorded as tokens but add no text, so their
    // span in text_offsets is empty.
    if (token < (i64)w->vocab_count && token < NN_TOKEN_TS) {
        const u32 from = w->vocab_offsets[token], to = w->vocab_offsets[token + 1];
        for (u32 i = from; i < to; i++) normalise_byte(w, w->vocab_data[i]);
    }
    w->count++;
    w->text_offsets[w->count] = (u32)sb_len(&w->pass_text);
    return token;
}

// Runs on a pass's tokens before nn_whisper_begin_pass clears them. In a stream, a token becomes
// stable when two successive passes agree on the prefix up to it: 5, 6, 7, 8 followed by 5, 6, 7,
// 9 makes three tokens stable.
void nn_whisper_commit_text(NnWhisper* w) {
    if (!w->streaming) {
        w->stable = w->count;
    } else if (w->samples < NN_WHISPER_AGREE_SAMPLES) {
        w->stable = 0;
    } else {
        const u32 shorter = w->count < w->prev_count ? w->count : w->prev_count;
        u32 p = 0;
        while (p < shorter && w->tokens[p] == w->prev_tokens[p]) p++;
        // Agreement reached earlier is kept even if this pass differs, limited to the tokens this
        // pass has.
        const u32 agreed = w->stable > p ? w->stable : p;
        w->stable = w->count < agreed ? w->count : agreed;
    }
    memcpy(w->prev_tokens, w->tokens, sizeof(i64) * w->count);
    w->prev_count = w->count;
    const char* pass = sb_data(&w->pass_text);
    // commit_index only moves forward here, so each position's text is appended once and later
    // passes do not rewrite it.
    while (w->commit_index < w->stable && w->commit_index < w->count) {
        const u32 i = w->commit_index;
        u32 from = w->text_offsets[i];
        const u32 to = w->text_offsets[i + 1];
        const u64 len = sb_len(&w->committed);
        // The normaliser collapses spaces only within one pass, while the committed text may end
        // with a space from an earlier one.
        if (len && sb_data(&w->committed)[len - 1] == ' ' && from < to && pass[from] == ' ') from++;
        if (to > from) sb_push_str(&w->committed, pass + from, to - from);
        w->commit_index++;
    }
    sb_clear(&w->display);
    sb_push_str(&w->display, sb_data(&w->committed), (u32)sb_len(&w->committed));
    // A pass shorter than what is already committed has no tentative tail, and its offsets at that
    // index would be stale.
    if (w->commit_index <= w->count) {
        const u32 from = w->text_offsets[w->commit_index];
        const u32 len = (u32)sb_len(&w->pass_text);
        if (len > from) sb_push_str(&w->display, pass + from, len - from);
    }
    w->committed_len = (u32)sb_len(&w->committed);
    w->covered = w->count > w->commit_index ? w->count : w->commit_index;
}

// The result points into the builder's own memory, so it holds only until that builder is next
// changed.
static String builder_string(const StringBuilder* sb, u32 from) {
    const u32 len = (u32)sb_len(sb);
    if (len <= from || !sb_data(sb)) return String{nullptr, 0};
    return String{sb_data(sb) + from, len - from};
}

String nn_whisper_text(const NnWhisper* w) { return w ? builder_string(&w->display, 0) : String{nullptr, 0}; }

String nn_whisper_tentative_text(const NnWhisper* w) {
    return w ? builder_string(&w->display, w->committed_len) : String{nullptr, 0};
}

String nn_whisper_committed_text(const NnWhisper* w) {
    return w ? builder_string(&w->committed, 0) : String{nullptr, 0};
}

const i64* nn_whisper_tokens(const NnWhisper* w, u32* out_count) {
    if (out_count) *out_count = w ? w->count : 0;
    return w ? w->tokens : nullptr;
}

u32 nn_whisper_stable_count(const NnWhisper* w) { return w ? w->stable : 0; }
u32 nn_whisper_covered_count(const NnWhisper* w) { return w ? w->covered : 0; }

// Converts the timestamp of the last committed token into a sample position: 50463 is 100 steps,
// or 32,000 samples. Gives 0 when that token is text, the zero timestamp, or lies at or past the
// window's end. Unlike the getters above, w must not be null.
u32 nn_whisper_trim_samples(const NnWhisper* w) {
    const u32 i = w->commit_index < w->count ? w->commit_index : w->count;
    if (i == 0) return 0;
    const i64 t = w->tokens[i - 1];
    if (t <= NN_TOKEN_TS) return 0;
    const u32 d = (u32)((f32)(t - NN_TOKEN_TS) * NN_WHISPER_TS_SAMPLES);
    return d < w->samples ? d : 0;
}

// Keeps prev_tokens, stable and the committed text, which the next commit compares against and
// extends. Resetting depth and starred stops an unclosed bracket or star from hiding the new pass.
void nn_whisper_begin_pass(NnWhisper* w) {
    w->count = 0;
    w->text_offsets[0] = 0;
    sb_clear(&w->pass_text);
    w->depth = 0;
    w->starred = 0;
    w->last_space = 0;
}

// With prev_count at 0 the next pass has nothing to agree with, so a stream commits no text until
// the pass after it.
void nn_whisper_clear_commits(NnWhisper* w) {
    sb_clear(&w->committed);
    sb_clear(&w->display);
    w->committed_len = 0;
    w->commit_index = 0;
    w->prev_count = 0;
    w->stable = 0;
    w->covered = 0;
}
