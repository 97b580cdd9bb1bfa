// The run-time model import job: a state machine every lane ticks once per frame. Serial steps run
// on the main lane between two all-lane barriers; image decoding is spread over the lanes.
#include "qv/src/engine/import/model_import.h"
#include "qv/src/engine/rendering/renderer_settings.h"

#include <stb/stb_image.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/cook/tex_mipgen.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/mesh_blob.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/path.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/formats/image_decode.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_user_files.h"

// Up to eight reads run at once, each of at most 8 MiB, so a 20 MiB file goes out as reads of 8, 8
// and 4 MiB.
#define READ_SLOTS 8u
#define READ_CHUNK (8u << 20)
// Ten seconds, counted from the last read that started or finished rather than from the start of
// the job, so a large drop may take far longer as long as something moves.
#define READ_STALL_NS 10000000000ull
// Bounds both shader arrays of the job and is the limit passed when the material shaders are
// listed.
#define MAX_SHADERS 32u
#define JOB_ARENA_RESERVE (64ull << 20)

// One dropped file, directories left out. The name outlives the bytes: name lookups and messages
// use it after the batch is released.
struct ModelImportFile {
    OsUserFile file;  // name and path copies in the job arena
    u8* data;         // in the work arena
};

// A read slot is free while read is null. The size is what was asked for, so a short transfer can
// be told from a full one.
struct ModelImportRead {
    OsHandle* read;
    u32 size;
};

// Work on one glTF image, at the same index as in the document's image list. It lives in the work
// arena, so nothing may reach it once registering has destroyed that arena.
struct ModelImportImage {
    u32 src_w, src_h;
    u32 w, h;
    // How many times the source is halved before it becomes level 0; w and h are the size after
    // that.
    u32 halvings;
    u32 levels;
    b32 srgb;
    b32 analyse_alpha;
    u8* ktx;  // asset-system memory until registered
    u32 ktx_size;
    // Byte offset of each mip level inside ktx, filled in by the header writer before any lane
    // decodes.
    u32* level_offsets;
    u32 alpha[2];  // has_alpha, has_alpha_cutoff
    // Set as the last act of a successful decode; the tick finds the image to name in its error by
    // this still being 0.
    b32 decoded;
    b32 bound;  // a material binds it: only bound images are decoded, kept and registered
    const char* payload_path;
};

// The job sits inside its own arena, so destroying that arena frees the job too. What callers may
// read after the import (names, error, submeshes, nodes) is in the job arena; what is needed only
// up to registration is in the work arena.
struct ModelImport {
    // Lanes act on state and index. The main lane writes the next_ pair during a step and copies
    // it over between the tick's two barriers, so no lane sees a change halfway through a tick.
    u32 state, next_state;
    u32 index, next_index;
    u32 decode_failed;  // any lane
    const char* error;
    Arena* arena;
    Arena* work;
    Allocator job_alloc;
    Allocator work_alloc;
    AssetSystem* assets;
    Renderer* renderer;
    u32 max_side;
    // 0 once the batch has been given back, which keeps teardown from releasing it again.
    u32 batch_id;
    ModelImportFile* files;
    u32 file_count;
    u32 model_file;
    u64 total_bytes;
    ModelImportRead reads[READ_SLOTS];
    // The next byte to request, not the last one received: reads before this point may still be
    // running.
    u32 read_file;
    u64 read_offset;
    u64 bytes_read;
    u64 last_progress;
    GltfImport* imp;
    const char* missing_file;
    ModelImportImage* images;
    u32 image_count;
    // Built once while parsing, then only read by the decoding lanes.
    SrgbTables tables;
    const char* shader_paths[MAX_SHADERS];
    AssetHandle shader_handles[MAX_SHADERS];
    u32 shader_count;
    // Part of every path this job registers, so two imports held at the same time do not collide
    // in the asset system even when their models have the same name.
    u32 import_id;
    const char* texture_folder;
    const char* material_folder;
    const char* model_path;
    GltfImportTexture* textures;
    GltfImportMaterialList materials;
    void* model;
    u32 model_size;
    // Paths registered with the asset system by this job; teardown unregisters exactly these.
    char** registered;
    u32 registered_count, registered_capacity;
    AssetHandle model_handle;
    // Textures of the loaded model, each listed once.
    AssetHandle* upload;
    u32 upload_count;
    ModelImportSubmesh* submeshes;
    u32 submesh_count;
    ModelImportNode* nodes;
    u32 node_count;
    b32 has_bounds;
    vec3 bounds_min, bounds_max;
};

template <typename... Ts>
static const char* fmt(Allocator* a, const char* format, const Ts&... vs) {
    return string_formatf(a, format, vs...).value;
}

// A null source gives an empty string, so the result can be compared and printed without a null
// test.
static char* copy_str(Allocator* a, const char* s) {
    u64 n = s ? strlen(s) : 0;
    char* out = (char*)a->alloc(a->user, n + 1, 1, 0);
    if (n) memcpy(out, s, n);
    out[n] = 0;
    return out;
}

// A thread without a context counts as the main lane, so the job also runs in a single-threaded
// program.
static b32 main_lane() {
    ThreadContext* t = tctx_get();
    return !t || t->lane == 0;
}

// Every lane has to reach each call, since the barrier waits for all of them; with a single lane
// there is nothing to wait for.
static void sync_lanes() {
    ThreadContext* t = tctx_get();
    if (t && t->lane_count > 1) lane_sync(t, __FILE__, __LINE__);
}

// Records the failure in next_state only, so inside a tick the other lanes learn of it after the
// barrier. The message is copied into the job arena because it is often built in the work arena,
// which teardown destroys. A step should return right after this call, or a later write to
// next_state would replace the failure.
static void job_fail(ModelImport* job, const char* message) {
    job->error = copy_str(&job->job_alloc, message);
    job->next_state = MODEL_IMPORT_FAILED;
    QV_ERROR("assets", MODEL_IMPORT_MSG_FAILED, job->error);
}

b32 model_import_is_model_file(const char* name) {
    if (!name) return 0;
    // The ending must be all lower or all upper case: "robot.glb" and "robot.GLB" match,
    // "robot.Glb" does not.
    static const char* const ext[] = {".glb", ".gltf", ".vrm", ".GLB", ".GLTF", ".VRM"};
    u64 n = strlen(name);
    for (const char* e : ext) {
        u64 k = strlen(e);
        if (n >= k && memcmp(name + n - k, e, k) == 0) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Begin

ModelImport* model_import_begin(const ModelImportDesc* desc) {
    // Null means that no job exists and the batch still belongs to the caller. The refusals
    // further down return a job that has already failed instead, so its error can be read.
    if (!main_lane() || !desc || !desc->assets) return nullptr;
    Arena* arena = QV_ARENA_CREATE(JOB_ARENA_RESERVE, QV_KB(64));
    if (!arena) return nullptr;
    arena->name = "model import";
    Allocator ja;
    arena_allocator(&ja, arena);
    // The job counts on zeroed memory: file_count, the read slots, the error and the handles are
    // not set here.
    ModelImport* job = (ModelImport*)ja.alloc(ja.user, sizeof(ModelImport), 16, 1);
    job->arena = arena;
    job->job_alloc = ja;
    job->work = QV_ARENA_CREATE(MODEL_IMPORT_WORK_RESERVE, QV_MB(1));
    // A missing work arena is not reported yet; it is tested together with the size limit, once
    // there is a job that can carry the error.
    if (job->work) {
        job->work->name = "model import work";
        arena_allocator(&job->work_alloc, job->work);
    }
    job->assets = desc->assets;
    job->renderer = desc->renderer;
    job->max_side = desc->max_side ? desc->max_side : MODEL_IMPORT_DEFAULT_MAX_SIDE;
    job->batch_id = desc->batch_id;
    job->registered_capacity = 32;
    job->registered = (char**)ja.alloc(ja.user, 32 * sizeof(char*), 8, 1);
    // One element more than needed keeps the size above zero for an empty drop.
    job->files = (ModelImportFile*)ja.alloc(ja.user, ((u64)desc->file_count + 1) * sizeof(ModelImportFile), 8, 1);
    u32 models = 0;
    for (u32 i = 0; i < desc->file_count; ++i) {
        const OsUserFile* f = &desc->files[i];
        // Skipped directories make file_count smaller than the batch's count, so indices into
        // job->files are not indices into the batch.
        if (f->is_directory != 0) continue;
        ModelImportFile* out = &job->files[job->file_count];
        // Copies, because the batch is released when reading ends while parsing still looks files
        // up by name.
        out->file.path = copy_str(&ja, f->path ? f->path : "");
        out->file.name = copy_str(&ja, f->name ? f->name : "");
        out->file.size = f->size;
        job->total_bytes += f->size;
        if (model_import_is_model_file(out->file.name)) {
            ++models;
            // Holds the last model file seen, which is the only one once the two count checks
            // below have passed. With no model it stays 0.
            job->model_file = job->file_count;
        }
        ++job->file_count;
    }
    job->state = job->next_state = MODEL_IMPORT_READING;
    // Sets state directly as well, because no tick will publish next_state for this job: the
    // caller looks at the state as soon as begin returns.
    auto fail_now = [&](const char* message) {
        job_fail(job, message);
        job->state = MODEL_IMPORT_FAILED;
        return job;
    };
    if (models == 0) return fail_now(MODEL_IMPORT_MSG_NO_MODEL);
    if (models > 1) return fail_now(MODEL_IMPORT_MSG_TWO_MODELS);
    // Sizes are narrowed to 32 bits when the bytes are handed to the parser, so each file has to
    // stay below 4 GiB.
    for (u32 i = 0; i < job->file_count; ++i)
        if (job->files[i].file.size >= (4ull << 30))
            return fail_now(fmt(&ja, MODEL_IMPORT_MSG_FILE_TOO_LARGE, job->files[i].file.name));
    // The files live whole in the work arena: a drop that would exhaust it is refused here.
    if (!job->work || job->total_bytes > MODEL_IMPORT_FILES_LIMIT)
        return fail_now(fmt(&ja, MODEL_IMPORT_MSG_FILES_TOO_LARGE, fmt_bytes(job->total_bytes),
                            fmt_bytes(MODEL_IMPORT_FILES_LIMIT)));
    // One block per file, so its chunks can land in any order, each at its own offset. The extra
    // byte gives an empty file a block too.
    for (u32 i = 0; i < job->file_count; ++i)
        job->files[i].data = (u8*)job->work_alloc.alloc(job->work_alloc.user, job->files[i].file.size + 1, 16, 0);
    // Counted up only for a drop that passed every check. Import 3 puts its textures below
    // "_import/3/t/" and its materials below "_import/3/m/".
    job->import_id = ++job->assets->import_jobs;
    job->texture_folder = fmt(&ja, "_import/%/t/", job->import_id);
    job->material_folder = fmt(&ja, "_import/%/m/", job->import_id);
    // Starts the stall clock, so a drop whose first read never starts also runs into the time
    // limit.
    job->last_progress = os_time_ns();
    return job;
}

// ---------------------------------------------------------------------------
// Reading

static void step_reading(ModelImport* job) {
    // First every free slot gets the next chunk, then all slots are polled. Both happen in each
    // tick, so a slot emptied now is filled again in the next one.
    for (u32 s = 0; s < READ_SLOTS; ++s) {
        ModelImportRead* r = &job->reads[s];
        if (r->read) continue;
        // A loop rather than a single test, because empty files need no read and several of them
        // may follow one another.
        while (job->read_file < job->file_count && job->read_offset >= job->files[job->read_file].file.size) {
            ++job->read_file;
            job->read_offset = 0;
        }
        if (job->read_file >= job->file_count) break;
        ModelImportFile* f = &job->files[job->read_file];
        u64 left = f->file.size - job->read_offset;
        // The comparison is made in 64 bits before narrowing, so a large remainder cannot wrap to
        // a small size.
        u32 size = left < READ_CHUNK ? (u32)left : READ_CHUNK;
        OsHandle* h = os_user_file_start_read(&f->file, job->read_offset, size, f->data + job->read_offset);
        // The offset has not moved yet, so the same chunk is tried again next tick; if that goes
        // on, the stall limit ends it.
        if (!h) break;
        r->read = h;
        r->size = size;
        job->read_offset += size;
        job->last_progress = os_time_ns();
    }
    b32 busy = 0;
    for (u32 s = 0; s < READ_SLOTS; ++s) {
        ModelImportRead* r = &job->reads[s];
        if (!r->read) continue;
        u32 st = os_read_file_poll(r->read);
        if (st == OS_FILE_READ_PENDING) {
            busy = 1;
            continue;
        }
        u32 got = st == OS_FILE_READ_DONE ? os_read_file_transferred(r->read) : 0xFFFFFFFFu;
        // Released and cleared before the result is judged, so a failure here does not leave the
        // slot for teardown to release a second time.
        os_read_file_release(r->read);
        r->read = nullptr;
        // A short read counts as a failure, since the rest of the chunk would be uninitialised
        // memory. Reads in the other slots stay open and are released by teardown.
        if (st != OS_FILE_READ_DONE || got != r->size) {
            job_fail(job, MODEL_IMPORT_MSG_READ_FAILED);
            return;
        }
        job->bytes_read += got;
        job->last_progress = os_time_ns();
    }
    // Tested after polling, so a read that finished in this tick has already reset the clock.
    if (os_time_diff_ns(os_time_ns(), job->last_progress) > READ_STALL_NS) {
        job_fail(job, MODEL_IMPORT_MSG_READ_STALLED);
        return;
    }
    // Checks that everything has been requested. After the last chunk read_file still points at
    // its file with the offset at the end, so that file is judged by its offset and later ones by
    // being empty. This saves waiting for the next tick to move read_file on.
    b32 all = 1;
    for (u32 i = job->read_file; i < job->file_count; ++i)
        if (!(i == job->read_file ? job->read_offset >= job->files[i].file.size : job->files[i].file.size == 0)) all = 0;
    if (!busy && all) {
        // All bytes are now in the work arena, so the dropped files themselves are no longer
        // needed.
        os_user_files_release(job->batch_id);
        job->batch_id = 0;
        job->next_state = MODEL_IMPORT_PARSING;
    }
}

// ---------------------------------------------------------------------------
// Parsing

static b32 names_equal(const char* a, const char* b, b32 fold) {
    // Folding covers ASCII letters only; other bytes must match exactly.
    if (!fold) return strcmp(a, b) == 0;
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
        if (x != y) return 0;
    }
    // True only when both strings ended together: "wood" against "wood2" stops at 0 and '2' and is
    // unequal.
    return *a == *b;
}

// The dropped file a uri names: its decoded text, then its last segment (the drop has no folders),
// each as written and then ignoring ASCII case. A uri that does not decode names no file.
static b32 resolve_file(void* user, const char* uri, u8** out_data, u32* out_size, Allocator* allocator) {
    ModelImport* job = (ModelImport*)user;
    // Decoding never makes a uri longer, so its own length is enough: "a%20b.png" has 9 characters
    // and becomes the 7 of "a b.png".
    char* name = (char*)allocator->alloc(allocator->user, strlen(uri) + 1, 1, 0);
    u32 length = 0;
    if (!name || !gltf_uri_decode(uri, name, &length)) {
        // Noted so that step_parsing can name the missing file instead of passing on the parser's
        // general error.
        job->missing_file = copy_str(allocator, uri);
        return 0;
    }
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    // Passes 0 and 1 compare exactly with the full name and then the last segment; passes 2 and 3
    // repeat this ignoring case. For "textures/Wood.PNG" a dropped "wood.png" is found in pass 3
    // only, and an exact match on another file would win over it. Within a pass the first dropped
    // file wins.
    for (u32 pass = 0; pass < 4; ++pass) {
        const char* want = pass % 2 == 0 ? name : base;
        for (u32 i = 0; i < job->file_count; ++i)
            if (names_equal(job->files[i].file.name, want, pass >= 2)) {
                *out_data = job->files[i].data;
                *out_size = (u32)job->files[i].file.size;
                return 1;
            }
    }
    job->missing_file = name;
    return 0;
}

static void* lookup_shader(void* user, const char* shader_path, Allocator* allocator) {
    (void)allocator;
    // Gives out data only for a shader that is ready. The list is still empty while the model is
    // parsed, so the materials have to wait until step_loading_shaders has seen every shader
    // arrive.
    ModelImport* job = (ModelImport*)user;
    for (u32 i = 0; i < job->shader_count; ++i)
        if (shader_path && strcmp(job->shader_paths[i], shader_path) == 0)
            return asset_is_ready(job->assets, job->shader_handles[i]) ? asset_get_data(job->assets, job->shader_handles[i])
                                                                       : nullptr;
    return nullptr;
}

// Bytes of the decoded image plus every intermediate halving kept while shrinking it.
static u64 decode_need(u32 w, u32 h, u32 halvings) {
    // Four bytes a pixel. The last halving is left out because it is written straight into the KTX
    // buffer. For 8192x4096 with two halvings this is 128 MiB for the source plus 32 MiB for
    // 4096x2048, so 160 MiB.
    u64 need = (u64)w * h * 4;
    for (u32 k = 0; k + 1 < halvings; ++k) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        need += (u64)w * h * 4;
    }
    return need;
}

static void step_parsing(ModelImport* job) {
    Allocator* wa = &job->work_alloc;
    // The import and what the parser allocates for it go into the work arena, so they need no
    // freeing of their own.
    job->imp = (GltfImport*)wa->alloc(wa->user, sizeof(GltfImport), 16, 1);
    const ModelImportFile* mf = &job->files[job->model_file];
    GltfImportDesc d = {};
    d.path = mf->file.name;
    d.bytes = mf->data;
    d.size = (u32)mf->file.size;
    d.resolver = {resolve_file, job};
    d.shader_lookup = {lookup_shader, job};
    d.quiet = 1;  // the job says its one failure itself
    if (!gltf_import_parse(&d, job->imp, wa)) {
        // A missing file is reported first, as it tells the user what to add to the drop.
        if (job->missing_file) job_fail(job, fmt(wa, MODEL_IMPORT_MSG_MISSING_FILE, job->missing_file));
        else job_fail(job, job->imp->last_error ? job->imp->last_error : MODEL_IMPORT_MSG_UNREADABLE);
        return;
    }
    GltfImport* imp = job->imp;
    // Kept in the job arena because the model is requested, and named in errors, after the work
    // arena is gone. Import 3 with the short name "robot" gives "_import/3/robot.qva".
    job->model_path = fmt(&job->job_alloc, "_import/%/%.qva", job->import_id, imp->short_name);
    const GltfDocument* doc = &imp->document;
    job->image_count = doc->image_count;
    job->images = (ModelImportImage*)wa->alloc(wa->user, ((u64)doc->image_count + 1) * sizeof(ModelImportImage), 8, 1);
    srgb_tables_make(&job->tables, wa);
    const char* paths[MAX_SHADERS];
    job->shader_count = gltf_import_list_material_shaders(imp, paths, MAX_SHADERS, wa);
    for (u32 i = 0; i < job->shader_count; ++i) {
        job->shader_paths[i] = copy_str(&job->job_alloc, paths[i]);
        String stem = path_stem(path_basename(String{(char*)paths[i], (u32)strlen(paths[i])}), wa);
        AssetLoadDesc ld = {};
        // The cooked shader is found by the stem of the source path: a stem of "lit" gives
        // "/shaders/lit_material.qvt".
        ld.path = fmt(wa, "/shaders/%_material.qvt", stem.value);
        ld.tag = "MaterialShaderBlobAsset";
        // Only starts the load; step_loading_shaders polls the handle and teardown releases it.
        job->shader_handles[i] = asset_request(job->assets, &ld, 0);
    }
    job->next_state = MODEL_IMPORT_LOADING_SHADERS;
}

// Marks the images some material binds: a texture property of a built material that names the
// image's texture record. The standard material binds the base colour and the emission map, so a
// model's other maps are neither decoded nor kept.
static void mark_bound_images(ModelImport* job) {
    const GltfDocument* d = &job->imp->document;
    for (u32 i = 0; i < job->materials.count; ++i) {
        const MaterialBlobAsset* m = (const MaterialBlobAsset*)job->materials.items[i].bytes;
        if (!m) continue;
        const MaterialPropertyBlob* props = (const MaterialPropertyBlob*)blob_ptr_get(
            &m->properties, "MaterialPropertyBlob", reflect_type_hash("MaterialPropertyBlob"), sizeof(MaterialPropertyBlob));
        const u32 count = props ? blob_ptr_count(&m->properties) : 0;
        for (u32 p = 0; p < count; ++p) {
            // An empty path is a texture slot that the material leaves unset.
            if (props[p].type != MAT_PROP_TEXTURE || props[p].texture.path.len == 0) continue;
            const char* path = blob_string_get(&props[p].texture.path);
            for (u32 image = 0; image < d->image_count; ++image) {
                char candidate[512];
                // Has to be spelled as the material importer spells its texture paths, leading
                // slash and fallback name included, for example "/_import/3/t/wood.qvt".
                format_to_bufferf(candidate, sizeof candidate, "/%%.qvt", job->texture_folder,
                                  d->images[image].name ? d->images[image].name : "texture");
                // The search goes on after a match, because images with equal names share one path
                // and each of them is then marked.
                if (strcmp(candidate, path) == 0) job->images[image].bound = 1;
            }
        }
    }
}

// Sizes every bound image for a largest side of cap pixels; the KTX bytes they need together.
static u64 plan_images(ModelImport* job, u32 cap) {
    u64 sum = 0;
    for (u32 i = 0; i < job->image_count; ++i) {
        ModelImportImage* im = &job->images[i];
        if (!im->bound) continue;
        // Starts from the source size each time, so the function can be called again with a
        // smaller cap.
        im->w = im->src_w;
        im->h = im->src_h;
        im->halvings = 0;
        // Both sides are halved together until the longer one fits: 5000x3000 with a cap of 4096
        // becomes 2500x1500 after one halving. A side never falls below 1.
        while (im->w > cap || im->h > cap) {
            im->w = im->w > 1 ? im->w / 2 : 1;
            im->h = im->h > 1 ? im->h / 2 : 1;
            ++im->halvings;
        }
        im->levels = tex_mip_count(im->w, im->h);
        im->ktx_size = ktx_rgba8_file_size(im->w, im->h, im->levels);
        sum += im->ktx_size;
    }
    return sum;
}

// Clears each pointer after freeing it, so a later call, such as the one in teardown, does not
// free a buffer twice.
static void free_ktx_buffers(ModelImport* job) {
    for (u32 i = 0; i < job->image_count; ++i)
        if (job->images[i].ktx) {
            asset_free(job->assets, job->images[i].ktx);
            job->images[i].ktx = nullptr;
        }
}

// Takes every bound image's KTX buffer from the asset system, each with the room the asset
// system keeps beside an allocation; 0 (nothing kept) when one does not fit.
static b32 allocate_ktx_buffers(ModelImport* job) {
    for (u32 i = 0; i < job->image_count; ++i) {
        ModelImportImage* im = &job->images[i];
        if (!im->bound) continue;
        im->ktx = (u8*)asset_try_alloc(job->assets, im->ktx_size);
        if (!im->ktx) {
            // Gives back the buffers already taken, so that the next attempt with a smaller cap
            // starts from all the free memory.
            free_ktx_buffers(job);
            return 0;
        }
    }
    return 1;
}

// Sizes the bound images and takes their KTX buffers. Textures that do not fit the asset
// system's free memory at the largest side are halved until they do (said once); only when not
// even one pixel a map fits is the model refused.
static b32 size_textures(ModelImport* job) {
    Allocator* wa = &job->work_alloc;
    const GltfDocument* doc = &job->imp->document;
    ThreadContext* t = tctx_get();
    // Decoding happens on every lane, but the limit is taken from this lane's first scratch arena.
    // It is 0 when there is none, and the check at the end is then skipped.
    const u64 lane_scratch = t && t->temp[0] ? t->temp[0]->reserved : 0;
    for (u32 i = 0; i < doc->image_count; ++i) {
        const GltfImage* g = &doc->images[i];
        ModelImportImage* im = &job->images[i];
        const char* name = g->name ? g->name : "texture";
        // Set for unbound images too, ahead of the test that skips them.
        im->payload_path = fmt(&job->job_alloc, "%%_rgba8.ktx", job->texture_folder, name);
        if (!im->bound) continue;
        int w = 0, h = 0, comp = 0;
        // Reads only the image's header, so the sizes are known before any pixels are decoded.
        if (!g->data || !stbi_info_from_memory(g->data, (int)g->size, &w, &h, &comp) || w <= 0 || h <= 0) {
            if (g->data && image_last_refusal() == IMAGE_REFUSAL_TOO_LARGE) {
                job_fail(job, fmt(wa, MODEL_IMPORT_MSG_IMAGE_OVER_LIMIT, name, image_last_refusal_text()));
            } else {
                job_fail(job, fmt(wa, MODEL_IMPORT_MSG_BAD_IMAGE, name));
            }
            return 0;
        }
        im->src_w = (u32)w;
        im->src_h = (u32)h;
        // Without usage information every image is treated as a colour map.
        u32 usage = job->imp->image_usage ? job->imp->image_usage[i] : GLTF_IMAGE_COLOR;
        // Normals and other data maps hold linear values, which must not be averaged through the
        // sRGB tables when shrinking.
        im->srgb = !(usage == GLTF_IMAGE_NORMAL || usage == GLTF_IMAGE_DATA || usage == GLTF_IMAGE_ORM);
        im->analyse_alpha = usage == GLTF_IMAGE_COLOR || usage == GLTF_IMAGE_ORM;
    }
    // The need at the largest side, kept only for the message about halved textures.
    const u64 full = plan_images(job, job->max_side);
    u64 free_bytes = asset_memory_remaining(job->assets);
    u32 cap = job->max_side;
    // Tries the full size first and halves the cap until the buffers fit: 4096, 2048, 1024 and so
    // on down to 1. Images already below the cap keep their size.
    for (;;) {
        const u64 sum = plan_images(job, cap);
        free_bytes = asset_memory_remaining(job->assets);
        // Asks for an eighth more than the sum, so 80 MiB of textures need 90 MiB free. A free
        // figure of 0 is not taken as a full heap: the allocation itself then decides. It can also
        // fail when the figure looked sufficient, and the cap is halved just the same.
        if ((!free_bytes || free_bytes >= sum + sum / 8) && allocate_ktx_buffers(job)) break;
        // The last cap has failed. The message gives the two sizes only when the free figure was
        // what ruled it out.
        if (cap == 1) {
            job_fail(job, free_bytes && free_bytes < sum + sum / 8
                              ? fmt(wa, MODEL_IMPORT_MSG_NO_ASSET_MEMORY, fmt_bytes(sum), fmt_bytes(free_bytes))
                              : MODEL_IMPORT_MSG_OUT_OF_ASSET_MEMORY);
            return 0;
        }
        cap /= 2;
    }
    if (cap < job->max_side) {
        // The largest side really kept, which can be below the cap: a width of 5000 under a cap of
        // 2048 ends at 1250.
        u32 kept = 0;
        for (u32 i = 0; i < job->image_count; ++i)
            if (job->images[i].bound) {
                const u32 side = job->images[i].w > job->images[i].h ? job->images[i].w : job->images[i].h;
                kept = side > kept ? side : kept;
            }
        QV_INFO("assets", MODEL_IMPORT_MSG_FAILED,
                fmt(wa, MODEL_IMPORT_MSG_TEXTURES_HALVED, kept, fmt_bytes(full), fmt_bytes(free_bytes)));
    }
    for (u32 i = 0; i < job->image_count; ++i) {
        ModelImportImage* im = &job->images[i];
        if (!im->bound) continue;
        // A lane decodes the whole image and keeps its halvings in scratch: refuse what cannot fit.
        const u64 need = decode_need(im->src_w, im->src_h, im->halvings);
        if (lane_scratch && need > lane_scratch) {
            job_fail(job, fmt(wa, MODEL_IMPORT_MSG_IMAGE_TOO_LARGE, doc->images[i].name ? doc->images[i].name : "texture",
                              im->src_w, im->src_h, fmt_bytes(need), fmt_bytes(lane_scratch)));
            return 0;
        }
        im->level_offsets = (u32*)wa->alloc(wa->user, ((u64)im->levels + 1) * 4, 4, 0);
        // The header is written here on the main lane, so the decoding lanes have only pixels to
        // write, at the offsets it returns.
        ktx_write_rgba8_header(im->ktx, im->w, im->h, im->levels, im->srgb, im->level_offsets);
    }
    return 1;
}

static void step_loading_shaders(ModelImport* job) {
    // Returning without touching next_state keeps the job in this state, and the check runs again
    // next tick. A model without material shaders passes straight through.
    for (u32 i = 0; i < job->shader_count; ++i) {
        u32 st = asset_get_state(job->assets, job->shader_handles[i]);
        if (st == ASSET_STATE_FAILED) {
            job_fail(job, fmt(&job->job_alloc, MODEL_IMPORT_MSG_SHADER_NOT_COOKED, job->shader_paths[i]));
            return;
        }
        if (st != ASSET_STATE_READY) return;
    }
    // The materials are built once their shaders are here: what they bind decides which images
    // are decoded and kept.
    GltfImport* imp = job->imp;
    if (!gltf_import_materials(imp, job->texture_folder, &job->work_alloc, &job->materials)) {
        job_fail(job, imp->last_error ? imp->last_error : MODEL_IMPORT_MSG_MATERIAL_FAILED);
        return;
    }
    mark_bound_images(job);
    if (!size_textures(job)) return;
    job->next_state = MODEL_IMPORT_DECODING;
    // Decoding counts images with the index, so it has to start from 0.
    job->next_index = 0;
}

// ---------------------------------------------------------------------------
// Decoding (every lane, one image each)

static b32 decode_image(ModelImport* job, u32 i) {
    // Runs on any lane. It writes only to its own image's record and buffer and reads the rest of
    // the job, so lanes with different images need no lock.
    ModelImportImage* im = &job->images[i];
    const GltfImage* g = &job->imp->document.images[i];
    int w = 0, h = 0, comp = 0;
    // The final 4 asks for RGBA whatever the file holds, matching the layout of the KTX buffer.
    u8* pixels = stbi_load_from_memory(g->data, (int)g->size, &w, &h, &comp, 4);
    // The KTX buffer was sized from the header, so pixels of another size would not fit it.
    if (!pixels || (u32)w != im->src_w || (u32)h != im->src_h) {
        if (pixels) stbi_image_free(pixels);
        return 0;
    }
    if (im->analyse_alpha) {
        u64 n = (u64)w * h;
        // Looks at the source pixels, before shrinking blends alpha values. An alpha of 200 sets
        // only the first flag, 100 sets both, and 255 sets neither.
        for (u64 p = 0; p < n; ++p) {
            u8 a = pixels[p * 4 + 3];
            if (a != 255) im->alpha[0] = 1;
            if (a < 128) im->alpha[1] = 1;
        }
    }
    const SrgbTables* tables = im->srgb ? &job->tables : nullptr;
    u8* level0 = im->ktx + im->level_offsets[0];
    if (im->halvings == 0) {
        memcpy(level0, pixels, (u64)w * h * 4);
    } else {
        ScratchScope sc;
        tctx_scratch_begin(&sc, nullptr);
        const u8* src = pixels;
        u32 sw = im->src_w, sh = im->src_h;
        for (u32 k = 0; k < im->halvings; ++k) {
            u32 dw = sw > 1 ? sw / 2 : 1, dh = sh > 1 ? sh / 2 : 1;
            // Each halving but the last goes to scratch; the last one writes level 0 directly.
            // With two halvings, 8192x4096 goes to 4096x2048 in scratch and then to 2048x1024 in
            // the KTX buffer.
            u8* dst = k + 1 == im->halvings ? level0 : (u8*)sc.allocator.alloc(sc.allocator.user, (u64)dw * dh * 4, 16, 0);
            tex_mip_downsample_cpu(src, sw, sh, dst, tables);
            src = dst;
            sw = dw;
            sh = dh;
        }
        tctx_temp_end(&sc.temp);
    }
    stbi_image_free(pixels);
    u32 lw = im->w, lh = im->h;
    // Each mip level is made from the one before it, already in the KTX buffer, so level 0 must be
    // complete by now.
    for (u32 l = 1; l < im->levels; ++l) {
        tex_mip_downsample_cpu(im->ktx + im->level_offsets[l - 1], lw, lh, im->ktx + im->level_offsets[l], tables);
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
    im->decoded = 1;
    return 1;
}

// ---------------------------------------------------------------------------
// Building

static void fill_results(ModelImport* job) {
    // Copies what callers may ask about out of the model blob and into the job arena, because the
    // blob is destroyed with the work arena once it is registered.
    const ModelBlobAsset* m = (const ModelBlobAsset*)job->model;
    const GltfDocument* d = &job->imp->document;
    Allocator* ja = &job->job_alloc;
    u32 mesh_count = blob_ptr_count(&m->meshes);
    const MeshBlobAsset* meshes = (const MeshBlobAsset*)blob_ptr_get(&m->meshes, "MeshBlobAsset", reflect_type_hash("MeshBlobAsset"),
                                                                    sizeof(MeshBlobAsset));
    // Submeshes are counted over all meshes first, so that one flat array holds them.
    u32 total = 0;
    for (u32 i = 0; i < mesh_count; ++i) total += blob_ptr_count(&meshes[i].submeshes);
    job->submeshes = (ModelImportSubmesh*)ja->alloc(ja->user, ((u64)total + 1) * sizeof(ModelImportSubmesh), 8, 1);
    for (u32 i = 0; i < mesh_count; ++i) {
        u32 n = blob_ptr_count(&meshes[i].submeshes);
        const SubMeshBlobAsset* subs = (const SubMeshBlobAsset*)blob_ptr_get(
            &meshes[i].submeshes, "SubMeshBlobAsset", reflect_type_hash("SubMeshBlobAsset"), sizeof(SubMeshBlobAsset));
        for (u32 k = 0; k < n; ++k) {
            ModelImportSubmesh* out = &job->submeshes[job->submesh_count++];
            const char* mat_path = blob_string_get(&subs[k].material.path);
            // Stays -1 with an empty name when no glTF material matches.
            out->material = -1;
            out->material_name = "";
            // The submesh names its material by path; find the glTF material whose file it is.
            for (u32 mi = 0; mat_path && mi < d->material_count; ++mi)
                for (u32 sk = 0; sk < 2; ++sk) {
                    // A material can have two file names, one for each value of sk, and either of
                    // them leads back to the same material index.
                    char base[GLTF_MATERIAL_NAME_CAPACITY];
                    gltf_import_material_file_name(job->imp, mi, sk, base);
                    const char* tail = strrchr(mat_path, '/');
                    tail = tail ? tail + 1 : mat_path;
                    u64 bl = strlen(base);
                    // The whole file name has to match: "wood" fits "wood_mat.qvt", while "woo"
                    // leaves "d_mat.qvt" and does not. The first match is kept.
                    if (out->material < 0 && strncmp(tail, base, bl) == 0 && strcmp(tail + bl, "_mat.qvt") == 0) {
                        out->material = (i32)mi;
                        out->material_name = copy_str(ja, d->materials[mi].name);
                    }
                }
            out->mesh_name = copy_str(ja, blob_string_get(&meshes[i].name));
            out->aabb_min = subs[k].aabb_min;
            out->aabb_max = subs[k].aabb_max;
        }
    }
    u32 node_count = blob_ptr_count(&m->nodes);
    const ModelNodeBlobAsset* nodes = (const ModelNodeBlobAsset*)blob_ptr_get(
        &m->nodes, "ModelNodeBlobAsset", reflect_type_hash("ModelNodeBlobAsset"), sizeof(ModelNodeBlobAsset));
    job->nodes = (ModelImportNode*)ja->alloc(ja->user, ((u64)node_count + 1) * sizeof(ModelImportNode), 8, 1);
    job->node_count = node_count;
    for (u32 i = 0; i < node_count; ++i) {
        const ModelNodeBlobAsset* n = &nodes[i];
        ModelImportNode* o = &job->nodes[i];
        o->name = copy_str(ja, blob_string_get(&n->name));
        // Null tells a node without extras from one that has them; the name, in contrast, is
        // always a string.
        o->extras = n->extras.len ? copy_str(ja, blob_string_get(&n->extras)) : nullptr;
        o->index = i;
        o->parent = n->parent;
        o->mesh = n->mesh;
        // Only the two lowest flag bits are passed on.
        o->flags = n->flags & 3u;
        o->local_position = n->local_position;
        o->local_rotation = n->local_rotation;
        o->local_scale = n->local_scale;
        o->model_position = n->model_position;
        o->model_rotation = n->model_rotation;
        o->model_scale = n->model_scale;
    }
    // The model's bounds: its meshes are drawn in the model's own space (static ones baked there,
    // skinned ones at rest), so the union of their submeshes' boxes.
    for (u32 i = 0; i < job->submesh_count; ++i) {
        const ModelImportSubmesh* sm = &job->submeshes[i];
        // The first box seeds the union, so no artificial start value can leak into it. Without
        // submeshes has_bounds stays 0 and model_import_bounds reports that there are none.
        if (!job->has_bounds) {
            job->bounds_min = sm->aabb_min;
            job->bounds_max = sm->aabb_max;
            job->has_bounds = 1;
        }
        job->bounds_min = {sm->aabb_min.x < job->bounds_min.x ? sm->aabb_min.x : job->bounds_min.x,
                           sm->aabb_min.y < job->bounds_min.y ? sm->aabb_min.y : job->bounds_min.y,
                           sm->aabb_min.z < job->bounds_min.z ? sm->aabb_min.z : job->bounds_min.z};
        job->bounds_max = {sm->aabb_max.x > job->bounds_max.x ? sm->aabb_max.x : job->bounds_max.x,
                           sm->aabb_max.y > job->bounds_max.y ? sm->aabb_max.y : job->bounds_max.y,
                           sm->aabb_max.z > job->bounds_max.z ? sm->aabb_max.z : job->bounds_max.z};
    }
}

static void step_building(ModelImport* job) {
    Allocator* wa = &job->work_alloc;
    GltfImport* imp = job->imp;
    job->textures = (GltfImportTexture*)wa->alloc(wa->user, ((u64)job->image_count + 1) * sizeof(GltfImportTexture), 8, 1);
    // Runs for every image, bound or not, so textures keeps the document's indices. The alpha
    // flags come from decoding and are 0 for images that were not decoded.
    for (u32 i = 0; i < job->image_count; ++i)
        if (!gltf_import_texture(imp, i, job->texture_folder, job->images[i].alpha, wa, &job->textures[i])) {
            job_fail(job, imp->last_error ? imp->last_error : MODEL_IMPORT_MSG_TEXTURE_FAILED);
            return;
        }
    // The materials were built before any pixel was seen, so what decoding learned about alpha is
    // applied to them only now.
    gltf_import_apply_texture_alpha(imp, job->texture_folder, job->textures, &job->materials, wa);
    // The headers are filled in before registration, which copies the bytes as they stand.
    for (u32 i = 0; i < job->materials.count; ++i) {
        BlobAssetHeader* h = (BlobAssetHeader*)job->materials.items[i].bytes;
        h->magic = BLOB_ASSET_MAGIC;
        h->asset_size = job->materials.items[i].size;
        h->asset_type_hash = reflect_type_hash("MaterialBlobAsset");
        h->version = MODEL_BLOB_VERSION;
    }
    if (!imp->document.mesh_count) {
        job_fail(job, MODEL_IMPORT_MSG_NO_MESHES);
        return;
    }
    if (!gltf_import_model(imp, job->material_folder, wa, &job->model, &job->model_size)) {
        job_fail(job, imp->last_error ? imp->last_error : MODEL_IMPORT_MSG_MODEL_FAILED);
        return;
    }
    // Needs the finished model and the glTF document, both of which are gone after the next step.
    fill_results(job);
    job->next_state = MODEL_IMPORT_REGISTERING;
}

// ---------------------------------------------------------------------------
// Registering and loading

static b32 registered_already(const ModelImport* job, const char* path) {
    for (u32 i = 0; i < job->registered_count; ++i)
        if (strcmp(job->registered[i], path) == 0) return 1;
    return 0;
}

static void note_registered(ModelImport* job, const char* path) {
    // Doubles from 32 to 64 and so on. The old array stays in the arena until the job is
    // destroyed.
    if (job->registered_count == job->registered_capacity) {
        u32 cap = job->registered_capacity * 2;
        char** grown = (char**)job->job_alloc.alloc(job->job_alloc.user, (u64)cap * sizeof(char*), 8, 1);
        memcpy(grown, job->registered, (u64)job->registered_count * sizeof(char*));
        job->registered = grown;
        job->registered_capacity = cap;
    }
    // The path is copied because callers often build it in the work arena.
    job->registered[job->registered_count++] = copy_str(&job->job_alloc, path);
}

// Hands bytes (asset-system memory) to the registration; 1 when the path is registered by this job.
static b32 register_owned(ModelImport* job, const char* path, void* bytes, u32 size) {
    // Images with equal names arrive here with the same path: the first is kept and the later
    // bytes are freed. The caller gives up the bytes in every case, also when 0 is returned.
    if (registered_already(job, path)) {
        asset_free(job->assets, bytes);
        return 1;
    }
    if (!asset_register_memory(job->assets, path, bytes, size)) return 0;  // it freed the bytes
    note_registered(job, path);
    return 1;
}

static b32 register_copy(ModelImport* job, const char* path, const void* bytes, u32 size) {
    if (registered_already(job, path)) return 1;
    // Registration takes over memory of the asset system, while these bytes lie in the work arena
    // and so have to be copied.
    void* copy = asset_try_alloc(job->assets, size);
    if (!copy) return 0;
    memcpy(copy, bytes, size);
    return register_owned(job, path, copy, size);
}

static void step_registering(ModelImport* job) {
    Allocator* wa = &job->work_alloc;
    b32 ok = 1;
    // Payloads come first, then textures, materials and the model, so all that the model refers to
    // is registered before its load is requested. The first failure stops every loop, and teardown
    // unregisters what had already gone in.
    for (u32 i = 0; i < job->image_count && ok; ++i) {
        ModelImportImage* im = &job->images[i];
        if (!im->bound) continue;
        ok = register_owned(job, im->payload_path, im->ktx, im->ktx_size);
        // Cleared even when registering failed, because the bytes were given up either way and
        // free_ktx_buffers would free them again.
        im->ktx = nullptr;
    }
    for (u32 i = 0; i < job->image_count && ok; ++i)
        if (job->images[i].bound) ok = register_copy(job, fmt(wa, "%%.qvt", job->texture_folder, job->textures[i].name), job->textures[i].blob,
                           job->textures[i].blob_size);
    for (u32 i = 0; i < job->materials.count && ok; ++i)
        ok = register_copy(job, fmt(wa, "%%_mat.qvt", job->material_folder, job->materials.items[i].file_name),
                           job->materials.items[i].bytes, job->materials.items[i].size);
    if (ok) ok = register_copy(job, job->model_path, job->model, job->model_size);
    if (!ok) {
        job_fail(job, MODEL_IMPORT_MSG_REGISTER_FAILED);
        return;
    }
    AssetLoadDesc ld = {};
    ld.path = job->model_path;
    ld.tag = "ModelBlobAsset";
    job->model_handle = asset_request(job->assets, &ld, 0);
    // Everything intermediate goes with the work arena.
    for (u32 i = 0; i < job->image_count; ++i) job->images[i].ktx = nullptr;
    // The file bytes, the document and the built blobs all go here. The pointers into the arena
    // are cleared after it, and a null images pointer tells teardown that there are no KTX buffers
    // left to free.
    arena_destroy(job->work);
    job->work = nullptr;
    job->imp = nullptr;
    job->images = nullptr;
    job->textures = nullptr;
    job->materials = {};
    job->model = nullptr;
    job->next_state = MODEL_IMPORT_LOADING_MODEL;
}

// Path of the first failed dependency, depth first, a failed dependency's own failure first.
static const char* failed_dependency(AssetSystem* assets, AssetHandle h, u32 depth) {
    AssetEntry* e = asset_get_entry(assets, h);
    // The depth limit ends the search in very deep or circular dependencies.
    if (!e || depth > 8) return nullptr;
    for (u32 i = 0; i < e->dep_count; ++i) {
        AssetEntry* d = asset_get_entry(assets, e->dep_handles[i]);
        // A dependency that has not failed itself is searched as well, since something below it
        // may have.
        if (!d || d->state != ASSET_STATE_FAILED) {
            const char* deeper = d ? failed_dependency(assets, e->dep_handles[i], depth + 1) : nullptr;
            if (deeper) return deeper;
            continue;
        }
        // Prefers the deepest cause: when a material failed because its shader did, the shader's
        // path is returned.
        const char* own = failed_dependency(assets, e->dep_handles[i], depth + 1);
        return own ? own : d->path;
    }
    return nullptr;
}

// Whether an asset path lies below the shader folder, as written ("shaders/...") or as the asset
// system maps that folder for loading (below the cooked folder).
static b32 is_shader_asset_path(AssetSystem* assets, const char* path) {
    if (strncmp(path, "shaders/", 8) == 0) return 1;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    u32 unchecked = 0;
    // The mapped path lies in scratch memory, so the comparison has to be done before the scratch
    // is given back.
    const char* mapped = asset_normalize_path("shaders/", assets->root_url != nullptr, &unchecked, &scratch.allocator);
    const b32 below = mapped && strncmp(path, mapped, strlen(mapped)) == 0;
    tctx_temp_end(&scratch.temp);
    return below;
}

static void step_loading_model(ModelImport* job) {
    AssetEntry* e = asset_get_entry(job->assets, job->model_handle);
    if (!e) return;
    if (e->state == ASSET_STATE_FAILED) {
        const char* dep = failed_dependency(job->assets, job->model_handle, 0);
        if (dep && is_shader_asset_path(job->assets, dep))
            job_fail(job, fmt(&job->job_alloc, MODEL_IMPORT_MSG_VARIANT_NOT_COOKED, dep));
        else
            job_fail(job, fmt(&job->job_alloc, MODEL_IMPORT_MSG_LOAD_FAILED, dep ? dep : job->model_path));
        return;
    }
    // Still loading, so the job looks again next tick.
    if (e->state != ASSET_STATE_READY) return;
    const u64 texture_key = reflect_type_hash("TextureBlobAsset");
    // Textures hang two levels down, from the model to its materials to their textures. The first
    // loop adds up all dependencies of that level, duplicates included, as an upper bound for the
    // array.
    u32 cap = 0;
    for (u32 i = 0; i < e->dep_count; ++i) {
        AssetEntry* d = asset_get_entry(job->assets, e->dep_handles[i]);
        cap += d ? d->dep_count : 0;
    }
    // In the job arena, as the work arena no longer exists in this state.
    job->upload = (AssetHandle*)job->job_alloc.alloc(job->job_alloc.user, ((u64)cap + 1) * sizeof(AssetHandle), 8, 0);
    job->upload_count = 0;
    for (u32 i = 0; i < e->dep_count; ++i) {
        AssetEntry* d = asset_get_entry(job->assets, e->dep_handles[i]);
        for (u32 k = 0; d && k < d->dep_count; ++k) {
            AssetHandle th = d->dep_handles[k];
            AssetEntry* t = asset_get_entry(job->assets, th);
            if (!t || t->type_key != texture_key) continue;
            b32 seen = 0;
            // Several materials can share a texture, and each should be uploaded only once.
            for (u32 u = 0; u < job->upload_count; ++u) seen |= job->upload[u] == th;
            if (!seen) job->upload[job->upload_count++] = th;
        }
    }
    // The index still holds the count left by decoding, so it is reset for the upload list.
    // Without a renderer there is nothing to upload and the import is done.
    job->next_index = 0;
    job->next_state = job->renderer ? MODEL_IMPORT_UPLOADING : MODEL_IMPORT_DONE;
}

static void step_uploading(ModelImport* job) {
    // Asking the renderer creates and uploads the texture's GPU copy.
    if (job->index < job->upload_count) renderer_texture_ready(job->renderer, job->assets, job->upload[job->index]);
    // One texture a tick spreads the uploads over frames: ten textures take ten ticks. An empty
    // list is finished in the first tick, as 1 is already past its end.
    job->next_index = job->index + 1;
    if (job->next_index >= job->upload_count) job->next_state = MODEL_IMPORT_DONE;
}

// ---------------------------------------------------------------------------
// Tick, teardown, queries

u32 model_import_tick(ModelImport* job) {
    if (!job) return 2;
    // Each lane works from its own copy of the values, taken before any step runs.
    const u32 state = job->state, index = job->index;
    const b32 main = main_lane();
    if (main) {
        // By default the job stays where it is, so a step that only waits can simply return.
        job->next_index = index;
        job->next_state = state;
    }
    if (state == MODEL_IMPORT_DECODING) {
        ThreadContext* t = tctx_get();
        u32 lane = t ? t->lane : 0, lanes = t ? t->lane_count : 1;
        // Each lane takes the image at index plus its own number. With 4 lanes, index 8 and 10
        // images, lanes 0 and 1 decode images 8 and 9 and the others do nothing. An unbound image
        // uses up its lane's turn for this tick.
        if (index + lane < job->image_count && job->images[index + lane].bound && !decode_image(job, index + lane))
            atomic_store_release(&job->decode_failed, 1u);
        if (main) {
            // Advances by a full row of lanes while others may still be decoding; it takes effect
            // only after the barrier.
            job->next_index = index + lanes;
            if (job->next_index >= job->image_count) job->next_state = MODEL_IMPORT_BUILDING;
        }
    } else if (main) {
        switch (state) {
            case MODEL_IMPORT_READING: step_reading(job); break;
            case MODEL_IMPORT_PARSING: step_parsing(job); break;
            case MODEL_IMPORT_LOADING_SHADERS: step_loading_shaders(job); break;
            case MODEL_IMPORT_BUILDING: step_building(job); break;
            case MODEL_IMPORT_REGISTERING: step_registering(job); break;
            case MODEL_IMPORT_LOADING_MODEL: step_loading_model(job); break;
            case MODEL_IMPORT_UPLOADING: step_uploading(job); break;
            default: break;
        }
    }
    // After this barrier every lane has finished decoding, and until the next one only the main
    // lane touches the job, so it can publish the new state.
    sync_lanes();
    if (main) {
        // Overrides the move to the next images or to building. A failure already recorded by a
        // step keeps its own message.
        if (atomic_load_acquire(&job->decode_failed) && job->next_state != MODEL_IMPORT_FAILED) {
            u32 first = 0;
            // Names the lowest failed index, so the message does not depend on which lane failed
            // first.
            for (u32 i = 0; i < job->next_index && i < job->image_count; ++i)
                if (job->images[i].bound && !job->images[i].decoded) {
                    first = i;
                    break;
                }
            job_fail(job, fmt(&job->job_alloc, MODEL_IMPORT_MSG_DECODE_FAILED, first));
        }
        job->state = job->next_state;
        job->index = job->next_index;
    }
    // The second barrier lets the lanes go on only when the new state is in place, so all of them
    // return the same value.
    sync_lanes();
    return job->state == MODEL_IMPORT_DONE ? 1u : job->state == MODEL_IMPORT_FAILED ? 2u : 0u;
}

static void teardown(ModelImport* job) {
    // Open reads are released first, because their destination is the work arena destroyed further
    // down.
    for (u32 s = 0; s < READ_SLOTS; ++s)
        if (job->reads[s].read) {
            os_read_file_release(job->reads[s].read);
            job->reads[s].read = nullptr;
        }
    if (job->batch_id) {
        os_user_files_release(job->batch_id);
        job->batch_id = 0;
    }
    // The KTX buffers belong to the asset system, so destroying the arena would not free them. The
    // list is null when registering has already handed them over.
    if (job->images) free_ktx_buffers(job);
    for (u32 i = 0; i < job->registered_count; ++i) asset_unregister_memory(job->assets, job->registered[i]);
    job->registered_count = 0;
    if (job->model_handle) asset_release(job->assets, job->model_handle);
    job->model_handle = 0;
    for (u32 i = 0; i < job->shader_count; ++i)
        if (job->shader_handles[i]) asset_release(job->assets, job->shader_handles[i]);
    job->shader_count = 0;
    if (job->work) arena_destroy(job->work);
    // Every field is cleared once its resource is gone, so teardown may run twice, as it does when
    // a failed import is cancelled and later destroyed.
    job->work = nullptr;
    job->images = nullptr;
    job->imp = nullptr;
}

void model_import_cancel(ModelImport* job) {
    if (!job || !main_lane()) return;
    teardown(job);
    // A job that has failed keeps its own error; only one that was still running or done is marked
    // as cancelled.
    if (job->state != MODEL_IMPORT_FAILED && !job->error) job_fail(job, MODEL_IMPORT_MSG_CANCELLED);
    // Written directly, since no tick follows that would publish next_state.
    job->state = job->next_state = MODEL_IMPORT_FAILED;
}

void model_import_destroy(ModelImport* job) {
    if (!job || !main_lane()) return;
    teardown(job);
    // The job itself is in this arena, so the pointer is dead after this line.
    arena_destroy(job->arena);
}

ModelImportState model_import_state(const ModelImport* job) {
    // A null job reads as failed, which lets callers test one value for both "no import" and
    // "failed".
    return job && job->state <= MODEL_IMPORT_FAILED ? (ModelImportState)job->state : MODEL_IMPORT_FAILED;
}

const char* model_import_state_name(const ModelImport* job) {
    if (!job) return "idle";
    // Indexed by state, so the order must follow the enum. Registering and loading the model both
    // show as "loading".
    static const char* const names[] = {"reading", "parsing", "loading shaders", "decoding textures", "building",
                                        "loading", "loading", "uploading", "done"};
    return job->state < MODEL_IMPORT_FAILED ? names[job->state] : "failed";
}

const char* model_import_error(const ModelImport* job) {
    return job && job->state == MODEL_IMPORT_FAILED ? job->error : nullptr;
}

f32 model_import_progress(const ModelImport* job) {
    if (!job) return 0.0f;
    switch (job->state) {
        // Reading fills the first 30 percent, by bytes received: half of the bytes give 0.15.
        case MODEL_IMPORT_READING: return job->total_bytes ? 0.3f * (f32)job->bytes_read / (f32)job->total_bytes : 0.0f;
        case MODEL_IMPORT_PARSING:
        case MODEL_IMPORT_LOADING_SHADERS: return 0.3f;
        case MODEL_IMPORT_DECODING:
            // Decoding covers 0.3 to 0.7: with 5 of 10 images behind it, the value is 0.5.
            return job->image_count ? 0.3f + 0.4f * (f32)job->index / (f32)job->image_count : 0.7f;
        case MODEL_IMPORT_BUILDING:
        case MODEL_IMPORT_REGISTERING: return 0.7f;
        case MODEL_IMPORT_LOADING_MODEL: return 0.8f;
        case MODEL_IMPORT_UPLOADING:
            // Uploading covers the rest from 0.85: 2 of 4 textures give 0.925.
            return job->upload_count ? 0.85f + 0.15f * (f32)job->index / (f32)job->upload_count : 1.0f;
        // Both end states report 1, so a full bar does not mean success; the state tells which it
        // was.
        default: return 1.0f;
    }
}

u64 model_import_model_handle(const ModelImport* job) {
    // The handle exists from registering on, but is given out only once the model and its uploads
    // are finished.
    return job && job->state == MODEL_IMPORT_DONE ? job->model_handle : 0;
}

const char* model_import_model_file_name(const ModelImport* job) {
    // Still works after a failure or a cancel, as the names are in the job arena. A drop without a
    // model file gives the name of its first file.
    return job && job->file_count ? job->files[job->model_file].file.name : "";
}

ModelImportSubmeshList model_import_submeshes(const ModelImport* job) {
    // The list points into the job arena and is valid until the job is destroyed. It is empty
    // until building has finished.
    return job ? ModelImportSubmeshList{job->submesh_count, job->submeshes} : ModelImportSubmeshList{0, nullptr};
}

b32 model_import_bounds(const ModelImport* job, vec3* out_min, vec3* out_max) {
    // The outputs are left untouched when 0 is returned.
    if (!job || !job->has_bounds) return 0;
    *out_min = job->bounds_min;
    *out_max = job->bounds_max;
    return 1;
}

ModelImportNodeList model_import_nodes(const ModelImport* job) {
    return job ? ModelImportNodeList{job->node_count, job->nodes} : ModelImportNodeList{0, nullptr};
}
