// Strings between the engine's String and test text: S() views a literal or std::string, str()
// copies a String out (empty for none).
#pragma once

#include <string.h>

#include <string>

#include "qv/src/lib/str.h"

inline String S(const char* s) { return String{(char*)s, (u32)strlen(s)}; }
inline String S(const std::string& s) { return String{(char*)s.data(), (u32)s.size()}; }
inline std::string str(String s) { return s.value ? std::string(s.value, s.len) : std::string(); }
