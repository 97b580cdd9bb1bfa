// ASTC 4x4 entry: configures the system's ASTC encoder with the settings the
// cooker relies on (LDR, 4x4, quality 60, one thread) and encodes one image.
#include <astcenc.h>

#include "qv/src/lib/formats/texenc.h"

i32 texenc_astc_4x4(const u8* pixels, u32 width, u32 height, i32 srgb, u8* dst, u32* length) {
    if (!pixels || !dst || !length || width == 0 || height == 0) {
        return 1;
    }
    astcenc_config config;
    const astcenc_profile profile = srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR;
    if (astcenc_config_init(profile, 4, 4, 1, 60.0f, 0, &config) != ASTCENC_SUCCESS) {
        return 1;
    }
    astcenc_context* context = nullptr;
    if (astcenc_context_alloc(&config, 1, &context) != ASTCENC_SUCCESS) {
        return 1;
    }

    const u64 required = (((u64)width + 3) / 4) * (((u64)height + 3) / 4) * 16;
    if (required > *length) {
        astcenc_context_free(context);
        return 1;
    }

    // The encoder reads the pixels only; its image record is not const-qualified.
    void* slices[1] = {(void*)pixels};
    astcenc_image image;
    image.dim_x = width;
    image.dim_y = height;
    image.dim_z = 1;
    image.data_type = ASTCENC_TYPE_U8;
    image.data = slices;
    const astcenc_swizzle swizzle = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const astcenc_error status = astcenc_compress_image(context, &image, &swizzle, dst, (size_t)required, 0);
    astcenc_context_free(context);
    if (status != ASTCENC_SUCCESS) {
        return 1;
    }
    *length = (u32)required;
    return 0;
}
