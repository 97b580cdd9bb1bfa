// Materials: sharing after interning, copy on write, setters and their checks, textures, external
// buffers, clones and release, feature-output textures.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "tests/qv/engine/rendering/renderer_material_fixture.h"
#include "tests/support/message_text.h"

namespace {

TEST_F(RendererMaterialTest, IdenticalMaterialsShareAfterTwoPassesAndSplitOnChange) {
    // Both colours use only channel values 0 and 1, which the sRGB conversion leaves as they are,
    // so the words below can be compared exactly.
    const ColorF32 red = {1, 0, 0, 1}, blue = {0, 0, 1, 1};
    const u64 a = renderer_create_material(&m, desc), b = renderer_create_material(&m, desc);
    material_set_color4(&m, a, "color", &red);
    material_set_color4(&m, b, "color", &red);
    EXPECT_EQ(m.shared.count, 2u);
    renderer_materials_intern_pass(&m);
    EXPECT_EQ(m.shared.count, 2u) << "changed in the frame before: still pending";
    // A record becomes eligible only after a pass in which it had not just been changed. The first
    // pass sees the two colour writes and leaves both pending, and this one merges them, so a
    // merge needs two passes without a write between them.
    renderer_materials_intern_pass(&m);
    EXPECT_EQ(m.shared.count, 1u);
    EXPECT_EQ(renderer_material_shared(&m, a), renderer_material_shared(&m, b));
    EXPECT_EQ(renderer_material_shared(&m, a)->share_count, 2u);
    EXPECT_EQ(m.pending_count, 0u);
    EXPECT_EQ(m.map_count, 1u);

    material_set_color4(&m, a, "color", &red);  // unchanged: no copy
    EXPECT_EQ(m.shared.count, 1u);
    // The record has two handles at this point, so writing through b must move b to a private
    // copy. The copy starts outside the map because its content has not settled, while a keeps the
    // old record and its map entry.
    material_set_color4(&m, b, "color", &blue);
    ASSERT_EQ(m.shared.count, 2u);
    EXPECT_NE(renderer_material_shared(&m, a), renderer_material_shared(&m, b));
    EXPECT_EQ(word_f(a, 0), 1.0f);
    EXPECT_EQ(word_f(a, 2), 0.0f);
    EXPECT_EQ(word_f(b, 0), 0.0f);
    EXPECT_EQ(word_f(b, 2), 1.0f);
    EXPECT_EQ(renderer_material_shared(&m, a)->share_count, 1u);
    EXPECT_TRUE(renderer_material_shared(&m, a)->in_map) << "the one left keeps its entry";
    EXPECT_FALSE(renderer_material_shared(&m, b)->in_map);
}

TEST_F(RendererMaterialTest, AHandleSetEveryFrameIsNeverInterned) {
    const u64 a = renderer_create_material(&m, desc), b = renderer_create_material(&m, desc);
    for (u32 frame = 0; frame < 6; ++frame) {
        // The value runs 1, 0, 1, 0, 1, 0 and the property starts at 0, so each frame, including
        // the first, is a real change. A repeated value would be ignored and the handle would be
        // interned after all.
        material_set_float(&m, a, "rough", (f32)((frame + 1) % 2));
        renderer_materials_intern_pass(&m);
        EXPECT_FALSE(renderer_material_shared(&m, a)->in_map) << frame;
        EXPECT_NE(renderer_material_ref(&m, a)->pending_pos, RENDERER_MATERIAL_NO_INDEX) << frame;
    }
    EXPECT_TRUE(renderer_material_shared(&m, b)->in_map);
}

TEST_F(RendererMaterialTest, SettingTheSameFloatTwiceMarksItsWordOnce) {
    const u64 h = renderer_create_material(&m, desc);
    // Creating the material marks its words dirty. Flushing first empties the list, so the single
    // range seen later can only come from the setter.
    gpu_begin_frame();
    gpu_staged_buffer_flush(&m.data);
    gpu_end_frame();
    ASSERT_EQ(m.data.dirty_count, 0u);
    material_set_float(&m, h, "rough", 0.75f);
    // "rough" sits in the fifth word of the material's block, after the four words of "color".
    // Dirty ranges are half open, so one changed word gives first = word and end = word + 1.
    const u32 word = renderer_material_shared(&m, h)->buffer_view.first + 4;
    ASSERT_EQ(m.data.dirty_count, 1u);
    EXPECT_EQ(m.data.dirty[0].first, word);
    EXPECT_EQ(m.data.dirty[0].end, word + 1);
    gpu_begin_frame();
    gpu_staged_buffer_flush(&m.data);
    gpu_end_frame();
    material_set_float(&m, h, "rough", 0.75f);
    EXPECT_EQ(m.data.dirty_count, 0u) << "an unchanged value marks nothing";
}

TEST_F(RendererMaterialTest, ColoursConvertFromSrgbPerChannel) {
    const u64 h = renderer_create_material(&m, desc);
    const ColorF32 white = {1, 1, 1, 0.25f};
    material_set_color3(&m, h, "tint", &white);
    // The three "tint" channels occupy words 19 to 21. White converts to exactly 1.0, so no
    // tolerance is needed.
    for (u32 i = 19; i < 22; ++i) EXPECT_EQ(word_f(h, i), 1.0f);
    const ColorF32 edge = {0.04045f, 0.5f, 0.0f, 0.25f};
    material_set_color4(&m, h, "color", &edge);
    EXPECT_FLOAT_EQ(word_f(h, 0), 0.04045f / 12.92f) << "0.04045 takes the linear branch";
    // Above the threshold the curve is ((c + 0.055) / 1.055)^2.4, which gives about 0.21404 for
    // 0.5.
    EXPECT_NEAR(word_f(h, 1), 0.21404f, 1e-5f);
    EXPECT_EQ(word_f(h, 3), 0.25f) << "alpha as passed";
    // Inputs above 1 are not clamped: they follow a plain 2.2 power, so 2.0 becomes about 4.59.
    EXPECT_EQ(material_srgb_to_linear_unbounded(2.0f), powf(2.0f, 2.2f));
    MaterialProperty* p;
    RendererMaterial* r;
    // The conversion applies only to the words written for the GPU. The property itself holds the
    // unconverted colour, so the two must not be compared with each other directly.
    ASSERT_TRUE(material_find_property(&m, h, "color", &r, &p));
    EXPECT_EQ(memcmp(p->value, &edge, 16), 0) << "the stored value keeps the colour as passed";
}

TEST_F(RendererMaterialTest, TexturesTakeTheirDefaultsAndRefuseAnotherShape) {
    const u64 h = renderer_create_material(&m, desc);
    EXPECT_EQ(words(h)[6], gpu_get_texture_srv_index(m.defaults_2d[TEX_DEFAULT_WHITE]));
    EXPECT_EQ(words(h)[7], gpu_get_texture_3d_srv_index(m.defaults_3d[TEX_DEFAULT_BLACK]));
    for (u32 i = 16; i < 19; ++i) EXPECT_EQ(words(h)[i], gpu_get_texture_array_srv_index(m.defaults_array[TEX_DEFAULT_WHITE]));

    // Taken while the default texture is bound. It serves twice: the key must differ once another
    // texture is set, and must return to this value when the default comes back.
    const u64 before = renderer_material_shared(&m, h)->binding_id;
    const u8 px[4] = {1, 2, 3, 4};
    const GpuTexture tex = gpu_make_texture_rgba8(1, 1, px, 0);
    material_set_texture(&m, h, "albedo", tex);
    EXPECT_EQ(words(h)[6], gpu_get_texture_srv_index(tex));
    EXPECT_NE(renderer_material_shared(&m, h)->binding_id, before) << "the binding key follows the texture";

    TestLogCapture log;
    material_set_texture(&m, h, "albedo", m.defaults_3d[TEX_DEFAULT_WHITE]);
    // The message arguments are the shape passed, then the shape the property expects. Here a 3D
    // texture (2) meets a 2D property (0), and below a 2D texture (0) meets an array property (1).
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MATERIAL_MSG_TEXTURE_SHAPE, 2, 0));
    // A refused texture does not leave the previous one in place: the slot falls back to the
    // property's default, so tex is no longer bound here.
    EXPECT_EQ(words(h)[6], gpu_get_texture_srv_index(m.defaults_2d[TEX_DEFAULT_WHITE]));
    EXPECT_EQ(renderer_material_shared(&m, h)->binding_id, before);

    log.clear();
    material_set_texture_array(&m, h, "layers", 1, tex);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MATERIAL_MSG_TEXTURE_SHAPE, 0, 1));
    // "layers" has three elements, in words 16 to 18, so index 3 is the first one out of range. A
    // wrong index is fatal, whereas a wrong shape is only logged.
    EXPECT_DEATH(material_set_texture_array(&m, h, "layers", 3, tex), RENDERER_MATERIAL_MSG_TEXTURE_INDEX);
    gpu_destroy_texture(tex);
}

TEST_F(RendererMaterialTest, SettersCheckTheirTypesAndIndices) {
    const u64 h = renderer_create_material(&m, desc);
    EXPECT_DEATH(material_set_float(&m, h, "count", 1.0f), "material_set_float called on uint property 'count'");
    EXPECT_DEATH(material_set_uint(&m, h, "rough", 1), "material_set_uint called on non-uint property 'rough'");
    const vec4 v = {1, 2, 3, 4};
    // "rows" has two elements, so index 2 is one past the end. The death check runs in a child
    // process, which leaves this process's material unchanged for the lines that follow.
    EXPECT_DEATH(material_set_vec4_array(&m, h, "rows", 2, &v), RENDERER_MATERIAL_MSG_VEC4_INDEX);
    material_set_vec4_array(&m, h, "rows", 1, &v);
    // Element 1 starts four words after element 0, so it fills words 12 to 15.
    EXPECT_EQ(word_f(h, 12), 1.0f);
    EXPECT_EQ(word_f(h, 15), 4.0f);
    material_set_uint(&m, h, "albedo", 77);  // a texture property takes a raw word
    EXPECT_EQ(words(h)[6], 77u);
    // Unknown names, stale handles and null vectors do nothing.
    const u32 pending = m.pending_count;
    // Two passes drain the pending list left by the writes above. A count of zero after the next
    // three calls then shows that none of them queued the handle again.
    renderer_materials_intern_pass(&m);
    renderer_materials_intern_pass(&m);
    material_set_float(&m, h, "nothing", 1.0f);
    material_set_float(&m, h + 2, "rough", 1.0f);
    material_set_vec4(&m, h, "rows", nullptr);
    EXPECT_EQ(m.pending_count, 0u);
    (void)pending;
}

TEST_F(RendererMaterialTest, ExternalBuffersFillFourEntriesAndIgnoreARepeat) {
    const u64 h = renderer_create_material(&m, desc);
    EXPECT_EQ(renderer_material_shared(&m, h)->ext_binding_id, 0u);
    const char* names[] = {"_ExtA", "_ExtB", "_ExtC", "_ExtD"};
    for (u32 i = 0; i < 4; ++i) material_set_buffer(&m, h, names[i], 100 + i);
    const RendererMaterial* r = renderer_material_shared(&m, h);
    EXPECT_EQ(r->ext_buf_count, 4u);
    // With the low bit set, the key of a material that has buffers can never equal the 0 that
    // means no buffers.
    EXPECT_EQ(r->ext_binding_id & 1, 1u);
    renderer_materials_intern_pass(&m);
    renderer_materials_intern_pass(&m);
    const u64 id = r->binding_id;
    material_set_buffer(&m, h, "_ExtB", 101);  // the same buffer again: nothing
    EXPECT_EQ(m.pending_count, 0u);
    material_set_buffer(&m, h, "_ExtB", 201);  // replaced in place
    // Fetched again because a changing setter may give the handle a different record. A
    // RendererMaterial pointer should not be kept across such a call.
    r = renderer_material_shared(&m, h);
    EXPECT_EQ(r->ext_buf_count, 4u);
    EXPECT_NE(r->binding_id, id);
    // Four different names already fill the table, and replacing "_ExtB" took no new entry. The
    // parentheses are escaped because the expected text is a regular expression.
    EXPECT_DEATH(material_set_buffer(&m, h, "_ExtE", 5), "external buffer table full \\(4\\)");
    // The table is still full here, yet the message is about the name, so the declaration check
    // comes before the capacity check.
    EXPECT_DEATH(material_set_buffer(&m, h, "_Undeclared", 5), "no external SSBO block named '_Undeclared'");
    // Unlike material_set_float, which ignores a stale handle, this setter treats a null handle as
    // fatal.
    EXPECT_DEATH(material_set_buffer(&m, 0, "_ExtA", 5), RENDERER_MATERIAL_MSG_BUFFER_HANDLE);
}

TEST_F(RendererMaterialTest, ReleasingTheLastHandleOfAMergedRecordFreesIt) {
    const u64 a = renderer_create_material(&m, desc), b = renderer_create_material(&m, desc);
    MaterialDesc* other = renderer_test_material_desc("other_material");
    const u64 c = renderer_create_material(&m, other);  // stays after the merged record in the table
    delete other;
    renderer_materials_intern_pass(&m);
    renderer_materials_intern_pass(&m);
    ASSERT_EQ(m.shared.count, 2u);
    const u32 used = m.data.in_use;
    (void)used;
    // The merged record still has b as a holder, so dropping a only lowers its share count.
    renderer_release_material(&m, a);
    EXPECT_EQ(m.shared.count, 2u);
    renderer_release_material(&m, b);
    // Removing the record moves the later one into its place, so that record's index changes and
    // its map entry has to be updated with it.
    EXPECT_EQ(m.shared.count, 1u);
    EXPECT_EQ(m.map_count, 1u);
    // The moved record is still found: a fresh equal one merges with it.
    MaterialDesc* again = renderer_test_material_desc("other_material");
    const u64 d = renderer_create_material(&m, again);
    delete again;
    // The descriptor is already deleted when these passes run, so interning must not depend on it
    // still existing.
    renderer_materials_intern_pass(&m);
    renderer_materials_intern_pass(&m);
    EXPECT_EQ(renderer_material_shared(&m, c), renderer_material_shared(&m, d));
    EXPECT_EQ(m.shared.count, 1u);
}

TEST_F(RendererMaterialTest, ClonesShareTheInternedRecord) {
    const u64 a = renderer_create_material(&m, desc);
    const u64 c = renderer_clone_material(&m, a);
    // A clone shares the record at once, without waiting for a pass, and is not queued itself. The
    // first differing write separates it from its source.
    EXPECT_EQ(renderer_material_shared(&m, a), renderer_material_shared(&m, c));
    EXPECT_EQ(renderer_material_shared(&m, a)->share_count, 2u);
    EXPECT_EQ(renderer_material_ref(&m, c)->is_clone, 1u);
    EXPECT_EQ(renderer_material_ref(&m, c)->pending_pos, RENDERER_MATERIAL_NO_INDEX);
    EXPECT_EQ(renderer_clone_material(&m, 0), 0u);
    material_set_float(&m, c, "rough", 0.5f);
    EXPECT_EQ(word_f(a, 4), 0.0f);
    EXPECT_EQ(word_f(c, 4), 0.5f);
}

// Collects the relink callbacks in the order they arrive, reached through the void pointer in
// relink_user.
struct Relinked {
    std::vector<std::pair<u32, u32>> calls;  // instance, first word
};

TEST_F(RendererMaterialTest, InstancesFollowTheirMaterialToItsCopy) {
    // One slot per instance, indexed by instance number, so only instances 0 to 3 fit. The arrays
    // belong to the test and the material system just borrows them.
    u32 next[4], prev[4];
    u64 mat[4] = {};
    Relinked seen;
    m.instance_next = next;
    m.instance_prev = prev;
    m.instance_material = mat;
    m.relink_user = &seen;
    m.relink = [](void* user, u32 instance, const RendererMaterial*, u32 first) {
        ((Relinked*)user)->calls.push_back({instance, first});
    };
    const u64 a = renderer_create_material(&m, desc), b = renderer_create_material(&m, desc);
    for (u32 i = 0; i < 3; ++i) renderer_material_link_instance(&m, a, i);
    renderer_material_link_instance(&m, b, 3);
    // Taken from the middle of a's list, so the neighbours 2 and 0 must be joined to each other.
    // After this a has instances 2 and 0, and b has 3.
    renderer_material_unlink_instance(&m, 1);
    EXPECT_EQ(mat[1], 0u);
    renderer_materials_intern_pass(&m);
    renderer_materials_intern_pass(&m);  // one of them merged into the other: its instances moved
    ASSERT_EQ(m.shared.count, 1u);
    // The merge may already have reported moved instances. Clearing leaves only the calls caused
    // by the write that follows.
    seen.calls.clear();
    material_set_float(&m, a, "rough", 1.0f);
    const u32 first = renderer_material_shared(&m, a)->buffer_view.first;
    ASSERT_EQ(seen.calls.size(), 2u);
    // The last linked instance is visited first, hence 2 before 0. Instance 3 is absent because it
    // follows b, which stays on the old record.
    EXPECT_EQ(seen.calls[0], std::make_pair(2u, first));
    EXPECT_EQ(seen.calls[1], std::make_pair(0u, first));
}

TEST_F(RendererMaterialTest, FeatureOutputsReachMatchingTextureProperties) {
    RendererFeatureRegistry reg;
    renderer_feature_registry_init(&reg, nullptr, &rows.arena.allocator, 0);
    // Set before the material is created, because creation looks up feature outputs whose name and
    // type match its texture properties.
    m.features = &reg;
    RendererFeatureDesc fd = {};
    fd.name = "ao";
    fd.outputs[0] = {"albedo", MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    fd.outputs[1] = {"volume", MAT_TEXTURE_3D, TEX_DEFAULT_WHITE};
    const RendererFeatureHandle f = renderer_add_feature(&reg, &fd);
    ASSERT_NE(f, 0u);
    const u64 h = renderer_create_material(&m, desc);
    // The feature's own fallback overrides the material's default: black instead of white for
    // "albedo", and white instead of black for "volume".
    EXPECT_EQ(words(h)[6], gpu_get_texture_srv_index(m.defaults_2d[TEX_DEFAULT_BLACK])) << "unpublished: the fallback";
    EXPECT_EQ(words(h)[7], gpu_get_texture_3d_srv_index(m.defaults_3d[TEX_DEFAULT_WHITE]));
    // The record has to be in the map before the rebind, otherwise the in_map check below would
    // prove nothing.
    renderer_materials_intern_pass(&m);
    renderer_materials_intern_pass(&m);

    const u8 px[4] = {9, 9, 9, 9};
    const GpuTexture t = gpu_make_texture_rgba8(1, 1, px, 0);
    renderer_feature_publish(&reg, f, "albedo", gpu_texture_id(t));
    // Publishing alone is not relied on to change existing materials. This call carries the new
    // texture into their words.
    renderer_bind_feature_outputs(&m);
    EXPECT_EQ(words(h)[6], gpu_get_texture_srv_index(t));
    const RendererMaterial* r = renderer_material_shared(&m, h);
    EXPECT_TRUE(r->in_map) << "rebinding keeps the record's map entry";

    renderer_remove_feature(&reg, f);
    // A texture id of 0 means no output, so the property returns to its own white default rather
    // than the removed feature's black one. It also drops t before the texture is destroyed.
    renderer_rebind_feature_output(&m, fnv1a32_cstr("albedo"), MAT_TEXTURE_2D, 0);
    EXPECT_EQ(words(h)[6], gpu_get_texture_srv_index(m.defaults_2d[TEX_DEFAULT_WHITE])) << "the property's own fallback";
    // The registry is a local variable, so the material system must let go of it before it is
    // released and goes out of scope.
    m.features = nullptr;
    renderer_feature_registry_release(&reg);
    gpu_destroy_texture(t);
}

// A plain model of handles and their values against random create / set / clone / release /
// interning steps; after every step each handle reads its own values and the sharing bookkeeping
// adds up.
TEST_F(RendererMaterialTest, RandomSequencesMatchAPlainModel) {
    // A fixed seed repeats the same sequence on each run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(1234);
    std::map<u64, std::pair<f32, u32>> model;  // handle -> rough, count
    // Three values for "rough" and two for "count" allow only six distinct contents, so with up to
    // 60 handles equal records come up often.
    const f32 values[] = {0.0f, 0.5f, 1.0f};
    for (u32 step = 0; step < 3000; ++step) {
        // A branch whose size guard fails falls through to a later one. With 60 handles, create
        // and clone turn into a release, and with an empty model everything except create becomes
        // an interning pass.
        const u32 op = rng() % 10;
        // Needs a non-empty model, since the remainder by a size of 0 is undefined. The branches
        // that call it check this first.
        auto pick = [&]() {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            return it->first;
        };
        if (op < 2 && model.size() < 60) {
            model[renderer_create_material(&m, desc)] = {0.0f, 0};
        } else if (op < 3 && !model.empty() && model.size() < 60) {
            const u64 src = pick();
            const u64 c = renderer_clone_material(&m, src);
            model[c] = model[src];
        } else if (op < 4 && !model.empty()) {
            const u64 h = pick();
            renderer_release_material(&m, h);
            model.erase(h);
            EXPECT_EQ(renderer_material_ref(&m, h), nullptr);
        } else if (op < 7 && !model.empty()) {
            const u64 h = pick();
            const f32 v = values[rng() % 3];
            material_set_float(&m, h, "rough", v);
            model[h].first = v;
        } else if (op < 8 && !model.empty()) {
            const u64 h = pick();
            const u32 v = rng() % 2;
            material_set_uint(&m, h, "count", v);
            model[h].second = v;
        } else {
            renderer_materials_intern_pass(&m);
        }
        u32 shares = 0;
        // Each live handle counts towards exactly one record, so the share counts must add up to
        // the number of handles. A missed or doubled count in a merge, copy or release shows up
        // here.
        for (u32 i = 0; i < m.shared.count; ++i) shares += handle_array_at_as<RendererMaterial>(&m.shared, i)->share_count;
        ASSERT_EQ(shares, (u32)model.size()) << "step " << step;
        ASSERT_EQ(m.refs.count, (u32)model.size());
        u32 in_map = 0;
        for (u32 i = 0; i < m.shared.count; ++i) {
            const RendererMaterial* r = handle_array_at_as<RendererMaterial>(&m.shared, i);
            if (!r->in_map) continue;
            ++in_map;
            bool found = false;
            // A slot packs the content hash in the low 32 bits and the record index in the high
            // 32, so hash 0x1234 at index 2 is 0x0000000200001234. A record that moved without its
            // slot being rewritten is not found. Scanning the whole table keeps the check
            // independent of probe order.
            for (u32 s = 0; s < m.map_size; ++s) found |= m.map[s] == ((u64)r->content_hash | ((u64)i << 32));
            ASSERT_TRUE(found) << "step " << step << " record " << i;
        }
        // The loop above finds records without an entry. This count finds the opposite, entries
        // left behind by records that are gone or have changed.
        ASSERT_EQ(in_map, m.map_count) << "step " << step;
        // Reads every handle, not just the one touched in this step, so a write that leaks into
        // another handle through a shared record is caught at once.
        for (const auto& [h, v] : model) {
            ASSERT_EQ(word_f(h, 4), v.first) << "step " << step;
            ASSERT_EQ(words(h)[5], v.second) << "step " << step;
        }
    }
    EXPECT_LT(m.shared.count, m.refs.count) << "some handles ended up sharing";
}

}  // namespace
