// H.264 video decoding: the decoder object, its clamps and bitstream segments,
// and the per-picture parameter blocks a decoder is given.
//
//   GpuVideoDecoderDesc d = {}; d.width = 1280; d.height = 720;   // zero DPB count takes 2
//   GpuVideoDecoder dec = gpu_make_video_decoder(&d);
//   if (gpu_video_decode(dec, &picture)) gpu_video_submit(dec);
//   GpuTexture luma = gpu_video_output_texture(dec, slot, 0);     // R8, chroma (plane 1) RG8
//
// Only 8-bit 4:2:0 progressive frames. Pictures are decoded on the CPU and land
// in their target slot's textures at the submission after the decoder released
// them: during their own decode for a stream without reordering, else once the
// pictures before them in display order are decoded. gpu_video_flush (and so
// gpu_video_read_slot) brings every picture decoded so far to its slot, the
// last ones of a stream included; decoding goes on after it. The DPB slots are the
// output slots, and a submission has completed when it returns. The pure helpers below (slot counts,
// segment sizes, picture parameters, scaling lists, slice table, colour space)
// carry the decoder's arithmetic and are usable without a device.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_texture.h"

#define GPU_MSG_VIDEO_MISSING_PARAMETER_SETS "gpu_video_decode: missing parameter sets"
#define GPU_MSG_VIDEO_DPB_SLOT_RANGE "gpu_video_decode: dpb slot % out of range (slots=%)"
#define GPU_MSG_VIDEO_STAGING_EXHAUSTED \
    "gpu_video_decode: bitstream staging exhausted (% bytes, segment %) -- flush more often"
#define GPU_MSG_VIDEO_PACKET_TOO_LARGE \
    "gpu_video_decode: picture % needs % bytes with its parameter sets and start codes; the decoder holds %"
#define GPU_MSG_VIDEO_TOO_MANY_SLICES "gpu_video_decode: % slices in one picture exceeds the % supported"
#define GPU_MSG_VIDEO_INVALID_DESC "gpu_make_video_decoder: invalid desc"
#define GPU_MSG_VIDEO_UNSUPPORTED_SIZE \
    "gpu_make_video_decoder: gpu does not support this profile at %x% (h264 8-bit 4:2:0 progressive only)"
#define GPU_MSG_VIDEO_MAIN_THREAD "% can only be called from the main thread"
#define GPU_MSG_VIDEO_NO_DECODER "video: libavcodec offers no H.264 decoder (no video decode)"
#define GPU_MSG_VIDEO_DECODER_OPEN_FAILED "gpu_make_video_decoder: the H.264 decoder did not open"
#define GPU_MSG_VIDEO_DECODER_MADE "video: decoder %x% dpb=% mode=coincide (software decode)"
#define GPU_MSG_VIDEO_DECODE_FAILED "gpu_video_decode: picture % refused by the decoder (%)"
#define GPU_MSG_VIDEO_UPLOAD_FAILED "gpu_video_submit: upload of slot % failed"

#define GPU_VIDEO_MAX_DPB_SLOTS 17u
#define GPU_VIDEO_DEFAULT_DPB_SLOTS 2u
#define GPU_VIDEO_MAX_OUTPUT_SLOTS 24u
#define GPU_VIDEO_RECORDING_SLOTS 4u
#define GPU_VIDEO_MIN_SEGMENT_BYTES 0x200000u
#define GPU_VIDEO_STAGING_ALIGN 256u
#define GPU_VIDEO_MAX_SLICES 256u
#define GPU_VIDEO_MAX_REFERENCES 16u

// Sizes of the per-picture blocks.
#define GPU_VIDEO_PIC_PARAMS_BYTES 1040u
#define GPU_VIDEO_QMATRIX_BYTES 224u
#define GPU_VIDEO_SLICE_ENTRY_BYTES 10u

// Output colour spaces (gpu_video_color_space).
#define GPU_VIDEO_COLOR_BT601_STUDIO 6u
#define GPU_VIDEO_COLOR_BT601_FULL 7u
#define GPU_VIDEO_COLOR_BT709_STUDIO 8u

#define GPU_VIDEO_VENDOR_REORDERS_SCALING 0x10DEu  // adapter vendor that takes scaling lists in zigzag order

struct GpuVideoDecoderDesc {
    u32 codec;           // not read: H.264 is the only codec
    u32 width;           // pixels, nonzero
    u32 height;          // pixels, nonzero
    u32 dpb_slots;       // 0 = default 2; above 17 means 17
    u32 output_slots;    // distinct mode only; 0 = default DPB slots + 4; kept to 1..24
};

struct GpuVideoDecodeCaps {
    u32 supported;
    u32 coincide;        // 1 when the DPB slots are the output
    u32 width;
    u32 height;
};

// Parameter-set records filled by the bitstream parser (h264_parser.h).
struct H264Sps {
    u32 profile_idc;
    u32 level_idc;
    u32 seq_parameter_set_id;
    u32 chroma_format_idc;
    u32 separate_colour_plane_flag;
    u32 bit_depth_luma_minus8;
    u32 bit_depth_chroma_minus8;
    u32 log2_max_frame_num_minus4;
    u32 pic_order_cnt_type;
    u32 log2_max_pic_order_cnt_lsb_minus4;
    u32 delta_pic_order_always_zero_flag;
    u32 max_num_ref_frames;
    u32 pic_width_in_mbs_minus1;
    u32 frame_height_in_mbs_minus1;   // of the frame (frame_mbs_only_flag applied)
    u32 frame_mbs_only_flag;
    u32 direct_8x8_inference_flag;
    u32 video_full_range_flag;
    u32 colour_description_present_flag;
    u32 matrix_coefficients;
    u32 width;                        // luma pixels after cropping
    u32 height;
    const u8* nal;                    // the whole NAL unit as read (start code removed), for software decoders
    u32 nal_size;
};

struct H264Pps {
    u32 pic_parameter_set_id;
    u32 seq_parameter_set_id;
    u32 entropy_coding_mode_flag;
    u32 bottom_field_pic_order_in_frame_present_flag;
    u32 num_slice_groups_minus1;
    u32 slice_group_map_type;
    u32 slice_group_change_rate_minus1;
    u32 num_ref_idx_l0_default_active_minus1;
    u32 num_ref_idx_l1_default_active_minus1;
    u32 weighted_pred_flag;
    u32 weighted_bipred_idc;
    i32 pic_init_qp_minus26;
    i32 pic_init_qs_minus26;
    i32 chroma_qp_index_offset;
    i32 second_chroma_qp_index_offset;
    u32 deblocking_filter_control_present_flag;
    u32 constrained_intra_pred_flag;
    u32 redundant_pic_cnt_present_flag;
    u32 transform_8x8_mode_flag;
    u8 scaling_4x4[6][16];            // raster order within the block
    u8 scaling_8x8[2][64];
    const u8* nal;
    u32 nal_size;
};

struct H264SliceHeader {
    u32 first_mb_in_slice;
    u32 slice_type;                   // 0..4 (the syntax value mod 5)
    u32 pic_parameter_set_id;
    u32 frame_num;
    u32 idr_pic_id;
    u32 idr;                          // 1 for an IDR slice
    u32 nal_ref_idc;
    u32 pic_order_cnt_lsb;
    u32 num_ref_idx_l0_active_minus1;
    u32 num_ref_idx_l1_active_minus1;
};

struct GpuVideoSliceRange {
    u32 offset;                       // of the slice NAL unit within the picture's bitstream
    u32 size;
};

struct GpuVideoPicture {
    const H264Sps* sps;
    const H264Pps* pps;
    const H264SliceHeader* slice_header;   // of the first slice
    const void* reserved0;                 // not read by this back end
    const void* reserved1;
    const u8* bitstream;
    u32 bitstream_size;
    const GpuVideoSliceRange* slices;      // null: the whole bitstream is one slice
    u32 slice_count;
    u32 target_slot;                       // DPB slot receiving the picture
    u32 output_slot;                       // distinct mode only
    u32 ref_slots[GPU_VIDEO_MAX_REFERENCES];
    i32 ref_top_poc[GPU_VIDEO_MAX_REFERENCES];
    i32 ref_bottom_poc[GPU_VIDEO_MAX_REFERENCES];
    u32 ref_frame_num[GPU_VIDEO_MAX_REFERENCES];  // low 16 bits used
    u32 ref_count;                         // at most 16 used
    i32 top_poc;
    i32 bottom_poc;
    u32 frame_num;                         // low 16 bits used
    u32 reserved2;
    u32 is_reference;
    u32 picture_index;
};

struct GpuVideoSize {
    u32 width;
    u32 height;
    u32 reserved0;
    u32 reserved1;
};

// ---------------------------------------------------------------------------
// The decoder (main thread, except the queries marked otherwise)

b32 gpu_video_supported();                                                      // any thread
GpuVideoDecodeCaps gpu_video_query_caps(u32 codec, u32 width, u32 height);      // any thread
GpuVideoDecoder gpu_make_video_decoder(const GpuVideoDecoderDesc* desc);        // null handle on failure
void gpu_destroy_video_decoder(GpuVideoDecoder decoder);
b32 gpu_video_begin_recording(GpuVideoDecoder decoder);
// Decodes one picture into its target slot; 1 when done. Readers see it after gpu_video_submit once
// the decoder released it (at once without reordering), and after gpu_video_flush in every case.
b32 gpu_video_decode(GpuVideoDecoder decoder, const GpuVideoPicture* picture);
// The fence value the submission signals; 0 without an open recording.
u64 gpu_video_submit(GpuVideoDecoder decoder);
void gpu_video_flush(GpuVideoDecoder decoder);
// Copies a slot's planes back from its textures; rows tightly packed (pitches reported).
b32 gpu_video_read_slot(GpuVideoDecoder decoder, u32 slot, void* luma, u32 luma_capacity, void* chroma,
                        u32 chroma_capacity, u32* luma_row_pitch, u32* chroma_row_pitch);
u32 gpu_video_output_count(GpuVideoDecoder decoder);                            // any thread
GpuTexture gpu_video_output_texture(GpuVideoDecoder decoder, u32 slot, u32 plane);  // any thread; 0 when out of range
GpuVideoSize gpu_video_decoder_size(GpuVideoDecoder decoder);                   // any thread
b32 gpu_video_dpb_is_output(GpuVideoDecoder decoder);                           // any thread
b32 gpu_video_fence_reached(GpuVideoDecoder decoder, u64 value);                // any thread

// ---------------------------------------------------------------------------
// Pure helpers

u32 gpu_video_dpb_slot_count(u32 requested);                              // 0 -> 2, above 17 -> 17
u32 gpu_video_output_slot_count(u32 requested, u32 dpb_slots, b32 coincide);  // coincide: dpb_slots
u32 gpu_video_segment_size(u32 width, u32 height);   // max(w*h, 2 MiB) rounded up to 256
// Where the next picture of `size` bytes lands in recording slot `slot`'s segment;
// returns 0 when it would pass the segment's end, else 1 with *offset set.
b32 gpu_video_staging_place(u32 write_offset, u32 size, u32 slot, u32 segment_size, u32* offset);
u32 gpu_video_color_space(const H264Sps* sps);       // GPU_VIDEO_COLOR_*
// The picture parameter block (GPU_VIDEO_PIC_PARAMS_BYTES, little-endian, packed).
void gpu_video_build_pic_params(const GpuVideoPicture* pic, u8 out[GPU_VIDEO_PIC_PARAMS_BYTES]);
// The frame zigzag scans: entry k is the raster position of the k-th coded coefficient.
extern const u8 gpu_video_zigzag_4x4[16];
extern const u8 gpu_video_zigzag_8x8[64];
// The scaling lists, in zigzag order on adapters of vendor GPU_VIDEO_VENDOR_REORDERS_SCALING.
void gpu_video_build_qmatrix(const H264Pps* pps, u32 vendor_id, u8 out[GPU_VIDEO_QMATRIX_BYTES]);
// Slice control entries, 10 bytes each; returns the entry count, 0 when above 256
// (or above `capacity` entries).
u32 gpu_video_build_slice_table(const GpuVideoPicture* pic, u8* out, u32 capacity);
