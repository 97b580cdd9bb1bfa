// Test support for the hit effects: an effects world that is only its request buffer, so that the
// plays vovurov_fx_events queues can be read back without a GPU, and match states to compare.
#pragma once

#include <stdlib.h>

#include <vector>

#include "gameplay_blocks/src/gameplay/vfx/vfx.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/view/fx.h"

// Effect handles of the recorder: this base plus the VovurovFxEffect.
#define FX_TEST_HANDLE 0x5000u

struct FxPlay {
    u32 effect;  // VovurovFxEffect
    VfxPlacement p;
};

struct FxRecorder {
    static constexpr u32 kCapacity = 4096;
    VfxWorld* world = nullptr;
    std::vector<VfxRequest> entries;

    FxRecorder() : entries(kCapacity) {
        world = (VfxWorld*)calloc(1, sizeof(VfxWorld));
        world->request_buffer.capacity = kCapacity;
        world->request_buffer.entries = entries.data();
        world->request_buffer.world = world;
        world->requests = &world->request_buffer;
    }
    ~FxRecorder() { free(world); }
    FxRecorder(const FxRecorder&) = delete;
    FxRecorder& operator=(const FxRecorder&) = delete;

    // Points fx at the recorder with distinct handles for the eleven effects.
    void attach(VovurovFx* fx) const {
        fx->vfx = world;
        for (u32 e = 0; e < FX_EFFECT_COUNT; e++) fx->effects[e] = FX_TEST_HANDLE + e;
    }
    std::vector<FxPlay> plays() const {
        std::vector<FxPlay> out;
        const u32 n = world->request_buffer.count < kCapacity ? world->request_buffer.count : kCapacity;
        for (u32 i = 0; i < n; i++) out.push_back({(u32)(entries[i].effect - FX_TEST_HANDLE), entries[i].placement});
        return out;
    }
    u32 count() const { return world->request_buffer.count; }
    void clear() const { world->request_buffer.count = 0; }
};

// A world position in 16.16 simulation units (ten per world unit).
inline i32 fx_test_units(f32 world) { return (i32)(world * 655360.0f); }
