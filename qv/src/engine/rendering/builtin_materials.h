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
// The standard materials, over one material shader (material_shader_blob_standard: the words of
// standard_material.h) with their pipelines (standard_lit_desc, standard_skinned_desc,
// standard_blendshape_gbuffer_desc; the device must exist), and the final materials over the
// second (material_shader_blob_final: no material data; their settings are the _FinalParams block).
MaterialDesc* standard_static_material_desc();
MaterialDesc* standard_skinned_material_desc();
MaterialDesc* standard_blendshape_gbuffer_material_desc();
MaterialDesc* standard_final_material_desc();
MaterialDesc* standard_final_fx_material_desc();
MaterialDesc* standard_final_plain_material_desc(b32 bloom);
