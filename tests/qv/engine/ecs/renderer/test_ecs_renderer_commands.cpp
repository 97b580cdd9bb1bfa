// The picking and camera console commands: clicks and keys into the frame's input, a click on
// an entity's screen position, and the camera overrides.
#include <gtest/gtest.h>
#include <math.h>

#include <string>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_commands.h"
#include "qv/src/engine/input.h"
#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/support/log_capture.h"

namespace {

// Runs one console command as if typed against a viewport of 1280 x 720, the size the expected
// pixel values rely on. The input may be null for commands that only touch the camera. An
// unregistered name fails here, so callers need not check found.
QvCommandResult run(const char* name, const char* args, InputFrame* input, u32 width = 1280, u32 height = 720) {
    QvCommandCall call = {};
    call.name = name;
    call.args = args;
    call.input = input;
    call.width = width;
    call.height = height;
    QvCommandResult r;
    qv_command_run(&r, &call);
    EXPECT_EQ(r.found, 1) << name;
    return r;
}

TEST(EcsRendererCommands, ClickPressesTheLeftButtonAtTheViewportFraction) {
    ecs_renderer_commands_register(nullptr);
    struct Case {
        const char* args;
        f32 x, y;
        const char* message;
    };
    // Each fraction is multiplied by the viewport size: 0.25 * 1280 = 320. A missing number counts
    // as 0, and a comma separates the two as well as a space does.
    const Case cases[] = {
        {"0.5 0.5", 640, 360, "click: 0.50 0.50 (normalised) -> 640.00 360.00 px"},
        {"0.25", 320, 0, "click: 0.25 0.00 (normalised) -> 320.00 0.00 px"},
        {"", 0, 0, "click: 0.00 0.00 (normalised) -> 0.00 0.00 px"},
        {"1,1", 1280, 720, "click: 1.00 1.00 (normalised) -> 1280.00 720.00 px"},
        {"1 1", 1280, 720, "click: 1.00 1.00 (normalised) -> 1280.00 720.00 px"},
    };
    for (const Case& c : cases) {
        // The pointer starts away from the origin so that the deltas differ from the positions:
        // for "0.5 0.5" they are 640 - 100 = 540 and 360 - 50 = 310.
        InputFrame in = {};
        in.pointer_x = 100;
        in.pointer_y = 50;
        TestLogCapture log;
        run("click", c.args, &in);
        EXPECT_EQ(log.only(LOG_INFO, "renderer"), c.message) << c.args;
        EXPECT_EQ(in.pointer_x, c.x) << c.args;
        EXPECT_EQ(in.pointer_y, c.y) << c.args;
        EXPECT_EQ(in.delta_x, c.x - 100) << c.args;
        EXPECT_EQ(in.delta_y, c.y - 50) << c.args;
        // Both events must exist before they are indexed. The press comes before the release, and
        // both land in the same frame's input.
        ASSERT_EQ(in.event_count, 2u) << c.args;
        EXPECT_EQ(in.events[0].type, (u32)INPUT_EVENT_KEY_DOWN);
        EXPECT_EQ(in.events[1].type, (u32)INPUT_EVENT_KEY_UP);
        EXPECT_EQ(in.events[0].key, (u32)INPUT_KEY_MOUSE_LEFT);
        EXPECT_EQ(in.events[1].key, (u32)INPUT_KEY_MOUSE_LEFT);
    }
}

// A press needs two events, down and up, and they are queued together or not at all. The count
// staying at 19 shows that no key-down is left without its release.
TEST(EcsRendererCommands, AFullQueueDropsTheClickAfterMovingThePointerAndDropsAKey) {
    ecs_renderer_commands_register(nullptr);
    InputFrame in = {};
    in.event_count = 19;
    {
        TestLogCapture log;
        run("click", "0.5 0.5", &in);
        // The click logs a warning and its usual position line, so this looks for each message,
        // whereas the key command below must log exactly one.
        EXPECT_TRUE(log.has(LOG_WARN, "renderer", "click: input event queue is full, click dropped")) << log.text();
        EXPECT_TRUE(log.has(LOG_INFO, "renderer", "click: 0.50 0.50 (normalised) -> 640.00 360.00 px"));
    }
    EXPECT_EQ(in.event_count, 19u);
    // The pointer moves even though the press is lost, so the frame still carries the new
    // position.
    EXPECT_EQ(in.pointer_x, 640.0f);
    EXPECT_EQ(in.pointer_y, 360.0f);
    TestLogCapture log;
    run("key", "E", &in);
    EXPECT_EQ(log.only(LOG_WARN, "renderer"), "key: input event queue is full, press dropped");
    EXPECT_EQ(in.event_count, 19u);
}

TEST(EcsRendererCommands, KeyNamesMatchWholeAndIgnoringCase) {
    ecs_renderer_commands_register(nullptr);
    struct Case {
        const char* args;
        u32 code;  // INPUT_KEY_COUNT: refused
        i32 level;
        const char* message;
    };
    // Leading spaces are skipped, while the space inside "page up" belongs to the name. "Spacebar"
    // begins with a valid name but is refused, which shows that a prefix is not enough. The
    // message prints the name in its own spelling, whatever case was typed.
    const Case cases[] = {
        {"space", INPUT_KEY_SPACE, LOG_INFO, "key: Space pressed and released"},
        {"SPACE", INPUT_KEY_SPACE, LOG_INFO, "key: Space pressed and released"},
        {"  e", 4, LOG_INFO, "key: E pressed and released"},
        {"page up", INPUT_KEY_COUNT, LOG_INFO, "key: Page Up pressed and released"},
        {"Spacebar", INPUT_KEY_COUNT, LOG_WARN, "key: no button named 'Spacebar'"},
        {"", INPUT_KEY_COUNT, LOG_WARN, "key: expected a button name, e.g. `key:E`"},
    };
    for (const Case& c : cases) {
        InputFrame in = {};
        TestLogCapture log;
        run("key", c.args, &in);
        EXPECT_EQ(log.only(c.level, "renderer"), c.message) << c.args;
        // The log level tells whether the name was accepted: an info line goes with a down and up
        // pair, a warning with an untouched queue.
        EXPECT_EQ(in.event_count, c.level == LOG_INFO ? 2u : 0u) << c.args;
        // INPUT_KEY_COUNT switches off the comparison of key codes. For "page up" the message and
        // the two events are checked, but not which key they carry.
        if (c.code != INPUT_KEY_COUNT) {
            EXPECT_EQ(in.events[0].key, c.code) << c.args;
            EXPECT_EQ(in.events[1].type, (u32)INPUT_EVENT_KEY_UP) << c.args;
        }
    }
    EXPECT_STREQ(input_key_name(INPUT_KEY_SPACE), "Space");
}

// The target lies 10 units further down z, so the view direction is {0, 0, -1}. The matrices are
// built for the same 1280 x 720 viewport the tests project into.
Camera looking_down_minus_z(vec3 at) {
    Camera cam;
    CameraDesc d = {};
    d.position = at;
    d.target = {at.x, at.y, at.z - 10};
    d.fov = 60;
    camera_init(&cam, &d);
    camera_update_matrices(&cam, 1280, 720);
    return cam;
}

TEST(EcsRendererCommands, ScreenPositionsBehindTheCameraAreOutside) {
    const Camera cam = looking_down_minus_z({0, 0, 0});
    struct Case {
        const char* what;
        vec3 p;
        b32 inside;
    };
    // For {0, 0, 5} the perspective divide gives x and y of 0, the middle of the screen, so a
    // range check on the result alone would accept it; the sign of the depth has to decide. A
    // point in the camera's plane has depth 0 and cannot be divided at all. The last case has a
    // valid depth but lies far outside the view's width.
    const Case cases[] = {
        {"straight ahead", {0, 0, -5}, 1},
        {"straight behind, which would land mid-screen", {0, 0, 5}, 0},
        {"behind and off to the side", {1, 0.5f, 5}, 0},
        {"in the camera's plane", {1, 0, 0}, 0},
        {"ahead but left of the viewport", {-50, 0, -5}, 0},
    };
    for (const Case& c : cases) {
        vec2 s = {};
        EXPECT_EQ(ecs_screen_position(&cam, c.p, 1280, 720, &s), c.inside) << c.what;
    }
    // A point on the view axis lands in the middle of the viewport: 1280 / 2 and 720 / 2.
    vec2 s = {};
    ASSERT_TRUE(ecs_screen_position(&cam, {0, 0, -5}, 1280, 720, &s));
    EXPECT_NEAR(s.x, 640.0f, 0.01f);
    EXPECT_NEAR(s.y, 360.0f, 0.01f);
}

// The shot aims at the midpoint of the two positions and backs off from there along the line from
// the first to the second: 0.92 of the standoff backwards and 0.3 of it upwards. With the aim at x
// = 1 and a standoff of 11, that puts the camera at x = 1 - 10.12 = -9.12 and y = 3.3.
TEST(EcsRendererCommands, FrameStandsOffAtLeastElevenMetres) {
    const EcsFrameShot s = ecs_frame_shot({0, 0, 0}, {2, 0, 0}, 60);
    EXPECT_NEAR(s.distance, 2.0f, 1e-6f);
    EXPECT_EQ(s.standoff, 11.0f) << "0.75 / tan 30 x 2 is about 2.6, below the minimum";
    EXPECT_NEAR(s.aim.x, 1.0f, 1e-6f);
    EXPECT_NEAR(s.position.x, 1.0f - 0.92f * 11.0f, 1e-5f);
    EXPECT_NEAR(s.position.y, 0.3f * 11.0f, 1e-5f);
    EXPECT_NEAR(s.position.z, 0.0f, 1e-6f);
    // Far apart the standoff grows with the distance; on top of each other the view runs along +X.
    const EcsFrameShot far = ecs_frame_shot({0, 0, 0}, {0, 0, 30}, 60);
    // Here the formula wins over the minimum: 0.75 / tan 30 * 30 is about 39.
    EXPECT_NEAR(far.standoff, 0.75f / tanf(30.0f * ECS_FRAME_DEG_TO_RAD) * 30.0f, 1e-3f);
    // Two equal positions give no direction to normalise, so +X stands in for it and the camera
    // again ends up at x = -9.12.
    const EcsFrameShot same = ecs_frame_shot({1, 0, 1}, {1, 0, 1}, 60);
    EXPECT_NEAR(same.position.x, 1.0f - 0.92f * 11.0f, 1e-5f);
}

class BridgeCommandsGpu : public BridgeGpu {
protected:
    // The base set-up creates the world and assets that start_bridge uses, and start_bridge sets
    // r, so the camera can only be assigned last.
    void SetUp() override {
        BridgeGpu::SetUp();
        start_bridge();
        r->camera_block.app_camera = looking_down_minus_z({0, 1, 10});
    }
    // The component is registered under the given name with size and alignment 4, and only its id
    // is added, which is enough for a command to find the entity by component name. With a null
    // component the entity can be found by its name alone.
    EcsEntity place(const char* component, vec3 p, const char* name = nullptr) {
        const EcsEntity e = ecs_new_entity(w);
        const WorldTransform t = {p, {0, 0, 0, 1}, {1, 1, 1}};
        ecs_set(w, e, ids.world, &t);
        if (component) ecs_add_id(w, e, ecs_component_register(w, 4, 4, component));
        if (name) {
            EntityName n = {};
            string64_set_cstr(&n.name, name);
            ecs_set(w, e, ids.entity_name, &n);
        }
        return e;
    }
};

// Lever sits on the view axis 10 units ahead, so its click lands at x = 640. Crate is on the same
// axis 10 units behind and would project to the same spot, so it must be refused by depth.
TEST_F(BridgeCommandsGpu, ClickAtClicksWhatIsInViewAndRefusesWhatIsBehind) {
    const EcsEntity ahead = place("Lever", {0, 1, 0});
    place("Crate", {0, 1, 20});  // behind the camera at z = 10
    tick();
    {
        InputFrame in = {};
        TestLogCapture log;
        run("click_at", "Lever", &in);
        // The expected text stops at "(screen", so the format of the pixel position after it is
        // left open.
        EXPECT_EQ(log.count(LOG_INFO, "click_at: Lever -> entity " + std::to_string(ahead) + " at 0 1 0 (screen"), 1)
            << log.text();
        EXPECT_EQ(in.event_count, 2u);
        EXPECT_NEAR(in.pointer_x, 640.0f, 0.01f);
    }
    InputFrame in = {};
    TestLogCapture log;
    run("click_at", "Crate", &in);
    EXPECT_EQ(log.count(LOG_WARN, "which is OUTSIDE the 1280 x 720 viewport"), 1) << log.text();
    // A refusal must queue nothing, or the press would hit whatever is under the pointer.
    EXPECT_EQ(in.event_count, 0u);
}

// The commands run in sequence on one camera block: frame sets an override, frame_entity replaces
// it, and frame without a name removes it. Each step relies on the state left by the one before.
TEST_F(BridgeCommandsGpu, FrameOverridesTheCameraWithoutPullingInWhenThereAreNoWalls) {
    place("CharacterController", {0, 0, 0});
    place("Target", {2, 0, 0});
    place(nullptr, {5, 0, 5}, "hero");
    tick();
    {
        TestLogCapture log;
        run("frame", "Target", nullptr);
        EXPECT_EQ(log.only(LOG_INFO, "renderer"), "frame: player 0 0 0 and Target at 2 0 0, 2m apart, camera 11m back");
    }
    Camera cam;
    // This returns the camera in effect, so it shows the override while one is active. The
    // position is that of the unobstructed shot: 2 m apart gives the minimum standoff of 11.
    renderer_get_camera(&cam, &r->camera_block);
    EXPECT_TRUE(renderer_camera_override_active(&r->camera_block));
    EXPECT_NEAR(cam.pos.x, 1.0f - 0.92f * 11.0f, 1e-4f);
    EXPECT_NEAR(cam.pos.y, 3.3f, 1e-4f);
    {
        TestLogCapture log;
        run("dump_camera", "", nullptr);
        EXPECT_NE(log.only(LOG_INFO, "renderer").find("(OVERRIDDEN)"), std::string::npos);
    }
    {
        TestLogCapture log;
        run("frame_entity", "hero", nullptr);
        EXPECT_EQ(log.only(LOG_INFO, "renderer"), "frame_entity: hero at 5 0 5 (camera override ON)");
        renderer_get_camera(&cam, &r->camera_block);
        // The entity is at {5, 0, 5}, so the camera stands 4.2 further along x and 3 above it.
        EXPECT_NEAR(cam.pos.x, 9.2f, 1e-5f);
        EXPECT_NEAR(cam.pos.y, 3.0f, 1e-5f);
    }
    TestLogCapture log;
    run("frame", "", nullptr);
    EXPECT_EQ(log.only(LOG_INFO, "renderer"), "frame: override cleared, back to the game camera");
    EXPECT_FALSE(renderer_camera_override_active(&r->camera_block));
    // With the override gone, the dump shows the camera assigned in SetUp again, at 0 1 10 facing
    // -z. This capture also holds the line from the frame command, hence the search for one
    // message among several.
    run("dump_camera", "", nullptr);
    EXPECT_TRUE(log.has(LOG_INFO, "renderer", "camera: pos 0 1 10  forward 0 0 -1  fov 60  near 0.3  far 10000  (app camera)"))
        << log.text();
}

}  // namespace
