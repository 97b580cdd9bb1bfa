// Test support of the video tests and benchmark: H.264 streams encoded at run time by
// libavcodec's encoder, and access units parsed into decoder pictures as a caller parses them.
//
//   std::vector<std::vector<u8>> units = encode_stream(1280, 720, 60, 0);   // empty: no encoder
//   ParsedUnit p; if (p.parse(units[0])) { GpuVideoPicture pic = p.picture(units[0], slot, 0); ... }
#pragma once

#include <string.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "qv/src/engine/gpu/gpu_video.h"
#include "qv/src/engine/gpu/h264_parser.h"

// One access unit parsed the way a caller of the decoder parses it.
struct ParsedUnit {
    H264Sps sps = {};
    H264Pps pps = {};
    H264SliceHeader header = {};
    std::vector<u8> sps_bytes, pps_bytes;  // the parameter sets' NAL units, kept across units
    GpuVideoSliceRange slices[GPU_VIDEO_MAX_SLICES] = {};
    u32 slice_count = 0;
    bool have_sets = false;

    // Reads the unit's parameter sets (when it carries any) and its slices; false when nothing decodable.
    bool parse(const std::vector<u8>& unit) {
        u32 pos = 0;
        H264Nal nal;
        bool first_slice = true;
        while (h264_next_nal(unit.data(), (u32)unit.size(), &pos, &nal)) {
            if (nal.type == H264_NAL_SPS) {
                sps_bytes.assign(nal.data, nal.data + nal.size);
                if (h264_parse_sps(sps_bytes.data(), (u32)sps_bytes.size(), &sps) != H264_OK) return false;
            } else if (nal.type == H264_NAL_PPS) {
                pps_bytes.assign(nal.data, nal.data + nal.size);
                if (h264_parse_pps(pps_bytes.data(), (u32)pps_bytes.size(), &sps, &pps) != H264_OK) return false;
                have_sets = true;
            } else if ((nal.type == H264_NAL_SLICE || nal.type == H264_NAL_IDR) && first_slice) {
                first_slice = false;
                if (h264_parse_slice_header(nal.data, nal.size, &sps, &pps, &header) != H264_OK) return false;
            }
        }
        // The parsed records point into their own copies, which outlive the unit.
        sps.nal = sps_bytes.data();
        sps.nal_size = (u32)sps_bytes.size();
        pps.nal = pps_bytes.data();
        pps.nal_size = (u32)pps_bytes.size();
        return have_sets && h264_collect_slices(unit.data(), (u32)unit.size(), slices, &slice_count) == H264_OK &&
               slice_count > 0;
    }

    GpuVideoPicture picture(const std::vector<u8>& unit, u32 slot, u32 index) const {
        GpuVideoPicture p = {};
        p.sps = &sps;
        p.pps = &pps;
        p.slice_header = &header;
        p.bitstream = unit.data();
        p.bitstream_size = (u32)unit.size();
        p.slices = slices;
        p.slice_count = slice_count;
        p.target_slot = slot;
        p.picture_index = index;
        p.is_reference = 1;
        return p;
    }
};

// A moving textured gradient encoded by libavcodec's H.264 encoder, one access unit per frame in decoding
// order; display_index gets each unit's frame number. bframes 0: no reordering; gop: frames from one IDR
// picture to the next.
inline std::vector<std::vector<u8>> encode_stream(u32 w, u32 h, u32 frames, u32 bframes,
                                           std::vector<u32>* display_index = nullptr, u32 gop = 4) {
    std::vector<std::vector<u8>> units;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return units;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = (int)w;
    c->height = (int)h;
    c->time_base = AVRational{1, 30};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = (int)gop;
    c->max_b_frames = (int)bframes;
    av_opt_set(c->priv_data, "preset", bframes ? "medium" : "ultrafast", 0);
    if (!bframes) av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return units;
    }
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = (int)w;
    f->height = (int)h;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    for (u32 i = 0; i <= frames; ++i) {
        AVFrame* in = nullptr;
        if (i < frames) {
            av_frame_make_writable(f);
            for (u32 yy = 0; yy < h; ++yy)
                for (u32 xx = 0; xx < w; ++xx) {
                    // A gradient under fine texture that drifts two pixels a frame: real residual and
                    // motion work for the decoder.
                    u32 n = (xx + 2 * i) * 0x9E3779B1u ^ yy * 0x85EBCA77u;
                    n ^= n >> 15;
                    f->data[0][yy * f->linesize[0] + xx] = (u8)(xx / 4 + yy / 4 + (n & 63));
                }
            for (u32 yy = 0; yy < h / 2; ++yy)
                for (u32 xx = 0; xx < w / 2; ++xx) {
                    f->data[1][yy * f->linesize[1] + xx] = (u8)(128 + xx - i);
                    f->data[2][yy * f->linesize[2] + xx] = (u8)(64 + yy + i * 2);
                }
            f->pts = i;
            in = f;
        }
        avcodec_send_frame(c, in);
        while (avcodec_receive_packet(c, pkt) == 0) {
            units.emplace_back(pkt->data, pkt->data + pkt->size);
            if (display_index) display_index->push_back((u32)pkt->pts);
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return units;
}
