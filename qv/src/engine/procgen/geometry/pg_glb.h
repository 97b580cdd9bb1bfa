// GLB writer: procedural meshes, their materials and images saved as one binary glTF 2.0 file
// (generator "qv procgen"; an engine material block under the material's extras key
// "qv_material"). Built in memory from the caller's allocator and written with one file write
// (to a temporary beside the file, then renamed over it).
//
//   PgGlbPart part = {}; part.mesh = &mesh; part.name = "crate";
//   PgGlbDoc doc = {}; doc.parts = &part; doc.part_count = 1;
//   Allocator al; arena_allocator(&al, arena);
//   pg_glb_write("out/crate.glb", &doc, &al);    // end the arena's scope afterwards
//
// Text fields are copied into the JSON unescaped: pass names without quotes, backslashes or
// control characters. Any lane may write a document whose meshes it owns.
#pragma once

#include "qv/src/engine/procgen/geometry/pg_mesh.h"

#define PG_GLB_MSG_WROTE "pg_glb: wrote % - % parts, % verts, % tris, %"
#define PG_GLB_MSG_WRITE_FAILED "pg_glb_write: failed to write %"
#define PG_GLB_MSG_BAD_ARGUMENTS "pg_glb_write: bad arguments"
#define PG_GLB_MSG_NOTHING "pg_glb_write: nothing to write"
#define PG_GLB_MSG_EMPTY_PART "pg_glb_write: empty part"
#define PG_GLB_MSG_IMAGE "pg_glb_write: image is neither uri nor png bytes"
#define PG_GLB_MSG_UNKNOWN_IMAGE "pg_glb_write: material references unknown image"

struct PgGlbMaterialProperty {
    const char* name;
    const char* type;          // a material property kind name ("MAT_PROP_FLOAT", "MAT_PROP_COLOR4", ...)
    f32 f;
    f32 vector[4];
    const char* image;         // a document image by name; null = none
    const char* texture_path;  // null = none; wins over image
};

struct PgGlbMaterialShader {
    const char* material_shader;  // null = ""
    u32 depth_test, depth_write;
    const char* depth_compare;    // engine enumerator names; null = omitted
    const char* cull_mode;
    u32 is_transparent, alpha_cutoff, blend_enabled;
    const char* src_factor;
    const char* dst_factor;
    const char* op;
    const char* src_factor_alpha;
    const char* dst_factor_alpha;
    const char* op_alpha;
    const PgGlbMaterialProperty* properties;
    u32 property_count;
};

struct PgGlbMaterial {
    const char* name;  // null = "material"
    f32 base_color[4];
    f32 metallic, roughness;
    const char* base_color_image;  // document images by name; null = none
    const char* orm_image;         // written as both metallic-roughness and occlusion texture
    const char* normal_image;
    const PgGlbMaterialShader* shader;  // null = no extras
};

struct PgGlbImage {
    const char* name;  // null = "image"
    const char* uri;   // set: an external image
    const void* png;   // else the embedded PNG file bytes
    u32 png_size;
};

struct PgGlbPart {
    const PgMesh* mesh;
    const char* name;  // null = "part"
    f32 matrix[16];    // column-major; all sixteen 0 = the node gets no matrix
    u32 material;      // index into materials; not below material_count = none
    f32 uv_scale;      // factor on the first uv set; not above 0 = 1
};

struct PgGlbDoc {
    const char* name;  // scene name; null = "scene"
    const PgGlbPart* parts;
    u32 part_count;
    const PgGlbMaterial* materials;
    u32 material_count;
    const PgGlbImage* images;
    u32 image_count;
};

// Writes the document; 1 when the file was written, 0 (logged) when the write failed. Working
// memory comes from the allocator and is not released here.
b32 pg_glb_write(const char* path, const PgGlbDoc* doc, Allocator* allocator);
// Index of the first image whose name equals name; -1 for a null name or none.
i32 pg_glb_image_index(const PgGlbDoc* doc, const char* name);
