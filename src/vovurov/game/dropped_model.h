// A model dropped on the game's window: the engine's model drop (model_drop.h) imports it, and once
// the import is done the model is spawned into the game's world as a model reference standing at
// the centre of the stage's main floor (the world's origin), resting on the floor by its lowest
// point. It stays until a later drop's import is done and takes its place; a drop that fails
// leaves it as it was.
//
//   AssetSystemDesc ad = {}; dropped_model_asset_desc(&ad);     // the game's asset system
//   dropped_model_init(game, assets, renderer);   // start-up, after the world and the renderer
//   dropped_model_frame(game);                    // main lane, each game frame before the lanes meet
#pragma once

#include "qv/src/lib/base.h"

struct AssetSystem;
struct AssetSystemDesc;
struct Renderer;

// What a drop may take: its textures keep at most this side (halved further, said once, where
// they still do not fit), and the asset system's own heap holds them beside the game's assets:
// eight 2048 x 2048 maps with their mips are 179 MB.
#define DROPPED_MODEL_MAX_SIDE 2048u
#define DROPPED_MODEL_ASSET_HEAP_BYTES QV_MB(320)
struct VovurovGame;

// The world's "DroppedModel" resource.
struct DroppedModel {
    struct EcsWorld* world;
    u64 entity;  // the spawned model (an EcsEntity), 0 until the latest import's model is spawned
};

// Sizes the asset system's own heap of desc for dropped models (the rest of desc is kept).
void dropped_model_asset_desc(AssetSystemDesc* desc);
// Registers the "ModelDrop" and "DroppedModel" resources; renderer may be null (no GPU: nothing is
// spawned, an import ends once its model is loaded).
void dropped_model_init(VovurovGame* game, AssetSystem* assets, Renderer* renderer);
// Settles or begins an import (model_drop_poll) and spawns a finished import's model once.
void dropped_model_frame(VovurovGame* game);
// The spawned model's entity, or 0.
u64 dropped_model_entity(const VovurovGame* game);
