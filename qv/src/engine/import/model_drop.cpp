#include "qv/src/engine/import/model_drop.h"

#include <string.h>

#include "qv/src/engine/import/model_import.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_user_files.h"

static b32 on_main_lane() {
    ThreadContext* t = tctx_get();
    return !t || t->lane == 0;
}

void model_drop_init(ModelDrop* drop, const ModelDropDesc* desc) {
    memset(drop, 0, sizeof *drop);
    if (desc) drop->desc = *desc;
    drop->settled = 1;
}

// The import whose model is shown goes, after whatever shows it has let go of it.
static void destroy_shown(ModelDrop* drop) {
    if (!drop->shown) return;
    if (drop->desc.replacing) drop->desc.replacing(drop->desc.user, drop->shown);
    model_import_destroy(drop->shown);
    if (drop->job == drop->shown) drop->job = nullptr;
    drop->shown = nullptr;
}

// The latest import goes unless its model is the one shown (a failed one never is).
static void destroy_latest(ModelDrop* drop) {
    if (drop->job && drop->job != drop->shown) model_import_destroy(drop->job);
    drop->job = nullptr;
}

// A finished import is handled once: a done one is announced and replaces the model shown; a
// failed one gives back its reads, its batch, its memory and what it registered, keeping only its
// error, and the model shown stays as it was.
static void settle(ModelDrop* drop) {
    const ModelImportState state = model_import_state(drop->job);
    if (state == MODEL_IMPORT_DONE) {
        QV_INFO("assets", MODEL_DROP_MSG_DONE, model_import_model_file_name(drop->job));
        if (drop->shown != drop->job) {
            ModelImport* done = drop->job;
            destroy_shown(drop);
            drop->job = drop->shown = done;
        }
    } else {
        model_import_cancel(drop->job);
    }
    drop->settled = 1;
}

void model_drop_poll(ModelDrop* drop) {
    if (!drop || !on_main_lane() || !drop->desc.assets) return;
    if (drop->job && model_import_state(drop->job) < MODEL_IMPORT_DONE) return;
    if (!drop->settled) settle(drop);
    OsUserFilesBatch batch;
    if (!os_user_files_poll(&batch)) return;
    destroy_latest(drop);
    ModelImportDesc d = {};
    d.assets = drop->desc.assets;
    d.renderer = drop->desc.renderer;
    d.files = batch.files;
    d.file_count = batch.count;
    d.batch_id = batch.id;
    d.max_side = drop->desc.max_side;
    drop->job = model_import_begin(&d);
    if (!drop->job) {
        QV_ERROR("assets", MODEL_DROP_MSG_NOT_STARTED, batch.count);
        os_user_files_release(batch.id);
        return;
    }
    ++drop->begun;
    drop->settled = 0;
    // A file set the job refused at once is settled now: its batch goes back without a tick.
    if (model_import_state(drop->job) == MODEL_IMPORT_FAILED) {
        settle(drop);
        return;
    }
    QV_INFO("assets", MODEL_DROP_MSG_BEGIN, model_import_model_file_name(drop->job), batch.count);
}

u32 model_drop_tick(ModelDrop* drop) {
    // Every lane sees the same job and state here: both change only on the main lane before the
    // lanes meet, or inside the job's tick between its barriers.
    ModelImport* job = drop ? drop->job : nullptr;
    const ModelImportState state = model_import_state(job);
    if (!job || state >= MODEL_IMPORT_DONE) return state == MODEL_IMPORT_DONE ? 1u : 2u;
    return model_import_tick(job);
}

ModelImport* model_drop_job(const ModelDrop* drop) { return drop ? drop->job : nullptr; }

u64 model_drop_model(const ModelDrop* drop) {
    if (!drop) return 0;
    // A latest import that is done is the one shown from its settling on.
    const u64 latest = model_import_model_handle(drop->job);
    return latest ? latest : model_import_model_handle(drop->shown);
}

void model_drop_shutdown(ModelDrop* drop) {
    if (!drop || !on_main_lane()) return;
    destroy_latest(drop);
    destroy_shown(drop);
    drop->settled = 1;
}
