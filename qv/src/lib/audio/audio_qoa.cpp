/*
 * Encodes interleaved 16-bit PCM to QOA and decodes it, as whole buffers or frame by frame through
 * QoaReader. Both directions predict each sample from the previous four with an adaptive filter
 * and store only a 3-bit quantised residual, so encoder and decoder must update QoaLms identically
 * or their outputs drift apart. A frame starts with the filter state of its channels, which makes
 * it decodable on its own and lets the reader seek. Data is written as big-endian 64-bit words,
 * and a slice packs a 4-bit scale index with 20 residual codes.
 */
#include "qv/src/lib/audio/audio_qoa.h"

#include <string.h>

#include "qv/src/lib/memory.h"

// A slice stores the index into this table in its top four bits; the value is the step its
// residuals are divided by.
static const i32 qoa_scalefactor[16] = {1, 7, 21, 45, 84, 138, 211, 304, 421, 562, 731, 928, 1157, 1419, 1715, 2048};
// Residual clamped to -8..8 (index + 8) to its 3-bit code.
static const u8 qoa_quant[17] = {7, 7, 7, 5, 5, 3, 3, 1, 0, 0, 2, 2, 4, 4, 6, 6, 6};

struct QoaTables {
    i32 reciprocal[16];
    i32 dequant[16][8];
};

static QoaTables qoa_make_tables() {
    // Code q stands for these multiples of the scale factor, rounded half away from zero.
    static const i32 quarters[8] = {3, -3, 10, -10, 18, -18, 28, -28};
    QoaTables t;
    for (u32 s = 0; s < 16; ++s) {
        const i32 sf = qoa_scalefactor[s];
        // 16.16 fixed-point reciprocal, rounded up: for 7 it is 9363, where 65536 / 7 is 9362.3.
        t.reciprocal[s] = ((1 << 16) + sf - 1) / sf;
        for (u32 q = 0; q < 8; ++q) {
            const i32 x4 = sf * quarters[q];
            // Rounding the magnitude and restoring the sign keeps code pairs symmetric: scale 7
            // with 10 quarters is 17.5, giving 18 and -18.
            const i32 mag = ((x4 < 0 ? -x4 : x4) + 2) / 4;
            t.dequant[s][q] = x4 < 0 ? -mag : mag;
        }
    }
    return t;
}
static const QoaTables g_qoa = qoa_make_tables();

static inline i32 qoa_clamp_s16(i32 v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Weights are fixed point with 13 fraction bits, so 8192 means 1.0.
static inline i32 qoa_predict(const QoaLms* lms) {
    // Wrapping 32-bit sums, as the decoder's loop computes them.
    u32 p = 0;
    for (u32 i = 0; i < 4; ++i) p += (u32)lms->weights[i] * (u32)lms->history[i];
    return (i32)p >> 13;
}

// Moves each weight by a sixteenth of the residual, in the direction given by the sign of its
// history sample. The weights must change before the history shifts, because they pair with the
// samples that made the prediction. History runs oldest first.
static inline void qoa_update(QoaLms* lms, i32 sample, i32 residual) {
    const i32 delta = residual >> 4;
    for (u32 i = 0; i < 4; ++i) lms->weights[i] += lms->history[i] < 0 ? -delta : delta;
    lms->history[0] = lms->history[1];
    lms->history[1] = lms->history[2];
    lms->history[2] = lms->history[3];
    lms->history[3] = sample;
}

// Multiplies by the reciprocal instead of dividing; the product needs 64 bits. The sign terms
// cancel unless a non-zero v rounded to 0, which then becomes 1 or -1: v = 3 at scale 7 gives 0,
// corrected to 1.
static inline i32 qoa_div(i32 v, u32 s) {
    const i32 n = (i32)(((i64)v * g_qoa.reciprocal[s] + (1 << 15)) >> 16);
    return n + ((v > 0) - (v < 0)) - ((n > 0) - (n < 0));  // round away from zero
}

static void qoa_put_u64(u8* p, u64 v) {
    for (u32 i = 0; i < 8; ++i) p[i] = (u8)(v >> (56 - 8 * i));
}
static u64 qoa_get_u64(const u8* p) {
    u64 v = 0;
    for (u32 i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

u32 qoa_codec_write_header(const QoaCodec* codec, u8* out) {
    qoa_put_u64(out, (u64)0x716f6166u << 32 | codec->samples);  // "qoaf"
    return QOA_FILE_HEADER_BYTES;
}

// Writes one frame and returns its size in bytes; out must have room for it. Leaves codec->lms as
// the decoder will have it after this frame, ready for the next call.
u32 qoa_codec_encode_frame(const i16* samples, QoaCodec* codec, u32 frame_len, u8* out) {
    const u32 channels = codec->channels;
    const u32 slices = (frame_len + QOA_SLICE_LEN - 1) / QOA_SLICE_LEN;
    const u32 frame_size = 8 + channels * 16 + slices * channels * 8;
    u32 p = 0;
    // From the top: 8 bits of channels, 24 of sample rate, 16 of samples per channel and 16 of
    // frame size. A value too wide for its field would spill into its neighbour.
    qoa_put_u64(out, (u64)channels << 56 | (u64)codec->sample_rate << 32 | (u64)frame_len << 16 | frame_size);
    p += 8;
    // The state must go out before any slice is encoded, since the decoder starts the frame from
    // it.
    for (u32 c = 0; c < channels; ++c) {
        u64 h = 0, w = 0;
        for (u32 i = 0; i < 4; ++i) {
            h = h << 16 | (u16)codec->lms[c].history[i];
            w = w << 16 | (u16)codec->lms[c].weights[i];
        }
        qoa_put_u64(out + p, h);
        qoa_put_u64(out + p + 8, w);
        p += 16;
    }
    for (u32 start = 0; start < frame_len; start += QOA_SLICE_LEN) {
        const u32 len = frame_len - start < QOA_SLICE_LEN ? frame_len - start : QOA_SLICE_LEN;
        for (u32 c = 0; c < channels; ++c) {
            u64 best_error = ~0ull, best_slice = 0;
            QoaLms best_lms = codec->lms[c];
            // Tries every scale from the same starting state and keeps the one with the least
            // accumulated error; on a tie the lower index stays.
            for (u32 s = 0; s < 16; ++s) {
                QoaLms lms = codec->lms[c];
                // The index enters first, so twenty 3-bit shifts carry it up to the top four bits.
                u64 slice = s, error = 0;
                for (u32 i = 0; i < len; ++i) {
                    const i32 sample = samples[(u64)(start + i) * channels + c];
                    const i32 predicted = qoa_predict(&lms);
                    i32 scaled = qoa_div((i32)((u32)sample - (u32)predicted), s);
                    // The clamp keeps the index into qoa_quant within 0..16.
                    scaled = scaled < -8 ? -8 : (scaled > 8 ? 8 : scaled);
                    const u32 q = qoa_quant[scaled + 8];
                    const i32 dequantized = g_qoa.dequant[s][q];
                    const i32 reconstructed = qoa_clamp_s16((i32)((u32)predicted + (u32)dequantized));
                    // Large weights make the filter unstable and risk the 16-bit state: penalise them.
                    i64 penalty = ((i64)lms.weights[0] * lms.weights[0] + (i64)lms.weights[1] * lms.weights[1] +
                                   (i64)lms.weights[2] * lms.weights[2] + (i64)lms.weights[3] * lms.weights[3]) >>
                                  18;
                    // Moderate weights cost nothing: the initial -8192 and 16384 give 1280 after
                    // the shift, below this threshold of 2303.
                    penalty -= 0x8ff;
                    const i64 e = sample - reconstructed;
                    error += (u64)(e * e) + (penalty > 0 ? (u64)penalty : 0);
                    // Error only grows, so this scale can no longer win; its unfinished slice and
                    // state fail the comparison below.
                    if (error > best_error) break;
                    // Feeds back the reconstructed sample, not the input, because that is all the
                    // decoder will have.
                    qoa_update(&lms, reconstructed, dequantized);
                    slice = slice << 3 | q;
                }
                if (error < best_error) {
                    best_error = error;
                    best_slice = slice;
                    best_lms = lms;
                }
            }
            codec->lms[c] = best_lms;
            // Left-aligns a short final slice: with 5 samples it moves up 45 bits, putting the
            // scale index where the decoder looks for it.
            best_slice <<= (QOA_SLICE_LEN - len) * 3;
            qoa_put_u64(out + p, best_slice);
            p += 8;
        }
    }
    return p;
}

// Takes channels and rate from the first frame's header, as the file header holds only the magic
// and the sample count; hence the 16-byte minimum. Returns just the file header's size, so that
// frame header is read again when decoding. Callers check the upper channel limit themselves.
u32 qoa_codec_read_header(const u8* data, u32 size, QoaCodec* codec) {
    if (!data || size < 16) return 0;
    const u64 file = qoa_get_u64(data);
    if ((u32)(file >> 32) != 0x716f6166u) return 0;
    const u64 frame = qoa_get_u64(data + 8);
    codec->samples = (u32)file;
    codec->channels = (u32)(frame >> 56);
    codec->sample_rate = (u32)(frame >> 32) & 0xFFFFFFu;
    if (codec->channels == 0 || codec->sample_rate == 0) return 0;
    return QOA_FILE_HEADER_BYTES;
}

// Returns the bytes read, or 0 when the frame is refused, in which case out, the filter state and
// out_frame_len are untouched. capacity counts samples per channel. The filter state is loaded
// from the frame, so whatever codec->lms held before does not matter.
u32 qoa_codec_decode_frame(const u8* data, u32 size, QoaCodec* codec, i16* out, u32 capacity,
                           u32* out_frame_len) {
    const u32 channels = codec->channels;
    if (!data || size < 8 || channels == 0 || channels > QOA_MAX_CHANNELS) return 0;
    const u64 header = qoa_get_u64(data);
    const u32 frame_channels = (u32)(header >> 56);
    const u32 rate = (u32)(header >> 32) & 0xFFFFFFu;
    const u32 frame_len = (u32)(header >> 16) & 0xFFFFu;
    const u32 frame_size = (u32)header & 0xFFFFu;
    const u32 slices = (frame_len + QOA_SLICE_LEN - 1) / QOA_SLICE_LEN;
    // For 45 stereo samples: 3 slices per channel, so 8 + 2 x 16 + 3 x 2 x 8 = 88 bytes.
    const u32 need = 8 + channels * 16 + slices * channels * 8;
    // The frame must match the stream, fit the caller's buffer and lie inside the data it came with.
    if (frame_channels != channels || rate != codec->sample_rate || frame_len == 0 || frame_len > QOA_FRAME_LEN ||
        frame_len > capacity || frame_size < need || frame_size > size) {
        return 0;
    }
    u32 p = 8;
    for (u32 c = 0; c < channels; ++c) {
        u64 h = qoa_get_u64(data + p), w = qoa_get_u64(data + p + 8);
        for (u32 i = 0; i < 4; ++i) {
            // Takes the top 16 bits each round; the i16 cast restores the sign.
            codec->lms[c].history[i] = (i16)(h >> 48);
            codec->lms[c].weights[i] = (i16)(w >> 48);
            h <<= 16;
            w <<= 16;
        }
        p += 16;
    }
    for (u32 start = 0; start < frame_len; start += QOA_SLICE_LEN) {
        const u32 len = frame_len - start < QOA_SLICE_LEN ? frame_len - start : QOA_SLICE_LEN;
        for (u32 c = 0; c < channels; ++c) {
            u64 slice = qoa_get_u64(data + p);
            p += 8;
            const i32* dequant = g_qoa.dequant[slice >> 60];
            // Drops the scale index so that the next residual code is in the top three bits.
            slice <<= 4;
            QoaLms* lms = &codec->lms[c];
            i32 h0 = lms->history[0], h1 = lms->history[1], h2 = lms->history[2], h3 = lms->history[3];
            i32 w0 = lms->weights[0], w1 = lms->weights[1], w2 = lms->weights[2], w3 = lms->weights[3];
            i16* o = out + (u64)start * channels + c;
            for (u32 i = 0; i < len; ++i) {
                // Wrapping 32-bit sums: a valid stream never wraps, and a damaged one must not be
                // undefined behaviour.
                const u32 sum = (u32)w0 * (u32)h0 + (u32)w1 * (u32)h1 + (u32)w2 * (u32)h2 + (u32)w3 * (u32)h3;
                const i32 predicted = (i32)sum >> 13;
                const i32 dequantized = dequant[(slice >> 61) & 7];
                slice <<= 3;
                const i32 reconstructed = qoa_clamp_s16((i32)((u32)predicted + (u32)dequantized));
                o[(u64)i * channels] = (i16)reconstructed;
                const i32 delta = dequantized >> 4;
                // Branch-free form of qoa_update: h >> 31 is -1 for negative history, and (-1 ^
                // delta) + 1 equals -delta; otherwise delta passes unchanged. A change to either
                // version must be made in both.
                w0 += (h0 >> 31 ^ delta) - (h0 >> 31);
                w1 += (h1 >> 31 ^ delta) - (h1 >> 31);
                w2 += (h2 >> 31 ^ delta) - (h2 >> 31);
                w3 += (h3 >> 31 ^ delta) - (h3 >> 31);
                h0 = h1;
                h1 = h2;
                h2 = h3;
                h3 = reconstructed;
            }
            // The next slice of this channel continues from these values, so the locals must be
            // stored back.
            lms->history[0] = h0;
            lms->history[1] = h1;
            lms->history[2] = h2;
            lms->history[3] = h3;
            lms->weights[0] = w0;
            lms->weights[1] = w1;
            lms->weights[2] = w2;
            lms->weights[3] = w3;
        }
    }
    *out_frame_len = frame_len;
    return p;
}

static void qoa_initial_lms(QoaCodec* codec) {
    for (u32 c = 0; c < QOA_MAX_CHANNELS; ++c) {
        memset(&codec->lms[c], 0, sizeof(QoaLms));
        // Weights of -1 and 2 in 13-bit fixed point start the filter as a straight-line
        // extrapolation: after 100 and 110 it predicts 120.
        codec->lms[c].weights[2] = -(1 << 13);
        codec->lms[c].weights[3] = 1 << 14;
    }
}

// Returns a buffer from the caller's allocator, or null for arguments out of range, a result over
// 32 bits, or a failed allocation. frames counts samples per channel.
u8* audio_qoa_encode(const i16* samples, u32 frames, u32 channels, u32 sample_rate, Allocator* allocator,
                     u32* out_size) {
    if (!samples || frames < 1 || sample_rate < 1 || sample_rate > QOA_MAX_SAMPLE_RATE || channels < 1 ||
        channels > QOA_MAX_CHANNELS) {
        return nullptr;
    }
    QoaCodec codec = {};
    codec.channels = channels;
    codec.sample_rate = sample_rate;
    codec.samples = frames;
    qoa_initial_lms(&codec);
    const u64 frame_count = ((u64)frames + QOA_FRAME_LEN - 1) / QOA_FRAME_LEN;
    const u64 slices = ((u64)frames + QOA_SLICE_LEN - 1) / QOA_SLICE_LEN;
    // File header, then a header and filter state per frame, then the slices: 45 mono samples need
    // 8 + 8 + 16 + 24 = 56 bytes.
    const u64 max_size = 8 + frame_count * 8 + frame_count * channels * 16 + slices * channels * 8;
    if (max_size > 0xFFFFFFFFull) return nullptr;
    u8* out = (u8*)allocator->alloc(allocator->user, max_size, 16, 1);
    if (!out) return nullptr;
    u64 p = qoa_codec_write_header(&codec, out);
    // The same codec runs through the loop, so the adapted filter carries over from frame to
    // frame.
    for (u32 done = 0; done < frames;) {
        const u32 len = frames - done < QOA_FRAME_LEN ? frames - done : QOA_FRAME_LEN;
        p += qoa_codec_encode_frame(samples + (u64)done * channels, &codec, len, out + p);
        done += len;
    }
    if (out_size) *out_size = (u32)p;
    return out;
}

// Returns interleaved samples in a buffer from the caller's allocator, or null when the header is
// refused or allocation fails. A damaged file can still return a buffer, with out_frames giving
// what was decoded, possibly 0.
i16* audio_qoa_decode(const u8* data, u32 size, Allocator* allocator, u32* out_frames, u32* out_channels,
                      u32* out_rate) {
    QoaCodec codec = {};
    const u32 header = qoa_codec_read_header(data, size, &codec);
    if (!header || codec.channels > QOA_MAX_CHANNELS) return nullptr;
    // Never allocate for more samples than the file can hold: a full frame carries the most samples
    // per byte, so the bytes after the header hold at most one frame more than they hold full frames.
    const u64 declared = ((u64)codec.samples + QOA_FRAME_LEN - 1) / QOA_FRAME_LEN;
    // The extra one allows for a shorter last frame.
    const u64 possible = (size - header) / QOA_FRAME_BYTES(codec.channels) + 1;
    const u64 frame_count = declared < possible ? declared : possible;
    const u64 capacity = frame_count * QOA_FRAME_LEN;
    // Requests room for at least one sample per channel, so a file declaring no samples does not
    // ask for zero bytes.
    i16* out = (i16*)allocator->alloc(allocator->user, (capacity ? capacity : 1) * codec.channels * 2, 16, 1);
    if (!out) return nullptr;
    u64 offset = header;
    u64 total = 0;
    while (total < codec.samples && offset < size) {
        u32 frame_len = 0;
        const u32 used = qoa_codec_decode_frame(data + offset, (u32)(size - offset), &codec,
                                                out + total * codec.channels, (u32)(capacity - total), &frame_len);
        // A cut-off or damaged frame ends decoding but keeps the frames before it.
        if (!used) break;
        offset += used;
        total += frame_len;
    }
    // The last frame may carry more samples than the header declared; the surplus is not reported.
    if (total > codec.samples) total = codec.samples;
    if (out_frames) *out_frames = (u32)total;
    if (out_channels) *out_channels = codec.channels;
    if (out_rate) *out_rate = codec.sample_rate;
    return out;
}

// Keeps a pointer to data without copying, so data must outlive the reader. On failure the reader
// stays zeroed, and its null data pointer makes the seek and decode calls return 0.
i32 qoa_reader_open(QoaReader* reader, const u8* data, u32 size) {
    memset(reader, 0, sizeof(*reader));
    QoaCodec codec = {};
    const u32 header = qoa_codec_read_header(data, size, &codec);
    if (!header || codec.channels > QOA_MAX_CHANNELS) return 0;
    reader->data = data;
    reader->size = size;
    reader->offset = header;
    reader->channels = codec.channels;
    reader->sample_rate = codec.sample_rate;
    reader->samples = codec.samples;
    reader->frame_count = (u32)(((u64)codec.samples + QOA_FRAME_LEN - 1) / QOA_FRAME_LEN);
    reader->frame_index = 0;
    reader->frame_bytes = QOA_FRAME_BYTES(codec.channels);
    return 1;
}

i32 qoa_reader_seek(QoaReader* reader, u32 frame) {
    if (!reader->data || frame >= reader->frame_count) return 0;
    // Direct arithmetic works because frames before the last are taken to be full and therefore
    // equal in size.
    const u64 offset = (u64)frame * reader->frame_bytes + QOA_FILE_HEADER_BYTES;
    if (offset >= reader->size) return 0;
    reader->offset = (u32)offset;
    reader->frame_index = frame;
    // The old filter state is not needed: the target frame brings its own.
    memset(reader->lms, 0, sizeof(reader->lms));
    return 1;
}

// Decodes the next frame and returns its samples per channel, or 0 both at the end and on failure.
// capacity must cover a full frame even when the last one is shorter.
u32 qoa_reader_decode_frame(QoaReader* reader, i16* out, u32 capacity) {
    if (!reader->data || reader->frame_index >= reader->frame_count || capacity < QOA_FRAME_LEN ||
        reader->offset >= reader->size) {
        return 0;
    }
    QoaCodec codec;
    codec.channels = reader->channels;
    codec.sample_rate = reader->sample_rate;
    codec.samples = reader->samples;
    // Works on a copy and stores state and position back only after success, so a refused frame
    // leaves the reader where it was.
    memcpy(codec.lms, reader->lms, sizeof(codec.lms));
    u32 frame_len = 0;
    const u32 used = qoa_codec_decode_frame(reader->data + reader->offset, reader->size - reader->offset, &codec, out,
                                            capacity, &frame_len);
    if (!used) return 0;
    memcpy(reader->lms, codec.lms, sizeof(reader->lms));
    reader->offset += used;
    reader->frame_index += 1;
    return frame_len;
}
