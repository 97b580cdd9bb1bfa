// Documents the cooks read and write whose owners keep no reflected record of their own yet:
// the terrain (the texture description is the asset system's). Every record is a file format
// (offsets asserted).
#pragma once

#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/math_types.h"

// Lays out the terrain document as a fixed header part followed by arrays of splatmaps, layers and
// grass types, where each grass type holds its own array of detail levels. Textures and models are
// held as references, not as data. The prepass walks the splatmap and layer arrays with the sizes
// of these structs as element sizes.
QV_REFLECT() struct TerrainSplatmapBlob {
    BlobAssetRef texture;
};

QV_REFLECT() struct TerrainLayerBlob {
    BlobAssetRef albedo;
    BlobAssetRef normal;
    BlobAssetRef mask;
    f32 uv_scale;
};

QV_REFLECT() struct TerrainGrassLodBlob {
    BlobAssetRef model;
    b32 generate_billboard;
    f32 billboard_width;
    f32 billboard_height;
    vec2 billboard_uv_min;
    vec2 billboard_uv_extent;
    f32 min_view_distance;
    f32 max_view_distance;
    u32 instances_per_tile_max;
    u32 instances_per_tile_min;
    f32 density_falloff_exp;
};

// Two 24-byte references and thirteen 4-byte values put lods at 2 * 24 + 13 * 4 = 100.
QV_REFLECT() struct TerrainGrassTypeBlob {
    BlobAssetRef albedo;
    BlobAssetRef density_map;
    u32 density_channel;
    f32 scale_xz_min;
    f32 scale_xz_max;
    f32 scale_y_min;
    f32 scale_y_max;
    f32 alpha_cutoff;
    f32 wind_response;
    vec3 root_color;
    vec3 tip_color;
    BlobArray<TerrainGrassLodBlob> lods;
};

QV_REFLECT() struct TerrainBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef heightmap;
    f32 world_width;
    f32 world_depth;
    f32 height_scale;
    u32 tile_size;
    u32 max_lod;
    BlobArray<TerrainSplatmapBlob> splatmaps;
    BlobArray<TerrainLayerBlob> layers;
    f32 grass_tile_size;
    f32 grass_view_distance;
    f32 grass_density_scale;
    BlobArray<TerrainGrassTypeBlob> grass_types;
};

// Changing a field's size moves everything after it in the cooked data, so the build stops here
// until the layout is settled anew. A layer, for example, is 3 * 24 + 4 = 76 bytes.
static_assert(sizeof(TerrainSplatmapBlob) == 24 && sizeof(TerrainLayerBlob) == 76 && sizeof(TerrainGrassLodBlob) == 72 &&
                  sizeof(TerrainGrassTypeBlob) == 116 && offsetof(TerrainGrassTypeBlob, lods) == 100,
              "terrain element layouts");
static_assert(sizeof(TerrainBlobAsset) == 160 && offsetof(TerrainBlobAsset, splatmaps) == 100 &&
                  offsetof(TerrainBlobAsset, layers) == 116 && offsetof(TerrainBlobAsset, grass_types) == 144,
              "TerrainBlobAsset layout");
