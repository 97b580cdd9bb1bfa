// Test support for the fighter trails: a trail system that is only its table of trails (no renderer,
// no GPU buffer), so that the points vovurov_trails_update feeds and the cuts it makes can be read
// back from the two fighters' Trail records, beside the plays of an FxRecorder.
#pragma once

#include <string.h>

#include "qv/src/engine/rendering/features/trails.h"
#include "tests/support/test_arena.h"
#include "tests/vovurov/view/fx_recorder.h"

struct TrailRecorder {
    static constexpr u32 kPoints = 512;
    TestArena arena{QV_MB(4)};
    TrailSystem system = {};

    u32 points = kPoints;
    f32 min_distance = 0.0f;

    // max_points and min_distance of the two trails; by default every point is kept.
    explicit TrailRecorder(u32 max_points = kPoints, f32 min_distance_ = 0.0f)
        : points(max_points), min_distance(min_distance_) {
        Allocator* al = &arena.allocator;
        handle_array_init(&system.trails, sizeof(Trail), 2, 2, al);
        system.alloc = al;
        system.max_trails = 2;
        system.default_max_points = points;
    }
    TrailRecorder(const TrailRecorder&) = delete;
    TrailRecorder& operator=(const TrailRecorder&) = delete;

    // Points fx at the recorder: its two trails and an effects world's request buffer; the timers
    // as the effects' start-up leaves them.
    void attach(VovurovFx* fx, const FxRecorder* plays) {
        plays->attach(fx);
        fx->trails = &system;
        for (u32 p = 0; p < 2; p++) {
            Trail t = {};
            t.desc.max_points = points;
            t.desc.min_distance = min_distance;
            t.points = (TrailPoint*)arena.allocator.alloc(arena.allocator.user, points * sizeof(TrailPoint), 16, 1);
            t.ages = (f32*)arena.allocator.alloc(arena.allocator.user, points * sizeof(f32), 16, 1);
            fx->vovurov_trails[p] = handle_array_add(&system.trails, sizeof(Trail), &t);
            fx->trail_last_time[p] = -1.0f;
        }
    }
    Trail* trail(const VovurovFx* fx, i32 player) {
        return (Trail*)handle_array_get(&system.trails, sizeof(Trail), fx->vovurov_trails[player]);
    }
};
