// Test support of the splat tests: PLY and SPZ files written from splat values, and an import
// run to its end on real lanes.
#pragma once

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/rendering/features/splat_import.h"
#include "qv/src/lib/crc32.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/lib/lane_test_util.h"

struct TestSplat {
    f32 pos[3];
    f32 log_scale[3];
    f32 f_dc[3];
    f32 opacity_logit;
    f32 rot_wxyz[4];
};

// A binary PLY file: the 14 required properties in order, then f_rest_0 .. f_rest_{f_rest - 1}
// (value 0.25 × (k + 1) / f_rest), then `extra` further header lines before end_header.
inline std::vector<u8> splat_test_ply(const std::vector<TestSplat>& splats, u32 f_rest = 0, const char* extra = "") {
    std::string h = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(splats.size()) + "\n";
    const char* names[14] = {"x",       "y",       "z",       "f_dc_0", "f_dc_1", "f_dc_2", "opacity",
                             "scale_0", "scale_1", "scale_2", "rot_0",  "rot_1",  "rot_2",  "rot_3"};
    for (const char* n : names) h += std::string("property float ") + n + "\n";
    for (u32 k = 0; k < f_rest; ++k) h += "property float f_rest_" + std::to_string(k) + "\n";
    h += extra;
    h += "end_header\n";
    std::vector<u8> out(h.begin(), h.end());
    for (const TestSplat& s : splats) {
        f32 row[14] = {s.pos[0],       s.pos[1],       s.pos[2],       s.f_dc[0],      s.f_dc[1],
                       s.f_dc[2],      s.opacity_logit, s.log_scale[0], s.log_scale[1], s.log_scale[2],
                       s.rot_wxyz[0],  s.rot_wxyz[1],  s.rot_wxyz[2],  s.rot_wxyz[3]};
        const u8* b = (const u8*)row;
        out.insert(out.end(), b, b + sizeof row);
        for (u32 k = 0; k < f_rest; ++k) {
            const f32 v = 0.25f * (f32)(k + 1) / (f32)f_rest;
            const u8* vb = (const u8*)&v;
            out.insert(out.end(), vb, vb + 4);
        }
    }
    return out;
}

// A gzip member around raw bytes (stored deflate blocks), with an optional FNAME field.
inline std::vector<u8> splat_test_gzip(const std::vector<u8>& raw, const char* name = nullptr) {
    std::vector<u8> out = {31, 139, 8, (u8)(name ? 8 : 0), 0, 0, 0, 0, 0, 255};
    for (const char* c = name; c; ++c) {  // the name with its zero byte
        out.push_back((u8)*c);
        if (!*c) break;
    }
    size_t pos = 0;
    do {
        const u32 n = (u32)std::min<size_t>(65535, raw.size() - pos);
        out.push_back(pos + n == raw.size() ? 1 : 0);
        out.push_back((u8)n);
        out.push_back((u8)(n >> 8));
        out.push_back((u8)~n);
        out.push_back((u8)(~n >> 8));
        const size_t at = out.size();
        out.resize(at + n);
        if (n) memcpy(out.data() + at, raw.data() + pos, n);
        pos += n;
    } while (pos < raw.size());
    const u32 crc = crc32(raw.data(), raw.size(), 0), size = (u32)raw.size();
    for (u32 b = 0; b < 4; ++b) out.push_back((u8)(crc >> (8 * b)));
    for (u32 b = 0; b < 4; ++b) out.push_back((u8)(size >> (8 * b)));
    return out;
}

// An SPZ stream of `count` points (version 2 or 3) with point i at (i, 2 i, -i) / 16 and mid-range
// attributes; degree and flags as given.
inline std::vector<u8> splat_test_spz_raw(u32 count, u32 version, u8 degree = 0, u8 flags = 0) {
    std::vector<u8> d(16);
    const u32 magic = 0x5053474Eu;
    memcpy(d.data(), &magic, 4);
    memcpy(d.data() + 4, &version, 4);
    memcpy(d.data() + 8, &count, 4);
    d[12] = degree;
    d[13] = 4;  // fractional bits
    d[14] = flags;
    for (u32 i = 0; i < count; ++i) {
        const i32 v[3] = {(i32)i, 2 * (i32)i, -(i32)i};
        for (i32 c : v)
            for (u32 b = 0; b < 3; ++b) d.push_back((u8)((u32)c >> (8 * b)));
    }
    for (u32 i = 0; i < count; ++i) d.push_back(255);                          // alpha 1
    for (u32 i = 0; i < 3 * count; ++i) d.push_back((u8)(128 + i % 3));       // colours
    for (u32 i = 0; i < 3 * count; ++i) d.push_back(96);                      // log-scale -4
    for (u32 i = 0; i < count; ++i) {
        if (version == 2) {
            d.insert(d.end(), {128, 128, 128});  // x, y, z near 0: w near 1
        } else {
            const u32 r = 3u << 30;  // w largest, the others 0
            d.insert(d.end(), (const u8*)&r, (const u8*)&r + 4);
        }
    }
    return d;
}

inline void splat_test_write(const std::string& path, const std::vector<u8>& bytes) {
    ASSERT_TRUE(os_write_file(path.c_str(), bytes.data(), bytes.size())) << path;
}

// Steps the job on `lanes` lanes until it ends; 1 done, 2 failed.
inline u32 splat_test_run_import(SplatImport* job, u32 lanes) {
    u32 result = 0;
    run_lanes(
        lanes, lanes,
        [&](u32) {
            u32 r;
            do r = splat_import_step(job);
            while (r == 0);
            if (tctx_get()->lane == 0) result = r;
        },
        QV_MB(64));
    return result;
}

// A cloud of n splats: a ground plane of about n/2 points at y = 0 and a loose block above it (source frame).
inline std::vector<TestSplat> splat_test_cloud(u32 n, u32 seed = 1) {
    std::vector<TestSplat> out(n);
    u32 x = seed * 2654435761u + 1;
    auto rnd = [&] {
        x = x * 1664525u + 1013904223u;
        return (f32)(x >> 8) / 16777216.0f;
    };
    for (u32 i = 0; i < n; ++i) {
        TestSplat& s = out[i];
        const b32 ground = rnd() < 0.5f;
        s.pos[0] = rnd() * 10.0f - 5.0f;
        s.pos[1] = ground ? 0.0f : -(0.5f + rnd() * 3.0f);  // the source's y runs down
        s.pos[2] = rnd() * 10.0f - 5.0f;
        for (f32& l : s.log_scale) l = -3.0f + rnd();
        for (f32& c : s.f_dc) c = rnd() * 2.0f - 1.0f;
        s.opacity_logit = rnd() * 4.0f - 2.0f;
        const f32 q[4] = {1.0f, rnd() - 0.5f, rnd() - 0.5f, rnd() - 0.5f};
        memcpy(s.rot_wxyz, q, sizeof q);
    }
    return out;
}
