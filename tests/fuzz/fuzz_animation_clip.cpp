// Animation clips over arbitrary bytes. A clip the load checks accept is sampled at several
// times, looping and not, at full and half weight: nothing they let through may lead the
// sampler outside the blob (the sanitizers catch that) or into an assertion.
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/lib/reflect.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    static const bool types = [] {
        engine_register_types();
        type_table_finalize();
        return true;
    }();
    (void)types;
    if (size < sizeof(AnimationBlobAsset) || size > (1u << 20)) return 0;
    std::vector<u64> storage((size + 7) / 8);
    memcpy(storage.data(), data, size);
    if (!animation_clip_validate(storage.data(), size, "fuzz")) return 0;
    const AnimationBlobAsset* clip = (const AnimationBlobAsset*)storage.data();
    // Joints past a sane count are not sampled: the point is the checks, not memory.
    if (clip->joint_count > 4096) return 0;
    std::vector<JointPose> out(clip->joint_count + 1);
    const f32 times[] = {0.0f, 0.37f * clip->length, 0.5f * clip->length, clip->length, 2.5f * clip->length, -1.0f};
    for (f32 t : times) {
        AnimationState s = {};
        s.animation = clip;
        s.time = t;
        s.weight = t < 0.0f ? 0.5f : 1.0f;
        animation_state_sample(&s, out.data(), clip->joint_count + 1);
        for (u32 j = 0; j < clip->joint_count; j++) {
            const quat q = out[j].rotation;
            FUZZ_CHECK(!(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w > 4.0f));
        }
    }
    return 0;
}
