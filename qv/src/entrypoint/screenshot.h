// Screenshots of the presented image as PNG files: the command-line "--screenshot" and
// "--screenshot-full", the scripted "screenshot" command and calls from other modules. A shot spans
// frames: the image is presented, copied back from the GPU and polled once per frame. A size limit
// keeps the presented image in a capture texture, box-downsamples it on the GPU (the mip
// generator) two frames later and reads back only the small image.
//
// Main thread only, inside the engine frame. A shot that cannot be taken (no GPU device, a read
// that never arrives, a file that cannot be written) is a failed shot: it logs an ERROR and, when
// it ends the run, the run ends with exit code 1.
#pragma once

#include "qv/src/lib/base.h"

// Messages of screenshot.cpp (exact texts; tests compare against them).
#define SCREENSHOT_MSG_IGNORED_NO_GPU "screenshot ignored: no gpu device, so nothing was rendered"
#define SCREENSHOT_MSG_NO_GPU "screenshot: no gpu device, so nothing was rendered"
#define SCREENSHOT_MSG_COMPOSITED_SAVED "composited screenshot saved: %"
#define SCREENSHOT_MSG_READ_TIMED_OUT "screenshot: gpu_read_swapchain timed out after % ms"
#define SCREENSHOT_MSG_RECORD_TIMED_OUT "screenshot: timed out before recording (% ms)"
#define SCREENSHOT_MSG_READBACK_TIMED_OUT "screenshot: gpu readback timed out (% ms)"
#define SCREENSHOT_MSG_CAPTURE_FAILED "screenshot: could not make the %x% capture texture"
#define SCREENSHOT_MSG_SAVED "screenshot saved: % (%x%)"
#define SCREENSHOT_MSG_WRITE_FAILED "screenshot: could not write %"
#define SCREENSHOT_MSG_ENCODE_FAILED "screenshot: failed to encode png"
#define SCREENSHOT_MSG_PATH_TOO_LONG "screenshot: a path of % bytes is over % bytes, refused"

#define SCREENSHOT_TIMEOUT_MS 3000u
// Longest screenshot path (bytes, without the NUL); a longer one is refused, never cut.
#define SCREENSHOT_PATH_MAX 511u
#define SCREENSHOT_COMMAND_LINE_FRAME 60u

typedef void (*ScreenshotCompositor)(const char* path, void* user);

// Starts a swap-chain screenshot of the next presented frame.
void screenshot_request();
// A composited screenshot now (the compositor, or a swap-chain one without it).
void screenshot_composited();
// 1 when stored (path, pending request, keep running); 0 while one is in progress or pending, or
// for a path over SCREENSHOT_PATH_MAX bytes.
b32 screenshot_request_composited(const char* path);
// Stores the path and takes a swap-chain screenshot when the engine frame count reaches frame; a
// path over SCREENSHOT_PATH_MAX bytes is refused (nothing is scheduled).
void screenshot_schedule(const char* path, u32 frame);
// Whether a scheduled shot is due at this frame count (and unschedules it).
b32 screenshot_take_due(u32 frame_count);
b32 screenshot_busy();
// Takes a pending composited request (engine frame), when none is in progress.
b32 screenshot_take_pending();
void screenshot_set_compositor(ScreenshotCompositor fn, void* user);
// Per frame after the GPU frame ended.
void screenshot_service();
// Per frame inside the GPU frame, before it ends: records the box downsample of a limited shot
// whose capture is two frames old.
void screenshot_record_downsample();
// Encodes and writes the file at the screenshot path; 1 when written.
b32 screenshot_write_png(const void* pixels, u32 width, u32 height);
// The target size of a shot of width x height pixels under the current size request (mode 2 with
// a limit below the longest side scales it down); 1 when it is downsampled.
b32 screenshot_target_size(u32 width, u32 height, u32* out_width, u32* out_height);
