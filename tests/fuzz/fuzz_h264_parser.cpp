// H.264 bitstream parser over arbitrary bytes: every NAL unit lies within the
// input, parsed records keep their bounded ranges, and a picture never lists
// more slices than the table holds.
#include <vector>

#include "qv/src/engine/gpu/h264_parser.h"
#include "tests/fuzz/fuzz_support.h"

// Runs the input through the parser twice: first unit by unit, feeding parameter sets and slice
// headers to their own parsers, then whole through the slice collector, which takes nothing from
// the first pass. Accepted parameter sets carry over between units, so slice headers are tried
// only once one of each kind has parsed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(256)) return 0;
    const u32 n = (u32)size;
    // Zeroed because a PPS can arrive before any SPS and is then parsed against this record as it
    // stands.
    H264Sps sps = {};
    H264Pps pps = {};
    b32 have_sps = 0, have_pps = 0;
    u32 pos = 0;
    H264Nal nal;
    while (h264_next_nal(data, n, &pos, &nal)) {
        FUZZ_CHECK(nal.data >= data && nal.data + nal.size <= data + n && nal.size > 0);
        FUZZ_CHECK(pos <= n);
        if (nal.type == H264_NAL_SPS && h264_parse_sps(nal.data, nal.size, &sps) == H264_OK) {
            have_sps = 1;
            FUZZ_CHECK(sps.pic_width_in_mbs_minus1 < 1024 && sps.width > 0 && sps.height > 0);
            // 12 + 4 gives the widest frame number, 16 bits.
            FUZZ_CHECK(sps.log2_max_frame_num_minus4 <= 12);
        } else if (nal.type == H264_NAL_PPS && h264_parse_pps(nal.data, nal.size, &sps, &pps) == H264_OK) {
            have_pps = 1;
            FUZZ_CHECK(pps.weighted_bipred_idc <= 2);
        } else if ((nal.type == H264_NAL_SLICE || nal.type == H264_NAL_IDR) && have_sps && have_pps) {
            H264SliceHeader sh;
            if (h264_parse_slice_header(nal.data, nal.size, &sps, &pps, &sh) == H264_OK) {
                FUZZ_CHECK(sh.first_mb_in_slice <
                           (sps.pic_width_in_mbs_minus1 + 1) * (sps.frame_height_in_mbs_minus1 + 1));
                // Slice types 5 to 9 in the bitstream repeat 0 to 4, so a coded 7 must be stored
                // as 2.
                FUZZ_CHECK(sh.slice_type < 5 && sh.num_ref_idx_l0_active_minus1 < 32);
            }
        }
    }
    std::vector<GpuVideoSliceRange> slices(GPU_VIDEO_MAX_SLICES);
    u32 count = 0;
    const i32 r = h264_collect_slices(data, n, slices.data(), &count);
    FUZZ_CHECK(count <= GPU_VIDEO_MAX_SLICES);
    // Overflow is a legal result only with the table exactly full.
    FUZZ_CHECK(r == H264_OK || (r == H264_TOO_MANY_SLICES && count == GPU_VIDEO_MAX_SLICES));
    // Summed in 64 bits so that a huge offset cannot wrap and pass.
    for (u32 i = 0; i < count; ++i) FUZZ_CHECK((u64)slices[i].offset + slices[i].size <= n);
    return 0;
}
