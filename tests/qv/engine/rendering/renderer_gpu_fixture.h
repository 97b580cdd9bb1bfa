// The output-target renderer fixture with the last frame's pass scopes.
#pragma once

#include <string>
#include <vector>

#include "tests/qv/engine/rendering/renderer_output_fixture.h"

constexpr u32 kW = RendererOutputTest::kOutputWidth, kH = RendererOutputTest::kOutputHeight;

class RendererGpu : public RendererOutputTest {
protected:
    std::vector<std::string> scopes() const {
        return std::vector<std::string>(r->frame_scopes, r->frame_scopes + r->frame_scope_count);
    }
};
