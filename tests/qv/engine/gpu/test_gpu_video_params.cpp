// The video decoder's clamps, segment arithmetic and per-picture parameter blocks.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "qv/src/engine/gpu/gpu_video.h"

// Checks, field by field, what the decoder's helper functions return or write: clamped counts,
// staging offsets, and the picture parameter, scaling matrix and slice table blocks. The block
// tests fill the parsed H.264 structures and a GpuVideoPicture by hand, call one builder and
// compare bytes at fixed offsets. rd16 and rd32 put little-endian values together from single
// bytes, so the reads depend on neither alignment nor host byte order. PictureFixture holds the
// inputs and the output buffer of the picture parameter tests; build() has to run before bits() or
// pp is read.
static u32 rd16(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8); }
static u32 rd32(const u8* p) { return rd16(p) | (rd16(p + 2) << 16); }

TEST(GpuVideoClamps, DpbAndOutputSlotCounts) {
    EXPECT_EQ(gpu_video_dpb_slot_count(0), 2u);
    EXPECT_EQ(gpu_video_dpb_slot_count(5), 5u);
    EXPECT_EQ(gpu_video_dpb_slot_count(17), 17u);
    EXPECT_EQ(gpu_video_dpb_slot_count(40), 17u);
    // A first argument of 0 selects a default, 9 beside a DPB of 5; 3 is kept although it is
    // smaller than the DPB, and 30 is capped at 24.
    EXPECT_EQ(gpu_video_output_slot_count(0, 5, 0), 9u);
    EXPECT_EQ(gpu_video_output_slot_count(30, 5, 0), 24u);
    EXPECT_EQ(gpu_video_output_slot_count(3, 5, 0), 3u);
    EXPECT_EQ(gpu_video_output_slot_count(30, 5, 1), 5u);  // coincide: the DPB is the output
}

TEST(GpuVideoClamps, SegmentSizes) {
    // 1920 x 1080 is 2,073,600, below the floor of 2,097,152, so the floor wins; 4096 x 2304 is
    // 9,437,184, already a multiple of 256, and stays as it is.
    EXPECT_EQ(gpu_video_segment_size(1920, 1080), 2097152u);
    EXPECT_EQ(gpu_video_segment_size(4096, 2304), 9437184u);
    EXPECT_EQ(gpu_video_segment_size(1000, 2099), 2099200u);  // 2,099,000 rounded up to 256
    // Huge dimensions must saturate so that four segments still fit 32-bit offsets. The 4ull keeps
    // the product in 64 bits; in 32 bits it would wrap and the check could not fail.
    EXPECT_LE(4ull * gpu_video_segment_size(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFull);
}

TEST(GpuVideoClamps, StagingPlacesPicturesWithinTheirSegment) {
    const u32 seg = gpu_video_segment_size(1920, 1080);
    u32 at = 0;
    ASSERT_TRUE(gpu_video_staging_place(2 * seg, 1000, 2, seg, &at));
    EXPECT_EQ(at, 2 * seg);
    // The request starts where the first picture ended, 1000 bytes into the segment, and is moved
    // up to the next multiple of 256, which is 1024.
    ASSERT_TRUE(gpu_video_staging_place(at + 1000, 1000, 2, seg, &at));
    EXPECT_EQ(at, 2 * seg + 1024);
    // Exactly filling the segment fits; one byte more does not.
    EXPECT_TRUE(gpu_video_staging_place(2 * seg, seg, 2, seg, &at));
    EXPECT_FALSE(gpu_video_staging_place(2 * seg + 256, seg, 2, seg, &at));
    // In 32 bits the end of this picture would wrap to a small offset inside the segment and seem
    // to fit.
    EXPECT_FALSE(gpu_video_staging_place(3 * seg + 1, 0xFFFFFFFFu, 3, seg, &at));  // no wrap-around
}

TEST(GpuVideoClamps, ColorSpaceFromTheVui) {
    H264Sps sps = {};
    EXPECT_EQ(gpu_video_color_space(&sps), (u32)GPU_VIDEO_COLOR_BT709_STUDIO);  // no colour description
    sps.colour_description_present_flag = 1;
    sps.matrix_coefficients = 1;
    EXPECT_EQ(gpu_video_color_space(&sps), (u32)GPU_VIDEO_COLOR_BT709_STUDIO);
    sps.matrix_coefficients = 6;
    EXPECT_EQ(gpu_video_color_space(&sps), (u32)GPU_VIDEO_COLOR_BT601_STUDIO);
    // The range flag acts apart from the matrix: with coefficients 6 still set, only studio
    // changes to full.
    sps.video_full_range_flag = 1;
    EXPECT_EQ(gpu_video_color_space(&sps), (u32)GPU_VIDEO_COLOR_BT601_FULL);
}

// The constructor points pic at the fixture's own members, so a copied fixture would still refer
// to the original's sps, pps and sh. pp starts uninitialised, so the zero and 0xFF bytes the tests
// look for must come from the builder.
struct PictureFixture {
    H264Sps sps = {};
    H264Pps pps = {};
    H264SliceHeader sh = {};
    GpuVideoPicture pic = {};
    u8 pp[GPU_VIDEO_PIC_PARAMS_BYTES];
    PictureFixture() {
        pic.sps = &sps;
        pic.pps = &pps;
        pic.slice_header = &sh;
    }
    void build() { gpu_video_build_pic_params(&pic, pp); }
    // The flags share one 16-bit word at byte 6.
    u32 bits() const { return rd16(pp + 6); }
};

TEST(GpuVideoPicParams, IntraPictureHasNoReferences) {
    PictureFixture f;
    f.sps.pic_width_in_mbs_minus1 = 79;
    f.sps.frame_height_in_mbs_minus1 = 44;
    f.sps.max_num_ref_frames = 4;
    f.sps.frame_mbs_only_flag = 1;
    f.sps.level_idc = 30;
    f.pic.target_slot = 0x83;  // only the low 7 bits travel
    f.pic.picture_index = 41;
    f.pic.is_reference = 1;
    f.pic.top_poc = -2;
    f.pic.bottom_poc = 7;
    f.pic.frame_num = 0x12345;
    f.build();
    // Both sizes travel in their minus-one form: 79 and 44 mean 80 by 45 macroblocks, or 1280 by
    // 720 pixels.
    EXPECT_EQ(rd16(f.pp + 0), 79u);
    EXPECT_EQ(rd16(f.pp + 2), 44u);
    EXPECT_EQ(f.pp[4], 0x03);
    EXPECT_EQ(f.pp[5], 4);
    // chroma 4:2:0, reference, consecutive macroblocks, frame macroblocks only, intra; no 8x8 bipred flag at level 30
    EXPECT_EQ(f.bits(), (1u << 4) | (1u << 6) | (1u << 11) | (1u << 12) | (1u << 15));
    EXPECT_EQ(rd16(f.pp + 10), 3u);
    // The block carries picture_index plus one, so picture 0 still gets a nonzero number.
    EXPECT_EQ(rd32(f.pp + 12), 42u);
    // With ref_count left at 0, all sixteen entries hold 0xFF, the mark of an unused reference.
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(f.pp[16 + i], 0xFF) << i;
    EXPECT_EQ((i32)rd32(f.pp + 32), -2);
    EXPECT_EQ((i32)rd32(f.pp + 36), 7);
    EXPECT_EQ(rd32(f.pp + 208), 0u);
    // The field is 16 bits wide, so 0x12345 loses its top digit.
    EXPECT_EQ(rd16(f.pp + 214), 0x2345u);
    EXPECT_EQ(f.pp[171], 1);  // continuation
    for (u32 i = 230; i < GPU_VIDEO_PIC_PARAMS_BYTES; ++i) ASSERT_EQ(f.pp[i], 0) << i;  // slice group map
}

TEST(GpuVideoPicParams, ReferencesAndParameterSetFields) {
    PictureFixture f;
    f.sps.level_idc = 31;
    f.sps.separate_colour_plane_flag = 1;
    f.sps.bit_depth_luma_minus8 = 0;
    f.sps.log2_max_frame_num_minus4 = 5;
    f.sps.pic_order_cnt_type = 2;
    f.sps.log2_max_pic_order_cnt_lsb_minus4 = 6;
    f.sps.delta_pic_order_always_zero_flag = 1;
    f.sps.direct_8x8_inference_flag = 1;
    f.pps.constrained_intra_pred_flag = 1;
    f.pps.weighted_pred_flag = 1;
    f.pps.weighted_bipred_idc = 2;
    f.pps.transform_8x8_mode_flag = 1;
    f.pps.pic_init_qs_minus26 = -3;
    f.pps.chroma_qp_index_offset = -12;
    f.pps.second_chroma_qp_index_offset = 5;
    f.pps.pic_init_qp_minus26 = 4;
    f.pps.entropy_coding_mode_flag = 1;
    f.pps.bottom_field_pic_order_in_frame_present_flag = 1;
    f.pps.num_slice_groups_minus1 = 2;
    f.pps.slice_group_map_type = 6;
    f.pps.deblocking_filter_control_present_flag = 1;
    f.pps.redundant_pic_cnt_present_flag = 1;
    f.pps.slice_group_change_rate_minus1 = 0x1234;
    f.sh.num_ref_idx_l0_active_minus1 = 2;
    f.sh.num_ref_idx_l1_active_minus1 = 1;
    f.pic.ref_count = 3;
    for (u32 i = 0; i < 3; ++i) {
        f.pic.ref_slots[i] = 5 + i;
        // The counts run -4, 6, 16, so the first one also shows that the sign survives.
        f.pic.ref_top_poc[i] = (i32)(10 * i) - 4;
        f.pic.ref_bottom_poc[i] = (i32)(10 * i) + 1;
        // The bit above the low 16 must be dropped, which leaves just i in the block.
        f.pic.ref_frame_num[i] = 0x10000u + i;
    }
    f.pic.ref_slots[3] = 9;  // beyond the count: not sent
    f.build();
    // weighted_bipred_idc fills bits 9 and 10, hence the 2 shifted by 9. Bit 14 is set because the
    // level is now 31, and bit 4 stays set although chroma_format_idc is 0. Bits 6, 12 and 15 are
    // clear: not a reference picture, not frame macroblocks only, and references are present.
    EXPECT_EQ(f.bits(), (1u << 2) | (1u << 4) | (1u << 7) | (1u << 8) | (2u << 9) | (1u << 11) | (1u << 13) |
                            (1u << 14));
    const u8 refs[4] = {5, 6, 7, 0xFF};
    EXPECT_EQ(memcmp(f.pp + 16, refs, 4), 0);
    for (u32 i = 0; i < 3; ++i) {
        // Each reference takes eight bytes from offset 40, top before bottom: for i = 1 that is 6
        // at byte 48 and 11 at byte 52.
        EXPECT_EQ((i32)rd32(f.pp + 40 + 8 * i), (i32)(10 * i) - 4);
        EXPECT_EQ((i32)rd32(f.pp + 44 + 8 * i), (i32)(10 * i) + 1);
        EXPECT_EQ(rd16(f.pp + 176 + 2 * i), i);
    }
    EXPECT_EQ(rd32(f.pp + 40 + 24), 0u);
    // Each reference sets two bits, so three of them give the low six.
    EXPECT_EQ(rd32(f.pp + 208), 0x3Fu);
    // Negative values travel as two's complement bytes, -3 as 0xFD and -12 as 0xF4. The fourth
    // byte is the continuation flag at offset 171.
    const u8 qp[] = {(u8)-3, (u8)-12, 5, 1, 4, 2, 1};
    EXPECT_EQ(memcmp(f.pp + 168, qp, sizeof qp), 0);
    // The zero before the last two bytes is no input field; it puts the 16-bit
    // slice_group_change_rate_minus1 at the even offset 228, low byte first.
    const u8 tail[] = {5, 2, 6, 1, 1, 1, 1, 2, 6, 1, 1, 0, 0x34, 0x12};
    EXPECT_EQ(memcmp(f.pp + 216, tail, sizeof tail), 0);
}

TEST(GpuVideoPicParams, AtMostSixteenReferencesAreSent) {
    PictureFixture f;
    f.pic.ref_count = 40;
    f.build();
    // The count of 40 is cut to 16, and two bits for each fill the whole word.
    EXPECT_EQ(rd32(f.pp + 208), 0xFFFFFFFFu);
    EXPECT_EQ(f.bits() & (1u << 15), 0u);
}

TEST(GpuVideoQmatrix, ZigzagOnlyForTheReorderingVendor) {
    H264Pps pps = {};
    // Values encode list and position, so a misplaced entry shows: list 5 holds 80 to 95.
    for (u32 l = 0; l < 6; ++l)
        for (u32 k = 0; k < 16; ++k) pps.scaling_4x4[l][k] = (u8)(k + 16 * l);
    for (u32 l = 0; l < 2; ++l)
        for (u32 k = 0; k < 64; ++k) pps.scaling_8x8[l][k] = (u8)(k + 100 * l);
    u8 q[GPU_VIDEO_QMATRIX_BYTES];
    gpu_video_build_qmatrix(&pps, 0x1002, q);
    EXPECT_EQ(memcmp(q, pps.scaling_4x4, 96), 0);
    EXPECT_EQ(memcmp(q + 96, pps.scaling_8x8, 128), 0);

    gpu_video_build_qmatrix(&pps, GPU_VIDEO_VENDOR_REORDERS_SCALING, q);
    // The first list stores its own indices, so the output equals the scan order itself: output
    // byte 2 is stored entry 4.
    const u8 zz4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    EXPECT_EQ(memcmp(q, zz4, 16), 0);
    for (u32 k = 0; k < 16; ++k) EXPECT_EQ(q[80 + k], zz4[k] + 80);  // last 4x4 list
    const u8 zz8_head[10] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
    EXPECT_EQ(memcmp(q + 96, zz8_head, 10), 0);
    EXPECT_EQ(q[96 + 63], 63);
    // The second 8x8 list starts at 96 + 64 = 160; its output position 2 takes stored entry 8,
    // which holds 100 + 8.
    EXPECT_EQ(q[160 + 2], 108);
    // A permutation: every stored entry appears exactly once.
    std::vector<int> seen(64, 0);
    for (u32 k = 0; k < 64; ++k) seen[q[96 + k]]++;
    for (u32 k = 0; k < 64; ++k) EXPECT_EQ(seen[k], 1) << k;
}

TEST(GpuVideoSliceTable, EntriesAndLimits) {
    GpuVideoPicture pic = {};
    pic.bitstream_size = 777;
    std::vector<u8> t(GPU_VIDEO_SLICE_ENTRY_BYTES * 257);
    ASSERT_EQ(gpu_video_build_slice_table(&pic, t.data(), 257), 1u);  // no slice array: one entry
    EXPECT_EQ(rd32(&t[0]), 0u);
    EXPECT_EQ(rd32(&t[4]), 777u);
    EXPECT_EQ(rd16(&t[8]), 0u);

    std::vector<GpuVideoSliceRange> s(257);
    for (u32 i = 0; i < 257; ++i) s[i] = {i * 10, 9};
    pic.slices = s.data();
    pic.slice_count = 2;
    ASSERT_EQ(gpu_video_build_slice_table(&pic, t.data(), 257), 2u);
    // Entries are packed ten bytes apart: 32-bit offset, 32-bit size, then a 16-bit zero. The
    // second starts at byte 10 with offset 10 and size 9.
    const u8 want[20] = {0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 10, 0, 0, 0, 9, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(t.data(), want, 20), 0);
    pic.slice_count = 256;
    EXPECT_EQ(gpu_video_build_slice_table(&pic, t.data(), 257), 256u);
    // The table has room for 257, so this hits the separate limit of 256 slices. The result is 0,
    // not a shortened table.
    pic.slice_count = 257;
    EXPECT_EQ(gpu_video_build_slice_table(&pic, t.data(), 257), 0u);
    pic.slice_count = 3;
    EXPECT_EQ(gpu_video_build_slice_table(&pic, t.data(), 2), 0u);  // never past the caller's table
}
