// H.264 decoding at 720p: decoded pictures per second through the GPU layer's video decoder
// (the software decoder of this platform, then each picture's luma and chroma uploaded into its
// slot's R8/RG8 textures and waited for) against libavcodec called directly in its default
// set-up (the same decoder on one thread, pictures received into frames, no upload). Both decode
// the same 60-picture stream, encoded once at start-up without B-frames; alternated rep by rep.
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "qv/src/engine/gpu/gpu_video.h"
#include "tests/qv/engine/gpu/video_test_streams.h"

namespace {

const u32 WIDTH = 1280, HEIGHT = 720, FRAMES = 60, SLOTS = 4;

}  // namespace

int main() {
    bench_gpu_start();
    av_log_set_level(AV_LOG_ERROR);
    const std::vector<std::vector<u8>> units = encode_stream(WIDTH, HEIGHT, FRAMES, 0);
    BENCH_CHECK(units.size() == FRAMES, "no H.264 encoder in libavcodec");
    std::vector<ParsedUnit> parsed(FRAMES);
    for (u32 i = 0; i < FRAMES; ++i) {
        if (i) parsed[i] = parsed[i - 1];  // parameter sets carry over from earlier units
        BENCH_CHECK(parsed[i].parse(units[i]), "a unit of the stream does not parse");
    }
    // The parsed records point into their own copies: fix them after the copies settled.
    for (ParsedUnit& p : parsed) p.sps.nal = p.sps_bytes.data(), p.pps.nal = p.pps_bytes.data();
    std::vector<std::vector<u8>> padded(units);
    for (auto& u : padded) u.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    GpuVideoDecoderDesc desc = {};
    desc.width = WIDTH;
    desc.height = HEIGHT;
    desc.dpb_slots = SLOTS;

    BenchRuns runs = bench_alternate(
        7,
        [&] {
            GpuVideoDecoder dec = gpu_make_video_decoder(&desc);
            BENCH_CHECK(dec.id != 0, "decoder creation failed");
            const double t0 = bench_seconds();
            for (u32 i = 0; i < FRAMES; ++i) {
                const GpuVideoPicture pic = parsed[i].picture(units[i], i % SLOTS, i);
                BENCH_CHECK(gpu_video_decode(dec, &pic), "a picture did not decode");
                BENCH_CHECK(gpu_video_submit(dec) != 0, "a submission failed");
            }
            const double t = bench_seconds() - t0;
            gpu_destroy_video_decoder(dec);
            return FRAMES / t;
        },
        [&] {
            AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
            BENCH_CHECK(c && avcodec_open2(c, c->codec, nullptr) == 0, "libavcodec decoder failed");
            AVPacket* pkt = av_packet_alloc();
            AVFrame* f = av_frame_alloc();
            u32 got = 0;
            const double t0 = bench_seconds();
            for (u32 i = 0; i < FRAMES; ++i) {
                pkt->data = padded[i].data();
                pkt->size = (int)units[i].size();
                BENCH_CHECK(avcodec_send_packet(c, pkt) == 0, "libavcodec refused a packet");
                while (avcodec_receive_frame(c, f) == 0) ++got;
            }
            avcodec_send_packet(c, nullptr);
            while (avcodec_receive_frame(c, f) == 0) ++got;
            const double t = bench_seconds() - t0;
            BENCH_CHECK(got == FRAMES, "libavcodec lost pictures");
            av_frame_free(&f);
            av_packet_free(&pkt);
            avcodec_free_context(&c);
            return FRAMES / t;
        });
    bench_print("video_decode_720p_frames_per_second", runs.median(0), "frames/s");
    bench_print("video_decode_720p_libavcodec_frames_per_second", runs.median(1), "frames/s");
    bench_print_ratio("video_decode_720p_vs_libavcodec", runs, 0, 1, "peer libavcodec on one thread");
    gpu_shutdown();
    return 0;
}
