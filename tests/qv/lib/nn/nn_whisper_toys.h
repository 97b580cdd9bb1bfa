// Toy speech-to-text plans for the pipeline tests and benchmarks: an encoder to 1500 x 4, a first
// decoder step and a decoder with one self and one cross cache whose logits are -|i - table[token]|,
// so that greedy choices follow a script; a vocabulary with a few texts and a flat filterbank.
#pragma once

#include <map>

#include "qv/src/lib/nn/nn_whisper.h"
#include "tests/qv/lib/nn/nn_plan_writer.h"

// Builds in memory everything nn_whisper_create takes here: three plans, a vocabulary blob and a
// filter blob. A token script becomes a lookup table stored as a weight in both decoders, so the
// highest logit after a scripted token is the scripted successor. The fixture at the end owns the
// parts and hands the pipeline raw pointers to them, so they must outlive it. The order is build
// the parts, fill the description, create, tick with run, then read the text.
extern const TypeRecord reflect_type_NnMelFilterBankBlobAsset;
extern const TypeRecord reflect_type_NnTokenVocabBlobAsset;

constexpr u32 kWhisperVocab = 51864;

// A finished data blob, 16-byte aligned.
struct NnBlob {
    // The heap buffer keeps its address when an NnBlob is moved, while a copy gets a buffer of its
    // own. A pointer from as() belongs to the object it was taken from.
    std::vector<u64> storage;
    u32 size = 0;
    template <typename T>
    const T* as() const {
        return (const T*)storage.data();
    }
};

// Ends the builder as well as copying it out, so the caller cannot go on using bb afterwards.
inline NnBlob nn_blob_finish(BlobBuilder* bb) {
    NnBlob out;
    out.size = bb->size;
    // Rounds up to whole 8-byte words and adds a spare one: 20 bytes give 3 + 1 = 4 words. Even
    // size 0 leaves a buffer to point at.
    out.storage.resize((bb->size + 7) / 8 + 1);
    blob_builder_finish_into(bb, out.storage.data());
    blob_builder_end(bb);
    return out;
}

inline NnBlob nn_toy_filters(u32 channels = NN_MEL_CHANNELS, u32 bins = NN_MEL_BINS) {
    // Opened before the builder and still alive while the return expression runs nn_blob_finish,
    // since locals are destroyed after the result is built.
    TestLaneScope lane;
    BlobBuilder bb = blob_builder_begin(0);
    u32 pos = 0;
    auto* root = (NnMelFilterBankBlobAsset*)blob_builder_alloc_pos(&bb, sizeof(NnMelFilterBankBlobAsset), 8, &pos);
    root->channels = channels;
    root->bins = bins;
    f32* w = (f32*)blob_builder_alloc_array(&bb, &root->weights, 4, 4, reflect_type_hash("f32"), channels * bins);
    // The weights repeat 0, 0.001 up to 0.006 and start again at index 7, so none is negative.
    for (u32 i = 0; i < channels * bins; i++) w[i] = 0.001f * (f32)(i % 7);
    blob_header_init(&bb, &root->header, &reflect_type_NnMelFilterBankBlobAsset);
    return nn_blob_finish(&bb);
}

// `count` tokens, token t's text from `texts` (empty otherwise); the offsets as given when set.
inline NnBlob nn_toy_vocab(u32 count, const std::map<u32, std::string>& texts,
                           const std::vector<u32>* raw_offsets = nullptr, u32 raw_bytes = 0) {
    TestLaneScope lane;
    std::vector<u32> offsets;
    std::string data;
    // Raw offsets replace both count and texts, which are then ignored. The data length comes from
    // raw_bytes alone, so offsets and data can be made to disagree.
    if (raw_offsets) {
        offsets = *raw_offsets;
        data.assign(raw_bytes, 'x');
    } else {
        // Builds count + 1 offsets, where token t spans offsets[t] to offsets[t + 1]. With count 3
        // and " a" for token 1 they are 0, 0, 2, 2. Texts for tokens at or above count are
        // dropped.
        for (u32 t = 0; t < count; t++) {
            offsets.push_back((u32)data.size());
            auto it = texts.find(t);
            if (it != texts.end()) data += it->second;
        }
        offsets.push_back((u32)data.size());
    }
    BlobBuilder bb = blob_builder_begin(0);
    u32 pos = 0;
    auto* root = (NnTokenVocabBlobAsset*)blob_builder_alloc_pos(&bb, sizeof(NnTokenVocabBlobAsset), 8, &pos);
    u32* o = (u32*)blob_builder_alloc_array(&bb, &root->offsets, 4, 4, reflect_type_hash("u32"), (u32)offsets.size());
    memcpy(o, offsets.data(), offsets.size() * 4);
    // Without any text no data array is allocated, and the root's data field stays as the builder
    // left it.
    if (!data.empty()) {
        u8* d = (u8*)blob_builder_alloc_array(&bb, &root->data, 1, 1, reflect_type_hash("u8"), (u32)data.size());
        memcpy(d, data.data(), data.size());
    }
    blob_header_init(&bb, &root->header, &reflect_type_NnTokenVocabBlobAsset);
    return nn_blob_finish(&bb);
}

// The script: start of transcript -> 0.00 s -> " Hello" -> " world" -> "!" -> end of text.
inline std::map<u32, u32> nn_toy_script() {
    return {{NN_TOKEN_SOT, NN_TOKEN_TS}, {NN_TOKEN_TS, 1000}, {1000, 2000}, {2000, 3000}, {3000, NN_TOKEN_EOT}};
}

// The leading spaces belong to the token texts, so joining the three gives " Hello world!".
inline std::map<u32, std::string> nn_toy_texts() { return {{1000, " Hello"}, {2000, " world"}, {3000, "!"}}; }

// logits = -|iota - table[ids]| (table as given, end of text elsewhere).
// ids NN_NONE: the start of transcript is read by position instead of from an id word.
inline u32 nn_toy_logits(NnPlanWriter& w, u32 ids, u32 logits, const std::map<u32, u32>& script, u32 vocab) {
    // Tokens outside the script lead to end of text. For token 1000 the table holds 2000, so logit
    // 2000 is 0, its neighbours are -1 and the maximum is unique. The indices are small enough for
    // f32 to hold exactly.
    std::vector<f32> table(vocab, (f32)NN_TOKEN_EOT), iota(vocab);
    for (const auto& [from, to] : script) {
        // Keys beyond the vocabulary are skipped. A target beyond it is kept, and the highest
        // logit is then the last entry, the one nearest to it.
        if (from < vocab) table[from] = (f32)to;
    }
    for (u32 i = 0; i < vocab; i++) iota[i] = (f32)i;
    const u32 t = w.tensor({1});
    const u32 tw = w.weight(table);
    const u32 iw = w.weight(iota);
    if (ids == NN_NONE) {
        w.op(NN_OP_GATHER, {}, {t}, {1, 1, vocab, NN_TOKEN_SOT, 1}, {tw});
    } else {
        w.op(NN_OP_GATHER, {ids}, {t}, {1, 1, vocab}, {tw});
    }
    // The iota weight takes the place of the first operand, hence NN_NONE in its input slot. The
    // next two operations work in place on the logits.
    w.op(NN_OP_SUB, {NN_NONE, t}, {logits}, {0, 1, 0, 1}, {iw});
    w.op(NN_OP_ABS, {logits}, {logits});
    return w.op(NN_OP_NEG, {logits}, {logits});
}

inline NnPlan nn_toy_encoder() {
    NnPlanWriter w;
    const u32 in = w.input("input_features", {80, 3000});
    const u32 out = w.output("last_hidden_state", {1500, 4});
    // The input has 80 * 3000 = 240000 values and the output 1500 * 4 = 6000, so most of the
    // features cannot reach the encoder's result.
    w.op(NN_OP_COPY, {in}, {out});
    w.op(NN_OP_ABS, {out}, {out});
    w.op(NN_OP_NEG, {out}, {out});
    return w.finish();
}

// Options for the first decoder step. The defaults give ids of 8 bytes, one cache of each sort and
// a logits output. A cache count of 0 leaves out those outputs.
struct NnToyDecoder0 {
    u32 id_bytes = 8;
    u32 self_caches = 1;
    u32 cross_caches = 1;
    bool logits = true;
    u32 vocab = kWhisperVocab;
};

inline NnPlan nn_toy_decoder0(const NnToyDecoder0& o = {}) {
    NnPlanWriter w;
    const u32 ids = w.input("input_ids", {1, 1}, o.id_bytes == 4 ? NN_DTYPE_I32 : NN_DTYPE_I64);
    // Widths other than 4 and 8 keep the I64 type and only have the byte size overwritten, so 2
    // gives an I64 tensor of 2 bytes. The logits then do not read the id.
    if (o.id_bytes != 4 && o.id_bytes != 8) w.tensors[ids].bytes = o.id_bytes;
    const u32 ehs = w.input("encoder_hidden_states", {1500, 4});
    if (o.logits) {
        const u32 logits = w.output("logits", {o.vocab});
        const bool readable = o.id_bytes == 4 || o.id_bytes == 8;
        nn_toy_logits(w, readable ? ids : NN_NONE, logits, nn_toy_script(), o.vocab);
    }
    // A self cache holds one row, for the one token of this step, while a cross cache below keeps
    // all 1500 encoder rows.
    for (u32 i = 0; i < o.self_caches; i++) {
        const std::string name = "present." + std::to_string(i) + ".decoder.key";
        w.op(NN_OP_COPY, {ehs}, {w.output(name.c_str(), {1, 4})});
    }
    for (u32 i = 0; i < o.cross_caches; i++) {
        const std::string name = "present." + std::to_string(i) + ".encoder.key";
        w.op(NN_OP_COPY, {ehs}, {w.output(name.c_str(), {1500, 4})});
    }
    return w.finish();
}

struct NnToyDecoder {
    u32 t_max = 64;
    u32 vocab = kWhisperVocab;
    bool heavy = false;         // an extra output from a 1 x 80 x vocab product (split over the lanes)
    u32 fail_at_past = 0;       // non-zero: specialisation fails from this past on
    std::map<u32, u32> script = nn_toy_script();
};

// One decoder step written for the largest past and shrunk through generated fields. The logits
// depend on the input id alone, not on either cache, so the script holds whatever the caches
// contain.
inline NnPlan nn_toy_decoder(const NnToyDecoder& o = {}) {
    NnPlanWriter w;
    const u32 T = o.t_max;
    const u32 ids = w.input("input_ids", {1, 1}, NN_DTYPE_I64);
    const u32 past = w.input("past_key_values.0.decoder.key", {T, 4});
    const u32 cross = w.input("past_key_values.0.encoder.key", {1500, 4});
    const u32 logits = w.output("logits", {o.vocab});
    const u32 present = w.output("present.0.decoder.key", {T, 4});
    nn_toy_logits(w, ids, logits, o.script, o.vocab);
    const u32 row = w.tensor({1, 4});
    w.op(NN_OP_COPY, {cross}, {row});
    // Appends one row of 4 values to the past. At T = 64 that is 63 * 4 = 252 values followed by
    // 4, which fills the 64 rows of present.
    const u32 concat = w.op(NN_OP_CONCAT, {past, row}, {present}, {(T - 1) * 4, 4});
    // These three fields follow the past length p: 16p bytes of past, 16p + 16 bytes of present
    // and 4p values taken from past. At p = 3 they are 48, 64 and 12.
    w.gen_field(NN_GEN_TARGET_TENSOR, past, NN_GEN_FIELD_BYTES, 16, 0, 0);
    w.gen_field(NN_GEN_TARGET_TENSOR, present, NN_GEN_FIELD_BYTES, 16, 16, 0);
    w.gen_field(NN_GEN_TARGET_OP, concat, 0, 4, 0, 0);
    if (o.heavy) {
        const u32 aux = w.output("aux", {o.vocab});
        // With the default vocabulary this weight has 80 * 51864 = 4149120 values, about 16 MB, so
        // the option makes building the plan slower too.
        const u32 b = w.weight(random_values(80 * o.vocab, -1.0f, 1.0f, 5));
        w.op(NN_OP_MATMUL, {cross}, {aux}, {1, 1, 80, o.vocab, 2}, {b});
    }
    if (o.fail_at_past) {
        // The tensor is declared one row short of the failing past. For 5 it has 4 rows or 64
        // bytes, so a past of 4 just fits and a past of 5 asks for 80.
        const u32 probe = w.tensor({o.fail_at_past - 1, 4});
        w.gen_field(NN_GEN_TARGET_TENSOR, probe, NN_GEN_FIELD_BYTES, 16, 0, 0);
    }
    w.gen_t_max = T;
    return w.finish();
}

// A pipeline over the toys (or the given parts), destroyed with a check that nothing stayed allocated.
struct NnWhisperToy {
    // Declared first and therefore destroyed last, after the plans and blobs.
    CountingAllocator alloc;
    NnPlan encoder = nn_toy_encoder();
    NnPlan decoder0;
    NnPlan decoder;
    NnBlob filters = nn_toy_filters();
    NnBlob vocab = nn_toy_vocab(kWhisperVocab, nn_toy_texts());
    NnWhisperDesc desc{};
    NnWhisper* w = nullptr;

    explicit NnWhisperToy(const NnToyDecoder0& d0 = {}, const NnToyDecoder& d = {}, u32 create_lanes = 0)
        : decoder0(nn_toy_decoder0(d0)), decoder(nn_toy_decoder(d)) {
        fill_desc();
        create(create_lanes);
    }
    // The bool only selects this overload and its value is ignored. w stays null until create is
    // called, which leaves time to change desc. After replacing a plan or blob, call fill_desc
    // again, as desc still points into the old one.
    NnWhisperToy(bool /*deferred*/, const NnToyDecoder0& d0, const NnToyDecoder& d)
        : decoder0(nn_toy_decoder0(d0)), decoder(nn_toy_decoder(d)) {
        fill_desc();
    }
    void fill_desc() {
        // desc points into this object's own members, alloc.iface among them, so the fixture has
        // to stay where it was built.
        desc.encoder = encoder.plan();
        desc.encoder_bytes = encoder.size;
        desc.decoder0 = decoder0.plan();
        desc.decoder0_bytes = decoder0.size;
        desc.decoder = decoder.plan();
        desc.decoder_bytes = decoder.size;
        desc.filters = filters.as<NnMelFilterBankBlobAsset>();
        desc.vocab = vocab.as<NnTokenVocabBlobAsset>();
        desc.alloc = &alloc.iface;
    }
    void create(u32 lanes = 0) {
        if (lanes == 0) {
            TestLaneScope lane;
            w = nn_whisper_create(&desc);
        } else {
            // Every lane enters the callback but only slot 0 creates the pipeline, so w has a
            // single writer.
            run_lanes(lanes, [&](u32 slot) {
                if (slot == 0) w = nn_whisper_create(&desc);
            });
        }
    }
    ~NnWhisperToy() {
        // Runs before the members go, while the plans and blobs still exist, and before the live
        // count is read. w is still null here if creation was deferred and never done.
        nn_whisper_destroy(w);
        EXPECT_EQ(alloc.live, 0);
    }
    // Ticks on one lane until the pipeline is done or failed; returns the last result.
    u32 run(u32 budget, u32* ticks = nullptr) {
        TestLaneScope lane;
        u32 r = 0, n = 0;
        while ((r = nn_whisper_tick(w, budget)) == 0 && n < 1000000) n++;
        // n counts the ticks that returned 0, so the finishing tick is added: done on the third
        // tick means n = 2 and 3 ticks. If the loop stops at its limit instead, run returns 0.
        if (ticks) *ticks = n + 1;
        return r;
    }
    std::string text() const {
        const String s = nn_whisper_text(w);
        // The length is passed on, so the text needs no terminator. A null value becomes the empty
        // string, which relies on len being 0 then.
        return std::string(s.value ? s.value : "", s.len);
    }
};
