// The fighter select's drawing pieces: roster tiles with the fighters' figures, the player panels
// and the tokens with their cursors. They keep no state: everything shown is read from the
// select_players and a few game members, and hovers are judged against last frame's boxes.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/view/view.h"

// Declares the select screen's elements and answers which tile lies under or nearest to a point.
// Hit tests go through select_last_box, because the boxes of the frame being declared are not laid
// out yet. One tile number serves as a player's pick, as the index into the biographies and as the
// figure's shape, with SELECT_BY_LOT as the exception that has no figure. The helpers open and
// token_disc leave their element open for children, and the caller must close it.
const char* const CPU_SECOND_NAMES[3] = {"A COUSIN", "A PROFESSIONAL", "A CHAMPION"};

// Indexed by tile number, so the order must follow the roster's; the last entry belongs to
// SELECT_BY_LOT.
const VovurovBio VOVUROV_BIOS[8] = {
    {"Aldous Vane", "CHAMPION-FOR-HIRE",
     "Has fought four hundred duels on behalf of others. Has not been told what any of them were about. Does not ask."},
    {"Vixa Rell", "THE RULE'S NAMESAKE",
     "Once brought a laser to a duel. Maintains that lasers were not, at the time, forbidden. The rule now bears her "
     "name."},
    {"Corvin Hask", "FORMERLY A SECOND",
     "Served six years as Vixa's second. Held her coat. Has not forgiven the coat."},
    {"Gideon Thrane", "HOLDER OF TUESDAYS",
     "Undefeated in 212 duels. Has claimed, by right of victory, three castles, a bridge and Tuesdays."},
    {"Sil", "THE WITNESS",
     "Sworn to observe and never to fight. Has fought ninety times. Was not, officially, present at any of them."},
    {"Lord Pomfret", "OF THE DUCHY OF ESK",
     "Wandered onto the High Stone after a moth and won the Duchy of Esk. Has held it nine years. The rite is clear."},
    {"Queen Marigold", "THE UNFALLEN",
     "Must accept every challenge to the crown. Has accepted eleven hundred. Grows her own radishes for the purpose."},
    {"By Lot", "DRAWN AT THE STONE", "The duellist is drawn by lot once the parties are present. The lot is binding."},
};

// Also the highest index into VOVUROV_BIOS: the panel accepts 0 to 7 and shows a question mark for
// anything else.
#define SELECT_BY_LOT 7
// Valid swatches are 0 to 5. The panel's swatch ids leave room for 8 per player, so a count above
// that would make the two players' ids collide.
#define SELECT_SWATCHES 6

static const Lyt_Color SELECT_INK = {20, 22, 36, 255};
static const Lyt_Color SELECT_PALE = {200, 222, 240, 255};
static const Lyt_Color SELECT_GOLD = {226, 200, 124, 255};
static const Lyt_Color SELECT_SHADOW = {6, 10, 28, 255};

Lyt_Color player_colour(u32 player) { return player == 0 ? menu_rgba(255, 92, 84, 255) : menu_rgba(96, 146, 255, 255); }

static Lyt_Color select_swatch_colour(i32 swatch, i32 alpha) {
    const CostumeRgba8 c = costume_color_rgba8(swatch);
    return menu_rgba(c.r, c.g, c.b, alpha);
}

static Lyt_Color accent(i32 alpha) { return menu_rgba(232, 69, 44, alpha); }


// Formatted into the lane's temporary arena, which is emptied once a frame.
String select_upper(const char* text) {
    Allocator temp;
    String s = string_formatf(tctx_scratch_allocator(&temp, nullptr), "%", text);
    // Changes the formatted copy in place; the caller's text stays as it was, and the result must
    // not be kept beyond the frame.
    string_to_upper_buf(s.value, s);
    return s;
}


#define SELECT_TILE_WIDTH 126.0f
#define SELECT_TILE_TEXT_WIDTH (SELECT_TILE_WIDTH - 12.0f)  // the name keeps clear of the tile's border
#define SELECT_PANEL_WIDTH 420.0f

static void all_borders(UIElementDecl* d, u16 width, Lyt_Color colour) {
    d->border.color = colour;
    d->border.left = d->border.right = d->border.top = d->border.bottom = width;
}

// The file and line are passed in so that ui_configure gets the place of the call and not this
// helper's. The element stays open: each call needs its own Lyt__CloseElement.
static void open(const UIElementDecl* d, const char* file, i32 line) {
    Lyt__OpenElement();
    ui_configure(d, file, line);
}

// The layout engine remembers every box it ever laid out; only those of last frame's elements count.
b32 select_last_box(Lyt_ElementId id, Lyt_BoundingBox* out) {
    const Lyt_Context* ctx = Lyt_GetCurrentContext();
    // Without a layout context there are no boxes, and the answer is the same as for an unknown
    // id.
    if (!ctx) return 0;
    const Lyt_ElementData e = Lyt_GetElementData(id);
    // A found id is not enough: an item whose generation is behind the context's was left by an
    // earlier frame. On failure out is not written, so callers must check the result before
    // reading it.
    if (!e.found || Lyt__GetHashMapItem(id.id)->generation < ctx->generation) return 0;
    *out = e.boundingBox;
    return 1;
}

b32 select_box_contains(Lyt_ElementId id, f32 x, f32 y) {
    Lyt_BoundingBox b;
    if (!select_last_box(id, &b)) return 0;
    // All four edges count as inside, so a point on a border shared by two boxes is in both.
    return x >= b.x && x <= b.x + b.width && y >= b.y && y <= b.y + b.height;
}

i32 select_tile_at(const VovurovGame* game, f32 x, f32 y) {
    // The loop does not stop at a hit: where boxes touch or overlap, the highest tile number wins.
    // -1 means that no tile is under the point.
    i32 found = -1;
    const u32 count = select_tile_count(game);
    for (u32 t = 0; t < count; t++) {
        if (select_box_contains(menu_id("SelectTile", t, MENU_ID_SEED), x, y)) found = (i32)t;
    }
    return found;
}

// Picks the tile whose box is closest to the point and gives that box's centre. When no tile was
// laid out last frame it returns -1 and leaves both centre values untouched.
i32 select_tile_nearest(const VovurovGame* game, f32 x, f32 y, f32* centre_x, f32* centre_y) {
    i32 found = -1;
    f32 best = 0.0f;
    const u32 count = select_tile_count(game);
    for (u32 t = 0; t < count; t++) {
        Lyt_BoundingBox b;
        if (!select_last_box(menu_id("SelectTile", t, MENU_ID_SEED), &b)) continue;
        // The distance to the box's edge: 0 inside it.
        const f32 dx = x < b.x ? b.x - x : x > b.x + b.width ? x - (b.x + b.width) : 0.0f;
        const f32 dy = y < b.y ? b.y - y : y > b.y + b.height ? y - (b.y + b.height) : 0.0f;
        // Squared distance is enough for comparing. For a box from x 100 to 226, a point at 240
        // level with the box has dx 14 and dy 0, so d is 196.
        const f32 d = dx * dx + dy * dy;
        // An equal distance keeps the tile found first, so ties go to the lower number. The found
        // test lets the first box in whatever its distance, as best holds nothing yet.
        if (found >= 0 && d >= best) continue;
        found = (i32)t;
        best = d;
        *centre_x = b.x + 0.5f * b.width;
        *centre_y = b.y + 0.5f * b.height;
    }
    return found;
}

// A token being held is on no tile, even if pick still names one.
static b32 token_on(const SelectPlayer* p, i32 tile) { return !p->holding && p->pick == tile; }

void vovurov_select_tile(VovurovGame* game, u32 tile, b32 local) {
    const SelectPlayer* sp = game->select_players;
    const Lyt_ElementId id = menu_id("SelectTile", tile, MENU_ID_SEED);
    i32 owner = -1;
    // When both tokens are on one tile, the first player's swatch colours the figure. The second
    // player's token is considered only in local play.
    if (token_on(&sp[0], (i32)tile)) {
        owner = 0;
    } else if (local && token_on(&sp[1], (i32)tile)) {
        owner = 1;
    }
    Lyt_Color border = menu_warm_white(63);
    // Here the order is the other way round: with both cursors over the tile, the border takes the
    // second player's colour.
    if (local && select_box_contains(id, sp[1].cursor_x, sp[1].cursor_y)) {
        border = player_colour(1);
    } else if (select_box_contains(id, sp[0].cursor_x, sp[0].cursor_y)) {
        border = player_colour(0);
    }
    const i32 owner_swatch = owner >= 0 ? sp[owner].swatch : 0;
    // An unowned tile, or a swatch outside 0 to 5, falls back to swatch 0, so the colour lookup
    // gets an index in range.
    const i32 swatch = owner_swatch >= 0 && owner_swatch < SELECT_SWATCHES ? owner_swatch : 0;

    UIElementDecl d = {};
    d.id = id;
    d.layout.sizing.width = menu_fixed(SELECT_TILE_WIDTH);
    d.layout.sizing.height = menu_fixed(178.0f);
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    d.layout.padding.top = 4;
    d.layout.padding.bottom = 10;
    d.layout.childGap = 10;
    d.background = menu_rgba(12, 16, 38, 170);
    d.corner_radius = Lyt_CornerRadius{4, 4, 4, 4};
    all_borders(&d, 2, border);
    open(&d, __FILE__, __LINE__);
    {
        // The lot tile has no fighter behind it: it takes a centred question mark and a fixed
        // name, and neither the portrait nor sim_physics is asked about it.
        const b32 lot = tile == SELECT_BY_LOT;
        UIElementDecl area = {};
        area.layout.sizing.height = menu_fixed(130.0f);
        area.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
        // Figures differ in height, 100 to 126 units in an area of 130; aligning them to the
        // bottom stands them all on one line.
        area.layout.childAlignment.y = lot ? LYT_ALIGN_Y_CENTER : LYT_ALIGN_Y_BOTTOM;
        open(&area, __FILE__, __LINE__);
        if (!lot) {
            vovurov_portrait(select_swatch_colour(swatch, 255), tile);
        } else {
            // The mark has no figure to colour, so ownership is shown by the text colour, and it
            // is dim white while nobody's token is here.
            menu_text(game, "?", 72.0f, owner >= 0 ? select_swatch_colour(swatch, 255) : menu_warm_white(153), 900, 0.0f);
        }
        Lyt__CloseElement();
        if (lot) {
            menu_text_fit(game, "BY LOT", 22.0f, menu_warm_white(255), 700, 2.0f, SELECT_TILE_TEXT_WIDTH);
        } else {
            menu_text_upper_fit(game, sim_physics((i32)tile)->name, 22.0f, menu_warm_white(255), 700, 2.0f,
                        SELECT_TILE_TEXT_WIDTH);
        }
    }
    Lyt__CloseElement();
}

// The eyes, mouth and bands of a figure's body.
static void portrait_face(u32 f) {
    // The body stacks its children downwards, so what is declared before the eyes sits above them
    // and what follows sits below. These pieces are 64 wide, the full width of the bodies they are
    // used on.
    if (f == 3) menu_box(64.0f, 28.0f, SELECT_PALE, 14.0f);
    if (f == 0 || f == 4) menu_box(64.0f, 7.0f, SELECT_GOLD, 0.0f);
    UIElementDecl eyes = {};
    eyes.layout.childGap = f == 5 ? 18 : 12;
    open(&eyes, __FILE__, __LINE__);
    for (u32 i = 0; i < 2; i++) {
        if (f == 5) {
            menu_box(9.0f, 13.0f, SELECT_INK, 3.0f);
        } else {
            menu_box(6.0f, 10.0f, SELECT_INK, 3.0f);
        }
    }
    Lyt__CloseElement();
    if (f == 1) menu_box(20.0f, 9.0f, SELECT_PALE, 4.0f);
    if (f == 2) menu_box(26.0f, 6.0f, SELECT_GOLD, 2.0f);
    if (f == 3) menu_box(64.0f, 6.0f, SELECT_GOLD, 0.0f);
}

// Stacks a top row over a rounded body. c fills the body and most of the top pieces, while f
// selects the shape; a value without a case of its own gets the plain body and two eyes.
void vovurov_portrait(Lyt_Color c, u32 f) {
    UIElementDecl figure = {};
    figure.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    figure.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    open(&figure, __FILE__, __LINE__);

    UIElementDecl top = {};
    // The row keeps its 22 units even when it is empty, and the pieces in it rest on the body's
    // upper edge. A common figure is therefore 22 + 96 = 118 high.
    top.layout.sizing.height = menu_fixed(22.0f);
    top.layout.childAlignment.y = LYT_ALIGN_Y_BOTTOM;
    top.layout.childGap = f == 5 ? 34 : 16;
    open(&top, __FILE__, __LINE__);
    if (f == 1) {
        menu_box(12.0f, 22.0f, c, 4.0f);
        menu_box(12.0f, 22.0f, c, 4.0f);
    } else if (f == 5) {
        menu_box(12.0f, 14.0f, c, 4.0f);
        menu_box(12.0f, 14.0f, c, 4.0f);
    } else if (f == 2) {
        menu_box(9.0f, 16.0f, c, 3.0f);
        menu_box(9.0f, 20.0f, c, 3.0f);
    } else if (f == 6) {
        menu_box(28.0f, 10.0f, SELECT_GOLD, 2.0f);
    }
    Lyt__CloseElement();

    const f32 radius = f == 5 ? 42.0f : 32.0f;
    UIElementDecl body = {};
    body.layout.sizing.width = menu_fixed(f == 5 ? 84.0f : 64.0f);
    body.layout.sizing.height = menu_fixed(f == 3 ? 104.0f : f == 5 ? 78.0f : 96.0f);
    body.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    body.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    body.layout.childGap = 6;
    // Shape 3 starts at the very top because its first face piece must lie flush with the body's
    // edge; the others push the face down.
    body.layout.padding.top = f == 5 ? 24 : f == 3 ? 0 : 20;
    body.background = c;
    body.corner_radius = Lyt_CornerRadius{radius, radius, radius, radius};
    all_borders(&body, 2, SELECT_INK);
    open(&body, __FILE__, __LINE__);
    portrait_face(f);
    Lyt__CloseElement();

    if (f == 6) {
        UIElementDecl brim = {};
        brim.layout.sizing.width = menu_fixed(86.0f);
        brim.layout.sizing.height = menu_fixed(14.0f);
        brim.background = c;
        brim.corner_radius = Lyt_CornerRadius{5, 5, 5, 5};
        all_borders(&brim, 2, SELECT_INK);
        // Floating takes the piece out of the stacking: it lies over the foot of the figure, wider
        // than the body, without adding to the figure's height.
        brim.floating.attach_to = LYT_ATTACH_TO_PARENT;
        brim.floating.attach_points.element = LYT_ATTACH_POINT_CENTER_BOTTOM;
        brim.floating.attach_points.parent = LYT_ATTACH_POINT_CENTER_BOTTOM;
        open(&brim, __FILE__, __LINE__);
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
}

static const char* panel_level_key(const VovurovGame* game) { return game->pad_mode ? "RB" : "R"; }
static const char* panel_level_name(const VovurovGame* game) {
    // The level indexes a table of three names, so a value outside 0 to 2 is replaced by the
    // default.
    const i32 level = game->cpu_level >= 0 && game->cpu_level <= 2 ? game->cpu_level : GAME_CPU_LEVEL_DEFAULT;
    return CPU_SECOND_NAMES[level];
}

// The second's level box at the end of its panel's header row.
static void panel_level(VovurovGame* game) {
    const SelectPlayer* sp = game->select_players;
    const Lyt_ElementId id = menu_id("SelectLevel", 0, 0);
    // Either cursor lights the box, but the highlight is always the second player's colour, since
    // the box belongs to that panel.
    const b32 over = select_box_contains(id, sp[0].cursor_x, sp[0].cursor_y) ||
                     select_box_contains(id, sp[1].cursor_x, sp[1].cursor_y);
    UIElementDecl d = {};
    d.id = id;
    d.layout.padding = Lyt_Padding{10, 10, 4, 4};
    d.layout.childGap = 8;
    d.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    d.corner_radius = Lyt_CornerRadius{3, 3, 3, 3};
    all_borders(&d, 1, over ? player_colour(1) : menu_warm_white(89));
    open(&d, __FILE__, __LINE__);
    menu_text(game, panel_level_key(game), 15.0f, menu_warm_white(140), 600, 2.0f);
    menu_text(game, panel_level_name(game), 19.0f, menu_warm_white(255), 700, 2.0f);
    Lyt__CloseElement();
}

// The fighter's description: a kit label wrapped at words, with its own line height.
static void panel_description(VovurovGame* game, const char* text, i32 alpha) {
    UITextStyle s;
    menu_label_style(&s, game, 19.0f, menu_warm_white(alpha), 500, 0.0f);
    // Three lines take 71.25 units and fit the 72 that the description area leaves under its top
    // padding; a fourth would run over.
    s.line_height = 23.75f;
    s.wrap_mode = LYT_TEXT_WRAP_WORDS;
    const u32 length = (u32)cstr_length(text);
    // The label is given a copy in frame memory, with its length passed along.
    ui_text(Lyt_String{false, (i32)length, ui_frame_strdup(text, length)}, &s);
}

void vovurov_select_panel(VovurovGame* game, u32 player, b32 local) {
    if (player > 1) return;
    const SelectPlayer* p = &game->select_players[player];
    const Lyt_ElementId id = menu_id("SelectPanel", player, MENU_ID_SEED);
    // In local play with a bot, the second panel speaks for the bot; waiting below means that
    // nobody has stepped into it yet.
    const b32 second = local && game->bot && player == 1;
    const b32 waiting = local && player == 1 && !p->active;
    i32 shown = -1;
    b32 hovering = 0;
    if (waiting) {
        // A waiting panel has no pick to show, so it is filled with the first fighter's biography.
        shown = 0;
    } else if (p->holding) {
        // The tiles were declared this frame already, so their boxes count as last frame's only when
        // this panel was laid out last frame too; on the screen's first frame (fresh, or back from
        // another screen) they are empty or left from an earlier visit, and nothing is previewed.
        Lyt_BoundingBox laid;
        if (select_last_box(id, &laid)) shown = select_tile_at(game, p->cursor_x, p->cursor_y);
        hovering = shown >= 0;
    } else {
        // Once the token is put down, the pick decides and the cursor's position no longer
        // matters.
        shown = p->pick;
    }
    // A shown value of -1, or one past the table, gives no biography, and the code below draws
    // placeholders for it.
    const VovurovBio* bio = shown >= 0 && shown <= SELECT_BY_LOT ? &VOVUROV_BIOS[shown] : nullptr;
    const Lyt_Color colour = player_colour(player);

    UIElementDecl d = {};
    d.id = id;
    d.layout.sizing.width = menu_fixed(SELECT_PANEL_WIDTH);
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.childGap = 4;
    open(&d, __FILE__, __LINE__);
    {
        UIElementDecl head = {};
        head.layout.sizing.width = menu_grow();
        head.layout.childGap = 10;
        head.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
        open(&head, __FILE__, __LINE__);
        menu_box(4.0f, 18.0f, colour, 0.0f);
        const char* who = second ? "SECOND" : player == 0 ? "P1" : "P2";
        menu_text(game, who, 21.0f, colour, 900, 2.0f);
        // A waiting panel names the key that works for its side there: player 2's own keys step it
        // forward; the second comes in on player 1's pick, and its level key chooses which one.
        char call[48];
        // call is filled only for the second, and the status reads it only in that case. With the
        // longer key, RB, the text is 29 characters and fits the buffer.
        if (second) format_to_bufferf(call, sizeof call, "PRESS % TO CHOOSE THE SECOND", panel_level_key(game));
        const char* status = waiting ? (second ? call : "PRESS ANY P2 KEY TO STEP FORWARD")
                             : p->holding ? "DELIBERATING"
                                          : "READY";
        const b32 ready = !waiting && !p->holding;
        const Lyt_Color status_colour = ready ? accent(255) : menu_warm_white(153);
        if (second) {
            // The level box takes the rest of the second's row: its status reads on a line of its own.
            menu_spacer();
            panel_level(game);
            // The header row must close before the status so that the status falls into the
            // panel's column below it. The other branch closes the row after its status; each path
            // closes it exactly once.
            Lyt__CloseElement();
            menu_text_fit(game, status, 17.0f, status_colour, 600, 3.0f, SELECT_PANEL_WIDTH);
        } else {
            // What the row leaves for the status: the bar, the name and the gaps.
            const f32 room =
                SELECT_PANEL_WIDTH - 4.0f - 20.0f - menu_label_width(game, who, (u32)strlen(who), 21.0f, 900, 2.0f);
            // The 20 taken off are the row's two gaps of 10. A name measured at 36 leaves 420 - 4
            // - 20 - 36 = 360 for the status.
            menu_text_fit(game, status, 17.0f, status_colour, 600, 3.0f, room);
            Lyt__CloseElement();
        }

        // A tile that is only hovered is a preview, drawn fainter than a pick that has been made.
        const i32 alpha = hovering ? 153 : 255;
        if (bio) {
            menu_text_upper_fit(game, bio->name, 52.0f, menu_warm_white(alpha), 900, 2.0f, SELECT_PANEL_WIDTH);
            menu_text_fit(game, bio->epithet, 16.0f, accent(alpha), 600, 4.0f, SELECT_PANEL_WIDTH);
        } else {
            // The mark and the blank line use the same text sizes as the name and the epithet,
            // which keeps the rows below from jumping when a preview comes or goes.
            menu_text(game, "?", 52.0f, menu_warm_white(89), 900, 2.0f);
            menu_text(game, " ", 16.0f, accent(alpha), 600, 4.0f);
        }

        UIElementDecl about = {};
        about.layout.sizing.width = menu_grow();
        // A fixed height keeps the swatch row in place whatever the length of the description.
        about.layout.sizing.height = menu_fixed(76.0f);
        about.layout.padding.top = 4;
        open(&about, __FILE__, __LINE__);
        if (bio) panel_description(game, bio->description, hovering ? 125 : 209);
        Lyt__CloseElement();

        UIElementDecl row = {};
        row.layout.childGap = 10;
        row.layout.padding.left = 2;
        row.layout.padding.top = 4;
        open(&row, __FILE__, __LINE__);
        // Flipping the lowest bit gives the other player, 0 to 1 and 1 to 0; this relies on the
        // early return for numbers above 1.
        const i32 other = game->select_players[player ^ 1u].swatch;
        for (i32 i = 0; i < SELECT_SWATCHES; i++) {
            const b32 own = p->swatch == i;
            // The other player's swatch is drawn faint in local play only. If both players hold
            // the same one, each panel shows it as its own.
            const b32 taken = local && other == i && !own;
            UIElementDecl s = {};
            // Player 0 uses the indices 0 to 5 and player 1 uses 8 to 13, so the two rows never
            // share an id.
            s.id = menu_id("SelectSwatch", player * 8u + (u32)i, MENU_ID_SEED);
            s.layout.sizing.width = menu_fixed(26.0f);
            s.layout.sizing.height = menu_fixed(26.0f);
            s.corner_radius = Lyt_CornerRadius{13, 13, 13, 13};
            s.background = select_swatch_colour(i, taken ? 63 : 255);
            all_borders(&s, own ? 3 : 1, menu_warm_white(own ? 255 : 76));
            open(&s, __FILE__, __LINE__);
            Lyt__CloseElement();
        }
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
}

// A round element floating on the root at z with its centre at (x, y), and a soft shadow under it.
static void token_disc(Lyt_ElementId id, f32 x, f32 y, f32 size, i16 z, Lyt_Color fill, u16 border,
                       Lyt_Color border_colour, f32 shadow_alpha, f32 shadow_y, f32 shadow_blur) {
    const f32 r = 0.5f * size;
    UIElementDecl d = {};
    d.id = id;
    d.layout.sizing.width = menu_fixed(size);
    d.layout.sizing.height = menu_fixed(size);
    d.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    d.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    d.corner_radius = Lyt_CornerRadius{r, r, r, r};
    d.background = fill;
    all_borders(&d, border, border_colour);
    d.floating.attach_to = LYT_ATTACH_TO_ROOT;
    d.floating.z_index = z;
    // The offset places the top left corner, so half the size is taken off: a disc of 38 centred
    // at x 100 starts at 81.
    d.floating.offset = Lyt_Vector2{x - r, y - r};
    d.shadows[0].color[0] = SELECT_SHADOW.r;
    d.shadows[0].color[1] = SELECT_SHADOW.g;
    d.shadows[0].color[2] = SELECT_SHADOW.b;
    d.shadows[0].color[3] = shadow_alpha;
    d.shadows[0].offset_y = shadow_y;
    d.shadows[0].blur = shadow_blur;
    // Left open so that the caller can put a label inside; both uses below close it themselves.
    open(&d, __FILE__, __LINE__);
}

void vovurov_select_token(VovurovGame* game, u32 player, b32 with_cursor) {
    if (player > 1) return;
    const SelectPlayer* p = &game->select_players[player];
    const Lyt_Color colour = player_colour(player);
    // A held token hangs 30 units up and left of its cursor, so the cursor does not cover its
    // label. With the cursor at (400, 300) the token's centre is (370, 270). A token put down uses
    // its own stored position.
    const f32 x = p->holding ? p->cursor_x - 30.0f : p->token_x;
    const f32 y = p->holding ? p->cursor_y - 30.0f : p->token_y;
    token_disc(menu_id("SelectToken", player, MENU_ID_SEED), x, y, 38.0f, 9, colour, 2, menu_warm_white(255), 110.0f,
               3.0f, 8.0f);
    menu_text(game, player == 0 ? "P1" : "P2", 18.0f, menu_warm_white(255), 900, 0.5f);
    Lyt__CloseElement();
    if (!with_cursor) return;
    // The cursor is a ring: its fill is fully transparent and shows what lies below, and its z of
    // 10 keeps it above the tokens at 9.
    token_disc(menu_id("SelectCursor", player, MENU_ID_SEED), p->cursor_x, p->cursor_y, 32.0f, 10,
               Lyt_Color{0, 0, 0, 0}, 4, colour, 90.0f, 2.0f, 6.0f);
    Lyt__CloseElement();
}
