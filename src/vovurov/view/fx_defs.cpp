// The game's eleven effects, built in code: sparks, shield rings, the knock-out blast, dust, rings,
// the flash and the two elemental sprays of the fighter trails. Speeds are world units per second,
// sizes world units (start, end), lives seconds (min, max), spreads degrees on two axes; colours
// are stops of linear RGBA.
#include <string.h>

#include "gameplay_blocks/src/gameplay/vfx/vfx.h"
#include "src/vovurov/view/fx.h"

namespace {

// None of these effects is textured, so none may be drawn as a whole quad (a flat square): glows,
// sparks' streaks (the disc stretched along their flight) and soft puffs are all discs.
#define FX_SHAPE_DUST 6u  // the effects world's dust shape

// A colour ramp for particles(), which copies the first count entries. The count must match the
// stops written in the braces and cannot exceed four.
struct Stops {
    u32 count;
    VfxStop stops[4];
};

// A particle element: every field not named is zero, and it blends additively.
VfxElem particles(u32 render, f32 count, vec2 life, vec2 speed, vec2 size, vec2 spread_deg, f32 emissive,
                  const Stops& stops) {
    VfxElem e = {};
    e.kind = VFX_ELEM_PARTICLES;
    e.render = render;
    e.count = count;
    e.life = life;
    e.speed = speed;
    e.size = size;
    e.spread_deg = spread_deg;
    e.emissive = emissive;
    // Additive is the default here; dust() clears it afterwards, so the wrappers must be applied
    // to the finished element.
    e.additive = 1.0f;
    e.stop_count = stops.count;
    // Stops past the count stay zero from the initialiser above.
    memcpy(e.stops, stops.stops, sizeof(VfxStop) * stops.count);
    return e;
}

// A light element has no particles: count, life and the stops stay zero, and its duration is
// light_life in seconds.
VfxElem light(vec3 color, f32 intensity, f32 radius, f32 life) {
    VfxElem e = {};
    e.kind = VFX_ELEM_LIGHT;
    e.additive = 1.0f;
    e.light_color = color;
    e.light_intensity = intensity;
    e.light_radius = radius;
    e.light_life = life;
    return e;
}

// Like the other wrappers, this takes the element by value and returns the changed copy, so calls
// can be nested. It overwrites damping, which dust() sets too, so the outer of the two would win.
VfxElem streaks(VfxElem e, f32 damping, f32 velocity_stretch) {
    e.damping = damping;
    e.velocity_stretch = velocity_stretch;
    return e;
}

// For elements whose stops are plain white and whose colour is left to the play's tint, such as
// red for fighter 0's knock-out and blue for fighter 1's.
VfxElem white_base(VfxElem e) {
    e.no_stop_tint = 1;
    return e;
}

// Dust: soft, lit, not additive.
VfxElem dust(VfxElem e, f32 damping, vec2 vspeed) {
    e.additive = 0.0f;
    e.shape = FX_SHAPE_DUST;
    e.lit = 0.6f;
    e.damping = damping;
    e.vspeed = vspeed;
    return e;
}

// A range whose ends are equal, for a value without variation: once(0.09f) is a life of exactly
// 0.09 s, and once(0) as a speed leaves the particle in place.
constexpr vec2 once(f32 v) { return vec2{v, v}; }
constexpr vec2 kNoSpread = {0.0f, 0.0f};
constexpr vec2 kAround = {180.0f, 180.0f};

// Shared by the full and the calm hit spark, so a change here shows in both. The streaks cool from
// white through yellow at 40% of their life to a transparent orange.
VfxElem hit_spark_burst() {
    return streaks(particles(VFX_RENDER_DISC, 16, {0.10f, 0.24f}, {7, 16}, {0.07f, 0.02f}, kAround, 4,
                             {3, {{0, {1, 1, 1, 1}}, {0.4f, {1, 0.85f, 0.35f, 1}}, {1, {1, 0.4f, 0.1f, 0}}}}),
                   6, 0.07f);
}

// Shared by both knock-out blasts. The narrow 14-degree spread keeps the streaks in a jet, so the
// direction given by the play, from the blast zone's edge back towards the stage, stays readable.
VfxElem ko_blast_burst() {
    return white_base(streaks(particles(VFX_RENDER_DISC, 48, {0.35f, 0.9f}, {18, 46}, {0.22f, 0.05f}, {14, 14}, 5,
                                        {3, {{0, {1, 1, 1, 1}}, {0.3f, {1, 1, 1, 1}}, {1, {1, 1, 1, 0}}}}),
                              2.5f, 0.05f));
}

// Appends at count, so the definition must have been cleared first. The largest effects here, the
// hit spark and the knock-out blast, use four elements.
void add(VfxDef* def, const VfxElem& e) { def->elements[def->count++] = e; }

}  // namespace

void vovurov_fx_define(VfxDef* def, VovurovFxEffect effect) {
    // The caller may reuse one VfxDef for effect after effect, as the start-up loop does; clearing
    // it resets the element count and drops the previous effect's fields.
    memset(def, 0, sizeof *def);
    switch (effect) {
    case FX_HIT_SPARK:
        def->name = "hit_spark";
        add(def, hit_spark_burst());
        add(def, particles(VFX_RENDER_DISC, 1, once(0.09f), once(0), {0.35f, 0.75f}, kNoSpread, 5,
                           {2, {{0, {1, 0.95f, 0.75f, 1}}, {1, {1, 0.7f, 0.3f, 0}}}}));
        {
            // The glow lives 0.18 s, twice as long as the core disc above, and grows wider, so a
            // warm halo remains after the bright centre has gone.
            VfxElem glow = particles(VFX_RENDER_DISC, 1, once(0.18f), once(0), {0.3f, 1.4f}, kNoSpread, 1.2f,
                                     {2, {{0, {1, 0.8f, 0.4f, 0.6f}}, {1, {1, 0.6f, 0.2f, 0}}}});
            glow.size_ease = 3;
            add(def, glow);
        }
        add(def, light({1, 0.8f, 0.5f}, 6, 5, 0.1f));
        break;
    case FX_SHIELD_HIT:
        def->name = "shield_hit";
        add(def, particles(VFX_RENDER_DISC, 1, once(0.12f), once(0), {0.6f, 1.0f}, kNoSpread, 2.5f,
                           {2, {{0, {0.6f, 0.9f, 1, 1}}, {1, {0.3f, 0.6f, 1, 0}}}}));
        add(def, streaks(particles(VFX_RENDER_DISC, 8, {0.08f, 0.16f}, {5, 10}, {0.05f, 0.02f}, kAround, 3,
                                   {2, {{0, {0.8f, 0.95f, 1, 1}}, {1, {0.3f, 0.6f, 1, 0}}}}),
                         8, 0.06f));
        break;
    case FX_KO_BLAST:
        def->name = "ko_blast";
        add(def, ko_blast_burst());
        add(def, white_base(particles(VFX_RENDER_DISC, 1, once(0.55f), once(0), {2.5f, 6}, kNoSpread, 5,
                                      {2, {{0, {1, 1, 1, 1}}, {1, {1, 1, 1, 0}}}})));
        {
            // The puffs fly within 10 degrees of the play's direction, slower and much larger than
            // the streaks, and give the jet its body.
            VfxElem puffs = white_base(particles(VFX_RENDER_DISC, 6, {0.4f, 0.7f}, {10, 30}, {1.2f, 2.5f}, {10, 10}, 3,
                                                 {2, {{0, {1, 1, 1, 0.8f}}, {1, {1, 1, 1, 0}}}}));
            puffs.damping = 3;
            add(def, puffs);
        }
        add(def, light({1, 0.9f, 0.8f}, 30, 25, 0.5f));
        break;
    case FX_DUST:
        def->name = "dust";
        // The spread opens on one axis only, which makes a flat fan. The play's roll of a quarter
        // turn then lays it to the left or the right.
        add(def, dust(particles(VFX_RENDER_DISC, 8, {0.3f, 0.55f}, {1, 3}, {0.18f, 0.6f}, {80, 0}, 0,
                                {2, {{0, {0.92f, 0.9f, 0.84f, 0.75f}}, {1, {0.92f, 0.9f, 0.84f, 0}}}}),
                      4, {0.2f, 0.9f}));
        break;
    case FX_DUST_RING: {
        def->name = "dust_ring";
        // 180 degrees on one axis and none on the other send the puffs all the way round in a
        // single plane, where the sideways dust covers only a fan.
        VfxElem ring = dust(particles(VFX_RENDER_DISC, 12, {0.3f, 0.5f}, {1.5f, 2.5f}, {0.16f, 0.5f}, {180, 0}, 0,
                                      {2, {{0, {0.92f, 0.9f, 0.84f, 0.7f}}, {1, {0.92f, 0.9f, 0.84f, 0}}}}),
                            5, {0, 0.4f});
        ring.uniform_angle = 1;
        add(def, ring);
        break;
    }
    case FX_JUMP_RING: {
        def->name = "jump_ring";
        VfxElem ring = particles(VFX_RENDER_RING, 1, once(0.2f), once(0), {0.2f, 0.9f}, kNoSpread, 1.5f,
                                 {2, {{0, {1, 1, 1, 0.8f}}, {1, {1, 1, 1, 0}}}});
        ring.ring_width = 0.15f;
        add(def, ring);
        break;
    }
    case FX_FLASH:
        def->name = "flash";
        // One white disc serves every flash: the play's tint makes it orange, blue or white, and
        // its scale sets the size.
        add(def, white_base(particles(VFX_RENDER_DISC, 1, once(0.14f), once(0), {0.6f, 1.4f}, kNoSpread, 3,
                                      {2, {{0, {1, 1, 1, 1}}, {1, {1, 1, 1, 0}}}})));
        break;
    case FX_FLAME:
        def->name = "flame";
        // Two slow, large discs form the body of the flame, and the five small, faster streaks
        // below are its embers.
        add(def, particles(VFX_RENDER_DISC, 2, {0.12f, 0.2f}, {0.5f, 1.5f}, {0.35f, 0.7f}, {40, 40}, 3.5f,
                           {3, {{0, {1, 0.9f, 0.5f, 1}}, {0.4f, {1, 0.45f, 0.1f, 0.9f}}, {1, {0.8f, 0.15f, 0.05f, 0}}}}));
        add(def, streaks(particles(VFX_RENDER_DISC, 5, {0.15f, 0.3f}, {2, 5}, {0.05f, 0.02f}, {50, 50}, 4,
                                   {2, {{0, {1, 0.85f, 0.4f, 1}}, {1, {1, 0.3f, 0.05f, 0}}}}),
                         3, 0.05f));
        break;
    case FX_ELECTRIC:
        def->name = "electric";
        add(def, streaks(particles(VFX_RENDER_DISC, 10, {0.05f, 0.12f}, {6, 14}, {0.06f, 0.02f}, kAround, 5,
                                   {2, {{0, {0.85f, 0.95f, 1, 1}}, {1, {0.4f, 0.6f, 1, 0}}}}),
                         7, 0.08f));
        add(def, particles(VFX_RENDER_DISC, 1, once(0.07f), once(0), {0.3f, 0.6f}, kNoSpread, 4,
                           {2, {{0, {0.8f, 0.9f, 1, 1}}, {1, {0.5f, 0.7f, 1, 0}}}}));
        break;
    // Played in place of the full spark when calm is set: the burst alone, without the two bright
    // discs and the light.
    case FX_HIT_SPARK_CALM:
        def->name = "hit_spark_calm";
        add(def, hit_spark_burst());
        break;
    // The burst keeps its tint, so a calm knock-out still shows whose it was; the large disc, the
    // puffs and the light are dropped.
    case FX_KO_BLAST_CALM:
        def->name = "ko_blast_calm";
        add(def, ko_blast_burst());
        break;
    // The count is not an effect. It leaves the definition zeroed, with no name and no elements.
    case FX_EFFECT_COUNT: break;
    }
}
