// The bounded H.264 parser: parameter sets and slice headers written by a bit
// writer, NAL splitting with emulation prevention, and its limits.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <vector>

#include "qv/src/engine/gpu/h264_parser.h"
#include "tests/qv/engine/gpu/h264_test_writer.h"

namespace {

std::vector<u8> idr_slice_nal(u32 first_mb) {
    BitWriter w;
    w.ue(first_mb);
    w.ue(7);  // I, all slices
    w.ue(0);
    w.bits(0, 4);  // frame_num
    w.ue(3);       // idr_pic_id
    w.bits(0, 6);  // poc lsb
    w.bits(0, 2);  // dec_ref_pic_marking
    w.se(0);       // slice_qp_delta
    w.trailing();
    return w.nal(3, H264_NAL_IDR);
}

H264Nal only_nal(const std::vector<u8>& bytes) {
    u32 pos = 0;
    H264Nal nal = {};
    EXPECT_TRUE(h264_next_nal(bytes.data(), (u32)bytes.size(), &pos, &nal));
    return nal;
}

}  // namespace

TEST(H264Parser, ParameterSetsAndSliceHeader) {
    const std::vector<u8> sps_bytes = sps_nal(80, 45, true);
    H264Sps sps;
    H264Nal nal = only_nal(sps_bytes);
    ASSERT_EQ(nal.type, H264_NAL_SPS);
    ASSERT_EQ(h264_parse_sps(nal.data, nal.size, &sps), H264_OK);
    EXPECT_EQ(sps.width, 1280u);
    EXPECT_EQ(sps.height, 720u);
    EXPECT_EQ(sps.pic_width_in_mbs_minus1, 79u);
    EXPECT_EQ(sps.frame_height_in_mbs_minus1, 44u);
    EXPECT_EQ(sps.level_idc, 30u);
    EXPECT_EQ(sps.log2_max_pic_order_cnt_lsb_minus4, 2u);
    EXPECT_EQ(sps.max_num_ref_frames, 1u);
    EXPECT_EQ(sps.nal, nal.data);  // raw bytes kept for software decoders
    EXPECT_EQ(gpu_video_color_space(&sps), (u32)GPU_VIDEO_COLOR_BT601_FULL);

    const std::vector<u8> pps_bytes = pps_nal();
    H264Pps pps;
    nal = only_nal(pps_bytes);
    ASSERT_EQ(h264_parse_pps(nal.data, nal.size, &sps, &pps), H264_OK);
    EXPECT_EQ(pps.pic_init_qp_minus26, -4);
    EXPECT_EQ(pps.pic_init_qs_minus26, 3);
    EXPECT_EQ(pps.chroma_qp_index_offset, -2);
    EXPECT_EQ(pps.second_chroma_qp_index_offset, -2);
    EXPECT_EQ(pps.deblocking_filter_control_present_flag, 1u);
    EXPECT_EQ(pps.scaling_4x4[5][15], 16);  // flat without lists

    const std::vector<u8> slice_bytes = idr_slice_nal(12);
    H264SliceHeader sh;
    nal = only_nal(slice_bytes);
    ASSERT_EQ(h264_parse_slice_header(nal.data, nal.size, &sps, &pps, &sh), H264_OK);
    EXPECT_EQ(sh.first_mb_in_slice, 12u);
    EXPECT_EQ(sh.slice_type, 2u);
    EXPECT_EQ(sh.idr, 1u);
    EXPECT_EQ(sh.idr_pic_id, 3u);
}

TEST(H264Parser, EmulationPreventionBytesAreRemoved) {
    // A long exp-Golomb code puts runs of zero bytes in the payload; at some bit
    // alignments the wire form needs escape bytes, and the fields after them must
    // still read right.
    u32 escaped = 0;
    for (u32 log2_frame = 0; log2_frame < 8; ++log2_frame) {
        BitWriter w;
        w.bits(66, 8);
        w.bits(0, 8);
        w.bits(30, 8);
        w.ue(0);
        w.ue(log2_frame);  // shifts the alignment of what follows
        w.ue(1);           // poc type 1
        w.bits(0, 1);
        w.se(-(1 << 22));  // offset_for_non_ref_pic: 23 leading zero bits
        w.se(0);
        w.ue(0);
        w.ue(2);
        w.bits(0, 1);
        w.ue(79);
        w.ue(44);
        w.bits(1, 1);
        w.bits(1, 1);
        w.bits(0, 1);
        w.bits(0, 1);
        w.trailing();
        const std::vector<u8> bytes = w.nal(3, H264_NAL_SPS);
        if (bytes.size() > 5 + w.bytes.size()) ++escaped;
        H264Sps sps;
        const H264Nal nal = only_nal(bytes);
        ASSERT_EQ(h264_parse_sps(nal.data, nal.size, &sps), H264_OK) << log2_frame;
        EXPECT_EQ(sps.log2_max_frame_num_minus4, log2_frame);
        EXPECT_EQ(sps.max_num_ref_frames, 2u);
        EXPECT_EQ(sps.width, 1280u);
        EXPECT_EQ(sps.height, 720u);
    }
    EXPECT_GT(escaped, 0u);
}

TEST(H264Parser, TruncatedAndOutOfRangeInputIsRefused) {
    const std::vector<u8> sps_bytes = sps_nal(80, 45, true);
    const H264Nal nal = only_nal(sps_bytes);
    H264Sps sps = {};
    for (u32 n = 0; n < nal.size - 1; ++n)
        EXPECT_NE(h264_parse_sps(nal.data, n, &sps), H264_OK) << n;  // every cut before the end
    // 32 leading zero bits: no exp-Golomb code that long exists.
    const u8 zeros[] = {0x67, 66, 0, 30, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(h264_parse_sps(zeros, sizeof zeros, &sps), H264_TRUNCATED);
    // A width of 2000 macroblocks is outside the bounded range.
    EXPECT_EQ(h264_parse_sps(sps_nal(2000, 45, false).data() + 4, (u32)sps_nal(2000, 45, false).size() - 4, &sps),
              H264_OUT_OF_RANGE);
    // Whole exp-Golomb values outside their ranges are out of range, not truncated: an SPS id of
    // 32, a chroma format of 4, a value of 2^32 - 1.
    const struct {
        const char* what;
        std::function<void(BitWriter&)> fields;
    } wide[] = {
        {"sps id 32", [](BitWriter& w) { w.ue(32); }},
        {"chroma format 4",
         [](BitWriter& w) {
             w.ue(0);
             w.ue(4);
         }},
        {"2^32 - 1", [](BitWriter& w) { w.bits(0, 32), w.bits(1, 1), w.bits(0, 32); }},
    };
    for (const auto& c : wide) {
        BitWriter w;
        w.bits(std::string(c.what) == "chroma format 4" ? 100 : 66, 8);
        w.bits(0, 8);
        w.bits(30, 8);
        c.fields(w);
        w.bits(0xFFFF, 16);
        w.trailing();
        const std::vector<u8> bytes = w.nal(3, H264_NAL_SPS);
        EXPECT_EQ(h264_parse_sps(bytes.data() + 4, (u32)bytes.size() - 4, &sps), H264_OUT_OF_RANGE) << c.what;
    }
    // A first macroblock past the picture's macroblocks.
    H264Sps small;
    const std::vector<u8> s2 = sps_nal(2, 2, false);
    ASSERT_EQ(h264_parse_sps(s2.data() + 4, (u32)s2.size() - 4, &small), H264_OK);
    H264Pps pps;
    const std::vector<u8> p = pps_nal();
    ASSERT_EQ(h264_parse_pps(p.data() + 4, (u32)p.size() - 4, &small, &pps), H264_OK);
    H264SliceHeader sh;
    const std::vector<u8> in = idr_slice_nal(3), out = idr_slice_nal(4);
    EXPECT_EQ(h264_parse_slice_header(in.data() + 4, (u32)in.size() - 4, &small, &pps, &sh), H264_OK);
    EXPECT_EQ(h264_parse_slice_header(out.data() + 4, (u32)out.size() - 4, &small, &pps, &sh), H264_OUT_OF_RANGE);
    EXPECT_EQ(h264_parse_slice_header(in.data() + 4, 2, &small, &pps, &sh), H264_TRUNCATED);
}

TEST(H264Parser, SlicesOfOnePictureAndThe257thRefused) {
    std::vector<u8> stream = sps_nal(80, 45, false);
    const std::vector<u8> pps = pps_nal();
    stream.insert(stream.end(), pps.begin(), pps.end());
    const u32 first = (u32)stream.size();
    for (u32 i = 0; i < 256; ++i) {
        const std::vector<u8> s = idr_slice_nal(i);
        stream.insert(stream.end(), s.begin(), s.end());
    }
    std::vector<GpuVideoSliceRange> slices(GPU_VIDEO_MAX_SLICES);
    u32 count = 0;
    ASSERT_EQ(h264_collect_slices(stream.data(), (u32)stream.size(), slices.data(), &count), H264_OK);
    ASSERT_EQ(count, 256u);
    EXPECT_EQ(slices[0].offset, first + 1);  // a 3-byte start code before the unit
    EXPECT_EQ(stream[slices[0].offset + 3], (3u << 5) | H264_NAL_IDR);
    EXPECT_EQ(slices[255].offset + slices[255].size, stream.size());

    const std::vector<u8> extra = idr_slice_nal(256);
    stream.insert(stream.end(), extra.begin(), extra.end());
    EXPECT_EQ(h264_collect_slices(stream.data(), (u32)stream.size(), slices.data(), &count), H264_TOO_MANY_SLICES);
    EXPECT_EQ(count, 256u);
}
