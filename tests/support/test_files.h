// Test support: whole files and file-system checks for tests that arrange or inspect
// files with the standard library rather than through the code under test.
//
//   const std::string dir = qv_test_make_temp_dir("saves");   // tests/support/qv_test.h
//   test_write_file(dir + "/a.txt", "hello");
//   EXPECT_EQ(test_read_file(dir + "/a.txt"), "hello");
#pragma once

#include <string>
#include <vector>

#include "qv/src/lib/base.h"

// The whole file's bytes; "" (or none) when it cannot be read.
std::string test_read_file(const std::string& path);
std::vector<u8> test_read_bytes(const std::string& path);

// Writes bytes as the whole file (created, or truncated first); a test failure when it cannot.
void test_write_file(const std::string& path, const std::string& bytes);
void test_write_file(const std::string& path, const std::vector<u8>& bytes);

// 1 when path names a folder (links followed).
bool test_is_dir(const std::string& path);

// 1 when something is at path; a link counts as itself, even one that leads nowhere.
bool test_path_exists(const std::string& path);

// The paths of the entries of path's folder whose paths begin with path itself (path's own entry
// included), sorted: test_paths_beginning(dir + "/profile.qvt") finds "profile.qvt.broken-..." too.
std::vector<std::string> test_paths_beginning(const std::string& path);
