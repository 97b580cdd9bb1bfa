// "window.dat" over arbitrary bytes, decoded as the window layer restores a placement, against the
// one 1024 x 768 display of the window system's headless driver. Properties besides memory safety:
// a placement taken is a non-empty rectangle of sane size that lies on the display; written again
// it decodes to the same placement.
#include <SDL2/SDL.h>
#include <stdlib.h>
#include <string.h>

#include "qv/src/entrypoint/window.h"
#include "qv/src/os/desktop/os_window.h"
#include "tests/fuzz/fuzz_shell_hooks.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    static const bool video = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }();
    FUZZ_CHECK(video);
    OsWindowPlacement p;
    if (window_placement_decode(data, size, &p)) {
        FUZZ_CHECK(size == WINDOW_PLACEMENT_BYTES);
        FUZZ_CHECK(p.width > 0 && p.height > 0 && os_window_rect_usable(p.x, p.y, p.width, p.height));
        u8 again[WINDOW_PLACEMENT_BYTES];
        window_placement_encode(&p, again);
        OsWindowPlacement q;
        FUZZ_CHECK(window_placement_decode(again, sizeof again, &q));
        FUZZ_CHECK(q.x == p.x && q.y == p.y && q.width == p.width && q.height == p.height && q.maximized == p.maximized);
    }
    fuzz_end_input();
    return 0;
}
