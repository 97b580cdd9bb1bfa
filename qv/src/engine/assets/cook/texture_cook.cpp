// The texture cook: a texture document and its source image become KTX files per encoder
// family (BC blocks from the GPU batch, ETC2/EAC and ASTC from the read-back RGBA8 chain), or a
// copied 16-bit raw payload; the image's alpha is measured and written back into the document.
#include <string.h>

#include <stb/stb_image.h>

#include "qv/src/engine/assets/cook/asset_cook.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/formats/image_decode.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/formats/ktx_cook.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"

#define COOK_TAG "assets"
// Starting size handed to the string builder for the document text, not a limit stated on the text
// itself.
#define TEXTURE_TEXT_BYTES 4096u
// GL internal format numbers for BC7, kept here because ktx_bc_format is asked for the BC1, BC3
// and BC5 cases alone.
#define KTX_GL_BC7_UNORM 0x8E8Cu
#define KTX_GL_BC7_SRGB 0x8E8Du

// Indexed by the TEX_FORMAT_* value, so the order must follow the enum and a new format needs its
// name at the matching place.
static const char* const k_format_names[] = {
    "TEX_FORMAT_RAW", "TEX_FORMAT_RAW_R16", "TEX_FORMAT_BC1",  "TEX_FORMAT_BC3",   "TEX_FORMAT_BC5",
    "TEX_FORMAT_BC7", "TEX_FORMAT_ETC2",    "TEX_FORMAT_ASTC", "TEX_FORMAT_RGBA8",
};

const char* tex_format_enum_name(u32 format) { return format <= TEX_FORMAT_RGBA8 ? k_format_names[format] : "?"; }

// Stops at the first alpha below 128, because both flags are settled by then, and returns how many
// pixels it looked at. Alphas 255, 200, 100, 255 give 3 with both flags set; an opaque image is
// read to the end, and zero pixels give 0 with both flags clear.
u64 tex_alpha_scan(const u8* rgba, u64 pixel_count, b32* out_has_alpha, b32* out_has_alpha_cutoff) {
    b32 alpha = 0, cutoff = 0;
    u64 i = 0;
    while (i < pixel_count) {
        const u8 a = rgba[4 * i + 3];
        ++i;
        if (a < 255) alpha = 1;
        if (a < 128) {
            cutoff = 1;
            break;
        }
    }
    *out_has_alpha = alpha;
    *out_has_alpha_cutoff = cutoff;
    return i;
}

// TEX_FORMAT_RAW passes because prepare later turns it into BC1 or BC3. TEX_FORMAT_RAW_R16 never
// gets this far, and ETC2, ASTC and RGBA8 are refused as document formats.
static b32 has_encoder(u32 format) {
    return format == TEX_FORMAT_RAW || format == TEX_FORMAT_BC1 || format == TEX_FORMAT_BC3 ||
           format == TEX_FORMAT_BC5 || format == TEX_FORMAT_BC7;
}

// The raw 16-bit payload (heightmaps) is copied, not encoded.
static void copy_raw_payload(const CookSettings* settings, const char* ref, CookPathList* inputs, CookPathList* outputs,
                             Allocator* allocator) {
    // The search covers the first asset_root_count entries of the list.
    CookSearchList assets = cook_search_roots(settings, 0);
    assets.count = settings->asset_root_count;
    static const char* const exts[2] = {".r16", ".raw"};
    for (const char* ext : exts) {
        const char* src = cook_find_source(&assets, ref, ext, allocator);
        if (!src) continue;
        OsFileData file = {};
        os_read_file(&file, src, allocator);
        // An .r16 that cannot be read does not end the search; .raw is tried next. When both are
        // readable, .r16 wins.
        if (!file.ok) continue;
        // Each % takes one argument, so "%%%" joins root, reference and extension. No separator is
        // added: it has to come from the strings themselves.
        const char* out = string_formatf(allocator, "%%%", settings->output_root, ref, ext).value;
        asset_ensure_parent_dir(out, allocator);
        if (!os_write_file(out, file.data, file.size)) QV_WARN(COOK_TAG, COOK_MSG_RAW_WRITE_FAILED, out);
        cook_list_append(inputs, src);
        cook_list_append(outputs, out);
        return;
    }
}

// Null means the text did not cook or its format has no encoder. A blob with job->valid still 0
// means the document itself is usable but there is nothing to encode, as for a raw payload, a
// missing image or a deferred job.
void* texture_cook_prepare(const CookSettings* settings, const char* source_path, const char* text, u32 length,
                           u32* out_blob_size, Allocator* allocator, const TypeRecord* document_type,
                           CookPathList* inputs, CookPathList* outputs, u64* budget_counter, u64 budget,
                           TextureCookJob* job) {
    // Early returns rely on this: valid stays 0, so texture_cook_finish leaves such a job alone.
    memset(job, 0, sizeof *job);
    u32 blob_size = 0;
    TextureBlobAsset* t = (TextureBlobAsset*)qvtext_cook_blob(text, length, document_type, &blob_size, allocator);
    if (out_blob_size) *out_blob_size = blob_size;
    if (!t) return nullptr;
    job->blob = t;
    job->blob_size = blob_size;
    const char* ref = blob_string_get(&t->image.path);
    const u32 format = (u32)t->format;
    if (format == TEX_FORMAT_RAW_R16) {
        if (!cook_reference_is_safe(ref)) {
            QV_ERROR(COOK_TAG, COOK_MSG_UNSAFE_REFERENCE, source_path, ref);
            return t;
        }
        copy_raw_payload(settings, ref, inputs, outputs, allocator);
        return t;
    }
    if (!has_encoder(format)) {
        QV_ERROR(COOK_TAG, COOK_MSG_NO_ENCODER, source_path, tex_format_enum_name(format));
        return nullptr;
    }
    // Must come before the reference is joined into the paths below.
    if (!cook_reference_is_safe(ref)) {
        QV_ERROR(COOK_TAG, COOK_MSG_UNSAFE_REFERENCE, source_path, ref);
        return t;
    }
    // The output root first: an image placed there by an earlier step wins.
    const CookSearchList roots = cook_search_roots(settings, 1);
    const char* image = nullptr;
    static const char* const exts[2] = {".png", ".jpg"};
    // Root order beats extension order: a .jpg in the first root is taken before a .png in the
    // second.
    for (u32 r = 0; r < roots.count && !image; ++r) {
        for (const char* ext : exts) {
            char* candidate = string_formatf(allocator, "%%%", roots.roots[r], ref, ext).value;
            if (os_file_exists(candidate)) {
                image = candidate;
                break;
            }
        }
    }
    if (!image) {
        QV_ERROR(COOK_TAG, COOK_MSG_TEXTURE_SOURCE_MISSING, source_path);
        return t;
    }
    // Listed before the read and the decode, so an image that fails either one is still recorded
    // as an input.
    cook_list_append(inputs, image);
    job->source_image = image;
    OsFileData file = {};
    os_read_file(&file, image, allocator);
    if (!file.ok) return t;

    int w = 0, h = 0, comp = 0;
    // Reads just the image header, so the size is known before memory is spent on decoding. A
    // header that cannot be parsed reserves nothing.
    if (budget_counter && budget && stbi_info_from_memory((const stbi_uc*)file.data, (int)file.size, &w, &h, &comp)) {
        const u64 bytes = (u64)w * (u64)h * 4;
        // Reserves first and checks after, so threads sharing the counter cannot both claim the
        // same room. With a budget of 100 MiB and 64 MiB taken, a 4096x4096 image (64 MiB) would
        // reach 128, gives its share back and is deferred. With nothing taken it passes whatever
        // its size, so an image larger than the budget can still be cooked.
        const u64 before = atomic_fetch_add(budget_counter, bytes);
        if (before != 0 && before + bytes > budget) {
            atomic_fetch_sub(budget_counter, bytes);
            job->deferred = 1;
            return t;
        }
        // Stays set when the decode below fails, so giving the bytes back has to go by this field
        // and not by valid. Neither prepare nor finish subtracts them.
        job->reserved_bytes = bytes;
    }
    // The final 4 forces RGBA output whatever the file holds, which the alpha scan and the batch
    // depend on.
    u8* pixels = stbi_load_from_memory((const stbi_uc*)file.data, (int)file.size, &w, &h, &comp, 4);
    if (!pixels) {
        // Other undecodable images fail without a word; one too large to decode says so.
        if (image_last_refusal() == IMAGE_REFUSAL_TOO_LARGE)
            QV_ERROR(COOK_TAG, COOK_MSG_TEXTURE_SOURCE_OVER_LIMIT, image, image_last_refusal_text());
        return t;
    }

    u32 final_format = format;
    // BC5 stores two channels, so alpha is not measured and the document keeps its flags and
    // format.
    if (format != TEX_FORMAT_BC5) {
        b32 alpha = 0, cutoff = 0;
        tex_alpha_scan(pixels, (u64)w * (u64)h, &alpha, &cutoff);
        t->has_alpha = alpha;
        t->has_alpha_cutoff = cutoff;
        // RAW chooses by the alpha found, and BC1 moves up to BC3 when there is some. BC3 and BC7
        // are kept even for an opaque image.
        if (format == TEX_FORMAT_RAW || (format == TEX_FORMAT_BC1 && alpha))
            final_format = alpha ? TEX_FORMAT_BC3 : TEX_FORMAT_BC1;
        t->format = (TextureFormat)final_format;
    }
    // Written after the alpha flags and format are set, so the document holds the resolved values.
    // A RAW document comes back as BC1 or BC3, and the next cook starts from that: BC1 can still
    // become BC3, but BC3 does not go back.
    StringBuilder sb;
    sb_create(&sb, TEXTURE_TEXT_BYTES, allocator);
    qvtext_write_header(&sb, document_type, t, BLOB_ASSET_VERSION);
    asset_write_file_if_changed(source_path, sb_data(&sb), sb_len(&sb), allocator);

    const b32 srgb = t->is_srgb != 0;
    // kind and alpha also steer the ETC and ASTC cook and their file suffixes, so they matter
    // beyond the BC format. The default case is BC7, the one format left after the checks above.
    switch (final_format) {
    case TEX_FORMAT_BC1:
        job->encode_mode = TEX_BC_MODE_BC1, job->kind = srgb ? 0 : 3, job->alpha = 0;
        break;
    case TEX_FORMAT_BC3:
        job->encode_mode = TEX_BC_MODE_BC3, job->kind = 0, job->alpha = 1;
        break;
    case TEX_FORMAT_BC5:
        job->encode_mode = TEX_BC_MODE_BC5, job->kind = 1, job->alpha = 0;
        break;
    default:
        job->encode_mode = TEX_BC_MODE_BC7, job->kind = 0, job->alpha = 1;
        break;
    }
    job->gl_format = final_format == TEX_FORMAT_BC7 ? (srgb ? KTX_GL_BC7_SRGB : KTX_GL_BC7_UNORM)
                                                    : ktx_bc_format(job->kind, job->alpha, srgb);
    job->bc_suffix = string_formatf(allocator, "_%.ktx", tex_cooked_format_name(final_format)).value;
    job->base_path = string_formatf(allocator, "%%", settings->output_root, ref).value;
    asset_ensure_parent_dir(job->base_path, allocator);
    job->pixels = pixels;
    job->width = (u32)w;
    job->height = (u32)h;
    job->is_srgb = srgb;
    job->max_size = t->max_size;
    // No families in the settings means 7, the three lowest bits.
    job->families = settings->texture_families ? settings->texture_families : 7u;
    // Set last, once the fields that the batch and finish read are filled.
    job->valid = 1;
    return t;
}

// Runs after the batch has set encode_ok and filled the level lists. A failed encode writes no
// files but still frees the pixels.
void texture_cook_finish(TextureCookJob* job, CookPathList* outputs, Allocator* allocator) {
    if (!job->valid) return;
    if ((job->families & KTX_COOK_BC) && job->encode_ok) {
        KtxLevel* levels = (KtxLevel*)allocator->alloc(allocator->user, sizeof(KtxLevel) * (job->bc_levels.count + 1), 16, 1);
        for (u32 i = 0; i < job->bc_levels.count; ++i) {
            const TexBcLevel* l = &job->bc_levels.levels[i];
            levels[i] = KtxLevel{l->data, l->size, l->width, l->height, 0, 0};
        }
        if (!ktx_save(job->gl_format, levels, job->bc_levels.count, job->base_path, job->bc_suffix, allocator))
            QV_WARN(COOK_TAG, COOK_MSG_KTX_WRITE_FAILED, job->bc_suffix, job->source_image);
    }
    const u32 cpu_families = job->families & (KTX_COOK_ETC | KTX_COOK_ASTC);
    if (cpu_families && job->encode_ok && job->rgba_levels.count) {
        u32 first = 0;
        const TexMipLevelList* list = &job->rgba_levels;
        // Drops levels larger than max_size before the CPU encoders see them: 4096x2048 with a
        // limit of 1024 skips two levels and starts at 1024x512. The last level is kept even if it
        // is still too large.
        while (job->max_size && first + 1 < list->count &&
               (list->levels[first].width > job->max_size || list->levels[first].height > job->max_size))
            ++first;
        const u32 n = list->count - first;
        KtxSourceMip* mips = (KtxSourceMip*)allocator->alloc(allocator->user, sizeof(KtxSourceMip) * n, 16, 1);
        for (u32 i = 0; i < n; ++i) {
            const TexMipLevel* l = &list->levels[first + i];
            mips[i] = KtxSourceMip{l->data, l->width, l->height};
        }
        if (!ktx_cook_texture(mips, n, job->kind, job->alpha, job->is_srgb, job->base_path, cpu_families, allocator))
            QV_WARN(COOK_TAG, COOK_MSG_COMPRESSION_FAILED, job->source_image);
    }
    if (job->pixels) {
        stbi_image_free(job->pixels);
        // Lets a second call pass without freeing twice.
        job->pixels = nullptr;
    }
    if (!outputs) return;
    const struct {
        u32 family;
        const char* suffix;
    } files[3] = {
        {KTX_COOK_BC, job->bc_suffix},
        {KTX_COOK_ETC, ktx_cooked_suffix(KTX_COOK_ETC, job->kind, job->alpha)},
        {KTX_COOK_ASTC, ktx_cooked_suffix(KTX_COOK_ASTC, job->kind, job->alpha)},
    };
    // Goes by what exists on disk, not by the results above; a family without a suffix is passed
    // over.
    for (const auto& f : files) {
        if (!(job->families & f.family) || !f.suffix) continue;
        const char* path = string_formatf(allocator, "%%", job->base_path, f.suffix).value;
        if (os_file_exists(path)) cook_list_append(outputs, path);
    }
}

void* texture_cook(const CookSettings* settings, const char* source_path, const char* text, u32 length,
                   u32* out_blob_size, Allocator* allocator, const TypeRecord* document_type, CookPathList* inputs,
                   CookPathList* outputs) {
    TextureCookJob job;
    // Without a budget counter the job is never deferred.
    void* blob = texture_cook_prepare(settings, source_path, text, length, out_blob_size, allocator, document_type,
                                      inputs, outputs, nullptr, 0, &job);
    if (job.valid) {
        TexBcItem item = {};
        item.pixels = job.pixels;
        item.width = job.width;
        item.height = job.height;
        item.encode_mode = job.encode_mode;
        item.max_size = job.max_size;
        item.srgb = job.is_srgb;
        item.bc_levels = &job.bc_levels;
        // 2 or more means a bit above the lowest is set, so the RGBA8 chain is wanted for the CPU
        // encoders; otherwise the batch is spared the read-back.
        item.rgba_levels = job.families >= 2 ? &job.rgba_levels : nullptr;
        item.allocator = allocator;
        job.encode_ok = tex_mipgen_build_bc_batch(&item, 1, allocator);
    }
    texture_cook_finish(&job, outputs, allocator);
    return blob;
}
