// The gizmo shapes' committed primitive models, cooked once per test program with glb_import (in
// a temporary folder), and registered in an asset system under the paths the gizmo system loads.
// The cooking lives in its own source: the import headers and the renderer's do not mix.
#pragma once

#include <map>
#include <string>

struct AssetSystem;

// The five model names in mesh order: cube, sphere, hemisphere, cylinder, cone.
const char* const* gizmo_test_primitive_names();
// The committed model assets/engine/primitives/<name>.glb.
std::string gizmo_test_primitive_source(const char* name);
// name -> cooked model bytes.
const std::map<std::string, std::string>& gizmo_test_cooked_primitives();
void gizmo_test_register_primitives(AssetSystem* assets);
