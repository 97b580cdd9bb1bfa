// Test support: lavapipe (Mesa's CPU Vulkan driver) as the driver of GPU tests and
// benchmarks, so they run the same on machines with and without a GPU.
//
//   test_use_lavapipe();   // before gpu_init
//
// Header only and free of GoogleTest, so the benchmarks use it too.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>

// Points the Vulkan loader at lavapipe unless the run chose a driver itself.
inline void test_use_lavapipe() {
    if (getenv("VK_ICD_FILENAMES")) return;
    const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    struct stat st;
    if (stat(icd, &st) == 0) setenv("VK_ICD_FILENAMES", icd, 1);
}

// When a GPU test stops waiting for its pipelines to compile and its frame to get ready: lavapipe
// compiles on the CPU, and on a machine running every test at once that can take minutes.
inline std::chrono::steady_clock::time_point test_gpu_ready_deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(420);
}
