// GLB writer: buffer views and accessors, the BIN block, the JSON text and the container.
#include "qv/src/engine/procgen/geometry/pg_glb.h"

#include <string.h>

#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"

// Writes a set of meshes, images and materials as one binary glTF file. pg_glb_write first assigns
// every piece of data a byte range and an index, then copies the data into one block, has
// write_json describe it, and joins both behind the file header. The layout has to come first,
// because the JSON text and the copying both read the same views and accessors. References in the
// JSON are plain array positions, so the order in which views, accessors, images, materials and
// parts are emitted must match the order in which they were numbered.
#define PG_GLB_TARGET_ARRAY 34962u
#define PG_GLB_TARGET_ELEMENTS 34963u
#define PG_GLB_COMPONENT_U32 5125u
#define PG_GLB_COMPONENT_F32 5126u
// Marks a missing second uv set in a part's accessors, and an image that is referenced by uri and
// so has no view.
#define PG_GLB_NONE 0xFFFFFFFFu

// A byte range within the binary block. A target of 0 means none and is left out of the JSON, as
// for image bytes.
struct GlbView {
    u32 offset, length, target;
};

// Describes how the elements of one view are read. has_min_max is set for positions only; the
// other accessors rely on the array starting out zeroed.
struct GlbAccessor {
    u32 view, component_type, count;
    const char* type_name;
    u32 has_min_max;
    f32 min[3], max[3];
    u32 components;
};

// Per part: accessors of indices, positions, normals, first and second uv set (PG_GLB_NONE = absent).
struct GlbPartAccessors {
    u32 acc[5];
};

// Only a null pointer is replaced; an empty string is kept.
static const char* or_default(const char* s, const char* fallback) { return s ? s : fallback; }
// Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8.
static u32 align4(u32 v) { return (v + 3u) & ~3u; }

// Fixed notation with six decimals: the magnitude times 10^6 plus 0.5, truncated.
static void push_f(StringBuilder* sb, f32 x) {
    const f64 v = (f64)x;
    if (v < 0.0) sb_push_char(sb, '-');
    // The sign has already been written, so the magnitude is scaled as a whole number: -1.25
    // becomes 1250000 and prints as -1.250000. Rounding before the split lets a carry reach the
    // integer part, so 0.9999999 prints as 1.000000.
    const u64 scaled = f64_scale_round(v < 0.0 ? -v : v, 1000000u);
    char digits[24];
    sb_push_u64(sb, scaled / 1000000u);
    sb_push_char(sb, '.');
    // Padding to six digits keeps the leading zeros of the fraction. For 1.05 the remainder is
    // 50000, which without padding would read as 1.5.
    const u64 n = u64_to_dec_padded(digits, sizeof digits, scaled % 1000000u, 6);
    sb_push_str(sb, digits, (u32)n);
}

static void push_floats(StringBuilder* sb, const f32* v, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        if (i) sb_push_char(sb, ',');
        push_f(sb, v[i]);
    }
}

static void push_bool(StringBuilder* sb, u32 v) { sb_push_cstr(sb, v ? "true" : "false"); }

// A null value omits the whole member. The leading comma means that another member of the same
// object must already have been written.
static void push_member_str(StringBuilder* sb, const char* key, const char* value) {
    if (!value) return;
    sb_push_cstr(sb, ",\"");
    sb_push_cstr(sb, key);
    sb_push_cstr(sb, "\":\"");
    sb_push_cstr(sb, value);
    sb_push_char(sb, '"');
}

static void push_member_bool(StringBuilder* sb, const char* key, u32 value) {
    sb_push_cstr(sb, ",\"");
    sb_push_cstr(sb, key);
    sb_push_cstr(sb, "\":");
    push_bool(sb, value);
}

// Unnamed images are found under "image", the same fallback that write_json gives them. If names
// repeat, the first match wins; a null or unknown name gives -1.
i32 pg_glb_image_index(const PgGlbDoc* doc, const char* name) {
    if (!name) return -1;
    for (u32 i = 0; i < doc->image_count; ++i) {
        const char* n = or_default(doc->images[i].name, "image");
        if (strcmp(n, name) == 0) return (i32)i;
    }
    return -1;
}

// The result also serves as a texture index, because write_json emits one texture per image in the
// same order.
static u32 image_ref(const PgGlbDoc* doc, const char* name) {
    const i32 k = pg_glb_image_index(doc, name);
    QV_ASSERT_MSG(k >= 0, "pg_glb_write: material references unknown image");
    return (u32)k;
}

// The engine material block under extras.
static void pg_glb_write_material_shader(StringBuilder* sb, const PgGlbDoc* doc, const PgGlbMaterialShader* sh) {
    // glTF reserves extras for application data, so other readers can ignore this block and still
    // use the standard material.
    sb_push_cstr(sb, ",\"extras\":{\"qv_material\":{\"material_shader\":\"");
    sb_push_cstr(sb, or_default(sh->material_shader, ""));
    sb_push_char(sb, '"');
    push_member_bool(sb, "depth_test", sh->depth_test);
    push_member_bool(sb, "depth_write", sh->depth_write);
    push_member_str(sb, "depth_compare", sh->depth_compare);
    push_member_str(sb, "cull_mode", sh->cull_mode);
    push_member_bool(sb, "is_transparent", sh->is_transparent);
    push_member_bool(sb, "alpha_cutoff", sh->alpha_cutoff);
    // Writing "enabled" first gives the optional members after it something to follow, since each
    // of them begins with a comma.
    sb_push_cstr(sb, ",\"blend\":{\"enabled\":");
    push_bool(sb, sh->blend_enabled);
    push_member_str(sb, "src_factor", sh->src_factor);
    push_member_str(sb, "dst_factor", sh->dst_factor);
    push_member_str(sb, "op", sh->op);
    push_member_str(sb, "src_factor_alpha", sh->src_factor_alpha);
    push_member_str(sb, "dst_factor_alpha", sh->dst_factor_alpha);
    push_member_str(sb, "op_alpha", sh->op_alpha);
    sb_push_cstr(sb, "},\"properties\":[");
    for (u32 i = 0; i < sh->property_count; ++i) {
        const PgGlbMaterialProperty* p = &sh->properties[i];
        if (i) sb_push_char(sb, ',');
        sb_push_cstr(sb, "{\"name\":\"");
        sb_push_cstr(sb, or_default(p->name, ""));
        sb_push_cstr(sb, "\",\"type\":\"");
        sb_push_cstr(sb, or_default(p->type, ""));
        sb_push_char(sb, '"');
        // A property carries exactly one value, chosen in this order: texture path, embedded
        // image, then by type. A path therefore wins even if an image is set, and a missing or
        // other type falls through to the four-component "v4" form.
        if (p->texture_path) {
            sb_push_cstr(sb, ",\"texture_path\":\"");
            sb_push_cstr(sb, p->texture_path);
            sb_push_char(sb, '"');
        } else if (p->image) {
            sb_push_cstr(sb, ",\"texture_index\":");
            sb_push_u32(sb, image_ref(doc, p->image));
        } else if (p->type && strcmp(p->type, "MAT_PROP_FLOAT") == 0) {
            sb_push_cstr(sb, ",\"f\":");
            push_f(sb, p->f);
        } else if (p->type && strcmp(p->type, "MAT_PROP_COLOR4") == 0) {
            sb_push_cstr(sb, ",\"c4\":[");
            push_floats(sb, p->vector, 4);
            sb_push_char(sb, ']');
        } else {
            sb_push_cstr(sb, ",\"v4\":[");
            push_floats(sb, p->vector, 4);
            sb_push_char(sb, ']');
        }
        sb_push_char(sb, '}');
    }
    // Closes the property list, then qv_material, then extras.
    sb_push_cstr(sb, "]}}");
}

static void push_texture_ref(StringBuilder* sb, const char* key, u32 index) {
    sb_push_cstr(sb, ",\"");
    sb_push_cstr(sb, key);
    sb_push_cstr(sb, "\":{\"index\":");
    sb_push_u32(sb, index);
    sb_push_char(sb, '}');
}

// Appends the sections in a fixed order to a single root object. Images and materials are left out
// when there are none, because glTF does not allow empty arrays there.
static void write_json(StringBuilder* sb, const PgGlbDoc* doc, u32 bin_size, const GlbView* views, u32 view_count,
                       const GlbAccessor* accs, u32 acc_count, const GlbPartAccessors* pacc, const u32* image_view) {
    sb_push_cstr(sb, "{\"asset\":{\"version\":\"2.0\",\"generator\":\"qv procgen\"}");
    sb_push_cstr(sb, ",\"buffers\":[{\"byteLength\":");
    sb_push_u32(sb, bin_size);
    sb_push_cstr(sb, "}]");

    sb_push_cstr(sb, ",\"bufferViews\":[");
    for (u32 i = 0; i < view_count; ++i) {
        if (i) sb_push_char(sb, ',');
        sb_push_cstr(sb, "{\"buffer\":0,\"byteOffset\":");
        sb_push_u32(sb, views[i].offset);
        sb_push_cstr(sb, ",\"byteLength\":");
        sb_push_u32(sb, views[i].length);
        if (views[i].target) {
            sb_push_cstr(sb, ",\"target\":");
            sb_push_u32(sb, views[i].target);
        }
        sb_push_char(sb, '}');
    }
    sb_push_char(sb, ']');

    sb_push_cstr(sb, ",\"accessors\":[");
    for (u32 i = 0; i < acc_count; ++i) {
        const GlbAccessor* a = &accs[i];
        if (i) sb_push_char(sb, ',');
        sb_push_cstr(sb, "{\"bufferView\":");
        sb_push_u32(sb, a->view);
        sb_push_cstr(sb, ",\"componentType\":");
        sb_push_u32(sb, a->component_type);
        sb_push_cstr(sb, ",\"count\":");
        sb_push_u32(sb, a->count);
        sb_push_cstr(sb, ",\"type\":\"");
        sb_push_cstr(sb, a->type_name);
        sb_push_char(sb, '"');
        // Written for positions, where glTF requires the bounds.
        if (a->has_min_max) {
            sb_push_cstr(sb, ",\"min\":[");
            push_floats(sb, a->min, 3);
            sb_push_cstr(sb, "],\"max\":[");
            push_floats(sb, a->max, 3);
            sb_push_char(sb, ']');
        }
        sb_push_char(sb, '}');
    }
    sb_push_char(sb, ']');

    if (doc->image_count > 0) {
        sb_push_cstr(sb, ",\"images\":[");
        for (u32 i = 0; i < doc->image_count; ++i) {
            const PgGlbImage* im = &doc->images[i];
            if (i) sb_push_char(sb, ',');
            sb_push_cstr(sb, "{\"name\":\"");
            sb_push_cstr(sb, or_default(im->name, "image"));
            sb_push_char(sb, '"');
            if (im->uri) {
                sb_push_cstr(sb, ",\"uri\":\"");
                sb_push_cstr(sb, im->uri);
                sb_push_char(sb, '"');
            } else {
                // An image without a uri lives in the binary block and is reached through the view
                // that pg_glb_write assigned to it.
                sb_push_cstr(sb, ",\"mimeType\":\"image/png\",\"bufferView\":");
                sb_push_u32(sb, image_view[i]);
            }
            sb_push_char(sb, '}');
        }
        sb_push_cstr(sb, "],\"samplers\":[{\"magFilter\":9729,\"minFilter\":9987,\"wrapS\":10497,\"wrapT\":10497}],"
                         "\"textures\":[");
        // Texture i always refers to image i, and all textures share the single sampler. image_ref
        // depends on this one-to-one numbering.
        for (u32 i = 0; i < doc->image_count; ++i) {
            if (i) sb_push_char(sb, ',');
            sb_push_cstr(sb, "{\"sampler\":0,\"source\":");
            sb_push_u32(sb, i);
            sb_push_char(sb, '}');
        }
        sb_push_char(sb, ']');
    }

    if (doc->material_count > 0) {
        sb_push_cstr(sb, ",\"materials\":[");
        for (u32 i = 0; i < doc->material_count; ++i) {
            const PgGlbMaterial* m = &doc->materials[i];
            if (i) sb_push_char(sb, ',');
            sb_push_cstr(sb, "{\"name\":\"");
            sb_push_cstr(sb, or_default(m->name, "material"));
            sb_push_cstr(sb, "\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[");
            push_floats(sb, m->base_color, 4);
            sb_push_cstr(sb, "],\"metallicFactor\":");
            push_f(sb, m->metallic);
            sb_push_cstr(sb, ",\"roughnessFactor\":");
            push_f(sb, m->roughness);
            if (m->base_color_image) push_texture_ref(sb, "baseColorTexture", image_ref(doc, m->base_color_image));
            // The same image is referenced twice, here for metalness and roughness and below for
            // occlusion. This works because glTF reads them from different channels: occlusion
            // from red, roughness from green, metalness from blue.
            if (m->orm_image) push_texture_ref(sb, "metallicRoughnessTexture", image_ref(doc, m->orm_image));
            // Ends the metallic-roughness object; the occlusion and normal textures belong to the
            // material itself.
            sb_push_char(sb, '}');
            if (m->orm_image) push_texture_ref(sb, "occlusionTexture", image_ref(doc, m->orm_image));
            if (m->normal_image) push_texture_ref(sb, "normalTexture", image_ref(doc, m->normal_image));
            if (m->shader) pg_glb_write_material_shader(sb, doc, m->shader);
            sb_push_char(sb, '}');
        }
        sb_push_char(sb, ']');
    }

    sb_push_cstr(sb, ",\"meshes\":[");
    for (u32 k = 0; k < doc->part_count; ++k) {
        const PgGlbPart* p = &doc->parts[k];
        const GlbPartAccessors* pa = &pacc[k];
        if (k) sb_push_char(sb, ',');
        sb_push_cstr(sb, "{\"name\":\"");
        sb_push_cstr(sb, or_default(p->name, "part"));
        sb_push_cstr(sb, "\",\"primitives\":[{\"attributes\":{\"POSITION\":");
        sb_push_u32(sb, pa->acc[1]);
        sb_push_cstr(sb, ",\"NORMAL\":");
        sb_push_u32(sb, pa->acc[2]);
        sb_push_cstr(sb, ",\"TEXCOORD_0\":");
        sb_push_u32(sb, pa->acc[3]);
        if (pa->acc[4] != PG_GLB_NONE) {
            sb_push_cstr(sb, ",\"TEXCOORD_1\":");
            sb_push_u32(sb, pa->acc[4]);
        }
        sb_push_cstr(sb, "},\"indices\":");
        sb_push_u32(sb, pa->acc[0]);
        sb_push_cstr(sb, ",\"mode\":4");
        // An index at or past material_count means no material: the member is omitted and readers
        // use the glTF default material.
        if (p->material < doc->material_count) {
            sb_push_cstr(sb, ",\"material\":");
            sb_push_u32(sb, p->material);
        }
        sb_push_cstr(sb, "}]}");
    }
    sb_push_char(sb, ']');

    sb_push_cstr(sb, ",\"nodes\":[");
    for (u32 k = 0; k < doc->part_count; ++k) {
        const PgGlbPart* p = &doc->parts[k];
        if (k) sb_push_char(sb, ',');
        sb_push_cstr(sb, "{\"name\":\"");
        sb_push_cstr(sb, or_default(p->name, "part"));
        sb_push_cstr(sb, "\",\"mesh\":");
        sb_push_u32(sb, k);
        b32 any = 0;
        // A matrix of sixteen zeros counts as not set. Leaving it out gives the node the identity
        // transform, whereas writing the zeros would collapse the part to nothing.
        for (u32 i = 0; i < 16; ++i) any |= p->matrix[i] != 0.f;
        if (any) {
            sb_push_cstr(sb, ",\"matrix\":[");
            push_floats(sb, p->matrix, 16);
            sb_push_char(sb, ']');
        }
        sb_push_char(sb, '}');
    }
    sb_push_char(sb, ']');

    sb_push_cstr(sb, ",\"scenes\":[{\"name\":\"");
    sb_push_cstr(sb, or_default(doc->name, "scene"));
    sb_push_cstr(sb, "\",\"nodes\":[");
    // Every part is a root node of the one scene; node k, mesh k and part k share the same number.
    for (u32 k = 0; k < doc->part_count; ++k) {
        if (k) sb_push_char(sb, ',');
        sb_push_u32(sb, k);
    }
    sb_push_cstr(sb, "]}],\"scene\":0}");
}

static void put_u32(u8* p, u32 v) { memcpy(p, &v, 4); }

// Returns 1 once the file is written and 0 if writing fails. Bad input is caught by assertions
// rather than by the return value. The working buffers come from the given allocator and are not
// released here, so they stay with it on return.
b32 pg_glb_write(const char* path, const PgGlbDoc* doc, Allocator* allocator) {
    QV_ASSERT_MSG(path && doc && allocator, "pg_glb_write: bad arguments");
    QV_ASSERT_MSG(doc->part_count > 0, "pg_glb_write: nothing to write");
    for (u32 k = 0; k < doc->part_count; ++k) {
        const PgMesh* m = doc->parts[k].mesh;
        QV_ASSERT_MSG(m && m->positions.count > 0 && m->indices.count > 0, "pg_glb_write: empty part");
    }
    for (u32 i = 0; i < doc->image_count; ++i) {
        const PgGlbImage* im = &doc->images[i];
        QV_ASSERT_MSG(im->uri || (im->png && im->png_size > 0), "pg_glb_write: image is neither uri nor png bytes");
    }

    const u32 parts = doc->part_count;
    // Upper bound: up to five views per part and one per image. Parts without a second uv set and
    // images with a uri use fewer.
    const u32 max_views = 5 * parts + doc->image_count;
    GlbView* views = (GlbView*)allocator->alloc(allocator->user, (u64)max_views * sizeof(GlbView), 16, 1);
    GlbAccessor* accs = (GlbAccessor*)allocator->alloc(allocator->user, (u64)5 * parts * sizeof(GlbAccessor), 16, 1);
    GlbPartAccessors* pacc =
        (GlbPartAccessors*)allocator->alloc(allocator->user, (u64)parts * sizeof(GlbPartAccessors), 16, 1);
    // The extra element keeps the request from being empty when there are no images.
    u32* image_view = (u32*)allocator->alloc(allocator->user, (u64)(doc->image_count + 1) * sizeof(u32), 16, 1);

    // Views and accessors in file order: per part indices, positions, normals, uvs, uvs1.
    u32 view_count = 0, acc_count = 0, offset = 0;
    u32 total_verts = 0, total_tris = 0;
    for (u32 k = 0; k < parts; ++k) {
        const PgMesh* m = doc->parts[k].mesh;
        const u32 nv = m->positions.count, ni = m->indices.count;
        total_verts += nv;
        total_tris += ni / 3;
        // The second uv set counts only if it has one entry per vertex; a partly filled one is
        // left out.
        const b32 has_uv1 = m->uvs1.count == nv;
        const u32 kinds = has_uv1 ? 5u : 4u;
        for (u32 a = 0; a < 5; ++a) pacc[k].acc[a] = PG_GLB_NONE;
        for (u32 a = 0; a < kinds; ++a) {
            const u32 comps = a == 0 ? 1u : (a <= 2 ? 3u : 2u);
            const u32 count = a == 0 ? ni : nv;
            // Each element is made of 4-byte values, so offsets stay aligned without padding. With
            // 6 indices and 4 vertices, the indices take bytes 0 to 23, positions start at 24,
            // normals at 72, uvs at 120, and the next part at 152.
            views[view_count] = GlbView{offset, count * comps * 4u, a == 0 ? PG_GLB_TARGET_ELEMENTS : PG_GLB_TARGET_ARRAY};
            GlbAccessor* acc = &accs[acc_count];
            acc->view = view_count;
            acc->component_type = a == 0 ? PG_GLB_COMPONENT_U32 : PG_GLB_COMPONENT_F32;
            acc->count = count;
            acc->type_name = a == 0 ? "SCALAR" : (comps == 3 ? "VEC3" : "VEC2");
            acc->components = comps;
            if (a == 1) {
                const aabb b = pg_mesh_bounds(m);
                acc->has_min_max = 1;
                acc->min[0] = b.min.x, acc->min[1] = b.min.y, acc->min[2] = b.min.z;
                acc->max[0] = b.max.x, acc->max[1] = b.max.y, acc->max[2] = b.max.z;
            }
            pacc[k].acc[a] = acc_count;
            offset += views[view_count].length;
            ++view_count, ++acc_count;
        }
    }
    for (u32 i = 0; i < doc->image_count; ++i) {
        image_view[i] = PG_GLB_NONE;
        if (doc->images[i].uri) continue;
        // PNG data can have any length, so the start of each image is aligned again: 70 bytes
        // placed at 152 end at 222, and the next image starts at 224.
        offset = align4(offset);
        views[view_count] = GlbView{offset, doc->images[i].png_size, 0};
        image_view[i] = view_count++;
        offset += doc->images[i].png_size;
    }
    // GLB chunks must be a multiple of 4 bytes long, so the block is rounded up after the last
    // image.
    const u32 bin_size = align4(offset);

    u8* bin = (u8*)allocator->alloc(allocator->user, bin_size ? bin_size : 4, 16, 1);
    for (u32 k = 0; k < parts; ++k) {
        const PgMesh* m = doc->parts[k].mesh;
        // A scale of zero, below zero or NaN counts as 1. It applies to the first uv set only; the
        // second is copied unchanged.
        const f32 uv_scale = doc->parts[k].uv_scale > 0.f ? doc->parts[k].uv_scale : 1.f;
        const GlbPartAccessors* pa = &pacc[k];
        memcpy(bin + views[accs[pa->acc[0]].view].offset, m->indices.data, (u64)m->indices.count * 4);
        memcpy(bin + views[accs[pa->acc[1]].view].offset, m->positions.data, (u64)m->positions.count * 12);
        // The length comes from the position count, so a mesh must hold one normal per position,
        // and likewise one uv pair in the loop below.
        memcpy(bin + views[accs[pa->acc[2]].view].offset, m->normals.data, (u64)m->positions.count * 12);
        f32* uv = (f32*)(bin + views[accs[pa->acc[3]].view].offset);
        for (u32 v = 0; v < m->positions.count; ++v) {
            const f32 pair[2] = {m->uvs.data[v].x * uv_scale, m->uvs.data[v].y * uv_scale};
            memcpy(uv + v * 2, pair, sizeof pair);
        }
        if (pa->acc[4] != PG_GLB_NONE)
            memcpy(bin + views[accs[pa->acc[4]].view].offset, m->uvs1.data, (u64)m->positions.count * 8);
    }
    for (u32 i = 0; i < doc->image_count; ++i)
        if (image_view[i] != PG_GLB_NONE) memcpy(bin + views[image_view[i]].offset, doc->images[i].png, doc->images[i].png_size);

    StringBuilder sb;
    // Starting size for the JSON text, growing with the number of entries. One material, four
    // accessors, one part and four views give 90 * 32 + 4096 = 6976 bytes.
    const u64 initial = ((u64)doc->material_count * 10 + (u64)acc_count * 10 + (u64)parts * 20 + (u64)view_count * 5) * 32 + 4096;
    sb_create(&sb, initial, allocator);
    write_json(&sb, doc, bin_size, views, view_count, accs, acc_count, pacc, image_view);

    const u32 json_len = (u32)sb_len(&sb);
    const u32 j = align4(json_len);
    // The 28 bytes are the 12-byte file header plus 8 bytes of length and type before each of the
    // two chunks.
    const u64 total = 28ull + j + bin_size;
    u8* file = (u8*)allocator->alloc(allocator->user, total, 16, 1);
    memcpy(file, "glTF", 4);
    put_u32(file + 4, 2);
    put_u32(file + 8, (u32)total);
    // The chunk length includes the padding, so a reader that skips j bytes lands on the header of
    // the binary chunk.
    put_u32(file + 12, j);
    put_u32(file + 16, 0x4E4F534Au);
    memcpy(file + 20, sb_data(&sb), json_len);
    // GLB pads the JSON chunk with spaces, which a parser ignores: 1001 bytes of text get three
    // spaces and become 1004.
    memset(file + 20 + json_len, ' ', j - json_len);
    put_u32(file + 20 + j, bin_size);
    put_u32(file + 24 + j, 0x004E4942u);
    memcpy(file + 28 + j, bin, bin_size);

    // os_write_file writes a temporary beside the file and renames it, so a failed write never
    // leaves a half-written file under the final name.
    if (!os_write_file(path, file, total)) {
        QV_ERROR("procgen", PG_GLB_MSG_WRITE_FAILED, path);
        return 0;
    }
    QV_INFO("procgen", PG_GLB_MSG_WROTE, path, parts, total_verts, total_tris, fmt_bytes(total));
    return 1;
}
