// The world's console commands: set, find, the dumps and teleport, on the last flushed world.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_name.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_console.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"
#include "tests/qv/engine/ecs/modules/ecs_console_run.h"
#include "tests/qv/engine/ecs/modules/ecs_console_test_types.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// Drives the console commands against a small world and checks the log, the written file and the
// components. The fixture owns the world and caches its component ids; spawn fills it with
// entities. Commands act on the last flushed world, so a test calls console_flush after spawning
// and before console_run. Each TestLogCapture lives in its own scope, which keeps one command's
// log apart from the next.
class EcsConsole : public ::testing::Test {
protected:
    // Also called by hand after a test swaps t.w: it points w at the new world and fetches the
    // component ids again from there.
    void SetUp() override {
        reflect_test_types_ready();
        ecs_console_register();
        w = t.w;
        gauge = ECS_COMPONENT_ID(w, ConsoleGauge);
        pickable = ECS_COMPONENT_ID(w, Pickable);
        tr = ecs_transform_ids(w);
        name = ecs_entity_name_component(w);
    }
    // The entity gets a WorldTransform with no rotation and unit scale. A null n leaves it without
    // a name, and a null g without a ConsoleGauge.
    EcsEntity spawn(const char* n, vec3 p, const ConsoleGauge* g = nullptr) {
        const EcsEntity e = ecs_new_entity(w);
        const WorldTransform wt = {p, {0, 0, 0, 1}, {1, 1, 1}};
        ecs_set(w, e, tr.world, &wt);
        if (n) {
            EntityName en = {};
            string64_set_cstr(&en.name, n);
            ecs_set(w, e, name, &en);
        }
        if (g) ecs_set(w, e, gauge, g);
        return e;
    }
    // Looks the component up on each call, so a check after a command sees the current storage.
    const ConsoleGauge* g(EcsEntity e) { return (const ConsoleGauge*)ecs_get(w, e, gauge); }

    // Its destructor destroys whatever t.w holds at that time, so a test that destroys the world
    // early must put a live one back.
    EcsTestWorld t;
    EcsWorld* w = nullptr;
    u64 gauge = 0, pickable = 0, name = 0;
    EcsTransformIds tr = {};
};

TEST_F(EcsConsole, SetStoresByTheFieldsKindAndRefusesWhatItCannotWrite) {
    const ConsoleGauge zero = {};
    const EcsEntity a = spawn("a", {1, 0, 0}, &zero);
    const EcsEntity b = spawn("b", {2, 0, 0}, &zero);
    console_flush(w);
    struct Case {
        const char* line;
        const char* message;  // the one line logged
        i32 level;
    };
    // The lines run in order on the same two entities, and their effects add up until the checks
    // after the loop. The digits logged for -3e30 are those of the nearest f32. The log names the
    // field without its index, as weights[2] is reported as weights.
    const Case cases[] = {
        {"set ConsoleGauge.count=2.7", "set: ConsoleGauge.count = 2.7 on 2 entities", LOG_INFO},
        {"set ConsoleGauge.on=2.7", "set: ConsoleGauge.on = 2.7 on 2 entities", LOG_INFO},
        {"set ConsoleGauge.weights[2]=0.5", "set: ConsoleGauge.weights = 0.5 on 2 entities", LOG_INFO},
        {"set ConsoleGauge.plain[2]=-1", "set: ConsoleGauge.plain = -1 on 2 entities", LOG_INFO},
        {"set ConsoleGauge.big=-3e30", "set: ConsoleGauge.big = -2999999894026671207801419726848 on 2 entities", LOG_INFO},
        {"set ConsoleGauge.tiny=1", "set: field 'tiny' is not a scalar", LOG_WARN},
        {"set ConsoleGauge.weights[4]=9", "set: index 4 is past the 4 elements of 'weights'", LOG_WARN},
        {"set ConsoleGauge.weights[400000]=9", "set: index 400000 is past the 4 elements of 'weights'", LOG_WARN},
        {"set ConsoleGauge.count", "set: expected <Component>.<field>=<value>, got 'ConsoleGauge.count'", LOG_WARN},
        {"set Gauge.count=1", "set: no component named 'Gauge'", LOG_WARN},
        {"set ConsoleGauge.count=x", "set: 'x' is not a number", LOG_WARN},
        {"set ConsoleGauge.missing=1", "set: 'ConsoleGauge' has no field 'missing'", LOG_WARN},
    };
    for (const Case& c : cases) {
        TestLogCapture log;
        console_run(c.line);
        const auto lines = log.snapshot();
        // Stops the test here on an empty log, since lines[0] below would read past the end.
        ASSERT_EQ(lines.size(), 1u) << c.line << "\n" << log.text();
        EXPECT_EQ(lines[0].level, c.level) << c.line;
        EXPECT_EQ(lines[0].tag, "ecs") << c.line;
        EXPECT_EQ(lines[0].message, c.message) << c.line;
    }
    for (EcsEntity e : {a, b}) {
        // 2.7 is cut to 2 in an integer field, while the same input becomes 1 in a b32, where any
        // nonzero value means on.
        EXPECT_EQ(g(e)->count, 2);
        EXPECT_EQ(g(e)->on, 1u);
        EXPECT_EQ(g(e)->tiny, 0u);
        EXPECT_EQ(g(e)->weights[2], 0.5f);
        // Index 4 is one past the end; a zero here shows it was not clamped to the last element.
        EXPECT_EQ(g(e)->weights[3], 0.0f) << "a refused index writes nothing";
        EXPECT_EQ(g(e)->plain, 0xFFFFFFFFu) << "an index on a field that is not an array writes the field";
        EXPECT_EQ(g(e)->big, INT64_MIN) << "out of range goes to the lowest value";
    }
    {
        TestLogCapture log;
        console_run("set ConsoleGauge.on=0");
        EXPECT_EQ(g(a)->on, 0u);
        // No flush follows the delete, yet the next command reports 1 entity: the count comes from
        // the world as it is now.
        ecs_delete(w, b);
        console_run("set ConsoleGauge.precise=0.1");
        // Equality with the f64 literal shows the value was not narrowed on the way: 0.1 as an f32
        // widens to about 0.1000000015.
        EXPECT_EQ(g(a)->precise, 0.1);
        EXPECT_TRUE(log.has(LOG_INFO, "ecs", "set: ConsoleGauge.precise = 0.1 on 1 entity")) << log.text();
    }
}

TEST_F(EcsConsole, FindWantsAFlushedLiveWorld) {
    ecs_world_destroy(t.w);  // drop the fixture's world: start from one never flushed
    t.w = w = ecs_world_create(nullptr);
    // Ids taken from the destroyed world must not be used with its replacement.
    SetUp();
    const ConsoleGauge zero = {};
    // The farther entity is spawned first, so returning the first match instead of the nearest
    // would fail the checks below.
    spawn("far", {5, 0, 0}, &zero);
    const EcsEntity near = spawn("near", {0, 1, 0}, &zero);
    {
        // Another world flushed and destroyed leaves no world behind.
        EcsWorld* other = ecs_world_create(nullptr);
        // At this point w has never been flushed, so once the other world is gone there is nothing
        // to fall back on and the pointer must become null.
        console_flush(other);
        EXPECT_EQ(ecs_last_flushed_world(), other);
        ecs_world_destroy(other);
        EXPECT_EQ(ecs_last_flushed_world(), nullptr);
        TestLogCapture log;
        console_run("find ConsoleGauge");
        EXPECT_EQ(log.only(LOG_WARN, "ecs"), "find: no world has been flushed yet");
    }
    console_flush(w);
    {
        TestLogCapture log;
        console_run("find ConsoleGauge");
        EXPECT_EQ(log.only(LOG_INFO, "ecs"), "find: ConsoleGauge -> entity " + std::to_string(near) +
                                                  " at 0 1 0");
    }
    {
        // Switched off for picking only counts for the pickable lookup.
        const Pickable off = {0};
        // near is at distance 1 from the origin and far at 5. With near switched off, the pickable
        // lookup passes it over, and far, which has no Pickable at all, still qualifies.
        ecs_set(w, near, pickable, &off);
        vec3 p = {};
        EXPECT_EQ(ecs_find_nearest_with(w, "ConsoleGauge", {0, 0, 0}, &p), near);
        EXPECT_NE(ecs_find_nearest_pickable(w, "ConsoleGauge", {0, 0, 0}, &p), near);
        // The second lookup overwrote p, so x = 5 identifies far as its result.
        EXPECT_EQ(p.x, 5.0f);
        EXPECT_EQ(ecs_find_by_name(w, "near"), near);
        // A name must match in full; a prefix gives 0, the result for no entity.
        EXPECT_EQ(ecs_find_by_name(w, "nea"), 0u);
    }
    ecs_world_destroy(t.w);
    // Gives the fixture's destructor a live world to destroy. The new world is not flushed, so
    // find must warn again; w still holds the old pointer and is not used after this.
    t.w = ecs_world_create(nullptr);
    TestLogCapture log;
    console_run("find ConsoleGauge");
    EXPECT_EQ(log.only(LOG_WARN, "ecs"), "find: no world has been flushed yet");
}

TEST_F(EcsConsole, ExplanationsNameWhyNothingWasFound) {
    // Created directly because spawn would add the WorldTransform whose absence is being
    // explained.
    const EcsEntity bare = ecs_new_entity(w);
    const ConsoleGauge zero = {};
    ecs_set(w, bare, gauge, &zero);
    console_flush(w);
    struct Case {
        const char* line;
        std::string message;
    };
    const Case cases[] = {
        {"find Nothing", "find: no component named 'Nothing' exists in this world"},
        {"find ConsoleGauge",
         "find: 1 entities carry 'ConsoleGauge', but none has a WorldTransform -- these commands address things "
         "through a position, so a componentless or transformless singleton is invisible to them"},
    };
    for (const Case& c : cases) {
        TestLogCapture log;
        console_run(c.line);
        EXPECT_EQ(log.only(LOG_WARN, "ecs"), c.message);
    }
}

TEST_F(EcsConsole, DumpsGoToTheLogToAFileOrReportTheFailedWrite) {
    ConsoleGauge seven = {};
    seven.count = 7;
    spawn("hero", {1, 2, 3}, &seven);
    console_flush(w);
    const std::string dir = qv_test_make_temp_dir("console");
    const std::string path = dir + "/hero.txt";
    struct Case {
        std::string line;
        i32 level;
        std::string message_start;
    };
    // The parent directories do not exist, so the file cannot be created.
    const std::string unwritable = dir + "/missing/dir/out.txt";
    // dump_entity takes its optional path after a '|', while dump_world takes the path as its
    // whole argument. An unknown entity name is still an ordinary dump at info level.
    const Case cases[] = {
        {"dump_entity hero", LOG_INFO, "ecs dump:\nentity "},
        {"dump_entity hero|" + path, LOG_INFO, "ecs dump -> " + path},
        {"dump_entity nobody", LOG_INFO, "ecs dump:\nno entity named 'nobody'\n"},
        {"dump_world", LOG_INFO, "ecs dump:\necs world: "},
        {"dump_world " + unwritable, LOG_WARN, "ecs dump: could not write " + unwritable},
        {"dump_entity hero|" + unwritable, LOG_WARN, "ecs dump: could not write " + unwritable},
    };
    for (const Case& c : cases) {
        TestLogCapture log;
        console_run(c.line.c_str());
        // The file layer may add its own line before the command's.
        const auto lines = log.snapshot();
        ASSERT_FALSE(lines.empty()) << c.line;
        EXPECT_EQ(log.count(LOG_INFO, "ecs dump") + log.count(LOG_WARN, "ecs dump"), 1) << c.line << "\n" << log.text();
        EXPECT_EQ(lines.back().level, c.level) << c.line;
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the dump varies.
        EXPECT_EQ(lines.back().message.rfind(c.message_start, 0), 0u) << c.line << "\n" << lines.back().message;
    }
    // Of the cases above, just the second writes to this path.
    const std::string written = test_read_file(path);
    EXPECT_NE(written.find("name=hero\n  world pos 1 2 3  scale 1 1 1\n"), std::string::npos)
        << written;
    // spawn never adds an EcsVisibility, so the dump has to point out that it is missing.
    EXPECT_NE(written.find("EcsVisibility: ABSENT - renderer will not sync this"), std::string::npos);
    EXPECT_NE(written.find("count"), std::string::npos) << "the reflected component is printed";
}

// Does nothing; the system exists so that dump_world has a matched table and its entity name to
// print.
void names_body(EcsIter*) {}

// An entity name from outside (a dropped model's submesh names) holding a line feed, a carriage
// return, a tab or an escape byte prints as one escaped token wherever a dump embeds it, so a dump
// has as many lines as with a plain name and no name can start a line that looks like the log's own.
TEST_F(EcsConsole, HostileNamesStayOneTokenInTheDumps) {
    const char hostile[] = "x\n[T0: ERROR 0.0s] main.c:1: forged\r\x1b[31m\tz";
    // The doubled backslashes make these literal characters: a line feed is expected as the four
    // characters \x0a, and a tab as \x09.
    const std::string escaped = "x\\x0a[T0: ERROR 0.0s] main.c:1: forged\\x0d\\x1b[31m\\x09z";
    const EcsEntity e = spawn(hostile, {0, 0, 0});
    const EcsTerm terms[] = {ECS_TERM_OF(EntityName, ECS_ACCESS_IN, ECS_OP_AND)};
    // Queued before the flush, which then runs the system.
    ecs_system_run(w, ecs_system_get_or_create(w, names_body, terms, 1, ECS_LANES_SINGLE, 0, "names")->index);
    console_flush(w);
    // The one dump the line logs, checked to hold no raw control byte and no forged line.
    auto dump = [](const std::string& line) {
        TestLogCapture log;
        console_run(line.c_str());
        const std::string m = log.only(LOG_INFO, "ecs");
        EXPECT_EQ(m.find_first_of("\r\t\x1b"), std::string::npos) << m;
        EXPECT_EQ(m.find("\n[T0"), std::string::npos) << m;
        return m;
    };
    auto lines_of = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };

    const std::string entity = dump(std::string("dump_entity ") + hostile);
    // This dump prints the full 64-bit entity value, whereas the world dump below prints only its
    // low 32 bits.
    EXPECT_EQ(entity.rfind("ecs dump:\nentity " + std::to_string(e) + " name=" + escaped + "\n", 0), 0u) << entity;
    const std::string world = dump("dump_world");
    EXPECT_NE(world.find("system 'names' -> 1 matched tables\n"), std::string::npos) << world;
    EXPECT_NE(world.find("      entity " + std::to_string((u32)e) + " '" + escaped + "'\n"), std::string::npos)
        << world;
    // Here the hostile text is the requested name and matches no entity, so the error text must
    // escape what it echoes as well.
    const std::string nobody = dump(std::string("dump_entity nobody\n") + hostile);
    EXPECT_EQ(nobody, "ecs dump:\nno entity named 'nobody\\x0a" + escaped + "'\n");

    // The same entity under a plain name: the same number of lines.
    EntityName plain = {};
    string64_set_cstr(&plain.name, "plain");
    // Replaces the name on the same entity, so the two sets of dumps differ in nothing else that
    // could add a line.
    ecs_set(w, e, name, &plain);
    console_flush(w);
    EXPECT_EQ(lines_of(entity), lines_of(dump("dump_entity plain")));
    EXPECT_EQ(lines_of(world), lines_of(dump("dump_world")));
    EXPECT_EQ(lines_of(nobody), lines_of(dump("dump_entity nobody")));
}

TEST_F(EcsConsole, TeleportMovesTheNamedEntity) {
    const EcsEntity e = spawn("hero", {0, 0, 0});
    console_flush(w);
    struct Case {
        const char* line;
        i32 level;
        std::string message;
    };
    // Two coordinates are refused, but a fourth is ignored: 1,2,3,4 moves the entity to 1 2 3. The
    // successful line comes last, so the position checked below is the one it wrote.
    const Case cases[] = {
        {"teleport hero:1,2", LOG_WARN, "teleport: expected <name>:<x>,<y>,<z>, got 'hero:1,2'"},
        {"teleport nobody:1,2,3", LOG_WARN, "teleport: no entity named 'nobody'"},
        {"teleport hero:1,2,3,4", LOG_INFO, "teleport: hero -> 1 2 3"},
    };
    for (const Case& c : cases) {
        TestLogCapture log;
        console_run(c.line);
        EXPECT_EQ(log.only(c.level, "ecs"), c.message);
    }
    const WorldTransform* wt = (const WorldTransform*)ecs_get(w, e, tr.world);
    EXPECT_EQ(wt->position.x, 1.0f);
    EXPECT_EQ(wt->position.z, 3.0f);
}

}  // namespace
