// Cursor requests: several pieces of user-interface code ask for a mouse
// cursor shape during a frame; the request with the highest priority wins and
// is applied to the window once, at the end of the frame.
//
//   cursor_request_reset(&req);                      // start of the frame
//   cursor_request(&req, CURSOR_SHAPE_HAND, 10);     // hovered element
//   cursor_request(&req, CURSOR_SHAPE_RESIZE_EW, 100);  // panel being resized wins
//   cursor_request_apply(&req);                      // end of the frame
//
// Main thread. Every operation does nothing when given no request record.
#pragma once

#include "qv/src/lib/base.h"

enum CursorShape : i32 {
    CURSOR_SHAPE_ARROW = 0,
    CURSOR_SHAPE_TEXT = 1,
    CURSOR_SHAPE_HAND = 2,
    CURSOR_SHAPE_RESIZE_NS = 3,
    CURSOR_SHAPE_RESIZE_EW = 4,
    CURSOR_SHAPE_RESIZE_NESW = 5,  // diagonal, rising to the right
    CURSOR_SHAPE_RESIZE_NWSE = 6,  // diagonal, falling to the right
    CURSOR_SHAPE_MOVE = 7,
    CURSOR_SHAPE_NOT_ALLOWED = 8,
    CURSOR_SHAPE_CROSSHAIR = 9,
};

struct CursorRequest {
    i32 shape;      // this frame's winning request
    i32 priority;
    i32 requested;
    i32 applied_shape;  // what was last applied to the window
    i32 applied;
};

// Clears this frame's request (the applied shape stays).
void cursor_request_reset(CursorRequest* request);
// Records the request unless one of higher priority is recorded this frame; equal priority: last wins.
void cursor_request(CursorRequest* request, i32 shape, i32 priority);
// Shows the winning shape, or restores the arrow once when nothing was requested after a shape
// had been applied.
void cursor_request_apply(CursorRequest* request);
