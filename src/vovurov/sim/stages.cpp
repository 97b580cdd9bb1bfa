/*
 * Holds the constant stage layouts and looks them up by index. Each layout points at its own
 * segment array and stores the count beside it, so both come from one record. The lookups return
 * pointers into static data, which callers read but do not own, and a bad index gives the first
 * stage instead of null.
 */
#include "src/vovurov/sim/stages.h"

#include "src/vovurov/sim/match_state.h"

// left, right, y, pass-through
static const GroundSegment OLD_STONE_SEGMENTS[] = {
    {-4482663, 4482663, 0, 0},
    {-3774874, -1310720, 1782586, 1},
    {1310720, 3774874, 1782586, 1},
    {-1232077, 1232077, 3565165, 1},
};
// A single solid segment with no platforms, so its count is 1.
static const GroundSegment HIGH_STONE_SEGMENTS[] = {
    {-5607634, 5607634, 0, 0},
};
static const GroundSegment LAWNS_SEGMENTS[] = {
    {-5064052, 5064052, 0, 0},
    {-4023445, -2079156, 1981966, 1},
    {2079156, 4023445, 1981966, 1},
    {-1246370, 1246370, 3370340, 1},
};
// The side platforms overhang the ground: they reach 3899392 where the ground ends at 3670016,
// which is 3.5 stage units further out.
static const GroundSegment TIDESTONE_SEGMENTS[] = {
    {-3670016, 3670016, 0, 0},
    {-3899392, -1835008, 1536832, 1},
    {1835008, 3899392, 1536832, 1},
    {-1032192, 1032192, 2752519, 1},
};
static const GroundSegment SPECTACLE_SEGMENTS[] = {
    {-5750784, 5750784, 0, 0},
    {-3604480, -1638400, 1638400, 1},
    {1638400, 3604480, 1638400, 1},
};
static const GroundSegment LANTERN_QUAY_SEGMENTS[] = {
    {-4587520, 4587520, 0, 0},
    {-1441792, 1441792, 2097152, 1},
};

// Expands to two initialisers, the pointer and its count, so adding a platform to an array needs
// no second edit. The argument must be the array itself, since a pointer has no element count to
// take.
#define SEGMENTS(a) a, (i32)QV_ARRAY_COUNT(a)

// Rows: name, description, segments; block left, right, bottom, top;
// ledges {x, y, outward, hang x, floor}; blast left, right, top, bottom;
// camera left, right, top, bottom; spawn x P1, P2; respawn y.
static const StageLayout STAGES[SIM_STAGE_COUNT] = {
    {"The Old Stone", "Where the rite was first written. It has since been amended four thousand times.",
     SEGMENTS(OLD_STONE_SEGMENTS), -4482663, 4482663, -1572864, 0,
     {{-4482663, 0, -1, -4673231, 0}, {4482663, 0, 1, 4673231, 0}},
     -14680064, 14680064, 13107200, -7130317, -10485760, 10485760, 8912896, -3093299,
     {-2542797, 2542797}, 3932160},
    {"The High Stone", "For the gravest matters: titles, oaths, and once a disputed hedge.",
     SEGMENTS(HIGH_STONE_SEGMENTS), -5607634, 5607634, -1966080, 0,
     {{-5607634, 0, -1, -5798206, 0}, {5607634, 0, 1, 5798206, 0}},
     -16121856, 16121856, 12320768, -9175040, -11534336, 11534336, 8126464, -4063232,
     {-2621440, 2621440}, 3932160},
    {"The Lawns of Esk", "Noble houses settle inheritances here. Duels may last hours. Tea is served.",
     SEGMENTS(LAWNS_SEGMENTS), -5064052, 5064052, -1835008, 0,
     {{-5064052, 0, -1, -5254624, 0}, {5064052, 0, 1, 5254624, 0}},
     -16711680, 16711680, 16384000, -8060928, -12124160, 12124160, 11534336, -3801088,
     {-3014656, 3014656}, 4718592},
    {"Tidestone", "All matters must be settled before the tide comes in. They usually are.",
     SEGMENTS(TIDESTONE_SEGMENTS), -3670016, 3670016, -1441792, 0,
     {{-3670016, 0, -1, -3860588, 0}, {3670016, 0, 1, 3860588, 0}},
     -11514675, 11514675, 11010048, -5963776, -8126464, 8126464, 7340032, -2752512,
     {-2097152, 2097152}, 3407872},
    {"The Spectacle", "The rite, with tickets sold. The elders have filed a tollbrand, to be settled here.",
     SEGMENTS(SPECTACLE_SEGMENTS), -5750784, 5750784, -1966080, 0,
     {{-5750784, 0, -1, -5941356, 0}, {5750784, 0, 1, 5941356, 0}},
     -15073280, 15073280, 11796480, -7274496, -10878976, 10878976, 7864320, -3276800,
     {-2621440, 2621440}, 3932160},
    {"Lantern Quay", "A lantern is lit for every debt settled. The harbour is very bright.",
     SEGMENTS(LANTERN_QUAY_SEGMENTS), -4587520, 4587520, -1703936, 0,
     {{-4587520, 0, -1, -4778092, 0}, {4587520, 0, 1, 4778092, 0}},
     -14745600, 14745600, 12451840, -7208960, -10485760, 10485760, 8388608, -3145728,
     {-2490368, 2490368}, 4063232},
};

const StageLayout* sim_stage(i32 index) {
    // With six stages, index 6 or -1 reads stage 0, so callers need no null check.
    if (index < 0 || index >= SIM_STAGE_COUNT) index = 0;
    return &STAGES[index];
}

const GroundSegment* sim_stage_segments(i32 index, i32* out_count) {
    const StageLayout* st = sim_stage(index);
    // The count is optional, and it is taken from the same layout as the returned pointer, so the
    // two agree even when the index was out of range.
    if (out_count) *out_count = st->segment_count;
    return st->segments;
}

// Uses the fighter's own stage index, so code holding just a fighter can find its stage without
// the MatchState. projectiles_update goes by state->stage instead, so the two fields need to
// agree.
const StageLayout* sim_fighter_stage(const VovurovSimState* f) { return sim_stage(f->stage); }
