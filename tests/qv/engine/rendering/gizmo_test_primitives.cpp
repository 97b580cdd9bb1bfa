#include "tests/qv/engine/rendering/gizmo_test_primitives.h"

#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/support/lane_context.h"

const char* const* gizmo_test_primitive_names() {
    static const char* const names[5] = {"cube", "sphere", "hemisphere", "cylinder", "cone"};
    return names;
}

std::string gizmo_test_primitive_source(const char* name) {
    return qv_test_source_path("assets/engine/primitives/") + name + ".glb";
}

const std::map<std::string, std::string>& gizmo_test_cooked_primitives() {
    static const std::map<std::string, std::string> cooked = [] {
        std::map<std::string, std::string> out;
        TestLaneScope lane;
        import_test_types();
        ImportFolder folder;
        for (u32 k = 0; k < 5; ++k) {
            const char* name = gizmo_test_primitive_names()[k];
            EXPECT_TRUE(glb_import(gizmo_test_primitive_source(name).c_str(), "engine/primitives/", nullptr, nullptr,
                                   "cooked/"))
                << name;
            out[name] = test_read_file(std::string("cooked/engine/primitives/") + name + "/" + name + ".qva");
        }
        return out;
    }();
    return cooked;
}

void gizmo_test_register_primitives(AssetSystem* assets) {
    for (const auto& [name, bytes] : gizmo_test_cooked_primitives()) {
        void* p = asset_try_alloc(assets, bytes.size());
        memcpy(p, bytes.data(), bytes.size());
        asset_register_blob(assets, ("engine/primitives/" + name + ".glb").c_str(), p, (u32)bytes.size(),
                            "ModelBlobAsset");
    }
}
