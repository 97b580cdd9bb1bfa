// A bounded H.264 bitstream parser: Annex B NAL units, sequence and picture
// parameter sets, the fields of a slice header the decoder needs, and the
// slices of one picture. Input is outside data: every read is bounded by the
// buffer, every exp-Golomb value by its syntax range, and a picture holds at
// most GPU_VIDEO_MAX_SLICES slices.
//
//   u32 pos = 0; H264Nal nal;
//   while (h264_next_nal(data, size, &pos, &nal))
//       if (nal.type == H264_NAL_SPS) h264_parse_sps(nal.data, nal.size, &sps);
#pragma once

#include "qv/src/engine/gpu/gpu_video.h"

#define H264_NAL_SLICE 1u
#define H264_NAL_IDR 5u
#define H264_NAL_SPS 7u
#define H264_NAL_PPS 8u

#define H264_MAX_RBSP_BYTES 4096u   // parameter sets and slice headers are read from this much

// Results of the parsers.
#define H264_OK 0
#define H264_TRUNCATED 1            // the data ended inside a syntax element
#define H264_OUT_OF_RANGE 2         // a value outside its syntax range
#define H264_UNSUPPORTED 3          // valid but not 8-bit 4:2:0 progressive
#define H264_TOO_MANY_SLICES 4      // a 257th slice in one picture

struct H264Nal {
    const u8* data;   // the NAL unit from its header byte, start code removed
    u32 size;
    u32 type;         // nal_unit_type
    u32 ref_idc;      // nal_ref_idc
};

// The next NAL unit of an Annex B byte stream at or after *pos; 0 at the end.
b32 h264_next_nal(const u8* data, u32 size, u32* pos, H264Nal* out);
i32 h264_parse_sps(const u8* nal, u32 size, H264Sps* out);   // H264_*
i32 h264_parse_pps(const u8* nal, u32 size, const H264Sps* sps, H264Pps* out);
i32 h264_parse_slice_header(const u8* nal, u32 size, const H264Sps* sps, const H264Pps* pps, H264SliceHeader* out);

// The slice NAL units of one picture (an access unit in Annex B form): their
// ranges within `data`, at most GPU_VIDEO_MAX_SLICES; H264_TOO_MANY_SLICES beyond.
i32 h264_collect_slices(const u8* data, u32 size, GpuVideoSliceRange* slices, u32* count);
