// glTF binary reads: lookups with range checks, the scalar limit, component
// conversion, the float, joint and index readers (strides and sparse data in one
// loop), animation key frames, and the cross-reference checks that end a parse.
#include <string.h>

#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/memory.h"

static void* gltf_alloc(Allocator* allocator, u64 size) { return allocator->alloc(allocator->user, size, 16, 1); }

// Gives the number of components in one element. A type not listed counts as one, so the result is
// at least 1 and the element loops below advance on each pass.
static u32 gltf_type_components(u32 type) {
    switch (type) {
        case GLTF_TYPE_VEC2: return 2;
        case GLTF_TYPE_VEC3: return 3;
        case GLTF_TYPE_VEC4: return 4;
        case GLTF_TYPE_MAT4: return 16;
        default: return 1;
    }
}

// Failure is recorded in a sticky flag that nothing here clears, so a caller can make several
// reads and test data->failed once at the end. Null is accepted because the lookups call this even
// when data itself was null.
static void gltf_fail(GltfData* data) {
    if (data) data->failed = 1;
}

// ---------------------------------------------------------------------------
// Lookups

GltfAccessor* gltf_get_accessor(GltfData* data, u32 index) {
    // A null data counts as holding zero accessors, so the message below can be logged without
    // touching it.
    const u32 count = data ? data->accessor_count : 0;
    if (!data || index >= count) {
        QV_ERROR("lib", GLTF_ACCESSOR_MSG_ACCESSOR_INDEX_OUT_RANGE, index, count);
        gltf_fail(data);
        return nullptr;
    }
    return &data->accessors[index];
}

// A view is returned only if the buffer it names exists and has bytes loaded, so callers can index
// buffer_sizes and buffer_data with view->buffer without checking again.
GltfBufferView* gltf_get_buffer_view(GltfData* data, u32 index) {
    const u32 count = data ? data->view_count : 0;
    if (!data || index >= count) {
        QV_ERROR("lib", GLTF_ACCESSOR_MSG_BUFFERVIEW_INDEX_OUT_RANGE, index, count);
        gltf_fail(data);
        return nullptr;
    }
    GltfBufferView* view = &data->views[index];
    // The order of the tests matters: the buffer number is compared with buffer_count before it is
    // used as an index.
    if (view->buffer >= data->buffer_count || !data->buffer_data || !data->buffer_data[view->buffer]) {
        QV_ERROR("lib", GLTF_ACCESSOR_MSG_BUFFERVIEW_NAMES_BUFFER_WHICH, index, view->buffer, data->buffer_count);
        gltf_fail(data);
        return nullptr;
    }
    return view;
}

// Returns a pointer to length bytes starting at offset within the view, or null with the failed
// flag set. The pointer goes straight into the loaded buffer, so nothing is copied and it may be
// unaligned for the component type.
const u8* gltf_view_bytes(GltfData* data, u32 view_index, u32 offset, u64 length) {
    const GltfBufferView* view = gltf_get_buffer_view(data, view_index);
    if (!view) return nullptr;
    const u32 buffer_size = data->buffer_sizes[view->buffer];
    // Both sums are made in 64 bits, because two u32 values such as 4294967295 and 2 would wrap to
    // 1 and pass the check.
    const u64 view_end = (u64)view->byte_offset + view->byte_length;
    const u64 range_end = (u64)offset + length;
    // The whole view must fit the buffer, even when the requested range alone would. A view at
    // offset 100 with length 50 over a 140-byte buffer is refused even for its first 10 bytes.
    if (view_end > buffer_size || range_end > view->byte_length) {
        // Said once: every later read of the same short buffer fails the same way.
        if (!data->failed)
            QV_ERROR("lib", GLTF_ACCESSOR_MSG_BUFFERVIEW_READS_BYTES_PAST, view_index, offset, range_end,
                     view->byte_length, view->byte_offset, buffer_size);
        gltf_fail(data);
        return nullptr;
    }
    return data->buffer_data[view->buffer] + view->byte_offset + offset;
}

// Zero means either an empty accessor or one over the limit; only the second sets the failed flag.
// Callers treat both as nothing to read.
u32 gltf_accessor_scalar_count(GltfData* data, const GltfAccessor* accessor) {
    if (!accessor || accessor->count == 0) return 0;
    // The product needs 64 bits: 300000000 MAT4 elements give 4800000000 scalars, which would wrap
    // to 505032704 in a u32 and could hide the true size from the limit check.
    const u64 scalars = (u64)gltf_type_components(accessor->type) * accessor->count;
    if (scalars > GLTF_MAX_ACCESSOR_SCALARS) {
        QV_ERROR("lib", GLTF_ACCESSOR_MSG_ACCESSOR_ELEMENTS_EXCEEDS_SCALAR, accessor->count, GLTF_MAX_ACCESSOR_SCALARS);
        gltf_fail(data);
        return 0;
    }
    return (u32)scalars;
}

// 64 bits: a stride near 2^32 times a count near 2^32 must not wrap into a small span.
u64 gltf_span_bytes(u32 count, u32 stride, u32 element_size) {
    // Without this return, count - 1 would wrap to 4294967295 and an empty accessor would demand a
    // huge span.
    if (count == 0) return 0;
    return (u64)stride * (count - 1) + element_size;
}

// Finds the first element and the stride after checking the span of the full count. A null result
// has two meanings, told apart by out_ok: with 1 the accessor has no buffer view and so no base
// data, with 0 the lookup or the range check failed.
const u8* gltf_accessor_data(GltfData* data, const GltfAccessor* accessor, u32 element_size, u32* out_stride,
                             b32* out_ok) {
    *out_stride = element_size;
    *out_ok = 1;
    if (accessor->buffer_view == GLTF_NONE) return nullptr;
    const GltfBufferView* view = gltf_get_buffer_view(data, accessor->buffer_view);
    if (!view) {
        *out_ok = 0;
        return nullptr;
    }
    // A byte_stride of zero means the elements are tightly packed, so the step is the element size
    // itself.
    const u32 stride = view->byte_stride ? view->byte_stride : element_size;
    const u8* p = gltf_view_bytes(data, accessor->buffer_view, accessor->byte_offset,
                                  gltf_span_bytes(accessor->count, stride, element_size));
    if (!p) {
        *out_ok = 0;
        return nullptr;
    }
    *out_stride = stride;
    return p;
}

// ---------------------------------------------------------------------------
// Components

u32 gltf_component_size(u32 component_type) {
    switch (component_type) {
        case GLTF_COMPONENT_SHORT:
        case GLTF_COMPONENT_UNSIGNED_SHORT: return 2;
        case GLTF_COMPONENT_UNSIGNED_INT:
        case GLTF_COMPONENT_FLOAT: return 4;
        default: return 1;
    }
}

// Turns one stored component into a float. Multi-byte values go through memcpy because p may sit
// at any byte offset, where a direct load through a typed pointer could be misaligned.
f32 gltf_read_component_f32(const void* p, u32 component_type, b32 normalized) {
    // Single-precision factors make every largest value land on exactly 1.0.
    switch (component_type) {
        case GLTF_COMPONENT_BYTE: {
            const f32 v = (f32)(i8)(*(const u8*)p);
            if (!normalized) return v;
            const f32 x = v * (1.0f / 127.0f);
            // The signed range is lopsided: -127 maps to -1.0, but -128 gives about -1.008 and is
            // clamped. The 16-bit case does the same for -32768.
            return x < -1.0f ? -1.0f : x;
        }
        case GLTF_COMPONENT_UNSIGNED_BYTE: {
            const f32 v = (f32)(*(const u8*)p);
            return normalized ? v * (1.0f / 255.0f) : v;
        }
        case GLTF_COMPONENT_SHORT: {
            i16 s;
            memcpy(&s, p, 2);
            const f32 v = (f32)s;
            if (!normalized) return v;
            const f32 x = v * (1.0f / 32767.0f);
            return x < -1.0f ? -1.0f : x;
        }
        case GLTF_COMPONENT_UNSIGNED_SHORT: {
            u16 s;
            memcpy(&s, p, 2);
            const f32 v = (f32)s;
            return normalized ? v * (1.0f / 65535.0f) : v;
        }
        // The normalized flag has no effect on 32-bit integers. Above 16777216 a float can't hold
        // every integer, so large values are rounded.
        case GLTF_COMPONENT_UNSIGNED_INT: {
            u32 u;
            memcpy(&u, p, 4);
            return (f32)u;
        }
        case GLTF_COMPONENT_FLOAT: {
            f32 f;
            memcpy(&f, p, 4);
            return f;
        }
        default:
            return 0.0f;
    }
}

// An integer component (u8, u16 or u32; anything else 0).
static u32 gltf_read_component_u32(const u8* p, u32 component_type) {
    switch (component_type) {
        case GLTF_COMPONENT_UNSIGNED_BYTE: return p[0];
        case GLTF_COMPONENT_UNSIGNED_SHORT: {
            u16 s;
            memcpy(&s, p, 2);
            return s;
        }
        case GLTF_COMPONENT_UNSIGNED_INT: {
            u32 u;
            memcpy(&u, p, 4);
            return u;
        }
        default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Readers

// Replaces the elements named by the accessor's sparse data within out's first `written` floats.
static void gltf_apply_sparse(GltfData* data, const GltfAccessor* a, u32 n, u32 c, f32* out, u32 written) {
    const u32 e = n * c;
    const u32 index_size = gltf_component_size(a->sparse_indices_component_type);
    const u8* indices =
        gltf_view_bytes(data, a->sparse_indices_view, a->sparse_indices_offset, (u64)a->sparse_count * index_size);
    if (!indices) return;
    const u8* values = gltf_view_bytes(data, a->sparse_values_view, a->sparse_values_offset, (u64)e * a->sparse_count);
    if (!values) return;
    for (u32 i = 0; i < a->sparse_count; i++) {
        // The index is widened to 64 bits so that l + 1 and the product with n can't wrap for an
        // index near 2^32.
        const u64 l = gltf_read_component_u32(indices + (u64)index_size * i, a->sparse_indices_component_type);
        // An element that doesn't fit whole is skipped. With VEC3 and 7 floats written, element 1
        // ends at 6 and is replaced, while element 2 would end at 9 and is left alone. The same
        // test keeps out-of-range indices from writing past out.
        if ((l + 1) * n > written) continue;
        const u8* src = values + (u64)e * i;
        f32* dst = out + l * n;
        for (u32 k = 0; k < n; k++) dst[k] = gltf_read_component_f32(src + c * k, a->component_type, a->normalized);
    }
}

// Writes at most capacity floats and returns how many were written. The base values come first,
// either zeros or buffer data, and the sparse replacements go on top. Zero is returned for a null
// out, a bad index, an empty or oversized accessor, or base data that fails its check.
u32 gltf_accessor_read_floats(GltfData* data, u32 accessor, f32* out, u32 capacity) {
    if (!out) return 0;
    const GltfAccessor* a = gltf_get_accessor(data, accessor);
    if (!a) return 0;
    const u32 n = gltf_type_components(a->type);
    const u32 c = gltf_component_size(a->component_type);
    const u32 e = n * c;
    const u32 scalars = gltf_accessor_scalar_count(data, a);
    // capacity counts floats, not elements, so a small one may cut the last element short.
    const u32 total = capacity < scalars ? capacity : scalars;
    // With no buffer view the base is all zeros, which the sparse step may then partly replace.
    if (a->buffer_view == GLTF_NONE) {
        memset(out, 0, (u64)total * sizeof(f32));
    } else {
        u32 stride = e;
        b32 ok = 0;
        const u8* base = gltf_accessor_data(data, a, e, &stride, &ok);
        // Null can only mean failure here, as the case without a buffer view was taken above, so
        // ok needs no test.
        if (!base) return 0;
        const u32 component_type = a->component_type;
        const b32 normalized = a->normalized;
        u32 w = 0;
        // The normalized flag plays no part for stored floats, so both float paths ignore it.
        if (component_type == GLTF_COMPONENT_FLOAT && stride == e) {
            memcpy(out, base, (u64)total * sizeof(f32));  // packed floats: the bytes are the result
        } else if (component_type == GLTF_COMPONENT_FLOAT) {
            // Stored floats need no conversion: one copy per element.
            for (u64 j = 0; w < total; j++) {
                // The last copy may be partial: for VEC3 and a total of 7 the copies take 3, 3 and
                // 1 floats.
                const u32 take = total - w < n ? total - w : n;
                memcpy(out + w, base + stride * j, (u64)take * sizeof(f32));
                w += take;
            }
        } else {
            for (u64 j = 0; w < total; j++) {
                const u8* element = base + stride * j;
                // w is tested here as well as in the outer loop, because total may end in the
                // middle of an element.
                for (u32 k = 0; k < n && w < total; k++) {
                    out[w++] = gltf_read_component_f32(element + c * k, component_type, normalized);
                }
            }
        }
    }
    // Passing total rather than the full scalar count limits the replacements to the floats just
    // written.
    if (a->sparse && a->sparse_count) gltf_apply_sparse(data, a, n, c, out, total);
    return total;
}

// The scalars of an accessor with its data's span checked before anything is allocated, so a
// hostile count over a short buffer costs no memory.
static GltfFloatArray gltf_floats_of(GltfData* data, u32 accessor, const GltfAccessor* a, Allocator* allocator) {
    GltfFloatArray out = {0, nullptr};
    const u32 scalars = gltf_accessor_scalar_count(data, a);
    if (scalars == 0) return out;
    u32 stride = 0;
    b32 ok = 0;
    // Called only for its check; the pointer is dropped and found again by the read below. ok is
    // tested instead of the pointer because an accessor without a buffer view gives null and is
    // still valid.
    gltf_accessor_data(data, a, gltf_type_components(a->type) * gltf_component_size(a->component_type), &stride, &ok);
    if (!ok) return out;
    f32* floats = (f32*)gltf_alloc(allocator, (u64)scalars * sizeof(f32));
    if (!floats) {
        gltf_fail(data);
        return out;
    }
    out.count = gltf_accessor_read_floats(data, accessor, floats, scalars);
    // A count of zero goes with null data, so callers can test either one.
    out.data = out.count ? floats : nullptr;
    return out;
}

GltfFloatArray gltf_accessor_to_floats(GltfData* data, u32 accessor, Allocator* allocator) {
    GltfFloatArray out = {0, nullptr};
    const GltfAccessor* a = gltf_get_accessor(data, accessor);
    if (!a) return out;
    return gltf_floats_of(data, accessor, a, allocator);
}

// Here count is the number of matrices, not floats: two matrices give count 2 over 32 floats. An
// accessor of another type gives an empty result without setting the failed flag.
GltfFloatArray gltf_accessor_to_mat4(GltfData* data, u32 accessor, Allocator* allocator) {
    GltfFloatArray out = {0, nullptr};
    const GltfAccessor* a = gltf_get_accessor(data, accessor);
    if (!a || a->type != GLTF_TYPE_MAT4) return out;
    out = gltf_floats_of(data, accessor, a, allocator);
    if (out.data) out.count = a->count;
    return out;
}

// Reads joint numbers of any unsigned width into u16. The count is in scalars, so a VEC4 accessor
// over 100 vertices gives 400.
GltfJointArray gltf_accessor_read_joints(GltfData* data, u32 accessor, Allocator* allocator) {
    GltfJointArray out = {0, nullptr};
    const GltfAccessor* a = gltf_get_accessor(data, accessor);
    if (!a) return out;
    const u32 scalars = gltf_accessor_scalar_count(data, a);
    if (scalars == 0) return out;
    const u32 n = gltf_type_components(a->type);
    const u32 c = gltf_component_size(a->component_type);
    u32 stride = 0;
    b32 ok = 0;
    const u8* base = gltf_accessor_data(data, a, n * c, &stride, &ok);
    if (!ok) return out;
    u16* values = (u16*)gltf_alloc(allocator, (u64)scalars * sizeof(u16));
    if (!values) {
        gltf_fail(data);
        return out;
    }
    if (base) {
        u32 w = 0;
        for (u64 j = 0; w < scalars; j++) {
            const u8* element = base + stride * j;
            // No test of w is needed inside an element, since scalars is a whole multiple of n.
            for (u32 k = 0; k < n; k++) {
                const u32 v = gltf_read_component_u32(element + c * k, a->component_type);
                // Large values are clamped, not truncated. A joint number of 65536 cut to 16 bits
                // would become 0 and look like a real joint; as 65535 it is still caught by
                // gltf_validate for a skin with no more than 65535 joints.
                values[w++] = v > 65535u ? (u16)65535u : (u16)v;
            }
        }
    }
    out.count = scalars;
    out.data = values;
    return out;
}

// Bytes and shorts come out as u16 and only u32 input stays 32-bit, so out_32bit tells the caller
// how to read the data. Both outputs are zeroed first and set again only on success, so they read
// as no indices on each early return.
GltfIndexArray gltf_accessor_read_indices(GltfData* data, u32 accessor, b32* out_32bit, u32* out_count,
                                          Allocator* allocator) {
    GltfIndexArray out = {0, nullptr};
    *out_32bit = 0;
    *out_count = 0;
    const GltfAccessor* a = gltf_get_accessor(data, accessor);
    if (!a || gltf_accessor_scalar_count(data, a) == 0) return out;
    const u32 c = gltf_component_size(a->component_type);
    u32 stride = 0;
    b32 ok = 0;
    // The element size passed is one component, so the span and the default stride are those of a
    // scalar accessor.
    const u8* base = gltf_accessor_data(data, a, c, &stride, &ok);
    if (!ok) return out;
    const u32 count = a->count;
    const b32 wide = a->component_type == GLTF_COMPONENT_UNSIGNED_INT;
    const u64 bytes = (u64)count * (wide ? 4 : 2);
    void* indices = gltf_alloc(allocator, bytes);
    if (!indices) {
        gltf_fail(data);
        return out;
    }
    if (base) {
        // Only a stride of exactly 4 allows one block copy; a wider stride has gaps that must be
        // stepped over.
        if (wide && stride == 4) {
            memcpy(indices, base, bytes);
        } else if (wide) {
            u32* dst = (u32*)indices;
            for (u32 i = 0; i < count; i++) memcpy(&dst[i], base + (u64)stride * i, 4);
        } else {
            u16* dst = (u16*)indices;
            for (u32 i = 0; i < count; i++) {
                const u8* p = base + (u64)stride * i;
                u16 v = 0;
                if (a->component_type == GLTF_COMPONENT_UNSIGNED_BYTE) {
                    v = p[0];
                } else if (a->component_type == GLTF_COMPONENT_UNSIGNED_SHORT) {
                    memcpy(&v, p, 2);
                }
                dst[i] = v;
            }
        }
    }
    *out_32bit = wide;
    *out_count = count;
    out.byte_size = (u32)bytes;
    out.data = indices;
    return out;
}

// ---------------------------------------------------------------------------
// Animation key frames

b32 gltf_read_animation(GltfDocument* doc, u32 animation, Allocator* allocator) {
    if (!doc->data || animation >= doc->animation_count) return 0;
    GltfData* data = doc->data;
    GltfAnimation* anim = &doc->animations[animation];
    const GltfFloatArray empty = {0, nullptr};
    // GLTF_NONE can't match a channel that reaches the comparison below, so the first real input
    // is always read.
    u32 last_input = GLTF_NONE;
    GltfFloatArray last_times = empty;
    for (u32 i = 0; i < anim->channel_count; i++) {
        GltfChannel* ch = &anim->channels[i];
        ch->times = empty;
        ch->values = empty;
        if (ch->input != GLTF_NONE) {
            // Only the most recent input is remembered, so sharing works for neighbouring
            // channels. They then hold the same data pointer, which must not be treated as owned
            // by one channel.
            if (ch->input == last_input) {
                ch->times = last_times;  // channels of one sampler input share their key times
            } else {
                ch->times = gltf_accessor_to_floats(data, ch->input, allocator);
                last_input = ch->input;
                last_times = ch->times;
            }
        }
        if (ch->output != GLTF_NONE) ch->values = gltf_accessor_to_floats(data, ch->output, allocator);
        const u64 keys = ch->times.count;
        const u64 values = ch->values.count;
        // A channel with neither times nor values is let through. If that came from failed reads,
        // the flag tested at the end still turns the result into 0.
        if (keys == 0 && values == 0) continue;
        b32 match;
        // This case comes first so that the remainder below can't divide by zero.
        if (keys == 0 || values == 0) {
            match = 0;
        } else if (ch->path == GLTF_PATH_WEIGHTS) {
            // The number of morph targets isn't checked here, only that each key gets the same
            // number of weights: 3 keys accept 6 values but not 7.
            match = values % keys == 0;
        } else {
            // A cubic spline key stores an in-tangent, a value and an out-tangent, hence the
            // factor 3. Rotations are quaternions with 4 floats, translation and scale have 3.
            // Five cubic spline rotation keys therefore need 5 * 3 * 4 = 60 values.
            const u64 per_key = (ch->interpolation == GLTF_INTERP_CUBICSPLINE ? 3 : 1) *
                                (ch->path == GLTF_PATH_ROTATION ? 4 : 3);
            match = values == keys * per_key;
        }
        if (!match) {
            QV_ERROR("lib", GLTF_ACCESSOR_MSG_ANIMATION_CHANNEL_HAS_KEYS, animation, i, keys, values);
            return 0;
        }
    }
    return data->failed ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Validation

// Logs "<what> index % out of range (% present)" and returns 0 when index names no entry.
static b32 gltf_check_index(const char* message, u32 index, u32 count) {
    // GLTF_NONE marks an absent reference and passes, so code that follows a checked index must
    // still test for it.
    if (index == GLTF_NONE || index < count) return 1;
    QV_ERROR("lib", message, index, count);
    return 0;
}

// An optional attribute may be missing altogether, but one that is present must cover each vertex
// exactly.
static b32 gltf_float_count_ok(const GltfFloatArray* a, u64 expected, b32 optional) {
    return a->count == expected || (optional && a->count == 0);
}

// Ties each attribute array to vertex_count, so a vertex number below that count is in range for
// every array present. For 24 vertices that means 72 position floats and, if present, 96 tangent
// floats. Colors must have four floats per vertex by this point.
static b32 gltf_primitive_counts_ok(const GltfPrimitive* p) {
    const u64 n = p->vertex_count;
    if (!gltf_float_count_ok(&p->positions, 3 * n, 0)) return 0;
    if (!gltf_float_count_ok(&p->normals, 3 * n, 1)) return 0;
    if (!gltf_float_count_ok(&p->tangents, 4 * n, 1)) return 0;
    if (!gltf_float_count_ok(&p->texcoords0, 2 * n, 1)) return 0;
    if (!gltf_float_count_ok(&p->texcoords1, 2 * n, 1)) return 0;
    if (!gltf_float_count_ok(&p->colors, 4 * n, 1)) return 0;
    if (p->joints.count != 0 && p->joints.count != 4 * n) return 0;
    if (!gltf_float_count_ok(&p->weights, 4 * n, 1)) return 0;
    for (u32 t = 0; t < p->target_count; t++) {
        const GltfMorphTarget* target = &p->targets[t];
        if (!gltf_float_count_ok(&target->positions, 3 * n, 1)) return 0;
        if (!gltf_float_count_ok(&target->normals, 3 * n, 1)) return 0;
        // Morph target tangents have three floats, not four, because glTF stores only the xyz
        // displacement and leaves out handedness.
        if (!gltf_float_count_ok(&target->tangents, 3 * n, 1)) return 0;
    }
    return 1;
}

// Checks that references between the document's arrays stay in range, logging the first fault and
// returning 0 at once. It neither reads nor sets data->failed, so read failures have to be tested
// separately.
b32 gltf_validate(GltfDocument* doc) {
    for (u32 t = 0; t < doc->texture_count; t++) {
        if (!gltf_check_index(GLTF_ACCESSOR_MSG_TEXTURE_IMAGE_INDEX_OUT, doc->texture_images[t],
                              doc->image_count)) {
            return 0;
        }
    }
    for (u32 m = 0; m < doc->material_count; m++) {
        const GltfMaterial* mat = &doc->materials[m];
        const u32 n = doc->texture_count;
        if (!gltf_check_index(GLTF_ACCESSOR_MSG_BASE_COLOR_TEXTURE_INDEX, mat->base_color_texture, n) ||
            !gltf_check_index(GLTF_ACCESSOR_MSG_METALLIC_ROUGHNESS_TEXTURE_INDEX,
                              mat->metallic_roughness_texture, n) ||
            !gltf_check_index(GLTF_ACCESSOR_MSG_NORMAL_TEXTURE_INDEX_OUT, mat->normal_texture, n) ||
            !gltf_check_index(GLTF_ACCESSOR_MSG_OCCLUSION_TEXTURE_INDEX_OUT, mat->occlusion_texture, n) ||
            !gltf_check_index(GLTF_ACCESSOR_MSG_EMISSIVE_TEXTURE_INDEX_OUT, mat->emissive_texture, n)) {
            return 0;
        }
    }
    for (u32 m = 0; m < doc->mesh_count; m++) {
        const GltfMesh* mesh = &doc->meshes[m];
        for (u32 p = 0; p < mesh->primitive_count; p++) {
            const GltfPrimitive* prim = &mesh->primitives[p];
            if (!gltf_check_index(GLTF_ACCESSOR_MSG_PRIMITIVE_MATERIAL_INDEX_OUT, prim->material,
                                  doc->material_count)) {
                return 0;
            }
            for (u32 i = 0; i < prim->index_count; i++) {
                // The element width must follow indices_32bit as set by the index reader; the
                // wrong width would join or split neighbouring indices.
                const u32 v = prim->indices_32bit ? ((const u32*)prim->indices.data)[i]
                                                  : ((const u16*)prim->indices.data)[i];
                if (v >= prim->vertex_count) {
                    QV_ERROR("lib", GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_INDEX_ADDRESSES, m, p, i, v, prim->vertex_count);
                    return 0;
                }
            }
        }
    }
    // These checks must come before the joint loop further down, which uses node->mesh and
    // node->skin as indices without testing their range.
    for (u32 i = 0; i < doc->node_count; i++) {
        const GltfNode* node = &doc->nodes[i];
        if (!gltf_check_index(GLTF_ACCESSOR_MSG_NODE_MESH_INDEX_OUT, node->mesh, doc->mesh_count) ||
            !gltf_check_index(GLTF_ACCESSOR_MSG_NODE_SKIN_INDEX_OUT, node->skin, doc->skin_count)) {
            return 0;
        }
        for (u32 c = 0; c < node->child_count; c++) {
            if (!gltf_check_index(GLTF_ACCESSOR_MSG_NODE_CHILD_INDEX_OUT, node->children[c],
                                  doc->node_count)) {
                return 0;
            }
        }
    }
    for (u32 m = 0; m < doc->mesh_count; m++) {
        const GltfMesh* mesh = &doc->meshes[m];
        for (u32 p = 0; p < mesh->primitive_count; p++) {
            if (!gltf_primitive_counts_ok(&mesh->primitives[p])) {
                QV_ERROR("lib", GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_HAS_ATTRIBUTES, m, p,
                         mesh->primitives[p].vertex_count);
                return 0;
            }
        }
    }
    for (u32 s = 0; s < doc->skin_count; s++) {
        const GltfSkin* skin = &doc->skins[s];
        if (!gltf_check_index(GLTF_ACCESSOR_MSG_SKIN_SKELETON_INDEX_OUT, skin->skeleton, doc->node_count)) {
            return 0;
        }
        for (u32 j = 0; j < skin->joint_count; j++) {
            if (!gltf_check_index(GLTF_ACCESSOR_MSG_SKIN_JOINT_INDEX_OUT, skin->joints[j],
                                  doc->node_count)) {
                return 0;
            }
        }
        // No matrices at all is allowed, and so are more than needed; only a partial set is
        // refused, since some joints would have no matrix.
        if (skin->inverse_bind_matrix_count != 0 && skin->inverse_bind_matrix_count < skin->joint_count) {
            QV_ERROR("lib", GLTF_ACCESSOR_MSG_SKIN_HAS_JOINTS_BUT, s, skin->joint_count,
                     skin->inverse_bind_matrix_count);
            return 0;
        }
    }
    for (u32 i = 0; i < doc->node_count; i++) {
        const GltfNode* node = &doc->nodes[i];
        // Joint numbers index a skin's joint list, and it is the node that pairs a mesh with a
        // skin. The check therefore runs per node, and a mesh used with two skins is tested
        // against both.
        if (node->mesh == GLTF_NONE || node->skin == GLTF_NONE) continue;
        const GltfMesh* mesh = &doc->meshes[node->mesh];
        const GltfSkin* skin = &doc->skins[node->skin];
        for (u32 p = 0; p < mesh->primitive_count; p++) {
            const GltfJointArray* joints = &mesh->primitives[p].joints;
            for (u32 k = 0; k < joints->count; k++) {
                // Each stored joint number is tested whatever its weight, so an unused slot must
                // also hold a number within the skin.
                if (joints->data[k] >= skin->joint_count) {
                    QV_ERROR("lib", GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_BINDS_JOINT, node->mesh, p, joints->data[k],
                             node->skin, skin->joint_count);
                    return 0;
                }
            }
        }
    }
    for (u32 a = 0; a < doc->animation_count; a++) {
        const GltfAnimation* anim = &doc->animations[a];
        for (u32 c = 0; c < anim->channel_count; c++) {
            if (!gltf_check_index(GLTF_ACCESSOR_MSG_ANIMATION_TARGET_NODE_INDEX, anim->channels[c].node,
                                  doc->node_count)) {
                return 0;
            }
        }
    }
    return 1;
}
