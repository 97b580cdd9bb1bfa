// The bytes of DejaVu Sans (fonts-dejavu-core); empty when the file is missing.
#pragma once

#include <fstream>
#include <iterator>
#include <vector>

#include "qv/src/lib/base.h"

inline const std::vector<u8>& ui_test_dejavu() {
    static const std::vector<u8> bytes = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}
