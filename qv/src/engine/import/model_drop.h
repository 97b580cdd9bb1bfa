// Files dropped on the window become run-time model imports. The main lane takes the oldest
// dropped batch (os_user_files.h) whenever no import is running and begins a job with it; every
// lane ticks the running job once per frame. The model shown is that of the latest import that
// was done: it is kept, with its registered assets, while the next drop imports, and replaced only
// once that one is done. A drop that fails keeps only its error and leaves the model shown as it
// was (both imports are held while the next one runs, so the asset system's heap holds both).
//
//   ModelDropDesc d = {}; d.assets = assets;   // start-up, main lane
//   model_drop_init(&drop, &d);
//   // every frame:
//   model_drop_poll(&drop);                   // main lane, before the lanes meet
//   lane_sync(...);
//   model_drop_tick(&drop);                   // every lane, after they met
//   if (model_drop_model(&drop)) spawn(...);  // the finished model's asset handle
//                                             // (d.replacing takes it away again)
//   model_drop_shutdown(&drop);               // main lane
#pragma once

#include "qv/src/lib/base.h"

struct AssetSystem;
struct ModelImport;
struct Renderer;

// Messages (tag "assets"); a failed import is logged by the job itself.
#define MODEL_DROP_MSG_BEGIN "model drop: importing % (% file(s))"
#define MODEL_DROP_MSG_DONE "model drop: % imported"
#define MODEL_DROP_MSG_NOT_STARTED "model drop: % dropped file(s) could not start an import"

struct ModelDropDesc {
    AssetSystem* assets;  // required; without one drops are left queued
    Renderer* renderer;   // null: imports end once their model is loaded
    u32 max_side;         // largest texture side; 0 = the import's default (4096)
    // Main lane, just before the import whose model is shown is destroyed (by the next drop that is
    // done, or the shutdown) and its registered assets with it: whatever shows its model lets go of
    // it here. May be null.
    void (*replacing)(void* user, ModelImport* job);
    void* user;
};

struct ModelDrop {
    ModelDropDesc desc;
    ModelImport* job;    // the latest import; null before the first drop
    ModelImport* shown;  // the latest import that was done, whose model is shown; null before one
    b32 settled;       // the latest import's end was handled (logged; a failed one torn down)
    u32 begun;         // imports begun
};

// Main lane.
void model_drop_init(ModelDrop* drop, const ModelDropDesc* desc);
// Main lane, once per frame while the other lanes wait: settles a finished import (a done one
// replaces the import shown) and, when no import is running, begins one with the oldest dropped
// batch (a failed latest import goes then).
void model_drop_poll(ModelDrop* drop);
// Every lane, once per frame after the lanes met past model_drop_poll: 0 while an import runs,
// 1 when the latest is done, 2 when it failed or there is none.
u32 model_drop_tick(ModelDrop* drop);
// The latest import (null before the first drop); its state, progress and error are the job's.
ModelImport* model_drop_job(const ModelDrop* drop);
// The ModelBlobAsset handle of the latest import once it is done, else that of the model shown
// (the latest import that was done), else 0.
u64 model_drop_model(const ModelDrop* drop);
// Main lane: destroys the latest import and the one shown (their assets are unregistered).
void model_drop_shutdown(ModelDrop* drop);
