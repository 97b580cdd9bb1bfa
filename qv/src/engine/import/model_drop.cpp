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

// A finished import is handled once: a done one is announced, a failed one gives back its reads,
// its batch, its memory and what it registered, keeping only its error.
static void settle(ModelDrop* drop) {
    const ModelImportState state = model_import_state(drop->job);
    if (state == MODEL_IMPORT_DONE) {
        QV_INFO("assets", MODEL_DROP_MSG_DONE, model_import_model_file_name(drop->job));
    } else {
        model_import_cancel(drop->job);
    }
    drop->settled = 1;
}

static void destroy_job(ModelDrop* drop) {
    if (drop->job && drop->desc.replacing) drop->desc.replacing(drop->desc.user, drop->job);
    model_import_destroy(drop->job);
    drop->job = nullptr;
}

void model_drop_poll(ModelDrop* drop) {
    if (!drop || !on_main_lane() || !drop->desc.assets) return;
    if (drop->job && model_import_state(drop->job) < MODEL_IMPORT_DONE) return;
    if (!drop->settled) settle(drop);
    OsUserFilesBatch batch;
    if (!os_user_files_poll(&batch)) return;
    destroy_job(drop);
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

u64 model_drop_model(const ModelDrop* drop) { return drop ? model_import_model_handle(drop->job) : 0; }

void model_drop_shutdown(ModelDrop* drop) {
    if (!drop || !on_main_lane()) return;
    destroy_job(drop);
    drop->settled = 1;
}
