// Two games, each in a process and a data folder of its own, meet through the connection panel
// drawn over a local match: one hosts on UDP port 7777, the other joins 127.0.0.1:7777 with the
// address field left empty, and both play the online match in step. Both run in their windows on one
// X server (the ctest runs the program under xvfb-run, on lavapipe); without QV_GAME_WINDOW_TEST=1
// this skips. The panel needs a signed-in identity, so each side is signed in with the identity
// stand-in before it starts, and the game must be built to trust that stand-in's key.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/net/os_http.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/online/seal_client.h"
#include "src/vovurov/replay/replay.h"
#include "tests/qv/entrypoint/shell_double_run.h"
#include "tests/support/lane_context.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

bool window_tests_on() {
    const char* v = getenv("QV_GAME_WINDOW_TEST");
    return v && v[0] == '1';
}

// The key file of the identity stand-in whose key this build trusts, from the build (empty: none was
// configured) or from VOVUROV_TEST_SEAL_KEY_FILE in the environment.
std::string seal_key_file() {
    const char* v = getenv("VOVUROV_TEST_SEAL_KEY_FILE");
    if (v && v[0]) return v;
    return VOVUROV_TEST_SEAL_KEY_FILE;
}

std::string hex_of(const u8* bytes, u32 n) {
    char text[129] = {};
    seal_hex_encode(bytes, n, text);
    return text;
}

// Every match of pattern (its first group when it has one) in text, from offset from.
std::vector<std::string> matching(const std::string& text, const std::string& pattern, size_t from = 0) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    const std::string rest = from < text.size() ? text.substr(from) : std::string();
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), re); it != std::sregex_iterator(); ++it) {
        out.push_back(it->size() > 1 ? (*it)[1].str() : (*it)[0].str());
    }
    return out;
}

// 1 when nothing on this machine holds UDP port 7777 (the panel's Host binds it on every address).
bool udp_7777_free() {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(7777);
    const bool bound = bind(sock, (sockaddr*)&a, sizeof a) == 0;
    close(sock);
    return bound;
}

struct VovurovOnlineProcesses : ::testing::Test {
    std::unique_ptr<TestStandin> seal, rendezvous;
    std::string service_key;

    void SetUp() override {
        if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 and run under xvfb-run";
        if (seal_key_file().empty()) {
            GTEST_SKIP() << "the game trusts no identity stand-in: configure with -DVOVUROV_SEAL_SERVICE_KEY=<key> "
                            "-DVOVUROV_TEST_SEAL_KEY_FILE=<the stand-in's --key-file that signs with it>";
        }
        seal.reset(new TestStandin(VOVUROV_SEAL_STANDIN_PATH, {"--port", "0", "--key-file", seal_key_file()}));
        ASSERT_NE(seal->port, 0) << seal->line;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(seal->line, m, std::regex("service key ([0-9a-f]{64})"))) << seal->line;
        service_key = m[1].str();
        rendezvous.reset(new TestStandin(VOVUROV_RENDEZVOUS_STANDIN_PATH,
                                         {"--bind", "127.0.0.1", "--port", "0", "--service-key", service_key}));
        ASSERT_NE(rendezvous->port, 0) << rendezvous->line;
    }

    std::string seal_origin() const { return "http://127.0.0.1:" + std::to_string(seal->port); }

    // Signs a fresh device key in as name with the stand-in, through the game's own identity
    // client, and leaves the sealed identity in data's game folder; returns the tag it got.
    std::string sign_in(const std::string& data, const char* name) {
        TestLaneScope lane;
        ScopedEnv local("LOCALAPPDATA", data.c_str());
        ScopedEnv origin("VOVUROV_SEAL_ORIGIN", seal_origin().c_str());
        ScopedEnv no_tag("VOVUROV_TAG", nullptr);
        std::unique_ptr<VovurovSealState> id(new VovurovSealState());
        seal_load(id.get());
        EXPECT_EQ(hex_of(id->service_key, 32), service_key)
            << "the game trusts another identity service than the one " << seal_key_file() << " signs for";
        seal_begin(id.get(), name);
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < end;) {
            seal_poll(id.get(), 0.1f);
            if (id->state != SEAL_STATE_BEGINNING && id->state != SEAL_STATE_WAITING) break;
            usleep(5000);
        }
        if (id->request) os_http_request_release(id->request);
        EXPECT_EQ(id->state, SEAL_STATE_SEALED) << name;
        EXPECT_TRUE(seal_has_valid_cert(id.get())) << name;
        // The test program's own data folder is named after it; the game reads its own.
        const std::string sealed = test_read_file(test_seal_path());
        EXPECT_FALSE(sealed.empty()) << test_seal_path();
        mkdir((data + "/vovurov").c_str(), 0700);
        const std::string game_seal = data + "/vovurov/seal.qvt";
        test_write_file(game_seal, sealed);
        chmod(game_seal.c_str(), 0600);
        return id->seal.tag.value;
    }
};

// The replay files (.qva) a game kept in its data folder.
std::vector<std::string> replay_files(const std::string& data) {
    std::vector<std::string> out;
    const std::string dir = data + "/vovurov/replays";
    if (DIR* h = opendir(dir.c_str())) {
        while (dirent* e = readdir(h)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qva") == 0) out.push_back(dir + "/" + name);
        }
        closedir(h);
    }
    return out;
}

// A replay file's input frames, read through the replay module's own loader (none when it refuses
// the file).
std::vector<VovurovInputFrame> replay_frames(const std::string& path) {
    TestLaneScope lane;
    const std::string bytes = test_read_file(path);
    std::vector<VovurovInputFrame> frames(REPLAY_MAX_FRAMES);
    std::vector<u32> sums(REPLAY_MAX_SUMS);
    std::unique_ptr<ReplayRecorder> r(new ReplayRecorder());
    r->frames = frames.data();
    r->sums = sums.data();
    if (bytes.empty() || !replay_load_bytes(r.get(), bytes.data(), (u32)bytes.size(), path.c_str())) return {};
    frames.resize(r->frame_count);
    return frames;
}

// The host opens the panel with F2 1.5 seconds into its local match (too soon for that match to
// leave a replay worth keeping) and clicks Host; the joiner does the same and clicks Join a few
// seconds later, with the address field left empty. Once the session is online both hold left, so
// that each fighter walks off the stage, and both play on for 25 seconds of the online match.
// What counts as the round played in sync: each side logged the session's start in its own seat,
// no checksum the two sides compared differed ("DESYNC"), each kept the replay of the frames both
// had confirmed when it left, the two replays hold the same inputs over the frames both recorded,
// and each re-simulates to its recorded checksums. (A round played to its end takes some 800
// ticks, about 270 frames a side at the 3 ticks a frame the game runs at most; the game's window
// on lavapipe holds on to some 20 MB more with every frame, so two of them would not fit beside a
// loaded machine's other work.)
TEST_F(VovurovOnlineProcesses, HostAndJoinFromTheConnectionPanelPlayInSync) {
    ASSERT_TRUE(udp_7777_free()) << "UDP port 7777 is taken on this machine";
    const char* names[2] = {"ALICE", "BOB"};
    const char* buttons[2] = {"OnlineHostBtn", "OnlineJoinBtn"};
    std::string dirs[2], tags[2], cwds[2], scripts[2];
    for (int i = 0; i < 2; i++) {
        dirs[i] = qv_test_make_temp_dir(names[i]);
        cwds[i] = qv_test_make_temp_dir("online_run");
        tags[i] = sign_in(dirs[i], names[i]);
        ASSERT_FALSE(HasFailure()) << names[i] << " could not sign in";
        ASSERT_EQ(mkdir((cwds[i] + "/out").c_str(), 0700), 0);
        // The script's clock counts frame times; steps a second or more apart are a few frames
        // apart even on a loaded machine (lavapipe draws the game at a few frames a second). The
        // panel is laid out on the frame after F2, and the buttons are found in the last layout.
        // The last entry only ends a run that never got online.
        const std::string at[3] = {std::to_string(4 + 4 * i), std::to_string(5 + 4 * i), std::to_string(6 + 4 * i)};
        scripts[i] = "1.5:key:F2;" + at[0] + ":dump_ui:out/panel.txt;" + at[0] + ":touch_move_to:" + buttons[i] + ";" +
                     at[1] + ":touch_start;" + at[2] + ":touch_end;12:key_down:A;150:quit";
    }
    const std::vector<std::string> drop{"LOCALAPPDATA=", "VOVUROV_"};
    ProcessRun runs[2];
    std::thread sides[2];
    for (int i = 0; i < 2; i++) {
        sides[i] = std::thread([&, i] {
            const std::vector<std::string> env{"LOCALAPPDATA=" + dirs[i],
                                               "QV_LANES=2",
                                               "SDL_AUDIODRIVER=dummy",
                                               "VOVUROV_PICKS=0",
                                               "VOVUROV_SEAL_ORIGIN=" + seal_origin(),
                                               "VOVUROV_RENDEZVOUS=127.0.0.1 " + std::to_string(rendezvous->port)};
            // Each side is stopped 25 seconds after its session went online; the one that leaves
            // first tells the other, which then leaves the match too.
            runs[i] = run_program(VOVUROV_PROGRAM_PATH, {"--commands", scripts[i]}, env, drop, 25000, SIGTERM, 180000,
                                  cwds[i], qv_test_msg(NETPLAY_MSG_MATCH_START, i + 1));
        });
    }
    for (std::thread& t : sides) t.join();

    std::vector<VovurovInputFrame> kept[2];
    for (int i = 0; i < 2; i++) {
        const ProcessRun& r = runs[i];
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(r.exited(0)) << (WIFSIGNALED(r.status) ? "ended by signal " + std::to_string(WTERMSIG(r.status))
                                                           : "exit status " + std::to_string(WEXITSTATUS(r.status)))
                                 << "\n" << r.out;
        EXPECT_TRUE(r.has(qv_test_msg(GAME_MSG_PROFILE_TAG_SEAL, tags[i]))) << r.out;
        EXPECT_TRUE(r.has(qv_test_msg(GAME_MSG_MATCH_START, "4-stock match"))) << r.out;
        EXPECT_FALSE(r.has("target not found")) << test_read_file(cwds[i] + "/out/panel.txt") << r.out;
        EXPECT_FALSE(r.has("DESYNC")) << r.out;
        const size_t online = r.out.find(qv_test_msg(NETPLAY_MSG_MATCH_START, i + 1));
        ASSERT_NE(online, std::string::npos) << r.out;
        // One replay each, the online one (the local match before it was too short to keep).
        EXPECT_EQ(matching(r.out, "replay: saved ").size(), 1u) << r.out;
        EXPECT_EQ(matching(r.out, "replay: saved ", online).size(), 1u) << r.out;
        const std::vector<std::string> files = replay_files(dirs[i]);
        ASSERT_EQ(files.size(), 1u) << r.out;
        kept[i] = replay_frames(files[0]);
        EXPECT_GT(kept[i].size(), (size_t)REPLAY_MIN_SAVED_FRAMES) << r.out;
    }
    EXPECT_TRUE(runs[0].has(qv_test_msg(NETPLAY_MSG_HOSTING, 7777))) << runs[0].out;
    EXPECT_TRUE(runs[1].has("netplay: joining 127.0.0.1:7777 from port ")) << runs[1].out;

    // Both recorded the same inputs of both players, frame by frame, as far as both got.
    const size_t common = std::min(kept[0].size(), kept[1].size());
    size_t same = 0;
    while (same < common && memcmp(&kept[0][same], &kept[1][same], sizeof(VovurovInputFrame)) == 0) same++;
    EXPECT_EQ(same, common) << "the replays part at frame " << same;
    printf("online: the host kept %zu frames, the joiner %zu, the same inputs over %zu\n", kept[0].size(),
           kept[1].size(), same);
    // Each side's held key reached both replays as its own player's stick (the host plays P1).
    for (int p = 0; p < 2; p++) {
        bool left = false;
        for (size_t f = 0; f < common && !left; f++) left = kept[0][f].players[p].stick_x < 0;
        EXPECT_TRUE(left) << "P" << p + 1 << " never held left in the replays";
    }

    // Each side's replay re-simulates to the checksums it recorded.
    for (int i = 0; i < 2; i++) {
        ProcessRun check = run_program(VOVUROV_PROGRAM_PATH, {"--headless", "--commands", "0.1:quit"},
                                       {"LOCALAPPDATA=" + dirs[i], "QV_LANES=1", "VOVUROV_REPLAY=l c"}, drop, -1,
                                       SIGTERM, 45000);
        EXPECT_TRUE(check.exited(0)) << check.out;
        const std::vector<std::string> ends =
            matching(check.out, "replay: end frame [0-9]+ checksum [0-9a-f]+ expected [0-9a-f]+ ([^\n]*)");
        ASSERT_EQ(ends.size(), 1u) << check.out;
        EXPECT_EQ(ends[0], "in sync") << names[i] << "\n" << check.out;
    }
}

}  // namespace
