// Queries: term resolution, table matching, iteration, change detection and written marks.
#include "qv/src/engine/ecs/ecs_query.h"

#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"

// Turns term lists into queries over tables and walks the tables that satisfy them, cut into lane
// slices where asked. Terms are resolved to ids, then given column slots and masks;
// ecs_query_test_table judges a table by these, and a cached match keeps the result beside a copy
// of the table's versions. Iterators follow either the match list or one component's table list.
// Change checks compare the copy with the live versions, so a changed match keeps reading as
// changed until it is refreshed. Write marks go straight to a table or wait per lane until
// ecs_apply_written_marks merges them.
const char* ecs_access_name(u32 access) {
    switch (access) {
    case ECS_ACCESS_IN: return "in";
    case ECS_ACCESS_OUT: return "out";
    case ECS_ACCESS_INOUT: return "inout";
    case ECS_ACCESS_NONE: return "none";
    case ECS_ACCESS_EXTERN_IN: return "extern_in";
    case ECS_ACCESS_EXTERN_OUT: return "extern_out";
    case ECS_ACCESS_EXTERN_INOUT: return "extern_inout";
    default: return "default";
    }
}

// ---------------------------------------------------------------------------
// Terms and queries

void ecs_query_resolve_terms(EcsWorld* w, const EcsTerm* terms, u32 count, EcsQueryTerm* out) {
    // Output is positional: out[i] belongs to terms[i], and component terms are registered on the
    // way, so resolving can add components to the world.
    for (u32 i = 0; i < count; ++i) {
        const EcsTerm* t = &terms[i];
        if (t->kind == ECS_TERM_COMPONENT) {
            u64 id = ecs_component_register(w, t->size, t->align, t->name);
            EcsQueryTerm r = {id, ECS_OP_AND, (u16)t->access, ECS_SLOT_NONE, 0, 0};
            if (t->op == ECS_OP_NOT) {
                r.op = ECS_OP_NOT;
                r.access = ECS_ACCESS_NONE;
            } else if (t->op == ECS_OP_OPTIONAL) {
                r.op = ECS_OP_OPTIONAL;
                r.access = ECS_ACCESS_DEFAULT;
            } else if (t->op == ECS_OP_OR) {
                r.op = ECS_OP_OR;
                r.access = ECS_ACCESS_DEFAULT;
                // Only the first term of a run of or-terms carries the length. For And A, Or B, Or
                // C, And D, B gets or_count 2 and C keeps 0. Two or-groups written next to each
                // other count as one group.
                if (i == 0 || terms[i - 1].op != ECS_OP_OR) {
                    u32 n = 0;
                    while (i + n < count && terms[i + n].op == ECS_OP_OR) n++;
                    r.or_count = (u8)n;
                }
            }
            out[i] = r;
        } else if (t->kind == ECS_TERM_RESOURCE || t->kind == 2) {
            out[i] = EcsQueryTerm{ecs_resource_find(w, t->name), ECS_OP_AND, (u16)t->access, ECS_SLOT_NONE, 0, 1};
        }
    }
}

// Assigns column slots in term order and derives the masks from them. In(A), InOut(B), Not(C)
// gives slots 0, 1 and none, read_mask 0b11, write_mask 0b10 and column_count 2. The query starts
// uncached with no matches; ecs_query_register changes that.
void ecs_query_init_resolved(EcsQuery* q, EcsWorld* w, const EcsQueryTerm* terms, u32 count) {
    QV_ASSERT_MSG(count <= ECS_QUERY_MAX_TERMS, "ecs_query_init: % terms, a query holds %", count,
                  ECS_QUERY_MAX_TERMS);
    q->world = w;
    q->term_count = count;
    memcpy(q->terms, terms, sizeof(EcsQueryTerm) * count);
    u32 n = 0;
    q->required = 0;
    q->read_mask = 0;
    q->write_mask = 0;
    for (u32 i = 0; i < count; ++i) {
        EcsQueryTerm* t = &q->terms[i];
        // A not-term has no column to hand out and an extern term is not matched against tables,
        // so neither uses up a slot number or a mask bit.
        if (t->op == ECS_OP_NOT || ecs_access_is_extern(t->access)) {
            t->slot = ECS_SLOT_NONE;
            continue;
        }
        t->slot = (u8)n;
        if (ecs_access_reads(t->access)) q->read_mask |= 1u << n;
        if (ecs_access_writes(t->access)) q->write_mask |= 1u << n;
        // Ids fold into 64 bits: ids 6 and 70 both set bit 6. A missing bit therefore rules a
        // table out, but a full set proves nothing and the terms still need testing one by one.
        if (t->op == ECS_OP_AND) q->required |= 1ull << (t->id & 63);
        n++;
    }
    q->column_count = n;
    q->matches = EcsQueryMatchList{};
    q->cached = 0;
}

void ecs_query_init(EcsQuery* q, EcsWorld* w, const EcsTerm* terms, u32 count) {
    QV_ASSERT_MSG(count <= ECS_QUERY_MAX_TERMS, "ecs_query_init: % terms, a query holds %", count,
                  ECS_QUERY_MAX_TERMS);
    // Resolving goes through a local array because init_resolved copies the terms into the query
    // and fills in the slots there.
    EcsQueryTerm resolved[ECS_QUERY_MAX_TERMS] = {};
    ecs_query_resolve_terms(w, terms, count, resolved);
    ecs_query_init_resolved(q, w, resolved, count);
}

// The column of a present component (-1 for one without data), or -2 when absent.
static i32 term_column(const EcsWorld* w, const EcsTable* table, u64 id) {
    if (id >= ECS_COMPONENT_SLOTS) return -2;
    const EcsComponentTables* list = ecs_component_tables(w, id);
    const EcsTableNode* node = ecs_component_table_node(list, table);
    return node ? node->column : -2;
}

// Returns 1 when the table satisfies the query, with one column per slot and a presence bit per
// matched slot. A column of -1 alone can mean absent or without data; the matched bit tells the
// two apart. On a 0 result the outputs may be untouched or partly filled.
i32 ecs_query_test_table(const EcsQuery* q, const EcsTable* table, i16* columns, u32* matched) {
    if ((q->required & table->bloom) != q->required) return 0;
    for (u32 s = 0; s < ECS_QUERY_MAX_TERMS; ++s) columns[s] = -1;
    *matched = 0;
    const EcsWorld* w = q->world;
    for (u32 i = 0; i < q->term_count; ++i) {
        const EcsQueryTerm* t = &q->terms[i];
        if (t->is_resource || ecs_access_is_extern(t->access)) continue;
        i32 col = term_column(w, table, t->id);
        switch (t->op) {
        case ECS_OP_NOT:
            if (col != -2) return 0;
            break;
        // An optional term never rejects the table; when absent, its column stays -1 and its bit
        // stays clear.
        case ECS_OP_OPTIONAL:
            if (col != -2) {
                columns[t->slot] = (i16)col;
                *matched |= 1u << t->slot;
            }
            break;
        case ECS_OP_OR: {
            if (!t->or_count) break;
            u32 n = t->or_count;
            i32 found = -2;
            // The first present member, in term order, decides the group, and its column goes into
            // the slot of the group's first term. The slots of the other members keep -1.
            for (u32 k = 0; k < n && i + k < q->term_count; ++k) {
                found = term_column(w, table, q->terms[i + k].id);
                if (found != -2) break;
            }
            if (found == -2) return 0;
            columns[t->slot] = (i16)found;
            *matched |= 1u << t->slot;
            // Steps over the rest of the group; the loop's own increment does the last step. A
            // group of 2 starting at term 1 moves i to 2, and the loop goes on with term 3.
            i += n - 1;
            break;
        }
        default:
            if (col == -2) return 0;
            if (t->slot != ECS_SLOT_NONE) {
                columns[t->slot] = (i16)col;
                *matched |= 1u << t->slot;
            }
            break;
        }
    }
    return 1;
}

// Appends a match at the tail when the table passes. Nothing looks for an existing match, so a
// table must be offered once per list or its rows are iterated twice.
void ecs_query_match_table(EcsQuery* q, EcsTable* table) {
    i16 columns[ECS_QUERY_MAX_TERMS];
    u32 matched = 0;
    if (!ecs_query_test_table(q, table, columns, &matched)) return;
    Allocator* a = &q->world->world_allocator;
    EcsQueryMatch* m = (EcsQueryMatch*)a->alloc(a->user, sizeof(EcsQueryMatch), 16, 1);
    m->table = table;
    memcpy(m->columns, columns, sizeof columns);
    m->matched = matched;
    // Versions hold one entry for the rows at index 0, then one per column, so column c is found
    // at c + 1.
    u32 n = (u32)table->column_count + 1;
    m->seen = (u64*)a->alloc(a->user, sizeof(u64) * n, 16, 0);
    memcpy(m->seen, table->versions, sizeof(u64) * n);
    // A populated table reads as changed at the first check.
    if (table->rows) m->seen[0] = 0;
    if (q->matches.last) q->matches.last->next = m;
    else q->matches.first = m;
    q->matches.last = m;
    q->matches.count++;
}

// Starts a new list and walks tables in index order. Snapshots are made afresh, so what had been
// marked seen is forgotten, and EcsQueryMatch pointers taken earlier are no longer in the list.
static void match_all_tables(EcsQuery* q) {
    q->matches = EcsQueryMatchList{};
    for (i32 t = 0; t < q->world->table_count; ++t) ecs_query_match_table(q, ecs_table_get(q->world, t));
}

// The world keeps the query's address, so the query has to stay in place from here on. Registering
// it twice would list it twice and give it two matches for each fitting new table.
void ecs_query_register(EcsQuery* q) {
    EcsWorld* w = q->world;
    q->cached = 1;
    if (w->query_count == w->query_capacity) {
        // The pointer array doubles from 16, so 17 queries lead to a capacity of 32.
        i32 cap = w->query_capacity ? w->query_capacity * 2 : 16;
        Allocator* a = &w->world_allocator;
        EcsQuery** items = (EcsQuery**)a->alloc(a->user, sizeof(EcsQuery*) * (u64)cap, 16, 1);
        if (w->query_count) memcpy(items, w->queries, sizeof(EcsQuery*) * (u64)w->query_count);
        w->queries = items;
        w->query_capacity = cap;
    }
    w->queries[w->query_count++] = q;
    match_all_tables(q);
}

void ecs_queries_match_new_table(EcsWorld* w, EcsTable* table) {
    for (i32 i = 0; i < w->query_count; ++i) ecs_query_match_table(w->queries[i], table);
}

i32 ecs_query_rematch(EcsQuery* q) {
    match_all_tables(q);
    return q->world->table_count;
}

// Unlinks the table's match and hands it to the caller with its snapshot still attached; null when
// the table was not matched.
EcsQueryMatch* ecs_query_unmatch_table(EcsQuery* q, const EcsTable* table) {
    EcsQueryMatch* prev = nullptr;
    for (EcsQueryMatch* m = q->matches.first; m; prev = m, m = m->next) {
        if (m->table != table) continue;
        if (prev) prev->next = m->next;
        else q->matches.first = m->next;
        // Removing the tail moves last back to the predecessor, or to null when the list becomes
        // empty, which is what the append in ecs_query_match_table relies on.
        if (q->matches.last == m) q->matches.last = prev;
        q->matches.count--;
        m->next = nullptr;
        return m;
    }
    return nullptr;
}

// Compares every pair of matches. A 0 for an uncached query only says that there is no match list
// to compare, not that the queries are disjoint.
i32 ecs_queries_share_table(const EcsQuery* a, const EcsQuery* b) {
    if (!a || !b || !a->cached || !b->cached) return 0;
    for (const EcsQueryMatch* x = a->matches.first; x; x = x->next) {
        for (const EcsQueryMatch* y = b->matches.first; y; y = y->next) {
            if (x->table == y->table) return 1;
        }
    }
    return 0;
}

u32 ecs_query_count(EcsQuery* q) {
    u32 n = 0;
    // A cached query sums rows over its matches without testing tables again; an uncached one has
    // to run a full iteration.
    if (q->cached) {
        for (const EcsQueryMatch* m = q->matches.first; m; m = m->next) n += (u32)m->table->rows;
        return n;
    }
    EcsIter it;
    ecs_iter_init(&it, q);
    while (ecs_iter_next_table(&it)) n += it.count;
    return n;
}

// Returns 0 when nothing matches and asserts when more than one entity does. Iteration skips empty
// tables, so the first table it yields holds the entity at index 0.
EcsEntity ecs_query_get_singleton_entity(EcsQuery* q) {
    u32 n = ecs_query_count(q);
    if (!n) return 0;
    QV_ASSERT_MSG(n == 1, ECS_QUERY_MSG_SINGLETON, n);
    EcsIter it;
    ecs_iter_init(&it, q);
    return ecs_iter_next_table(&it) ? it.entities[0] : 0;
}

// The component is looked up on the entity itself, so it need not be a term of the query.
void* ecs_query_get_singleton(EcsQuery* q, u64 component) {
    EcsEntity e = ecs_query_get_singleton_entity(q);
    return e ? ecs_get(q->world, e, component) : nullptr;
}

// Only the row version and the columns the query reads count. A write to an out-column leaves the
// result at 0. A read slot mapped to column 3 compares entry 4 of both arrays.
i32 ecs_query_match_changed(const EcsQuery* q, const EcsQueryMatch* m) {
    const u64* v = m->table->versions;
    if (m->seen[0] != v[0]) return 1;
    for (u32 s = 0; s < q->column_count; ++s) {
        if (!(q->read_mask & (1u << s)) || m->columns[s] < 0) continue;
        u32 c = (u32)m->columns[s] + 1;
        if (m->seen[c] != v[c]) return 1;
    }
    return 0;
}

void ecs_query_match_refresh(EcsQueryMatch* m) {
    memcpy(m->seen, m->table->versions, sizeof(u64) * ((u32)m->table->column_count + 1));
}

i32 ecs_query_changed(const EcsQuery* q) {
    // Without matches there is no snapshot to compare with, so an uncached query always reports a
    // change.
    if (!q->cached) return 1;
    for (const EcsQueryMatch* m = q->matches.first; m; m = m->next) {
        if (ecs_query_match_changed(q, m)) return 1;
    }
    return 0;
}

// Outside system tasks the world tick moves on, so later writes differ from what was just seen.
static void advance_world_tick(EcsWorld* w) {
    ThreadContext* ctx = tctx_get();
    u32 lane = ctx ? ctx->lane : 0;
    // A non-zero tick for the lane means it is running with a tick of its own, and the shared tick
    // is left alone. A thread without a context counts as lane 0.
    if (lane < (u32)w->lane_count && w->lane_ticks[lane]) return;
    w->tick = atomic_add_fetch(&w->tick_counter, 1u);
}

// Snapshots are taken before the tick advances, so writes stamped with the new tick differ from
// them.
void ecs_query_mark_seen(EcsQuery* q) {
    if (!q->cached) return;
    for (EcsQueryMatch* m = q->matches.first; m; m = m->next) ecs_query_match_refresh(m);
    advance_world_tick(q->world);
}

// Picks the and-term whose component is in the fewest tables, which keeps the uncached search
// short; the earlier term wins a tie. With table counts 5, 2, 2 it returns index 1. A component
// without a list counts as 0 tables and ends the search at once.
i32 ecs_query_pick_driver(const EcsQuery* q) {
    i32 best = -1;
    i32 best_count = 0;
    for (u32 i = 0; i < q->term_count; ++i) {
        const EcsQueryTerm* t = &q->terms[i];
        if (t->is_resource || t->op != ECS_OP_AND) continue;
        const EcsComponentTables* list = ecs_component_tables(q->world, t->id);
        i32 n = list ? list->count : 0;
        if (best < 0 || n < best_count) {
            best = (i32)i;
            best_count = n;
        }
    }
    if (best >= 0) return best;
    for (u32 i = 0; i < q->term_count; ++i) {
        if (q->terms[i].op == ECS_OP_OR && q->terms[i].or_count) return (i32)i;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Iteration

EcsIter* ecs_iter_init(EcsIter* it, EcsQuery* q) {
    *it = EcsIter{};
    it->world = q->world;
    it->query = q;
    for (u32 s = 0; s < ECS_QUERY_MAX_TERMS; ++s) it->columns[s] = -1;
    return it;
}

// Resumes after the cursor in the driver's table list. The driver is picked anew on each call
// while the cursor belongs to the list picked before, so the tables must not change in a way that
// alters the choice during a walk.
i32 ecs_iter_next_table_uncached(EcsIter* it) {
    const EcsQuery* q = it->query;
    const EcsQueryTerm* driver = &q->terms[ecs_query_pick_driver(q)];
    const EcsComponentTables* list = ecs_component_tables(q->world, driver->id);
    if (!list) return 0;
    for (EcsTableNode* node = it->cursor ? it->cursor->newer : list->first; node; node = node->newer) {
        // The cursor moves before the checks, so a skipped table is not looked at again.
        it->cursor = node;
        EcsTable* t = node->table;
        if (!t->rows) continue;
        if (!ecs_query_test_table(q, t, it->columns, &it->matched)) continue;
        it->table = t;
        it->count = (u32)t->rows;
        it->entities = t->entities;
        return 1;
    }
    return 0;
}

i32 ecs_iter_next_table(EcsIter* it) {
    const EcsQuery* q = it->query;
    // A query without terms matches nothing, and returning here keeps the driver lookup away from
    // an unused term.
    if (!q->term_count) return 0;
    if (!q->cached) return ecs_iter_next_table_uncached(it);
    for (EcsQueryMatch* m = it->match ? it->match->next : q->matches.first; m; m = m->next) {
        it->match = m;
        if (!m->table->rows) continue;
        it->table = m->table;
        it->count = (u32)m->table->rows;
        it->entities = m->table->entities;
        memcpy(it->columns, m->columns, sizeof it->columns);
        it->matched = m->matched;
        return 1;
    }
    return 0;
}

// Address of a row in a column, or null for a column of -1. Row 3 of a 12-byte component lies 36
// bytes in.
static void* column_at(const EcsTable* t, i32 column, u32 row) {
    if (column < 0 || !t) return nullptr;
    return (u8*)t->columns[column].data + (u64)row * t->columns[column].info->size;
}

void* ecs_iter_column(const EcsIter* it, u32 slot) {
    if (slot >= ECS_QUERY_MAX_TERMS) return nullptr;
    return column_at(it->table, it->columns[slot], it->first_row);
}

// Fills one pointer per declared term, counting components and resources separately. For In(A),
// ResIn(R), In(B), B reads query term 1 and R reads resources[0]. The query must therefore hold
// just the component terms, in the declared order.
void ecs_iter_bind_columns(const EcsIter* it, const EcsTerm* terms, u32 count, void** out) {
    const EcsQuery* q = it->query;
    u32 resource = 0;
    u32 component = 0;
    for (u32 i = 0; i < count; ++i) {
        if (terms[i].kind != ECS_TERM_COMPONENT) {
            out[i] = resource < it->resource_count ? it->resources[resource] : nullptr;
            resource++;
            continue;
        }
        out[i] = nullptr;
        if (q && component < q->term_count && it->table) {
            const EcsQueryTerm* t = &q->terms[component];
            if (t->op == ECS_OP_OR) {
                // Each or-term is looked up in the table itself, since matching records only one
                // member of the group. The map stores column + 1, so values of 0 and below give
                // null.
                i16 m = t->id < ECS_COMPONENT_SLOTS ? it->table->component_map[t->id] : 0;
                out[i] = m > 0 ? column_at(it->table, m - 1, it->first_row) : nullptr;
            } else if (t->slot != ECS_SLOT_NONE) {
                out[i] = column_at(it->table, it->columns[t->slot], it->first_row);
            }
        }
        component++;
    }
}

// written runs parallel to terms, resources included. The mark covers a whole column, even when
// the iterator holds only a slice of its rows.
void ecs_iter_mark_written(EcsIter* it, const EcsTerm* terms, u32 count, const int* written) {
    const EcsQuery* q = it->query;
    if (!q || !it->table) return;
    u32 component = 0;
    for (u32 i = 0; i < count; ++i) {
        if (terms[i].kind != ECS_TERM_COMPONENT) continue;
        u32 k = component++;
        if (!written[i] || k >= q->term_count) continue;
        u8 slot = q->terms[k].slot;
        if (slot == ECS_SLOT_NONE) continue;
        ecs_table_mark_column_changed(it->world, it->table, it->columns[slot]);
    }
}

i32 ecs_iter_changed(const EcsIter* it) {
    if (!it->query->cached || !it->match) return 1;
    return ecs_query_match_changed(it->query, it->match);
}

// Refreshes just the table the iterator stands on, so other matches keep their pending changes.
// Uncached iterators have no match and nothing happens.
void ecs_iter_mark_seen(EcsIter* it) {
    if (!it->match) return;
    ecs_query_match_refresh(it->match);
    advance_world_tick(it->world);
}

// Slices n rows by the iterator's own task index and lane count, not by the calling thread; a lane
// count of 0 is treated as one lane.
void ecs_iter_lane_slice(EcsIter* it, u32 n) {
    LaneRange r = lane_slice(it->task_index, it->lane_count ? it->lane_count : 1, n);
    it->first_row = r.min;
    it->count = r.max - r.min;
}

static LaneRange calling_lane_slice(u32 n) {
    ThreadContext* ctx = tctx_get();
    // Without a thread context the caller gets the whole range.
    return ctx ? lane_slice(ctx->lane, ctx->lane_count, n) : LaneRange{0, n};
}

// Call it once per table: it replaces count by the slice's length, so a second call would slice
// the slice.
void ecs_iter_slice_for_lane(EcsIter* it) {
    LaneRange r = calling_lane_slice(it->count);
    it->first_row = r.min;
    it->count = r.max - r.min;
    if (it->table) it->entities = it->table->entities + r.min;
}

// ---------------------------------------------------------------------------
// Written marks

void ecs_iter_defer_written(EcsWorld* w, EcsQueryMatch* match, u32 slots) {
    if (!slots) return;
    EcsLaneState* lane = &w->lanes[ecs_lane_index(w)];
    Allocator* a = lane->written_allocator ? lane->written_allocator : &lane->cmd_buffer_allocator;
    u32 needed = lane->written_count + 1;
    lane->written_marks = (EcsWrittenMark*)array_grow(lane->written_marks, &lane->written_capacity, needed,
                                                       sizeof(EcsWrittenMark), lane->written_max, a, 0);
    QV_ASSERT_MSG(lane->written_capacity >= needed, "ecs_iter_defer_written: more than % written marks on a lane",
                  lane->written_max);
    lane->written_marks[lane->written_count++] = EcsWrittenMark{match, slots};
}

// Gathers the marks of all lanes, stamps the columns, then refreshes the matches. It reads and
// empties other lanes' arrays without locking, so no lane may be queuing meanwhile.
void ecs_apply_written_marks(EcsWorld* w) {
    u32 total = 0;
    for (i32 l = 0; l < w->lane_count; ++l) total += w->lanes[l].written_count;
    if (!total) return;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    EcsWrittenMark* merged = (EcsWrittenMark*)s.allocator.alloc(s.allocator.user, sizeof(EcsWrittenMark) * total, 16, 0);
    u32 n = 0;
    for (i32 l = 0; l < w->lane_count; ++l) {
        EcsLaneState* lane = &w->lanes[l];
        for (u32 i = 0; i < lane->written_count; ++i) {
            const EcsWrittenMark* mark = &lane->written_marks[i];
            u32 k = 0;
            while (k < n && merged[k].match != mark->match) ++k;
            // One entry per match: slots 0b01 from lane 0 and 0b10 from lane 2 merge to 0b11, so
            // each column is stamped once per match.
            if (k == n) merged[n++] = *mark;
            else merged[k].slots |= mark->slots;
        }
        lane->written_count = 0;
    }
    for (u32 k = 0; k < n; ++k) {
        EcsQueryMatch* m = merged[k].match;
        if (!m->table->versions) continue;
        for (u32 slot = 0; slot < ECS_QUERY_MAX_TERMS; ++slot) {
            if (merged[k].slots & (1u << slot)) ecs_table_mark_column_changed(w, m->table, m->columns[slot]);
        }
    }
    // Refreshing waits until all stamps are in, because two queries can match the same table.
    // Otherwise an early snapshot would miss stamps made for a later match and report them as
    // changes.
    for (u32 k = 0; k < n; ++k) {
        ecs_query_match_refresh(merged[k].match);
        advance_world_tick(w);
    }
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// ecs_foreach

void ecs_foreach_query_prepare(EcsWorld* w, EcsForeachQuery* h, const EcsTerm* terms, u32 count) {
    if (atomic_load_acquire(&h->world_id) == w->world_id) return;
    u32 seen = 0;
    while (!atomic_cas_acquire(&h->lock, &seen, 1u)) {
        // A failed exchange may have stored the current lock value in seen, so the expected 0 is
        // restored before the next try.
        seen = 0;
        cpu_pause();
    }
    if (atomic_load_acquire(&h->world_id) != w->world_id) {
        QV_ASSERT_MSG(count <= ECS_FOREACH_MAX_TERMS, "ecs_foreach: % terms, a declaration holds %", count,
                      ECS_FOREACH_MAX_TERMS);
        EcsQueryTerm resolved[ECS_FOREACH_MAX_TERMS] = {};
        u32 components = 0;
        for (u32 i = 0; i < count; ++i) {
            const EcsTerm* t = &terms[i];
            if (t->kind == ECS_TERM_COMPONENT) {
                u64 id = ecs_component_register(w, t->size, t->align, t->name);
                h->component_ids[i] = id;
                h->resource_ids[i] = 0;
                // Component terms are packed without gaps, while the per-term arrays keep the
                // declared positions. In(A), ResIn(R), Not(B) resolves to A, B and ends with slots
                // 0, -1, -1.
                resolved[components++] = EcsQueryTerm{id, (u8)t->op, t->access, ECS_SLOT_NONE, 0, 0};
            } else {
                h->component_ids[i] = 0;
                h->resource_ids[i] = ecs_resource_find(w, t->name);
                h->slots[i] = -1;
            }
        }
        h->query = EcsQuery{};
        if (components) {
            ecs_query_init_resolved(&h->query, w, resolved, components);
            u32 k = 0;
            for (u32 i = 0; i < count; ++i) {
                if (terms[i].kind == ECS_TERM_COMPONENT) {
                    u8 slot = h->query.terms[k++].slot;
                    h->slots[i] = slot == ECS_SLOT_NONE ? (i16)-1 : (i16)slot;
                }
            }
            ecs_query_register(&h->query);
            h->resource_only = 0;
        } else {
            h->query.world = w;
            // Without component terms nothing is registered. With no terms at all the flag stays
            // 0, and the loop finds no table and never runs.
            h->resource_only = count ? 1 : 0;
        }
        // Published last, since the check at the top skips the lock and must not see the new id
        // before the query is complete.
        atomic_exchange(&h->world_id, w->world_id);
    }
    atomic_store_release(&h->lock, 0u);
}

i32 ecs_foreach(EcsIter* it, EcsForeachQuery* h, i32* body_done, const i32* whole) {
    QV_ASSERT_MSG(*body_done, ECS_QUERY_MSG_FOREACH_BREAK);
    // The iterator must start zeroed: a null query is what marks the first pass.
    if (!it->query) ecs_iter_init(it, &h->query);
    if (h->resource_only) {
        // A loop over resources alone runs its body once on each calling lane, with no rows and no
        // entities.
        if (it->foreach_done) return 0;
        it->foreach_done = 1;
        it->first_row = 0;
        it->count = 0;
        it->entities = nullptr;
        return 1;
    }
    if (!ecs_iter_next_table(it)) return 0;
    // Moving to the next table leaves first_row alone, so a start row from an earlier slice has to
    // be cleared for whole-table passes.
    it->first_row = 0;
    if (!(whole && *whole)) ecs_iter_slice_for_lane(it);
    return 1;
}

void ecs_foreach_array_init(EcsForeachArray* state, u32 total) { *state = EcsForeachArray{0, 0, total, 0}; }

// Yields a single range and then ends. A lane whose share is empty still gets one pass with count
// 0. Here whole must equal 1, whereas ecs_foreach takes any non-zero value.
i32 ecs_foreach_array(EcsForeachArray* state, i32* body_done, const i32* whole) {
    QV_ASSERT_MSG(*body_done, ECS_QUERY_MSG_FOREACH_ARRAY_BREAK);
    if (state->done) return 0;
    if (whole && *whole == 1) {
        state->start = 0;
        state->count = state->total;
    } else {
        LaneRange r = calling_lane_slice(state->total);
        state->start = r.min;
        state->count = r.max - r.min;
    }
    state->done = 1;
    return 1;
}
