// The text form of entity chunks and prefabs: a text document whose body is a sequence of
// entity blocks ("entity <id>", then "component", "override", "remove" and "remove_component"
// sections), its writer and its reader.
#include <string.h>

#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// Writing

template <typename T>
static const T* typed(const BlobPtr* p, const char* name, u32* count) {
    // The hash comes from the name and the size from T, so a caller must pass the name that
    // belongs to T. The result points into the blob; nothing is copied.
    const T* first = (const T*)blob_ptr_get(p, name, reflect_type_hash(name), (u32)sizeof(T));
    *count = blob_ptr_count(p);
    return first;
}

// The world's component under a stable type hash with a reflected type, or null.
static const TypeRecord* named_type(EcsWorld* w, u64 hash, u64* out_component) {
    // A hash above 32 bits is treated as unknown, since the cast would otherwise turn it into a
    // different hash. The component id is given back even when the type has no reflection, which
    // the remove_component writer relies on.
    const u64 c = hash <= 0xFFFFFFFFull ? ecs_component_find_by_hash(w, (u32)hash) : 0;
    *out_component = c;
    return c ? ecs_component_reflect(w, c) : nullptr;
}

// A stored row holds blob arrays where its type has DynArrays and blob offsets where it holds
// owned blobs; the text writer reads the live form, so such rows are viewed through a copy whose
// arrays and pointers address the stored data.
// dst is a copy of the stored value at src (inside the blob, where its offsets are measured from).
static void live_view(const TypeRecord* t, u8* dst, const u8* src, Allocator* a, u32 depth) {
    if (!t || depth > 32) return;
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        // dst already holds the stored bytes, so just the fields whose stored and live forms
        // differ are rewritten below; plain values stay as they were copied.
        u8* p = dst + f->offset;
        const u8* q = src + f->offset;
        const TypeRecord* et = f->element_type;
        if (f->type == FIELD_TYPE_ARRAY && f->is_dyn_array) {
            const BlobPtr* stored = (const BlobPtr*)q;
            DynArray<u8> d = {};
            const u32 esize = et ? et->size : 0;
            // The stored size is in bytes: 48 bytes of 16-byte elements make n = 3. An empty
            // array, or one with no element type, becomes an empty DynArray.
            const u32 n = esize && stored->size ? stored->size / esize : 0;
            if (n) {
                // The offset counts from the address of the stored BlobPtr itself. It therefore
                // has to be read through src in the blob; the same bytes in the copy would lead to
                // a wrong address.
                const u8* elements = (const u8*)stored + stored->offset;
                d.items = (u8*)a->alloc(a->user, (u64)n * esize, 16, 0);
                memcpy(d.items, elements, (u64)n * esize);
                // The flat copy is enough for plain elements. Elements that own storage are
                // converted one at a time, again with their source in the blob so that their own
                // offsets resolve.
                if (scene_type_owns_storage(et))
                    for (u32 k = 0; k < n; ++k)
                        live_view(et, d.items + (u64)k * esize, elements + (u64)k * esize, a, depth + 1);
            }
            d.length = d.capacity = n;
            memcpy(p, &d, sizeof d);
        } else if (f->type == FIELD_TYPE_STRUCT && f->is_pointer) {
            // An owned blob is stored as a signed offset from the field's own address, with 0 for
            // null. The live pointer leads straight into the stored data, so the view is usable
            // only while the blob stays in place.
            i32 rel;
            memcpy(&rel, q, sizeof rel);
            const u8* target = rel ? q + rel : nullptr;
            memcpy(p, &target, sizeof target);
        } else if (f->type == FIELD_TYPE_STRUCT) {
            live_view(et, p, q, a, depth + 1);
        } else if (f->type == FIELD_TYPE_FIXED_ARRAY && et && et->size && scene_type_owns_storage(et)) {
            // Elements start elements_offset bytes into the field: with an offset of 8 and 24-byte
            // elements, element 2 is at 8 + 48 = 56. Arrays of plain elements need no work, as the
            // copy already has them.
            for (u64 k = 0; k < f->array_count; ++k) {
                const u64 at = f->elements_offset + k * et->size;
                live_view(et, p + at, q + at, a, depth + 1);
            }
        }
    }
}

static void write_row_fields(StringBuilder* sb, const TypeRecord* t, const u8* row, u32 size, const PrefabFieldSpan* spans,
                             u32 span_count, b32 overlap) {
    const u8* view = row;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    // Rows of types without owned storage are read in place. For the others the copy and its
    // arrays live in scratch memory, so the text must be written before the scratch scope ends.
    if (scene_type_owns_storage(t)) {
        u8* copy = (u8*)scratch.allocator.alloc(scratch.allocator.user, size, 16, 0);
        memcpy(copy, row, size);
        live_view(t, copy, row, &scratch.allocator, 0);
        view = copy;
    }
    // An override row is full size, but its spans say which bytes count, so they select the fields
    // that are written. A component row has all its fields written.
    if (overlap) qvtext_write_overlapping(sb, t, view, 1, spans, span_count);
    else qvtext_write_fields(sb, t, view, 1);
    tctx_temp_end(&scratch.temp);
}

void scene_text_write_entity(StringBuilder* sb, const EntityBlobAsset* e, EcsWorld* w) {
    sb_formatf(sb, "entity %\n", e->stable_id);
    u32 n = 0;
    const SceneComponentBlob* comps = typed<SceneComponentBlob>(&e->components, "SceneComponentBlob", &n);
    for (u32 i = 0; i < n; ++i) {
        u64 c = 0;
        const TypeRecord* t = named_type(w, comps[i].stable_type_hash, &c);
        u32 bytes = 0;
        const u8* row = typed<u8>(&comps[i].data, "u8", &bytes);
        // A row is written when its type is known and its size equals the component's size in this
        // world. The fields are read at the offsets in t, which would not fit a row of another
        // size. Skipped rows leave no section line behind.
        if (!t || bytes != ecs_component_size(w, c) || !row) continue;
        sb_formatf(sb, "\ncomponent %\n", t->name);
        write_row_fields(sb, t, row, bytes, nullptr, 0, 0);
    }
    const PrefabOverrideBlob* overrides = typed<PrefabOverrideBlob>(&e->overrides, "PrefabOverrideBlob", &n);
    for (u32 i = 0; i < n; ++i) {
        u64 c = 0;
        const TypeRecord* t = named_type(w, overrides[i].component_hash, &c);
        u32 bytes = 0, span_count = 0;
        const u8* row = typed<u8>(&overrides[i].row, "u8", &bytes);
        const PrefabFieldSpan* spans = typed<PrefabFieldSpan>(&overrides[i].spans, "PrefabFieldSpan", &span_count);
        if (!t || bytes != ecs_component_size(w, c) || !row) continue;
        sb_formatf(sb, "\noverride % %\n", overrides[i].target_sid, t->name);
        write_row_fields(sb, t, row, bytes, spans, span_count, 1);
    }
    const u64* removed = typed<u64>(&e->removed, "u64", &n);
    for (u32 i = 0; i < n; ++i) sb_formatf(sb, "\nremove %\n", removed[i]);
    const PrefabRemovedComponent* gone = typed<PrefabRemovedComponent>(&e->removed_components, "PrefabRemovedComponent", &n);
    for (u32 i = 0; i < n; ++i) {
        u64 c = 0;
        const TypeRecord* t = named_type(w, gone[i].component_hash, &c);
        // No fields follow this line, so a component without reflection can still be named through
        // its component info. One that the world does not know is left out.
        if (!c) continue;
        sb_formatf(sb, "\nremove_component % %\n", gone[i].target_sid, t ? t->name : ecs_component_info(w, c)->name);
    }
}

// The header is a type line, a version line and "---", after which the entity blocks follow with a
// blank line between them.
void scene_text_write_chunk(StringBuilder* sb, const EntityChunkText* chunk, EcsWorld* w, u32 version,
                            const char* type_name) {
    sb_formatf(sb, "type %\n", type_name);
    sb_formatf(sb, "version %\n", version);
    sb_push_cstr(sb, "---\n");
    u32 n = 0;
    const EntityBlobAsset* entities = typed<EntityBlobAsset>(&chunk->entities, "EntityBlobAsset", &n);
    for (u32 i = 0; i < n; ++i) {
        if (i) sb_push_char(sb, '\n');
        scene_text_write_entity(sb, &entities[i], w);
    }
}

// ---------------------------------------------------------------------------
// Reading

static b32 word_is(String s, const char* word, u32 n) { return s.len == n && memcmp(s.value, word, n) == 0; }

// The decimal value of the digits of a token, other characters skipped.
static u64 token_digits(String s) {
    // A token such as "#42," gives 42, and one without digits gives 0, so callers cannot tell a
    // missing number from a zero.
    u64 v = 0;
    for (u32 i = 0; i < s.len; ++i)
        if (s.value[i] >= '0' && s.value[i] <= '9') v = v * 10 + (u64)(s.value[i] - '0');
    return v;
}

// SCENE_TEXT_FIELD is also the answer for blank lines and for anything that does not start with a
// keyword.
enum SceneTextLine : u32 {
    SCENE_TEXT_FIELD,
    SCENE_TEXT_ENTITY,
    SCENE_TEXT_COMPONENT,
    SCENE_TEXT_OVERRIDE,
    SCENE_TEXT_REMOVE,
    SCENE_TEXT_REMOVE_COMPONENT,
};

// Words are separated by spaces and tabs only (the text documents' word tokenizer).
static inline b32 word_gap(char c) { return c == ' ' || c == '\t'; }

// The next word of line from *at (which moves past it); 0 at the end of the line.
static inline b32 next_word(String line, u32* at, String* out) {
    // The word is a view into the line, not a copy, and *out is written just when a word is found.
    // Trailing gaps are consumed even when the result is 0.
    u32 i = *at;
    while (i < line.len && word_gap(line.value[i])) ++i;
    const u32 start = i;
    while (i < line.len && !word_gap(line.value[i])) ++i;
    *at = i;
    if (i == start) return 0;
    *out = String{line.value + start, i - start};
    return 1;
}

// The kind of a line, read from its first word; *at is left past that word. A "component" line
// is one wherever it stands; other keywords count only at the first column.
static u32 line_kind(String line, u32* at) {
    String first;
    *at = 0;
    if (!next_word(line, at, &first)) return SCENE_TEXT_FIELD;
    if (word_is(first, "component", 9)) return SCENE_TEXT_COMPONENT;
    // Indentation keeps a field named like a keyword, such as "  remove", from opening a section.
    // Index 0 exists here because a word was found in the line.
    if (word_gap(line.value[0])) return SCENE_TEXT_FIELD;
    // The length picks the candidates first, so "remove" and "remove_component" cannot be taken
    // for one another.
    switch (first.len) {
        case 6:
            if (word_is(first, "entity", 6)) return SCENE_TEXT_ENTITY;
            if (word_is(first, "remove", 6)) return SCENE_TEXT_REMOVE;
            break;
        case 8:
            if (word_is(first, "override", 8)) return SCENE_TEXT_OVERRIDE;
            break;
        case 16:
            if (word_is(first, "remove_component", 16)) return SCENE_TEXT_REMOVE_COMPONENT;
            break;
        default:
            break;
    }
    return SCENE_TEXT_FIELD;
}

// The kind of a line and, for keyword lines, its words after the first (up to two).
static u32 classify(String line, String* a, String* b) {
    u32 at = 0;
    const u32 kind = line_kind(line, &at);
    *a = *b = String{};
    // Words that are missing stay empty, and the section readers test for that. A field line
    // leaves both empty.
    if (kind != SCENE_TEXT_FIELD && next_word(line, &at, a)) next_word(line, &at, b);
    return kind;
}

static const TypeRecord* type_by_word(String word) {
    // The word is a slice of the text with no terminator, so it is copied into a buffer for the
    // lookup by name. Until the type table is finalized no type is found, and sections that need
    // one are passed over.
    String64Bytes name;
    qvtext_copy_word(word, &name);
    return type_table_is_finalized() ? type_table_get(name.value) : nullptr;
}

// Sorts spans by offset (equal offsets keep their order) and merges ranges that touch or overlap.
u32 scene_spans_merge(PrefabFieldSpan* spans, u32 count) {
    // An insertion sort; the strict comparison is what keeps equal offsets in order.
    for (u32 i = 1; i < count; ++i) {
        const PrefabFieldSpan v = spans[i];
        u32 j = i;
        while (j && spans[j - 1].offset > v.offset) {
            spans[j] = spans[j - 1];
            --j;
        }
        spans[j] = v;
    }
    u32 out = 0;
    for (u32 i = 0; i < count; ++i) {
        // Given as {offset, size}, the spans {0,4}, {4,4}, {12,4} become {0,8}, {12,4}: the second
        // starts where the first ends, the third leaves a gap.
        if (out && spans[i].offset <= spans[out - 1].offset + spans[out - 1].size) {
            const u32 end = spans[i].offset + spans[i].size;
            // The end moves only forward, so a span inside an earlier one changes nothing: {4,4}
            // after {0,16} ends at 8, short of 16.
            if (end > spans[out - 1].offset + spans[out - 1].size) spans[out - 1].size = end - spans[out - 1].offset;
        } else {
            // Merging works in place, because out is never ahead of i. Entries past the returned
            // count are leftovers.
            spans[out++] = spans[i];
        }
    }
    return out;
}

// A component line naming type_word: the record gets the type's hash and size and a zeroed row,
// which the field lines that follow fill. Null (the record untouched) for an unknown type.
static const TypeRecord* read_component(QvtextLines* lines, BlobBuilder* bb, String type_word, SceneComponentBlob* c,
                                        b32* error) {
    // The type is resolved before anything is written or allocated, which is how the record stays
    // untouched for an unknown type.
    const TypeRecord* t = type_word.len ? type_by_word(type_word) : nullptr;
    if (!t) return nullptr;
    c->stable_type_hash = reflect_type_hash(t->name);
    c->data_size = t->size;
    u8* row = (u8*)blob_builder_alloc_array(bb, &c->data, 1, 16, reflect_type_hash("u8"), t->size);
    // This moves the shared cursor through the component's field lines. A failure shows up in
    // *error, not in the return value, so callers must test both.
    qvtext_parse_body(lines, t, row, bb, nullptr, error);
    return t;
}

struct EntityTextCounts {
    u32 components, overrides, removed, removed_components;
};

// The section lines from the cursor up to the next entity line (the cursor is left alone).
static EntityTextCounts count_sections(const QvtextLines* at) {
    // Working on a copy leaves the caller's cursor in place. The counts are upper limits, since a
    // section may turn out to have an unknown type or lack a word it needs.
    QvtextLines lines = *at;
    EntityTextCounts n = {};
    String line;
    while (qvtext_next_line(&lines, &line)) {
        u32 after = 0;
        const u32 kind = line_kind(line, &after);
        if (kind == SCENE_TEXT_ENTITY) break;
        n.components += kind == SCENE_TEXT_COMPONENT;
        n.overrides += kind == SCENE_TEXT_OVERRIDE;
        n.removed += kind == SCENE_TEXT_REMOVE;
        n.removed_components += kind == SCENE_TEXT_REMOVE_COMPONENT;
    }
    return n;
}

// An override line's record: target, type and the row its field lines set, with the byte ranges
// they set merged into spans. Null (nothing taken) without a target or a known type.
static b32 read_override(QvtextLines* lines, BlobBuilder* bb, String target, String type_word, PrefabOverrideBlob* o,
                         b32* error) {
    const TypeRecord* t = target.len && type_word.len ? type_by_word(type_word) : nullptr;
    if (!t) return 0;
    o->target_sid = token_digits(target);
    o->component_hash = reflect_type_hash(t->name);
    o->data_size = t->size;
    u8* row = (u8*)blob_builder_alloc_array(bb, &o->row, 1, 16, reflect_type_hash("u8"), t->size);
    ScratchScope scratch;
    // The builder's arena is passed in because the builder goes on allocating while the scratch
    // scope is open; the two must not share memory that the scope's end gives back.
    tctx_scratch_begin(&scratch, bb->scope.arena);
    FieldSpanList spans = {};
    spans.allocator = &scratch.allocator;
    qvtext_parse_body(lines, t, row, bb, &spans, error);
    // Merging comes before the allocation so that the blob array gets its exact length. The list
    // itself is in scratch memory and has to be copied out before the scope ends.
    const u32 kept = scene_spans_merge(spans.spans, spans.count);
    PrefabFieldSpan* out = (PrefabFieldSpan*)blob_builder_alloc_array(bb, &o->spans, sizeof(PrefabFieldSpan), 4,
                                                                      reflect_type_hash("PrefabFieldSpan"), kept);
    if (kept) memcpy(out, spans.spans, sizeof(PrefabFieldSpan) * kept);
    tctx_temp_end(&scratch.temp);
    return 1;
}

// The cursor must stand just after the entity line, whose id the caller has already stored.
// Reading stops at the next entity line or the end of the text. A result of 0 means a body failed
// to parse.
b32 entity_text_parse_entity(QvtextLines* lines, EntityBlobAsset* e, BlobBuilder* bb) {
    // The arrays are allocated in full before they are filled, so the sections have to be counted
    // ahead of reading them.
    const EntityTextCounts n = count_sections(lines);
    SceneComponentBlob* comps = (SceneComponentBlob*)blob_builder_alloc_array(
        bb, &e->components, sizeof(SceneComponentBlob), 8, reflect_type_hash("SceneComponentBlob"), n.components);
    PrefabOverrideBlob* overrides = (PrefabOverrideBlob*)blob_builder_alloc_array(
        bb, &e->overrides, sizeof(PrefabOverrideBlob), 8, reflect_type_hash("PrefabOverrideBlob"), n.overrides);
    u64* removed = (u64*)blob_builder_alloc_array(bb, &e->removed, 8, 8, reflect_type_hash("u64"), n.removed);
    PrefabRemovedComponent* gone = (PrefabRemovedComponent*)blob_builder_alloc_array(
        bb, &e->removed_components, sizeof(PrefabRemovedComponent), 8, reflect_type_hash("PrefabRemovedComponent"),
        n.removed_components);
    EntityTextCounts got = {};
    b32 error = 0;
    for (;;) {
        // The place before each line is remembered so that an entity line can be handed back to
        // the caller. Position and line number are restored together to stay in step.
        const u32 position = lines->position, line_number = lines->line_number;
        String line, a, b;
        if (!qvtext_next_line(lines, &line)) break;
        const u32 kind = classify(line, &a, &b);
        if (kind == SCENE_TEXT_ENTITY) {
            lines->position = position;
            lines->line_number = line_number;
            break;
        }
        if (kind == SCENE_TEXT_COMPONENT) {
            // The index moves on just for an accepted component, so the next one reuses the slot
            // of a rejected one. The field lines of a rejected section come through this loop as
            // plain fields and are ignored.
            if (got.components < n.components && read_component(lines, bb, a, &comps[got.components], &error))
                ++got.components;
        } else if (kind == SCENE_TEXT_OVERRIDE) {
            if (got.overrides < n.overrides && read_override(lines, bb, a, b, &overrides[got.overrides], &error))
                ++got.overrides;
        } else if (kind == SCENE_TEXT_REMOVE) {
            if (a.len && got.removed < n.removed) removed[got.removed++] = token_digits(a);
        } else if (kind == SCENE_TEXT_REMOVE_COMPONENT) {
            // The type is not looked up here: the hash is taken from the name as written, so
            // removing a component of an unknown type is kept.
            if (a.len && b.len && got.removed_components < n.removed_components) {
                String64Bytes name;
                qvtext_copy_word(b, &name);
                PrefabRemovedComponent* g = &gone[got.removed_components++];
                g->target_sid = token_digits(a);
                g->component_hash = reflect_type_hash(name.value);
            }
        }
        if (error) return 0;
    }
    // The arrays keep only the sections accepted.
    e->components.size = got.components * (u32)sizeof(SceneComponentBlob);
    e->overrides.size = got.overrides * (u32)sizeof(PrefabOverrideBlob);
    e->removed.size = got.removed * 8u;
    e->removed_components.size = got.removed_components * (u32)sizeof(PrefabRemovedComponent);
    return 1;
}

// Both outputs can be set even when the result is 0, so the result has to be tested before they
// are used. The root is allocated ahead of everything else this function puts in the builder.
b32 entity_text_parse(const char* text, u32 length, EntityChunkText** out_root, u32* out_version, BlobBuilder* bb) {
    if (out_version) *out_version = 0;
    EntityChunkText* root = (EntityChunkText*)blob_builder_alloc(bb, sizeof(EntityChunkText), 8);
    if (out_root) *out_root = root;
    QvtextLines lines;
    qvtext_lines_init(&lines, text, length);
    if (!qvtext_read_header(&lines, out_version)) return 0;
    u32 entity_count = 0;
    String line;
    {
        // A first run over a copy of the cursor counts the entity lines, to size the array; the
        // real cursor then starts again just after the header.
        QvtextLines scan = lines;
        while (qvtext_next_line(&scan, &line)) {
            u32 after = 0;
            entity_count += line_kind(line, &after) == SCENE_TEXT_ENTITY;
        }
    }
    EntityBlobAsset* entities = (EntityBlobAsset*)blob_builder_alloc_array(
        bb, &root->entities, sizeof(EntityBlobAsset), 8, reflect_type_hash("EntityBlobAsset"), entity_count);
    // A field section may take in a line that reads as an entity line; such an entity is not
    // read and its record stays zero.
    for (u32 k = 0; k < entity_count && qvtext_next_line(&lines, &line);) {
        String a, b;
        // Lines ahead of the first entity line are skipped. k moves on just for an entity that is
        // really read, so the records fill from the front without gaps.
        if (classify(line, &a, &b) != SCENE_TEXT_ENTITY) continue;
        EntityBlobAsset* e = &entities[k++];
        e->stable_id = token_digits(a);
        if (!entity_text_parse_entity(&lines, e, bb)) return 0;
    }
    return 1;
}

// On success the caller owns the returned block, which came from its allocator. On a parse error
// or a failed allocation the result is null and the size stays 0, though the version may already
// have been read.
void* scene_text_read_chunk(const char* text, u32 length, Allocator* allocator, u32* out_size, u32* out_version) {
    if (out_size) *out_size = 0;
    if (out_version) *out_version = 0;
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, nullptr);
    EntityChunkText* root = nullptr;
    void* out = nullptr;
    if (entity_text_parse(text, length, &root, out_version, &bb)) {
        // The header is filled once parsing is over, when bb.size is final, and before the
        // builder's contents are written to out.
        root->header.magic = BLOB_ASSET_MAGIC;
        root->header.asset_size = bb.size;
        root->header.asset_type_hash = reflect_type_hash("EntityChunkText");
        root->header.version = BLOB_ASSET_VERSION;
        out = allocator->alloc(allocator->user, bb.size, 16, 1);
        if (out) {
            blob_builder_finish_into(&bb, out);
            // root still points into the builder's memory, so it is read before blob_builder_end.
            if (out_size) *out_size = root->header.asset_size;
        }
    }
    blob_builder_end(&bb);
    return out;
}

// This form holds one entity without an entity line: its id comes from a "stable_id" line, and of
// the section kinds just components are read.
b32 entity_text_parse_single(const char* text, u32 length, EntityBlobAsset** out_root, u32* out_version,
                             BlobBuilder* bb, const TypeRecord** out_types, u32* out_count) {
    if (out_version) *out_version = 0;
    if (out_count) *out_count = 0;
    EntityBlobAsset* root = (EntityBlobAsset*)blob_builder_alloc(bb, sizeof(EntityBlobAsset), 8);
    if (out_root) *out_root = root;
    QvtextLines lines;
    qvtext_lines_init(&lines, text, length);
    if (!qvtext_read_header(&lines, out_version)) return 0;
    String line, a, b;
    u32 count = 0;
    {
        QvtextLines scan = lines;
        while (qvtext_next_line(&scan, &line)) {
            u32 at = 0;
            if (line_kind(line, &at) == SCENE_TEXT_COMPONENT) {
                ++count;
                continue;
            }
            String first;
            at = 0;
            // The scan covers the whole text, so if several lines start with stable_id the last
            // one counts. One without a value sets the id to 0.
            if (next_word(line, &at, &first) && word_is(first, "stable_id", 9))
                root->stable_id = next_word(line, &at, &first) ? token_digits(first) : 0;
        }
    }
    // A text without components is valid; the root then carries its id and no component array.
    if (!count) return 1;
    SceneComponentBlob* comps = (SceneComponentBlob*)blob_builder_alloc_array(
        bb, &root->components, sizeof(SceneComponentBlob), 8, reflect_type_hash("SceneComponentBlob"), count);
    u32 got = 0;
    b32 error = 0;
    while (got < count && qvtext_next_line(&lines, &line)) {
        if (classify(line, &a, &b) != SCENE_TEXT_COMPONENT) continue;
        const TypeRecord* t = read_component(&lines, bb, a, &comps[got], &error);
        if (error) return 0;
        if (!t) continue;
        // out_types runs parallel to the component records but stops at ENTITY_TEXT_MAX_TYPES
        // entries. Later components are still stored and counted, so a caller must limit its reads
        // of out_types to that number.
        if (out_types && got < ENTITY_TEXT_MAX_TYPES) out_types[got] = t;
        ++got;
    }
    root->components.size = got * (u32)sizeof(SceneComponentBlob);
    if (out_count) *out_count = got;
    return 1;
}
