// glTF object readers: straight from the JSON cursor into the document's records,
// with the format's defaults. A value of the wrong kind is left unconsumed (or the
// reader is aborted), so the next key read fails and the walk refuses the document.
#include <string.h>

#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"

// Turns the arrays and objects of a glTF JSON text into document records. Arrays of records go
// through gltf_object_array, which takes three callbacks: one sets an element's defaults, one
// consumes the value of each key, and one finishes the element. JSON members come in any order, so
// values that depend on each other wait in slots or captured locals until the element is whole.
// Meshes, images and skins look up accessors or buffer views while they are read, so GltfData has
// to hold those first. An aborted reader ends the loops, and callers learn of it from the cursor.
// Nothing allocated here is freed here.
static void* gltf_alloc(Allocator* allocator, u64 size) { return allocator->alloc(allocator->user, size, 16, 1); }

// ---------------------------------------------------------------------------
// Values

// Index and count fields: truncated toward zero to 64 bits, low 32 bits kept (so -1 is GLTF_NONE).
static u32 gltf_number_u32(JsonReader* r) {
    const f64 v = json_read_number(r);
    // Only NaN differs from itself. This test and the two range tests must come before the cast,
    // because converting NaN or an out-of-range double to i64 is undefined.
    if (!(v == v)) return 0;
    // As a double this constant rounds up to 2^63, the first value an i64 can't hold, so >= is the
    // right comparison.
    if (v >= 9223372036854775807.0) return 0xFFFFFFFFu;  // INT64_MAX's low bits
    if (v <= -9223372036854775808.0) return 0;
    // 3.9 gives 3, and 4294967298.5 gives 2 because only the low 32 bits stay. Going through i64
    // gives negative numbers their two's complement bits.
    return (u32)(u64)(i64)v;
}

static f32 gltf_number_f32(JsonReader* r) { return (f32)json_read_number(r); }

// true or false; any other value refuses the document instead of reaching the JSON reader's
// boolean contract.
static b32 gltf_read_truth(JsonReader* r) {
    // The peek below looks at one character only, so the space before the value has to go first.
    json_skip_ws(r);
    const char c = json_peek_char(r);
    if (c != 't' && c != 'f') {
        json_reader_abort(r);
        return 0;
    }
    return json_read_bool(r);
}

// The next member's key with its ':' consumed; null at the closing '}' (consumed), at the end of
// the text, or after aborting the reader on a key that is not a string or lacks its ':'.
static const char* gltf_member(JsonReader* r) {
    json_skip_ws(r);
    const char c = json_peek_char(r);
    // This also ends an empty object on the first call, and it accepts a '}' straight after a
    // comma.
    if (c == '}') {
        r->cursor++;
        return nullptr;
    }
    if (c == 0) return nullptr;
    const char* key = json_read_string(r);
    // Aborting moves the failure out to every enclosing walk, so callers need not test for it at
    // each level.
    if (!key || !json_expect_char(r, ':')) {
        json_reader_abort(r);
        return nullptr;
    }
    return key;
}

// Walks the object at the cursor, handing each key to member (which consumes the value).
template <typename Member>
static void gltf_object(JsonReader* r, Member member) {
    // The result isn't tested. If the value is no object, gltf_member finds no key with a ':'
    // after it and aborts the reader.
    json_expect_char(r, '{');
    while (const char* key = gltf_member(r)) {
        member(key);
        // After the last member there is no comma, so a failed match is normal here; gltf_member
        // then meets the '}' and ends the loop.
        json_expect_char(r, ',');
    }
}

// An array of objects: counted, allocated zero-filled, then each element initialised and read.
// after(record, index) runs once per element read whole; *out_read (optional) gets their number.
template <typename T, typename Init, typename Member, typename After>
static T* gltf_object_array(JsonReader* r, u32* out_count, u32* out_read, Allocator* allocator, Init init,
                            Member member, After after) {
    // The count is taken before the '[' is skipped, so the records fit in one block and the loop
    // below can't run past it.
    const u32 n = json_count_array(r);
    T* records = (T*)gltf_alloc(allocator, (u64)n * sizeof(T));
    *out_count = records ? n : 0;
    if (out_read) *out_read = 0;
    // A null block is a failure only when there are elements to store. An empty array may give
    // null with a count of 0 and is read as usual.
    if (!records && n) {
        json_reader_abort(r);
        return nullptr;
    }
    json_skip_lbracket(r);
    u32 i = 0;
    while (json_array_next(r, &i, n)) {
        // json_array_next has already advanced i, so the first element arrives with i at 1 and
        // belongs in slot 0.
        T* record = &records[i - 1];
        // Defaults go in before any member is read, so whatever the JSON leaves out keeps them.
        init(record);
        gltf_object(r, [&](const char* key) { member(record, key); });
        // An aborted read refuses the document anyway: no data reads or messages for a half record.
        if (r->cursor >= r->length) break;
        after(record, i - 1);
        // This is set after the element is finished, so it can fall short of *out_count. If the
        // third of five elements breaks off, *out_count is 5 and *out_read is 2.
        if (out_read) *out_read = i;
    }
    return records;
}

// Passed as after where an element needs nothing more once its members are read.
static void gltf_no_after(void*, u32) {}

// A variable array of numbers or strings: counted, allocated, read in order.
template <typename T, typename Read>
static T* gltf_value_array(JsonReader* r, u32* out_count, Allocator* allocator, Read read) {
    // This follows the same steps as gltf_object_array, but read takes no argument and must
    // consume exactly one value per call.
    const u32 n = json_count_array(r);
    T* values = (T*)gltf_alloc(allocator, (u64)n * sizeof(T));
    *out_count = values ? n : 0;
    if (!values && n) {
        json_reader_abort(r);
        return nullptr;
    }
    json_skip_lbracket(r);
    u32 i = 0;
    while (json_array_next(r, &i, n)) values[i - 1] = read();
    return values;
}

// A -1 in the list becomes GLTF_NONE through gltf_number_u32, so whoever uses the indices has to
// check them against a count.
static u32* gltf_read_u32_array(JsonReader* r, u32* out_count, Allocator* allocator) {
    return gltf_value_array<u32>(r, out_count, allocator, [&] { return gltf_number_u32(r); });
}

static f32* gltf_read_f32_array(JsonReader* r, u32* out_count, Allocator* allocator) {
    return gltf_value_array<f32>(r, out_count, allocator, [&] { return gltf_number_f32(r); });
}

// Up to n numbers over out's current values; one more refuses the document.
static void gltf_read_fixed_f32(JsonReader* r, f32* out, u32 n) {
    // The array isn't counted first, because the destination already exists and has a fixed size.
    // The kind of value is therefore checked by hand, and the '[' just seen is stepped over by
    // moving the cursor.
    json_skip_ws(r);
    if (json_peek_char(r) != '[') {
        json_reader_abort(r);
        return;
    }
    r->cursor++;
    // Elements the array doesn't supply keep what the caller put there. Reading [0.5] over 1, 1,
    // 1, 1 leaves 0.5, 1, 1, 1.
    u32 i = 0;
    while (json_array_next(r, &i, n)) out[i - 1] = gltf_number_f32(r);
}

// ---------------------------------------------------------------------------
// Words

GltfAlphaMode gltf_parse_alpha_mode(const char* word) {
    // json_read_string can return null, and the callers pass its result on untested. Null and
    // unknown words both give the default, OPAQUE, and letter case matters.
    if (!word) return GLTF_ALPHA_OPAQUE;
    if (strcmp(word, "MASK") == 0) return GLTF_ALPHA_MASK;
    if (strcmp(word, "BLEND") == 0) return GLTF_ALPHA_BLEND;
    return GLTF_ALPHA_OPAQUE;
}

// Words outside the four compared here, MAT2 and MAT3 among them, come back as SCALAR, the same
// value an accessor has before its "type" is read.
GltfAccessorType gltf_parse_accessor_type(const char* word) {
    if (!word) return GLTF_TYPE_SCALAR;
    if (strcmp(word, "VEC2") == 0) return GLTF_TYPE_VEC2;
    if (strcmp(word, "VEC3") == 0) return GLTF_TYPE_VEC3;
    if (strcmp(word, "VEC4") == 0) return GLTF_TYPE_VEC4;
    if (strcmp(word, "MAT4") == 0) return GLTF_TYPE_MAT4;
    return GLTF_TYPE_SCALAR;
}

// An unknown path can't be told from "translation" afterwards, since both give the same value.
GltfAnimationPath gltf_parse_path(const char* word) {
    if (!word) return GLTF_PATH_TRANSLATION;
    if (strcmp(word, "rotation") == 0) return GLTF_PATH_ROTATION;
    if (strcmp(word, "scale") == 0) return GLTF_PATH_SCALE;
    if (strcmp(word, "weights") == 0) return GLTF_PATH_WEIGHTS;
    return GLTF_PATH_TRANSLATION;
}

// LINEAR is glTF's own default for a sampler without an interpolation, and unknown words are
// treated the same way.
GltfInterpolation gltf_parse_interpolation(const char* word) {
    if (!word) return GLTF_INTERP_LINEAR;
    if (strcmp(word, "STEP") == 0) return GLTF_INTERP_STEP;
    if (strcmp(word, "CUBICSPLINE") == 0) return GLTF_INTERP_CUBICSPLINE;
    return GLTF_INTERP_LINEAR;
}

// ---------------------------------------------------------------------------
// Binary tables

void gltf_read_buffers(JsonReader* r, GltfData* data, Allocator* allocator) {
    // The record here is the uri pointer itself, one per buffer, so positions match the buffer
    // indices used by the views. A buffer without a uri, such as the one backed by a GLB's binary
    // chunk, keeps null.
    data->buffer_uris = gltf_object_array<char*>(
        r, &data->buffer_count, nullptr, allocator, [](char** uri) { *uri = nullptr; },
        [&](char** uri, const char* key) {
            if (strcmp(key, "uri") == 0) {
                *uri = json_read_string(r);
            } else {
                json_skip_value(r);
            }
        },
        gltf_no_after);
}

void gltf_read_buffer_views(JsonReader* r, GltfData* data, Allocator* allocator) {
    // Members that are absent stay 0. For byteOffset that is glTF's default, and for byteStride it
    // stands for no declared stride.
    data->views = gltf_object_array<GltfBufferView>(
        r, &data->view_count, nullptr, allocator, [](GltfBufferView* v) { memset(v, 0, sizeof(*v)); },
        [&](GltfBufferView* v, const char* key) {
            if (strcmp(key, "buffer") == 0) {
                v->buffer = gltf_number_u32(r);
            } else if (strcmp(key, "byteOffset") == 0) {
                v->byte_offset = gltf_number_u32(r);
            } else if (strcmp(key, "byteLength") == 0) {
                v->byte_length = gltf_number_u32(r);
            } else if (strcmp(key, "byteStride") == 0) {
                v->byte_stride = gltf_number_u32(r);
            } else {
                json_skip_value(r);
            }
        },
        gltf_no_after);
}

static void gltf_read_sparse(JsonReader* r, GltfAccessor* a) {
    // The flag records that the member is present, before anything in it is read. The sparse
    // fields were zeroed when the accessor was initialised.
    a->sparse = 1;
    gltf_object(r, [&](const char* key) {
        if (strcmp(key, "count") == 0) {
            a->sparse_count = gltf_number_u32(r);
        } else if (strcmp(key, "indices") == 0) {
            // The inner walk consumes its object up to and including the '}', which leaves the
            // cursor where the outer walk expects its comma.
            gltf_object(r, [&](const char* k) {
                if (strcmp(k, "bufferView") == 0) {
                    a->sparse_indices_view = gltf_number_u32(r);
                } else if (strcmp(k, "byteOffset") == 0) {
                    a->sparse_indices_offset = gltf_number_u32(r);
                } else if (strcmp(k, "componentType") == 0) {
                    a->sparse_indices_component_type = gltf_number_u32(r);
                } else {
                    json_skip_value(r);
                }
            });
        } else if (strcmp(key, "values") == 0) {
            // No componentType is looked for here, because in glTF the replacement values share
            // the component type of the accessor itself.
            gltf_object(r, [&](const char* k) {
                if (strcmp(k, "bufferView") == 0) {
                    a->sparse_values_view = gltf_number_u32(r);
                } else if (strcmp(k, "byteOffset") == 0) {
                    a->sparse_values_offset = gltf_number_u32(r);
                } else {
                    json_skip_value(r);
                }
            });
        } else {
            json_skip_value(r);
        }
    });
}

void gltf_read_accessors(JsonReader* r, GltfData* data, Allocator* allocator) {
    data->accessors = gltf_object_array<GltfAccessor>(
        r, &data->accessor_count, nullptr, allocator,
        [](GltfAccessor* a) {
            memset(a, 0, sizeof(*a));
            // Zero is a valid view index, so the absence of a view needs its own value after the
            // memset.
            a->buffer_view = GLTF_NONE;
            a->type = GLTF_TYPE_SCALAR;
        },
        [&](GltfAccessor* a, const char* key) {
            if (strcmp(key, "bufferView") == 0) {
                a->buffer_view = gltf_number_u32(r);
            } else if (strcmp(key, "byteOffset") == 0) {
                a->byte_offset = gltf_number_u32(r);
            } else if (strcmp(key, "componentType") == 0) {
                a->component_type = gltf_number_u32(r);
            } else if (strcmp(key, "count") == 0) {
                a->count = gltf_number_u32(r);
            } else if (strcmp(key, "type") == 0) {
                // The string may be null if the read failed; gltf_parse_accessor_type accepts
                // that.
                a->type = gltf_parse_accessor_type(json_read_string(r));
            } else if (strcmp(key, "normalized") == 0) {
                a->normalized = gltf_read_truth(r);
            } else if (strcmp(key, "sparse") == 0) {
                gltf_read_sparse(r, a);
            } else {
                json_skip_value(r);
            }
        },
        gltf_no_after);
}

// ---------------------------------------------------------------------------
// Meshes

void gltf_read_attributes(JsonReader* r, u32 out[GLTF_ATTR_COUNT], Allocator* allocator) {
    (void)allocator;  // keys come from the reader's own allocator
    // The position in this table is the index into out, so the order has to match the GLTF_ATTR_
    // constants that gltf_fill_primitive uses.
    static const char* const names[GLTF_ATTR_COUNT] = {"POSITION",   "NORMAL",  "TANGENT",  "TEXCOORD_0",
                                                       "TEXCOORD_1", "COLOR_0", "JOINTS_0", "WEIGHTS_0"};
    // The whole table is reset even though gltf_read_meshes has done so already. The function thus
    // works on any array, and a repeated "attributes" member replaces the earlier one instead of
    // mixing with it.
    for (u32 i = 0; i < GLTF_ATTR_COUNT; i++) out[i] = GLTF_NONE;
    gltf_object(r, [&](const char* key) {
        // The number is read before the name is compared, so attributes that aren't in the table,
        // such as TEXCOORD_2, are consumed too and the walk can go on.
        const u32 index = gltf_number_u32(r);
        for (u32 i = 0; i < GLTF_ATTR_COUNT; i++) {
            if (strcmp(key, names[i]) == 0) {
                out[i] = index;
                break;
            }
        }
    });
}

GltfMorphTargetList gltf_read_morph_targets(JsonReader* r, GltfData* data, Allocator* allocator) {
    GltfMorphTargetList list = {0, nullptr};
    list.targets = gltf_object_array<GltfMorphTarget>(
        r, &list.count, nullptr, allocator, [](GltfMorphTarget* t) { memset(t, 0, sizeof(*t)); },
        [&](GltfMorphTarget* t, const char* key) {
            // The value is consumed first for every key, so an attribute without a matching branch
            // is dropped without upsetting the walk.
            const u32 index = gltf_number_u32(r);
            if (strcmp(key, "POSITION") == 0) {
                // Targets are converted as soon as they are read, unlike the primitive's own
                // attributes, which wait as indices in a GltfPrimitiveSlot.
                t->positions = gltf_accessor_to_floats(data, index, allocator);
            } else if (strcmp(key, "NORMAL") == 0) {
                t->normals = gltf_accessor_to_floats(data, index, allocator);
            } else if (strcmp(key, "TANGENT") == 0) {
                t->tangents = gltf_accessor_to_floats(data, index, allocator);
            }
        },
        gltf_no_after);
    return list;
}

// A primitive as read, before its data is converted.
struct GltfPrimitiveSlot {
    // Accessor indices by GLTF_ATTR_ position, with GLTF_NONE where the primitive lacks the
    // attribute.
    u32 attributes[GLTF_ATTR_COUNT];
    u32 indices;
    u32 material;
    // Kept as the number in the file; gltf_read_meshes sets it to triangles beforehand.
    u32 mode;
    // Already converted to floats by gltf_read_morph_targets, so gltf_fill_primitive just copies
    // the count and the pointer.
    GltfMorphTargetList targets;
};

// Most attributes are optional, so GLTF_NONE gives an empty array without asking for a conversion.
static GltfFloatArray gltf_attribute_floats(GltfData* data, u32 accessor, Allocator* allocator) {
    GltfFloatArray none = {0, nullptr};
    return accessor == GLTF_NONE ? none : gltf_accessor_to_floats(data, accessor, allocator);
}

// COLOR_0 as RGBA: VEC4 as stored, anything else as its first three components (missing ones 0)
// with alpha 1.
static GltfFloatArray gltf_read_colors(GltfData* data, u32 index, Allocator* allocator) {
    GltfFloatArray none = {0, nullptr};
    if (index == GLTF_NONE) return none;
    const GltfAccessor* a = gltf_get_accessor(data, index);
    if (!a) return none;
    GltfFloatArray raw = gltf_accessor_to_floats(data, index, allocator);
    // VEC4 colours go back without another copy, and a conversion without data goes back as it
    // came.
    if (!raw.data || a->type == GLTF_TYPE_VEC4) return raw;
    // For a VEC3 accessor with 10 elements raw.count is 30, which gives 3 components.
    const u32 components = raw.count / a->count;  // raw.count is components x count
    f32* rgba = (f32*)gltf_alloc(allocator, (u64)a->count * 4 * sizeof(f32));
    if (!rgba) return none;
    for (u32 j = 0; j < a->count; j++) {
        // The index is bounded by components, so narrower types don't read into the next element:
        // a two-component colour (r, g) becomes (r, g, 0, 1).
        for (u32 k = 0; k < 3; k++) rgba[4 * j + k] = k < components ? raw.data[(u64)j * components + k] : 0.0f;
        rgba[4 * j + 3] = 1.0f;
    }
    // The count is in floats, not vertices: 10 colours give 40.
    GltfFloatArray out = {a->count * 4, rgba};
    return out;
}

// Fields for absent data aren't written here, so the function relies on the zero-filled memory
// that gltf_read_meshes gets from gltf_alloc.
static void gltf_fill_primitive(GltfPrimitive* p, const GltfPrimitiveSlot* s, GltfData* data, Allocator* allocator) {
    p->mode = s->mode;
    p->material = s->material;
    p->target_count = s->targets.count;
    p->targets = s->targets.targets;
    const u32 position = s->attributes[GLTF_ATTR_POSITION];
    // POSITION is handled apart from the other attributes because its accessor also sets
    // vertex_count. Without a usable one, the vertex count stays 0 and positions stay empty.
    if (position != GLTF_NONE) {
        const GltfAccessor* a = gltf_get_accessor(data, position);
        if (a) {
            p->vertex_count = a->count;
            p->positions = gltf_accessor_to_floats(data, position, allocator);
        }
    }
    p->normals = gltf_attribute_floats(data, s->attributes[GLTF_ATTR_NORMAL], allocator);
    p->tangents = gltf_attribute_floats(data, s->attributes[GLTF_ATTR_TANGENT], allocator);
    p->texcoords0 = gltf_attribute_floats(data, s->attributes[GLTF_ATTR_TEXCOORD_0], allocator);
    p->texcoords1 = gltf_attribute_floats(data, s->attributes[GLTF_ATTR_TEXCOORD_1], allocator);
    p->colors = gltf_read_colors(data, s->attributes[GLTF_ATTR_COLOR_0], allocator);
    // Joints have a reader of their own instead of the float conversion, so the test for GLTF_NONE
    // is repeated here.
    if (s->attributes[GLTF_ATTR_JOINTS_0] != GLTF_NONE) {
        p->joints = gltf_accessor_read_joints(data, s->attributes[GLTF_ATTR_JOINTS_0], allocator);
    }
    p->weights = gltf_attribute_floats(data, s->attributes[GLTF_ATTR_WEIGHTS_0], allocator);
    // A primitive without indices keeps a null pointer and an index_count of 0, which is how a
    // non-indexed primitive shows in the result.
    if (s->indices != GLTF_NONE) {
        p->indices = gltf_accessor_read_indices(data, s->indices, &p->indices_32bit, &p->index_count, allocator);
    }
}

void gltf_read_meshes(JsonReader* r, GltfDocument* doc, GltfData* data, Allocator* allocator) {
    // These three locals belong to the mesh being read. The callbacks capture them by reference:
    // init clears them, the "primitives" branch fills them, and the last callback turns them into
    // GltfPrimitive records.
    GltfPrimitiveSlot* slots = nullptr;
    u32 slot_count = 0;
    u32 slots_read = 0;
    doc->meshes = gltf_object_array<GltfMesh>(
        r, &doc->mesh_count, nullptr, allocator,
        [&](GltfMesh* m) {
            memset(m, 0, sizeof(*m));
            // Without this reset, a mesh that has no "primitives" member would be given those of
            // the mesh before it.
            slots = nullptr;
            slot_count = 0;
            slots_read = 0;
        },
        [&](GltfMesh* m, const char* key) {
            if (strcmp(key, "name") == 0) {
                m->name = json_read_string(r);
            } else if (strcmp(key, "primitives") == 0) {
                slots = gltf_object_array<GltfPrimitiveSlot>(
                    r, &slot_count, &slots_read, allocator,
                    [](GltfPrimitiveSlot* s) {
                        memset(s, 0, sizeof(*s));
                        // The memset left every index at 0, which would name the first accessor,
                        // so the absent ones are marked one by one.
                        for (u32 i = 0; i < GLTF_ATTR_COUNT; i++) s->attributes[i] = GLTF_NONE;
                        s->indices = GLTF_NONE;
                        s->material = GLTF_NONE;
                        // glTF draws a primitive without a mode as triangles.
                        s->mode = GLTF_MODE_TRIANGLES;
                    },
                    [&](GltfPrimitiveSlot* s, const char* k) {
                        if (strcmp(k, "attributes") == 0) {
                            gltf_read_attributes(r, s->attributes, allocator);
                        } else if (strcmp(k, "indices") == 0) {
                            s->indices = gltf_number_u32(r);
                        } else if (strcmp(k, "material") == 0) {
                            s->material = gltf_number_u32(r);
                        } else if (strcmp(k, "mode") == 0) {
                            s->mode = gltf_number_u32(r);
                        } else if (strcmp(k, "targets") == 0) {
                            // This converts data while the JSON is still being walked, so the
                            // accessors must be in data by now.
                            s->targets = gltf_read_morph_targets(r, data, allocator);
                        } else {
                            json_skip_value(r);
                        }
                    },
                    gltf_no_after);
            } else if (strcmp(key, "weights") == 0) {
                m->weights = gltf_read_f32_array(r, &m->weight_count, allocator);
            } else if (strcmp(key, "extras") == 0) {
                // glTF allows any value as extras, but this walk needs an object; another kind
                // aborts the reader. "targetNames" is a common convention for naming morph targets
                // and not a core glTF member.
                gltf_object(r, [&](const char* k) {
                    if (strcmp(k, "targetNames") == 0) {
                        m->target_names = gltf_value_array<char*>(r, &m->target_name_count, allocator,
                                                                  [&] { return json_read_string(r); });
                    } else {
                        json_skip_value(r);
                    }
                });
            } else {
                json_skip_value(r);
            }
        },
        [&](GltfMesh* m, u32) {
            // Conversion waits until the mesh object has closed, and it is sized by slots_read so
            // that only primitives read whole are converted.
            m->primitives = (GltfPrimitive*)gltf_alloc(allocator, (u64)slots_read * sizeof(GltfPrimitive));
            if (!m->primitives) return;
            // The count is set after the allocation has succeeded, so it doesn't promise records
            // that aren't there.
            m->primitive_count = slots_read;
            for (u32 i = 0; i < slots_read; i++) gltf_fill_primitive(&m->primitives[i], &slots[i], data, allocator);
        });
}

// ---------------------------------------------------------------------------
// Textures, images, materials

void gltf_read_textures(JsonReader* r, GltfDocument* doc, Allocator* allocator) {
    // A texture is reduced to the index of its image. Other members, such as its sampler, are
    // skipped, and a texture without a source keeps GLTF_NONE.
    doc->texture_images = gltf_object_array<u32>(
        r, &doc->texture_count, nullptr, allocator, [](u32* image) { *image = GLTF_NONE; },
        [&](u32* image, const char* key) {
            if (strcmp(key, "source") == 0) {
                *image = gltf_number_u32(r);
            } else {
                json_skip_value(r);
            }
        },
        gltf_no_after);
}

void gltf_read_images(JsonReader* r, GltfDocument* doc, GltfData* data, Allocator* allocator) {
    // Holds the image's view index between the member callback and the last one. The index has no
    // place in GltfImage, which gets the bytes it leads to.
    u32 view = GLTF_NONE;
    doc->images = gltf_object_array<GltfImage>(
        r, &doc->image_count, nullptr, allocator,
        [&](GltfImage* image) {
            memset(image, 0, sizeof(*image));
            // Cleared for each image, or one that has only a uri would pick up the view of the
            // image before it.
            view = GLTF_NONE;
        },
        [&](GltfImage* image, const char* key) {
            if (strcmp(key, "name") == 0) {
                image->name = json_read_string(r);
            } else if (strcmp(key, "uri") == 0) {
                // The uri is stored only; nothing is loaded from it here.
                image->uri = json_read_string(r);
            } else if (strcmp(key, "mimeType") == 0) {
                image->mime_type = json_read_string(r);
            } else if (strcmp(key, "bufferView") == 0) {
                view = gltf_number_u32(r);
            } else {
                json_skip_value(r);
            }
        },
        [&](GltfImage* image, u32) {
            if (view == GLTF_NONE) return;
            const GltfBufferView* v = gltf_get_buffer_view(data, view);
            // An index that names no view leaves the image without bytes but keeps its name, uri
            // and type.
            if (!v) return;
            image->data = gltf_view_bytes(data, view, 0, v->byte_length);
            // The size follows the pointer: if the view's bytes can't be had, both say that there
            // is no data.
            image->size = image->data ? v->byte_length : 0;
        });
}

u32 gltf_read_texture_ref(JsonReader* r, Allocator* allocator, u32* out_texcoord) {
    (void)allocator;
    u32 index = GLTF_NONE;
    // Zero is glTF's default texture coordinate set, so it is written before the walk. With a null
    // out_texcoord the "texCoord" member is skipped like an unknown one.
    if (out_texcoord) *out_texcoord = 0;
    gltf_object(r, [&](const char* key) {
        if (strcmp(key, "index") == 0) {
            index = gltf_number_u32(r);
        } else if (out_texcoord && strcmp(key, "texCoord") == 0) {
            *out_texcoord = gltf_number_u32(r);
        } else {
            json_skip_value(r);
        }
    });
    // GLTF_NONE if the object had no index, which the material then stores as having no such
    // texture.
    return index;
}

// Writes straight into a material that already holds its defaults, so an absent or partly filled
// pbrMetallicRoughness leaves the remaining factors at 1.
static void gltf_read_pbr(JsonReader* r, GltfMaterial* m, Allocator* allocator) {
    gltf_object(r, [&](const char* key) {
        if (strcmp(key, "baseColorFactor") == 0) {
            gltf_read_fixed_f32(r, m->base_color_factor, 4);
        } else if (strcmp(key, "metallicFactor") == 0) {
            m->metallic_factor = gltf_number_f32(r);
        } else if (strcmp(key, "roughnessFactor") == 0) {
            m->roughness_factor = gltf_number_f32(r);
        } else if (strcmp(key, "baseColorTexture") == 0) {
            m->base_color_texture = gltf_read_texture_ref(r, allocator);
        } else if (strcmp(key, "metallicRoughnessTexture") == 0) {
            m->metallic_roughness_texture = gltf_read_texture_ref(r, allocator);
        } else {
            json_skip_value(r);
        }
    });
}

// Extensions are matched by their full name and the others are skipped whole, so an unknown one
// doesn't stop the document from being read.
static void gltf_read_material_extensions(JsonReader* r, GltfMaterial* m) {
    gltf_object(r, [&](const char* key) {
        if (strcmp(key, "KHR_materials_emissive_strength") == 0) {
            gltf_object(r, [&](const char* k) {
                if (strcmp(k, "emissiveStrength") == 0) {
                    m->emissive_strength = gltf_number_f32(r);
                } else {
                    json_skip_value(r);
                }
            });
        } else {
            json_skip_value(r);
        }
    });
}

void gltf_read_materials(JsonReader* r, GltfDocument* doc, Allocator* allocator) {
    doc->materials = gltf_object_array<GltfMaterial>(
        r, &doc->material_count, nullptr, allocator,
        [](GltfMaterial* m) {
            memset(m, 0, sizeof(*m));
            // These are glTF's defaults: a white base colour, fully metallic and fully rough. The
            // emissive factor is also right as the memset left it, since its default is black.
            for (u32 i = 0; i < 4; i++) m->base_color_factor[i] = 1.0f;
            m->metallic_factor = 1.0f;
            m->roughness_factor = 1.0f;
            // One leaves the emissive colour unscaled when the extension is absent.
            m->emissive_strength = 1.0f;
            // Zero would name the first texture, so each reference has to be marked as absent
            // explicitly.
            m->base_color_texture = GLTF_NONE;
            m->metallic_roughness_texture = GLTF_NONE;
            m->normal_texture = GLTF_NONE;
            m->occlusion_texture = GLTF_NONE;
            m->emissive_texture = GLTF_NONE;
            m->alpha_mode = GLTF_ALPHA_OPAQUE;
            // glTF's default threshold, which applies to materials in MASK mode.
            m->alpha_cutoff = 0.5f;
        },
        [&](GltfMaterial* m, const char* key) {
            if (strcmp(key, "name") == 0) {
                m->name = json_read_string(r);
            } else if (strcmp(key, "pbrMetallicRoughness") == 0) {
                gltf_read_pbr(r, m, allocator);
            } else if (strcmp(key, "normalTexture") == 0) {
                m->normal_texture = gltf_read_texture_ref(r, allocator);
            } else if (strcmp(key, "occlusionTexture") == 0) {
                m->occlusion_texture = gltf_read_texture_ref(r, allocator);
            } else if (strcmp(key, "emissiveTexture") == 0) {
                // This is the one reference whose texCoord is kept; the other calls ask for the
                // index alone.
                m->emissive_texture = gltf_read_texture_ref(r, allocator, &m->emissive_texcoord);
            } else if (strcmp(key, "alphaMode") == 0) {
                m->alpha_mode = gltf_parse_alpha_mode(json_read_string(r));
            } else if (strcmp(key, "alphaCutoff") == 0) {
                m->alpha_cutoff = gltf_number_f32(r);
            } else if (strcmp(key, "doubleSided") == 0) {
                m->double_sided = gltf_read_truth(r);
            } else if (strcmp(key, "emissiveFactor") == 0) {
                gltf_read_fixed_f32(r, m->emissive_factor, 3);
            } else if (strcmp(key, "extras") == 0) {
                // Extras are taken as raw JSON, so any kind of value is accepted here, unlike a
                // mesh's extras.
                m->extras = json_read_raw_value(r, allocator);
            } else if (strcmp(key, "extensions") == 0) {
                gltf_read_material_extensions(r, m);
            } else {
                json_skip_value(r);
            }
        },
        gltf_no_after);
}

// ---------------------------------------------------------------------------
// Nodes, skins, animations

void gltf_read_nodes(JsonReader* r, GltfDocument* doc, Allocator* allocator) {
    doc->nodes = gltf_object_array<GltfNode>(
        r, &doc->node_count, nullptr, allocator,
        [](GltfNode* n) {
            memset(n, 0, sizeof(*n));
            // glTF stores quaternions as x, y, z, w, so a 1 in the last place is the identity
            // rotation.
            n->rotation[3] = 1.0f;
            // An absent scale has to be 1, because the zeros from the memset would collapse the
            // node to a point.
            n->scale[0] = n->scale[1] = n->scale[2] = 1.0f;
            n->mesh = GLTF_NONE;
            n->skin = GLTF_NONE;
            // glTF lists children only; the parent is worked out in the loop after the array.
            n->parent = GLTF_NONE;
        },
        [&](GltfNode* n, const char* key) {
            if (strcmp(key, "name") == 0) {
                n->name = json_read_string(r);
            } else if (strcmp(key, "mesh") == 0) {
                n->mesh = gltf_number_u32(r);
            } else if (strcmp(key, "skin") == 0) {
                n->skin = gltf_number_u32(r);
            } else if (strcmp(key, "translation") == 0) {
                gltf_read_fixed_f32(r, n->translation, 3);
            } else if (strcmp(key, "rotation") == 0) {
                gltf_read_fixed_f32(r, n->rotation, 4);
            } else if (strcmp(key, "scale") == 0) {
                gltf_read_fixed_f32(r, n->scale, 3);
            } else if (strcmp(key, "matrix") == 0) {
                // The flag tells a node with a matrix from one that uses translation, rotation and
                // scale, since the zeroed matrix alone couldn't show it.
                n->has_matrix = 1;
                gltf_read_fixed_f32(r, n->matrix, 16);
            } else if (strcmp(key, "children") == 0) {
                n->children = gltf_read_u32_array(r, &n->child_count, allocator);
            } else if (strcmp(key, "extras") == 0) {
                n->extras = json_read_raw_value(r, allocator);
            } else {
                json_skip_value(r);
            }
        },
        gltf_no_after);
    // Later parents win: a node listed by several keeps the highest-indexed one.
    for (u32 j = 0; j < doc->node_count; j++) {
        // This has to wait until all nodes are read, because a child may stand later in the array
        // than its parent. If nodes 1 and 4 both list node 2, its parent ends as 4.
        const GltfNode* n = &doc->nodes[j];
        for (u32 k = 0; k < n->child_count; k++) {
            const u32 c = n->children[k];
            // A child index beyond the nodes, GLTF_NONE included, is passed over. It stays in the
            // children array, so users of that array need the same check.
            if (c < doc->node_count) doc->nodes[c].parent = j;
        }
    }
}

void gltf_read_skins(JsonReader* r, GltfDocument* doc, GltfData* data, Allocator* allocator) {
    // Accessor index of the skin's inverse bind matrices, kept here until the skin is whole and
    // reset for each skin so that it doesn't carry over.
    u32 matrices = GLTF_NONE;
    doc->skins = gltf_object_array<GltfSkin>(
        r, &doc->skin_count, nullptr, allocator,
        [&](GltfSkin* s) {
            memset(s, 0, sizeof(*s));
            // Node 0 could be a real skeleton root, so the absence of one needs GLTF_NONE.
            s->skeleton = GLTF_NONE;
            matrices = GLTF_NONE;
        },
        [&](GltfSkin* s, const char* key) {
            if (strcmp(key, "name") == 0) {
                s->name = json_read_string(r);
            } else if (strcmp(key, "skeleton") == 0) {
                s->skeleton = gltf_number_u32(r);
            } else if (strcmp(key, "joints") == 0) {
                s->joints = gltf_read_u32_array(r, &s->joint_count, allocator);
            } else if (strcmp(key, "inverseBindMatrices") == 0) {
                matrices = gltf_number_u32(r);
            } else {
                json_skip_value(r);
            }
        },
        [&](GltfSkin* s, u32) {
            if (matrices == GLTF_NONE) return;
            const GltfAccessor* a = gltf_get_accessor(data, matrices);
            // The accessor must exist, be MAT4 and yield a non-zero scalar count before it is
            // converted. Otherwise the skin keeps a null pointer and a count of 0, the same as a
            // skin without the member.
            if (!a || a->type != GLTF_TYPE_MAT4 || gltf_accessor_scalar_count(data, a) == 0) return;
            const GltfFloatArray m = gltf_accessor_to_mat4(data, matrices, allocator);
            s->inverse_bind_matrix_count = m.count;
            s->inverse_bind_matrices = m.data;
        });
}

// An animation sampler as read. It is needed only until its animation is whole, when the values
// are copied into the channels that use it.
struct GltfSamplerSlot {
    u32 input;
    u32 output;
    GltfInterpolation interpolation;
};

// An animation channel as read. It holds its sampler by index because "channels" may come before
// "samplers" in the JSON, so the lookup has to wait.
struct GltfChannelSlot {
    u32 sampler;
    u32 node;
    GltfAnimationPath path;
};

void gltf_read_animations(JsonReader* r, GltfDocument* doc, Allocator* allocator) {
    // Working state of the animation being read, shared by the callbacks in the same way as the
    // slots in gltf_read_meshes.
    GltfSamplerSlot* samplers = nullptr;
    u32 sampler_count = 0;
    GltfChannelSlot* channels = nullptr;
    u32 channel_slots = 0;
    u32 channels_read = 0;
    doc->animations = gltf_object_array<GltfAnimation>(
        r, &doc->animation_count, nullptr, allocator,
        [&](GltfAnimation* a) {
            memset(a, 0, sizeof(*a));
            // Without this reset, the channels of an animation that has no samplers would resolve
            // against those of the one before.
            samplers = nullptr;
            sampler_count = 0;
            channels = nullptr;
            channel_slots = 0;
            channels_read = 0;
        },
        [&](GltfAnimation* a, const char* key) {
            if (strcmp(key, "name") == 0) {
                a->name = json_read_string(r);
            } else if (strcmp(key, "samplers") == 0) {
                samplers = gltf_object_array<GltfSamplerSlot>(
                    r, &sampler_count, nullptr, allocator,
                    [](GltfSamplerSlot* s) {
                        // All three fields are assigned, so no memset is needed first.
                        s->input = GLTF_NONE;
                        s->output = GLTF_NONE;
                        s->interpolation = GLTF_INTERP_LINEAR;
                    },
                    [&](GltfSamplerSlot* s, const char* k) {
                        if (strcmp(k, "input") == 0) {
                            s->input = gltf_number_u32(r);
                        } else if (strcmp(k, "output") == 0) {
                            s->output = gltf_number_u32(r);
                        } else if (strcmp(k, "interpolation") == 0) {
                            s->interpolation = gltf_parse_interpolation(json_read_string(r));
                        } else {
                            json_skip_value(r);
                        }
                    },
                    gltf_no_after);
            } else if (strcmp(key, "channels") == 0) {
                channels = gltf_object_array<GltfChannelSlot>(
                    r, &channel_slots, &channels_read, allocator,
                    [](GltfChannelSlot* c) {
                        // A channel that names no sampler takes index 0, so it uses the first
                        // sampler if there is one.
                        c->sampler = 0;
                        // glTF allows a channel without a target node, and that has to stay
                        // distinct from node 0.
                        c->node = GLTF_NONE;
                        c->path = GLTF_PATH_TRANSLATION;
                    },
                    [&](GltfChannelSlot* c, const char* k) {
                        if (strcmp(k, "sampler") == 0) {
                            c->sampler = gltf_number_u32(r);
                        } else if (strcmp(k, "target") == 0) {
                            gltf_object(r, [&](const char* t) {
                                if (strcmp(t, "node") == 0) {
                                    c->node = gltf_number_u32(r);
                                } else if (strcmp(t, "path") == 0) {
                                    c->path = gltf_parse_path(json_read_string(r));
                                } else {
                                    json_skip_value(r);
                                }
                            });
                        } else {
                            json_skip_value(r);
                        }
                    },
                    gltf_no_after);
            } else {
                json_skip_value(r);
            }
        },
        [&](GltfAnimation* a, u32) {
            // By now both arrays have been read, whatever their order, and channels_read leaves
            // out any channel that broke off.
            a->channels = (GltfChannel*)gltf_alloc(allocator, (u64)channels_read * sizeof(GltfChannel));
            if (!a->channels) return;
            a->channel_count = channels_read;
            for (u32 i = 0; i < channels_read; i++) {
                const GltfChannelSlot* slot = &channels[i];
                GltfChannel* c = &a->channels[i];
                c->path = slot->path;
                c->node = slot->node;
                // With two samplers, an index of 1 passes, while 2 or GLTF_NONE goes to the error
                // branch.
                if (slot->sampler < sampler_count) {
                    // A sampler used by several channels is copied into each of them. Input and
                    // output stay accessor indices, so this reader needs no GltfData.
                    const GltfSamplerSlot* s = &samplers[slot->sampler];
                    c->interpolation = s->interpolation;
                    c->input = s->input;
                    c->output = s->output;
                } else {
                    // The reader isn't aborted for this. The channel stays in its place with no
                    // input or output, so the positions of the others still match the file.
                    QV_ERROR("lib", GLTF_READ_MSG_ANIMATION_CHANNEL_NAMES_SAMPLER, i, slot->sampler, sampler_count);
                    c->interpolation = GLTF_INTERP_LINEAR;
                    c->input = GLTF_NONE;
                    c->output = GLTF_NONE;
                }
            }
        });
}

GltfStringList gltf_read_string_list(JsonReader* r, Allocator* allocator) {
    GltfStringList list = {0, nullptr};
    const u32 n = json_count_array(r);
    // At least one pointer is requested, so null here can only mean a failed allocation, even for
    // an empty list.
    list.items = (char**)gltf_alloc(allocator, (u64)(n ? n : 1) * sizeof(char*));
    if (!list.items) {
        json_reader_abort(r);
        return list;
    }
    json_skip_lbracket(r);
    u32 i = 0;
    while (json_array_next(r, &i, n)) {
        char* s = json_read_string(r);
        // An element that isn't a string aborts the reader, so gltf_outline_read finds the cursor
        // at the end and stops. The strings before it remain in the list.
        if (!s) {
            json_reader_abort(r);
            break;
        }
        // The count grows with each stored string, so it covers only the entries that are filled
        // in.
        list.items[list.count++] = s;
    }
    return list;
}
