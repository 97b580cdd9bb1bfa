// The video decoder on the device: an I_PCM picture written bit by bit decodes to
// its exact samples in the slot's R8/RG8 textures, a stream encoded at test time
// decodes frame by frame as libavcodec decodes it, and the decoder's refusals.
#include <string.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "qv/src/engine/gpu/gpu_video.h"
#include "qv/src/engine/gpu/h264_parser.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/gpu/h264_test_writer.h"
#include "tests/qv/engine/gpu/video_test_streams.h"

namespace {

// An IDR slice of I_PCM macroblocks carrying the planes (luma width x height, Cb and Cr at half size).
std::vector<u8> pcm_idr(u32 width_mbs, u32 height_mbs, const std::vector<u8>& y, const std::vector<u8>& cb,
                        const std::vector<u8>& cr) {
    const u32 w = width_mbs * 16, cw = w / 2;
    BitWriter b;
    b.ue(0);  // first_mb_in_slice
    b.ue(7);  // I
    b.ue(0);
    b.bits(0, 4);  // frame_num
    b.ue(0);       // idr_pic_id
    b.bits(0, 6);  // poc lsb
    b.bits(0, 2);  // dec_ref_pic_marking
    b.se(0);       // slice_qp_delta
    b.ue(1);       // deblocking off
    for (u32 my = 0; my < height_mbs; ++my)
        for (u32 mx = 0; mx < width_mbs; ++mx) {
            b.ue(25);  // I_PCM
            while (b.bit % 8) b.bits(0, 1);
            for (u32 r = 0; r < 16; ++r)
                for (u32 c = 0; c < 16; ++c) b.bits(y[(my * 16 + r) * w + mx * 16 + c], 8);
            for (const std::vector<u8>* plane : {&cb, &cr})
                for (u32 r = 0; r < 8; ++r)
                    for (u32 c = 0; c < 8; ++c) b.bits((*plane)[(my * 8 + r) * cw + mx * 8 + c], 8);
        }
    b.trailing();
    return b.nal(3, H264_NAL_IDR);
}

struct Planes {
    std::vector<u8> luma, chroma;
};

Planes read_slot(GpuVideoDecoder dec, u32 slot, u32 w, u32 h) {
    Planes p;
    p.luma.assign((size_t)w * h, 0xCD);
    p.chroma.assign((size_t)w * h / 2, 0xCD);
    u32 lp = 0, cp = 0;
    EXPECT_TRUE(gpu_video_read_slot(dec, slot, p.luma.data(), (u32)p.luma.size(), p.chroma.data(),
                                    (u32)p.chroma.size(), &lp, &cp));
    EXPECT_EQ(lp, w);
    EXPECT_EQ(cp, w);
    return p;
}

GpuVideoDecoder make_decoder(u32 w, u32 h, u32 dpb) {
    GpuVideoDecoderDesc d = {};
    d.width = w;
    d.height = h;
    d.dpb_slots = dpb;
    return gpu_make_video_decoder(&d);
}

}  // namespace

class GpuVideoTest : public GpuDeviceTest {};

TEST_F(GpuVideoTest, PcmPictureDecodesToItsExactSamples) {
    const u32 wm = 3, hm = 2, w = wm * 16, h = hm * 16;
    std::vector<u8> y((size_t)w * h), cb((size_t)w * h / 4), cr((size_t)w * h / 4);
    for (size_t i = 0; i < y.size(); ++i) y[i] = (u8)(1 + (i * 7 + i / w * 13) % 254);  // no zero samples
    for (size_t i = 0; i < cb.size(); ++i) cb[i] = (u8)(1 + (i * 5) % 254), cr[i] = (u8)(254 - (i * 3) % 250);
    std::vector<u8> unit = sps_nal(wm, hm, false), pps = pps_nal(), idr = pcm_idr(wm, hm, y, cb, cr);
    unit.insert(unit.end(), pps.begin(), pps.end());
    unit.insert(unit.end(), idr.begin(), idr.end());
    ParsedUnit parsed;
    ASSERT_TRUE(parsed.parse(unit));
    EXPECT_EQ(parsed.sps.width, w);

    ASSERT_TRUE(gpu_video_supported());
    GpuVideoDecoder dec = make_decoder(w, h, 3);
    ASSERT_NE(dec.id, 0u);
    EXPECT_EQ(gpu_video_output_count(dec), 3u);
    EXPECT_TRUE(gpu_video_dpb_is_output(dec));
    const GpuVideoPicture pic = parsed.picture(unit, 1, 0);
    ASSERT_TRUE(gpu_video_decode(dec, &pic));
    const u64 fence = gpu_video_submit(dec);
    EXPECT_NE(fence, 0u);
    EXPECT_TRUE(gpu_video_fence_reached(dec, fence));
    EXPECT_EQ(gpu_video_submit(dec), 0u) << "a second submission without a decode";

    const Planes got = read_slot(dec, 1, w, h);
    EXPECT_EQ(got.luma, y);
    std::vector<u8> interleaved;
    for (size_t i = 0; i < cb.size(); ++i) interleaved.push_back(cb[i]), interleaved.push_back(cr[i]);
    EXPECT_EQ(got.chroma, interleaved);
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(gpu_video_output_texture(dec, 1, 1), &info));
    EXPECT_EQ(info.width, w / 2);
    EXPECT_EQ(info.height, h / 2);

    // The same picture decoded inside a frame lands through the frame's own list.
    gpu_begin_frame();
    const GpuVideoPicture again = parsed.picture(unit, 2, 1);
    ASSERT_TRUE(gpu_video_decode(dec, &again));
    EXPECT_NE(gpu_video_submit(dec), 0u);
    gpu_end_frame();
    EXPECT_EQ(read_slot(dec, 2, w, h).luma, y);
    gpu_destroy_video_decoder(dec);
    EXPECT_EQ(gpu_video_output_count(dec), 0u) << "a destroyed decoder's handle is stale";
    EXPECT_FALSE(gpu_video_decode(dec, &pic));
}

TEST_F(GpuVideoTest, RefusalsAndLimits) {
    ASSERT_TRUE(gpu_video_supported());
    const struct {
        u32 requested, slots;
    } counts[] = {{0, 2}, {5, 5}, {40, 17}};
    for (const auto& c : counts) {
        GpuVideoDecoder dec = make_decoder(64, 32, c.requested);
        EXPECT_EQ(gpu_video_output_count(dec), c.slots) << c.requested;
        EXPECT_EQ(gpu_video_output_texture(dec, c.slots, 0).generation, 0u);
        EXPECT_EQ(gpu_video_output_texture(dec, 0, 2).generation, 0u);
        EXPECT_NE(gpu_video_output_texture(dec, c.slots - 1, 1).generation, 0u);
        EXPECT_EQ(gpu_video_decoder_size(dec).width, 64u);
        gpu_destroy_video_decoder(dec);
    }
    {
        LogCapture log;
        GpuVideoDecoderDesc zero = {};
        EXPECT_EQ(gpu_make_video_decoder(&zero).id, 0u);
        EXPECT_TRUE(log.has(LOG_ERROR, "gpu", GPU_MSG_VIDEO_INVALID_DESC));
        GpuVideoDecoderDesc huge = {0, 100000, 16, 0, 0};
        EXPECT_EQ(gpu_make_video_decoder(&huge).id, 0u);
        EXPECT_TRUE(log.has(LOG_ERROR, "gpu", gpu_msg(GPU_MSG_VIDEO_UNSUPPORTED_SIZE, 100000, 16)));
        EXPECT_EQ(gpu_video_query_caps(0, 0, 16).supported, 0u);
    }

    GpuVideoDecoder dec = make_decoder(64, 32, 2);
    ASSERT_NE(dec.id, 0u);
    const u32 wm = 4, hm = 2;
    std::vector<u8> y(64 * 32, 9), c(32 * 16, 128);
    std::vector<u8> unit = sps_nal(wm, hm, false), pps = pps_nal(), idr = pcm_idr(wm, hm, y, c, c);
    unit.insert(unit.end(), pps.begin(), pps.end());
    unit.insert(unit.end(), idr.begin(), idr.end());
    ParsedUnit parsed;
    ASSERT_TRUE(parsed.parse(unit));

    LogCapture log;
    GpuVideoPicture p = parsed.picture(unit, 0, 0);
    p.pps = nullptr;
    EXPECT_FALSE(gpu_video_decode(dec, &p));
    EXPECT_TRUE(log.has(LOG_ERROR, "gpu", GPU_MSG_VIDEO_MISSING_PARAMETER_SETS));
    p = parsed.picture(unit, 2, 0);
    EXPECT_FALSE(gpu_video_decode(dec, &p));
    EXPECT_TRUE(log.has(LOG_ERROR, "gpu", gpu_msg(GPU_MSG_VIDEO_DPB_SLOT_RANGE, 2, 2)));
    p = parsed.picture(unit, 0, 0);
    p.bitstream_size = 0;
    EXPECT_FALSE(gpu_video_decode(dec, &p));

    std::vector<GpuVideoSliceRange> many(257, parsed.slices[0]);
    p = parsed.picture(unit, 0, 0);
    p.slices = many.data();
    p.slice_count = 257;
    EXPECT_FALSE(gpu_video_decode(dec, &p));
    EXPECT_TRUE(log.has(LOG_ERROR, "gpu", gpu_msg(GPU_MSG_VIDEO_TOO_MANY_SLICES, 257, 256)));

    // A slice range past the bitstream is refused rather than read.
    GpuVideoSliceRange past = {parsed.slices[0].offset, (u32)unit.size()};
    p = parsed.picture(unit, 0, 0);
    p.slices = &past;
    p.slice_count = 1;
    EXPECT_FALSE(gpu_video_decode(dec, &p));

    // A picture larger than the rest of the recording's segment.
    const u32 segment = gpu_video_segment_size(64, 32);
    std::vector<u8> big(segment + 1, 0);
    memcpy(big.data(), unit.data(), unit.size());
    p = parsed.picture(big, 0, 0);
    EXPECT_FALSE(gpu_video_decode(dec, &p));
    EXPECT_TRUE(log.has(LOG_ERROR, "gpu", gpu_msg(GPU_MSG_VIDEO_STAGING_EXHAUSTED, segment + 1, segment)));

    p = parsed.picture(unit, 1, 0);
    EXPECT_TRUE(gpu_video_decode(dec, &p));
    gpu_video_flush(dec);
    EXPECT_EQ(read_slot(dec, 1, 64, 32).luma, y);
    gpu_destroy_video_decoder(dec);
}

// A picture of more than a megabyte, up to its segment, decodes; one whose slices would repeat
// its bytes past what the decoder holds is refused with one error, and the decoder goes on.
TEST_F(GpuVideoTest, PicturesUpToTheirSegmentDecode) {
    ASSERT_TRUE(gpu_video_supported());
    const u32 wm = 64, hm = 64, w = wm * 16, h = hm * 16;
    std::vector<u8> y((size_t)w * h), cb((size_t)w * h / 4), cr((size_t)w * h / 4);
    for (size_t i = 0; i < y.size(); ++i) y[i] = (u8)(1 + (i * 7 + i / w * 13) % 254);
    for (size_t i = 0; i < cb.size(); ++i) cb[i] = (u8)(1 + (i * 5) % 254), cr[i] = (u8)(254 - (i * 3) % 250);
    std::vector<u8> unit = sps_nal(wm, hm, false), pps = pps_nal(), idr = pcm_idr(wm, hm, y, cb, cr);
    unit.insert(unit.end(), pps.begin(), pps.end());
    unit.insert(unit.end(), idr.begin(), idr.end());
    ASSERT_GT(unit.size(), (size_t)QV_MB(1) + QV_KB(512));
    ASSERT_LT(unit.size(), (size_t)gpu_video_segment_size(w, h));
    ParsedUnit parsed;
    ASSERT_TRUE(parsed.parse(unit));

    GpuVideoDecoder dec = make_decoder(w, h, 2);
    ASSERT_NE(dec.id, 0u);
    LogCapture log;
    GpuVideoPicture p = parsed.picture(unit, 0, 0);
    ASSERT_TRUE(gpu_video_decode(dec, &p));
    EXPECT_NE(gpu_video_submit(dec), 0u);
    EXPECT_EQ(read_slot(dec, 0, w, h).luma, y);

    std::vector<GpuVideoSliceRange> again(8, parsed.slices[0]);
    p = parsed.picture(unit, 1, 1);
    p.slices = again.data();
    p.slice_count = (u32)again.size();
    EXPECT_FALSE(gpu_video_decode(dec, &p));
    EXPECT_EQ(log.count(LOG_ERROR, "gpu_video_decode: picture 1 needs "), 1) << log.text();
    gpu_video_submit(dec);

    p = parsed.picture(unit, 1, 2);
    ASSERT_TRUE(gpu_video_decode(dec, &p));
    gpu_video_flush(dec);
    EXPECT_EQ(read_slot(dec, 1, w, h).luma, y);
    gpu_destroy_video_decoder(dec);
}

namespace {

// The stream decoded by libavcodec directly: tight luma rows per frame.
std::vector<std::vector<u8>> reference_luma(const std::vector<std::vector<u8>>& units, u32 w, u32 h) {
    std::vector<std::vector<u8>> out;
    AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    avcodec_open2(c, c->codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(c, f) == 0) {
            std::vector<u8> luma((size_t)w * h);
            for (u32 yy = 0; yy < h; ++yy) memcpy(&luma[(size_t)yy * w], f->data[0] + yy * f->linesize[0], w);
            out.push_back(luma);
        }
    };
    for (const auto& u : units) {
        std::vector<u8> padded(u);
        padded.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = (int)u.size();
        avcodec_send_packet(c, pkt);
        drain();
    }
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    return out;
}

}  // namespace

TEST_F(GpuVideoTest, EncodedStreamDecodesFrameByFrame) {
    const u32 w = 96, h = 64, frames = 10;
    const std::vector<std::vector<u8>> units = encode_stream(w, h, frames, 0);
    if (units.empty()) GTEST_SKIP() << "libavcodec has no H.264 encoder here";
    ASSERT_EQ(units.size(), frames);
    const std::vector<std::vector<u8>> expect = reference_luma(units, w, h);
    ASSERT_EQ(expect.size(), frames);
    EXPECT_NE(expect[0], expect[1]) << "the frames differ";

    GpuVideoDecoder dec = make_decoder(w, h, 4);
    ASSERT_NE(dec.id, 0u);
    ParsedUnit parsed;
    for (u32 i = 0; i < frames; ++i) {
        ASSERT_TRUE(parsed.parse(units[i])) << i;
        const u32 slot = i % 4;
        const GpuVideoPicture pic = parsed.picture(units[i], slot, i);
        ASSERT_TRUE(gpu_video_decode(dec, &pic)) << i;
        ASSERT_NE(gpu_video_submit(dec), 0u);
        EXPECT_EQ(read_slot(dec, slot, w, h).luma, expect[i]) << "frame " << i;
    }
    gpu_destroy_video_decoder(dec);
}

namespace {

// A stream with B-frames: its units in decoding order, each unit's frame number, and each frame's luma
// as libavcodec decodes the stream directly (display order).
struct ReorderedStream {
    std::vector<std::vector<u8>> units;
    std::vector<u32> display;
    std::vector<std::vector<u8>> expect;

    bool make(u32 w, u32 h, u32 frames, u32 gop) {
        units = encode_stream(w, h, frames, 2, &display, gop);
        if (units.empty()) return false;
        EXPECT_EQ(units.size(), frames);
        bool reordered = false;
        for (u32 i = 0; i < display.size(); ++i) reordered |= display[i] != i;
        EXPECT_TRUE(reordered) << "the encoder reordered nothing";
        expect = reference_luma(units, w, h);
        EXPECT_EQ(expect.size(), frames);
        return true;
    }
};

}  // namespace

// With B-frames the decoder releases each picture once the pictures before it in display order are
// decoded; it then lands in the slot its decode aimed at, and a flush brings the last ones of the
// stream, which nothing follows, to their slots too.
TEST_F(GpuVideoTest, ReorderedStreamLandsInTheSlotsItsPicturesAimedAt) {
    const u32 w = 64, h = 48, frames = 12;
    ReorderedStream stream;
    if (!stream.make(w, h, frames, 4)) GTEST_SKIP() << "libavcodec has no H.264 encoder here";
    ASSERT_EQ(stream.expect.size(), frames);

    GpuVideoDecoder dec = make_decoder(w, h, 17);
    ParsedUnit parsed;
    for (u32 i = 0; i < frames; ++i) {
        ASSERT_TRUE(parsed.parse(stream.units[i])) << i;
        const GpuVideoPicture pic = parsed.picture(stream.units[i], i, i);
        ASSERT_TRUE(gpu_video_decode(dec, &pic)) << i;
    }
    ASSERT_NE(gpu_video_submit(dec), 0u);
    for (u32 i = 0; i < frames; ++i)
        EXPECT_EQ(read_slot(dec, i, w, h).luma, stream.expect[stream.display[i]])
            << "unit " << i << " frame " << stream.display[i];
    gpu_destroy_video_decoder(dec);
}

// Reading each picture back right after its decode drains the decoder every time; the pictures after
// a drain still decode against their references, far from the last IDR picture too.
TEST_F(GpuVideoTest, ReorderedStreamReadAfterEveryPicture) {
    const u32 w = 64, h = 48, frames = 20;
    ReorderedStream stream;
    if (!stream.make(w, h, frames, 16)) GTEST_SKIP() << "libavcodec has no H.264 encoder here";
    ASSERT_EQ(stream.expect.size(), frames);

    GpuVideoDecoder dec = make_decoder(w, h, 5);
    ParsedUnit parsed;
    for (u32 i = 0; i < frames; ++i) {
        ASSERT_TRUE(parsed.parse(stream.units[i])) << i;
        const GpuVideoPicture pic = parsed.picture(stream.units[i], i % 5, i);
        ASSERT_TRUE(gpu_video_decode(dec, &pic)) << i;
        if (i % 3 == 0) {  // read with and without a submission first
            ASSERT_NE(gpu_video_submit(dec), 0u);
        }
        EXPECT_EQ(read_slot(dec, i % 5, w, h).luma, stream.expect[stream.display[i]])
            << "unit " << i << " frame " << stream.display[i];
    }
    gpu_destroy_video_decoder(dec);
}

// Slots given again while their earlier pictures still wait in the decoder: each slot ends holding the
// picture last aimed at it, never an earlier one released after it.
TEST_F(GpuVideoTest, ReusedSlotsHoldThePictureLastAimedAtThem) {
    const u32 w = 64, h = 48, frames = 14, slots = 3;
    ReorderedStream stream;
    if (!stream.make(w, h, frames, 8)) GTEST_SKIP() << "libavcodec has no H.264 encoder here";
    ASSERT_EQ(stream.expect.size(), frames);

    GpuVideoDecoder dec = make_decoder(w, h, slots);
    ParsedUnit parsed;
    for (u32 i = 0; i < frames; ++i) {
        ASSERT_TRUE(parsed.parse(stream.units[i])) << i;
        const GpuVideoPicture pic = parsed.picture(stream.units[i], i % slots, i);
        ASSERT_TRUE(gpu_video_decode(dec, &pic)) << i;
        ASSERT_NE(gpu_video_submit(dec), 0u);
    }
    gpu_video_flush(dec);
    for (u32 i = frames - slots; i < frames; ++i)
        EXPECT_EQ(read_slot(dec, i % slots, w, h).luma, stream.expect[stream.display[i]])
            << "slot " << i % slots << " unit " << i << " frame " << stream.display[i];
    gpu_destroy_video_decoder(dec);
}
