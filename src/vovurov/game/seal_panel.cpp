// The identity sign-in panel: where to confirm a running sign-in, with the service's QR code.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/online/seal_client.h"

#define SEAL_QR_QUIET_MODULES 4.0f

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
    if (n <= 0 || n > SEAL_QR_MAX) return;
    const f32 s = module_size;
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
        for (i32 x = 0; x < n;) {
            const b32 dark = row[x] != 0;
            i32 j = 1;
            while (x + j < n && (row[x + j] != 0) == dark) j++;
            qr_run((f32)j * s, dark ? s + 1.0f : s, dark);
            x += j;
        }
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
}

void seal_panel(VovurovGame* game, const InputState* input) {
    (void)game;
    (void)input;
}
