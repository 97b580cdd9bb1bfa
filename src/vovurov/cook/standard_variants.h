// The standard material's compiled variants the cook writes: one for each renderer mode a game may
// start (plain, the G-buffer, the temporal upscaler), each named as a material asset of that mode
// looks for it (the variant hash of the renderer's keywords). Apart from the cook's own file, whose
// model import brings in the other declaration of the material blob records.
#pragma once

#include "qv/src/lib/memory.h"

#define STANDARD_COOKED_VARIANTS 3u

struct StandardCookedVariant {
    const char* path;  // "cooked/shaders/standard[_<hash>]_<backend>.qva"
    const void* blob;  // the program's own compiled variant
};

// Fills out[STANDARD_COOKED_VARIANTS]; the paths come from the allocator.
void standard_cooked_variants(StandardCookedVariant* out, Allocator* allocator);
