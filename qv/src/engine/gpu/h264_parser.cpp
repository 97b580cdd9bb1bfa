// Bounded H.264 bitstream parser (h264_parser.h).
#include "qv/src/engine/gpu/h264_parser.h"

#include <string.h>

namespace {

// Reads from an unescaped copy of the payload; past the end every read fails.
struct BitReader {
    // Filled by load up to `size`; the rest stays unset, and bits() stops before it.
    u8 rbsp[H264_MAX_RBSP_BYTES];
    u32 size;
    u64 bit;
    // Stays set until the next load, so a parser can make many reads and test once before it
    // trusts the values.
    b32 failed;
    b32 out_of_range;  // the failure was a value outside its range, not the end of the data

    // Drops the header byte and undoes the escaping: 00 00 03 01 in the unit becomes 00 00 01
    // here. The zero count restarts after a dropped 03, so the zeros before it do not count
    // towards the next one.
    void load(const u8* nal, u32 n) {
        size = 0;
        bit = 0;
        failed = 0;
        out_of_range = 0;
        u32 zeros = 0;
        for (u32 i = 1; i < n && size < H264_MAX_RBSP_BYTES; ++i) {  // byte 0 is the NAL header
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;  // emulation prevention byte
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            rbsp[size++] = nal[i];
        }
    }
    // Reads up to 32 bits, most significant first: bit 10 is in byte 1, shifted down by 5. Running
    // out of data returns 0, not the part already read.
    u32 bits(u32 n) {
        u32 v = 0;
        for (u32 i = 0; i < n; ++i) {
            if (bit >= (u64)size * 8) {
                failed = 1;
                return 0;
            }
            v = (v << 1) | ((rbsp[bit >> 3] >> (7 - (bit & 7))) & 1u);
            ++bit;
        }
        return v;
    }
    u32 flag() { return bits(1); }
    void refuse_value() {
        failed = 1;
        out_of_range = 1;
    }
    // Unsigned exp-Golomb; values beyond `max` fail the read.
    u32 ue(u32 max) {
        u32 zeros = 0;
        while (!failed && bits(1) == 0) {
            if (++zeros > 31) {
                // A value of 2^32 - 1 or more; when its bits are not all there, the data ended first.
                if (bit + zeros + 1 > (u64)size * 8) failed = 1;
                else refuse_value();
                return 0;
            }
        }
        if (failed) return 0;
        // The zeros counted give the number of bits that follow the 1: 00101 has two zeros, so the
        // value is 3 + 1 = 4. At most 31 zeros get here, which makes the largest value 2^32 - 2
        // and lets it fit in 32 bits.
        u64 v = ((1ull << zeros) - 1) + bits(zeros);
        if (failed) return 0;
        if (v > max) {
            refuse_value();
            return 0;
        }
        return (u32)v;
    }
    // Signed values alternate around zero: codes 0, 1, 2, 3, 4 stand for 0, 1, -1, 2, -2.
    i32 se(i32 min, i32 max) {
        u32 k = ue(0xFFFFFFFEu);
        i64 v = (k & 1) ? (i64)((k >> 1) + 1) : -(i64)(k >> 1);
        if (failed) return 0;
        if (v < min || v > max) {
            refuse_value();
            return 0;
        }
        return (i32)v;
    }
    // Tells whether optional syntax follows at the current position. If the payload is the single
    // byte A0 (1010 0000), the stop bit is at position 2, so only bits 0 and 1 are data.
    b32 more_data() const {
        // Past the last 1 bit (the stop bit) there is no more syntax.
        u32 last = size;
        while (last > 0 && rbsp[last - 1] == 0) --last;
        // An all-zero payload has no stop bit, and the search below needs a byte that is not zero.
        if (last == 0) return 0;
        u32 stop = 0;
        while (!((rbsp[last - 1] >> stop) & 1u)) ++stop;
        return bit < (u64)last * 8 - stop - 1;
    }
};

// Maps the reader's state to a result code. A failed read wins over `otherwise`, since a verdict
// based on values that were not really read would mean nothing.
i32 result_of(const BitReader& r, i32 otherwise = H264_OK) {
    if (!r.failed) return otherwise;
    return r.out_of_range ? H264_OUT_OF_RANGE : H264_TRUNCATED;
}

// Reads one scaling list in coded (zigzag) order and stores it in raster order;
// a list that is not sent keeps what the caller put there.
void read_scaling_list(BitReader& r, u8* list, u32 n) {
    const u8* zz = n == 16 ? gpu_video_zigzag_4x4 : gpu_video_zigzag_8x8;
    i32 last = 8, next = 8;
    for (u32 j = 0; j < n && !r.failed; ++j) {
        if (next != 0) {
            i32 delta = r.se(-128, 127);
            // Each entry is coded as a difference from the one before, modulo 256: 8 with a delta
            // of -16 gives 248. Adding 256 first keeps the left side of % from going negative.
            next = (last + delta + 256) % 256;
            if (j == 0 && next == 0) return;  // the default list: keep the caller's
        }
        // Once `next` is 0 after the first entry, no more deltas are read and the last value fills
        // the rest of the list.
        u8 v = (u8)(next == 0 ? last : next);
        list[zz[j]] = v;
        last = v;
    }
}

// Present lists overwrite; absent ones take the list before them (flat 16 for the first of each kind).
void read_scaling_matrix(BitReader& r, u8 s4[6][16], u8 s8[2][64], u32 count8) {
    for (u32 i = 0; i < 6 && !r.failed; ++i) {
        if (i % 3) memcpy(s4[i], s4[i - 1], 16);
        if (r.flag()) read_scaling_list(r, s4[i], 16);
    }
    // Only two 8x8 lists have room in s8. `count8` is 0 when a picture parameter set has no 8x8
    // transform, and 6 for 4:4:4 sequences, whose further lists are still read so that the
    // position stays right.
    for (u32 i = 0; i < count8 && i < 2 && !r.failed; ++i)
        if (r.flag()) read_scaling_list(r, s8[i], 64);
    for (u32 i = 2; i < count8 && !r.failed; ++i) {
        u8 skip[64];
        if (r.flag()) read_scaling_list(r, skip, 64);  // 4:4:4 lists, not kept
    }
}

}  // namespace

// Yields one unit per call and moves `*pos` on, so the caller starts it at 0 and leaves it alone.
// The result points into `data`, begins with the header byte and is still escaped.
b32 h264_next_nal(const u8* data, u32 size, u32* pos, H264Nal* out) {
    u32 i = *pos;
    for (;;) {
        // Find a start code 00 00 01.
        while (i + 3 <= size && !(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) ++i;
        if (i + 3 > size) {
            *pos = size;
            return 0;
        }
        const u32 start = i + 3;
        u32 end = start;
        // Three zero bytes end a unit as well as a start code does, because escaping keeps both
        // patterns out of a unit's content.
        while (end + 3 <= size &&
               !(data[end] == 0 && data[end + 1] == 0 && (data[end + 2] == 1 || data[end + 2] == 0)))
            ++end;
        if (end + 3 > size) end = size;
        *pos = i = end;
        u32 n = end - start;
        while (n > 0 && data[start + n - 1] == 0) --n;  // trailing zero bytes belong to no unit
        // Two start codes with nothing but zeros between them make no unit; the search goes on
        // from there.
        if (n == 0) continue;
        out->data = data + start;
        out->size = n;
        // The low five bits are the type and the two above them the reference level: 67 hex gives
        // type 7 and level 3.
        out->type = data[start] & 0x1Fu;
        out->ref_idc = (data[start] >> 5) & 3u;
        return 1;
    }
}

// Fills `*out` only when it returns H264_OK; the other results leave it untouched. The stored
// `nal` pointer refers to the caller's bytes, which must live as long as it is used.
i32 h264_parse_sps(const u8* nal, u32 size, H264Sps* out) {
    if (!nal || size < 2) return H264_TRUNCATED;
    BitReader r;
    r.load(nal, size);
    H264Sps s = {};
    s.profile_idc = r.bits(8);
    r.bits(8);  // constraint flags
    s.level_idc = r.bits(8);
    s.seq_parameter_set_id = r.ue(31);
    // Profiles outside the list below do not send a chroma format, and 4:2:0 with 8 bits is
    // implied for them.
    s.chroma_format_idc = 1;
    u8 s4[6][16], s8[2][64];
    memset(s4, 16, sizeof s4);
    memset(s8, 16, sizeof s8);
    const u32 p = s.profile_idc;
    if (p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 || p == 118 || p == 128 ||
        p == 138 || p == 139 || p == 134 || p == 135) {
        s.chroma_format_idc = r.ue(3);
        if (s.chroma_format_idc == 3) s.separate_colour_plane_flag = r.flag();
        s.bit_depth_luma_minus8 = r.ue(6);
        s.bit_depth_chroma_minus8 = r.ue(6);
        r.flag();  // qpprime_y_zero_transform_bypass_flag
        if (r.flag()) read_scaling_matrix(r, s4, s8, s.chroma_format_idc != 3 ? 2 : 6);
    }
    // The limit of 12 keeps frame_num at 16 bits or fewer when a slice header reads it.
    s.log2_max_frame_num_minus4 = r.ue(12);
    s.pic_order_cnt_type = r.ue(2);
    if (s.pic_order_cnt_type == 0) {
        s.log2_max_pic_order_cnt_lsb_minus4 = r.ue(12);
    } else if (s.pic_order_cnt_type == 1) {
        s.delta_pic_order_always_zero_flag = r.flag();
        r.se(-0x7FFFFFFF, 0x7FFFFFFF);
        r.se(-0x7FFFFFFF, 0x7FFFFFFF);
        const u32 cycle = r.ue(255);
        // These offsets are read only to reach the fields after them; a failed read ends the loop
        // early.
        for (u32 i = 0; i < cycle && !r.failed; ++i) r.se(-0x7FFFFFFF, 0x7FFFFFFF);
    }
    s.max_num_ref_frames = r.ue(16);
    r.flag();  // gaps_in_frame_num_value_allowed_flag
    s.pic_width_in_mbs_minus1 = r.ue(1023);
    const u32 map_height_minus1 = r.ue(1023);
    s.frame_mbs_only_flag = r.flag();
    if (!s.frame_mbs_only_flag) r.flag();  // mb_adaptive_frame_field_flag
    // With field coding possible, a map unit spans two macroblock rows: a coded 33 then means 68
    // rows, stored as 67.
    s.frame_height_in_mbs_minus1 = (2 - s.frame_mbs_only_flag) * (map_height_minus1 + 1) - 1;
    s.direct_8x8_inference_flag = r.flag();
    u32 crop[4] = {0, 0, 0, 0};
    if (r.flag())
        for (u32& c : crop) c = r.ue(8192);
    if (r.flag()) {  // VUI: only the colour description is kept
        if (r.flag()) {
            if (r.bits(8) == 255) r.bits(32);  // aspect_ratio_idc, extended sample aspect ratio
        }
        if (r.flag()) r.flag();  // overscan
        if (r.flag()) {
            r.bits(3);  // video_format
            s.video_full_range_flag = r.flag();
            s.colour_description_present_flag = r.flag();
            if (s.colour_description_present_flag) {
                r.bits(16);  // colour_primaries, transfer_characteristics
                s.matrix_coefficients = r.bits(8);
            }
        }
    }
    // Checked before the sizes are worked out, because a failed read has returned 0 in place of
    // the real value.
    if (r.failed) return result_of(r);
    const u32 w = (s.pic_width_in_mbs_minus1 + 1) * 16, h = (s.frame_height_in_mbs_minus1 + 1) * 16;
    // Cropping counts in chroma samples, two luma samples each in 4:2:0, and doubled vertically
    // when fields are possible. A height of 68 macroblocks is 1088 lines, and a bottom crop of 4
    // takes off 8 to leave 1080.
    const u32 crop_x = 2 * (crop[0] + crop[1]), crop_y = 2 * (2 - s.frame_mbs_only_flag) * (crop[2] + crop[3]);
    // Refuses a crop that leaves no picture, which would also make the unsigned subtractions below
    // wrap.
    if (crop_x >= w || crop_y >= h) return H264_OUT_OF_RANGE;
    s.width = w - crop_x;
    s.height = h - crop_y;
    // Only progressive 4:2:0 with 8 bits passes. The slice header parser relies on this: it reads
    // neither field flags nor a colour plane id.
    if (s.chroma_format_idc != 1 || s.bit_depth_luma_minus8 || s.bit_depth_chroma_minus8 || !s.frame_mbs_only_flag)
        return H264_UNSUPPORTED;
    s.nal = nal;
    s.nal_size = size;
    *out = s;
    return H264_OK;
}

i32 h264_parse_pps(const u8* nal, u32 size, const H264Sps* sps, H264Pps* out) {
    if (!nal || size < 2) return H264_TRUNCATED;
    BitReader r;
    r.load(nal, size);
    H264Pps q = {};
    memset(q.scaling_4x4, 16, sizeof q.scaling_4x4);
    memset(q.scaling_8x8, 16, sizeof q.scaling_8x8);
    q.pic_parameter_set_id = r.ue(255);
    q.seq_parameter_set_id = r.ue(31);
    q.entropy_coding_mode_flag = r.flag();
    q.bottom_field_pic_order_in_frame_present_flag = r.flag();
    q.num_slice_groups_minus1 = r.ue(7);
    // Slice group syntax would follow here, so the parse cannot go on past it.
    if (q.num_slice_groups_minus1 > 0) return result_of(r, H264_UNSUPPORTED);  // slice groups: not decoded here
    q.num_ref_idx_l0_default_active_minus1 = r.ue(31);
    q.num_ref_idx_l1_default_active_minus1 = r.ue(31);
    q.weighted_pred_flag = r.flag();
    q.weighted_bipred_idc = r.bits(2);
    q.pic_init_qp_minus26 = r.se(-26, 25);
    q.pic_init_qs_minus26 = r.se(-26, 25);
    q.chroma_qp_index_offset = r.se(-12, 12);
    q.deblocking_filter_control_present_flag = r.flag();
    q.constrained_intra_pred_flag = r.flag();
    q.redundant_pic_cnt_present_flag = r.flag();
    // The second chroma offset equals the first unless the optional tail sends its own.
    q.second_chroma_qp_index_offset = q.chroma_qp_index_offset;
    // Older streams end before this tail, so the remaining bits decide whether it is read.
    if (!r.failed && r.more_data()) {
        q.transform_8x8_mode_flag = r.flag();
        if (r.flag()) read_scaling_matrix(r, q.scaling_4x4, q.scaling_8x8, 2 * q.transform_8x8_mode_flag);
        q.second_chroma_qp_index_offset = r.se(-12, 12);
    }
    if (r.failed) return result_of(r);
    // Two bits can hold 3, but only 0 to 2 are defined.
    if (q.weighted_bipred_idc > 2) return H264_OUT_OF_RANGE;
    (void)sps;
    q.nal = nal;
    q.nal_size = size;
    *out = q;
    return H264_OK;
}

// Reads the header only up to the reference counts, and needs the parameter sets this slice refers
// to, because they decide which fields are present and how wide they are.
i32 h264_parse_slice_header(const u8* nal, u32 size, const H264Sps* sps, const H264Pps* pps,
                            H264SliceHeader* out) {
    if (!nal || size < 2 || !sps || !pps) return H264_TRUNCATED;
    BitReader r;
    r.load(nal, size);
    H264SliceHeader h = {};
    h.idr = (nal[0] & 0x1Fu) == H264_NAL_IDR;
    h.nal_ref_idc = (nal[0] >> 5) & 3u;
    const u32 mbs = (sps->pic_width_in_mbs_minus1 + 1) * (sps->frame_height_in_mbs_minus1 + 1);
    // The first macroblock has to lie inside the picture: 120 by 68 macroblocks allow 0 to 8159.
    h.first_mb_in_slice = r.ue(mbs - 1);
    h.slice_type = r.ue(9) % 5;
    h.pic_parameter_set_id = r.ue(255);
    h.frame_num = r.bits(sps->log2_max_frame_num_minus4 + 4);
    if (h.idr) h.idr_pic_id = r.ue(65535);
    if (sps->pic_order_cnt_type == 0) {
        h.pic_order_cnt_lsb = r.bits(sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
        if (pps->bottom_field_pic_order_in_frame_present_flag) r.se(-0x7FFFFFFF, 0x7FFFFFFF);
    }
    if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        r.se(-0x7FFFFFFF, 0x7FFFFFFF);
        if (pps->bottom_field_pic_order_in_frame_present_flag) r.se(-0x7FFFFFFF, 0x7FFFFFFF);
    }
    if (pps->redundant_pic_cnt_present_flag) r.ue(127);
    if (h.slice_type == 1) r.flag();  // direct_spatial_mv_pred_flag
    // The defaults hold unless a P, SP or B slice overrides them below; only B slices send a
    // second count.
    h.num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
    h.num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_default_active_minus1;
    if (h.slice_type == 0 || h.slice_type == 3 || h.slice_type == 1) {
        if (r.flag()) {
            h.num_ref_idx_l0_active_minus1 = r.ue(31);
            if (h.slice_type == 1) h.num_ref_idx_l1_active_minus1 = r.ue(31);
        }
    }
    if (r.failed) return result_of(r);
    *out = h;
    return H264_OK;
}

// `slices` needs room for GPU_VIDEO_MAX_SLICES entries. `*count` is raised after each stored
// range, so it is right even when the limit stops the loop.
i32 h264_collect_slices(const u8* data, u32 size, GpuVideoSliceRange* slices, u32* count) {
    u32 pos = 0, n = 0;
    H264Nal nal;
    *count = 0;
    while (h264_next_nal(data, size, &pos, &nal)) {
        if (nal.type != H264_NAL_SLICE && nal.type != H264_NAL_IDR) continue;
        if (n == GPU_VIDEO_MAX_SLICES) return H264_TOO_MANY_SLICES;
        // The range keeps a 3-byte start code in front of the unit, as decoders take it.
        const u32 at = (u32)(nal.data - data) - 3u;
        // In 00 00 00 01 65 the unit starts at byte 4, so the range starts at 1 and leaves out the
        // extra leading zero. The offset cannot go below 0, as h264_next_nal returns only units
        // that follow a start code.
        slices[n].offset = at;
        slices[n].size = nal.size + 3u;
        *count = ++n;
    }
    return H264_OK;
}
