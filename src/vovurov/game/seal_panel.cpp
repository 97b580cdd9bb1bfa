// The identity sign-in panel: where to confirm a running sign-in, with the service's QR code.
#include <math.h>
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_thread.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/online/seal_client.h"

// Builds the panel anew from the game's seal state on each call. While that state is waiting,
// seal_panel lays out the QR code beside the address, the code and the time left; otherwise one
// line of text stands in for them. seal_qr turns the module grid into rows of boxes, and the two
// text functions write into a buffer the panel lends them. Leaving comes last, once the element
// tree is closed, so the drawing above it reads one unchanged state.
#define SEAL_QR_QUIET_MODULES 4.0f
#define SEAL_OPTION_SIZE 52.0f
#define SEAL_OPTION_DELAY 0.12f

// One box of a QR row. A light run gets no background but still takes its width, which keeps the
// dark runs after it in their columns.
static void qr_run(f32 width, f32 height, b32 dark) {
    UIElementDecl d = {};
    d.layout.sizing.width = menu_fixed(width);
    d.layout.sizing.height = menu_fixed(height);
    if (dark) d.background = menu_rgba(10, 14, 34, 255);
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    Lyt__CloseElement();
}

void seal_qr(const VovurovSealState* identity, f32 module_size) {
    const i32 n = identity->qr_size;
    // The grid is n rows of n bytes without padding; a size outside 1 to SEAL_QR_MAX draws
    // nothing.
    if (n <= 0 || n > SEAL_QR_MAX) return;
    const f32 s = module_size;
    // Padding is whole units, so the fraction is cut: a module size of 4.3 gives 17.2 and a margin
    // of 17.
    const u16 quiet = (u16)(SEAL_QR_QUIET_MODULES * s);
    UIElementDecl qr = {};
    qr.id = menu_id("SealQr", 0, 0);
    qr.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    qr.layout.padding = Lyt_Padding{quiet, quiet, quiet, quiet};
    qr.background = menu_rgba(244, 239, 230, 255);
    Lyt__OpenElement();
    ui_configure(&qr, __FILE__, __LINE__);
    for (i32 y = 0; y < n; y++) {
        const u8* row = identity->qr + y * n;
        UIElementDecl r = {};
        r.layout.sizing.width = menu_fixed((f32)n * s);
        r.layout.sizing.height = menu_fixed(s);
        Lyt__OpenElement();
        ui_configure(&r, __FILE__, __LINE__);
        // Equal neighbours are merged into one box: modules 1 1 0 1 make three boxes of widths 2,
        // 1 and 1. j starts at 1, so x moves on every pass.
        for (i32 x = 0; x < n;) {
            const b32 dark = row[x] != 0;
            i32 j = 1;
            while (x + j < n && (row[x + j] != 0) == dark) j++;
            // A dark run reaches one unit into the row below, which covers the seam that
            // fractional module sizes could leave between dark rows.
            qr_run((f32)j * s, dark ? s + 1.0f : s, dark);
            x += j;
        }
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
}

// ---------------------------------------------------------------------------
// Texts

void seal_remaining_text(char* out, u32 capacity, u64 expires, u64 now) {
    // Both times are unsigned seconds; without the test an expired code would wrap to a huge
    // remainder instead of showing 0:00.
    const u64 r = expires > now ? expires - now : 0;
    const u64 minutes = r / 60, seconds = r % 60;
    // The middle argument pads the seconds: 125 left gives 2, "0" and 5, read as 2:05.
    format_to_bufferf(out, capacity, "The record waits. %:%% remaining.", minutes, seconds <= 9 ? "0" : "", seconds);
}

void seal_code_text(char* out, u32 capacity, const char* code, u32 length) {
    // The service's code may be shorter than the head it is split at; the split never passes its end.
    const u32 cut = length < SEAL_CODE_HEAD_CHARS ? length : SEAL_CODE_HEAD_CHARS;
    char head[SEAL_CODE_HEAD_CHARS + 1], tail[8];
    // cut is at most length, so the subtraction cannot wrap. The tail keeps up to 7 characters and
    // its terminator; anything longer is cut off.
    const u32 rest = length - cut < sizeof tail - 1 ? length - cut : (u32)sizeof tail - 1;
    memcpy(head, code, cut);
    head[cut] = 0;
    memcpy(tail, code + cut, rest);
    tail[rest] = 0;
    format_to_bufferf(out, capacity, "and swear by your Discord. The code there should read %-%.", (const char*)head,
                      (const char*)tail);
}

// ---------------------------------------------------------------------------
// Panel

void seal_panel(VovurovGame* game, const InputState* input) {
    menu_move_cursor(game, 1, 0);
    const VovurovSealState* identity = &game->seal;
    const b32 waiting = identity->state == SEAL_STATE_WAITING;

    UIElementDecl panel = {};
    panel.id = menu_id("SealPanel", 0, 0);
    panel.layout.childGap = 40;
    panel.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    Lyt__OpenElement();
    ui_configure(&panel, __FILE__, __LINE__);
    if (waiting && identity->qr_size != 0) seal_qr(identity, SEAL_PANEL_MODULE_SIZE);

    menu_column_open(nullptr, 8, 0);
    menu_text(game, "SWEAR BY DISCORD", 18.0f, menu_warm_white(191), 600, 4.0f);
    if (waiting) {
        char line[192];
        menu_text(game, "Scan it, or go to", 22.0f, menu_warm_white(204), 500, 1.0f);
        // The bound of one less than the array keeps the length inside the field even if no
        // terminator is found.
        menu_label(game, identity->url, (u32)strnlen(identity->url, sizeof identity->url - 1), 30.0f,
                   menu_warm_white(255), 700, 1.0f);
        seal_code_text(line, sizeof line, identity->code, (u32)strnlen(identity->code, sizeof identity->code - 1));
        menu_text(game, line, 22.0f, menu_warm_white(204), 500, 1.0f);
        seal_remaining_text(line, sizeof line, identity->code_expires, os_wall_clock_ms() / 1000u);
        // Swings between 0.1 and 0.9, so the line never fades out fully.
        const f32 pulse = 0.5f + 0.4f * sinf(3.0f * game->screen_time);
        menu_text(game, line, 20.0f, menu_warm_white(menu_alpha(pulse)), 600, 1.0f);
    } else {
        menu_text(game, "The record prepares the seal...", 26.0f, menu_warm_white(216), 600, 1.0f);
    }
    b32 chosen = 0;
    {
        menu_column_open(nullptr, 0, 14);
        const f32 fade = menu_ease(game->screen_time, SEAL_OPTION_DELAY);
        chosen = menu_option(game, input, menu_id("SealWithdraw", 0, 0), 0, "WITHDRAW", nullptr, 1, SEAL_OPTION_SIZE,
                             fade);
        Lyt__CloseElement();
    }
    // Closes the text column, then the panel; the option's own column is already closed.
    Lyt__CloseElement();
    Lyt__CloseElement();

    if (chosen || game->menu_nav.back) {
        seal_cancel(&game->seal);
        if (game->mark_required) {
            // The duel that waited for this sign-in is given up with it.
            game->mark_required = 0;
            game->duel_pending = 0;
            title_return_to_play(game);  // its cursor goes to the option that began the session
        } else {
            game->menu_cursor = 0;
        }
        // The press is spent here: the mark form drawn next frame must not act on it again.
        game->menu_nav = MenuInput{};
    }
}
