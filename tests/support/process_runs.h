// Several real processes doing one thing at the same moment: each child is forked, does its setup,
// waits until every one is forked, then runs its work and ends with its exit code. For what two
// games sharing a folder do at once (saves, counts, start-up reads), which threads of one process
// would not show: file locks and renames are per process.
//
//   const int ok = test_processes_together(8, [&](int i) { prepare(i); }, [&](int i) { return work(i) ? 0 : 1; });
//   EXPECT_EQ(ok, 8);
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Forks runs children; child i calls setup(i), waits for the start, then exits with work(i). The
// count of children that exited 0 (-1 when a fork or the pipe failed).
template <class Setup, class Work>
int test_processes_together(int runs, Setup setup, Work work) {
    int go[2];
    if (pipe(go) != 0) return -1;
    std::vector<pid_t> children;
    for (int i = 0; i < runs; i++) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            close(go[1]);
            setup(i);
            char c;
            (void)!read(go[0], &c, 1);  // every child starts when the pipe closes
            _exit(work(i));
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // the start
    int ok = 0;
    for (pid_t pid : children) {
        int status = 0;
        ok += waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return (int)children.size() == runs ? ok : -1;
}
