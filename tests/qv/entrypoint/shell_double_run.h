// Runs of an engine program as a child process: the stand-in game (shell_game_double.cpp) for the
// shell's tests, with the per-frame lines it dumps, and the game itself for the game's tests.
//
//   ProcessRun r = run_double({"--headless", "--lanes", "2", "--commands", "0.4:quit"});
//   ASSERT_TRUE(r.exited(0)) << r.out;
//   for (const std::string& f : r.frames) ...
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

extern char** environ;

struct ProcessRun {
    int status = -1;  // waitpid status
    std::string out;  // stdout and stderr together
    std::vector<std::string> lines;   // every line the double dumped (QV_DOUBLE_OUT)
    std::vector<std::string> frames;  // the "frame ..." ones among them

    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool has(const std::string& text) const { return out.find(text) != std::string::npos; }
};

// Starts a program of the engine with args and this process's environment (less QV_LANES, the
// variables starting with one of drop_prefixes, and with env_extra added, replacing the same names), waits at most timeout_ms
// (then kills it), and collects its output. With send_signal_after_ms >= 0 the run is sent
// signal_number after that time (with signal_after_text, counted from when its output, or the file
// signal_text_file, first holds that text: a loaded machine may start the program late); with a cwd
// the program starts in that folder; with a stop, that is called (with the child's process id) in
// place of sending the signal; with a stop_when, the time counts from when that first holds instead
// of from a text. The game's tests run the real program with it.
inline ProcessRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env_extra,
                              const std::vector<std::string>& drop_prefixes = {}, int send_signal_after_ms = -1,
                              int signal_number = SIGTERM, int timeout_ms = 60000, const std::string& cwd = "",
                              const std::string& signal_after_text = "", const std::string& signal_text_file = "",
                              const std::function<void(pid_t)>& stop = {}, const std::function<bool()>& stop_when = {}) {
    const std::string dir = qv_test_make_temp_dir("run");
    const std::string out_path = dir + "/out.txt";
    std::vector<std::string> env_words;
    for (char** e = environ; *e; ++e) {
        bool keep = strncmp(*e, "QV_LANES=", 9) != 0;
        for (const std::string& d : drop_prefixes) keep = keep && strncmp(*e, d.c_str(), d.size()) != 0;
        // A variable given in env_extra replaces this process's value.
        for (const std::string& x : env_extra) {
            const size_t eq = x.find('=');
            if (eq != std::string::npos) keep = keep && strncmp(*e, x.c_str(), eq + 1) != 0;
        }
        if (keep) env_words.emplace_back(*e);
    }
    for (auto& e : env_extra) env_words.push_back(e);
    std::vector<std::string> argv_words{program};
    argv_words.insert(argv_words.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& w : argv_words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& w : env_words) envp.push_back(w.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The child starts with the stop signals' default actions, as from a terminal: a test run from
    // the background of a script (scripts/with_x_server, ctest's wrappers) would otherwise hand
    // on an ignored SIGINT, and a program that never took Ctrl+C over would pass for one that did.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    ProcessRun r;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(rc, 0) << "could not start " << argv[0];
    if (rc != 0) return r;

    bool signalled = false;
    int text_seen_ms = signal_after_text.empty() && !stop_when ? 0 : -1;
    for (int waited_ms = 0;; waited_ms += 5) {
        const pid_t w = waitpid(pid, &r.status, WNOHANG);
        if (w == pid) break;
        const std::string& watched = signal_text_file.empty() ? out_path : signal_text_file;
        if (text_seen_ms < 0 &&
            (stop_when ? stop_when() : test_read_file(watched).find(signal_after_text) != std::string::npos)) {
            text_seen_ms = waited_ms;
        }
        if (!signalled && send_signal_after_ms >= 0 && text_seen_ms >= 0 &&
            waited_ms - text_seen_ms >= send_signal_after_ms) {
            if (stop) {
                stop(pid);
            } else {
                kill(pid, signal_number);
            }
            signalled = true;
        }
        if (waited_ms > timeout_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &r.status, 0);
            ADD_FAILURE() << "the run did not end within " << timeout_ms / 1000 << " s";
            break;
        }
        const timespec pause = {0, 5000000};
        nanosleep(&pause, nullptr);
    }
    r.out = test_read_file(out_path);
    return r;
}

#ifdef QV_SHELL_DOUBLE_PATH
// Starts the double with args, waits at most 60 s (then kills it), and collects its output and the
// frames it dumped. With send_signal_after_ms >= 0 the run is sent signal_number that long after its
// first dumped frame; with a cwd it starts in that folder.
inline ProcessRun run_double(const std::vector<std::string>& args, const std::vector<std::string>& env_extra = {},
                             int send_signal_after_ms = -1, int signal_number = SIGTERM, const std::string& cwd = "") {
    const std::string dump_path = qv_test_make_temp_dir("dump") + "/frames.txt";
    std::vector<std::string> env{"QV_DOUBLE_OUT=" + dump_path};
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    ProcessRun r = run_program(QV_SHELL_DOUBLE_PATH, args, env, {"QV_DOUBLE_"}, send_signal_after_ms, signal_number,
                               60000, cwd, "frame ", dump_path);
    std::istringstream dump(test_read_file(dump_path));
    for (std::string line; std::getline(dump, line);) {
        r.lines.push_back(line);
        if (line.rfind("frame ", 0) == 0) r.frames.push_back(line);
    }
    return r;
}

// The game sizes ("320x200") the double's frames carried, each once, in the order they came.
inline std::vector<std::string> double_frame_sizes(const ProcessRun& r) {
    std::vector<std::string> sizes;
    for (const std::string& f : r.frames) {
        const size_t at = f.find(" size ");
        const std::string size = at == std::string::npos ? "" : f.substr(at + 6, f.find(' ', at + 6) - at - 6);
        if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
    }
    return sizes;
}
#endif
