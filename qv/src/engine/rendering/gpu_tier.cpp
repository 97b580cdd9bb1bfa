// The adapter tier table and its classification, the upscale factor table and the grade LUT.
#include "qv/src/engine/rendering/gpu_tier.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/post_processing.h"
#include "qv/src/lib/thread_context.h"

namespace {

// Rates a graphics adapter from 0 to 4 by its name, and sets up, fills and bakes the colour-grade
// LUT. For the tier, the source rows are packed once into a static blob; an adapter's name is
// normalised, rows are filtered by mobile flag and model word, and the smallest edit distance
// picks the frame rate that sets the tier. For the LUT, post-processing controls become a
// parameter block, and a GPU bake is recorded only when that block differs from the last one
// baked. The LUT record must be created before it is baked.
struct TierRow {
    // Compared as it stands, since only the adapter's name gets normalised: a capital or hyphen
    // here would count as an edit, and in model it would prevent every match.
    const char* name;
    const char* model;
    f32 fps_1080p;
    b32 mobile;
};

// Adapters in normalised form, several per model where desktop and laptop parts differ. An
// adapter matching no row (software rasterisers such as llvmpipe among them) is tier 0.
const TierRow k_rows[] = {
    {"nvidia geforce gtx 1060", "1060", 145.5f, 0},
    {"nvidia geforce gtx 1060 mobile", "1060", 120.0f, 0},
    {"nvidia geforce gtx 1060 3gb", "1060", 131.2f, 0},
    {"nvidia geforce rtx 3080", "3080", 628.5f, 0},
    {"nvidia geforce rtx 3080 laptop gpu", "3080", 447.7f, 0},
    {"nvidia geforce rtx 3060", "3060", 362.1f, 0},
    {"nvidia geforce rtx 3060 laptop gpu", "3060", 301.4f, 0},
    {"nvidia geforce gtx 750 ti", "750", 48.3f, 0},
    {"nvidia geforce gt 710", "710", 9.8f, 0},
    {"amd radeon rx 580", "580", 158.9f, 0},
    {"amd radeon rx 6700 xt", "6700", 470.2f, 0},
    {"amd radeon r7 200 series", "200", 27.6f, 0},
    {"intel hd graphics 4000", "4000", 25.9f, 0},
    {"intel hd graphics 520", "520", 22.4f, 0},
    {"intel uhd graphics 620", "620", 26.8f, 0},
    {"intel iris xe graphics", "xe", 52.7f, 0},
    {"nvidia tegra x1", "x1", 64.4f, 1},  // the model is the whole last word
    {"adreno 650", "650", 41.3f, 1},
    {"adreno 530", "530", 17.2f, 1},
    {"mali g78", "g78", 33.9f, 1},
};

// Room for the whole blob, strings included. It has to grow if added rows trip the size assertion
// in build_table.
constexpr u32 kTableBytes = 4096;
alignas(16) u8 g_table[kTableBytes];

// Packs k_rows into a temporary builder, then copies the result into g_table, so the returned
// pointer outlives the builder.
const GpuTierTableBlob* build_table() {
    BlobBuilder b = blob_builder_begin(0);
    u32 root_pos = 0;
    blob_builder_alloc_pos(&b, sizeof(GpuTierTableBlob), 8, &root_pos);
    // Keeps a position and resolves the address again at each use, so nothing here relies on the
    // builder's storage staying in place while arrays and strings are added. The entry lambda
    // below does the same.
    auto root = [&]() { return (GpuTierTableBlob*)blob_builder_address_of(&b, root_pos); };
    const u32 count = (u32)(sizeof k_rows / sizeof k_rows[0]);
    GpuTierEntryBlob* e = (GpuTierEntryBlob*)blob_builder_alloc_array(&b, &root()->entries, sizeof(GpuTierEntryBlob), 4,
                                                                      reflect_type_hash("GpuTierEntryBlob"), count);
    const u32 entries_pos = blob_builder_position_of(&b, e);
    for (u32 i = 0; i < count; ++i) {
        auto entry = [&]() { return (GpuTierEntryBlob*)blob_builder_address_of(&b, entries_pos) + i; };
        entry()->fps_1080p = k_rows[i].fps_1080p;
        entry()->mobile = k_rows[i].mobile;
        blob_builder_push_string(&b, &entry()->name, k_rows[i].name, (u32)strlen(k_rows[i].name));
        blob_builder_push_string(&b, &entry()->model, k_rows[i].model, (u32)strlen(k_rows[i].model));
    }
    // The header is filled in last because asset_size is the builder's final size, known only
    // after every string has been pushed.
    BlobAssetHeader* h = &root()->header;
    h->magic = BLOB_ASSET_MAGIC;
    h->version = BLOB_ASSET_VERSION;
    h->asset_type_hash = reflect_type_hash("GpuTierTableBlob");
    h->asset_size = b.size;
    // Checked before the copy, as the copy is handed the destination without its size.
    QV_ASSERT_MSG(b.size <= kTableBytes, "gpu tier table: % bytes exceed its %-byte store", b.size, kTableBytes);
    blob_builder_finish_into(&b, g_table);
    blob_builder_end(&b);
    return (const GpuTierTableBlob*)g_table;
}

// Takes letters already in lower case. Bytes above 127, such as those of UTF-8 text, are not word
// characters and so separate words.
b32 word_char(u8 c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

const GpuTierTableBlob* gpu_tier_table() {
    // A function-local static: the build runs on the first call, and other threads calling
    // meanwhile wait for it to finish.
    static const GpuTierTableBlob* table = build_table();
    return table;
}

// Any run of other characters counts as one break: "Intel(R) HD Graphics 520" becomes "intel r hd
// graphics 520". Null text gives an empty string; a capacity of 0 writes nothing, not even the
// terminator.
u32 gpu_tier_normalize(const char* text, char* out, u32 capacity) {
    if (!capacity) return 0;
    u32 n = 0;
    b32 separated = 0;
    for (const u8* p = (const u8*)(text ? text : ""); *p && n + 1 < capacity; ++p) {
        u8 c = *p;
        if (c >= 'A' && c <= 'Z') c = (u8)(c - 'A' + 'a');
        if (!word_char(c)) {
            separated = 1;
            continue;
        }
        // The space is held back until the next word character arrives, so none appears at the
        // start or end. It is written only if the space, that character and the terminator all
        // fit.
        if (separated && n && n + 2 < capacity) out[n++] = ' ';
        separated = 0;
        out[n++] = (char)c;
    }
    out[n] = 0;
    return n;
}

// A hit inside a longer word is passed over and the search goes on: "580" is not found in "radeon
// rx 5800". A word longer than the text gives 0, as the loop never starts.
b32 gpu_tier_find_word(const char* text, u32 length, const char* word, u32 word_length) {
    for (u32 k = 0; k + word_length <= length; ++k) {
        if (memcmp(text + k, word, word_length) != 0) continue;
        if ((k == 0 || text[k - 1] == ' ') && (k + word_length == length || text[k + word_length] == ' ')) return 1;
    }
    return 0;
}

// Keeps one row of the distance matrix and overwrites it for each character of a. For "gt" against
// "gtx" the row goes 0 1 2 3, then 1 0 1 2, then 2 1 0 1, so the distance is 1.
u32 gpu_tier_edit_distance(const char* a, u32 a_length, const char* b, u32 b_length, u32* row) {
    for (u32 j = 0; j <= b_length; ++j) row[j] = j;
    for (u32 i = 1; i <= a_length; ++i) {
        // The upper-left value has to be saved before row[j] is overwritten; diagonal carries it
        // from one column to the next.
        u32 diagonal = row[0];
        row[0] = i;
        for (u32 j = 1; j <= b_length; ++j) {
            const u32 up = row[j];
            const u32 cost = diagonal + (a[i - 1] != b[j - 1] ? 1u : 0u);
            u32 best = row[j - 1] + 1;
            if (up + 1 < best) best = up + 1;
            if (cost < best) best = cost;
            row[j] = best;
            diagonal = up;
        }
    }
    return row[b_length];
}

// "NVIDIA GeForce GTX 1060 6GB" contains the word "1060" of three rows. The "3gb" row is 1 edit
// away and the plain one 4, so 131.2 fps is used and the tier is 4.
u32 gpu_tier_classify(const GpuTierTableBlob* table, const char* adapter_name, b32 mobile) {
    if (!table || !adapter_name || !adapter_name[0]) return 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    char* name = (char*)a->alloc(a->user, GPU_TIER_NAME_CAPACITY, 16, 0);
    // 1024 bytes hold 256 values, enough for a row name of 255 characters plus one. The length
    // check in the loop keeps longer names from overrunning it.
    u32* row = (u32*)a->alloc(a->user, 1024, 16, 0);
    const u32 length = gpu_tier_normalize(adapter_name, name, GPU_TIER_NAME_CAPACITY);
    const GpuTierEntryBlob* entries = (const GpuTierEntryBlob*)blob_ptr_get(
        &table->entries, "GpuTierEntryBlob", reflect_type_hash("GpuTierEntryBlob"), sizeof(GpuTierEntryBlob));
    const u32 count = blob_ptr_count(&table->entries);
    // Means that no row matched. Zero cannot serve, since it is the distance of an exact match.
    u32 best = ~0u;
    f32 fps = 0.0f;
    for (u32 i = 0; i < count; ++i) {
        const GpuTierEntryBlob* e = &entries[i];
        if ((e->mobile != 0) != (mobile != 0) || e->model.len > length) continue;
        // The model word must match before distance counts: "rtx 3080" and "rtx 3060" are one edit
        // apart, yet are different adapters.
        if (!gpu_tier_find_word(name, length, blob_string_get(&e->model), e->model.len)) continue;
        if (e->name.len > GPU_TIER_NAME_CAPACITY - 1) continue;
        const u32 d = gpu_tier_edit_distance(name, length, blob_string_get(&e->name), e->name.len, row);
        // Strictly less, so the earlier row wins a tie.
        if (d < best) {
            best = d;
            fps = e->fps_1080p;
        }
    }
    tctx_temp_end(&scratch.temp);
    if (best == ~0u) return 0;
    // A matched row gives at least 1, which keeps 0 for unknown adapters. The GT 710 row, at 9.8
    // fps, gives 1.
    return fps >= 60.0f ? 4 : fps >= 30.0f ? 3 : fps >= 15.0f ? 2 : 1;
}

f32 renderer_upscale_scale(i32 quality) {
    switch (quality) {
    case 1: return 0.6666667f;
    case 2: return 0.58823526f;
    case 3: return 0.5f;
    case 4: return 0.33333334f;
    default: return 1.0f;
    }
}

void grade_lut_create(GradeLut* lut) {
    // Clears baked, so the first bake is never skipped. Handles already in the record are
    // overwritten without being destroyed.
    memset(lut, 0, sizeof *lut);
    GpuStorageTextureDesc t = {};
    t.kind = GPU_TEXTURE_KIND_2D;
    t.format = GPU_TEXTURE_FORMAT_RGBA32F;
    t.width = GRADE_LUT_WIDTH;
    t.height = GRADE_LUT_HEIGHT;
    t.name = "post_grade: lut";
    lut->lut = gpu_make_storage_texture(&t);
    lut->bake = gpu_make_compute_pipeline(grade_lut_bake_desc());
}

void grade_lut_destroy(GradeLut* lut) {
    // Each handle is tested on its own, so a record with only one of the two resources is also
    // released.
    if (gpu_handle_generation(lut->bake.id)) gpu_destroy_compute_pipeline(lut->bake);
    if (lut->lut.generation) gpu_destroy_texture(lut->lut);
    memset(lut, 0, sizeof *lut);
}

GradeLutParams grade_lut_params_neutral() {
    // Zeroing also covers the unused fourth components and reserved, which matter because blocks
    // are compared byte for byte.
    GradeLutParams p = {};
    for (u32 c = 0; c < 3; ++c) {
        p.gamma[c] = p.gain[c] = p.color_filter[c] = 1.0f;
        p.shadows_tint[c] = p.midtones_tint[c] = p.highlights_tint[c] = 1.0f;
    }
    p.mixer_red[0] = p.mixer_green[1] = p.mixer_blue[2] = 1.0f;
    p.saturation = p.contrast = 1.0f;
    p.shadows_end = 0.3f;
    p.highlights_start = 0.7f;
    p.lut_size = GRADE_LUT_HEIGHT;
    return p;
}

b32 grade_lut_is_identity(const GradeLut* lut) {
    const GradeLutParams neutral = grade_lut_params_neutral();
    // A bytewise test: a field of -0.0 instead of 0.0 makes the grade count as not neutral.
    return lut->baked && memcmp(&lut->baked_params, &neutral, sizeof neutral) == 0;
}

// Most controls are centred on 0: a saturation of -1 becomes 0, and a red mixer x of 0.2 becomes
// 1.2. The colour filter is copied as it is, so its neutral value is 1.
GradeLutParams grade_lut_params_from_post(const PostProcessingParams* post) {
    GradeLutParams p = grade_lut_params_neutral();
    const f32* lift = &post->display_lift.x;
    const f32* gain = &post->display_gain.x;
    const f32* filter = &post->color_filter.x;
    const f32* shadows = &post->display_shadow_tint.x;
    const f32* midtones = &post->display_midtone_tint.x;
    const f32* highlights = &post->display_highlight_tint.x;
    const f32* mixer[3] = {&post->mixer_red.x, &post->mixer_green.x, &post->mixer_blue.x};
    f32* rows[3] = {p.mixer_red, p.mixer_green, p.mixer_blue};
    for (u32 c = 0; c < 3; ++c) {
        p.lift[c] = lift[c];
        p.gain[c] = 1.0f + gain[c];
        p.color_filter[c] = filter[c];
        p.shadows_tint[c] = 1.0f + shadows[c];
        p.midtones_tint[c] = 1.0f + midtones[c];
        p.highlights_tint[c] = 1.0f + highlights[c];
        for (u32 k = 0; k < 3; ++k) rows[c][k] += mixer[c][k];
    }
    p.saturation = 1.0f + post->saturation;
    p.contrast = 1.0f + post->contrast;
    p.hue_shift = post->hue_shift;
    p.temperature = post->white_balance_temperature;
    p.tint = post->white_balance_tint;
    // A range or start of 0 or less keeps the neutral 0.3 or 0.7.
    if (post->display_shadow_range > 0.0f) p.shadows_end = post->display_shadow_range;
    if (post->display_highlight_start > 0.0f) p.highlights_start = post->display_highlight_start;
    return p;
}

u32 renderer_bake_grade_lut(GradeLut* lut, const GradeLutParams* params) {
    if (lut->baked && memcmp(&lut->baked_params, params, sizeof *params) == 0) return 0;
    // Leaves baked and baked_params untouched, so a later call with the same block tries again.
    if (gpu_compute_pipeline_status(lut->bake) != GPU_PIPELINE_READY) return 0;
    gpu_apply_compute_pipeline(lut->bake);
    grade_lut_bake_Bindings b = {};
    b.storage_u0 = lut->lut;
    grade_lut_bake_apply_bindings(b);
    grade_lut_bake_apply_uniforms(params);
    grade_lut_bake_dispatch(GRADE_LUT_WIDTH, GRADE_LUT_HEIGHT);
    // Must follow the dispatch, which writes the texture that later passes sample.
    gpu_texture_transition(lut->lut, GPU_RESOURCE_USAGE_READ);
    lut->baked_params = *params;
    lut->baked = 1;
    return 1;
}
