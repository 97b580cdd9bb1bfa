#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
