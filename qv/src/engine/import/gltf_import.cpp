// The import driver: inputs (model file, pack and settings documents), the parse with its checks
// and passes, the stages, and the output files.
#include "qv/src/engine/import/gltf_import.h"

#include <stb/stb_image.h>
#include <string.h>

#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/engine/assets/asset_files.h"
#include "qv/src/lib/formats/gltf_outline.h"
#include "qv/src/lib/formats/ktx_cook.h"

#include "qv/src/lib/memory.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"

// Formats into memory of a. Every % in the format takes the next argument, so "%%/" is two
// arguments and a slash, not an escaped percent sign.
template <typename... Ts>
static const char* fmt_alloc(Allocator* a, const char* format, const Ts&... vs) {
    return string_formatf(a, format, vs...).value;
}

// Copies len bytes and adds the terminating zero itself, so s may be a slice from the middle of a
// longer string; the callers use this to cut paths.
static const char* copy_cstr(Allocator* a, const char* s, u64 len) {
    char* out = (char*)a->alloc(a->user, len + 1, 1, 0);
    memcpy(out, s, len);
    out[len] = 0;
    return out;
}

static const char* last_separator(const char* path) {
    const char* sep = nullptr;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') sep = p;
    return sep;
}

// The path's file name without its last extension.
static const char* file_stem(const char* path, Allocator* a) {
    // The dot is looked for after the last separator, so a dotted folder can't cut the name:
    // "my.models/hero" gives "hero", and "models/hero.v2.glb" gives "hero.v2".
    const char* sep = last_separator(path);
    const char* name = sep ? sep + 1 : path;
    const char* dot = strrchr(name, '.');
    return copy_cstr(a, name, dot ? (u64)(dot - name) : strlen(name));
}

const char* gltf_import_default_shader() { return GLTF_IMPORT_DEFAULT_SHADER; }

// The project's toon shader path; set once at start-up, before imports run.
static char g_toon_shader[256] = GLTF_IMPORT_DEFAULT_TOON_SHADER;

// Hands out the shared buffer itself, not a copy. A parsed VRM import may keep this pointer as its
// shader_path, so a later change of the setting shows through it.
const char* gltf_import_toon_shader() { return g_toon_shader; }

void gltf_import_set_toon_shader(const char* path) {
    const char* p = path && path[0] ? path : GLTF_IMPORT_DEFAULT_TOON_SHADER;
    u64 len = strlen(p);
    // A path of 256 bytes or more is cut to 255, which leaves room for the terminating zero.
    if (len >= sizeof(g_toon_shader)) len = sizeof(g_toon_shader) - 1;
    memcpy(g_toon_shader, p, len);
    g_toon_shader[len] = 0;
}

// The list's fields come in one by one so that this code serves every item type. Growth copies the
// items to a new block and leaves the old one to the allocator, so item pointers taken earlier no
// longer point into the list.
b32 gltf_import_list_grow(u32* capacity, u32 count, u32 max_capacity, void** items, u32 item_size,
                          Allocator* allocator) {
    if (count < *capacity) return 1;
    // With a maximum of 10 the capacity goes 0, 8, 10 (16 clamped), and the eleventh item is
    // refused below.
    u32 cap = *capacity ? *capacity * 2 : 8;
    if (max_capacity && cap > max_capacity) cap = max_capacity;
    // Catches a list already at its maximum, and also a doubling that wraps: 2^31 * 2 is 0 in 32
    // bits, which is not above count.
    if (cap <= count) return 0;
    void* grown = allocator->alloc(allocator->user, (u64)cap * item_size, 16, 1);
    if (!grown) return 0;
    if (count) memcpy(grown, *items, (u64)count * item_size);
    *items = grown;
    *capacity = cap;
    return 1;
}

void gltf_import_fail(GltfImport* imp, Allocator* allocator, const char* reason) {
    // The reason is often formatted text or a literal; the copy lives as long as the allocator's
    // memory, so last_error doesn't depend on where the caller built it.
    imp->last_error = copy_cstr(allocator, reason, strlen(reason));
    if (!imp->quiet) QV_ERROR("assets", GLTF_IMPORT_MSG_FAIL, imp->last_error, imp->name ? imp->name : "model");
}

b32 glb_import_resolve_external(void* user, const char* uri, u8** out_data, u32* out_size, Allocator* allocator) {
    // Decoded and kept inside the model's folder (the parse refuses a name that leads out of it).
    return gltf_find_file(user, uri, out_data, out_size, allocator);
}

b32 gltf_import_reads_extension(const char* name) {
    // An extension listed here is let through both by the check before the parse and by the one
    // after it. Adding a name without reading the extension would import such models wrongly
    // instead of refusing them.
    static const char* const read[] = {"KHR_materials_emissive_strength", "KHR_mesh_quantization",
                                       "VRMC_materials_mtoon"};
    for (const char* r : read)
        if (name && strcmp(name, r) == 0) return 1;
    return 0;
}

const char* model_import_settings_path(const char* model_path, Allocator* allocator) {
    const char* sep = last_separator(model_path);
    const char* name = sep ? sep + 1 : model_path;
    const char* dot = strrchr(name, '.');
    // The dot is searched in the file name but the length counts from the start of the path, so
    // the folder is kept: "models/hero.glb" gives "models/hero.import.qvt".
    u64 len = dot ? (u64)(dot - model_path) : strlen(model_path);
    return fmt_alloc(allocator, "%.import.qvt", copy_cstr(allocator, model_path, len));
}

// Reads a document of the named type and cooks it; null when absent or unusable (*bad set when
// the file exists but its type line or body are wrong).
static void* load_document(const char* path, const char* type_name, Allocator* allocator, u32* bad) {
    *bad = 0;
    OsFileData f;
    os_read_file(&f, path, allocator);
    // An absent file leaves *bad at 0, which is how callers tell "no document" from a broken one.
    if (!f.ok) return nullptr;
    String64Bytes type;
    // Lengths are compared as well as bytes, so a type name that merely begins with the expected
    // one doesn't match. *bad becomes 1 for the type line and 2 below for a body that doesn't
    // cook.
    if (!qvtext_read_type_name((const char*)f.data, (u32)f.size, &type) ||
        type.len != strlen(type_name) || memcmp(type.value, type_name, type.len) != 0) {
        *bad = 1;
        return nullptr;
    }
    u32 size = 0;
    void* blob = qvtext_cook_blob((const char*)f.data, (u32)f.size, type_table_get(type_name), &size, allocator);
    if (!blob) *bad = 2;
    return blob;
}

// A null result alone is no failure: a model without a settings file gives null with *out_error 0,
// and its import goes on with defaults.
const ModelImportSettings* model_import_settings_load(const char* model_path, Allocator* allocator, b32* out_error) {
    *out_error = 0;
    const char* path = model_import_settings_path(model_path, allocator);
    u32 bad = 0;
    void* blob = load_document(path, "ModelImportSettings", allocator, &bad);
    if (bad == 1) QV_ERROR("assets", GLTF_IMPORT_MSG_SETTINGS_TYPE, path);
    if (bad == 2) QV_ERROR("assets", GLTF_IMPORT_MSG_SETTINGS_PARSE, path);
    *out_error = bad != 0;
    return (const ModelImportSettings*)blob;
}

// The document lies beside the model's folder, not in it: "assets/trees/oak.glb" looks for
// "assets/trees.qvt".
const AssetPackBlobAsset* glb_import_pack_load(const char* model_path, Allocator* allocator) {
    const char* sep = last_separator(model_path);
    // A bare file name, or a file directly under the root, has no folder name to build the
    // document's path from.
    if (!sep || sep == model_path) return nullptr;
    const char* path = fmt_alloc(allocator, "%.qvt", copy_cstr(allocator, model_path, (u64)(sep - model_path)));
    // Not reported: a broken pack document counts as no pack, whereas a broken settings file stops
    // the import.
    u32 bad = 0;
    return (const AssetPackBlobAsset*)load_document(path, "AssetPackBlobAsset", allocator, &bad);
}

static b32 string_blob_is(const StringBlob* s, const char* text) {
    // The text is found by an offset from the StringBlob's own address, so s must point at the
    // record inside its blob; a copy of the record would lead to unrelated memory.
    return s->len == strlen(text) && memcmp((const char*)s + s->offset, text, s->len) == 0;
}

// What the user can do about a required extension: the compressed encodings have an uncompressed
// form every exporter can write; anything else is a feature the model must do without.
static const char* extension_hint(const char* extension) {
    static const char* const compression[] = {"KHR_draco_mesh_compression", "EXT_meshopt_compression",
                                              "KHR_meshopt_compression", "KHR_texture_basisu"};
    for (const char* c : compression)
        if (strcmp(extension, c) == 0) return GLTF_IMPORT_HINT_COMPRESSION;
    return GLTF_IMPORT_HINT_FEATURE;
}

// The files the model names, read once by the checks before the parse and handed to it from here;
// any other uri goes to the caller's resolver.
struct HeldFiles {
    GltfUriResolver next;
    // The number of entries filled in the three parallel arrays below. The uris are borrowed from
    // the outline, so its strings have to last until the parse is done with them.
    u32 count;
    const char** uris;
    u8** bytes;
    u32* sizes;
};

// Files are matched by the exact text of the uri, so "a%20b.png" and "a b.png" are separate
// entries. Repeated requests for one uri get the same bytes pointer, so whoever writes through it
// changes the data for the others too.
static b32 held_resolve(void* user, const char* uri, u8** out_data, u32* out_size, Allocator* allocator) {
    HeldFiles* h = (HeldFiles*)user;
    for (u32 i = 0; i < h->count; ++i)
        if (strcmp(h->uris[i], uri) == 0) {
            *out_data = h->bytes[i];
            *out_size = h->sizes[i];
            return 1;
        }
    return h->next.resolve && h->next.resolve(h->next.user, uri, out_data, out_size, allocator);
}

// The file name a uri stands for (percent-decoded), or null when it is no valid address.
static const char* uri_file_name(const char* uri, Allocator* allocator) {
    // Decoding turns three characters such as "%20" into one, so the result never needs more room
    // than the uri itself.
    char* name = (char*)allocator->alloc(allocator->user, strlen(uri) + 1, 1, 0);
    u32 length = 0;
    return name && gltf_uri_decode(uri, name, &length) ? name : nullptr;
}

// Index of uri among the held files, reading it first; a reason for the user when it cannot be had.
static const char* hold_file(const GltfImportDesc* desc, HeldFiles* h, const char* uri, b32 image, u32* out,
                             Allocator* allocator) {
    // A uri named by several buffers or images is read once and shares one entry; this also keeps
    // count within the arrays the caller sized.
    for (u32 i = 0; i < h->count; ++i)
        if (strcmp(h->uris[i], uri) == 0) return *out = i, nullptr;
    const char* name = uri_file_name(uri, allocator);
    if (!name) return fmt_alloc(allocator, GLTF_IMPORT_REASON_BAD_ADDRESS, uri);
    // The import's own file resolver reads inside the model's folder only.
    char* path = (char*)allocator->alloc(allocator->user, strlen(uri) + 1, 1, 0);
    u32 length = 0;
    // The folder rule is tested here just to give its own reason. With another resolver the uri
    // need not be a path in a folder, so it is passed on unjudged.
    if (desc->resolver.resolve == glb_import_resolve_external && path && !gltf_uri_to_path(uri, path, &length))
        return fmt_alloc(allocator, GLTF_IMPORT_REASON_OUTSIDE_FOLDER, uri);
    u8* bytes = nullptr;
    u32 size = 0;
    if (!desc->resolver.resolve || !desc->resolver.resolve(desc->resolver.user, uri, &bytes, &size, allocator))
        return image ? fmt_alloc(allocator, GLTF_IMPORT_REASON_MISSING_IMAGE, uri)
                     : fmt_alloc(allocator, GLTF_IMPORT_REASON_MISSING_FILE, name);
    // An entry is added after the read has succeeded, so a failed file leaves nothing behind.
    // There is no bounds test: the arrays must have room for one entry per buffer and image.
    h->uris[h->count] = uri;
    h->bytes[h->count] = bytes;
    h->sizes[h->count] = size;
    *out = h->count++;
    return nullptr;
}

// The checks a model is judged by before its data is read, each in turn, so that the refusal
// names what comes first: a file that is no glTF, an extension the import does not read, then a
// file the model names that cannot be had or is shorter than its buffer views reach. The files
// are held for the parse. Null when all hold, else the reason.
static const char* check_before_parse(const GltfImportDesc* desc, HeldFiles* held, Allocator* allocator) {
    GltfOutline o;
    // Any other outcome goes on with what the outline holds and leaves the verdict to the parse.
    if (gltf_outline_read(desc->bytes, desc->size, &o, allocator) == GLTF_OUTLINE_NOT_GLTF) return GLTF_IMPORT_REASON_NOT_GLTF;
    // Extensions come before files, so a compressed model that also lacks its .bin is refused for
    // the compression.
    for (u32 i = 0; i < o.required_count; ++i) {
        const char* e = o.required[i];
        if (e && !gltf_import_reads_extension(e)) return fmt_alloc(allocator, GLTF_IMPORT_REASON_EXTENSION, e, extension_hint(e));
    }
    // At most one entry per buffer and per image; the extra one keeps the allocations above zero
    // bytes for a model that names neither.
    const u32 most = o.buffer_count + o.image_count + 1;
    held->uris = (const char**)allocator->alloc(allocator->user, most * sizeof(const char*), 8, 1);
    held->bytes = (u8**)allocator->alloc(allocator->user, most * sizeof(u8*), 8, 1);
    held->sizes = (u32*)allocator->alloc(allocator->user, most * sizeof(u32), 4, 1);
    // Null means "no objection" here: with count still 0, held_resolve passes every request on to
    // the caller's resolver.
    if (!held->uris || !held->bytes || !held->sizes) return nullptr;
    for (u32 i = 0; i < o.buffer_count; ++i) {
        const GltfOutlineBuffer* b = &o.buffers[i];
        // The first buffer of a GLB is taken as its binary chunk when there is a chunk or when it
        // has no uri. With a uri and no chunk it is an ordinary file and falls through to the test
        // below.
        if (o.kind == GLTF_OUTLINE_GLB && i == 0 && (!b->uri || o.has_bin)) {
            // A chunk longer than needed is accepted, since GLB pads chunks to a multiple of four
            // bytes.
            if (o.has_bin && o.bin_size < b->needed)
                return fmt_alloc(allocator, GLTF_IMPORT_REASON_SHORT_BIN, o.bin_size, b->needed);
            continue;
        }
        if (!b->uri || !b->uri[0] || gltf_uri_is_data(b->uri)) continue;  // the parse judges these
        u32 at = 0;
        if (const char* why = hold_file(desc, held, b->uri, 0, &at, allocator)) return why;
        // Measured for each buffer, even when two share a file. A 100-byte file with a view of 48
        // bytes at offset 64 needs 112 and is refused.
        if (held->sizes[at] < b->needed)
            return fmt_alloc(allocator, GLTF_IMPORT_REASON_SHORT_FILE, uri_file_name(b->uri, allocator), held->sizes[at],
                             b->needed);
    }
    for (u32 i = 0; i < o.image_count; ++i) {
        const char* uri = o.images[i];
        // An image without a uri has no file to fetch, and a data uri carries its bytes in itself.
        if (!uri || !uri[0] || gltf_uri_is_data(uri)) continue;
        u32 at = 0;
        if (const char* why = hold_file(desc, held, uri, 1, &at, allocator)) return why;
    }
    return nullptr;
}

// Runs in a fixed order: checks and file reads, the parse, checks on the parsed document, the
// passes that change it in place, then shader choice and names. A failure before the end leaves
// imp partly filled, with last_error set.
b32 gltf_import_parse(const GltfImportDesc* desc, GltfImport* imp, Allocator* allocator) {
    memset(imp, 0, sizeof(*imp));
    imp->name = desc->path ? desc->path : "model";
    imp->short_name = file_stem(imp->name, allocator);
    imp->settings = desc->settings;
    imp->pack = desc->pack;
    imp->shader_lookup = desc->shader_lookup;
    imp->quiet = desc->quiet;
    imp->scale = 1.0f;
    GltfDocument* d = &imp->document;
    HeldFiles* held = (HeldFiles*)allocator->alloc(allocator->user, sizeof(HeldFiles), 8, 1);
    if (!held) {
        gltf_import_fail(imp, allocator, GLTF_IMPORT_REASON_UNREADABLE);
        return 0;
    }
    held->next = desc->resolver;
    if (const char* why = check_before_parse(desc, held, allocator)) {
        gltf_import_fail(imp, allocator, why);
        return 0;
    }
    const GltfUriResolver resolver = {held_resolve, held};
    // The size test keeps the four-byte compare inside the data. A GLB begins with "glTF";
    // anything else is parsed as JSON text.
    b32 parsed = desc->size > 3 && memcmp(desc->bytes, "glTF", 4) == 0
                     ? gltf_parse_glb(desc->bytes, desc->size, &resolver, d, allocator)
                     : gltf_parse_text((const char*)desc->bytes, desc->size, &resolver, d, allocator);
    if (!parsed) {
        gltf_import_fail(imp, allocator, GLTF_IMPORT_REASON_UNREADABLE);
        return 0;
    }
    // The same rule again on the parsed document, because the first check saw just the outline's
    // list, which may be incomplete.
    for (u32 i = 0; i < d->extensions_required.count; ++i) {
        const char* e = d->extensions_required.items[i];
        if (!e || gltf_import_reads_extension(e)) continue;
        gltf_import_fail(imp, allocator, fmt_alloc(allocator, GLTF_IMPORT_REASON_EXTENSION, e, extension_hint(e)));
        return 0;
    }
    for (u32 i = 0; i < d->image_count; ++i) {
        GltfImage* img = &d->images[i];
        // Skips images that already have their bytes and those with no uri to fetch them from.
        if (img->data || !img->uri) continue;
        u8* bytes = nullptr;
        u32 size = 0;
        if (!gltf_resolve_uri(&resolver, img->uri, &bytes, &size, allocator)) {
            // A data uri can hold a whole encoded image, so a short label stands for it in the
            // message.
            const char* shown = strncmp(img->uri, "data:", 5) == 0 ? "data uri" : img->uri;
            gltf_import_fail(imp, allocator, fmt_alloc(allocator, GLTF_IMPORT_REASON_MISSING_IMAGE, shown));
            return 0;
        }
        img->data = bytes;
        img->size = size;
    }
    for (u32 m = 0; m < d->mesh_count; ++m) {
        const GltfMesh* mesh = &d->meshes[m];
        // Each primitive is compared with the first: joint counts of 0, 0 and 120 fail at the
        // third. Starting at 1 means a mesh with no primitives never has primitives[0] read.
        for (u32 p = 1; p < mesh->primitive_count; ++p) {
            if ((mesh->primitives[p].joints.count > 0) == (mesh->primitives[0].joints.count > 0)) continue;
            gltf_import_fail(imp, allocator,
                             fmt_alloc(allocator, GLTF_IMPORT_REASON_MIXED_SKINNING, mesh->name ? mesh->name : "(unnamed)"));
            return 0;
        }
    }
    gltf_import_report_left_out(imp);
    gltf_import_complete_primitives(imp, allocator);
    // Written as "> 0" so that NaN, like zero and negative values, ends up as 1.
    imp->scale = desc->scale > 0.0f ? desc->scale : 1.0f;
    // Scaling comes before the skin passes, so that synthesized and merged skins are built from
    // lengths already in their final size.
    gltf_import_apply_scale(imp, imp->scale);
    // Has to precede the unification, so that a synthesized skin goes through it like one from the
    // file.
    if (!desc->no_rig) gltf_import_synthesize_skin(imp, imp->name, allocator);
    if (!gltf_import_unify_skins(imp, imp->name, allocator)) {
        gltf_import_fail(imp, allocator, GLTF_IMPORT_REASON_SKIN_PALETTE);
        return 0;
    }
    // The bake below rewrites vertices in place with one node's matrix, so meshes shown by several
    // nodes must be dealt with first.
    gltf_import_copy_shared_meshes(imp, allocator);
    gltf_import_bake_static_meshes(imp);
    QV_INFO("assets", GLTF_IMPORT_MSG_PARSED, imp->name, d->mesh_count, d->material_count, d->image_count,
            d->animation_count);
    // Toon materials are looked for in GLB data alone; a text glTF keeps vrm null and gets the
    // standard shader unless the caller supplies one.
    b32 glb = desc->size > 3 && memcmp(desc->bytes, "glTF", 4) == 0;
    imp->vrm = glb ? vrm_mtoon_scan(desc->bytes, desc->size, allocator) : nullptr;
    imp->shader_path = imp->vrm ? gltf_import_toon_shader() : GLTF_IMPORT_DEFAULT_SHADER;
    imp->material_shader = desc->material_shader;
    // The caller's path counts only together with a material shader; a path on its own is ignored.
    if (desc->material_shader && desc->shader_path) imp->shader_path = desc->shader_path;
    gltf_import_image_usage(imp, allocator);
    gltf_import_name_images(imp, allocator);
    gltf_import_name_materials(imp, allocator);
    return 1;
}

// Failure is told by r->ok, not by a null result. The lists may then hold the items finished
// before the stage that failed. Everything in the result belongs to allocator.
GltfImportResult* glb_import_v2(const char* path, const char* texture_folder, const char* model_folder,
                                const void* material_shader, const char* shader_path, Allocator* allocator) {
    // The early returns and the empty lists rely on this block starting out zeroed.
    GltfImportResult* r = (GltfImportResult*)allocator->alloc(allocator->user, sizeof(GltfImportResult), 8, 1);
    OsFileData file;
    os_read_file(&file, path, allocator);
    if (!file.ok) {
        QV_ERROR("assets", GLTF_IMPORT_MSG_READ_FAILED, path);
        return r;
    }
    const AssetPackBlobAsset* pack = glb_import_pack_load(path, allocator);
    b32 settings_error = 0;
    const ModelImportSettings* settings = model_import_settings_load(path, allocator, &settings_error);
    // Stops here rather than importing with defaults, which would write assets with the wrong
    // scale or rig.
    if (settings_error) return r;
    // The two scales multiply: 0.01 in the settings and 2 in the pack give 0.02. A value of 0 or
    // below leaves the product as it is.
    f32 scale = 1.0f;
    if (settings && settings->import_scale > 0.0f) scale = settings->import_scale;
    if (pack && pack->import_scale > 0.0f) scale *= pack->import_scale;
    b32 rig = 1;
    if (pack && string_blob_is(&pack->rig_mode, "none")) rig = 0;
    // A non-empty setting overrides the pack both ways: any text but "none" turns the rig back on
    // even when the pack says "none".
    if (settings && settings->rig_mode.len) rig = !string_blob_is(&settings->rig_mode, "none");
    r->scale = scale;
    r->rig = rig;

    const char* sep = last_separator(path);
    const char* folder = sep ? copy_cstr(allocator, path, (u64)(sep - path)) : ".";
    // For "/hero.glb" the cut leaves an empty string, so the root is put in its place; a bare
    // "hero.glb" uses ".".
    if (sep == path) folder = "/";
    GltfImportDesc desc = {};
    desc.path = path;
    desc.bytes = file.data;
    desc.size = (u32)file.size;
    desc.resolver = {glb_import_resolve_external, (void*)folder};
    desc.shader_lookup = {asset_read_cooked_material_shader, nullptr};
    desc.material_shader = material_shader;
    desc.shader_path = shader_path;
    desc.scale = scale;
    desc.no_rig = !rig;
    desc.settings = settings;
    desc.pack = pack;
    GltfImport* imp = (GltfImport*)allocator->alloc(allocator->user, sizeof(GltfImport), 16, 1);
    if (!gltf_import_parse(&desc, imp, allocator)) return r;
    // Points into the import's memory, so the name lasts as long as the allocator's contents.
    r->model_name = imp->short_name;
    const GltfDocument* d = &imp->document;
    // Nothing to show and nothing to play: refused as the drop refuses it, rather than written
    // as an empty model. A file of clips alone still imports its animations.
    if (!d->mesh_count && !d->animation_count) {
        gltf_import_fail(imp, allocator, GLTF_IMPORT_REASON_NO_MESHES);
        return r;
    }
    r->textures.allocator = allocator;
    // Sized for every image up front, so the pushes below never move the list; 1 avoids an empty
    // allocation.
    r->textures.capacity = d->image_count ? d->image_count : 1;
    r->textures.items = (GltfImportTexture*)allocator->alloc(
        allocator->user, (u64)r->textures.capacity * sizeof(GltfImportTexture), 8, 1);
    for (u32 i = 0; i < d->image_count; ++i) {
        GltfImportTexture* t = gltf_import_list_push(&r->textures);
        if (!t || !gltf_import_texture(imp, i, texture_folder, nullptr, allocator, t)) return r;
    }
    GltfImportMaterialList materials;
    if (!gltf_import_materials(imp, texture_folder, allocator, &materials)) return r;
    r->materials = materials;
    if (!gltf_import_model(imp, model_folder, allocator, &r->model, &r->model_size)) return r;
    if (!gltf_import_animations(imp, allocator, &r->animations)) return r;
    // Set after the last stage, so ok means that textures, materials, model and clips were all
    // built.
    r->ok = 1;
    return r;
}

b32 gltf_import_write_model(GltfImport* imp, const char* output_path, const char* model_folder) {
    ScratchScope s;
    tctx_scratch_begin(&s, tctx_scratch(nullptr));
    void* bytes = nullptr;
    u32 size = 0;
    // The blob lives in the scratch scope, so it has to be written before the scope ends. A failed
    // build skips the write and leaves an existing file alone.
    b32 ok = gltf_import_model(imp, model_folder, &s.allocator, &bytes, &size) && os_write_file(output_path, bytes, size);
    tctx_temp_end(&s.temp);
    return ok;
}

// Writes one output file and logs the outcome; a failure is remembered, the next writes go on.
static void write_output(const char* path, const void* data, u64 size, const char* done_msg, const char* fail_msg,
                         b32* failed) {
    if (os_write_file(path, data, size)) {
        // A null done_msg means success is not logged, as for the extracted images.
        if (done_msg) QV_INFO("assets", done_msg, path);
        return;
    }
    QV_ERROR("assets", fail_msg, path);
    *failed = 1;
}

b32 glb_import(const char* path, const char* folder_prefix, const void* material_shader, const char* shader_path,
               const char* output_root) {
    ScratchScope s;
    tctx_scratch_begin(&s, tctx_scratch(nullptr));
    Allocator* a = &s.allocator;
    const char* prefix = folder_prefix ? folder_prefix : "";
    const char* D = fmt_alloc(a, "%%/", prefix, file_stem(path, a));
    // Two roots: images, compressed textures, model and clips go below F, while texture and
    // material documents go below T, which ignores output_root. With output_root "build/" and
    // hero.glb these are "build/hero/" and "assets/hero/". Prefix and root are joined as they
    // stand, so they must bring their own trailing slash.
    const char* F = fmt_alloc(a, "%%", output_root ? output_root : "assets/", D);
    const char* T = fmt_alloc(a, "%%", "assets/", D);
    os_directory_create(F);
    os_directory_create(T);
    GltfImportResult* r = glb_import_v2(path, D, D, material_shader, shader_path, a);
    if (!r->ok) {
        tctx_temp_end(&s.temp);
        return 0;
    }
    b32 failed = 0;
    for (u32 i = 0; i < r->textures.count; ++i) {
        const GltfImportTexture* t = &r->textures.items[i];
        // A texture without bytes still gets its document, but no image file and no compressed
        // version.
        b32 has_bytes = t->bytes && t->size > 0;
        if (has_bytes) {
            write_output(fmt_alloc(a, "%%%", F, t->name, t->extension), t->bytes, t->size, nullptr,
                         GLTF_IMPORT_MSG_EXTRACT_FAILED, &failed);
        }
        StringBuilder sb;
        sb_create(&sb, 4096, a);
        qvtext_write_header(&sb, type_table_get("TextureBlobAsset"), t->blob, 1);
        write_output(fmt_alloc(a, "%%.qvt", T, t->name), sb.data, sb.length, GLTF_IMPORT_MSG_WROTE_TEXTURE,
                     GLTF_IMPORT_MSG_WRITE_TEXTURE_FAILED, &failed);
        if (!has_bytes) continue;
        int w = 0, h = 0, channels = 0;
        // The final 4 forces four channels per pixel whatever the source has; channels receives
        // the source's own count and is not used.
        u8* pixels = stbi_load_from_memory(t->bytes, (int)t->size, &w, &h, &channels, 4);
        // Failing to decode or compress is a warning and leaves failed alone, so the import can
        // still return 1; the image as extracted has been through its write by then.
        if (!pixels) {
            QV_WARN("assets", GLTF_IMPORT_MSG_DECODE_FAILED, t->name);
            continue;
        }
        ScratchScope cook;
        // Nests in the same arena as s, so each image's cooking memory is given back before the
        // next. Nothing allocated between this begin and its end may be kept, even if it came from
        // a.
        tctx_scratch_begin(&cook, s.temp.arena);
        b32 cooked = ktx_cook_image(pixels, (u32)w, (u32)h, t->usage, t->has_alpha, t->usage == GLTF_IMAGE_COLOR,
                                    fmt_alloc(&cook.allocator, "%%", F, t->name), KTX_COOK_BC | KTX_COOK_ETC | KTX_COOK_ASTC,
                                    &cook.allocator);
        tctx_temp_end(&cook.temp);
        if (cooked) {
            QV_INFO("assets", GLTF_IMPORT_MSG_COMPRESSED, t->name);
        } else {
            QV_WARN("assets", GLTF_IMPORT_MSG_COMPRESS_FAILED, t->name);
        }
        // The pixels come from stb_image's own allocation, not the arena, so ending the scope
        // would not free them.
        stbi_image_free(pixels);
    }
    for (u32 i = 0; i < r->materials.count; ++i) {
        const GltfImportMaterial* m = &r->materials.items[i];
        StringBuilder sb;
        sb_create(&sb, 8192, a);
        qvtext_write_header(&sb, type_table_get("MaterialBlobAsset"), m->bytes, 1);
        // The "_mat.qvt" ending must agree with gltf_import_material_path, by which the model
        // refers to its materials.
        write_output(fmt_alloc(a, "%%_mat.qvt", T, m->file_name), sb.data, sb.length, GLTF_IMPORT_MSG_WROTE_MATERIAL,
                     GLTF_IMPORT_MSG_WRITE_MATERIAL_FAILED, &failed);
    }
    write_output(fmt_alloc(a, "%%.qva", F, r->model_name), r->model, r->model_size, GLTF_IMPORT_MSG_WROTE_MODEL,
                 GLTF_IMPORT_MSG_WRITE_MODEL_FAILED, &failed);
    for (u32 i = 0; i < r->animations.count; ++i) {
        const GltfImportAnimation* an = &r->animations.items[i];
        write_output(fmt_alloc(a, "%%.qva", F, an->name), an->bytes, an->size, GLTF_IMPORT_MSG_WROTE_ANIMATION,
                     GLTF_IMPORT_MSG_WRITE_ANIMATION_FAILED, &failed);
    }
    tctx_temp_end(&s.temp);
    if (!failed) QV_INFO("assets", GLTF_IMPORT_MSG_COMPLETE);
    // One failed write makes the result 0, but the files written before and after it stay on disk.
    return !failed;
}
