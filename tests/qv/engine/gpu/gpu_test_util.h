// Shared set-up of the GPU tests: lavapipe as the driver, a thread context for
// the test thread (lane 0), one device per test process, a log capture, and a
// fixture that fails a test when the validation layer reported anything.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lane_context.h"
#include "tests/support/lavapipe.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"

// A message text of the layer with its arguments filled in, as it is logged.
template <typename... Ts>
inline std::string gpu_msg(const char* format, const Ts&... vs) {
    char text[512];
    u64 n = format_to_bufferf(text, sizeof text, format, vs...);
    return std::string(text, n);
}

// Collects log lines while alive.
using LogCapture = TestLogCapture;

// Fence deadline of the tests on a CPU device, in milliseconds: lavapipe shares the cores with
// whatever else the machine runs, and a loaded machine must not read as a lost device.
#define GPU_TEST_CPU_WAIT_MS 120000u

// The tests' fence deadline: generous on a CPU device, the layer's default on any other.
inline void gpu_test_set_wait_timeout() {
    gpu_set_wait_timeout(gpu_get_device_info().adapter_kind == GPU_ADAPTER_SOFTWARE ? GPU_TEST_CPU_WAIT_MS : 0);
}

// One headless device (all-zero description) per test process.
class GpuDeviceTest : public testing::Test {
protected:
    static GpuDeviceState* device() {
        static GpuDeviceState* d = [] {
            test_use_lavapipe();
            tctx_set(test_lane_context());  // the GPU layer takes scratch memory from lane 0
            // The pipeline cache file goes to the per-user folder: a fresh one per process.
            setenv("LOCALAPPDATA", qv_test_make_temp_dir("gpu").c_str(), 1);
            GpuInitDesc desc = {};
            GpuDeviceState* made = gpu_init(&desc);
            if (made) init_messages() = made->debug_queue.total;
            return made;
        }();
        return d;
    }
    static u32& init_messages() {
        static u32 n = 0;
        return n;
    }

    void SetUp() override {
        dev = device();
        ASSERT_NE(dev, nullptr) << "no Vulkan device (is mesa-vulkan-drivers installed?)";
        gpu_test_set_wait_timeout();
        baseline = dev->debug_queue.total;
    }

    void TearDown() override {
        if (!dev) return;
        if (dev->in_frame) gpu_end_frame();
        gpu_vulkan_install_hooks();
        if (dev->device_lost) gpu_shutdown();
        gpu_test_set_wait_timeout();
        gpu_wait_idle();
        vulkan_drain_debug_messages();
        EXPECT_EQ(dev->debug_queue.total, baseline) << "the validation layer reported messages (logged above)";
    }

    static void run_frames(u32 n) {
        for (u32 i = 0; i < n; ++i) {
            gpu_begin_frame();
            gpu_end_frame();
        }
    }

    GpuDeviceState* dev = nullptr;
    u32 baseline = 0;
};

// A storage buffer of bytes (optionally with initial data); GPU_WRITE buffers can be read back.
inline GpuBuffer gpu_test_buffer(u32 bytes, const void* data = nullptr, u32 usage = GPU_BUFFER_GPU_WRITE) {
    GpuBufferDesc d = {};
    d.kind = 2;
    d.usage = usage;
    d.size = bytes;
    d.data = data;
    d.allow_readback = usage == GPU_BUFFER_GPU_WRITE;
    return gpu_make_buffer(&d);
}

// The first count words of a buffer whose read-back was queued in a submitted frame.
inline std::vector<u32> gpu_test_fetch(GpuBuffer b, u32 count) {
    std::vector<u32> out(count);
    gpu_wait_idle();
    EXPECT_TRUE(gpu_get_buffer_read(b, 0, out.data(), count * 4));
    return out;
}
