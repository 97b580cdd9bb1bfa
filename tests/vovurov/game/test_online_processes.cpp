// Two games, each in a process and a data folder of its own, meet online and play in step. Both
// run in their windows on one X server (the test's own: its ctest runs it under scripts/with_x_server,
// on lavapipe);
// without QV_GAME_WINDOW_TEST=1 this skips. The identity stand-in and the rendezvous stand-in run
// on 127.0.0.1, and each game is told the stand-in's service key through VOVUROV_SEAL_SERVICE_KEY,
// so that any build trusts it. Three ways to meet: through the connection panel's Host and Join
// with identities sealed before the games start; and, from fresh data folders, each game stating
// a mark on the mark form and signing in from the game, then meeting by a match code typed into
// the connection panel, or by each calling out the other's tag.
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
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/os/net/os_http.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/net/netplay_protocol.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/online/seal_client.h"
#include "src/vovurov/replay/replay.h"
#include "tests/qv/entrypoint/shell_double_run.h"
#include "tests/support/lane_context.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/game/input_recording_fixture.h"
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

// One step of a scripted run: at that many seconds of the script's clock, that command.
struct Step {
    double at;
    std::string command;
};

// The --commands text of the steps. The script's clock is the sum of the frame times, which a run
// over a recording takes from the recording.
std::string script_of(const std::vector<Step>& steps) {
    std::string out;
    char at[32];
    for (const Step& s : steps) {
        snprintf(at, sizeof at, "%.1f", s.at);
        out += std::string(out.empty() ? "" : ";") + at + ":" + s.command;
    }
    return out;
}

// Every run of a game here goes by the test's clock: the game runs over an input recording of fixed
// frames of 0.05 s (the longest frame time the game counts whole, so that its clock, the scripted
// dumps' clock, the sign-in's poll and the match's ticks all advance by the frame), which holds the
// player's keys, typing and clicks at the frames given. A loaded machine only makes the frames come
// later: no step can run into the next, and no screen is acted on before it was laid out. Each run
// is stopped on what it shows (a dump of its screen, its log); the recording's end (with
// "--replay-then-quit") quits one that never gets there, hundreds of frames past the point where it
// should have, far more than the stand-ins' answers take at any frame rate. The wall clock bounds
// only a run that hangs.
constexpr f32 kFrameS = 0.05f;
constexpr u32 frame_at(double seconds) { return (u32)(seconds / kFrameS + 0.5); }

// A recorded run: what the recording holds, how many frames, and the UI dumps on its clock.
struct RecordedRun {
    u32 frames = 0;
    std::vector<KeyPress> keys;
    std::vector<TypedText> typed;
    std::vector<PointerPress> pointer;
    std::vector<Step> steps;

    // Dumps the UI into path every half second from seconds on to the end.
    void dump_every_half_second(double seconds, const std::string& path) {
        for (u32 f = frame_at(seconds); f < frames; f += frame_at(0.5)) steps.push_back({f * kFrameS, "dump_ui:" + path});
    }
    // The program's arguments: the recording, written into a folder of its own, then the dumps.
    std::vector<std::string> args() const {
        const std::string rec = write_recording(qv_test_make_temp_dir("rec"), frames, kFrameS, keys, typed, 2, pointer);
        return {"--replay", rec, "--replay-then-quit", "--commands", script_of(steps)};
    }
};

// What the sign-in dumps every half second: the screen it is on, so that its last state shows where
// the sign-in led (and the test stops the run once that is the fighter select).
const char* const kSignInDump = "out/after_sign_in.txt";

// A sign-in: from the title's play list, item 0 "SEEK A DUEL" or 1 "CALL OUT", a few frames apart
// (menus act on the layout of the frame before), to the mark form, whose field has the keyboard on
// entering the screen: the mark is typed, and Enter in the field enters it in the record. The
// stand-in confirms at the first poll, 2 s of frame time after its first answer. 60 s in all.
RecordedRun sign_in_run(int play_item, const std::string& mark) {
    RecordedRun run;
    run.frames = frame_at(60);
    run.keys.push_back({frame_at(1.0), INPUT_KEY_ENTER});  // TAKE THE STONE
    for (int i = 0; i < play_item; i++) run.keys.push_back({frame_at(1.5 + 0.5 * i), INPUT_KEY_DOWN});
    run.keys.push_back({frame_at(2.5), INPUT_KEY_ENTER});
    run.typed.push_back({frame_at(3.5), mark});
    run.keys.push_back({frame_at(4.5), INPUT_KEY_ENTER});
    run.steps.push_back({4.2, "dump_ui:out/mark_form.txt"});
    run.dump_every_half_second(5.0, kSignInDump);
    return run;
}

// What a match run dumps every half second once its player has asked to meet: the screen, whose HUD
// shows the match's clock.
const char* const kMatchDump = "out/match.txt";

// A match run of 120 s of frames in all, which dumps its screen from seconds on.
RecordedRun match_run(double seconds) {
    RecordedRun run;
    run.frames = frame_at(120);
    run.dump_every_half_second(seconds, kMatchDump);
    return run;
}

// 1 once the dump's HUD shows the match's clock of 8:00 at 7:58 or less (but not below 7:00): two
// seconds after the go, 240 ticks into the match with its countdown, when the replay of each side is
// sure to hold more than the 120 ticks a replay needs to be kept. Before the online match's first
// tick the HUD may still show the local match, stopped at 8:00 by the panel, or a match never run
// (0:00); the dumps come every 30 ticks, so a clock within the minute below 7:59 is this match's.
bool match_clock_past_two_seconds(const std::string& dump) {
    static const std::regex clock("text=([0-9]):([0-5][0-9])\n");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), clock); it != std::sregex_iterator(); ++it) {
        const int seconds = std::stoi((*it)[1].str()) * 60 + std::stoi((*it)[2].str());
        if (seconds >= 7 * 60 && seconds <= 7 * 60 + 58) return true;
    }
    return false;
}

// The middle of the box of the text element of dump (a UI dump's lines) that reads text; false when
// there is none.
bool text_middle(const std::string& dump, const std::string& text, f32* x, f32* y) {
    const std::regex line("k=text x=([0-9.]+) y=([0-9.]+) w=([0-9.]+) h=([0-9.]+) [^\n]* text=([^\n]*)\n");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), line); it != std::sregex_iterator(); ++it) {
        if ((*it)[5].str() != text) continue;
        *x = std::stof((*it)[1].str()) + std::stof((*it)[3].str()) * 0.5f;
        *y = std::stof((*it)[2].str()) + std::stof((*it)[4].str()) * 0.5f;
        return true;
    }
    return false;
}

// A game's run: the mark it states, its data folder and working folder, and what it did.
struct Side {
    const char* mark = "";
    std::string data, cwd, tag;
    ProcessRun run;
};

struct VovurovOnlineProcesses : ::testing::Test {
    std::unique_ptr<TestStandin> seal, rendezvous;
    std::string service_key;

    void SetUp() override {
        if (!window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 and run under scripts/with_x_server";
        // A build that trusts a stand-in's key names its key file; otherwise the stand-in makes a
        // key of its own, which the games are told by the environment.
        std::vector<std::string> args{"--port", "0"};
        if (!seal_key_file().empty()) args.insert(args.end(), {"--key-file", seal_key_file()});
        seal.reset(new TestStandin(VOVUROV_SEAL_STANDIN_PATH, args));
        ASSERT_NE(seal->port, 0) << seal->line;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(seal->line, m, std::regex("service key ([0-9a-f]{64})"))) << seal->line;
        service_key = m[1].str();
        rendezvous.reset(new TestStandin(VOVUROV_RENDEZVOUS_STANDIN_PATH,
                                         {"--bind", "127.0.0.1", "--port", "0", "--service-key", service_key}));
        ASSERT_NE(rendezvous->port, 0) << rendezvous->line;
    }

    std::string seal_origin() const { return "http://127.0.0.1:" + std::to_string(seal->port); }

    // The environment of a game over data, pointed at both stand-ins; with picks it starts in a
    // local match instead of on the title.
    std::vector<std::string> game_env(const std::string& data, bool picks) const {
        std::vector<std::string> env{"LOCALAPPDATA=" + data,
                                     "QV_LANES=2",
                                     "SDL_AUDIODRIVER=dummy",
                                     "VOVUROV_SEAL_ORIGIN=" + seal_origin(),
                                     "VOVUROV_SEAL_SERVICE_KEY=" + service_key,
                                     "VOVUROV_RENDEZVOUS=127.0.0.1 " + std::to_string(rendezvous->port)};
        if (picks) env.push_back("VOVUROV_PICKS=0");
        return env;
    }

    // Runs both games at once with their arguments; each is sent SIGTERM stop_ms after its output
    // (or the file stop_file[i], when given) first holds stop_text[i], or, with a stop_when, after
    // that first holds (the one that leaves a match first tells the other, which then leaves too).
    // run_ms bounds each run.
    void run_both(Side sides[2], const std::vector<std::string> args[2], bool picks, const std::string stop_text[2],
                  int stop_ms, int run_ms, const std::string stop_file[2] = nullptr,
                  const std::function<bool()>& stop_when = {}) {
        const std::vector<std::string> drop{"LOCALAPPDATA=", "VOVUROV_"};
        std::thread threads[2];
        for (int i = 0; i < 2; i++) {
            threads[i] = std::thread([&, i] {
                sides[i].run = run_program(VOVUROV_PROGRAM_PATH, args[i], game_env(sides[i].data, picks), drop,
                                           stop_ms, SIGTERM, run_ms, sides[i].cwd, stop_text[i],
                                           stop_file ? stop_file[i] : std::string(), {}, stop_when);
            });
        }
        for (std::thread& t : threads) t.join();
    }

    // Runs both match runs, each stopped once either side's HUD shows the match two seconds past its
    // go, at the same moment: each then leaves the match and keeps its replay.
    void play_both(Side sides[2], const RecordedRun runs[2], bool picks) {
        const std::vector<std::string> args[2] = {runs[0].args(), runs[1].args()};
        const std::string none[2];
        run_both(sides, args, picks, none, 0, 180000, nullptr, [&] {
            for (int i = 0; i < 2; i++) {
                if (match_clock_past_two_seconds(test_read_file(sides[i].cwd + "/" + kMatchDump))) return true;
            }
            return false;
        });
    }

    // Where the game shows the texts of its connection panel: a short run in a local match (a
    // second and a half, too short to leave a replay), over a data folder of its own that holds
    // side's seal alone, opens the panel and dumps it.
    std::string panel_layout(const Side& side) {
        const std::string data = qv_test_make_temp_dir("panel_data");
        const std::string cwd = qv_test_make_temp_dir("panel_run");
        EXPECT_EQ(mkdir((data + "/vovurov").c_str(), 0700), 0);
        test_write_file(data + "/vovurov/seal.qvt", test_read_file(side.data + "/vovurov/seal.qvt"));
        chmod((data + "/vovurov/seal.qvt").c_str(), 0600);
        RecordedRun probe;
        probe.frames = frame_at(1.5);
        probe.keys.push_back({frame_at(0.25), INPUT_KEY_F2});
        probe.steps.push_back({1.2, "dump_ui:panel.txt"});
        const ProcessRun r = run_program(VOVUROV_PROGRAM_PATH, probe.args(), game_env(data, true),
                                         {"LOCALAPPDATA=", "VOVUROV_"}, -1, SIGTERM, 120000, cwd);
        EXPECT_TRUE(r.exited(0)) << r.out;
        return test_read_file(cwd + "/panel.txt");
    }

    // A match run that opens the connection panel with F2 half a second into its local match and
    // clicks the panel's text (a button's label, or the placeholder of the field it gives the
    // keyboard) at 1.25 s. False, and a failure, when the panel shows no such text.
    bool panel_click_run(const std::string& layout, const std::string& text, RecordedRun* run) {
        f32 x = 0.0f, y = 0.0f;
        if (!text_middle(layout, text, &x, &y)) {
            ADD_FAILURE() << "the connection panel shows no \"" << text << "\"\n" << layout;
            return false;
        }
        *run = match_run(3.0);
        run->keys.push_back({frame_at(0.5), INPUT_KEY_F2});
        run->steps.push_back({0.9, "dump_ui:out/panel.txt"});
        run->pointer.push_back({frame_at(1.25), x, y});
        return true;
    }

    // Each game starts on the title with a fresh data folder, takes the play list's item
    // (0 "SEEK A DUEL", 1 "CALL OUT"), states its mark on the mark form and signs in with the
    // stand-in (sign_in_run). Each is stopped once its dump shows the fighter select that the
    // sign-in leads to. Then each side holds a seal made by the game itself, and its tag.
    void sign_in_from_the_game(Side sides[2], int play_item, const char* subtitle) {
        std::vector<std::string> args[2];
        std::string stop[2], stop_file[2];
        for (int i = 0; i < 2; i++) {
            args[i] = sign_in_run(play_item, sides[i].mark).args();
            stop[i] = "text=THE PARTIES\n";
            stop_file[i] = sides[i].cwd + "/" + kSignInDump;
        }
        run_both(sides, args, false, stop, 0, 150000, stop_file);
        for (int i = 0; i < 2; i++) {
            Side& side = sides[i];
            SCOPED_TRACE(side.mark);
            const ProcessRun& r = side.run;
            EXPECT_TRUE(r.exited(0)) << r.out;
            EXPECT_TRUE(r.has("seal: a new key for this device")) << r.out;
            const std::vector<std::string> sealed = matching(r.out, "seal: sealed as ([A-Z0-9]+#[0-9]+) until");
            ASSERT_EQ(sealed.size(), 1u) << test_read_file(side.cwd + "/out/mark_form.txt")
                                         << test_read_file(side.cwd + "/" + kSignInDump) << r.out;
            side.tag = sealed[0];
            EXPECT_EQ(side.tag.rfind(std::string(side.mark) + "#", 0), 0u) << side.tag;
            EXPECT_TRUE(r.has(qv_test_msg(GAME_MSG_PROFILE_TAG_SEAL, side.tag))) << r.out;
            const std::string seal_file = test_read_file(side.data + "/vovurov/seal.qvt");
            EXPECT_NE(seal_file.find(side.tag), std::string::npos) << seal_file << r.out;
            // The sign-in went on into the fighter select of the duel that asked for it.
            const std::string dump = test_read_file(side.cwd + "/" + kSignInDump);
            EXPECT_NE(dump.find("text=THE PARTIES\n"), std::string::npos) << dump;
            EXPECT_NE(dump.find(std::string("text=") + subtitle + "\n"), std::string::npos) << dump;
        }
    }

    // Signs a fresh device key in as name with the stand-in, through the game's own identity
    // client, and leaves the sealed identity in data's game folder; returns the tag it got.
    std::string sign_in(const std::string& data, const char* name) {
        TestLaneScope lane;
        ScopedEnv local("LOCALAPPDATA", data.c_str());
        ScopedEnv origin("VOVUROV_SEAL_ORIGIN", seal_origin().c_str());
        ScopedEnv key("VOVUROV_SEAL_SERVICE_KEY", service_key.c_str());
        ScopedEnv no_tag("VOVUROV_TAG", nullptr);
        std::unique_ptr<VovurovSealState> id(new VovurovSealState());
        seal_load(id.get());
        EXPECT_EQ(hex_of(id->service_key, 32), service_key) << "the identity does not take the stand-in's key";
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

// What counts as a round played in sync: each side's session started ("match start"), no
// checksum the two sides compared differed ("DESYNC"), each kept the replay of the frames both had
// confirmed when it left (the one saved after its session started), the two replays hold the same
// inputs over the frames both recorded, each side's held key (A: left) reached both replays as its
// own player's stick, and each replay re-simulates to its recorded checksums.
void expect_played_in_sync(Side sides[2]) {
    std::vector<VovurovInputFrame> kept[2];
    std::string stamps[2];
    for (int i = 0; i < 2; i++) {
        const ProcessRun& r = sides[i].run;
        SCOPED_TRACE(sides[i].mark);
        EXPECT_TRUE(r.exited(0)) << (WIFSIGNALED(r.status) ? "ended by signal " + std::to_string(WTERMSIG(r.status))
                                                           : "exit status " + std::to_string(WEXITSTATUS(r.status)))
                                 << "\n" << r.out;
        EXPECT_FALSE(r.has("DESYNC")) << r.out;
        const size_t online = r.out.find("netplay: match start, you are P");
        if (online == std::string::npos) {
            ADD_FAILURE() << "the session never started\n" << r.out;
            return;
        }
        const std::vector<std::string> saved =
            matching(r.out, "replay: saved [^\n]* to ([^\n]*/([0-9]+)\\.qva)\n", online);
        if (saved.size() != 1u) {
            ADD_FAILURE() << "expected the online match's replay, and it alone\n" << r.out;
            return;
        }
        kept[i] = replay_frames(saved[0]);
        EXPECT_GT(kept[i].size(), (size_t)REPLAY_MIN_SAVED_FRAMES) << r.out;
        const std::vector<std::string> stamp = matching(saved[0], "/([0-9]+)\\.qva$");
        stamps[i] = stamp.empty() ? "" : stamp[0];
    }

    const size_t common = std::min(kept[0].size(), kept[1].size());
    size_t same = 0;
    while (same < common && memcmp(&kept[0][same], &kept[1][same], sizeof(VovurovInputFrame)) == 0) same++;
    EXPECT_EQ(same, common) << "the replays part at frame " << same;
    printf("online: %s kept %zu frames, %s %zu, the same inputs over %zu\n", sides[0].mark, kept[0].size(),
           sides[1].mark, kept[1].size(), same);
    for (int p = 0; p < 2; p++) {
        bool left = false;
        for (size_t f = 0; f < common && !left; f++) left = kept[0][f].players[p].stick_x < 0;
        EXPECT_TRUE(left) << "P" << p + 1 << " never held left in the replays";
    }

    const std::vector<std::string> drop{"LOCALAPPDATA=", "VOVUROV_"};
    for (int i = 0; i < 2; i++) {
        ProcessRun check = run_program(VOVUROV_PROGRAM_PATH, {"--headless", "--commands", "0.1:quit"},
                                       {"LOCALAPPDATA=" + sides[i].data, "QV_LANES=1", "VOVUROV_REPLAY=" + stamps[i] + " c"},
                                       drop, -1, SIGTERM, 45000);
        EXPECT_TRUE(check.exited(0)) << check.out;
        const std::vector<std::string> ends =
            matching(check.out, "replay: end frame [0-9]+ checksum [0-9a-f]+ expected [0-9a-f]+ ([^\n]*)");
        ASSERT_EQ(ends.size(), 1u) << check.out;
        EXPECT_EQ(ends[0], "in sync") << sides[i].mark << "\n" << check.out;
    }
}

// Two sides with fresh data folders and working folders (with the out folder the dumps go to).
void make_sides(Side sides[2]) {
    static const char* marks[2] = {"ALICE", "BOB"};
    for (int i = 0; i < 2; i++) {
        sides[i].mark = marks[i];
        sides[i].data = qv_test_make_temp_dir(marks[i]);
        sides[i].cwd = qv_test_make_temp_dir("online_run");
        ASSERT_EQ(mkdir((sides[i].cwd + "/out").c_str(), 0700), 0);
    }
}

// The host opens the panel with F2 half a second into its local match (too soon for that match to
// leave a replay worth keeping) and clicks Host; the joiner does the same and clicks Join, with the
// address field left empty (it joins until the host answers). Both hold left, so that each fighter
// walks off the stage once online, and play until the match's clock is two seconds past its go.
// (A round played to its end takes some 800 ticks, about 270 frames a side at the 3 ticks a frame;
// the game's window on lavapipe holds on to some 20 MB more with every frame, so two of them would
// not fit beside a loaded machine's other work.)
TEST_F(VovurovOnlineProcesses, HostAndJoinFromTheConnectionPanelPlayInSync) {
    ASSERT_TRUE(udp_7777_free()) << "UDP port 7777 is taken on this machine";
    Side sides[2];
    make_sides(sides);
    for (int i = 0; i < 2; i++) {
        sides[i].tag = sign_in(sides[i].data, sides[i].mark);
        ASSERT_FALSE(HasFailure()) << sides[i].mark << " could not sign in";
    }
    const std::string layout = panel_layout(sides[0]);
    const char* buttons[2] = {"Host", "Join"};
    RecordedRun runs[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(panel_click_run(layout, buttons[i], &runs[i]));
        runs[i].keys.push_back({frame_at(2.0), INPUT_KEY_A, true});
    }
    play_both(sides, runs, true);

    for (int i = 0; i < 2; i++) {
        const ProcessRun& r = sides[i].run;
        SCOPED_TRACE(sides[i].mark);
        EXPECT_TRUE(r.has(qv_test_msg(GAME_MSG_PROFILE_TAG_SEAL, sides[i].tag))) << r.out;
        EXPECT_TRUE(r.has(qv_test_msg(GAME_MSG_MATCH_START, "4-stock match"))) << r.out;
        // One replay each, the online one (the local matches before it were too short to keep).
        EXPECT_EQ(matching(r.out, "replay: saved ").size(), 1u) << r.out;
        EXPECT_EQ(replay_files(sides[i].data).size(), 1u) << r.out;
    }
    EXPECT_TRUE(sides[0].run.has(qv_test_msg(NETPLAY_MSG_HOSTING, 7777)))
        << test_read_file(sides[0].cwd + "/out/panel.txt") << sides[0].run.out;
    EXPECT_TRUE(sides[1].run.has("netplay: joining 127.0.0.1:7777 from port "))
        << test_read_file(sides[1].cwd + "/out/panel.txt") << sides[1].run.out;
    expect_played_in_sync(sides);
}

// Both start on the title with no identity, take "SEEK A DUEL", state their marks and sign in
// from the game. Started again over the same data folders in a local match, each opens the
// connection panel with F2, clicks the match code field, types the same code and presses Enter,
// which finds the other party through the rendezvous service. Both hold left and play until the
// match's clock is two seconds past its go.
TEST_F(VovurovOnlineProcesses, SignInFromTheGameThenMeetByMatchCode) {
    Side sides[2];
    make_sides(sides);
    sign_in_from_the_game(sides, 0, "SEEK A DUEL");
    ASSERT_FALSE(HasFailure());

    const std::string layout = panel_layout(sides[0]);
    const char* code = "STONE42";
    RecordedRun runs[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(panel_click_run(layout, "match code", &runs[i]));
        runs[i].typed.push_back({frame_at(1.75), code});
        runs[i].keys.push_back({frame_at(2.5), INPUT_KEY_ENTER});
        runs[i].keys.push_back({frame_at(3.0), INPUT_KEY_A, true});
    }
    play_both(sides, runs, true);
    for (int i = 0; i < 2; i++) {
        const ProcessRun& r = sides[i].run;
        SCOPED_TRACE(sides[i].mark);
        EXPECT_FALSE(r.has("seal: a new key for this device")) << r.out;
        EXPECT_TRUE(r.has(std::string("netplay: looking for ") + code)) << test_read_file(sides[i].cwd + "/out/panel.txt")
                                                                         << r.out;
    }
    expect_played_in_sync(sides);
}

// Both start on the title with no identity, take "CALL OUT", state their marks and sign in from
// the game; the test reads the tag each was given from its log. Started again over the same data
// folders, each takes "CALL OUT" (now straight to the fighter select), chooses its fighter and
// ground, types the other's tag into the call-out form and issues the challenge; the rendezvous service pairs the two challenges, each side checks the other's seal, and
// both play until the match's clock is two seconds past its go.
TEST_F(VovurovOnlineProcesses, SignInFromTheGameThenCallOutByTag) {
    Side sides[2];
    make_sides(sides);
    sign_in_from_the_game(sides, 1, "CALL OUT");
    ASSERT_FALSE(HasFailure());

    // The fighter select is laid out as the sign-in's last dump showed it: the first tile is clicked
    // by its fighter's name.
    f32 tile_x = 0.0f, tile_y = 0.0f;
    const std::string select = test_read_file(sides[0].cwd + "/" + kSignInDump);
    ASSERT_TRUE(text_middle(select, "VANE", &tile_x, &tile_y)) << select;
    RecordedRun runs[2];
    for (int i = 0; i < 2; i++) {
        RecordedRun& run = runs[i];
        run = match_run(10.5);
        run.keys = {{frame_at(1.0), INPUT_KEY_ENTER},  // TAKE THE STONE
                    {frame_at(1.5), INPUT_KEY_DOWN},
                    {frame_at(2.5), INPUT_KEY_ENTER},  // CALL OUT: the fighter select
                    {frame_at(5.5), INPUT_KEY_ENTER},  // proceed to the grounds
                    {frame_at(7.0), INPUT_KEY_ENTER},  // the first ground: the call-out form
                    {frame_at(10.0), INPUT_KEY_ENTER},  // ISSUE THE CHALLENGE
                    {frame_at(10.5), INPUT_KEY_A, true}};
        run.pointer.push_back({frame_at(4.0), tile_x, tile_y});
        run.typed.push_back({frame_at(8.5), sides[1 - i].tag});
        run.steps.push_back({3.9, "dump_ui:out/select.txt"});
        run.steps.push_back({6.9, "dump_ui:out/stages.txt"});
        run.steps.push_back({8.4, "dump_ui:out/call_out.txt"});
    }
    play_both(sides, runs, false);
    for (int i = 0; i < 2; i++) {
        const ProcessRun& r = sides[i].run;
        SCOPED_TRACE(sides[i].mark);
        EXPECT_FALSE(r.has("seal: a new key for this device")) << r.out;
        EXPECT_TRUE(r.has(qv_test_msg(RENDEZVOUS_MSG_DIRECT, sides[i].tag, sides[1 - i].tag)))
            << test_read_file(sides[i].cwd + "/out/select.txt") << test_read_file(sides[i].cwd + "/out/stages.txt")
            << test_read_file(sides[i].cwd + "/out/call_out.txt") << r.out;
        EXPECT_TRUE(r.has(qv_test_msg(NETPLAY_MSG_VERIFIED_PEER, sides[1 - i].tag))) << r.out;
    }
    expect_played_in_sync(sides);
}

}  // namespace
