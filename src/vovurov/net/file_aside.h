// A damaged file of the player's is moved aside, never written over nor deleted: "<path>.broken-<ms>"
// beside it names it for what it is (ms: the wall clock in milliseconds, so that a second damage
// keeps the first). The move never lands on an existing name: a name already taken (two damages
// in one millisecond, or two games moving aside at once) gives the next millisecond's name. The
// caller logs what was found and what happens next.
//
//   const char* aside = file_keep_aside(path, &scratch.allocator);
//   if (aside) QV_WARN("vovurov", "profile: % is damaged; kept as %; ...", path, aside);
//
// Main lane only; synchronous.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

// Names tried after a taken one before the move is given up.
#define FILE_ASIDE_TRIES 64

// Moves path to its aside name; that name in allocator memory, or null when it could not be moved.
const char* file_keep_aside(const char* path, Allocator* allocator);
