// Box-filter downsampling of RGBA8 images on the CPU: every target pixel is the rounded mean of the
// source pixels its footprint covers (a footprint is at least one pixel on each axis).
//
//   tex_box_downsample_rgba8(src, 3840, 2160, dst, 1024, 576);
#pragma once

#include "qv/src/lib/base.h"

// src: src_width x src_height pixels; dst: room for dst_width x dst_height pixels. Target sizes
// larger than the source are clamped footprints of one pixel (a nearest pick). Asserts on a zero size.
void tex_box_downsample_rgba8(const u8* src, u32 src_width, u32 src_height, u8* dst, u32 dst_width, u32 dst_height);
