// Test support: the text a module's message gives with these arguments, written
// by the engine's own formatter, so a test names the message it expects instead
// of restating its words:
//
//   EXPECT_TRUE(log.has(LOG_ERROR, "lib", qv_test_msg(ZIP_MSG_CORRUPT_LOCAL_HEADER, "stored")));
//   EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_DIR_MSG_UNDECODABLE_DIRECTORY_ENTRY, dir)));
//
// Arguments are anything fmt_arg takes, and std::string.
#pragma once

#include <string.h>

#include <deque>
#include <mutex>
#include <string>

#include "qv/src/lib/base.h"
#include "qv/src/lib/string_builder.h"

template <typename T>
inline const T& qv_test_msg_arg(const T& v) {
    return v;
}
inline const char* qv_test_msg_arg(const std::string& s) { return s.c_str(); }

// The text lives as long as the test program, so case tables may keep the pointer.
template <typename... Ts>
const char* qv_test_msg(const char* format, const Ts&... args) {
    static std::mutex mutex;
    static std::deque<std::string> texts;
    char text[4096];
    format_to_bufferf(text, sizeof text, format, qv_test_msg_arg(args)...);
    std::lock_guard<std::mutex> lock(mutex);
    return texts.emplace_back(text).c_str();
}

// A message as a death-test pattern: every character that means something to the regex escaped.
//   EXPECT_DEATH(run(), qv_test_literal(qv_test_msg(GIZMOS_MSG_LINE_OVERFLOW, 4, "scene")));
inline std::string qv_test_literal(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (strchr("\\^$.|?*+()[]{}", ch)) out += '\\';
        out += ch;
    }
    return out;
}
