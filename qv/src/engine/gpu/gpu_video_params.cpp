// The video decoder's arithmetic and per-picture parameter blocks (gpu_video.h).
#include "qv/src/engine/gpu/gpu_video.h"

#include <string.h>

// A request of 1 stays 1, so the default of 2 is not a minimum; the result is in 1..17.
u32 gpu_video_dpb_slot_count(u32 requested) {
    if (requested == 0) return GPU_VIDEO_DEFAULT_DPB_SLOTS;
    return requested > GPU_VIDEO_MAX_DPB_SLOTS ? GPU_VIDEO_MAX_DPB_SLOTS : requested;
}

// With coincide set, dpb_slots comes back as it is, outside the 1..24 clamp. Otherwise a zero
// request adds four to the DPB count: 17 gives 21, still under the limit.
u32 gpu_video_output_slot_count(u32 requested, u32 dpb_slots, b32 coincide) {
    if (coincide) return dpb_slots;
    u32 n = requested ? requested : dpb_slots + 4u;
    // Zero can only get here when dpb_slots + 4 wraps around 32 bits.
    if (n < 1u) n = 1u;
    return n > GPU_VIDEO_MAX_OUTPUT_SLOTS ? GPU_VIDEO_MAX_OUTPUT_SLOTS : n;
}

// 1280x720 is 921600 bytes and is raised to 2 MiB; 2000x1100 is 2200000 bytes and is rounded up to
// 2200064.
u32 gpu_video_segment_size(u32 width, u32 height) {
    u64 bytes = (u64)width * height;
    if (bytes < GPU_VIDEO_MIN_SEGMENT_BYTES) bytes = GPU_VIDEO_MIN_SEGMENT_BYTES;
    // The mask works because the alignment is a power of two. It is widened before the inversion
    // so that the upper 32 bits of the size survive.
    bytes = (bytes + GPU_VIDEO_STAGING_ALIGN - 1) & ~(u64)(GPU_VIDEO_STAGING_ALIGN - 1);
    // Four segments share one buffer: keep the whole within 32 bits.
    const u64 cap = 0x3FFFFF00ull;
    // The cap is itself a multiple of 256, so clamping keeps the alignment; four times it is
    // 0xFFFFFC00.
    return (u32)(bytes > cap ? cap : bytes);
}

// write_offset counts from the start of the whole buffer, not of the segment. Only the segment's
// end is checked, so the caller must keep write_offset at or past its start. With write_offset
// 1000, size 500 and slot 0, the picture lands at 1024.
b32 gpu_video_staging_place(u32 write_offset, u32 size, u32 slot, u32 segment_size, u32* offset) {
    u64 at = ((u64)write_offset + GPU_VIDEO_STAGING_ALIGN - 1) & ~(u64)(GPU_VIDEO_STAGING_ALIGN - 1);
    // An exact fit is accepted. On refusal *offset is left untouched. The 64-bit sums keep a large
    // size from wrapping past the test.
    if (at + size > ((u64)slot + 1) * segment_size) return 0;
    *offset = (u32)at;
    return 1;
}

u32 gpu_video_color_space(const H264Sps* sps) {
    // A null SPS, or one without a colour description, falls through to BT.709. The range flag
    // only matters on the BT.601 path.
    if (sps && sps->colour_description_present_flag && sps->matrix_coefficients != 1)
        return sps->video_full_range_flag ? GPU_VIDEO_COLOR_BT601_FULL : GPU_VIDEO_COLOR_BT601_STUDIO;
    return GPU_VIDEO_COLOR_BT709_STUDIO;
}

// Writes byte by byte, so neither host byte order nor the alignment of p matters. Bits above 16
// are dropped, which put32 relies on for its low half.
static void put16(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}
static void put32(u8* p, u32 v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Byte offsets within the picture parameter block.
enum : u32 {
    PP_WIDTH_MBS = 0,
    PP_HEIGHT_MBS = 2,
    PP_CURR_PIC = 4,
    PP_NUM_REF_FRAMES = 5,
    PP_BIT_FIELDS = 6,
    PP_BIT_DEPTH_LUMA = 8,
    PP_BIT_DEPTH_CHROMA = 9,
    PP_RESERVED16 = 10,
    PP_STATUS_FEEDBACK = 12,
    PP_REF_FRAME_LIST = 16,
    PP_CURR_POC = 32,
    // Sixteen entries of 8 bytes, top then bottom, so the list ends at 168 where the next field
    // starts.
    PP_POC_LIST = 40,
    PP_INIT_QS = 168,
    PP_CHROMA_QP_OFFSET = 169,
    PP_SECOND_CHROMA_QP_OFFSET = 170,
    PP_CONTINUATION = 171,
    PP_INIT_QP = 172,
    PP_NUM_REF_IDX_L0 = 173,
    PP_NUM_REF_IDX_L1 = 174,
    PP_FRAME_NUM_LIST = 176,
    PP_USED_FOR_REFERENCE = 208,
    PP_NON_EXISTING = 212,
    PP_FRAME_NUM = 214,
    PP_LOG2_MAX_FRAME_NUM = 216,
    PP_POC_TYPE = 217,
    PP_LOG2_MAX_POC_LSB = 218,
    PP_DELTA_POC_ZERO = 219,
    PP_DIRECT_8X8 = 220,
    PP_ENTROPY_MODE = 221,
    PP_POC_PRESENT = 222,
    PP_NUM_SLICE_GROUPS = 223,
    PP_SLICE_GROUP_MAP_TYPE = 224,
    PP_DEBLOCKING_PRESENT = 225,
    PP_REDUNDANT_PIC_CNT = 226,
    PP_SLICE_GROUP_CHANGE_RATE = 228,
};

// The SPS, PPS and slice header must all be non-null; they are read without a check.
void gpu_video_build_pic_params(const GpuVideoPicture* pic, u8 out[GPU_VIDEO_PIC_PARAMS_BYTES]) {
    // Gaps between fields, the entries of unused references and the tail past the last named field
    // keep this zero.
    memset(out, 0, GPU_VIDEO_PIC_PARAMS_BYTES);
    const H264Sps* sps = pic->sps;
    const H264Pps* pps = pic->pps;
    const H264SliceHeader* sh = pic->slice_header;
    // Bounds the reads of the picture's reference arrays, which hold 16 entries.
    const u32 refs = pic->ref_count < GPU_VIDEO_MAX_REFERENCES ? pic->ref_count : GPU_VIDEO_MAX_REFERENCES;

    put16(out + PP_WIDTH_MBS, sps->pic_width_in_mbs_minus1);
    put16(out + PP_HEIGHT_MBS, sps->frame_height_in_mbs_minus1);
    // Seven bits hold the slot and bit 7 stays clear, so a real slot can't look like the 0xFF used
    // for empty reference entries.
    out[PP_CURR_PIC] = (u8)(pic->target_slot & 0x7F);
    out[PP_NUM_REF_FRAMES] = (u8)sps->max_num_ref_frames;

    // Bits from the lowest: field_pic, mbaff, residual colour transform, sp for switch,
    // chroma format (2), reference picture, constrained intra, weighted pred,
    // weighted bipred (2), consecutive macroblocks, frame macroblocks only, 8x8
    // transform, bipred min size 8x8, intra picture.
    u32 bits = 0;
    bits |= (sps->separate_colour_plane_flag & 1u) << 2;
    bits |= 1u << 4;  // 4:2:0
    bits |= (pic->is_reference ? 1u : 0u) << 6;
    bits |= (pps->constrained_intra_pred_flag & 1u) << 7;
    bits |= (pps->weighted_pred_flag & 1u) << 8;
    bits |= (pps->weighted_bipred_idc & 3u) << 9;
    bits |= 1u << 11;
    bits |= (sps->frame_mbs_only_flag & 1u) << 12;
    bits |= (pps->transform_8x8_mode_flag & 1u) << 13;
    // level_idc is ten times the level, so this is set from level 3.1 up.
    bits |= (sps->level_idc >= 31 ? 1u : 0u) << 14;
    // Derived from the lack of references, not from the slice type. An unweighted reference
    // picture with no references, frame macroblocks only, the 8x8 transform and level 3.1 gives
    // 0xF850.
    bits |= (refs == 0 ? 1u : 0u) << 15;
    put16(out + PP_BIT_FIELDS, bits);

    out[PP_BIT_DEPTH_LUMA] = (u8)sps->bit_depth_luma_minus8;
    out[PP_BIT_DEPTH_CHROMA] = (u8)sps->bit_depth_chroma_minus8;
    put16(out + PP_RESERVED16, 3);
    // Adding one gives picture index 0 a nonzero number.
    put32(out + PP_STATUS_FEEDBACK, pic->picture_index + 1);

    u32 used = 0;
    for (u32 i = 0; i < GPU_VIDEO_MAX_REFERENCES; ++i) {
        if (i < refs) {
            out[PP_REF_FRAME_LIST + i] = (u8)(pic->ref_slots[i] & 0x7F);
            // Picture order counts may be negative and are stored as two's complement: -2 becomes
            // FE FF FF FF.
            put32(out + PP_POC_LIST + i * 8, (u32)pic->ref_top_poc[i]);
            put32(out + PP_POC_LIST + i * 8 + 4, (u32)pic->ref_bottom_poc[i]);
            put16(out + PP_FRAME_NUM_LIST + i * 2, pic->ref_frame_num[i] & 0xFFFF);
            // Two bits per reference, one for each field, both set as frames are whole: three
            // references give 0x3F.
            used |= 3u << (2 * i);
        } else {
            // Must be written explicitly, as the cleared value 0 would name slot 0.
            out[PP_REF_FRAME_LIST + i] = 0xFF;
        }
    }
    put32(out + PP_CURR_POC, (u32)pic->top_poc);
    put32(out + PP_CURR_POC + 4, (u32)pic->bottom_poc);

    // Signed offsets keep their low byte as two's complement, so -3 is stored as 0xFD.
    out[PP_INIT_QS] = (u8)(i8)pps->pic_init_qs_minus26;
    out[PP_CHROMA_QP_OFFSET] = (u8)(i8)pps->chroma_qp_index_offset;
    out[PP_SECOND_CHROMA_QP_OFFSET] = (u8)(i8)pps->second_chroma_qp_index_offset;
    out[PP_CONTINUATION] = 1;
    out[PP_INIT_QP] = (u8)(i8)pps->pic_init_qp_minus26;
    // The active counts come from the first slice's header, not from the PPS defaults.
    out[PP_NUM_REF_IDX_L0] = (u8)sh->num_ref_idx_l0_active_minus1;
    out[PP_NUM_REF_IDX_L1] = (u8)sh->num_ref_idx_l1_active_minus1;
    put32(out + PP_USED_FOR_REFERENCE, used);
    put16(out + PP_NON_EXISTING, 0);
    put16(out + PP_FRAME_NUM, pic->frame_num & 0xFFFF);
    out[PP_LOG2_MAX_FRAME_NUM] = (u8)sps->log2_max_frame_num_minus4;
    out[PP_POC_TYPE] = (u8)sps->pic_order_cnt_type;
    out[PP_LOG2_MAX_POC_LSB] = (u8)sps->log2_max_pic_order_cnt_lsb_minus4;
    out[PP_DELTA_POC_ZERO] = (u8)sps->delta_pic_order_always_zero_flag;
    out[PP_DIRECT_8X8] = (u8)sps->direct_8x8_inference_flag;
    out[PP_ENTROPY_MODE] = (u8)pps->entropy_coding_mode_flag;
    out[PP_POC_PRESENT] = (u8)pps->bottom_field_pic_order_in_frame_present_flag;
    out[PP_NUM_SLICE_GROUPS] = (u8)pps->num_slice_groups_minus1;
    out[PP_SLICE_GROUP_MAP_TYPE] = (u8)pps->slice_group_map_type;
    out[PP_DEBLOCKING_PRESENT] = (u8)pps->deblocking_filter_control_present_flag;
    out[PP_REDUNDANT_PIC_CNT] = (u8)pps->redundant_pic_cnt_present_flag;
    put16(out + PP_SLICE_GROUP_CHANGE_RATE, pps->slice_group_change_rate_minus1);
}

// Entry 2 is 4, the first coefficient of the second row.
const u8 gpu_video_zigzag_4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const u8 gpu_video_zigzag_8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Six lists of 16 bytes and two of 64 fill the 224 bytes exactly. In zigzag order, output byte 2
// of a 4x4 list is taken from raster position 4; otherwise from position 2.
void gpu_video_build_qmatrix(const H264Pps* pps, u32 vendor_id, u8 out[GPU_VIDEO_QMATRIX_BYTES]) {
    const b32 zigzag = vendor_id == GPU_VIDEO_VENDOR_REORDERS_SCALING;
    u8* o = out;
    for (u32 l = 0; l < 6; ++l, o += 16)
        for (u32 k = 0; k < 16; ++k) o[k] = pps->scaling_4x4[l][zigzag ? gpu_video_zigzag_4x4[k] : k];
    // o carries on from byte 96, right after the 4x4 lists.
    for (u32 l = 0; l < 2; ++l, o += 64)
        for (u32 k = 0; k < 64; ++k) o[k] = pps->scaling_8x8[l][zigzag ? gpu_video_zigzag_8x8[k] : k];
}

u32 gpu_video_build_slice_table(const GpuVideoPicture* pic, u8* out, u32 capacity) {
    // A null list or a zero count both mean one slice spanning the whole bitstream.
    const b32 listed = pic->slices && pic->slice_count;
    const u32 count = listed ? pic->slice_count : 1u;
    // capacity counts entries, not bytes. Nothing is written on refusal, and since count is at
    // least 1, a return of 0 always means refusal.
    if (count > GPU_VIDEO_MAX_SLICES || count > capacity) return 0;
    for (u32 i = 0; i < count; ++i) {
        u8* e = out + i * GPU_VIDEO_SLICE_ENTRY_BYTES;
        // An entry is offset, size and a zero 16-bit word. The second one starts at byte 10, so
        // its 32-bit fields may be unaligned, which the bytewise writes allow.
        put32(e, listed ? pic->slices[i].offset : 0u);
        put32(e + 4, listed ? pic->slices[i].size : pic->bitstream_size);
        put16(e + 8, 0);
    }
    return count;
}
