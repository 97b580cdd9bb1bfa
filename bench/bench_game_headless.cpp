// A headless replay of a CPU match through the program vovurov, the way a dedicated server, a
// replay check or a fast-forward runs it: "--headless --replay <recording> --replay-then-quit" with
// both fighters played by CPUs, the recording's fixed frame times letting the frames run as fast as
// the machine can. Ticks per second on 16 lanes against 1 lane (QV_LANES), the two alternating
// rep by rep, each rep a process of its own, started with "--lanes 16" and "--lanes 1" as a user
// starts it, the one-lane run kept on one processor so that it is one thread (the threads each
// run starts are printed beside its figures). A rep runs the program twice, over the match's
// recording and over a recording of one frame: the whole run is the rate a user of the program sees
// (start-up and shutdown included), the difference of
// the two is the stepping alone. The ticks stepped are those of the replays the run saved ("replay:
// saved % frames", one per match: the CPUs draw their own seeds, so a match may end before the
// recording does and the next one begins); a run must step at least 90 % of the recording's ticks.
// Goal: 16 lanes at least as fast as 1, stepping.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/input_recording.h"
#include "bench/bench_lanes.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

namespace {

const u32 FRAMES = 12000;  // 0.05 s each: three ticks a frame, 36,000 ticks (ten minutes of matches)
const f32 FRAME_SECONDS = 0.05f;
const u32 REPS = 21;

std::string g_match;  // the match's recording
std::string g_start;  // one frame: start-up and shutdown alone

void write_one(const std::string& path, u32 frames) {
    InputRecorder* rec = (InputRecorder*)calloc(1, sizeof(InputRecorder));
    BENCH_CHECK(rec && input_recording_open(rec, path.c_str(), 1280, 720, 1.0f, 1), "cannot write %s", path.c_str());
    const InputFrame none = {};
    for (u32 f = 0; f < frames; f++) input_recording_write_frame(rec, &none, FRAME_SECONDS);
    input_recording_close(rec);
    free(rec);
}

void write_recordings(u32) {
    write_one(g_match, FRAMES);
    write_one(g_start, 1);
}

// The program's output, run on that many lanes over a recording with its own data folder.
std::string run_program(u32 lanes, const std::string& recording, const std::string& data) {
    int fds[2];
    BENCH_CHECK(pipe(fds) == 0, "no pipe");
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        const std::string count = std::to_string(lanes);
        unsetenv("QV_LANES");  // the command line decides, as a user's "--lanes" does
        // On as many processors as lanes, so that the run starts as many threads: a one-lane run is
        // one thread, not one lane among wide-only lanes on every other processor.
        bench_limit_processors(lanes);
        setenv("LOCALAPPDATA", data.c_str(), 1);
        setenv("VOVUROV_PICKS", "2 5", 1);
        setenv("VOVUROV_BOT", "2 b", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(VOVUROV_PROGRAM_PATH, VOVUROV_PROGRAM_PATH, "--lanes", count.c_str(), "--headless", "--replay",
              recording.c_str(), "--replay-then-quit", (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    BENCH_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the program on %u lanes failed:\n%s", lanes,
                out.c_str());
    return out;
}

struct Rep {
    double whole;     // seconds of the match's run
    double start_up;  // seconds of the one-frame run
    double ticks;     // ticks the match's run stepped
    double threads;   // threads the program started for its lanes
};

// One rep of the program on that many lanes.
Rep measure(u32 lanes, const std::string& data) {
    Rep rep;
    double t0 = bench_seconds();
    run_program(lanes, g_start, data + "_start");
    rep.start_up = bench_seconds() - t0;
    t0 = bench_seconds();
    const std::string out = run_program(lanes, g_match, data);
    rep.whole = bench_seconds() - t0;
    std::smatch started;
    static const std::regex started_re(R"(Starting with ([0-9]+) lanes of ([0-9]+) threads)");
    BENCH_CHECK(std::regex_search(out, started, started_re) && std::stoul(started[1].str()) == lanes,
                "the program did not start on %u lanes:\n%s", lanes, out.c_str());
    rep.threads = std::stod(started[2].str());
    BENCH_CHECK(lanes != 1 || rep.threads == 1.0, "the one-lane run started %.0f threads:\n%s", rep.threads, out.c_str());
    static const std::regex saved_re(R"(replay: saved ([0-9]+) frames)");
    rep.ticks = 0.0;
    for (std::sregex_iterator it(out.begin(), out.end(), saved_re), end; it != end; ++it) {
        rep.ticks += std::stod((*it)[1].str());
    }
    BENCH_CHECK(rep.ticks >= 0.9 * FRAMES * 3, "%u lanes: the run stepped %.0f of %u ticks:\n%s", lanes, rep.ticks,
                FRAMES * 3, out.c_str());
    return rep;
}

}  // namespace

int main() {
    const char* tmp = getenv("TMPDIR");
    char dir[] = "/tmp/qv-bench-headless-XXXXXX";
    std::string base = tmp && *tmp ? std::string(tmp) + "/qv-bench-headless-XXXXXX" : std::string(dir);
    std::vector<char> path(base.begin(), base.end());
    path.push_back(0);
    BENCH_CHECK(mkdtemp(path.data()) != nullptr, "no temporary folder");
    const std::string root = path.data();
    g_match = root + "/match.rec";
    g_start = root + "/start.rec";
    bench_run_one_lane(QV_MB(64), write_recordings);

    const u32 counts[2] = {WIDE_LANES, 1};
    std::vector<double> whole[2], stepping[2], threads[2];
    for (u32 rep = 0; rep < REPS; rep++) {
        for (u32 k = 0; k < 2; k++) {
            const u32 c = (k + rep) % 2;
            const Rep r = measure(counts[c], root + "/data_" + std::to_string(rep) + "_" + std::to_string(c));
            BENCH_CHECK(r.whole > r.start_up, "%u lanes: the match ran no longer than start-up alone", counts[c]);
            whole[c].push_back(r.ticks / r.whole);
            stepping[c].push_back(r.ticks / (r.whole - r.start_up));
            threads[c].push_back(r.threads);
        }
    }
    bench_print(bench_name("headless_cpu_match_replay_stepping_%u_lanes", WIDE_LANES), bench_median(stepping[0]), "ticks/s", 0);
    bench_print("headless_cpu_match_replay_stepping_1_lane", bench_median(stepping[1]), "ticks/s", 0);
    bench_print_spread(bench_name("headless_cpu_match_replay_stepping_%u_vs_1_lane", WIDE_LANES), bench_ratio_spread(stepping[0], stepping[1]),
                       "x", 3, nullptr, bench_at_least(1));
    bench_print(bench_name("headless_cpu_match_replay_%u_lanes_threads", WIDE_LANES), bench_median(threads[0]), "threads", 0);
    bench_print("headless_cpu_match_replay_1_lane_threads", bench_median(threads[1]), "threads", 0);
    bench_print(bench_name("headless_cpu_match_replay_whole_run_%u_lanes", WIDE_LANES), bench_median(whole[0]), "ticks/s", 0);
    bench_print("headless_cpu_match_replay_whole_run_1_lane", bench_median(whole[1]), "ticks/s", 0);
    bench_print_spread(bench_name("headless_cpu_match_replay_whole_run_%u_vs_1_lane", WIDE_LANES), bench_ratio_spread(whole[0], whole[1]), "x",
                       3, nullptr);
    const std::string rm = "rm -rf '" + root + "'";
    BENCH_CHECK(system(rm.c_str()) == 0, "cannot remove %s", root.c_str());
    return 0;
}
