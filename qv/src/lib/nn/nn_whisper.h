// Speech-to-text pipeline over three execution plans (encoder, first decoder step without past,
// decoder with past caches run as a generation context): log-mel spectrogram, encoder, priming,
// cache collection, greedy decoding token by token, then the transcript text. A state machine
// advanced by budgeted ticks on one lane or on all lanes.
//
//   NnWhisperDesc d = {}; d.encoder = ...; d.alloc = &alloc;    // plans and blobs are borrowed
//   NnWhisper* w = nn_whisper_create(&d);                       // on the lanes that will tick it
//   nn_whisper_set_audio(w, samples, count);                     // or nn_whisper_push_audio per chunk
//   while (nn_whisper_tick(w, 16) == 0) {}                       // 1 done, 2 failed
//   String text = nn_whisper_text(w);
//
// Audio is 16,000 samples per second, mono f32; resampling is the caller's business.
#pragma once

#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/nn/nn_gen.h"
#include "qv/src/lib/nn/nn_mel.h"
#include "qv/src/lib/string_builder.h"

#define NN_WHISPER_MSG_CREATE_CONTRACT \
    "nn_whisper_create: every plan, the filters, the vocab and the allocator are required"
#define NN_WHISPER_MSG_FILTERBANK "whisper: mel filterbank is %x% (% weights), expected %x%"
#define NN_WHISPER_MSG_DECODER0 \
    "whisper: decoder0 produced % self caches and % cross caches with% logits -- the plan is not the decoder this expects"
#define NN_WHISPER_MSG_VOCAB_EMPTY "whisper: vocab has no tokens"
#define NN_WHISPER_MSG_VOCAB_END "whisper: vocab offsets end at % but the table is % bytes"
#define NN_WHISPER_MSG_VOCAB_TOKEN "whisper: vocab token % spans [%, %) outside the % byte table"
#define NN_WHISPER_MSG_VOCAB_MODEL                                                                               \
    "whisper: vocab has % tokens but the model emits % logits -- this is a vocab from a DIFFERENT model, and " \
    "decoding with it yields fluent nonsense rather than an error"
#define NN_WHISPER_MSG_TICK_ZERO "nn_whisper_tick: max_ops of 0 never advances"
#define NN_WHISPER_MSG_TICK_SPMD_ZERO "nn_whisper_tick_spmd: max_ops of 0 never advances"

// Token ids of the English-only vocabulary.
#define NN_TOKEN_EOT 50256
#define NN_TOKEN_SOT 50257
#define NN_TOKEN_NO_TIMESTAMPS 50362
#define NN_TOKEN_TS 50363
#define NN_TOKEN_SPACE 220
// A masked logit (and anything at or below it).
#define NN_LOGIT_MASKED (-3.0e38f)

#define NN_WHISPER_WINDOW NN_MEL_SAMPLES
#define NN_WHISPER_MEL_BYTES (NN_MEL_VALUES * 4u)
#define NN_WHISPER_ENCODER_POSITIONS 1500u
#define NN_WHISPER_MAX_TOKENS 256u
#define NN_WHISPER_MAX_ENCODER_OUTPUTS 8u
#define NN_WHISPER_MAX_DECODER0_OUTPUTS 32u
#define NN_WHISPER_MAX_CACHES 16u
#define NN_WHISPER_MAX_SCRATCH 16u
// A stream's tokens are agreed between passes only once the window holds this many samples.
#define NN_WHISPER_AGREE_SAMPLES 48000u
// Samples per timestamp step (0.02 s).
#define NN_WHISPER_TS_SAMPLES 320.0f

// Returns 0 not finished (call again next tick), 1 finished, 2 failed.
typedef u32 (*NnEncodeHookFn)(void* user, const f32* mel, u32 mel_bytes, void* hidden, u32 hidden_bytes);
struct NnEncodeHook {
    void* user;
    NnEncodeHookFn fn;
};

struct NnWhisperDesc {
    const NnGraphBlobAsset* encoder;  // "input_features" -> "last_hidden_state"
    u32 encoder_bytes;
    const NnGraphBlobAsset* decoder0;  // first step without past
    u32 decoder0_bytes;
    const NnGraphBlobAsset* decoder;  // with past caches, run as a generation context
    u32 decoder_bytes;
    const NnMelFilterBankBlobAsset* filters;  // 80 x 201
    const NnTokenVocabBlobAsset* vocab;
    Allocator* alloc;
    NnEncodeHook encode_hook;   // null fn = default: the encoder plan runs
    NnMatmulHook matmul_hook;   // null fn = default: the lanes compute every product
    u32 max_tokens;             // 0 = default: the decoder's t_max - 2; at most 256
};

// NnWhisper.state values.
#define NN_WHISPER_IDLE 0u
#define NN_WHISPER_SPECTROGRAM 1u
#define NN_WHISPER_ENCODING 2u
#define NN_WHISPER_PRIMING 3u
#define NN_WHISPER_PRIMED 4u
#define NN_WHISPER_DECODING 5u
#define NN_WHISPER_DONE 6u
#define NN_WHISPER_FAILED 7u

// Index of the per-state figures: spectrogram, encoding, priming (both states), decoding.
#define NN_WHISPER_STAT_STATES 4u

struct NnWhisperStats {
    f64 state_ms[NN_WHISPER_STAT_STATES];
    f64 total_ms;
    u32 state_ticks[NN_WHISPER_STAT_STATES];
    f64 slowest_ms;
    const char* slowest_state;  // "none" until the first tick
    f64 encoder_op_ms[NN_OP_COUNT];
    u32 encoder_op_count[NN_OP_COUNT];
    f64 decoder_op_ms[NN_OP_COUNT];
    u32 decoder_op_count[NN_OP_COUNT];
};

struct NnWhisperOutput {
    const char* name;  // the plan's binding name
    void* buffer;
    u32 bytes;
};

struct NnWhisperSelfCache {
    char* input_name;         // "past_key_values..." in pipeline memory
    const char* output_name;  // the decoder0 output's name
    void* a;
    void* b;
    u32 bytes;  // decoder0's output size: one step of the cache
};

struct NnWhisperCrossCache {
    char* input_name;
    void* buffer;  // decoder0's output, used in place
    u32 bytes;
};

struct NnWhisper {
    Allocator* alloc;
    u32 max_tokens;

    NnMelContext* mel;
    f32* mel_out;  // 80 x 3000
    f32* audio;    // NN_WHISPER_WINDOW
    NnContext* encoder;
    NnContext* decoder0;
    NnGenContext* decoder;
    const NnGraphBlobAsset* decoder_plan;
    u32 t_max;
    NnEncodeHook encode_hook;

    NnWhisperOutput encoder_outputs[NN_WHISPER_MAX_ENCODER_OUTPUTS];
    u32 encoder_output_count;
    void* hidden;  // "last_hidden_state"
    u32 hidden_bytes;

    NnWhisperOutput decoder0_outputs[NN_WHISPER_MAX_DECODER0_OUTPUTS];
    u32 decoder0_output_count;
    void* decoder0_logits;
    u32 decoder0_logits_bytes;

    NnWhisperSelfCache self_caches[NN_WHISPER_MAX_CACHES];
    u32 self_count;
    NnWhisperCrossCache cross_caches[NN_WHISPER_MAX_CACHES];
    u32 cross_count;
    u32 primed;  // the self-cache buffers exist
    u32 steps;   // decoder steps done
    u32 toggle;  // 0: A holds the past, 1: B

    u64 token_word;  // written as i32 or i64
    f32* logits;     // n_vocab
    u32 n_vocab;
    void* scratch[NN_WHISPER_MAX_SCRATCH];
    u32 scratch_bytes[NN_WHISPER_MAX_SCRATCH];
    u32 prepared;  // the next decoder step is specialised and bound

    u32 samples;    // samples in the window
    u32 streaming;  // the window is fed by nn_whisper_push_audio

    // Vocabulary (borrowed).
    const u8* vocab_data;
    const u32* vocab_offsets;
    u32 vocab_count;
    u32 vocab_bytes;
    // Tokens and text.
    i64 tokens[NN_WHISPER_MAX_TOKENS];
    u32 count;
    i64 prev_tokens[NN_WHISPER_MAX_TOKENS];
    u32 prev_count;
    u32 stable;
    u32 text_offsets[NN_WHISPER_MAX_TOKENS + 1];
    u32 depth;
    u32 starred;
    u32 last_space;
    StringBuilder committed;
    u32 commit_index;
    StringBuilder pass_text;
    StringBuilder display;
    u32 committed_len;
    u32 covered;

    u32 state;      // NN_WHISPER_*
    u32 lane_mode;  // lane 0's choice for the current all-lane tick
    NnWhisperStats stats;
};

NnWhisper* nn_whisper_create(const NnWhisperDesc* desc);
void nn_whisper_destroy(NnWhisper* w);
// 1 when the spectrogram stage started.
b32 nn_whisper_set_audio(NnWhisper* w, const f32* samples, u32 count);
// count 1 .. 479,999; 1 when the spectrogram stage started. Re-transcribes the whole window.
b32 nn_whisper_push_audio(NnWhisper* w, const f32* samples, u32 count);
void nn_whisper_reset(NnWhisper* w);
// 0 work remains, 1 done, 2 idle or failed.
u32 nn_whisper_tick(NnWhisper* w, u32 max_ops);
u32 nn_whisper_tick_spmd(NnWhisper* w, u32 max_ops);
const char* nn_whisper_state_name(u32 state);
const char* nn_whisper_current_state_name(const NnWhisper* w);
f32 nn_whisper_progress(const NnWhisper* w);
const NnWhisperStats* nn_whisper_stats(const NnWhisper* w);
b32 nn_whisper_current_op(const NnWhisper* w, u32 state, u32* out_index, u32* out_is_decoder);

// Tokens and text.
// 1, or 0 after logging; n 0 = do not compare the token count with a logits count.
b32 nn_whisper_attach_vocab(NnWhisper* w, const NnTokenVocabBlobAsset* vocab, u32 n);
void nn_whisper_filter_logits(f32* logits, u32 n, const i64* tokens, u32 count);
f32 nn_logsumexp(const f32* values, u32 start, u32 end);
// Filters the current logits, takes the greedy choice and records it (with its text) unless it
// ends the text or the token cap is reached. Returns the choice.
i64 nn_whisper_choose_token(NnWhisper* w);
void nn_whisper_commit_text(NnWhisper* w);
String nn_whisper_text(const NnWhisper* w);
String nn_whisper_tentative_text(const NnWhisper* w);
String nn_whisper_committed_text(const NnWhisper* w);
const i64* nn_whisper_tokens(const NnWhisper* w, u32* out_count);
u32 nn_whisper_stable_count(const NnWhisper* w);
u32 nn_whisper_covered_count(const NnWhisper* w);
u32 nn_whisper_trim_samples(const NnWhisper* w);
// Per-pass and per-clip resets of the token and text state.
void nn_whisper_begin_pass(NnWhisper* w);
void nn_whisper_clear_commits(NnWhisper* w);
