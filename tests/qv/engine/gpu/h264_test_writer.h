// Test support of the H.264 tests: a bit writer for NAL unit syntax, and parameter sets made with it.
#pragma once

#include <vector>

#include "qv/src/engine/gpu/h264_parser.h"
#include "qv/src/lib/base.h"

// Writes the syntax of a NAL unit bit by bit, then escapes it into Annex B form.
struct BitWriter {
    std::vector<u8> bytes;
    u32 bit = 0;
    void bits(u32 v, u32 n) {
        for (u32 i = n; i-- > 0;) {
            if (bit % 8 == 0) bytes.push_back(0);
            bytes.back() |= (u8)(((v >> i) & 1u) << (7 - bit % 8));
            ++bit;
        }
    }
    void ue(u32 v) {
        u64 x = (u64)v + 1;
        u32 len = 0;
        while ((x >> len) > 1) ++len;
        bits(0, len);
        bits((u32)x, len + 1);
    }
    void se(i32 v) { ue(v > 0 ? 2u * (u32)v - 1u : 2u * (u32)(-v)); }
    void trailing() {
        bits(1, 1);
        while (bit % 8) bits(0, 1);
    }
    // Start code, header byte, payload with emulation prevention bytes.
    std::vector<u8> nal(u32 ref_idc, u32 type) const {
        std::vector<u8> out = {0, 0, 0, 1, (u8)((ref_idc << 5) | type)};
        u32 zeros = 0;
        for (u8 b : bytes) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out.push_back(b);
        }
        return out;
    }
};

// Baseline SPS (level 3.0, poc type 0, one reference frame) of a frame of macroblocks; with vui,
// full-range video with matrix coefficients 6.
inline std::vector<u8> sps_nal(u32 width_mbs, u32 height_mbs, bool vui) {
    BitWriter w;
    w.bits(66, 8);  // baseline
    w.bits(0, 8);
    w.bits(30, 8);  // level
    w.ue(0);        // sps id
    w.ue(0);        // log2_max_frame_num_minus4
    w.ue(0);        // poc type 0
    w.ue(2);        // log2_max_poc_lsb_minus4
    w.ue(1);        // max_num_ref_frames
    w.bits(0, 1);
    w.ue(width_mbs - 1);
    w.ue(height_mbs - 1);
    w.bits(1, 1);  // frame_mbs_only
    w.bits(1, 1);  // direct_8x8
    w.bits(0, 1);  // no cropping
    w.bits(vui, 1);
    if (vui) {
        w.bits(0, 1);  // aspect
        w.bits(0, 1);  // overscan
        w.bits(1, 1);  // video signal
        w.bits(5, 3);
        w.bits(1, 1);  // full range
        w.bits(1, 1);  // colour description
        w.bits(1, 8);
        w.bits(1, 8);
        w.bits(6, 8);  // matrix coefficients
    }
    w.trailing();
    return w.nal(3, H264_NAL_SPS);
}

// CAVLC PPS, one slice group, deblocking filter control present.
inline std::vector<u8> pps_nal() {
    BitWriter w;
    w.ue(0);
    w.ue(0);
    w.bits(0, 1);  // CAVLC
    w.bits(0, 1);
    w.ue(0);  // one slice group
    w.ue(0);
    w.ue(0);
    w.bits(0, 1);
    w.bits(0, 2);
    w.se(-4);  // pic_init_qp_minus26
    w.se(3);
    w.se(-2);  // chroma qp offset
    w.bits(1, 1);
    w.bits(0, 1);
    w.bits(0, 1);
    w.trailing();
    return w.nal(3, H264_NAL_PPS);
}
