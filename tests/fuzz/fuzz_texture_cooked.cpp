// Cooked textures as the renderer reads them, on a device (lavapipe, made once): the first byte's
// low bit picks the way in. 0: the rest is a texture asset's payload as a material or a particle
// pool hands it to the GPU layer (a KTX file by its magic, else an image to decode; bit 1: sRGB);
// 1: the rest is a cube map's KTX file. A texture that is made is sampled into a frame and then
// destroyed, so the device's memory stays that of one texture.
// Besides memory safety: a KTX payload makes a texture only when the KTX reader accepts it, and a
// cube map only with six faces.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/formats/ktx.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/lavapipe.h"

// The driver's own allocations live as long as the device, which the process ends with.
#ifdef QV_FUZZ_LSAN_SUPPRESSIONS
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    return "intercept_tls_get_addr=0:suppressions=" QV_FUZZ_LSAN_SUPPRESSIONS;
}
#endif

namespace {

b32 device() {
    static const b32 made = [] {
        fuzz_context();
        test_use_lavapipe();
        // The pipeline cache file goes to a folder of this run.
        setenv("LOCALAPPDATA", (std::string(fuzz_temp_folder()) + "/gpu").c_str(), 1);
        GpuInitDesc desc = {};
        return gpu_init(&desc) != nullptr;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!device() || size < 1 || size > QV_MB(1)) return 0;
    const b32 cube = data[0] & 1;
    const u32 n = (u32)size - 1;
    // An exact-size copy: a read past the end shows.
    void* bytes = malloc(n ? n : 1);
    memcpy(bytes, data + 1, n);
    GpuTexture t = {};
    if (cube) {
        t = gpu_make_cubemap_ktx(bytes, n);
    } else {
        GpuTextureData d = {};
        d.data = bytes;
        d.size = n;
        d.srgb = (data[0] & 2) != 0;
        t = gpu_make_texture(&d);
    }
    if (t.generation && (cube || ktx_has_magic(bytes, n))) {
        Allocator a = fuzz_allocator();
        KtxInfo info;
        FUZZ_CHECK(ktx_parse((const u8*)bytes, n, &info, &a));
        FUZZ_CHECK(!cube || info.number_of_faces == 6);
    }
    if (t.generation) {
        gpu_begin_frame();
        gpu_end_frame();
        gpu_destroy_texture(t);
        gpu_begin_frame();
        gpu_end_frame();
        gpu_wait_idle();
    }
    free(bytes);
    fuzz_end_input();
    return 0;
}
