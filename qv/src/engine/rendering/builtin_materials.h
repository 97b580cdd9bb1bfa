// Compiled-in material descriptions of the pipelines drawn through the material
// system: built on the first call, shared and never rebuilt afterwards (a change a
// caller makes to the record stays for every later caller). The first call of each
// must not race another call of the same builder.
#pragma once

#include "qv/src/engine/rendering/material_desc.h"

MaterialDesc* trail_material_desc();
MaterialDesc* grass_blade_material_desc();
MaterialDesc* grass_terrain_material_desc();
ParticleMaterialDesc* particle_default_material_desc();
// "standard_static": the standard lit material's pipeline (standard_lit_desc, so the device must
// exist) and its properties over the material words of standard_material.h.
MaterialDesc* standard_static_material_desc();
