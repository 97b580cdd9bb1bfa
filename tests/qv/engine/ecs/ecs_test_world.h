// Test fixture of the ECS tests: a world on a test lane context, destroyed with the fixture.
#pragma once

#include <string>

#include "qv/src/engine/ecs/ecs_table.h"
#include "tests/support/lane_context.h"

struct EcsTestWorld {
    TestLaneScope lane;
    EcsWorld* w;
    explicit EcsTestWorld(const EcsWorldInitDesc* desc = nullptr) : w(ecs_world_create(desc)) {}
    ~EcsTestWorld() { ecs_world_destroy(w); }
    EcsTestWorld(const EcsTestWorld&) = delete;
    EcsTestWorld& operator=(const EcsTestWorld&) = delete;
};

// Every table's type, rows, entities, elements and versions, then the dense id array.
inline std::string ecs_test_world_bytes(const EcsWorld* w) {
    std::string out;
    auto put = [&](const void* p, size_t n) { out.append((const char*)p, n); };
    for (i32 t = 0; t < w->table_count; ++t) {
        const EcsTable* table = ecs_table_get(w, t);
        put(&table->type.count, sizeof table->type.count);
        put(table->type.ids, sizeof(u64) * table->type.count);
        put(&table->rows, sizeof table->rows);
        put(table->entities, sizeof(u64) * table->rows);
        for (i32 k = 0; k < table->column_count; ++k) {
            put(table->columns[k].data, (size_t)table->columns[k].info->size * table->rows);
        }
        put(table->versions, sizeof(u64) * (table->column_count + 1));
    }
    put(&w->index.alive_end, sizeof w->index.alive_end);
    put(&w->index.id_count, sizeof w->index.id_count);
    put(w->index.ids, sizeof(u64) * w->index.id_count);
    put(&w->index.max_index, sizeof w->index.max_index);
    return out;
}
