// The program vovurov run headless as a child process with a data folder of its own. Its time is
// an input recording with fixed frame times (--replay), so matches run as fast as the machine can.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/import/model_drop.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/window.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/net/data_folder.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/replay/replay.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/qv/engine/import/import_test_png.h"
#include "tests/qv/entrypoint/shell_double_run.h"
#include "tests/vovurov/game/game_window_light.h"
#include "tests/vovurov/game/game_window_switch.h"
#include "tests/vovurov/game/game_window_watch.h"
#include "tests/vovurov/game/input_recording_fixture.h"
#include "tests/support/lane_context.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"
#include "tests/support/test_files.h"

namespace {

// A UDP port on 127.0.0.1 that was free a moment ago; empty when none could be bound.
std::string free_udp_port() {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = bind(sock, (sockaddr*)&a, sizeof a) == 0 && getsockname(sock, (sockaddr*)&a, &len) == 0;
    close(sock);
    return bound ? std::to_string(ntohs(a.sin_port)) : std::string();
}

// How often text occurs in out.
size_t count_of(const std::string& out, const std::string& text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) n++;
    return n;
}

struct GameRun {
    ProcessRun run;
    std::vector<std::string> matching(const std::string& pattern) const {
        std::vector<std::string> out;
        const std::regex re(pattern);
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, re)) out.push_back(m.size() > 1 ? m[1].str() : m[0].str());
        }
        return out;
    }
};

struct VovurovProgram : ::testing::Test {
    std::string data;
    void SetUp() override { data = qv_test_make_temp_dir("vovurov_data"); }

    // Runs the game headless over a recording of frames frames of dt seconds, then quits.
    GameRun run(const std::vector<std::string>& env, u32 frames, f32 dt = 0.05f, const std::vector<KeyPress>& presses = {},
                const std::string& lanes = "1") {
        return run_recorded(env, write_recording(qv_test_make_temp_dir("rec"), frames, dt, presses), lanes);
    }

    // Runs the game headless over a recording written before.
    GameRun run_recorded(const std::vector<std::string>& env, const std::string& rec, const std::string& lanes = "1",
                         const std::string& data_dir = "") {
        std::vector<std::string> e{"LOCALAPPDATA=" + (data_dir.empty() ? data : data_dir), "QV_LANES=" + lanes};
        e.insert(e.end(), env.begin(), env.end());
        GameRun r;
        r.run = run_program(VOVUROV_PROGRAM_PATH, {"--headless", "--replay", rec, "--replay-then-quit"}, e,
                            {"LOCALAPPDATA=", "VOVUROV_"}, -1, SIGTERM, 240000);
        EXPECT_TRUE(r.run.exited(0)) << r.run.out;
        return r;
    }

    // The replay files (.qva in a "replays" folder; a windowed run keeps its pipeline cache as one
    // too) under a data folder (default this test's).
    std::vector<std::string> replays(const std::string& root = "") const {
        std::vector<std::string> out;
        std::vector<std::string> dirs{root.empty() ? data : root};
        while (!dirs.empty()) {
            const std::string d = dirs.back();
            dirs.pop_back();
            DIR* h = opendir(d.c_str());
            if (!h) continue;
            while (dirent* e = readdir(h)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                if (e->d_type == DT_DIR) dirs.push_back(d + "/" + name);
                const bool in_replays = d.size() >= 8 && d.compare(d.size() - 8, 8, "/replays") == 0;
                if (in_replays && name.size() > 4 && name.substr(name.size() - 4) == ".qva") out.push_back(d + "/" + name);
            }
            closedir(h);
        }
        return out;
    }
};

// A folder to run the game in that holds the cooked material shader an import waits for.
std::string drop_run_folder(const char* name) {
    import_test_types();
    const std::string cwd = qv_test_make_temp_dir(name);
    const std::vector<u8> shader = import_test_material_shader();
    write_at(cwd + "/cooked/shaders/standard_material.qva", std::string(shader.begin(), shader.end()));
    return cwd;
}

// One triangle in a node of its own.
GltfFixture drop_triangle() {
    GltfFixture f;
    f.meshes = {R"({"name":"tri","primitives":[)" + GltfFixture::primitive(f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")) + "]}"};
    f.nodes = {R"({"name":"n","mesh":0})"};
    return f;
}

// The game run headless in cwd on three lanes, its script dropping the files named in paths (joined
// by '|') in one "drop_files" entry: the drop of model (its file name) and files files is imported,
// and no ERROR is said.
void expect_scripted_drop(const std::string& cwd, const std::string& data, const std::string& paths, const char* model,
                          u32 files) {
    ProcessRun r = run_program(VOVUROV_PROGRAM_PATH, {"--headless", "--commands", "0.2:drop_files:" + paths + ";3:quit"},
                               {"LOCALAPPDATA=" + data, "QV_LANES=3"}, {"LOCALAPPDATA=", "VOVUROV_"}, -1, SIGTERM,
                               120000, cwd);
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_TRUE(r.has(qv_test_msg(MODEL_DROP_MSG_BEGIN, model, files))) << r.out;
    EXPECT_TRUE(r.has(qv_test_msg(MODEL_DROP_MSG_DONE, model))) << r.out;
    EXPECT_EQ(r.out.find(" ERROR "), std::string::npos) << r.out;
}

// The model is one triangle, dropped by the "drop_files" command as the window's drops arrive.
TEST_F(VovurovProgram, AModelDroppedOnTheWindowIsImportedOnEveryLane) {
    const std::string cwd = drop_run_folder("drop_run");
    const std::vector<u8> glb = drop_triangle().glb();
    const std::string model = cwd + "/models/Tri.glb";
    write_at(model, std::string(glb.begin(), glb.end()));
    expect_scripted_drop(cwd, data, model, "Tri.glb", 1u);
}

// A model of 21 files, as exporters write a textured one: the .gltf, its .bin and 19 textures, all
// named in one "drop_files" entry of the command line (some 1.6 KB of paths), is imported whole.
TEST_F(VovurovProgram, AModelOfTwentyOneFilesIsDroppedByScript) {
    const std::string cwd = drop_run_folder("drop_many_run");
    GltfFixture f = drop_triangle();
    const std::string folder = cwd + "/models/helmet_with_all_its_maps";
    std::string paths = folder + "/helmet.gltf|" + folder + "/helmet.bin";
    std::string images, textures;
    for (u32 i = 0; i < 19; ++i) {
        const std::string name = "helmet_texture_" + std::to_string(i) + ".png";
        std::vector<u8> rgba(4 * 4 * 4, (u8)(40 + 10 * i));
        const std::vector<u8> png = import_test_png(rgba.data(), 4, 4);
        write_at(folder + "/" + name, std::string(png.begin(), png.end()));
        paths += "|" + folder + "/" + name;
        images += std::string(i ? "," : "") + "{\"uri\":\"" + name + "\"}";
        textures += std::string(i ? "," : "") + "{\"source\":" + std::to_string(i) + "}";
    }
    f.extra_top = "\"images\":[" + images + "],\"textures\":[" + textures + "],";
    std::string json = f.json();
    json.replace(json.find("\"buffers\":[{"), 12, "\"buffers\":[{\"uri\":\"helmet.bin\",");
    write_at(folder + "/helmet.gltf", json);
    write_at(folder + "/helmet.bin", std::string(f.bin.begin(), f.bin.end()));
    ASSERT_GT(paths.size(), 1500u);
    expect_scripted_drop(cwd, data, paths, "helmet.gltf", 21u);
}

// The game in its window (on an X server of its own, scripts/with_x_server, on lavapipe; without
// QV_GAME_WINDOW_TEST=1 these skip).

// Runs the game in its window in cwd (whose "cooked" folder holds the game's data) over a recording
// with fixed frame times, then quits.
ProcessRun run_window(const std::string& cwd, const std::string& data, const std::string& rec,
                      const std::vector<std::string>& env, const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> args{"--replay", rec, "--replay-then-quit"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> e{"LOCALAPPDATA=" + data, "QV_LANES=2", "SDL_AUDIODRIVER=dummy"};
    e.insert(e.end(), env.begin(), env.end());
    return run_program(VOVUROV_PROGRAM_PATH, args, e, {"LOCALAPPDATA=", "VOVUROV_"}, -1, SIGTERM, 240000, cwd);
}

// A folder to run the game in, its "cooked" folder linked to the build's.
std::string window_folder(const char* name) {
    const std::string cwd = qv_test_make_temp_dir(name);
    EXPECT_EQ(symlink(VOVUROV_COOKED_DIR, (cwd + "/cooked").c_str()), 0);
    return cwd;
}

// The frame at tick 120 (a scripted screenshot two seconds into a recording of 1/60 s frames) shows
// the Old Stone, its underside wedges included, lit under its sky from the fight camera (turned aside
// for the title menu), as the committed reference does. The game is started from a folder without its
// data: it reads the data cooked beside it and writes the screenshot where it was started.
TEST_F(VovurovProgram, TheWindowShowsTheOldStoneUnderItsSky) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 and run under scripts/with_x_server";
    const std::string cwd = qv_test_make_temp_dir("window_run");
    const std::string rec = write_recording(qv_test_make_temp_dir("rec"), 150, 1.0f / 60);
    ProcessRun r = run_window(cwd, data, rec, {}, {"--commands", "2:screenshot:out/tick120.png:full"});
    EXPECT_TRUE(r.exited(0)) << r.out;
    std::string program_dir = VOVUROV_PROGRAM_PATH;
    program_dir.resize(program_dir.rfind('/'));
    EXPECT_TRUE(r.has(qv_test_msg(QV_ENGINE_MSG_CONTENT_DIR, program_dir.c_str()))) << r.out;
    EXPECT_TRUE(r.has("stage: The Old Stone (52 pieces)")) << r.out;
    EXPECT_TRUE(r.has(qv_test_msg(SCENE_MSG_LOADED, 2))) << r.out;
    EXPECT_EQ(r.out.find(" ERROR "), std::string::npos) << r.out;
    int w = 0, h = 0, n = 0;
    unsigned char* shot = stbi_load((cwd + "/out/tick120.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(shot, nullptr) << r.out;
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    // The grass top (just below the middle of the picture) is green, the sky above it, left of the
    // cone at the top, blue, and the stone under the grass is drawn down to the central block's foot.
    const unsigned char* grass = shot + ((size_t)430 * w + 640) * 4;
    EXPECT_GT(grass[1], grass[0] + 20);
    EXPECT_GT(grass[1], grass[2] + 20);
    const unsigned char* sky = shot + ((size_t)20 * w + 400) * 4;
    EXPECT_GT(sky[2], sky[0] + 20);
    const std::vector<u8> px(shot, shot + (size_t)w * h * 4);
    stbi_image_free(shot);
    test_expect_reference_image(px, (u32)w, (u32)h, qv_test_source_path("tests/vovurov/game/reference/old_stone.png"));
}

// A scripted resize of the window to 960 x 540, with a screenshot due in the same frame: the shot
// waits for the window to have the new size and shows the whole title over the Old Stone at that
// size, the scene where the full-size frame has it, a quarter smaller (the grass top, both
// fighters, the stone under the grass and the sky), nothing cut off and nothing black.
TEST_F(VovurovProgram, TheWindowResizedByScriptIsShotWholeAtItsNewSize) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 and run under scripts/with_x_server";
    const std::string cwd = qv_test_make_temp_dir("window_resized");
    const std::string rec = write_recording(qv_test_make_temp_dir("rec"), 150, 1.0f / 60);
    ProcessRun r = run_window(cwd, data, rec, {}, {"--commands", "2:resize:960,540;2:screenshot:out/resized.png:full"});
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_EQ(r.out.find(" ERROR "), std::string::npos) << r.out;
    int w = 0, h = 0, n = 0;
    unsigned char* shot = stbi_load((cwd + "/out/resized.png").c_str(), &w, &h, &n, 4);
    ASSERT_NE(shot, nullptr) << r.out;
    ASSERT_EQ(w, 960);
    ASSERT_EQ(h, 540);
    // The mean colour of the 5 x 5 pixels around the point of the full-size frame (x, y), scaled.
    auto at = [&](int x, int y) {
        std::array<int, 3> c = {0, 0, 0};
        const int cx = x * 3 / 4, cy = y * 3 / 4;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                for (int k = 0; k < 3; ++k) c[k] += shot[((size_t)(cy + dy) * w + cx + dx) * 4 + k];
        for (int& v : c) v /= 25;
        return c;
    };
    const auto grass = at(900, 420), red = at(686, 372), blue = at(1092, 372), stone = at(850, 560), sky = at(400, 20);
    stbi_image_free(shot);
    EXPECT_GT(grass[1], grass[0] + 20);
    EXPECT_GT(grass[1], grass[2] + 20);
    EXPECT_GT(red[0], red[1] + 60);
    EXPECT_GT(red[0], red[2] + 60);
    EXPECT_GT(blue[2], blue[0] + 60);
    EXPECT_GT(blue[2], blue[1] + 30);
    EXPECT_GT(stone[0], stone[2]);
    EXPECT_GT(stone[0] + stone[1] + stone[2], 150);
    EXPECT_GT(sky[2], sky[0] + 20);
}

// The game's own frame on the test device (lavapipe), drawn by its draw path into a 1280 x 720 sRGB
// target as its window's swap chain is: after two seconds of 1/60 s frames, once the sky's
// environment is baked and the auto exposure has settled, the pixel at the centre of the grass top
// is what the standard lit model gives on the CPU with that frame's sun, ambient and exposure: the
// sun (the "StageSun" colour and intensity the stage's sun system wrote into the directional light,
// its direction from the light's turn), the sky's prefiltered environment cube read back from the
// GPU (diffuse from its widest mip, specular from the mip of the roughness with the split-sum
// table of the CPU toolkit), the renderer's EV100 for the frame, then the final pass (bloom glow,
// post exposure, the grade table read back, the sRGB output).
TEST_F(VovurovProgram, TheWindowsGrassTopIsTheLitModelWithTheFramesSunAmbientAndExposure) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    import_test_types();  // the scene's components, as the program's start-up registers them
    expect_grass_top_is_the_lit_model(window_folder("frame_run"));
}

// Without the main scene the world has no camera: nothing is drawn, and the match goes on. Without
// the game's font family the menus take the UI's default family, said once.
TEST_F(VovurovProgram, TheWindowWithoutACameraDrawsNothingAndTheMatchGoesOn) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 and run under scripts/with_x_server";
    const std::string cwd = qv_test_make_temp_dir("window_no_scene");
    ASSERT_EQ(mkdir((cwd + "/cooked").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((cwd + "/cooked/vovurov").c_str(), 0700), 0);
    for (const char* d : {"engine", "shaders"}) {
        ASSERT_EQ(symlink((std::string(VOVUROV_COOKED_DIR) + "/" + d).c_str(), (cwd + "/cooked/" + d).c_str()), 0);
    }
    ASSERT_EQ(symlink((std::string(VOVUROV_COOKED_DIR) + "/vovurov/materials").c_str(),
                      (cwd + "/cooked/vovurov/materials").c_str()),
              0);
    const std::string rec = write_recording(qv_test_make_temp_dir("rec"), 220, 0.05f);
    ProcessRun r = run_window(cwd, data, rec, {"VOVUROV_PICKS=2 5", "VOVUROV_BOT=2 b"});
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_TRUE(r.has("stage: The Old Stone (52 pieces)")) << r.out;
    EXPECT_FALSE(r.has(qv_test_msg(SCENE_MSG_LOADED, 2))) << r.out;
    EXPECT_TRUE(r.has("sim: frame 600 checksum")) << r.out;
    const std::string missing = qv_test_msg(GAME_MSG_FONT_MISSING, GAME_FONT_COOKED);
    ASSERT_NE(r.out.find(missing), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(missing, r.out.find(missing) + 1), std::string::npos) << "said more than once";
}

// A person's way from the title to a duel, by keys through the window: Enter opens the play list,
// two steps down and Enter take DUEL HERE; on the fighter select player 1 holds W and D to carry its
// cursor over the third fighter, Enter puts the token down and a second Enter proceeds (player 2
// never stepped forward); Enter on the first ground begins the match under practice rules.
TEST_F(VovurovProgram, TheWindowsMenusLeadFromTheTitleToADuelByKeys) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 and run under scripts/with_x_server";
    const std::vector<KeyPress> keys = {
        {30, INPUT_KEY_ENTER},         {40, INPUT_KEY_DOWN},          {50, INPUT_KEY_DOWN},
        {60, INPUT_KEY_ENTER},         {90, INPUT_KEY_W, true, 99},   {90, INPUT_KEY_D, true, 92},
        {120, INPUT_KEY_ENTER},        {140, INPUT_KEY_ENTER},        {170, INPUT_KEY_ENTER},
    };
    const std::string rec = write_recording(qv_test_make_temp_dir("rec"), 240, 1.0f / 60, keys);
    ProcessRun r = run_window(window_folder("window_menus"), data, rec, {});
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_TRUE(r.has(qv_test_msg(GAME_MSG_MATCH_START, "training"))) << r.out;
    EXPECT_EQ(r.out.find(" ERROR "), std::string::npos) << r.out;
}

// The scripted demo (F8) ends on the same checksum in the window as without one.
TEST_F(VovurovProgram, TheWindowPlaysTheDemoToTheHeadlessChecksum) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 and run under scripts/with_x_server";
    const std::string rec = write_recording(qv_test_make_temp_dir("rec"), 260, 0.05f, {{5, INPUT_KEY_F8}});
    const std::vector<std::string> env{"VOVUROV_PICKS=1 4 t", "VOVUROV_STAGE=2"};
    ProcessRun windowed = run_window(window_folder("window_demo"), data, rec, env);
    GameRun headless = run_recorded(env, rec, "2");
    EXPECT_TRUE(windowed.exited(0)) << windowed.out;
    const std::regex done("demo: done frame ([0-9]+ checksum [0-9a-f]+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(windowed.out, m, done)) << windowed.out;
    const std::string in_window = m[1].str();
    const std::vector<std::string> without = headless.matching("demo: done frame ([0-9]+ checksum [0-9a-f]+)");
    ASSERT_EQ(without.size(), 1u) << headless.run.out;
    EXPECT_EQ(in_window, without[0]);
    EXPECT_EQ(in_window.rfind("600 checksum", 0), 0u);
}

// A CPU match in the game's window in real time (on its own X server), stopped by stop once its
// "sim: frame 600" line is out: the run that stops, and how its window left the screen.
struct WindowStop {
    ProcessRun run;
    GameWindowWatch::Outcome window = GameWindowWatch::STILL_SHOWN;
    double off_screen_s = -1.0;  // from the stop to the window's leaving the screen
    double ended_s = -1.0;       // from the stop to the program's end (as seen by a poll every 5 ms)
};
WindowStop stop_window_match(const std::string& data, const std::function<void(GameWindowWatch&, pid_t)>& stop) {
    WindowStop out;
    GameWindowWatch watch;
    out.run = run_program(VOVUROV_PROGRAM_PATH, {},
                          {"LOCALAPPDATA=" + data, "QV_LANES=2", "SDL_AUDIODRIVER=dummy", "VOVUROV_PICKS=2 5",
                           "VOVUROV_BOT=2 b"},
                          {"LOCALAPPDATA=", "VOVUROV_"}, 0, SIGTERM, 240000, qv_test_make_temp_dir("window_stop"),
                          "sim: frame 600 checksum", "", [&](pid_t pid) {
                              // The title of the program's configuration record.
                              if (!watch.find("Vovurov", 10000)) {
                                  ADD_FAILURE() << "no window named Vovurov";
                                  kill(pid, SIGKILL);
                                  return;
                              }
                              stop(watch, pid);
                              out.window = watch.wait_until_off_screen(20000);
                          });
    if (watch.asked_at > 0.0) {
        out.ended_s = GameWindowWatch::now() - watch.asked_at;
        if (watch.off_screen_at > 0.0) out.off_screen_s = watch.off_screen_at - watch.asked_at;
    }
    printf("window stop: off the screen after %.3f s, the program ended after %.3f s\n", out.off_screen_s, out.ended_s);
    return out;
}

// The window's close button mid-match: the window leaves the screen at once, while the match ends
// as leaving it does and its replay so far is kept; the last frame is not drawn.
TEST_F(VovurovProgram, TheWindowClosedMidMatchLeavesAtOnceAndTheReplayIsKept) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 and run under scripts/with_x_server";
    const WindowStop s = stop_window_match(data, [](GameWindowWatch& w, pid_t) { w.ask_to_close(); });
    EXPECT_TRUE(s.run.exited(0)) << s.run.out;
    EXPECT_EQ(s.window, GameWindowWatch::HIDDEN) << "the window stayed up until the program ended";
    ASSERT_EQ(replays().size(), 1u) << s.run.out;
    EXPECT_TRUE(s.run.has(qv_test_msg(GAME_MSG_STOP_KEPT, "the window was closed", replays()[0].c_str()))) << s.run.out;
    EXPECT_EQ(count_of(s.run.out, "stop: "), 1u) << s.run.out;
    EXPECT_EQ(s.run.out.find(" ERROR "), std::string::npos) << s.run.out;
}

// Ctrl+C (SIGINT) or SIGTERM to the game in its window mid-match end the run as closing the window
// does: the window goes, the goodbye names the reason and the replay so far is kept.
TEST_F(VovurovProgram, TheWindowStopsOnCtrlCOrSigtermAsWhenClosed) {
    if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 and run under scripts/with_x_server";
    // Also the Ctrl+C and SIGTERM a closing terminal sends within a millisecond: the first names the stop.
    const struct {
        std::vector<int> signals;
        const char* reason;
    } cases[] = {{{SIGINT}, "interrupted (Ctrl+C)"},
                 {{SIGTERM}, "terminated (SIGTERM)"},
                 {{SIGINT, SIGTERM}, "interrupted (Ctrl+C)"}};
    for (const auto& c : cases) {
        const std::string dir = qv_test_make_temp_dir("vovurov_window_stop");
        const WindowStop s = stop_window_match(dir, [&](GameWindowWatch& w, pid_t pid) {
            w.mark_asked();
            for (int sig : c.signals) kill(pid, sig);
        });
        EXPECT_TRUE(s.run.exited(0)) << c.reason << "\n" << s.run.out;
        EXPECT_EQ(s.window, GameWindowWatch::HIDDEN) << c.reason;
        const std::vector<std::string> kept = replays(dir);
        ASSERT_EQ(kept.size(), 1u) << c.reason << "\n" << s.run.out;
        EXPECT_TRUE(s.run.has(qv_test_msg(GAME_MSG_STOP_KEPT, c.reason, kept[0].c_str()))) << s.run.out;
        EXPECT_EQ(count_of(s.run.out, "stop: "), 1u) << s.run.out;
    }
}

// Started for a window where there is no display, or where the display named cannot be reached,
// the game says so and how to play without one, and ends with 1 before it starts anything. The
// display named is a local socket's ("unix:"): one without a protocol would, once no local socket
// answers, be looked for over TCP on "localhost", through the machine's name service.
TEST_F(VovurovProgram, WithoutADisplayItSaysSoAndHowToPlayWithoutOne) {
    const struct {
        std::vector<std::string> env;
        std::string says;
    } cases[] = {
        {{}, WINDOW_MSG_NO_DISPLAY},
        {{"DISPLAY=unix:59999"}, qv_test_msg(WINDOW_MSG_DISPLAY_UNREACHABLE, "unix:59999")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env{"LOCALAPPDATA=" + data, "QV_LANES=1", "SDL_AUDIODRIVER=dummy"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        ProcessRun r = run_program(VOVUROV_PROGRAM_PATH, {}, env,
                                   {"LOCALAPPDATA=", "VOVUROV_", "DISPLAY=", "WAYLAND_DISPLAY="}, -1, SIGTERM, 60000);
        EXPECT_TRUE(r.exited(1)) << r.out;
        EXPECT_TRUE(r.has(WINDOW_MSG_CREATE) || r.has(WINDOW_MSG_REGISTER_CLASS)) << r.out;
        EXPECT_TRUE(r.has(c.says)) << c.says << "\n" << r.out;
        EXPECT_FALSE(r.has(GAME_MSG_INITIALIZED)) << r.out;
    }
}

// A start that goes no further than the title clears the temporaries a killed run left in the data
// folder and in its replays, and leaves every other file alone.
TEST_F(VovurovProgram, StartsOnTheTitleSaysSoAndClearsTheTemporariesAKilledRunLeft) {
    const std::string game_dir = data + "/vovurov", replay_dir = game_dir + "/replays";
    ASSERT_EQ(mkdir(game_dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(replay_dir.c_str(), 0700), 0);
    for (const std::string& d : {game_dir, replay_dir}) {
        test_write_file(d + "/.0123456789abcdef.tmp", "a write a killed run never finished");
        test_write_file(d + "/.notes.tmp", "not the writer's");
    }
    GameRun r = run({}, 10);
    EXPECT_TRUE(r.run.has(GAME_MSG_INITIALIZED)) << r.run.out;
    EXPECT_FALSE(r.run.has("match: ")) << r.run.out;
    EXPECT_TRUE(replays().empty());
    EXPECT_TRUE(r.run.has(qv_test_msg(DATA_FOLDER_MSG_TEMPORARIES_REMOVED, 1u, game_dir))) << r.run.out;
    EXPECT_TRUE(r.run.has(qv_test_msg(REPLAY_MSG_TEMPORARIES_REMOVED, 1u, replay_dir))) << r.run.out;
    for (const std::string& d : {game_dir, replay_dir}) {
        EXPECT_FALSE(test_path_exists(d + "/.0123456789abcdef.tmp")) << d;
        EXPECT_TRUE(test_path_exists(d + "/.notes.tmp")) << d;
    }
}

// A VOVUROV_TAG that climbs out of the game's folder, with the folder its first step names made ready,
// is refused in one warning (its escape sequence shown escaped); the device's seed stays inside, the
// run goes on untagged and its key is saved; a damaged profile is kept aside and said so.
TEST_F(VovurovProgram, ATagThatIsNotATagNamesNoFileAndADamagedProfileIsKeptAside) {
    const std::string game_dir = data + "/vovurov";
    ASSERT_EQ(mkdir(game_dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((game_dir + "/seal-x").c_str(), 0700), 0);
    test_write_file(game_dir + "/profile.qvt", "half a profile, cut by a crash");
    GameRun r = run({"VOVUROV_TAG=x/../../escaped#123\x1b[2J"}, 10);
    EXPECT_EQ(r.run.out.find('\x1b'), std::string::npos) << r.run.out;
    EXPECT_TRUE(r.run.has(qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_TAG", "x/../../escaped#123\\x1b[2J",
                                      GAME_TAG_FORM_TEXT, "no tag (the profile has none)")))
        << r.run.out;
    EXPECT_EQ(r.matching("setting: VOVUROV_TAG").size(), 1u) << r.run.out;
    EXPECT_EQ(r.matching("ERROR").size(), 0u) << r.run.out;
    EXPECT_FALSE(test_path_exists(data + "/escaped#123\x1b[2J.qvt"));
    EXPECT_TRUE(test_path_exists(game_dir + "/seal.qvt"));
    EXPECT_EQ(r.matching("WARN.*profile: .*profile.qvt is damaged; kept as .*profile.qvt.broken-").size(), 1u) << r.run.out;
    EXPECT_EQ(test_paths_beginning(game_dir + "/profile.qvt.broken-").size(), 1u);
}

TEST_F(VovurovProgram, ACpuMatchEndsIsSavedAndItsReplayReplaysInSyncUntilAByteChanges) {
    GameRun r = run({"VOVUROV_PICKS=2 5", "VOVUROV_BOT=2 b", "VOVUROV_STAGE=3"}, 12000);
    EXPECT_TRUE(r.run.has(qv_test_msg(GAME_MSG_MATCH_START, "second"))) << r.run.out;
    // Every fall is logged; a four-stock match ends with one player's fourth.
    const std::vector<std::string> falls = r.matching("second: P[12] fell at [0-9]+% in [A-Z_?]+ \\((struck|self)\\) frame [0-9]+, ([0-3]) falls left");
    ASSERT_GE(falls.size(), 4u) << r.run.out;
    EXPECT_GE(r.matching("sim: frame [0-9]*[06]00 checksum [0-9a-f]+").size(), 1u);
    // Without a window nobody answers the end-of-match overlay: the two CPUs play on, match after match.
    const std::vector<std::string> saved = r.matching("replay: saved ([0-9]+) frames");
    ASSERT_GE(saved.size(), 2u) << r.run.out;
    EXPECT_GE(r.matching("match: second start").size(), 2u);
    const std::vector<std::string> files = replays();
    ASSERT_GE(files.size(), 1u);

    // The newest replay re-simulates at start-up to the end: in sync.
    GameRun check = run({"VOVUROV_REPLAY=l c"}, 2);
    ASSERT_EQ(check.matching("replay: playing [0-9]+ \\(([0-9]+) frames\\)").size(), 1u) << check.run.out;
    const std::vector<std::string> ends = check.matching("replay: end frame [0-9]+ checksum [0-9a-f]+ expected [0-9a-f]+ (.*)$");
    ASSERT_EQ(ends.size(), 1u) << check.run.out;
    EXPECT_EQ(ends[0], "in sync");
    EXPECT_TRUE(check.matching("replay: drifted").empty());

    // One changed input byte (player 1's buttons on a tick): the first drifted frame is reported once,
    // and the end says so. A press on a tick where the fighter cannot act changes nothing, so the
    // byte moves on by a second until the match notices.
    // Two CPUs play on after the first match, and the run's end can cut the last one short: the
    // longest replay's bytes, changed, go into the newest file (the greatest stamp), which "l" plays.
    const std::string newest = *std::max_element(files.begin(), files.end());
    std::string original;
    for (const std::string& f : files) {
        const std::string bytes = test_read_file(f);
        if (bytes.size() > original.size()) original = bytes;
    }
    ASSERT_GE(original.size(), sizeof(VovurovReplayBlob));
    BlobPtr frames = {};
    memcpy(&frames, original.data() + offsetof(VovurovReplayBlob, frames), sizeof frames);
    const size_t frames_at = offsetof(VovurovReplayBlob, frames) + (size_t)frames.offset;
    ASSERT_LE(frames_at + frames.size, original.size());
    const u32 frame_count = frames.size / (u32)sizeof(VovurovInputFrame);
    ASSERT_GT(frame_count, 1200u) << "a whole four-stock match";
    bool found = false;
    for (u32 tick = 600; tick + 60 < std::min(frame_count, 6000u) && !found; tick += 60) {
        std::string bytes = original;
        const size_t at = frames_at + tick * sizeof(VovurovInputFrame) + offsetof(VovurovInput, buttons);
        ASSERT_LT(at, bytes.size());
        bytes[at] = (char)(bytes[at] ^ VOVUROV_BUTTON_JUMP);
        test_write_file(newest, bytes);
        GameRun drift = run({"VOVUROV_REPLAY=l c"}, 2);
        const std::vector<std::string> drifted = drift.matching("replay: drifted at frame ([0-9]+): checksum");
        const std::vector<std::string> end = drift.matching("replay: end frame [0-9]+ checksum [0-9a-f]+ expected [0-9a-f]+ (.*)$");
        ASSERT_EQ(end.size(), 1u) << drift.run.out;
        if (drifted.empty()) {
            EXPECT_EQ(end[0], "in sync");
            continue;
        }
        found = true;
        ASSERT_EQ(drifted.size(), 1u) << drift.run.out;
        EXPECT_GT(std::stoi(drifted[0]), (int)tick);
        EXPECT_EQ(std::stoi(drifted[0]) % 60, 0);
        EXPECT_EQ(end[0], "DRIFTED");
    }
    EXPECT_TRUE(found);
}

TEST_F(VovurovProgram, QuittingMidMatchKeepsTheReplaySoFarAndItReplaysInSync) {
    // 200 frames of three ticks: the quit at the end of the recording comes mid-match (the engine's
    // quit flag, as Ctrl+C, SIGTERM or a closed window set it).
    GameRun r = run({"VOVUROV_PICKS=2 5", "VOVUROV_BOT=2 b"}, 200);
    EXPECT_EQ(r.matching("sim: frame 600 checksum [0-9a-f]+").size(), 1u) << r.run.out;
    const std::vector<std::string> saved = r.matching("replay: saved ([0-9]+) frames");
    ASSERT_EQ(saved.size(), 1u) << r.run.out;
    EXPECT_GE(std::stoi(saved[0]), 600);
    ASSERT_EQ(replays().size(), 1u);
    GameRun check = run({"VOVUROV_REPLAY=l c"}, 2);
    const std::vector<std::string> ends = check.matching("replay: end frame [0-9]+ checksum [0-9a-f]+ expected [0-9a-f]+ (.*)$");
    ASSERT_EQ(ends.size(), 1u) << check.run.out;
    EXPECT_EQ(ends[0], "in sync");
    // The verify run's goodbye, its last line, names the replay it verified.
    const std::vector<std::string> played = check.matching("replay: playing ([0-9]+) \\(");
    ASSERT_EQ(played.size(), 1u) << check.run.out;
    const std::vector<std::string> stops = check.matching("stop: .*$");
    ASSERT_EQ(stops.size(), 1u) << check.run.out;
    const std::string verified = qv_test_msg(GAME_STOP_VERIFIED, played[0].c_str());
    EXPECT_EQ(stops[0], qv_test_msg(GAME_MSG_STOP_NONE, "asked to quit", verified.c_str())) << check.run.out;

    // A quit before 120 ticks keeps nothing.
    const std::string other = qv_test_make_temp_dir("vovurov_data_short");
    const std::string rec = write_recording(qv_test_make_temp_dir("rec_short"), 30, 0.05f);
    run_recorded({"VOVUROV_PICKS=2 5", "VOVUROV_BOT=2 b"}, rec, "1", other);
    EXPECT_TRUE(replays(other).empty());
}

// A CPU match in real time ended by SIGTERM after its "sim: frame 600" line: the engine runs one
// more frame, the match ends as leaving it does, and the replay so far re-simulates in sync.
TEST_F(VovurovProgram, SigtermMidMatchKeepsAReplayThatVerifiesInSync) {
    ProcessRun r = run_program(VOVUROV_PROGRAM_PATH, {"--headless"},
                               {"LOCALAPPDATA=" + data, "QV_LANES=1", "VOVUROV_PICKS=2 5", "VOVUROV_BOT=2 b"},
                               {"LOCALAPPDATA=", "VOVUROV_"}, 0, SIGTERM, 120000, "", "sim: frame 600 checksum");
    EXPECT_TRUE(r.exited(0)) << r.out;
    const std::regex saved_re("replay: saved ([0-9]+) frames");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, saved_re)) << r.out;
    EXPECT_GE(std::stoi(m[1].str()), 600);
    ASSERT_EQ(replays().size(), 1u);
    // The goodbye: one line with the reason and the replay's file.
    const std::string kept = qv_test_msg(GAME_MSG_STOP_KEPT, "terminated (SIGTERM)", replays()[0].c_str());
    EXPECT_TRUE(r.has(kept)) << kept << "\n" << r.out;
    EXPECT_EQ(count_of(r.out, "stop: "), 1u) << r.out;
    GameRun check = run({"VOVUROV_REPLAY=l c"}, 2);
    const std::vector<std::string> ends = check.matching("replay: end frame [0-9]+ checksum [0-9a-f]+ expected [0-9a-f]+ (.*)$");
    ASSERT_EQ(ends.size(), 1u) << check.run.out;
    EXPECT_EQ(ends[0], "in sync");
}

// The terminal closing under a headless match ends the run as SIGTERM does, its replay kept: by a
// hang-up alone (SIGHUP), and by the Ctrl+C and SIGTERM a closing terminal sends within a
// millisecond, where the first, Ctrl+C, is the reason named.
TEST_F(VovurovProgram, AClosingTerminalKeepsTheReplayAndNamesTheFirstSignal) {
    const struct {
        std::vector<int> signals;
        const char* reason;
    } cases[] = {
        {{SIGHUP}, "hung up (SIGHUP)"},
        {{SIGINT, SIGTERM}, "interrupted (Ctrl+C)"},
    };
    for (const auto& c : cases) {
        const std::string dir = qv_test_make_temp_dir("vovurov_hangup");
        ProcessRun r = run_program(
            VOVUROV_PROGRAM_PATH, {"--headless"},
            {"LOCALAPPDATA=" + dir, "QV_LANES=1", "VOVUROV_PICKS=2 5", "VOVUROV_BOT=2 b"}, {"LOCALAPPDATA=", "VOVUROV_"},
            0, SIGTERM, 120000, "", "sim: frame 600 checksum", "", [&](pid_t pid) {
                for (int sig : c.signals) kill(pid, sig);
            });
        EXPECT_TRUE(r.exited(0)) << c.reason << "\n" << r.out;
        ASSERT_EQ(replays(dir).size(), 1u) << c.reason << "\n" << r.out;
        const std::string kept = qv_test_msg(GAME_MSG_STOP_KEPT, c.reason, replays(dir)[0].c_str());
        EXPECT_TRUE(r.has(kept)) << kept << "\n" << r.out;
        EXPECT_EQ(count_of(r.out, "stop: "), 1u) << r.out;
    }
}

// Stopped with nothing to keep, the goodbye says why no replay was kept: Ctrl+C on the title (no
// match runs), SIGTERM a moment into a CPU match (fewer than 121 ticks recorded).
TEST_F(VovurovProgram, AStopWithoutAReplaySaysWhyNoneWasKept) {
    const struct {
        std::vector<std::string> env;
        int signal;
        const char* after;
        const char* reason;
        const char* why;
    } cases[] = {
        {{}, SIGINT, GAME_MSG_INITIALIZED, "interrupted (Ctrl+C)", GAME_STOP_NOT_RECORDING},
        {{"VOVUROV_PICKS=2 5", "VOVUROV_BOT=2 b"}, SIGTERM, "match: second start", "terminated (SIGTERM)",
         GAME_STOP_TOO_SHORT},
    };
    for (const auto& c : cases) {
        const std::string dir = qv_test_make_temp_dir("vovurov_stop");
        std::vector<std::string> env{"LOCALAPPDATA=" + dir, "QV_LANES=1"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        ProcessRun r = run_program(VOVUROV_PROGRAM_PATH, {"--headless"}, env, {"LOCALAPPDATA=", "VOVUROV_"}, 0,
                                   c.signal, 60000, "", c.after);
        EXPECT_TRUE(r.exited(0)) << r.out;
        const std::string line = qv_test_msg(GAME_MSG_STOP_NONE, c.reason, c.why);
        EXPECT_TRUE(r.has(line)) << line << "\n" << r.out;
        EXPECT_EQ(count_of(r.out, "stop: "), 1u) << r.out;
        EXPECT_TRUE(replays(dir).empty());
    }
}

// Ctrl+C (SIGINT) to a host on 127.0.0.1 in the middle of a round: the joiner hears that the other
// player left, and the host keeps its replay with its info document.
TEST_F(VovurovProgram, SigintToAHostTellsTheJoinerAndKeepsTheHostsReplay) {
    const std::string port = free_udp_port();
    ASSERT_FALSE(port.empty());

    const std::string dirs[2] = {qv_test_make_temp_dir("host"), qv_test_make_temp_dir("join")};
    ProcessRun runs[2];
    // The host is interrupted once the round has run for four seconds (240 ticks); the joiner is
    // stopped once it has logged that the other player left (or by the time limit, which fails).
    std::thread host([&] {
        runs[0] = run_program(VOVUROV_PROGRAM_PATH, {"--headless"},
                              {"LOCALAPPDATA=" + dirs[0], "QV_LANES=1", "VOVUROV_NET=host " + port, "VOVUROV_PICKS=0",
                               "VOVUROV_TAG=SIDE#101"},
                              {"LOCALAPPDATA=", "VOVUROV_"}, 4000, SIGINT, 90000, "", "netplay: match start");
    });
    std::thread join([&] {
        runs[1] = run_program(VOVUROV_PROGRAM_PATH, {"--headless"},
                              {"LOCALAPPDATA=" + dirs[1], "QV_LANES=1", "VOVUROV_NET=join 127.0.0.1 " + port,
                               "VOVUROV_PICKS=4", "VOVUROV_TAG=SIDE#102"},
                              {"LOCALAPPDATA=", "VOVUROV_"}, 0, SIGTERM, 90000, "", NETPLAY_MSG_LEFT);
    });
    host.join();
    join.join();
    EXPECT_TRUE(runs[0].exited(0)) << runs[0].out;
    EXPECT_TRUE(runs[0].has(qv_test_msg(NETPLAY_MSG_MATCH_START, 1))) << runs[0].out;
    EXPECT_TRUE(runs[1].has(NETPLAY_MSG_LEFT)) << runs[1].out;
    EXPECT_TRUE(runs[0].has("replay: saved ")) << runs[0].out;
    const std::vector<std::string> kept = replays(dirs[0]);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(runs[0].has(qv_test_msg(GAME_MSG_STOP_KEPT, "interrupted (Ctrl+C)", kept[0].c_str()))) << runs[0].out;
    const std::string info = kept[0].substr(0, kept[0].size() - 4) + ".qvt";
    EXPECT_FALSE(test_read_file(info).empty()) << info;
}

TEST_F(VovurovProgram, TheDemoEndsOnTheSameChecksumOnEveryRunAndLaneCount) {
    std::vector<std::string> sums;
    for (const char* lanes : {"1", "4", "16", "4"}) {
        // Practice rules, the demo from F8 on frame 5: 600 ticks at 3 a frame.
        GameRun r = run({"VOVUROV_PICKS=1 4 t", "VOVUROV_STAGE=2"}, 260, 0.05f, {{5, INPUT_KEY_F8}}, lanes);
        EXPECT_TRUE(r.run.has(qv_test_msg(GAME_MSG_DEMO_START, 600))) << r.run.out;
        const std::vector<std::string> done = r.matching("demo: done frame ([0-9]+ checksum [0-9a-f]+)");
        ASSERT_EQ(done.size(), 1u) << lanes << "\n" << r.run.out;
        sums.push_back(done[0]);
    }
    for (const std::string& s : sums) EXPECT_EQ(s, sums[0]);
    EXPECT_EQ(sums[0].rfind("600 checksum", 0), 0u);
}

TEST_F(VovurovProgram, TheLoopbackTestRunsTenThousandTicksOnTheHarshestLinkWithoutDesync) {
    // Two CPUs; F7: practice rules (the match never ends); F11 twice: the sync test, then loopback;
    // F12 once: latency 9 +-3, loss 15 %.
    GameRun r = run({"VOVUROV_PICKS=3 3", "VOVUROV_BOT=1 b"}, 3500, 0.05f,
                    {{2, INPUT_KEY_F7}, {4, INPUT_KEY_F11}, {6, INPUT_KEY_F11}, {8, INPUT_KEY_F12}});
    EXPECT_TRUE(r.run.has(qv_test_msg(GAME_MSG_NET_TEST_LINK, 9, 3, 15))) << r.run.out;
    EXPECT_TRUE(r.run.has("net test: loopback")) << r.run.out;
    EXPECT_FALSE(r.run.has("desync")) << r.run.out;
    EXPECT_FALSE(r.run.has("DESYNC")) << r.run.out;
    EXPECT_GE(r.matching("sim: frame (6000) checksum").size(), 1u) << r.run.out;
}

TEST_F(VovurovProgram, HostAndJoinOnLoopbackPlayARoundWithTheSameChecksumsAndEachSavesItsReplay) {
    const std::string port = free_udp_port();
    ASSERT_FALSE(port.empty());

    // Each side holds left from the start: its fighter walks off the stage, again after every fall,
    // until one of them has no falls left (about 13 s). Real time (60 frames a second) while the
    // session is open; the recording lasts 30 s.
    const std::string dirs[2] = {qv_test_make_temp_dir("host"), qv_test_make_temp_dir("join")};
    const std::string nets[2] = {"VOVUROV_NET=host " + port, "VOVUROV_NET=join 127.0.0.1 " + port};
    std::string recs[2];
    for (int i = 0; i < 2; i++) {
        recs[i] = write_recording(qv_test_make_temp_dir("rec"), 60 * 30, 1.0f / 60.0f, {{0, INPUT_KEY_A, true}});
    }
    GameRun runs[2];
    std::thread sides[2];
    for (int i = 0; i < 2; i++) {
        sides[i] = std::thread([&, i] {
            runs[i] = run_recorded({nets[i], "VOVUROV_PICKS=0", "VOVUROV_TAG=SIDE#" + std::to_string(201 + i)}, recs[i], "1",
                                   dirs[i]);
        });
    }
    for (std::thread& t : sides) t.join();
    std::string saved[2];
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(runs[i].run.has(qv_test_msg(NETPLAY_MSG_MATCH_START, i + 1))) << runs[i].run.out;
        EXPECT_FALSE(runs[i].run.has("DESYNC")) << runs[i].run.out;
        const std::vector<std::string> s = runs[i].matching("replay: saved ([0-9]+ frames [^ ]+ [^ ]+ checksum [0-9a-f]+)");
        ASSERT_EQ(s.size(), 1u) << runs[i].run.out;
        saved[i] = std::regex_replace(s[0], std::regex(" [^ ]+ [^ ]+ checksum"), " checksum");
        EXPECT_EQ(replays(dirs[i]).size(), 1u);
    }
    EXPECT_EQ(saved[0], saved[1]);
}

}  // namespace
