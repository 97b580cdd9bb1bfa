// The fighter select's pieces as laid out: what each player's panel shows and in which alpha, the
// tiles' figures and "?" in the owner's costume colour, the hover borders on a screen's first
// frame, the swatch rows, the second's level box, the tokens and the fighters' figures.
#include "src/vovurov/view/view.h"
#include "tests/vovurov/game/select_fixture.h"

namespace {

// Lays out the fighter select frame by frame and checks the boxes, texts, borders and fills that
// come out. A test opens the screen, sets the players' state through sp(), places cursors with
// aim(), calls draw(), then reads the current frame's render commands. The helpers here narrow
// that read to one box, since both panels can carry the same text. Order matters: aim() and lay()
// take their points from boxes already laid out, so the screen must have been drawn before them,
// and command pointers are looked up again after a new draw().
struct SelectPieces : SelectFixture {
    // The seed is part of an element's id. The tiles, panels, swatches and tokens use the default
    // seed, while the level box is made with seed 0 and is not found without passing it.
    static Lyt_BoundingBox box_of(const char* key, u32 index, u32 seed = MENU_ID_SEED) {
        return box(key, index, seed).boundingBox;
    }
    // A token lying on tile (its centre on the tile's centre).
    void lay(u32 p, i32 tile) {
        // Reads the tile's box from the last layout, so the screen must be open and drawn first.
        // Pick and position are set together here; a test that needs them to disagree overwrites
        // pick afterwards.
        const Lyt_Vector2 at = centre(box_of("SelectTile", (u32)tile));
        sp(p).holding = 0;
        sp(p).pick = tile;
        sp(p).token_x = at.x;
        sp(p).token_y = at.y;
    }
    static bool inside(const Lyt_BoundingBox& x, const Lyt_BoundingBox& b) {
        // Edges count as inside and there is no tolerance: a text that overhangs its panel by a
        // fraction of a unit is not found, so the lookups below also check containment.
        return x.x >= b.x && x.y >= b.y && x.x + x.width <= b.x + b.width && x.y + x.height <= b.y + b.height;
    }
    // The first text command of s inside b, or null.
    const Lyt_RenderCommand* text_in(const std::string& s, const Lyt_BoundingBox& b) const {
        for (const Lyt_RenderCommand* c : texts())
            if (text_of(c) == s && inside(c->boundingBox, b)) return c;
        return nullptr;
    }
    // The first text command inside b that begins with prefix.
    const Lyt_RenderCommand* text_starting_in(const std::string& prefix, const Lyt_BoundingBox& b) const {
        for (const Lyt_RenderCommand* c : texts())
            if (text_of(c).rfind(prefix, 0) == 0 && inside(c->boundingBox, b)) return c;
        return nullptr;
    }
    // The texts inside b, in drawing order.
    std::vector<std::string> texts_in(const Lyt_BoundingBox& b) const {
        std::vector<std::string> out;
        for (const Lyt_RenderCommand* c : texts())
            if (inside(c->boundingBox, b)) out.push_back(text_of(c));
        return out;
    }
    const Lyt_RenderCommand* command(Lyt_ElementId id, Lyt_RenderCommandType type) const {
        for (i32 i = 0; i < ui->command_count; i++)
            if (ui->commands[i].id == id.id && ui->commands[i].commandType == type) return &ui->commands[i];
        return nullptr;
    }
    // The border drawn around exactly the laid-out box of id this frame.
    const Lyt_RenderCommand* border_of(Lyt_ElementId id) const {
        // Finds the border by geometry, not by id. Null therefore means either that the element
        // was not laid out or that no border was drawn around its box.
        const Lyt_ElementData e = Lyt_GetElementData(id);
        if (!e.found) return nullptr;
        return border_around(e.boundingBox);
    }
    // The border drawn around tile t this frame.
    Rgba tile_border(u32 t) const {
        const Lyt_RenderCommand* c = border_of(menu_id("SelectTile", t, MENU_ID_SEED));
        // ASSERT_NE cannot be used in a function that returns a value, so a missing border is
        // recorded here and a colour with negative channels is returned. It equals no real colour,
        // so the caller's comparison fails too instead of reading through null.
        EXPECT_NE(c, nullptr) << "tile " << t;
        return c ? rgba(c->renderData.border.color) : Rgba{-1, -1, -1, -1};
    }
    // The largest filled rectangle inside b other than the element id's own: a tile's figure body.
    const Lyt_RenderCommand* largest_rect_in(const Lyt_BoundingBox& b, Lyt_ElementId id) const {
        const Lyt_RenderCommand* best = nullptr;
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& c = ui->commands[i];
            // The tile's own background would win by area, so it is skipped by id. Among the rest
            // a 64 by 96 body (6144) beats a 38 by 38 token lying on the tile (1444) and the
            // figure's small parts.
            if (c.commandType != LYT_RENDER_COMMAND_TYPE_RECTANGLE || c.id == id.id || !inside(c.boundingBox, b)) continue;
            if (!best || c.boundingBox.width * c.boundingBox.height > best->boundingBox.width * best->boundingBox.height)
                best = &c;
        }
        return best;
    }
};

Rgba costume(i32 i, i32 alpha = 255) {
    const CostumeRgba8 c = costume_color_rgba8(i);
    return Rgba{c.r, c.g, c.b, alpha};
}
Rgba warm(i32 alpha) { return rgba(menu_warm_white(alpha)); }
Rgba accent(i32 alpha) { return Rgba{232, 69, 44, alpha}; }

TEST_F(SelectPieces, PlayerTwosPanelShowsFighterZeroWithThePromptUntilPlayerTwoStepsForward) {
    open(SESSION_KIND_LOCAL);
    aim(1, centre(box_of("SelectTile", 4)));  // over a tile, yet nothing is previewed while waiting
    draw();
    const Lyt_BoundingBox panel = box_of("SelectPanel", 1);
    // Fighter 0 is shown at full alpha although nobody picked it; the cursor over tile 4 must not
    // replace it while player 2 is waiting.
    const Lyt_RenderCommand* name = text_in("ALDOUS VANE", panel);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->renderData.text.fontSize, 52.0f);
    EXPECT_EQ(rgba(name->renderData.text.textColor), warm(255));
    ASSERT_NE(text_in("CHAMPION-FOR-HIRE", panel), nullptr);
    EXPECT_EQ(rgba(text_in("CHAMPION-FOR-HIRE", panel)->renderData.text.textColor), accent(255));
    const Lyt_RenderCommand* about = text_starting_in("Has fought four hundred duels", panel);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(rgba(about->renderData.text.textColor), warm(209));
    const Lyt_RenderCommand* prompt = text_in("PRESS ANY P2 KEY TO STEP FORWARD", panel);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(rgba(prompt->renderData.text.textColor), warm(153));
    ASSERT_NE(text_in("P2", panel), nullptr);
    EXPECT_EQ(rgba(text_in("P2", panel)->renderData.text.textColor), rgba(player_colour(1)));
    EXPECT_EQ(text_in("PRESS ANY P2 KEY TO STEP FORWARD", box_of("SelectPanel", 0)), nullptr);

    // Only the active flag changes. The cursor set before the first draw still lies over tile 4,
    // so that tile's fighter must appear without another aim().
    sp(1).active = 1;
    draw();
    // Searches the whole frame, not just the panel, so a prompt that had moved elsewhere would
    // fail as well.
    EXPECT_EQ(text("PRESS ANY P2 KEY TO STEP FORWARD"), nullptr);
    EXPECT_NE(text_in("DELIBERATING", panel), nullptr);
    ASSERT_NE(text_in("SIL", panel), nullptr);  // now the tile under its cursor
    EXPECT_EQ(text_in("SIL", panel)->renderData.text.textColor.a, 153.0f);
    EXPECT_EQ(text_in("ALDOUS VANE", panel), nullptr);
}

TEST_F(SelectPieces, ThePanelShowsThePreviewThePickOrNothing) {
    struct Case {
        const char* what;
        b32 holding;
        i32 pick;      // the token's pick once down
        i32 hover;     // the tile under the cursor, -1 none
        const char* name;
        i32 alpha;     // of the name and epithet
        const char* about;  // the description's start, null for none
        i32 about_alpha;
        const char* status;
        Rgba status_colour;
    };
    // A previewed fighter is dimmer than a picked one: the name goes from 255 to 153, which is 0.6
    // of it, and the description from 209 to 125 in the same proportion (0.6 x 209 = 125.4). Picks
    // 8 and -3 lie on either side of the valid tiles and must give the same "?" as no fighter at
    // all, while the status still reads READY because the token is down.
    const Case cases[] = {
        {"in hand over a tile", 1, -1, 5, "LORD POMFRET", 153, "Wandered onto the High Stone", 125, "DELIBERATING",
         warm(153)},
        {"down", 0, 5, -1, "LORD POMFRET", 255, "Wandered onto the High Stone", 209, "READY", accent(255)},
        {"in hand over no tile", 1, -1, -1, "?", 89, nullptr, 0, "DELIBERATING", warm(153)},
        {"down on a pick past the roster", 0, 8, -1, "?", 89, nullptr, 0, "READY", accent(255)},
        {"down without a pick", 0, -3, -1, "?", 89, nullptr, 0, "READY", accent(255)},
    };
    for (const Case& c : cases) {
        open(SESSION_KIND_LOCAL);
        sp(1).active = 1;
        // Puts the token on tile 0 in every case, and the next two lines then replace holding and
        // pick. In the "down" case the pick is 5 while the token still lies on tile 0, so the
        // panel is shown to follow the pick and not the token's position.
        lay(1, 0);
        sp(1).holding = c.holding;
        sp(1).pick = c.pick;
        // Without a hover tile the cursor is parked at a point off every tile; left over one, it
        // would give the "in hand over no tile" case a preview.
        aim(1, c.hover >= 0 ? centre(box_of("SelectTile", (u32)c.hover)) : Lyt_Vector2{1270.0f, 710.0f});
        draw();
        const Lyt_BoundingBox panel = box_of("SelectPanel", 1);
        const Lyt_RenderCommand* name = text_in(c.name, panel);
        ASSERT_NE(name, nullptr) << c.what;
        EXPECT_EQ(name->renderData.text.fontSize, 52.0f) << c.what;
        EXPECT_EQ(rgba(name->renderData.text.textColor), warm(c.alpha)) << c.what;
        if (c.about) {
            ASSERT_NE(text_in("OF THE DUCHY OF ESK", panel), nullptr) << c.what;
            EXPECT_EQ(rgba(text_in("OF THE DUCHY OF ESK", panel)->renderData.text.textColor), accent(c.alpha))
                << c.what;
            const Lyt_RenderCommand* about = text_starting_in(c.about, panel);
            ASSERT_NE(about, nullptr) << c.what;
            EXPECT_EQ(about->renderData.text.fontSize, 19.0f) << c.what;
            EXPECT_EQ(rgba(about->renderData.text.textColor), warm(c.about_alpha)) << c.what;
        } else {
            // A space in place of the epithet and no description: the header's three texts and "?".
            const std::vector<std::string> want = {"P2", c.status, "?", " "};
            // Compares the full list in drawing order, so a stray description or prompt in the
            // panel fails the case as much as a missing text would.
            EXPECT_EQ(texts_in(panel), want) << c.what;
        }
        const Lyt_RenderCommand* status = text_in(c.status, panel);
        ASSERT_NE(status, nullptr) << c.what;
        EXPECT_EQ(rgba(status->renderData.text.textColor), c.status_colour) << c.what;
    }
}

TEST_F(SelectPieces, TheDescriptionWrapsAtWordsInsideThePanel) {
    open(SESSION_KIND_LOCAL);
    const Lyt_BoundingBox panel = box_of("SelectPanel", 1);
    std::vector<const Lyt_RenderCommand*> lines;
    // The description is recognised by its font size, 19, within this panel. Another text of that
    // size in the panel would join the list and break the comparison at the end.
    for (const Lyt_RenderCommand* c : texts())
        if (c->renderData.text.fontSize == 19.0f && inside(c->boundingBox, panel)) lines.push_back(c);
    ASSERT_GE(lines.size(), 2u);  // 108 characters at 9.5 units each do not fit in 420
    std::string joined;
    for (size_t i = 0; i < lines.size(); i++) {
        if (i > 0) {
            // The line step is 1.25 times the font size: 19 x 1.25 = 23.75.
            EXPECT_NEAR(lines[i]->boundingBox.y - lines[i - 1]->boundingBox.y, 23.75f, 0.01f);
            joined += " ";
        }
        EXPECT_LE(lines[i]->boundingBox.width, 420.0f);
        joined += text_of(lines[i]);
    }
    // One space is put back for each line break, so the joined lines equal the source only if
    // breaks fall at spaces. A word cut in two would gain a space, and a dropped word would be
    // missing.
    EXPECT_EQ(joined, VOVUROV_BIOS[0].description);
}

TEST_F(SelectPieces, TheSecondsPanelCarriesItsLevelBox) {
    // Until the second's token first becomes live its panel names its level key.
    open(SESSION_KIND_LOCAL, 1);
    const Lyt_BoundingBox waiting = box_of("SelectPanel", 1);
    ASSERT_NE(text_in("SECOND", waiting), nullptr);
    EXPECT_EQ(rgba(text_in("SECOND", waiting)->renderData.text.textColor), rgba(player_colour(1)));
    EXPECT_EQ(text_in("P2", waiting), nullptr);
    EXPECT_NE(text_in("PRESS R TO CHOOSE THE SECOND", waiting), nullptr);
    EXPECT_NE(text_in("ALDOUS VANE", waiting), nullptr);

    struct Case {
        b32 pad_mode;
        b32 p1_over, second_over;
        const char* key;
        Rgba border;
    };
    // Pad mode changes only the key's name. Either cursor over the box lights its border, and in
    // both cases with the second's colour, never player 1's.
    const Case cases[] = {
        {0, 0, 0, "R", warm(89)},
        {1, 0, 0, "RB", warm(89)},
        {0, 1, 0, "R", rgba(player_colour(1))},
        {0, 0, 1, "R", rgba(player_colour(1))},
    };
    for (const Case& c : cases) {
        open(SESSION_KIND_LOCAL, 1);
        lay(0, 1);  // the second's turn
        sp(1).active = 1;
        game()->pad_mode = c.pad_mode;
        // Level 2 is what makes the box read A CHAMPION below.
        game()->cpu_level = 2;
        // This draw lays out the level box for the now active second, so that its centre can be
        // aimed at. The hover shows only in the second draw, after the cursors have been placed.
        draw();
        const Lyt_BoundingBox level = box_of("SelectLevel", 0, 0);
        // Stops the case if the box has no size, as a centre taken from it would make the hover
        // checks meaningless.
        ASSERT_GT(level.width, 0.0f);
        aim(0, c.p1_over ? centre(level) : Lyt_Vector2{1270.0f, 710.0f});
        aim(1, c.second_over ? centre(level) : Lyt_Vector2{1270.0f, 700.0f});
        draw();
        const Lyt_BoundingBox panel = box_of("SelectPanel", 1);
        EXPECT_TRUE(inside(box_of("SelectLevel", 0, 0), panel)) << c.key;
        EXPECT_NE(text_in("DELIBERATING", panel), nullptr);
        const Lyt_RenderCommand* key = text_in(c.key, level);
        ASSERT_NE(key, nullptr) << c.key;
        EXPECT_EQ(key->renderData.text.fontSize, 15.0f);
        EXPECT_EQ(rgba(key->renderData.text.textColor), warm(140));
        const Lyt_RenderCommand* name = text_in("A CHAMPION", level);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(rgba(name->renderData.text.textColor), warm(255));
        const Lyt_RenderCommand* border = border_of(menu_id("SelectLevel", 0, 0));
        ASSERT_NE(border, nullptr);
        EXPECT_EQ(rgba(border->renderData.border.color), c.border) << c.p1_over << c.second_over;
        EXPECT_EQ(border->renderData.border.width.left, 1);
        EXPECT_EQ(command(menu_id("SelectLevel", 0, 0), LYT_RENDER_COMMAND_TYPE_RECTANGLE), nullptr);  // no fill
    }
    // A two-player duel has none.
    open(SESSION_KIND_LOCAL);
    EXPECT_EQ(border_of(menu_id("SelectLevel", 0, 0)), nullptr);
    EXPECT_EQ(text("SECOND"), nullptr);
}

TEST_F(SelectPieces, ATilesFigureTakesTheOwnersCostumeColour) {
    struct Case {
        const char* what;
        i32 kind;
        b32 bot;
        u32 tile;
        i32 p1_tile, p2_tile;  // where each token lies, -1 in hand
        i32 p1_swatch, p2_swatch;
        Rgba colour;  // of the figure's body, or of a lot's "?"
    };
    // Swatches 0 to 5 are valid. 5 keeps its own colour, while 6, 9 and -2 fall back to costume 0,
    // the same colour an unowned tile has. An unowned lot differs: its "?" is dim warm white, not
    // a costume. The two players have different swatches in every row, so the colour tells whose
    // token was taken as the owner.
    const Case cases[] = {
        {"nobody", SESSION_KIND_LOCAL, 0, 2, -1, -1, 3, 4, costume(0)},
        {"player 1", SESSION_KIND_LOCAL, 0, 2, 2, -1, 3, 4, costume(3)},
        {"player 2", SESSION_KIND_LOCAL, 0, 2, -1, 2, 3, 4, costume(4)},
        {"both: player 1 wins", SESSION_KIND_LOCAL, 0, 2, 2, 2, 3, 4, costume(3)},
        {"online the other token counts not", SESSION_KIND_SEEK, 0, 2, -1, 2, 3, 4, costume(0)},
        {"a swatch past the table", SESSION_KIND_LOCAL, 0, 6, 6, -1, 9, 4, costume(0)},
        {"a negative swatch", SESSION_KIND_LOCAL, 0, 6, -1, 6, 0, -2, costume(0)},
        {"an empty lot", SESSION_KIND_LOCAL, 1, 7, 1, -1, 3, 2, warm(153)},
        {"the second on the lot", SESSION_KIND_LOCAL, 1, 7, 1, 7, 3, 2, costume(2)},
        {"player 1 on the lot", SESSION_KIND_LOCAL, 1, 7, 7, -1, 5, 2, costume(5)},
        {"the lot past the table", SESSION_KIND_LOCAL, 1, 7, 7, -1, 6, 2, costume(0)},
    };
    for (const Case& c : cases) {
        open(c.kind, c.bot);
        sp(1).active = 1;
        // A player whose tile is -1 is not laid down, so the token stays as open() left it.
        if (c.p1_tile >= 0) lay(0, c.p1_tile);
        if (c.p2_tile >= 0) lay(1, c.p2_tile);
        sp(0).swatch = c.p1_swatch;
        sp(1).swatch = c.p2_swatch;
        // Both cursors are parked off the tiles, which leaves the tokens that lie on tiles as the
        // only thing that can give a figure its colour.
        aim(0, Lyt_Vector2{1270.0f, 710.0f});
        aim(1, Lyt_Vector2{1270.0f, 700.0f});
        draw();
        const Lyt_ElementId id = menu_id("SelectTile", c.tile, MENU_ID_SEED);
        const Lyt_BoundingBox tile = box_of("SelectTile", c.tile);
        // Tile 7 is the lot: it has no fighter, so the colour is read from its "?" text instead of
        // from a body rectangle.
        if (c.tile == 7) {
            ASSERT_NE(text_in("BY LOT", tile), nullptr) << c.what;
            const Lyt_RenderCommand* q = text_in("?", tile);
            ASSERT_NE(q, nullptr) << c.what;
            EXPECT_EQ(q->renderData.text.fontSize, 72.0f) << c.what;
            EXPECT_EQ(rgba(q->renderData.text.textColor), c.colour) << c.what;
        } else {
            const Lyt_RenderCommand* body = largest_rect_in(tile, id);
            ASSERT_NE(body, nullptr) << c.what;
            // Confirms that the rectangle found is the body: the fighters on the tiles used here,
            // 2 and 6, both have bodies 96 high.
            EXPECT_EQ(body->boundingBox.height, 96.0f) << c.what;
            EXPECT_EQ(rgba(body->renderData.rectangle.backgroundColor), c.colour) << c.what;
        }
    }
}

TEST_F(SelectPieces, NoTileOrPanelIsHoveredOnAScreensFirstFrame) {
    // A fresh screen: no tile has a box yet, and a cursor on the layout's corner hovers nothing.
    open_quiet(SESSION_KIND_SEEK);
    // The corner is where an all-zero box would lie, so a missing box mistaken for a real one
    // would show up as a hover here.
    aim(0, Lyt_Vector2{0.0f, 0.0f});
    draw();
    const Lyt_BoundingBox panel = box_of("SelectPanel", 0);
    EXPECT_NE(text_in("?", panel), nullptr);
    for (u32 t = 0; t < 7; t++) EXPECT_EQ(tile_border(t), warm(63)) << t;

    // Back from another screen with the cursor over a tile: the boxes of the earlier visit are stale.
    aim(0, centre(box_of("SelectTile", 3)));
    draw();
    ASSERT_NE(text_in("GIDEON THRANE", panel), nullptr);
    ASSERT_EQ(tile_border(3), rgba(player_colour(0)));
    // A frame without the select screen breaks the run of frames in which the tiles were laid out;
    // the cursor itself does not move.
    frame([] {});  // the stage select, say
    draw();
    EXPECT_NE(text_in("?", box_of("SelectPanel", 0)), nullptr);
    EXPECT_EQ(text_in("GIDEON THRANE", box_of("SelectPanel", 0)), nullptr);
    EXPECT_EQ(tile_border(3), warm(63));
    // The first frame back has laid the tiles out again, so with the same cursor the second one
    // hovers tile 3.
    draw();
    EXPECT_NE(text_in("GIDEON THRANE", box_of("SelectPanel", 0)), nullptr);
    EXPECT_EQ(tile_border(3), rgba(player_colour(0)));
}

TEST_F(SelectPieces, SwatchRowsFadeTheOtherPlayersColourOnlyInALocalDuel) {
    struct Case {
        i32 kind;
        b32 bot;
        u32 rows;
    };
    // A duel against the second still counts as local and has both rows; an online session has
    // player 1's row only.
    const Case cases[] = {{SESSION_KIND_LOCAL, 0, 2}, {SESSION_KIND_LOCAL, 1, 2}, {SESSION_KIND_SEEK, 0, 1}};
    for (const Case& c : cases) {
        open(c.kind, c.bot);
        sp(0).swatch = 2;
        sp(1).swatch = 4;
        draw();
        for (u32 p = 0; p < 2; p++) {
            const i32 own = p == 0 ? 2 : 4, other = p == 0 ? 4 : 2;
            for (i32 i = 0; i < 6; i++) {
                // Ids step by 8 per row although a row has six swatches: player 1 uses 0 to 5 and
                // player 2 uses 8 to 13, so the rows cannot collide.
                const Lyt_ElementId id = menu_id("SelectSwatch", p * 8u + (u32)i, MENU_ID_SEED);
                const Lyt_RenderCommand* fill = command(id, LYT_RENDER_COMMAND_TYPE_RECTANGLE);
                if (p >= c.rows) {
                    EXPECT_EQ(fill, nullptr) << c.kind << " " << p << " " << i;
                    continue;
                }
                ASSERT_NE(fill, nullptr) << c.kind << " " << p << " " << i;
                EXPECT_EQ(fill->boundingBox.width, 26.0f);
                EXPECT_EQ(fill->renderData.rectangle.cornerRadius.topLeft, 13.0f);
                // Online, swatch 4 stays at full alpha even though the other player's state holds
                // it. In a local duel row 0 fades swatch 4 and row 1 fades swatch 2.
                const b32 faded = c.kind == SESSION_KIND_LOCAL && i == other;
                EXPECT_EQ(rgba(fill->renderData.rectangle.backgroundColor), costume(i, faded ? 63 : 255))
                    << c.kind << " " << c.bot << " row " << p << " swatch " << i;
                const Lyt_RenderCommand* border = border_of(id);
                ASSERT_NE(border, nullptr);
                EXPECT_EQ(border->renderData.border.width.left, i == own ? 3 : 1) << p << " " << i;
                EXPECT_EQ(rgba(border->renderData.border.color), warm(i == own ? 255 : 76)) << p << " " << i;
            }
        }
    }
}

TEST_F(SelectPieces, ATokenTravelsAboveLeftOfItsCursorAndLiesWhereItWasPut) {
    open(SESSION_KIND_LOCAL);
    sp(1).active = 1;
    aim(0, Lyt_Vector2{500.0f, 300.0f});
    sp(1).holding = 0;
    sp(1).pick = 3;
    sp(1).token_x = 700.0f;
    sp(1).token_y = 400.0f;
    aim(1, Lyt_Vector2{900.0f, 200.0f});
    draw();
    struct Want {
        u32 player;
        f32 token_x, token_y;  // the token's centre
        const char* label;
    };
    // Token 0 is in hand and sits 30 units left of and above its cursor: (500, 300) gives (470,
    // 270). Token 1 is down, so it stays at (700, 400) while its cursor is at (900, 200).
    const Want wants[] = {{0, 470.0f, 270.0f, "P1"}, {1, 700.0f, 400.0f, "P2"}};
    for (const Want& w : wants) {
        const Lyt_BoundingBox t = box_of("SelectToken", w.player);
        // Boxes are placed by their top left corner, so half the 38-unit width comes off the
        // centre: 470 - 19 = 451. The corner radius of 19 makes the square a disc.
        EXPECT_EQ(t.x, w.token_x - 19.0f) << w.player;
        EXPECT_EQ(t.y, w.token_y - 19.0f) << w.player;
        EXPECT_EQ(t.width, 38.0f);
        const Lyt_RenderCommand* fill = command(menu_id("SelectToken", w.player, MENU_ID_SEED),
                                                LYT_RENDER_COMMAND_TYPE_RECTANGLE);
        ASSERT_NE(fill, nullptr);
        EXPECT_EQ(rgba(fill->renderData.rectangle.backgroundColor), rgba(player_colour(w.player)));
        EXPECT_EQ(fill->renderData.rectangle.cornerRadius.topLeft, 19.0f);
        const Lyt_RenderCommand* ring = border_of(menu_id("SelectToken", w.player, MENU_ID_SEED));
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->renderData.border.width.left, 2);
        EXPECT_EQ(rgba(ring->renderData.border.color), warm(255));
        const Lyt_RenderCommand* label = text_in(w.label, t);
        ASSERT_NE(label, nullptr) << w.player;
        EXPECT_EQ(label->renderData.text.fontSize, 18.0f);

        // The cursor: a ring in the player's colour centred on it.
        const SelectPlayer& p = sp(w.player);
        const Lyt_BoundingBox k = box_of("SelectCursor", w.player);
        EXPECT_EQ(k.x, p.cursor_x - 16.0f) << w.player;
        EXPECT_EQ(k.y, p.cursor_y - 16.0f) << w.player;
        EXPECT_EQ(k.width, 32.0f);
        const Lyt_RenderCommand* cursor = border_of(menu_id("SelectCursor", w.player, MENU_ID_SEED));
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->renderData.border.width.left, 4);
        EXPECT_EQ(rgba(cursor->renderData.border.color), rgba(player_colour(w.player)));
    }
}

TEST_F(SelectPieces, EachFighterHasItsOwnFigure) {
    struct Case {
        u32 fighter;
        f32 body_w, body_h, eye_w, eye_h, eye_gap;
        u32 top_boxes;  // boxes above the body in the figure's colour
        b32 brim;
    };
    // Fighter 5 is the broad, short one, 3 is the tall one and only 6 has a brim. A changed figure
    // needs its row here changed to match.
    const Case cases[] = {
        {0, 64, 96, 6, 10, 12, 0, 0}, {1, 64, 96, 6, 10, 12, 2, 0}, {2, 64, 96, 6, 10, 12, 2, 0},
        {3, 64, 104, 6, 10, 12, 0, 0}, {4, 64, 96, 6, 10, 12, 0, 0}, {5, 84, 78, 9, 13, 18, 2, 0},
        {6, 64, 96, 6, 10, 12, 0, 1},
    };
    const Lyt_Color colour = menu_rgba(40, 200, 120, 255);
    const Rgba c_want = rgba(colour), ink = Rgba{20, 22, 36, 255};
    for (const Case& c : cases) {
        // The portrait is drawn alone in the frame, so every rectangle found belongs to it and can
        // be sorted by colour and size.
        frame([&] { vovurov_portrait(colour, c.fighter); });
        const Lyt_RenderCommand* body = nullptr;
        const Lyt_RenderCommand* brim = nullptr;
        std::vector<const Lyt_RenderCommand*> eyes, top;
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& r = ui->commands[i];
            if (r.commandType != LYT_RENDER_COMMAND_TYPE_RECTANGLE) continue;
            const Rgba fill = rgba(r.renderData.rectangle.backgroundColor);
            // The order of these tests matters: the body is matched by its exact size, the brim by
            // its width of 86, and what is left in the figure's colour counts as a top box. A body
            // of the wrong size ends up among the top boxes and leaves body null.
            if (fill == c_want && r.boundingBox.width == c.body_w && r.boundingBox.height == c.body_h) body = &r;
            else if (fill == c_want && r.boundingBox.width == 86.0f) brim = &r;
            else if (fill == c_want) top.push_back(&r);
            else if (fill == ink) eyes.push_back(&r);
        }
        ASSERT_NE(body, nullptr) << c.fighter;
        // The radius is half the body's width, 84 / 2 = 42 for fighter 5 and 64 / 2 = 32 for the
        // others, which rounds the top into a half circle.
        EXPECT_EQ(body->renderData.rectangle.cornerRadius.topLeft, c.fighter == 5 ? 42.0f : 32.0f) << c.fighter;
        EXPECT_EQ(body->boundingBox.y, 22.0f) << c.fighter;  // under the 22-unit top row
        EXPECT_EQ(top.size(), c.top_boxes) << c.fighter;
        // Top boxes may differ in height but all stand on the body's upper edge, at 22.
        for (const Lyt_RenderCommand* t : top) EXPECT_EQ(t->boundingBox.y + t->boundingBox.height, 22.0f);
        ASSERT_EQ(eyes.size(), 2u) << c.fighter;
        EXPECT_EQ(eyes[0]->boundingBox.width, c.eye_w) << c.fighter;
        EXPECT_EQ(eyes[0]->boundingBox.height, c.eye_h) << c.fighter;
        EXPECT_EQ(eyes[1]->boundingBox.x - (eyes[0]->boundingBox.x + c.eye_w), c.eye_gap) << c.fighter;
        // The middle of the pair, from the left eye's left edge to the right eye's right edge,
        // must be the body's middle. For fighter 0 the pair spans 6 + 12 + 6 = 24 and starts 20
        // into the 64-unit body: (20 + 44) / 2 = 32.
        EXPECT_NEAR(0.5f * (eyes[0]->boundingBox.x + eyes[1]->boundingBox.x + c.eye_w),
                    body->boundingBox.x + 0.5f * c.body_w, 0.01f)
            << c.fighter;
        EXPECT_EQ(brim != nullptr, c.brim) << c.fighter;
        if (brim) {
            EXPECT_EQ(brim->boundingBox.height, 14.0f);
            // The brim overlaps the foot of the body instead of hanging below it: with the body
            // from 22 to 118, the brim runs from 104 to 118.
            EXPECT_EQ(brim->boundingBox.y + 14.0f, body->boundingBox.y + c.body_h);
            EXPECT_NEAR(brim->boundingBox.x + 43.0f, body->boundingBox.x + 0.5f * c.body_w, 0.01f);
        }
    }
}

}  // namespace
