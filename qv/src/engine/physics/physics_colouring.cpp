/*
 * Colours constraints greedily in stream order: each record takes a colour whose bitset shows its
 * bodies as unused, marks them there, and falls into the overflow set when no colour is left. A
 * pass gathers references and a count per colour, and a counting sort then groups them by colour.
 * Contacts go first and may keep the colour already in their record; joints follow in a second
 * pass with fresh bitsets. Records without the live flag are skipped in both.
 */
#include "qv/src/engine/physics/physics_colouring.h"

#include <string.h>

#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/lib/memory.h"

namespace {

// One row of stride words per colour and one bit per body. With stride 2, body 70 in colour 3 is
// word 3 * 2 + 1 = 7, bit 6. The overflow set has no row, so it must never be used as an index
// here.
struct Bitsets {
    u64* words;  // PHYSICS_COLOUR_COUNT * stride
    i32 stride;
};

inline b32 bit_clear(const Bitsets* b, i32 colour, i32 body) {
    return body < 0 || !(b->words[colour * b->stride + (body >> 6)] & ((u64)1 << (body & 63)));
}

inline void bit_set(Bitsets* b, i32 colour, i32 body) {
    if (body >= 0) b->words[colour * b->stride + (body >> 6)] |= (u64)1 << (body & 63);
}

// Scratch of one pass: references and colours in visit order, a count per colour.
struct Pass {
    Bitsets bits;
    PhysicsConstraintRef* refs;
    u8* colours;
    i32 count;
    i32 per_colour[PHYSICS_COLOUR_OVERFLOW + 1];
};

// The words are read before they are first written, so they must start at zero, while refs and
// colours are filled before use. capacity has to cover every record the pass will add, because
// pass_add does not check it.
void pass_begin(Pass* p, i32 bodies, i32 capacity, Allocator* a) {
    memset(p, 0, sizeof(*p));
    // Rounds up to whole words and keeps at least one: 100 bodies give 163 / 64 = 2, 64 give 1 and
    // 0 gives 1.
    p->bits.stride = (bodies > 0 ? bodies + 63 : 64) / 64;
    p->bits.words = (u64*)a->alloc(a->user, (u64)PHYSICS_COLOUR_COUNT * (u64)p->bits.stride * sizeof(u64), 16, 1);
    p->refs = (PhysicsConstraintRef*)a->alloc(a->user, (u64)capacity * sizeof(PhysicsConstraintRef), 16, 0);
    p->colours = (u8*)a->alloc(a->user, (u64)capacity, 16, 0);
}

void pass_add(Pass* p, const PairStreamIter* it, i32 colour) {
    p->refs[p->count] = PhysicsConstraintRef{it->stream, it->list, 0, it->record};
    p->colours[p->count] = (u8)colour;
    p->count += 1;
    p->per_colour[colour] += 1;
}

// Starts from the counts, then a stable scatter into a fresh array.
PhysicsConstraintRef* pass_finish(const Pass* p, i32 starts[13], Allocator* a) {
    starts[0] = 0;
    // Running sums turn counts into ranges: counts 2, 0, 1 give starts 0, 2, 2, 3, so an empty
    // colour has equal start and end. This comes before the early return, so the starts are valid
    // without any record.
    for (i32 c = 0; c <= PHYSICS_COLOUR_OVERFLOW; ++c) starts[c + 1] = starts[c] + p->per_colour[c];
    if (p->count == 0) return nullptr;
    PhysicsConstraintRef* out =
        (PhysicsConstraintRef*)a->alloc(a->user, (u64)p->count * sizeof(PhysicsConstraintRef), 16, 0);
    i32 cursor[PHYSICS_COLOUR_OVERFLOW + 1];
    memcpy(cursor, starts, sizeof(cursor));
    // Each colour has its own write cursor, and walking in visit order keeps the stream order
    // within a colour.
    for (i32 i = 0; i < p->count; ++i) out[cursor[p->colours[i]]++] = p->refs[i];
    return out;
}

// One body's word in colour 0 and its bit; a negative body has no bit (it is clear in every colour).
struct BodyBit {
    u64* word;
    u64 mask;
};

inline BodyBit body_bit(const Bitsets* bits, i32 body) {
    // A zero mask on a valid word lets callers test and set the bit without a branch: the test
    // reads clear and the set changes nothing.
    if (body < 0) return BodyBit{bits->words, 0};
    return BodyBit{bits->words + (body >> 6), (u64)1 << (body & 63)};
}

// Whether both bodies' bits are clear in colour c.
inline b32 both_clear(const BodyBit& a, const BodyBit& b, i32 stride, i32 c) {
    return ((a.word[c * stride] & a.mask) | (b.word[c * stride] & b.mask)) == 0;
}

// Tries the record's old colour first, then searches. Static contacts search from 10 down to 1 and
// the others from 0 up to 7, so 8 to 10 are left to static contacts and the two kinds compete for
// low colours only when the high ones run out.
i32 contact_colour(const Bitsets* bits, const PairRecord* r, const BodyBit& a, const BodyBit& b) {
    const i32 hint = r->colour;
    const i32 stride = bits->stride;
    if (r->kind == PAIR_KIND_CONTACT_STATIC) {
        // Only body a is tested, as a static contact has no second body in the bitsets. An old
        // colour below 8 is not kept, which lets the contact move back up to the static range.
        if (hint >= 8 && hint <= 10 && !(a.word[hint * stride] & a.mask)) return hint;
        for (i32 c = 10; c >= 1; --c)
            if (!(a.word[c * stride] & a.mask)) return c;
        return PHYSICS_COLOUR_OVERFLOW;
    }
    // A hint of 255 fails this range test and goes straight to the search.
    if (hint < 8 && both_clear(a, b, stride, hint)) return hint;
    for (i32 c = 0; c < 8; ++c)
        if (both_clear(a, b, stride, c)) return c;
    return PHYSICS_COLOUR_OVERFLOW;
}

}  // namespace

void physics_graph_colour(PhysicsColouring* out, PairStream* stream, i32 n, i32 k, Allocator* allocator) {
    memset(out, 0, sizeof(*out));
    if (stream->pushed <= 0) return;
    const i32 bodies = n + k;
    Pass pass;
    pass_begin(&pass, bodies, stream->pushed, allocator);
    i32 joint_count = 0;
    PairStreamCursor cur;
    physics_pairstream_cursor_init(&cur, stream, 0, stream->list_count);
    while (physics_pairstream_cursor_next(&cur)) {
        PairRecord* r = cur.iter.record;
        if (!(r->flags & PAIR_FLAG_LIVE)) continue;
        if (r->kind > PAIR_KIND_CONTACT_DYNAMIC) {
            // Counted here so that the joint pass can size its arrays exactly.
            joint_count += 1;
            continue;
        }
        const i32 a = r->body_a;
        i32 b = -1;
        if (r->kind == PAIR_KIND_CONTACT_DYNAMIC) b = r->body_b;
        else if (r->kind == PAIR_KIND_CONTACT_KINEMATIC) b = n + ((const ContactStreamData*)r->payload)->body_b;
        const BodyBit bit_a = body_bit(&pass.bits, a), bit_b = body_bit(&pass.bits, b);
        const i32 c = contact_colour(&pass.bits, r, bit_a, bit_b);
        // Overflow contacts mark no body: they have no row, and they must not block colours for
        // later records.
        if (c < PHYSICS_COLOUR_OVERFLOW) {
            bit_a.word[c * pass.bits.stride] |= bit_a.mask;
            bit_b.word[c * pass.bits.stride] |= bit_b.mask;
        }
        r->colour = (u16)c;
        pass_add(&pass, &cur.iter, c);
    }
    out->contact_count = pass.count;
    out->contacts = pass_finish(&pass, out->contact_starts, allocator);

    // The overflow set is solved one manifold at a time, which keeps its rows in the payload.
    for (i32 i = out->contact_starts[PHYSICS_COLOUR_OVERFLOW]; i < out->contact_count; ++i) {
        ContactStreamData* d = (ContactStreamData*)out->contacts[i].record->payload;
        // Rows that are already there are kept, and a manifold without points needs none.
        if (d->point_rows || d->raw_point_count <= 0) continue;
        d->point_rows = (ContactPointRow*)allocator->alloc(
            allocator->user, (u64)d->raw_point_count * sizeof(ContactPointRow), 16, 0);
        d->point_row_count = d->raw_point_count;
    }

    if (joint_count == 0) return;
    // Starts again with empty bitsets, so colours taken by contacts do not restrict the joints.
    // The first pass's arrays are no longer needed, since pass_finish copied its references out.
    pass_begin(&pass, bodies, joint_count, allocator);
    physics_pairstream_cursor_init(&cur, stream, 0, stream->list_count);
    while (physics_pairstream_cursor_next(&cur)) {
        const PairRecord* r = cur.iter.record;
        if (!(r->flags & PAIR_FLAG_LIVE) || r->kind <= PAIR_KIND_CONTACT_DYNAMIC) continue;
        // A second body that the solver does not move is a kinematic one, numbered after the n.
        const i32 b = r->body_b < 0 ? -1 : ((r->flags & PAIR_FLAG_B_SOLVED) ? r->body_b : n + r->body_b);
        i32 c = PHYSICS_COLOUR_OVERFLOW;
        // Joints take the lowest free colour of all eleven. They have no hint, and the colour is
        // kept only in the pass, not written to the record.
        for (i32 t = 0; t < PHYSICS_COLOUR_COUNT; ++t) {
            if (bit_clear(&pass.bits, t, r->body_a) && bit_clear(&pass.bits, t, b)) {
                c = t;
                break;
            }
        }
        if (c < PHYSICS_COLOUR_OVERFLOW) {
            bit_set(&pass.bits, c, r->body_a);
            bit_set(&pass.bits, c, b);
        }
        pass_add(&pass, &cur.iter, c);
    }
    out->joint_count = pass.count;
    out->joints = pass_finish(&pass, out->joint_starts, allocator);
}
