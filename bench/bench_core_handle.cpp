// Handle-array lookup against std::unordered_map::find on the same keys: the
// array holds n records of 32 bytes behind generational handles (n = 1,000,
// 10,000 and 100,000), the map the same records under the same 64-bit handles.
// Each rep looks up every key in a shuffled order in both, alternating which
// goes first; the median of the per-rep ratios is the figure to compare. The
// largest size no longer fits the caches, and both sides then wait on memory.
// Goal: >= 5x the map. A handle lookup needs two dependent loads (the slot's entry, then the
// record) and a generation compare; the map's find hashes the key, walks to its bucket and
// compares the node's key, several dependent steps with a branch on each. Beside it the bench
// measures what two dependent loads alone reach, as a plain loop over the same order against the
// same map: the handle array's ceiling.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/memory.h"

struct Record {
    u64 value;
    u64 pad[3];
};

// Lookups of every live handle of an array of n records, shuffled; prints the medians.
static void bench_size(u32 n) {
    const int reps = 21;
    Arena* arena = QV_ARENA_CREATE(QV_MB(64), 0);
    arena->name = "bench: handle array";
    Allocator al;
    arena_allocator(&al, arena);
    HandleArray ha;
    handle_array_init(&ha, sizeof(Record), 64, 0, &al);
    std::unordered_map<u64, Record> map;
    std::vector<u64> handles;
    // Some churn first, so slots carry later generations and the dense order differs from slot order.
    for (u32 i = 0; i < n + n / 4; ++i) {
        Record r{};
        r.value = i;
        handles.push_back(handle_array_add(&ha, sizeof(Record), &r));
    }
    u32 rng = 2463534242u;
    auto rnd = [&rng]() {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    };
    for (u32 i = 0; i < n / 4; ++i) {
        u32 k = rnd() % (u32)handles.size();
        handle_array_remove(&ha, sizeof(Record), handles[k]);
        handles[k] = handles.back();
        handles.pop_back();
    }
    for (u64 h : handles) map.emplace(h, *(Record*)handle_array_get(&ha, sizeof(Record), h));
    std::vector<u64> order(handles);
    for (u32 i = (u32)order.size() - 1; i > 0; --i) std::swap(order[i], order[rnd() % (i + 1)]);
    // Small arrays are looked up several times per rep so that each timing spans enough work.
    const u32 rounds = 1000000 / n;

    const double lookups = (double)order.size() * rounds;
    // The bound: the two dependent loads a handle lookup cannot do without (the slot's entry, then
    // the dense record), as a plain loop over the same shuffled order and the same record size.
    std::vector<u32> keys(order.size()), sparse(order.size());
    std::vector<Record> dense(order.size());
    for (u32 i = 0; i < (u32)keys.size(); ++i) keys[i] = sparse[i] = i, dense[i].value = i;
    for (u32 i = (u32)keys.size() - 1; i > 0; --i) std::swap(keys[i], keys[rnd() % (i + 1)]);
    for (u32 i = (u32)sparse.size() - 1; i > 0; --i) std::swap(sparse[i], sparse[rnd() % (i + 1)]);
    const BenchRuns runs = bench_alternate(
        reps,
        [&] {
            u64 sum = 0;
            for (u32 round = 0; round < rounds; ++round) {
                for (u64 h : order) sum += ((const Record*)handle_array_get(&ha, sizeof(Record), h))->value;
            }
            bench_consume(sum);
        },
        [&] {
            u64 sum = 0;
            for (u32 round = 0; round < rounds; ++round) {
                for (u64 h : order) sum += map.find(h)->second.value;
            }
            bench_consume(sum);
        },
        [&] {
            u64 sum = 0;
            for (u32 round = 0; round < rounds; ++round) {
                for (u32 k : keys) sum += dense[sparse[k]].value;
            }
            bench_consume(sum);
        });
    arena_destroy(arena);
    bench_print(bench_name("handle_array_get_%u", n), runs.median(0) * 1e9 / lookups, "ns/lookup");
    bench_print(bench_name("unordered_map_find_%u", n), runs.median(1) * 1e9 / lookups, "ns/lookup");
    bench_print(bench_name("two_dependent_loads_%u", n), runs.median(2) * 1e9 / lookups, "ns/lookup");
    bench_print_ratio(bench_name("handle_array_speedup_vs_unordered_map_%u", n), runs, 1, 0,
                      bench_at_least(5));
    bench_print_ratio(bench_name("two_dependent_loads_speedup_vs_unordered_map_%u", n), runs, 1, 2,
                      "what a lookup of two dependent loads can reach");
}

int main() {
    for (u32 n : {1000u, 10000u, 100000u}) bench_size(n);
    return 0;
}
