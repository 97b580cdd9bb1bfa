// Whether a process holds a file: open descriptors and running executables.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qv/src/os/os_file_users.h"
#include "tests/support/eventually.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

extern char** environ;

TEST(OsFileUsers, OpenDescriptorsAndRunningPrograms) {
    const std::string dir = qv_test_make_temp_dir("file-users");
    const std::string file = dir + "/data";
    test_write_file(file, "x");
    EXPECT_FALSE(os_file_held_by_process(nullptr));
    EXPECT_FALSE(os_file_held_by_process((dir + "/absent").c_str()));
    EXPECT_FALSE(os_file_held_by_process(file.c_str()));
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(os_file_held_by_process(file.c_str()));
    // Another name of the same file is the same file.
    ASSERT_EQ(link(file.c_str(), (dir + "/alias").c_str()), 0);
    EXPECT_TRUE(os_file_held_by_process((dir + "/alias").c_str()));
    close(fd);
    EXPECT_FALSE(os_file_held_by_process(file.c_str()));

    // A program counts while a process runs it, though no descriptor of it is open.
    const std::string tool = dir + "/tool";
    test_write_file(tool, test_read_file("/bin/sleep"));
    chmod(tool.c_str(), 0755);
    EXPECT_FALSE(os_file_held_by_process(tool.c_str()));
    char* argv[] = {(char*)tool.c_str(), (char*)"30", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(test_eventually([&] { return os_file_held_by_process(tool.c_str()) != 0; }));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(os_file_held_by_process(tool.c_str()));
}
