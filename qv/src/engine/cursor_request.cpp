#include "qv/src/engine/cursor_request.h"

void cursor_request_reset(CursorRequest* request) {
    if (!request) return;
    request->shape = 0;
    request->priority = 0;
    request->requested = 0;
}

void cursor_request(CursorRequest* request, i32 shape, i32 priority) {
    if (!request) return;
    if (request->requested && request->priority > priority) return;
    request->shape = shape;
    request->priority = priority;
    request->requested = 1;
}

// Shapes reach the window through the window layer; a run without a window only keeps the record.
void cursor_request_apply(CursorRequest* request) {
    if (!request) return;
    if (request->requested) {
        request->applied_shape = request->shape;
        request->applied = 1;
    } else if (request->applied) {
        request->applied_shape = 0;
        request->applied = 0;
    }
}
