// Shared set-up of the GPU tests: lavapipe as the driver, a thread context for
// the test thread (lane 0), one device per test process, a log capture, and a
// fixture that fails a test when the validation layer reported anything.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"

// Points the Vulkan loader at lavapipe unless the run chose a driver itself.
inline void gpu_test_use_lavapipe() {
    if (getenv("VK_ICD_FILENAMES")) return;
    const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    struct stat st;
    if (stat(icd, &st) == 0) setenv("VK_ICD_FILENAMES", icd, 1);
}

// The GPU layer runs on lane 0 and takes scratch memory from its temporary arenas.
inline void gpu_test_main_thread() {
    static ThreadContext ctx;
    static bool installed = false;
    if (installed) return;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, 1u << 22, 1u << 16);
    tctx_set(&ctx);
    installed = true;
}

// A message text of the layer with its arguments filled in, as it is logged.
template <typename... Ts>
inline std::string gpu_msg(const char* format, const Ts&... vs) {
    char text[512];
    u64 n = format_to_bufferf(text, sizeof text, format, vs...);
    return std::string(text, n);
}

// Collects log lines while alive.
class LogCapture {
public:
    LogCapture() { EXPECT_EQ(log_set_sink(&LogCapture::sink, this), 1u); }
    ~LogCapture() { log_set_sink(nullptr, nullptr); }
    // Lines at `level` containing `text`.
    int count(int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += l.first == level && l.second.find(text) != std::string::npos;
        return n;
    }

private:
    static void sink(const LogRecord* r, void* user) {
        LogCapture* self = (LogCapture*)user;
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(r->level, std::string(r->message, r->length));
    }
    std::mutex mutex_;
    std::vector<std::pair<int, std::string>> lines_;
};

// One headless device (all-zero description) per test process.
class GpuDeviceTest : public testing::Test {
protected:
    static GpuDeviceState* device() {
        static GpuDeviceState* d = [] {
            gpu_test_use_lavapipe();
            gpu_test_main_thread();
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
        baseline = dev->debug_queue.total;
    }

    void TearDown() override {
        if (!dev) return;
        if (dev->in_frame) gpu_end_frame();
        gpu_vulkan_install_hooks();
        if (dev->device_lost) gpu_shutdown();
        gpu_set_wait_timeout(0);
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
