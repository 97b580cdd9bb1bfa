// Speech-to-text pipeline: creation, audio, the stage machine and its single-lane and all-lane
// ticks, cache collection, decoder steps and the time accounting.
#include "qv/src/lib/nn/nn_whisper.h"

#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// Takes a window of audio to text as a state machine that moves on by budgeted ticks. An audio
// call resets the pass and starts the spectrogram; each finished stage binds its output buffers as
// the input of the next, from the encoder through a first decoder run to the repeated decoder
// steps. Those steps swap two buffers per self cache until the text or the room ends. One lane can
// run every stage alone, while the all-lane tick lets lane 0 choose a mode, shares the heavy work
// and synchronises around each change of state.
static const char* const NN_WHISPER_STATE_NAMES[8] = {"idle",    "spectrogram", "encoding", "priming",
                                                       "priming", "decoding",    "done",     "failed"};

// The slowest state's name before the first tick.
static const char NN_WHISPER_NO_TICK[] = "none";

// Lane modes of an all-lane tick.
#define NN_WHISPER_MODE_MEL 0u
#define NN_WHISPER_MODE_ENCODE 1u
#define NN_WHISPER_MODE_STEP 2u
// Covers the short stages, and also decoder ticks whose budget is smaller than a whole step.
#define NN_WHISPER_MODE_LANE0 3u

// How a decoder step's preparation ended.
#define NN_WHISPER_STEP_READY 0u
#define NN_WHISPER_STEP_END 1u     // end of text, token cap or t_max: the pass is done
#define NN_WHISPER_STEP_FAILED 2u  // specialise, bind or begin failed

// An empty request still asks for one byte, so the allocator is not called with a size of 0.
static void* wh_alloc(NnWhisper* w, u64 bytes) { return w->alloc->alloc(w->alloc->user, bytes ? bytes : 1, 16, 1); }

static void wh_free(Allocator* alloc, void* p) {
    if (p && alloc->free) alloc->free(alloc->user, p);
}

// Any value from 7 up reads as failed, which keeps the index inside the table.
const char* nn_whisper_state_name(u32 state) { return NN_WHISPER_STATE_NAMES[state < 7 ? state : 7]; }

const char* nn_whisper_current_state_name(const NnWhisper* w) {
    return w ? nn_whisper_state_name(w->state) : "invalid";
}

// ---------------------------------------------------------------------------
// Creation

void nn_whisper_destroy(NnWhisper* w) {
    // Creation also calls this on a partly built pipeline, so fields not assigned yet must read as
    // zero.
    if (!w) return;
    Allocator* alloc = w->alloc;
    nn_mel_destroy(w->mel);
    nn_context_destroy(w->encoder);
    nn_context_destroy(w->decoder0);
    nn_gen_context_destroy(w->decoder);
    wh_free(alloc, w->mel_out);
    wh_free(alloc, w->audio);
    wh_free(alloc, w->logits);
    // Walks the full capacity and not the current count, because entries keep their buffers for
    // reuse after the counts drop.
    for (u32 i = 0; i < NN_WHISPER_MAX_ENCODER_OUTPUTS; i++) wh_free(alloc, w->encoder_outputs[i].buffer);
    for (u32 i = 0; i < NN_WHISPER_MAX_DECODER0_OUTPUTS; i++) wh_free(alloc, w->decoder0_outputs[i].buffer);
    for (u32 i = 0; i < NN_WHISPER_MAX_CACHES; i++) {
        wh_free(alloc, w->self_caches[i].input_name);
        wh_free(alloc, w->self_caches[i].a);
        wh_free(alloc, w->self_caches[i].b);
        // Only the name is owned here: the buffer of a cross cache is one of the decoder0 outputs
        // freed above.
        wh_free(alloc, w->cross_caches[i].input_name);
    }
    for (u32 i = 0; i < NN_WHISPER_MAX_SCRATCH; i++) wh_free(alloc, w->scratch[i]);
    wh_free(alloc, w->committed.data);
    wh_free(alloc, w->pass_text.data);
    wh_free(alloc, w->display.data);
    wh_free(alloc, w);
}

static void wh_clear_stats(NnWhisper* w) {
    memset(&w->stats, 0, sizeof w->stats);
    // wh_account compares this pointer by address, so the first tick is recorded even if it
    // measures 0 ms.
    w->stats.slowest_state = NN_WHISPER_NO_TICK;
}

NnWhisper* nn_whisper_create(const NnWhisperDesc* desc) {
    QV_ASSERT_MSG(desc && desc->encoder && desc->decoder0 && desc->decoder && desc->filters && desc->vocab &&
                      desc->alloc,
                  NN_WHISPER_MSG_CREATE_CONTRACT);
    Allocator* alloc = desc->alloc;
    NnWhisper* w = (NnWhisper*)alloc->alloc(alloc->user, sizeof(NnWhisper), 16, 1);
    w->alloc = alloc;
    const NnMelFilterBankBlobAsset* fb = desc->filters;
    const f32* weights = (const f32*)blob_ptr_get(&fb->weights, "f32", reflect_type_hash("f32"), sizeof(f32));
    const u32 weight_count = weights ? blob_ptr_count(&fb->weights) : 0;
    // The spectrogram reads 80 x 201 = 16080 weights without further checks, so any other shape is
    // refused here. Nothing but the pipeline itself has been allocated yet, so freeing that is
    // enough.
    if (fb->channels != NN_MEL_CHANNELS || fb->bins != NN_MEL_BINS || weight_count != NN_MEL_CHANNELS * NN_MEL_BINS) {
        QV_ERROR("nn", NN_WHISPER_MSG_FILTERBANK, fb->channels, fb->bins, weight_count, NN_MEL_CHANNELS, NN_MEL_BINS);
        wh_free(alloc, w);
        return nullptr;
    }
    // The weights are borrowed, so the filterbank asset must outlive the pipeline.
    w->mel = nn_mel_create(weights, alloc);
    w->mel_out = (f32*)wh_alloc(w, NN_WHISPER_MEL_BYTES);
    w->audio = (f32*)wh_alloc(w, NN_WHISPER_WINDOW * 4ull);
    const NnContextDesc ed = {desc->encoder, desc->encoder_bytes, alloc};
    const NnContextDesc d0 = {desc->decoder0, desc->decoder0_bytes, alloc};
    w->encoder = nn_context_create(&ed);
    w->decoder0 = w->encoder ? nn_context_create(&d0) : nullptr;
    if (w->decoder0) {
        const NnGenDesc gd = {desc->decoder, desc->decoder_bytes, alloc, 0, nullptr, 0};
        w->decoder = nn_gen_context_create(&gd);
    }
    // Each context is created only if the one before it succeeded, so this one test covers all
    // three.
    if (!w->decoder) {
        nn_whisper_destroy(w);
        return nullptr;
    }
    w->encode_hook = desc->encode_hook;
    nn_gen_set_matmul_hook(w->decoder, &desc->matmul_hook);
    w->decoder_plan = desc->decoder;
    w->t_max = nn_gen_t_max(w->decoder);
    const u32 logits_bytes = nn_gen_binding_bytes(w->decoder, "logits", 0);
    // The vocabulary size comes from the decoder's logits, at four bytes a value, and the
    // vocabulary has to attach to exactly that size.
    w->n_vocab = logits_bytes / 4;
    if (w->n_vocab == 0 || !nn_whisper_attach_vocab(w, desc->vocab, w->n_vocab)) {
        nn_whisper_destroy(w);
        return nullptr;
    }
    w->logits = (f32*)wh_alloc(w, 4ull * w->n_vocab);
    // The default matches the room test in wh_next_step: with a t_max of 448 it allows 446 tokens.
    // A t_max of 2 or less gives 0.
    const u32 wanted = desc->max_tokens ? desc->max_tokens : (w->t_max > 2 ? w->t_max - 2 : 0);
    w->max_tokens = wanted < NN_WHISPER_MAX_TOKENS ? wanted : NN_WHISPER_MAX_TOKENS;
    sb_create(&w->committed, 512, alloc);
    sb_create(&w->pass_text, 512, alloc);
    sb_create(&w->display, 512, alloc);
    wh_clear_stats(w);
    w->state = NN_WHISPER_IDLE;
    return w;
}

// ---------------------------------------------------------------------------
// Audio

// What every audio call resets of the pass: tokens, text, caches, steps and the stats.
static void wh_reset_pass(NnWhisper* w) {
    nn_whisper_begin_pass(w);
    w->steps = 0;
    w->toggle = 0;
    w->self_count = 0;
    w->cross_count = 0;
    w->prepared = 0;
    wh_clear_stats(w);
}

static b32 wh_start_spectrogram(NnWhisper* w) {
    // Passes the full window, silence included, so every pass computes all frames and replaces a
    // spectrogram still under way.
    if (!nn_mel_set_audio(w->mel, w->audio, NN_WHISPER_WINDOW, w->mel_out)) {
        w->state = NN_WHISPER_FAILED;
        return 0;
    }
    w->state = NN_WHISPER_SPECTROGRAM;
    return 1;
}

// Keeps the first window's worth of a longer clip. A null pointer with a count of 0 is accepted
// and gives silence.
b32 nn_whisper_set_audio(NnWhisper* w, const f32* samples, u32 count) {
    if (!w || (!samples && count)) return 0;
    const u32 n = count < NN_WHISPER_WINDOW ? count : NN_WHISPER_WINDOW;
    memset(w->audio, 0, NN_WHISPER_WINDOW * 4ull);
    if (n) memcpy(w->audio, samples, n * 4ull);
    w->samples = n;
    wh_reset_pass(w);
    nn_whisper_clear_commits(w);
    w->streaming = 0;
    return wh_start_spectrogram(w);
}

// Leaves old samples behind the new end, which the caller has to overwrite or clear.
static void wh_drop_front(NnWhisper* w, u32 drop) {
    if (drop > w->samples) drop = w->samples;
    memmove(w->audio, w->audio + drop, (u64)(w->samples - drop) * 4);
    w->samples -= drop;
}

b32 nn_whisper_push_audio(NnWhisper* w, const f32* samples, u32 count) {
    if (!w || !samples || count == 0 || count >= NN_WHISPER_WINDOW) return 0;
    if ((u64)w->samples + count > NN_WHISPER_WINDOW) {
        // The trim point is tried first when the new samples do not fit. Only a cut made there
        // resets these three fields; the plain drop below leaves them alone.
        const u32 trim = nn_whisper_trim_samples(w);
        if (trim > 0) {
            wh_drop_front(w, trim);
            w->prev_count = 0;
            w->stable = 0;
            w->commit_index = 0;
        }
    }
    // Drops just what is still too much: with room for 10 samples and 160 arriving, the oldest 150
    // go. As count is below the window size, this never asks for more than is held.
    if ((u64)w->samples + count > NN_WHISPER_WINDOW) wh_drop_front(w, w->samples + count - NN_WHISPER_WINDOW);
    memcpy(w->audio + w->samples, samples, count * 4ull);
    w->samples += count;
    memset(w->audio + w->samples, 0, (u64)(NN_WHISPER_WINDOW - w->samples) * 4);
    if (!wh_start_spectrogram(w)) return 0;
    // Must be tested before the flag is set below: the first push after a whole-window call clears
    // the commits, later pushes keep them.
    if (!w->streaming) nn_whisper_clear_commits(w);
    wh_reset_pass(w);
    w->state = NN_WHISPER_SPECTROGRAM;
    w->streaming = 1;
    return 1;
}

// Stops the machine and gives up a prepared step, but keeps audio, text and buffers. Ticks then
// return 2 until new audio arrives.
void nn_whisper_reset(NnWhisper* w) {
    if (!w) return;
    w->state = NN_WHISPER_IDLE;
    w->prepared = 0;
}

// ---------------------------------------------------------------------------
// Stage transitions

// Binds every non-empty output of the plan (up to capacity) to a pipeline buffer, reusing one of
// the right size. The number bound, 0 when a bind fails.
static u32 wh_bind_outputs(NnWhisper* w, NnContext* ctx, NnWhisperOutput* entries, u32 capacity) {
    u32 count = 0;
    const BlobPtr* list = &ctx->plan->outputs;
    const NnIoBinding* b =
        (const NnIoBinding*)blob_ptr_get(list, "NnIoBinding", reflect_type_hash("NnIoBinding"), sizeof(NnIoBinding));
    const u32 n = blob_ptr_count(list);
    for (u32 i = 0; i < n && count < capacity; i++) {
        const u32 bytes = ctx->tensors[b[i].tensor].bytes;
        // Empty outputs take no entry, so the used entries stay dense and can be searched up to
        // the count.
        if (bytes == 0) continue;
        NnWhisperOutput* e = &entries[count];
        e->name = blob_string_get(&b[i].name);
        // A buffer of another size is replaced in its entry. On a failed bind the buffers stay in
        // the entries, where destruction finds them.
        if (!e->buffer || e->bytes != bytes) {
            wh_free(w->alloc, e->buffer);
            e->buffer = wh_alloc(w, bytes);
            e->bytes = bytes;
        }
        if (!nn_bind(ctx, list, e->name, e->buffer, bytes)) return 0;
        count++;
    }
    return count;
}

static const NnWhisperOutput* wh_find(const NnWhisperOutput* entries, u32 count, const char* name) {
    for (u32 i = 0; i < count; i++) {
        if (strcmp(entries[i].name, name) == 0) return &entries[i];
    }
    return nullptr;
}

static void wh_begin_encoding(NnWhisper* w) {
    // Failure is set first, so every early return leaves the machine failed; only the last line
    // overrides it. wh_begin_priming works in the same way.
    w->state = NN_WHISPER_FAILED;
    if (!nn_bind_input(w->encoder, "input_features", w->mel_out, NN_WHISPER_MEL_BYTES)) return;
    w->encoder_output_count = wh_bind_outputs(w, w->encoder, w->encoder_outputs, NN_WHISPER_MAX_ENCODER_OUTPUTS);
    if (w->encoder_output_count == 0) return;
    const NnWhisperOutput* hidden = wh_find(w->encoder_outputs, w->encoder_output_count, "last_hidden_state");
    // A missing hidden state does not fail here: the encode hook or the start of priming refuses
    // it later.
    w->hidden = hidden ? hidden->buffer : nullptr;
    w->hidden_bytes = hidden ? hidden->bytes : 0;
    // With a hook the encoder context is bound but not started, since the hook fills the hidden
    // state itself.
    if (w->encode_hook.fn || nn_run_begin(w->encoder)) w->state = NN_WHISPER_ENCODING;
}

static void wh_begin_priming(NnWhisper* w) {
    w->state = NN_WHISPER_FAILED;
    if (!w->hidden) return;
    NnContext* d0 = w->decoder0;
    const u32 id_bytes = nn_binding_bytes(d0, "input_ids", 1);
    if (id_bytes != 4 && id_bytes != 8) return;
    // The token sits in the pipeline and not on the stack, so the bound address stays valid over
    // the ticks that follow. Clearing all of it first leaves no old bytes behind a 4-byte id.
    w->token_word = 0;
    if (id_bytes == 4) {
        const i32 v = NN_TOKEN_SOT;
        memcpy(&w->token_word, &v, 4);
    } else {
        const i64 v = NN_TOKEN_SOT;
        memcpy(&w->token_word, &v, 8);
    }
    if (!nn_bind_input(d0, "input_ids", &w->token_word, id_bytes)) return;
    if (!nn_bind_input(d0, "encoder_hidden_states", w->hidden, w->hidden_bytes)) return;
    w->decoder0_output_count = wh_bind_outputs(w, d0, w->decoder0_outputs, NN_WHISPER_MAX_DECODER0_OUTPUTS);
    if (w->decoder0_output_count == 0) return;
    if (nn_run_begin(d0)) w->state = NN_WHISPER_PRIMING;
}

// "past_key_values" followed by the output name from its first dot on.
static char* wh_cache_input_name(NnWhisper* w, char* previous, const char* output_name) {
    static const char head[] = "past_key_values";
    // Skips the seven letters of "present" and keeps the dot, so "present.0.decoder.key" becomes
    // "past_key_values.0.decoder.key". The caller has already checked the prefix.
    const char* tail = output_name + 7;
    const u64 tail_len = strlen(tail);
    const u64 bytes = sizeof(head) - 1 + tail_len + 1;
    wh_free(w->alloc, previous);
    char* name = (char*)wh_alloc(w, bytes);
    memcpy(name, head, sizeof(head) - 1);
    memcpy(name + sizeof(head) - 1, tail, tail_len + 1);
    return name;
}

// Sorts the outputs of decoder0 into logits, cross caches and self caches, then sets up the state
// from which the first decoder step starts.
static b32 wh_collect_caches(NnWhisper* w) {
    w->decoder0_logits = nullptr;
    w->self_count = 0;
    w->cross_count = 0;
    for (u32 i = 0; i < w->decoder0_output_count; i++) {
        const NnWhisperOutput* o = &w->decoder0_outputs[i];
        if (strcmp(o->name, "logits") == 0) {
            w->decoder0_logits = o->buffer;
            w->decoder0_logits_bytes = o->bytes;
            continue;
        }
        if (strlen(o->name) <= 8 || strncmp(o->name, "present.", 8) != 0) continue;
        if (strstr(o->name, ".encoder.")) {
            if (w->cross_count == NN_WHISPER_MAX_CACHES) return 0;
            // Cross caches are not copied: the steps only read them, so each entry points at
            // decoder0's own buffer.
            NnWhisperCrossCache* c = &w->cross_caches[w->cross_count++];
            c->input_name = wh_cache_input_name(w, c->input_name, o->name);
            c->buffer = o->buffer;
            c->bytes = o->bytes;
            continue;
        }
        if (w->self_count == NN_WHISPER_MAX_CACHES) return 0;
        NnWhisperSelfCache* s = &w->self_caches[w->self_count++];
        s->input_name = wh_cache_input_name(w, s->input_name, o->name);
        s->output_name = o->name;
        if (!w->primed || !s->a) {
            // decoder0 ran one token, so its output holds one position, and the buffer needs t_max
            // of them: 5120 bytes with a t_max of 448 make 2293760. Once primed, later passes
            // reuse both buffers.
            const u64 bytes = (u64)w->t_max * (o->bytes / 4) * 4;
            wh_free(w->alloc, s->a);
            wh_free(w->alloc, s->b);
            s->a = wh_alloc(w, bytes);
            s->b = wh_alloc(w, bytes);
        }
        s->bytes = o->bytes;
        // The first position goes into a because toggle is 0 at the start of a pass, and the first
        // step then reads a and writes b.
        memcpy(s->a, o->buffer, o->bytes);
    }
    // Each self cache needs a cross cache beside it, so unequal counts mean that the outputs of
    // decoder0 do not fit this pipeline.
    if (!w->decoder0_logits || w->self_count == 0 || w->self_count != w->cross_count) {
        QV_ERROR("nn", NN_WHISPER_MSG_DECODER0, w->self_count, w->cross_count, w->decoder0_logits ? "" : "out");
        return 0;
    }
    // Never read past decoder0's logits: ids it has no logit for stay masked.
    const u32 have = w->decoder0_logits_bytes / 4 < w->n_vocab ? w->decoder0_logits_bytes / 4 : w->n_vocab;
    memcpy(w->logits, w->decoder0_logits, 4ull * have);
    for (u32 i = have; i < w->n_vocab; i++) w->logits[i] = NN_LOGIT_MASKED;
    w->primed = 1;
    return 1;
}

// Specialises and binds the next decoder step after choosing its token.
static u32 wh_prepare_step(NnWhisper* w) {
    NnGenContext* g = w->decoder;
    // The first length counts the positions already cached: one from decoder0 and one for each
    // finished step. The second is the single new token.
    const NnGenSymbols syms = {{w->steps + 1, 1, NN_WHISPER_ENCODER_POSITIONS}};
    // Comes before the size queries below, because the cache sizes grow with the step.
    if (!nn_gen_specialize(g, &syms)) return NN_WHISPER_STEP_FAILED;
    const u32 count_before = w->count;
    // Reads the logits of the previous run, which this step overwrites once it executes. If the
    // count has not grown, no token was added and the pass ends as it does at the end of text.
    const i64 token = nn_whisper_choose_token(w);
    if (token == NN_TOKEN_EOT || w->count == count_before) return NN_WHISPER_STEP_END;
    const u32 id_bytes = nn_gen_binding_bytes(g, "input_ids", 1);
    if (id_bytes != 4 && id_bytes != 8) return NN_WHISPER_STEP_FAILED;
    w->token_word = 0;
    if (id_bytes == 4) {
        const i32 v = (i32)token;
        memcpy(&w->token_word, &v, 4);
    } else {
        memcpy(&w->token_word, &token, 8);
    }
    if (!nn_gen_bind_input(g, "input_ids", &w->token_word, id_bytes)) return NN_WHISPER_STEP_FAILED;
    for (u32 i = 0; i < w->cross_count; i++) {
        const NnWhisperCrossCache* c = &w->cross_caches[i];
        if (!nn_gen_bind_input(g, c->input_name, c->buffer, c->bytes)) return NN_WHISPER_STEP_FAILED;
    }
    for (u32 i = 0; i < w->self_count; i++) {
        const NnWhisperSelfCache* s = &w->self_caches[i];
        const u32 in_bytes = nn_gen_binding_bytes(g, s->input_name, 1);
        const u32 out_bytes = nn_gen_binding_bytes(g, s->output_name, 0);
        if (!in_bytes || !out_bytes) return NN_WHISPER_STEP_FAILED;
        // A step reads the past from one buffer and writes the longer cache to the other, so input
        // and output never share memory. wh_finish_step swaps their roles.
        void* past = w->toggle ? s->b : s->a;
        void* next = w->toggle ? s->a : s->b;
        if (!nn_gen_bind_input(g, s->input_name, past, in_bytes) || !nn_gen_bind_output(g, s->output_name, next, out_bytes))
            return NN_WHISPER_STEP_FAILED;
    }
    const u32 logits_bytes = nn_gen_binding_bytes(g, "logits", 0);
    if (!logits_bytes || !nn_gen_bind_output(g, "logits", w->logits, logits_bytes)) return NN_WHISPER_STEP_FAILED;
    const BlobPtr* list = &w->decoder_plan->outputs;
    const NnIoBinding* b =
        (const NnIoBinding*)blob_ptr_get(list, "NnIoBinding", reflect_type_hash("NnIoBinding"), sizeof(NnIoBinding));
    const u32 n = blob_ptr_count(list);
    // Outputs that are neither logits nor caches still need somewhere to go, though nothing here
    // reads them. Their scratch buffers only grow, so a smaller later step reuses them.
    u32 k = 0;
    for (u32 i = 0; i < n; i++) {
        const char* name = blob_string_get(&b[i].name);
        if (strcmp(name, "logits") == 0) continue;
        b32 is_cache = 0;
        for (u32 s = 0; s < w->self_count && !is_cache; s++) is_cache = strcmp(name, w->self_caches[s].output_name) == 0;
        if (is_cache) continue;
        const u32 bytes = nn_gen_binding_bytes(g, name, 0);
        if (bytes == 0) continue;
        if (k == NN_WHISPER_MAX_SCRATCH) break;  // left unbound: the begin check refuses the step
        if (w->scratch_bytes[k] < bytes) {
            wh_free(w->alloc, w->scratch[k]);
            w->scratch[k] = wh_alloc(w, bytes);
            w->scratch_bytes[k] = bytes;
        }
        if (!nn_gen_bind_output(g, name, w->scratch[k], bytes)) return NN_WHISPER_STEP_FAILED;
        k++;
    }
    return nn_gen_step_begin(g) ? NN_WHISPER_STEP_READY : NN_WHISPER_STEP_FAILED;
}

// Prepares the next step, or ends the pass: done when the text, the token cap or t_max ends it,
// failed when the step could not be prepared (the text so far is kept either way).
static b32 wh_next_step(NnWhisper* w) {
    u32 r = NN_WHISPER_STEP_END;
    // With a t_max of 448 the last step starts at steps = 445, reads 446 positions and writes 447.
    // If either limit is reached, r keeps its end value and the pass counts as done.
    if (w->steps + 2 < w->t_max && w->count < w->max_tokens) r = wh_prepare_step(w);
    if (r == NN_WHISPER_STEP_READY) {
        w->prepared = 1;
        return 1;
    }
    nn_whisper_commit_text(w);
    w->state = r == NN_WHISPER_STEP_FAILED ? NN_WHISPER_FAILED : NN_WHISPER_DONE;
    return 0;
}

static void wh_finish_step(NnWhisper* w) {
    // The cache just written becomes the past of the next step. Clearing prepared makes the next
    // tick choose a new token.
    w->toggle ^= 1u;
    w->steps++;
    w->prepared = 0;
}

static u32 wh_result(const NnWhisper* w) {
    if (w->state == NN_WHISPER_DONE) return 1;
    if (w->state == NN_WHISPER_IDLE || w->state >= NN_WHISPER_FAILED) return 2;
    return 0;
}

// Takes the result codes of the encoder and the hook alike: 2 fails, 1 moves on, and 0 leaves the
// state so that the next tick continues.
static void wh_encoder_result(NnWhisper* w, u32 r) {
    if (r == 2) {
        w->state = NN_WHISPER_FAILED;
    } else if (r == 1) {
        wh_begin_priming(w);
    }
}

static u32 wh_run_encode_hook(NnWhisper* w) {
    if (!w->hidden) return 2;
    // Hands over the hidden-state buffer directly, so the hook's output lands where priming binds
    // its input. A return of 0 means the hook is called again on the next tick.
    return w->encode_hook.fn(w->encode_hook.user, w->mel_out, NN_WHISPER_MEL_BYTES, w->hidden, w->hidden_bytes);
}

// One single-lane step of the machine.
static u32 wh_step(NnWhisper* w, u32 max_ops) {
    switch (w->state) {
        case NN_WHISPER_SPECTROGRAM: {
            // In this stage the budget counts frames, not operations. A result of 2 means that no
            // job is active, which is a failure here.
            const u32 r = nn_mel_tick(w->mel, max_ops);
            if (r == 1) wh_begin_encoding(w);
            if (r == 2) w->state = NN_WHISPER_FAILED;
            return w->state == NN_WHISPER_FAILED ? 2 : 0;
        }
        case NN_WHISPER_ENCODING:
            wh_encoder_result(w, w->encode_hook.fn ? wh_run_encode_hook(w) : nn_run_tick(w->encoder, max_ops));
            return w->state == NN_WHISPER_FAILED ? 2 : 0;
        case NN_WHISPER_PRIMING: {
            const u32 r = nn_run_tick(w->decoder0, max_ops);
            if (r == 2) w->state = NN_WHISPER_FAILED;
            // Collecting the caches waits for a tick of its own, so the copying is not added to
            // the last priming tick.
            if (r == 1) w->state = NN_WHISPER_PRIMED;
            return 0;
        }
        case NN_WHISPER_PRIMED:
            w->state = wh_collect_caches(w) ? NN_WHISPER_DECODING : NN_WHISPER_FAILED;
            return w->state == NN_WHISPER_FAILED ? 2 : 0;
        case NN_WHISPER_DECODING:
            // Preparing a step and running its first operations share one tick. When the pass ends
            // instead, the result tells done from failed.
            if (!w->prepared && !wh_next_step(w)) return wh_result(w);
            // A prepared step with nothing left to run could never finish, so it fails rather than
            // ticking forever.
            if (!nn_gen_steps_left(w->decoder)) {
                w->state = NN_WHISPER_FAILED;
                return 2;
            }
            if (nn_gen_step_tick(w->decoder, max_ops) == 1) wh_finish_step(w);
            return 0;
        case NN_WHISPER_DONE:
            return 1;
        default:
            return 2;
    }
}

// ---------------------------------------------------------------------------
// Time accounting

static i32 wh_stat_index(u32 state) {
    switch (state) {
        case NN_WHISPER_SPECTROGRAM:
            return 0;
        case NN_WHISPER_ENCODING:
            return 1;
        case NN_WHISPER_PRIMING:
        case NN_WHISPER_PRIMED:
            return 2;
        case NN_WHISPER_DECODING:
            return 3;
        default:
            // States without a slot of their own add to the total time only.
            return -1;
    }
}

// The caller passes the state from before the step, because the step may already have moved the
// machine on.
static void wh_account(NnWhisper* w, u32 state, u64 t0) {
    const f64 ms = os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0));
    NnWhisperStats* s = &w->stats;
    s->total_ms += ms;
    const i32 k = wh_stat_index(state);
    if (k >= 0) {
        s->state_ms[k] += ms;
        s->state_ticks[k]++;
    }
    if (ms > s->slowest_ms || s->slowest_state == NN_WHISPER_NO_TICK) {
        s->slowest_ms = ms;
        s->slowest_state = nn_whisper_state_name(state);
    }
}

// The kind of the op the tick starts with, for the per-op tables; NN_OP_COUNT when none.
static u32 wh_profiled_kind(const NnWhisper* w, b32* decoder) {
    u32 index = 0, is_decoder = 0;
    // The flag is written only when an operation is found, so the caller has to initialise it.
    if (!nn_whisper_current_op(w, w->state, &index, &is_decoder)) return NN_OP_COUNT;
    *decoder = is_decoder;
    return is_decoder ? nn_gen_ops(w->decoder)[index].kind : w->encoder->ops[index].kind;
}

static u32 wh_tick_lane0(NnWhisper* w, u32 max_ops) {
    const u32 state = w->state;
    b32 decoder = 0;
    // Must be read before the step moves the cursor. A decoding tick that still has to prepare its
    // step finds no operation here and stays out of the per-operation tables.
    const u32 kind = wh_profiled_kind(w, &decoder);
    const u64 t0 = os_time_ns();
    const u32 r = wh_step(w, max_ops);
    wh_account(w, state, t0);
    // The whole tick is charged to the kind of its first operation, so the figures are exact per
    // operation only with a budget of 1.
    if (kind < NN_OP_COUNT) {
        const f64 ms = os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0));
        if (decoder) {
            w->stats.decoder_op_ms[kind] += ms;
            w->stats.decoder_op_count[kind]++;
        } else {
            w->stats.encoder_op_ms[kind] += ms;
            w->stats.encoder_op_count[kind]++;
        }
    }
    return r;
}

u32 nn_whisper_tick(NnWhisper* w, u32 max_ops) {
    if (!w) return 2;
    QV_ASSERT_MSG(max_ops != 0, NN_WHISPER_MSG_TICK_ZERO);
    return wh_tick_lane0(w, max_ops);
}

// All lanes must call this together with the same budget, since each of them has to reach the same
// synchronisation points.
u32 nn_whisper_tick_spmd(NnWhisper* w, u32 max_ops) {
    QV_ASSERT_MSG(max_ops != 0, NN_WHISPER_MSG_TICK_SPMD_ZERO);
    if (!w) return 2;
    ThreadContext* tc = tctx_get();
    const u32 lane = tc ? tc->lane : 0;
    const u32 lanes = tc ? tc->lane_count : 1;
    if (lanes < 2) return nn_whisper_tick(w, max_ops);
    if (lane == 0) {
        u32 mode = NN_WHISPER_MODE_LANE0;
        if (w->state == NN_WHISPER_SPECTROGRAM) mode = NN_WHISPER_MODE_MEL;
        if (w->state == NN_WHISPER_ENCODING) mode = NN_WHISPER_MODE_ENCODE;
        // The shared step runs whole, so it is chosen only if the budget covers every operation; a
        // smaller budget falls back to lane 0 alone.
        if (w->state == NN_WHISPER_DECODING && max_ops >= nn_gen_op_count(w->decoder)) mode = NN_WHISPER_MODE_STEP;
        w->lane_mode = mode;
    }
    lane_sync(tc, __FILE__, __LINE__);
    // Read after the synchronisation, so every lane takes the branch that lane 0 chose, even if
    // lane 0 changes the state later in the tick.
    const u32 mode = w->lane_mode;
    const u32 state = w->state;
    const u64 t0 = os_time_ns();
    if (mode == NN_WHISPER_MODE_MEL) {
        // The budget is scaled up for frames: 8 on 4 lanes gives 128 frames, or 32 for each lane.
        const u32 r = nn_mel_tick_spmd(w->mel, max_ops * lanes * 4);
        lane_sync(tc, __FILE__, __LINE__);
        if (lane == 0) {
            wh_account(w, state, t0);
            if (r == 2) w->state = NN_WHISPER_FAILED;
            if (r == 1) wh_begin_encoding(w);
        }
    } else if (mode == NN_WHISPER_MODE_ENCODE) {
        u32 r = 0;
        if (w->encode_hook.fn) {
            // The hook runs on lane 0 only; the other lanes wait at the next synchronisation and
            // their r is not used.
            if (lane == 0) r = wh_run_encode_hook(w);
        } else {
            r = nn_run_tick_spmd(w->encoder, max_ops);
        }
        lane_sync(tc, __FILE__, __LINE__);
        if (lane == 0) {
            wh_account(w, state, t0);
            wh_encoder_result(w, r);
        }
    } else if (mode == NN_WHISPER_MODE_STEP) {
        if (lane == 0 && !w->prepared) wh_next_step(w);
        // Lane 0 may have prepared a step or ended the pass. The others wait here so that all
        // lanes enter the shared step or none does.
        lane_sync(tc, __FILE__, __LINE__);
        if (w->prepared) {
            nn_gen_step_spmd(w->decoder);
            if (lane == 0) wh_finish_step(w);
        }
        // Names the state directly, as preparing the step may have moved the machine to done or
        // failed. This path does not feed the per-operation tables.
        if (lane == 0) wh_account(w, NN_WHISPER_DECODING, t0);
    } else if (lane == 0) {
        wh_tick_lane0(w, max_ops);
    }
    // Lane 0's last changes must be in place before every lane derives its result from the state.
    lane_sync(tc, __FILE__, __LINE__);
    return wh_result(w);
}

// ---------------------------------------------------------------------------
// Accessors

f32 nn_whisper_progress(const NnWhisper* w) {
    if (!w) return 0.0f;
    switch (w->state) {
        case NN_WHISPER_IDLE:
            return 0.0f;
        case NN_WHISPER_SPECTROGRAM:
            // The spectrogram fills the first half: 1500 finished frames of 3000 give 0.25.
            return (f32)(NN_MEL_FRAMES - nn_mel_frames_left(w->mel)) / 6000.0f;
        case NN_WHISPER_ENCODING:
            return 0.6f;
        case NN_WHISPER_PRIMING:
        case NN_WHISPER_PRIMED:
            return 0.7f;
        case NN_WHISPER_DECODING:
            // Decoding covers the last quarter by the share of the token cap: 50 of 200 tokens
            // give 0.8125. A pass that ends early jumps from here to 1.
            return 0.75f + 0.25f * (f32)w->count / (f32)(w->max_tokens ? w->max_tokens : 1);
        default:
            return 1.0f;
    }
}

const NnWhisperStats* nn_whisper_stats(const NnWhisper* w) { return w ? &w->stats : nullptr; }

// The index refers to the decoder's operations if the flag is set and to the encoder's otherwise.
// Both outputs may be null, and the index stays untouched when the result is 0.
b32 nn_whisper_current_op(const NnWhisper* w, u32 state, u32* out_index, u32* out_is_decoder) {
    if (out_is_decoder) *out_is_decoder = 0;
    if (!w) return 0;
    if (state == NN_WHISPER_ENCODING && !w->encode_hook.fn && nn_run_remaining(w->encoder)) {
        if (out_index) *out_index = w->encoder->cursor;
        return 1;
    }
    if (state == NN_WHISPER_DECODING && w->prepared && nn_gen_steps_left(w->decoder)) {
        if (out_index) *out_index = w->decoder->cursor;
        if (out_is_decoder) *out_is_decoder = 1;
        return 1;
    }
    return 0;
}
