/*
 * Supplies the main of a test program: it makes a unique root folder, sets it as LOCALAPPDATA
 * before the tests run and removes it after them. Folders handed to tests lie under that root, so
 * they can be asked for only once main has set it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tests/support/qv_test.h"

static std::string g_root;

static std::string make_dir_template(const std::string& base) {
    std::string t = base + "/qvtest-XXXXXX";
    char* made = mkdtemp(t.data());
    if (!made) {
        abort();
    }
    return std::string(made);
}

const std::string& qv_test_local_data_dir() { return g_root; }

std::string qv_test_make_temp_dir(const char* label) {
    // Keeps equal labels apart, also across threads: asking twice for "saves" first gives
    // tmp-saves-0, then tmp-saves-1.
    static std::atomic<unsigned> counter{0};
    std::string d = g_root + "/tmp-" + label + "-" + std::to_string(counter++);

    if (mkdir(d.c_str(), 0700) != 0) {
        abort();
    }
    return d;
}

std::string qv_test_source_path(const char* rel) { return std::string(QV_TEST_SOURCE_ROOT "/") + rel; }

static void remove_tree(const std::string& dir) {
    // Tests make small trees only; a plain recursive removal is enough.
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    g_root = make_dir_template(tmp && *tmp ? tmp : "/tmp");
    setenv("LOCALAPPDATA", g_root.c_str(), 1);
    int rc = RUN_ALL_TESTS();
    remove_tree(g_root);
    return rc;
}
