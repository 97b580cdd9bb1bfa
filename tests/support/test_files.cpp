/*
 * Reads and writes whole files through binary streams, and asks the file system itself through
 * stat, lstat and readdir. The byte-vector functions convert and go through the string ones, so
 * both kinds behave alike when a file cannot be opened.
 */
#include "tests/support/test_files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

std::string test_read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<u8> test_read_bytes(const std::string& path) {
    const std::string s = test_read_file(path);
    return std::vector<u8>(s.begin(), s.end());
}

void test_write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    // Closing flushes what is still buffered, so a write error that shows only then reaches the
    // check below.
    f.close();
    EXPECT_TRUE(f.good()) << "could not write " << path;
}

void test_write_file(const std::string& path, const std::vector<u8>& bytes) {
    test_write_file(path, std::string(bytes.begin(), bytes.end()));
}

bool test_is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool test_path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> test_paths_beginning(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/d/a.txt" splits into "/d" and "a.txt"; a bare "a.txt" searches "." and comes back as
    // "./a.txt".
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string entry = e->d_name;
            if (entry.compare(0, name.size(), name) == 0) out.push_back(dir + "/" + entry);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting keeps results comparable.
    std::sort(out.begin(), out.end());
    return out;
}
