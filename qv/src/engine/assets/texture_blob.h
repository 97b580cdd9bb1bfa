// The texture asset: a description of one image file (its pixels live in the file it names)
// and the storage format the texture wants.
#pragma once

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"

QV_REFLECT() enum TextureFormat : u32 {
    TEX_FORMAT_RAW = 0,
    TEX_FORMAT_RAW_R16 = 1,
    TEX_FORMAT_BC1 = 2,
    TEX_FORMAT_BC3 = 3,
    TEX_FORMAT_BC5 = 4,
    TEX_FORMAT_BC7 = 5,
    TEX_FORMAT_ETC2 = 6,
    TEX_FORMAT_ASTC = 7,
    TEX_FORMAT_RGBA8 = 8,
};

// 112 bytes, alignment 8 (a file format).
QV_REFLECT() struct TextureBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef image;  // the image's asset path without extension ("/<folder><name>"), typed u8
    TextureFormat format;
    u32 width;
    u32 height;
    b32 is_srgb;
    b32 has_alpha;
    b32 has_alpha_cutoff;  // some alpha below 128
    u32 max_size;          // largest side kept; 0 = no limit
};

static_assert(sizeof(TextureBlobAsset) == 112 && alignof(TextureBlobAsset) == 8 && offsetof(TextureBlobAsset, image) == 56 &&
                  offsetof(TextureBlobAsset, format) == 80 && offsetof(TextureBlobAsset, max_size) == 104,
              "TextureBlobAsset is 112 bytes");
