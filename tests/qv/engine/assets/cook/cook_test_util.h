// Test support of the file cooks: a temporary tree with an asset root and an output root, PNG and
// WAV fixtures, and documents.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "qv/src/engine/assets/cook/asset_cook.h"
#include "qv/src/lib/audio/audio_wav.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"
#include "tests/support/test_files.h"

// PNG bytes of an RGBA8 image (stb_image_write, compiled in one test source).
std::vector<u8> cook_test_png(const std::vector<u8>& rgba, u32 width, u32 height);

// The settings keep c_str() pointers into assets and cooked. Changing those strings, or using the
// settings of a copied tree after the source is gone, would leave the pointers dangling.
struct CookTree {
    std::string root, assets, cooked;
    CookSettings settings = {};
    explicit CookTree(const char* label) {
        root = qv_test_make_temp_dir(label);
        assets = root + "/assets";
        cooked = root + "/cooked";
        cook_settings_default(&settings);
        settings.asset_roots[0] = assets.c_str();
        settings.output_root = cooked.c_str();
    }
    void write(const std::string& path, const std::string& bytes) const {
        make_parents(path);
        test_write_file(path, bytes);
    }
    void write(const std::string& path, const std::vector<u8>& bytes) const {
        make_parents(path);
        test_write_file(path, bytes);
    }
    // Creates the directory before each '/': "/t/a/b.png" makes "/t" and then "/t/a". The loop
    // starts at 1 to skip a leading slash, and mkdir's error for a directory that exists is
    // ignored.
    static void make_parents(const std::string& path) {
        for (size_t i = 1; i < path.size(); ++i)
            if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
    }
};

inline std::string texture_doc(const std::string& image, const char* format, u32 srgb = 0, u32 max_size = 0) {
    return "type TextureBlobAsset\nversion 23\n---\nimage \"" + image + "\" TextureBlobAsset\nformat " + format +
           "\nis_srgb " + (srgb ? "true" : "false") + "\nmax_size " + std::to_string(max_size) + "\n";
}

inline std::vector<u8> rgba_image(u32 w, u32 h, u8 alpha = 255) {
    std::vector<u8> px(4ull * w * h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            u8* p = &px[4ull * (y * w + x)];
            // Red runs from 0 to 255 across the width: for w = 4 it is 0, 85, 170, 255. A width of
            // 1 divides by 1 instead of 0.
            p[0] = (u8)(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = (u8)(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = (u8)((x * 7 + y * 3) & 255);
            p[3] = alpha;
        }
    return px;
}

// Seconds and nanoseconds in one number, so two writes within the same second can still differ. A
// file that cannot be read by stat gives -1.
inline long long file_mtime_ns(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (long long)st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
}

// Samples are interleaved, and channels * bits must come to at least one byte because it divides
// below. Eight stereo samples of 16 bits are 16 bytes in blocks of 4, so 4 frames.
inline std::vector<u8> wav_bytes(const std::vector<i16>& samples, u32 channels, u32 rate, u16 bits = 16) {
    WavPcmDesc d = {};
    d.format = 1;
    d.channels = (u16)channels;
    d.sample_rate = rate;
    d.bits_per_sample = bits;
    d.block_align = (u16)(channels * bits / 8);
    d.byte_rate = rate * d.block_align;
    d.samples = samples.data();
    d.data_bytes = (u32)(samples.size() * 2);
    d.frames = d.data_bytes / d.block_align;
    d.valid = 1;
    // 44 bytes leave room for the plain PCM header in front of the data; the vector is then cut to
    // the size wav_write reports.
    std::vector<u8> out(d.data_bytes + 44);
    out.resize(wav_write(&d, out.data(), (u32)out.size()));
    return out;
}
