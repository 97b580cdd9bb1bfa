// PNG and JPEG texture sources, alone and inside imported models. The first byte's low bit picks:
// 0, the rest is an image file as the texture cook and the run-time texture path read it; 1, the
// rest is the image of a GLB container the target builds around it (a bufferView with the image's
// MIME type), parsed as model import parses it, and every image of the document is taken.
// Each image goes the way model import takes it: its size from the header, halvings down to the
// largest side, the decode (refused when the header lied), the alpha scan and the RGBA8 KTX file
// with its whole mip chain made on the CPU (bit 1 of the first byte: sRGB).
// Besides memory safety: every level lies inside the KTX file's bytes, and the decode gives the
// size the header promised or nothing.
#include <string.h>

#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "qv/src/engine/assets/cook/asset_cook.h"
#include "qv/src/engine/assets/cook/tex_mipgen.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/formats/ktx.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Smaller than model import's default, so the fuzzer's images still need halvings.
const u32 k_max_side = 64;
// Decoded bytes a fuzz input may take: model import bounds this by a lane's scratch; the target
// keeps images small so the fuzzer runs fast.
const u64 k_max_decode = QV_KB(512);

const SrgbTables* srgb_tables() {
    static SrgbTables t;
    static Arena* arena = [] {
        Arena* a = arena_create_raw(QV_MB(1), 0);
        Allocator al;
        arena_allocator(&al, a);
        srgb_tables_make(&t, &al);
        return a;
    }();
    (void)arena;
    return &t;
}

void take_image(const u8* bytes, u32 size, b32 srgb) {
    int w = 0, h = 0, comp = 0;
    if (!bytes || !stbi_info_from_memory(bytes, (int)size, &w, &h, &comp) || w <= 0 || h <= 0) return;
    u32 tw = (u32)w, th = (u32)h, halvings = 0;
    while (tw > k_max_side || th > k_max_side) {
        tw = tw > 1 ? tw / 2 : 1;
        th = th > 1 ? th / 2 : 1;
        ++halvings;
    }
    if ((u64)w * (u64)h * 8 > k_max_decode) return;
    int dw = 0, dh = 0;
    u8* pixels = stbi_load_from_memory(bytes, (int)size, &dw, &dh, &comp, 4);
    if (!pixels) return;
    if (dw != w || dh != h) {  // refused by the import, as a damaged image
        stbi_image_free(pixels);
        return;
    }
    b32 alpha = 0, cutoff = 0;
    tex_alpha_scan(pixels, (u64)w * (u64)h, &alpha, &cutoff);
    FUZZ_CHECK(!cutoff || alpha);

    const u32 levels = tex_mip_count(tw, th);
    const u32 file_size = ktx_rgba8_file_size(tw, th, levels);
    FUZZ_CHECK(file_size);
    Allocator a = fuzz_allocator();
    u8* ktx = (u8*)a.alloc(a.user, file_size, 16, 1);
    std::vector<u32> offsets(levels + 1);
    ktx_write_rgba8_header(ktx, tw, th, levels, srgb, offsets.data());
    u32 lw = tw, lh = th;
    for (u32 l = 0; l < levels; ++l) {
        FUZZ_CHECK((u64)offsets[l] + (u64)lw * lh * 4 <= file_size);
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
    const SrgbTables* tables = srgb ? srgb_tables() : nullptr;
    u8* level0 = ktx + offsets[0];
    if (halvings == 0) {
        memcpy(level0, pixels, (u64)w * h * 4);
    } else {
        const u8* src = pixels;
        u32 sw = (u32)w, sh = (u32)h;
        for (u32 k = 0; k < halvings; ++k) {
            const u32 nw = sw > 1 ? sw / 2 : 1, nh = sh > 1 ? sh / 2 : 1;
            u8* dst = k + 1 == halvings ? level0 : (u8*)a.alloc(a.user, (u64)nw * nh * 4, 16, 0);
            tex_mip_downsample_cpu(src, sw, sh, dst, tables);
            src = dst;
            sw = nw;
            sh = nh;
        }
        FUZZ_CHECK(sw == tw && sh == th);
    }
    stbi_image_free(pixels);
    lw = tw;
    lh = th;
    for (u32 l = 1; l < levels; ++l) {
        tex_mip_downsample_cpu(ktx + offsets[l - 1], lw, lh, ktx + offsets[l], tables);
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
}

// A GLB with one image in a bufferView of the binary chunk.
std::vector<u8> glb_around(const u8* image, u32 size) {
    const char* mime = size >= 2 && image[0] == 0xFF && image[1] == 0xD8 ? "image/jpeg" : "image/png";
    std::string json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" + std::to_string(size) +
                       "}],\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(size) +
                       "}],\"images\":[{\"name\":\"fuzz\",\"bufferView\":0,\"mimeType\":\"" + mime + "\"}]}";
    while (json.size() % 4) json += ' ';
    const u32 bin = (size + 3) & ~3u;
    std::vector<u8> out;
    auto word = [&](u32 v) {
        for (u32 i = 0; i < 4; ++i) out.push_back((u8)(v >> (8 * i)));
    };
    word(0x46546C67u);  // "glTF"
    word(2);
    word(12 + 8 + (u32)json.size() + 8 + bin);
    word((u32)json.size());
    word(0x4E4F534Au);  // "JSON"
    out.insert(out.end(), json.begin(), json.end());
    word(bin);
    word(0x004E4942u);  // "BIN\0"
    out.insert(out.end(), image, image + size);
    out.resize(out.size() + (bin - size), 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1 || size > QV_MB(1)) return 0;
    const b32 srgb = (data[0] & 2) != 0;
    const u8* image = data + 1;
    const u32 n = (u32)size - 1;
    if ((data[0] & 1) == 0) {
        // An exact-size copy: a decoder read past the end shows.
        std::vector<u8> copy(image, image + n);
        take_image(n ? copy.data() : nullptr, n, srgb);
    } else {
        const std::vector<u8> glb = glb_around(image, n);
        Allocator a = fuzz_allocator();
        GltfDocument doc = {};
        if (gltf_parse_glb_embedded(glb.data(), (u32)glb.size(), &doc, &a)) {
            for (u32 i = 0; i < doc.image_count; ++i) take_image(doc.images[i].data, doc.images[i].size, srgb);
        }
    }
    fuzz_end_input();
    return 0;
}
