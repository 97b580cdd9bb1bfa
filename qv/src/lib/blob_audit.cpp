// Blob audit: a reflection walk that turns every region a blob references into
// a span of the memory audit, whose pads then show overruns.
#include "qv/src/lib/blob_audit.h"

#include <string.h>

#include "qv/src/lib/blob_asset.h"

// Messages (exact texts).
#define BLOB_AUDIT_MSG_SPAN_LEAVES_BLOB_OFFSET "blob audit: span at %+% leaves the % blob -- offset not relocated?"
#define BLOB_AUDIT_MSG_MEM_HAS_NO_PADS \
    "mem audit: % has no pads -- cooked by a build without QV_MEM_AUDIT. Delete cooked/ and re-cook, or " \
    "blob auditing verifies nothing. (reported once)"

// The header's record, from the library's generated table.
extern const TypeRecord reflect_type_BlobAssetHeader;

namespace {

// Bounds and output passed down the recursion. audit_span tests pointers against start and size,
// and stores spans as offsets from start.
struct BlobAuditWalk {
    MemAuditSpans* spans;
    const u8* start;
    u32 size;
};

// Process-wide and never cleared: the warning is worth one line per run.
b32 blob_audit_no_pads_reported = 0;

// Adds the span [p, p + n) when it lies inside the blob; 1 when added.
b32 audit_span(BlobAuditWalk* w, const u8* p, u64 n) {
    // A null or empty region adds no span and is not reported.
    if (!p || n == 0) return 0;
    // The p >= start test must come first: a negative difference cast to u64 would turn into a
    // huge number. An end equal to size still fits: in a 256-byte blob, 16 bytes at 240 pass,
    // while 20 bytes there reach 260 and are reported.
    if (p >= w->start && (u64)(p - w->start) + n <= w->size) {
        mem_audit_spans_add_plain(w->spans, (u64)(p - w->start), n, nullptr, 0);
        return 1;
    }
    // Signed, so a target in front of the blob is printed as a negative offset.
    const i64 offset = (i64)((intptr_t)p - (intptr_t)w->start);
    QV_WARN("lib", BLOB_AUDIT_MSG_SPAN_LEAVES_BLOB_OFFSET, offset, fmt_bytes(n), fmt_bytes(w->size));
    return 0;
}

// The offset counts from the StringBlob itself, and 0 means no string. The span covers the
// characters plus terminator rounded up to 4, the same amount blob_builder_push_string reserves:
// len 5 gives 8 bytes, len 3 gives 4.
void audit_string(BlobAuditWalk* w, const u8* at) {
    StringBlob s;
    memcpy(&s, at, sizeof(s));
    if (s.offset != 0) audit_span(w, at + s.offset, align_up_unchecked((u64)s.len + 1, 4));
}

void audit_record(BlobAuditWalk* w, const TypeRecord* type, const u8* r);

// Records the whole array as one span, then walks the elements only for kinds that can hold
// further references. The offset counts from the BlobPtr's own address.
void audit_blob_array(BlobAuditWalk* w, const FieldRecord* f, const u8* at) {
    BlobPtr p;
    memcpy(&p, at, sizeof(p));
    if (p.type_size == 0 || p.size == 0 || p.offset == 0) return;
    const u8* elements = at + p.offset;
    // Elements that lie outside the blob are reported, not read.
    const b32 inside = audit_span(w, elements, p.size);
    if (p.size % p.type_size != 0) blob_ptr_count_unaligned(&p);
    if (!inside) return;
    // Rounds down, so a partial last element is not walked: size 40 with type_size 12 visits 3
    // elements and leaves the last 4 bytes to the array span.
    const u32 count = p.size / p.type_size;
    for (u32 i = 0; i < count; i++) {
        const u8* e = elements + (u64)i * p.type_size;
        switch (f->element_kind) {
            case FIELD_TYPE_STRING:
            case FIELD_TYPE_ASSET_REF:
                audit_string(w, e);
                break;
            case FIELD_TYPE_STRUCT:
                if (f->element_type) audit_record(w, f->element_type, e);
                break;
            default:
                break;
        }
    }
}

// r is the start of the owner record and f one of its fields. owner is needed only for unions,
// whose tag sits in a sibling field.
void audit_field(BlobAuditWalk* w, const TypeRecord* owner, const FieldRecord* f, const u8* r) {
    const u8* at = r + f->offset;
    switch (f->type) {
        case FIELD_TYPE_STRING:
            if (!f->is_pointer) audit_string(w, at);
            break;
        case FIELD_TYPE_ARRAY:
            if (f->is_blob_array) audit_blob_array(w, f, at);
            break;
        case FIELD_TYPE_FIXED_ARRAY: {
            const TypeRecord* et = f->element_type;
            if (!et || et->field_count == 0) break;
            u64 count = f->array_count;
            // A non-zero elements_offset means the field starts with a u32 count of elements in
            // use. It can only lower the walk: with array_count 8, a stored 3 walks 3 elements and
            // a stored 20 walks 8. No span is added, because the elements lie inside the enclosing
            // record.
            if (f->elements_offset != 0) {
                u32 stored;
                memcpy(&stored, at, sizeof(stored));
                if (stored < count) count = stored;
            }
            for (u64 i = 0; i < count; i++) audit_record(w, et, at + f->elements_offset + i * et->size);
            break;
        }
        case FIELD_TYPE_STRUCT:
            // A pointer field holds an i32 offset from itself to a nested blob. That blob becomes
            // one span of its own asset_size, and its contents are not walked.
            if (f->is_pointer) {
                i32 offset;
                memcpy(&offset, at, sizeof(offset));
                if (offset == 0) break;
                const u8* nested = at + offset;
                // A nested header outside the blob is skipped without a report.
                if (nested < w->start || (u64)(nested - w->start) + sizeof(BlobAssetHeader) > w->size) break;
                // Readable only because the check above placed the entire nested header inside the
                // blob.
                u64 nested_size;
                memcpy(&nested_size, nested + offsetof(BlobAssetHeader, asset_size), sizeof(nested_size));
                audit_span(w, nested, nested_size);
                break;
            }
            if (f->element_type && f->element_type->field_count) audit_record(w, f->element_type, at);
            break;
        case FIELD_TYPE_ASSET_REF:
            audit_string(w, at + offsetof(BlobAssetRef, path));
            break;
        case FIELD_TYPE_BLOB_HEADER:
            audit_record(w, f->element_type ? f->element_type : &reflect_type_BlobAssetHeader, at);
            break;
        case FIELD_TYPE_UNION: {
            if (!f->union_info || f->union_tag_field < 0 || (u64)f->union_tag_field >= owner->field_count) break;
            i32 tag;
            // The tag is read relative to the record r, not to the union, and picks the one member
            // whose references are followed.
            memcpy(&tag, r + owner->fields[f->union_tag_field].offset, sizeof(tag));
            const UnionMember* m = &f->union_info->members[reflect_union_variant(f, tag)];
            if (m->kind == FIELD_TYPE_ASSET_REF) {
                audit_string(w, at + offsetof(BlobAssetRef, path));
            } else if (m->kind == FIELD_TYPE_STRUCT && m->type && m->type->field_count) {
                audit_record(w, m->type, at);
            }
            break;
        }
        default:
            break;
    }
}

// Adds no span for the record itself, so the caller must have covered it: the root through
// blob_audit, array elements through the array's span, inline structs through their parent.
void audit_record(BlobAuditWalk* w, const TypeRecord* type, const u8* r) {
    for (u64 i = 0; i < type->field_count; i++) audit_field(w, type, &type->fields[i], r);
}

}  // namespace

u32 blob_audit(const TypeRecord* root, const void* blob, const char* name, Allocator* allocator,
               MemAuditStats* stats) {
    // Cleared before the early returns, so a caller reads zeros rather than old numbers when
    // nothing was checked.
    if (stats) memset(stats, 0, sizeof(*stats));
    if (!root || !blob || !allocator) return 0;
    if (!name) name = "blob";
    BlobAssetHeader header;
    memcpy(&header, blob, sizeof(header));
    if ((header.flags & BLOB_ASSET_FLAG_AUDIT_PADS) == 0) {
        if (!blob_audit_no_pads_reported) {
            QV_WARN("lib", BLOB_AUDIT_MSG_MEM_HAS_NO_PADS, name);
            blob_audit_no_pads_reported = 1;
        }
        return 0;
    }
    if (header.asset_size == 0) return 0;
    BlobAuditWalk w;
    w.start = (const u8*)blob;
    w.size = (u32)header.asset_size;
    w.spans = mem_audit_spans_create((void*)blob, w.size, name, allocator);
    if (!w.spans) return 0;
    // The root record needs its own span here, since audit_record adds only what the record refers
    // to.
    audit_span(&w, w.start, root->size);
    audit_record(&w, root, w.start);
    const u32 bad = mem_audit_spans_check(w.spans, stats);
    mem_audit_spans_destroy(w.spans);
    return bad;
}
