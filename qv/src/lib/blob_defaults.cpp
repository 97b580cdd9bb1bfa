// Blob defaults and rebuild. A blob is one relative-addressed buffer, so an edit
// that changes a size copies the whole blob field by field into a fresh builder.
#include "qv/src/lib/blob_defaults.h"

#include <string.h>

#include "qv/src/lib/thread_context.h"

// Messages (exact texts).
#define BLOB_DEFAULTS_MSG_REBUILD_ARRAY_INDEX_OUT \
    "blob_rebuild_array_edit: % of index % (%) is out of range for '%' of % elements; left unchanged"
#define BLOB_DEFAULTS_MSG_REBUILD_NEEDS_ROOT_TYPE "blob_rebuild: needs a root type, a source blob and an allocator"
#define BLOB_DEFAULTS_MSG_REBUILD_ALLOCATOR_S_ARENA \
    "blob_rebuild: the allocator's arena is the builder's scratch arena; nothing rebuilt"

// The engine's default colour, as stored: (0.239, 0.278, 0.42, 1.0).
static const u32 BLOB_DEFAULT_COLOR_BITS[4] = {0x3e74bc6au, 0x3e8e5604u, 0x3ed70a3du, 0x3f800000u};

static u32 blob_element_align(u32 element_kind, const TypeRecord* element_type) {
    return element_kind == FIELD_TYPE_STRUCT && element_type ? element_type->alignment : 4;
}

// ---------------------------------------------------------------------------
// Defaults

void blob_write_defaults(BlobBuilder* b, const TypeRecord* type, void* record, BlobDefaultText* text) {
    if (!type || !record) return;
    memset(record, 0, type->size);
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        u8* p = (u8*)record + f->offset;
        switch (f->type) {
            case FIELD_TYPE_STRUCT:
            case FIELD_TYPE_VEC4:
                if (f->is_pointer || !f->element_type) break;
                if (strcmp(f->element_type->name, "ColorF32") == 0) {
                    memcpy(p, BLOB_DEFAULT_COLOR_BITS, sizeof(BLOB_DEFAULT_COLOR_BITS));
                } else {
                    blob_write_defaults(b, f->element_type, p, text);
                }
                break;
            case FIELD_TYPE_STRING:
                if (f->is_pointer) break;
                // Only the first string of one walk takes the default text.
                if (text && text->chars && !text->used) {
                    text->used = 1;
                    blob_builder_push_string(b, (StringBlob*)(void*)p, text->chars, text->length);
                } else {
                    blob_builder_push_string(b, (StringBlob*)(void*)p, "", 0);
                }
                break;
            case FIELD_TYPE_ARRAY: {
                if (!f->is_blob_array) break;
                const TypeRecord* et = f->element_type;
                blob_builder_alloc_array(b, (BlobPtr*)(void*)p, et ? et->size : 4, blob_element_align(f->element_kind, et),
                                         et ? reflect_type_hash(et->name) : 0, 0);
                break;
            }
            case FIELD_TYPE_ENUM:
                if (f->size == 4 && f->enum_type && f->enum_type->count > 0) {
                    const i32 v = (i32)f->enum_type->entries[0].value;
                    memcpy(p, &v, sizeof(v));
                }
                break;
            case FIELD_TYPE_ASSET_REF:
                blob_builder_push_string(b, &((BlobAssetRef*)(void*)p)->path, "", 0);
                break;
            default:
                break;
        }
    }
}

void blob_write_default_element(BlobBuilder* b, u32 element_kind, const TypeRecord* element_type, u32 element_size,
                                void* element, BlobDefaultText* text) {
    memset(element, 0, element_size);
    if (element_kind == FIELD_TYPE_STRUCT && element_type) {
        blob_write_defaults(b, element_type, element, text);
    } else if (element_kind == FIELD_TYPE_STRING) {
        if (text && text->chars) {
            blob_builder_push_string(b, (StringBlob*)element, text->chars, text->length);
        } else {
            blob_builder_push_string(b, (StringBlob*)element, "", 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Field walk

void blob_copy_string(BlobBuilder* b, const StringBlob* src, StringBlob* dst, const BlobEdit* edit) {
    const char* chars;
    u32 len;
    if (edit && edit->target_string && edit->target_string == src) {
        chars = edit->new_text;
        len = edit->new_text ? edit->new_length : 0;
    } else {
        chars = blob_string_get(src);
        len = src->len;
    }
    blob_builder_push_string(b, dst, len ? chars : "", len);
}

void blob_copy_asset_ref(BlobBuilder* b, const BlobAssetRef* src, BlobAssetRef* dst, const BlobEdit* edit) {
    blob_copy_string(b, &src->path, &dst->path, edit);
    dst->type_size = src->type_size;
    dst->typehash = src->typehash;
    dst->handle = src->handle;
}

void blob_copy_struct(BlobBuilder* b, const TypeRecord* type, const void* src, void* dst, const BlobEdit* edit) {
    memcpy(dst, src, type->size);
    for (u64 i = 0; i < type->field_count; i++) blob_copy_field(b, type, &type->fields[i], src, dst, edit);
}

void blob_copy_element(BlobBuilder* b, u32 element_kind, const TypeRecord* element_type, u32 element_size,
                       const void* src, void* dst, const BlobEdit* edit) {
    switch (element_kind) {
        case FIELD_TYPE_STRING:
            blob_copy_string(b, (const StringBlob*)src, (StringBlob*)dst, edit);
            break;
        case FIELD_TYPE_STRUCT:
            memcpy(dst, src, element_size);
            if (element_type) {
                for (u64 i = 0; i < element_type->field_count; i++)
                    blob_copy_field(b, element_type, &element_type->fields[i], src, dst, edit);
            }
            break;
        case FIELD_TYPE_ASSET_REF:
            blob_copy_asset_ref(b, (const BlobAssetRef*)src, (BlobAssetRef*)dst, edit);
            break;
        default:
            memcpy(dst, src, element_size);
            break;
    }
}

static const char* blob_edit_op_name(u32 op) {
    return op == BLOB_EDIT_OP_REMOVE ? "remove" : "swap";
}

void blob_copy_array(BlobBuilder* b, const FieldRecord* f, const BlobPtr* src, BlobPtr* dst, const BlobEdit* edit) {
    if (src->type_size && src->size % src->type_size != 0) blob_ptr_count_unaligned(src);
    const u32 n = src->size && src->type_size ? src->size / src->type_size : 0;
    b32 applies = edit && edit->target_array && edit->target_array == src;
    const u32 op = applies ? edit->op : 0xFFFFFFFFu;
    const u32 i = applies ? edit->index : 0;
    const u32 k = applies ? edit->index2 : 0;
    // Removing or swapping past the end would drop the last element or write a default
    // over a live one: such an edit changes nothing.
    if (applies && ((op == BLOB_EDIT_OP_REMOVE && i >= n) || (op == BLOB_EDIT_OP_SWAP && (i >= n || k >= n)))) {
        QV_ERROR("lib", BLOB_DEFAULTS_MSG_REBUILD_ARRAY_INDEX_OUT, blob_edit_op_name(op), i, k, f->name, n);
        applies = 0;
    }
    u32 m = n;
    if (applies) {
        if (op == BLOB_EDIT_OP_INSERT || op == BLOB_EDIT_OP_DUPLICATE) m = n + 1;
        if (op == BLOB_EDIT_OP_REMOVE) m = n ? n - 1 : 0;
    }
    const u32 ts = src->type_size;
    u8* elements = (u8*)blob_builder_alloc_array(b, dst, ts, blob_element_align(f->element_kind, f->element_type),
                                                 src->typehash, m);
    dst->typehash = src->typehash;
    const u8* from = n ? (const u8*)src + src->offset : nullptr;
    BlobDefaultText* text = applies ? edit->default_text : nullptr;
    for (u32 j = 0; j < m; j++) {
        u64 a = j;
        if (applies) {
            switch (op) {
                case BLOB_EDIT_OP_INSERT:
                    a = j < i ? j : (j == i ? 0xFFFFFFFFull : (u64)j - 1);
                    break;
                case BLOB_EDIT_OP_REMOVE:
                    a = j < i ? j : (u64)j + 1;
                    break;
                case BLOB_EDIT_OP_SWAP:
                    a = j == i ? k : (j == k ? i : j);
                    break;
                case BLOB_EDIT_OP_DUPLICATE:
                    a = j <= i ? j : (j == i + 1 ? i : (u64)j - 1);
                    break;
                default:
                    break;
            }
        }
        u8* to = elements + (u64)j * ts;
        if (a >= n) {
            blob_write_default_element(b, f->element_kind, f->element_type, ts, to, text);
        } else {
            blob_copy_element(b, f->element_kind, f->element_type, ts, from + a * ts, to, edit);
        }
    }
}

void blob_copy_field(BlobBuilder* b, const TypeRecord* parent, const FieldRecord* f, const void* src_record,
                     void* dst_record, const BlobEdit* edit) {
    const u8* s = (const u8*)src_record + f->offset;
    u8* d = (u8*)dst_record + f->offset;
    switch (f->type) {
        case FIELD_TYPE_STRING:
            if (!f->is_pointer) blob_copy_string(b, (const StringBlob*)(const void*)s, (StringBlob*)(void*)d, edit);
            break;
        case FIELD_TYPE_ARRAY:
            if (f->is_blob_array) blob_copy_array(b, f, (const BlobPtr*)(const void*)s, (BlobPtr*)(void*)d, edit);
            break;
        case FIELD_TYPE_FIXED_ARRAY: {
            const TypeRecord* et = f->element_type;
            // Strings and references hold offsets of their own: copied as elements, not as plain records.
            const b32 offsets = f->element_kind == FIELD_TYPE_STRING || f->element_kind == FIELD_TYPE_ASSET_REF;
            if (!et || (!offsets && et->field_count == 0)) break;
            u64 count = f->array_count;
            if (f->elements_offset != 0) {
                u32 stored;
                memcpy(&stored, s, sizeof(stored));
                if (stored < count) count = stored;
            }
            for (u64 i = 0; i < count; i++) {
                const u64 at = f->elements_offset + i * et->size;
                if (offsets) {
                    blob_copy_element(b, f->element_kind, et, et->size, s + at, d + at, edit);
                } else {
                    blob_copy_struct(b, et, s + at, d + at, edit);
                }
            }
            break;
        }
        case FIELD_TYPE_STRUCT:
            if (f->is_pointer) {
                // The source reaches its nested blob by address; the copy by a relative offset.
                const void* nested;
                memcpy(&nested, s, sizeof(nested));
                memset(d, 0, f->size);
                if (nested) {
                    const u64 n = blob_read_asset_size(nested);
                    void* p = blob_builder_alloc_rel(b, (i32*)(void*)d, (u32)n, 16);
                    memcpy(p, nested, n);
                }
                break;
            }
            if (f->element_type && f->element_type->field_count) blob_copy_struct(b, f->element_type, s, d, edit);
            break;
        case FIELD_TYPE_BLOB_HEADER:
            if (f->element_type && f->element_type->field_count) blob_copy_struct(b, f->element_type, s, d, edit);
            break;
        case FIELD_TYPE_UNION: {
            if (f->union_tag_field < 0 || !f->union_info || (u64)f->union_tag_field >= parent->field_count) break;
            i32 tag;
            memcpy(&tag, (const u8*)src_record + parent->fields[f->union_tag_field].offset, sizeof(tag));
            const UnionMember* m = &f->union_info->members[reflect_union_variant(f, tag)];
            if (m->kind == FIELD_TYPE_STRUCT && m->type && m->type->field_count) {
                blob_copy_struct(b, m->type, s, d, edit);
            } else if (m->kind == FIELD_TYPE_ASSET_REF) {
                blob_copy_asset_ref(b, (const BlobAssetRef*)(const void*)s, (BlobAssetRef*)(void*)d, edit);
            }
            break;
        }
        case FIELD_TYPE_ASSET_REF:
            blob_copy_asset_ref(b, (const BlobAssetRef*)(const void*)s, (BlobAssetRef*)(void*)d, edit);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Rebuild

static void* blob_rebuild(const TypeRecord* root, const void* source, const BlobEdit* edit, u64 first_block,
                          u32* out_size, Allocator* allocator) {
    if (out_size) *out_size = 0;
    if (!root || !source || !allocator) {
        QV_ERROR("lib", BLOB_DEFAULTS_MSG_REBUILD_NEEDS_ROOT_TYPE);
        return nullptr;
    }
    // The builder's scope is released before returning: the result must come from other memory.
    Arena* result_arena = allocator_get_arena(allocator);
    BlobBuilder bb;
    blob_builder_begin_with(&bb, first_block > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)first_block, result_arena);
    if (result_arena && bb.scope.arena == result_arena) {
        blob_builder_end(&bb);
        QV_ERROR("lib", BLOB_DEFAULTS_MSG_REBUILD_ALLOCATOR_S_ARENA);
        return nullptr;
    }
    void* dst = blob_builder_alloc(&bb, root->size, root->alignment);
    memcpy(dst, source, root->size);
    for (u64 i = 0; i < root->field_count; i++) blob_copy_field(&bb, root, &root->fields[i], source, dst, edit);
    if (blob_type_is_headed(root)) ((BlobAssetHeader*)dst)->asset_size = bb.size;
    void* data = nullptr;
    u32 size = 0;
    blob_builder_finish(&bb, allocator, &data, &size);
    if (out_size) *out_size = size;
    return data;
}

static u64 blob_source_size(const TypeRecord* root, const void* source) {
    if (!root || !source) return 0;
    return blob_type_is_headed(root) ? blob_read_asset_size(source) : root->size;
}

void* blob_rebuild_array_edit(const TypeRecord* root, const void* source, const BlobPtr* target, u32 op, u32 index,
                              u32 index2, const BlobDefaultText* default_text, u32* out_size, Allocator* allocator) {
    BlobDefaultText text = {};
    if (default_text && op == BLOB_EDIT_OP_INSERT) text = BlobDefaultText{default_text->chars, default_text->length, 0};
    BlobEdit edit = {};
    edit.target_array = target;
    edit.default_text = text.chars ? &text : nullptr;
    edit.op = op;
    edit.index = index;
    edit.index2 = index2;
    const u64 asset_size = blob_source_size(root, source);
    const u64 first = (op == BLOB_EDIT_OP_DUPLICATE ? 2 * asset_size : asset_size) + 4096;
    return blob_rebuild(root, source, &edit, first, out_size, allocator);
}

void* blob_rebuild_string(const TypeRecord* root, const void* source, const StringBlob* target, const char* new_text,
                          u32 new_length, u32* out_size, Allocator* allocator) {
    BlobEdit edit = {};
    edit.target_string = target;
    edit.new_text = new_text;
    edit.new_length = new_length;
    const u64 first = blob_source_size(root, source) + align_down(new_length, 4) + 4100;
    return blob_rebuild(root, source, &edit, first, out_size, allocator);
}
