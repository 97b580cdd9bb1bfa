// Graph colouring of a step's constraints: every contact and joint record of the pair stream gets
// a colour so that no two constraints of one colour touch the same dynamic or kinematic body, and
// lanes can solve a colour's constraints at once without locks. Contacts and joints are coloured
// apart, each into colours 0 .. 10 plus an overflow set (colour 11) that one lane solves alone.
//
//   PhysicsColouring c;
//   physics_graph_colour(&c, &step_stream, n, k, step_stream.allocator);   // main lane, between barriers
//   for (i32 i = c.contact_starts[3]; i < c.contact_starts[4]; ++i) solve(c.contacts[i].record);
//
// Bodies are numbered as the solver numbers them: dynamic 0 .. n-1, then kinematic n .. n+k-1.
// Everything comes from the given allocator and lives for the step.
#pragma once

#include "qv/src/engine/physics/physics_pairstream.h"
#include "qv/src/lib/base.h"

// Colours 0 .. 10 and the overflow set.
#define PHYSICS_COLOUR_COUNT 11
#define PHYSICS_COLOUR_OVERFLOW 11

struct PhysicsConstraintRef {
    PairStream* stream;
    i32 list;      // list holding the record
    i32 reserved;  // 0
    PairRecord* record;
};

struct PhysicsColouring {
    PhysicsConstraintRef* contacts;  // kinds 0 .. 2, grouped by colour; null when none
    i32 contact_count;
    i32 contact_starts[13];  // colours 0 .. 10, [11] the overflow start, [12] = contact_count
    PhysicsConstraintRef* joints;  // kinds 3 .. 7, grouped by colour; null when none
    i32 joint_count;
    i32 joint_starts[13];
};

// Writes each contact record's new colour (0 .. 11) and gives every overflow contact its point
// rows. The hint of a contact is the colour its record carries (255: none).
void physics_graph_colour(PhysicsColouring* out, PairStream* stream, i32 n, i32 k, Allocator* allocator);
