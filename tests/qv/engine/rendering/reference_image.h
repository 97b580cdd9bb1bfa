// Reference images of the renderer's tests: a frame's RGBA8 bytes against
// tests/qv/engine/rendering/reference/<name>.png (test_expect_reference_image's rule and its
// QV_WRITE_REFERENCE_IMAGES switch).
#pragma once

#include <string>
#include <vector>

#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"

inline void rendering_expect_reference(const std::vector<u8>& px, u32 width, u32 height, const char* name) {
    test_expect_reference_image(px, width, height,
                                qv_test_source_path("tests/qv/engine/rendering/reference/") + name + ".png");
}
