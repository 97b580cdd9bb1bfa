/*
 * Turns HUD message requests into timed, animated on-screen messages, and holds the maths for
 * compass, minimap and outline icons. Pushing or clearing just creates a request entity; the
 * request system applies it to the HudMessages resource, and the tick system then moves the
 * channels through idle, in, hold and out. Drawing reads that resource without changing it, so
 * layout code can run after the tick with no state of its own. hud_msg_init has to run before
 * messages can appear, because the systems do nothing while the resource is absent. The geometry
 * functions at the end share no state with the messages; they work purely on their arguments.
 */
#include "gameplay_blocks/src/gameplay/hud/hud_messages.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ui/ui_anim.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// Ids

u64 hud_msg_request_component(EcsWorld* w) {
    static u64 c;
    return ecs_component_register_cached(w, &c, sizeof(HudMsgRequest), 4, "HudMsgRequest");
}

// World id in the high 32 bits, resource id in the low 32. Zero means nothing is cached yet.
static u64 g_hud_cache;

static u32 hud_resource(EcsWorld* w) {
    // The world id is compared so that an id registered in one world is not used in another. A
    // second world takes the lookup by name and overwrites the cache.
    if (g_hud_cache && (u32)(g_hud_cache >> 32) == w->world_id) return (u32)g_hud_cache;
    u32 id = ecs_resource_find(w, "HudMessages");
    if (!id) id = ecs_resource_register(w, sizeof(HudMessages), 4, "HudMessages");
    if (id) g_hud_cache = ((u64)w->world_id << 32) | id;
    return id;
}

// ---------------------------------------------------------------------------
// Entry points

HudMessages* hud_msg_init(EcsWorld* w, const HudMsgChannelConfig* configs) {
    // Calling this again resets everything: shown, queued and delayed messages are lost. A
    // non-null configs must cover the whole config table, since that many bytes are copied. With
    // null the times stay zero, so messages enter and leave without animation.
    const u32 id = hud_resource(w);
    HudMessages* hud = id ? (HudMessages*)ecs_resource_get_or_alloc(w, id) : nullptr;
    QV_ASSERT(hud);
    memset(hud, 0, sizeof(*hud));
    if (configs) memcpy(hud->config, configs, sizeof(hud->config));
    hud_msg_request_component(w);
    return hud;
}

// The order of these terms fixes the column indices in hud_msg_request_system: requests are column
// 0, the resource is column 1.
static const EcsTerm kRequestTerms[] = {EcsIn(HudMsgRequest), EcsResInOut(HudMessages)};
static const EcsTerm kTickTerms[] = {EcsResInOut(HudMessages)};

void hud_msg_schedule(EcsWorld* w) {
    // The function-local caches below are shared by all callers, and on other lanes the call is a
    // no-op.
    if (!is_main_thread()) return;
    static const EcsModuleSystem systems[2] = {
        {hud_msg_request_system, kRequestTerms, 2, ECS_LANES_SINGLE, "hud_msg_request_system"},
        {hud_msg_tick_system, kTickTerms, 1, ECS_LANES_SINGLE, "hud_msg_tick_system"},
    };
    static u64 cache[2];
    hud_resource(w);
    hud_msg_request_component(w);
    // Requests are queued ahead of the tick. Both systems write the same resource, so each is
    // declared for a single lane.
    ecs_module_run(w, &systems[0], &cache[0]);
    ecs_module_run(w, &systems[1], &cache[1]);
}

// Limits each length to one less than its buffer, so a 64-byte buffer would give at most 63. The
// bytes themselves are not touched and no terminator is written.
static void clamp_lengths(HudMsgDesc* m) {
    if (m->title.len >= sizeof m->title.value) m->title.len = sizeof m->title.value - 1;
    if (m->body.len >= sizeof m->body.value) m->body.len = sizeof m->body.value - 1;
    if (m->icon.len >= sizeof m->icon.value) m->icon.len = sizeof m->icon.value - 1;
}

// Nothing is shown yet when this returns; the message waits on a new entity for the request
// system. The channel is stored twice because hud_msg_apply_request picks the delay list by the
// request's channel, while submit goes by the message's own.
void hud_msg_push(EcsWorld* w, const HudMsgDesc* m) {
    QV_ASSERT_MSG(m->channel < HUD_MSG_CHANNELS && m->kind < HUD_MSG_KINDS, HUD_MSG_OUT_OF_RANGE);
    HudMsgRequest r = {};
    r.kind = HUD_MSG_REQUEST_PUSH;
    r.channel = m->channel;
    r.msg = *m;
    clamp_lengths(&r.msg);
    const EcsEntity e = ecs_new_entity(w);
    ecs_set(w, e, hud_msg_request_component(w), &r);
}

// The channel is not checked here; an out-of-range one is refused with a warning when the request
// is applied.
void hud_msg_clear(EcsWorld* w, u32 channel) {
    HudMsgRequest r = {};
    r.kind = HUD_MSG_REQUEST_CLEAR;
    r.channel = channel;
    const EcsEntity e = ecs_new_entity(w);
    ecs_set(w, e, hud_msg_request_component(w), &r);
}

// The view points into the resource, so its message changes when the channel shows or updates
// another one. When 0 is returned, out is left unwritten. A caller can compare show_count to
// notice a new showing; updates in place do not raise it.
b32 hud_msg_current(const HudMessages* hud, u32 channel, HudMsgView* out) {
    if (channel >= HUD_MSG_CHANNELS) return 0;
    const HudMsgChannel* ch = &hud->channels[channel];
    if (ch->state == HUD_MSG_IDLE) return 0;
    out->msg = &ch->current;
    out->state = ch->state;
    out->t = ch->t;
    out->show_count = ch->show_count;
    return 1;
}

// ---------------------------------------------------------------------------
// The state machine

static void show(HudMessages* hud, u32 c, const HudMsgDesc* m, b32 keep_t) {
    HudMsgChannel* ch = &hud->channels[c];
    ch->current = *m;
    ch->show_count++;
    ch->hold = 0;
    // With keep_t the entry continues from where the leaving message stood: replaced at t 0.4, the
    // new one rises from 0.4 instead of blinking out to 0.
    if (!keep_t) ch->t = 0;
    // The tick divides by in_time in the IN state, so that state is entered only with a positive
    // time.
    if (hud->config[c].in_time <= 0) {
        ch->t = 1;
        ch->state = HUD_MSG_HOLD;
    } else {
        ch->state = HUD_MSG_IN;
    }
}

// The exit of the current message: leaving, or idle at once without an exit time.
static void start_exit(HudMessages* hud, u32 c) {
    HudMsgChannel* ch = &hud->channels[c];
    // Keeping t lets a half-entered message leave from where it is: at t 0.3 the exit takes 0.3 of
    // out_time. As with the entry, a time of zero must not reach the division in the tick.
    if (hud->config[c].out_time <= 0) {
        ch->state = HUD_MSG_IDLE;
        ch->t = 0;
    } else {
        ch->state = HUD_MSG_OUT;
    }
}

// Tries, in order: updating a message with the same key, replacing, showing at once on an idle
// channel, and queueing by priority. Delayed messages come through here when their delay ends, so
// their keys are matched at that moment and not when they were pushed.
static void submit(HudMessages* hud, const HudMsgDesc* m) {
    const u32 c = m->channel;
    if (c >= HUD_MSG_CHANNELS) return;
    const HudMsgChannelConfig* g = &hud->config[c];
    HudMsgChannel* ch = &hud->channels[c];
    // Key 0 means the message has no identity and never matches another.
    if (m->key != 0) {
        if (ch->state != HUD_MSG_IDLE && ch->current.key == m->key) {
            // A repeated key refreshes the visible message and restarts its hold time, but plays
            // no new entry and leaves show_count alone. If it was already leaving, it is brought
            // back.
            ch->current = *m;
            ch->hold = 0;
            if (ch->state == HUD_MSG_OUT) ch->state = g->in_time <= 0 ? HUD_MSG_HOLD : HUD_MSG_IN;
            return;
        }
        for (u32 i = 0; i < ch->queue_count; ++i) {
            if (ch->queue[i].key == m->key) {
                // The waiting copy is overwritten, so repeated pushes of one key do not fill the
                // queue.
                ch->queue[i] = *m;
                return;
            }
        }
    }
    if (g->mode == HUD_MSG_MODE_REPLACE) {
        // In this mode only the newest message counts, so whatever was waiting is dropped.
        ch->queue_count = 0;
        if (ch->state == HUD_MSG_IDLE || ch->state == HUD_MSG_OUT) {
            // An idle channel enters from 0. A leaving one turns around at its current t, unless
            // restart asks for a full entry.
            show(hud, c, m, ch->state == HUD_MSG_OUT && g->restart == 0);
        } else if (g->restart == 0) {
            // Without restart, a message that is entering or holding has its content swapped under
            // the running animation, and show_count stays the same.
            ch->current = *m;
            ch->hold = 0;
        } else {
            show(hud, c, m, 0);
        }
        return;
    }
    if (ch->state == HUD_MSG_IDLE) {
        show(hud, c, m, 0);
        return;
    }
    b32 stored = 1;
    if (ch->queue_count == HUD_MSG_QUEUE) {
        // The last entry is the one to give up because insertion sorts by descending priority. If
        // it has priority 1, a new 2 evicts it, while another 1 is refused with a warning.
        if (m->priority > ch->queue[HUD_MSG_QUEUE - 1].priority) {
            ch->queue_count--;
        } else {
            QV_WARN("hud", HUD_MSG_QUEUE_FULL);
            stored = 0;
        }
    }
    if (stored) {
        u32 i = ch->queue_count;
        // The strict comparison keeps equal priorities in arrival order. Inserting a 3 into 5, 3,
        // 3, 1 moves just the 1 and lands at index 3, behind the older threes.
        while (i > 0 && ch->queue[i - 1].priority < m->priority) {
            ch->queue[i] = ch->queue[i - 1];
            --i;
        }
        ch->queue[i] = *m;
        ch->queue_count++;
    }
    // A more important message cuts the current one short instead of covering it: the exit starts
    // here and the tick shows the queue's head once the channel is idle. The interrupted message
    // is not queued again.
    if (m->priority > ch->current.priority && ch->state != HUD_MSG_OUT) start_exit(hud, c);
}

void hud_msg_apply_request(HudMessages* hud, const HudMsgRequest* r) {
    // Any kind other than PUSH is handled as a clear.
    if (r->kind != HUD_MSG_REQUEST_PUSH) {
        if (r->channel >= HUD_MSG_CHANNELS) {
            QV_WARN("hud", HUD_MSG_BAD_REQUEST, r->channel, r->msg.kind);
            return;
        }
        HudMsgChannel* ch = &hud->channels[r->channel];
        // Clearing also drops messages still waiting for their delay. The visible one plays its
        // exit instead of vanishing, and one already leaving carries on.
        ch->queue_count = 0;
        ch->delayed_count = 0;
        if (ch->state == HUD_MSG_IN || ch->state == HUD_MSG_HOLD) start_exit(hud, r->channel);
        return;
    }
    // Requests come from components any code may set: a channel or kind outside the tables is
    // refused rather than indexed.
    if (r->channel >= HUD_MSG_CHANNELS || r->msg.channel >= HUD_MSG_CHANNELS || r->msg.kind >= HUD_MSG_KINDS) {
        QV_WARN("hud", HUD_MSG_BAD_REQUEST, r->msg.channel, r->msg.kind);
        return;
    }
    HudMsgDesc m = r->msg;
    // Requests set directly on an entity have not passed through hud_msg_push, and the drawing
    // code trusts these lengths when it reads the text.
    clamp_lengths(&m);
    if (m.delay > 0) {
        HudMsgChannel* ch = &hud->channels[r->channel];
        // A full delay list refuses the new message whatever its priority; priority starts to
        // matter in submit.
        if (ch->delayed_count == HUD_MSG_DELAYED) {
            QV_WARN("hud", HUD_MSG_DELAY_FULL);
            return;
        }
        ch->delayed[ch->delayed_count++] = HudMsgDelayed{m, m.delay};
        return;
    }
    submit(hud, &m);
}

// For each channel, delays run first, then the state, then the queue. A message whose delay ends
// in this tick can therefore already advance its entry by dt.
void hud_msg_tick(HudMessages* hud, f32 dt) {
    for (u32 c = 0; c < HUD_MSG_CHANNELS; ++c) {
        HudMsgChannel* ch = &hud->channels[c];
        const HudMsgChannelConfig* g = &hud->config[c];
        // The index moves on only past entries that stay, because removing one shifts the next
        // into the same slot.
        for (u32 i = 0; i < ch->delayed_count;) {
            ch->delayed[i].remaining -= dt;
            if (ch->delayed[i].remaining > 0) {
                ++i;
                continue;
            }
            // Copied out first, since the memmove overwrites this slot. With three entries and i
            // at 1, one entry moves down.
            const HudMsgDesc m = ch->delayed[i].msg;
            memmove(&ch->delayed[i], &ch->delayed[i + 1], sizeof(HudMsgDelayed) * (ch->delayed_count - i - 1));
            ch->delayed_count--;
            submit(hud, &m);
        }
        b32 advance = 0;
        switch (ch->state) {
            case HUD_MSG_IN:
                // With in_time 0.25 and dt 0.016, t grows by 0.064. Time left over when t reaches
                // 1 is not carried into the hold.
                ch->t = fminf(ch->t + dt / g->in_time, 1.0f);
                if (ch->t >= 1) {
                    ch->state = HUD_MSG_HOLD;
                    ch->hold = 0;
                }
                break;
            case HUD_MSG_HOLD:
                // A duration of zero, below zero or NaN holds the message until a clear, a
                // replacement or a higher priority ends it.
                if (!(ch->current.duration > 0)) break;
                ch->hold += dt;
                if (ch->hold < ch->current.duration) break;
                ch->state = HUD_MSG_OUT;
                // Without an exit time the channel goes idle within this tick and advances, so the
                // next message follows without an empty tick between them.
                if (g->out_time <= 0) {
                    ch->state = HUD_MSG_IDLE;
                    ch->t = 0;
                    advance = 1;
                }
                break;
            case HUD_MSG_OUT:
                ch->t = fmaxf(ch->t - dt / g->out_time, 0.0f);
                if (ch->t > 0) break;
                ch->state = HUD_MSG_IDLE;
                advance = 1;
                break;
            // Reached with a filled queue when a higher priority ended the current message on a
            // channel without an exit time: submit left it idle with the new message queued.
            case HUD_MSG_IDLE: advance = 1; break;
            default: break;
        }
        if (advance && ch->queue_count) {
            // show needs the head after the queue has shifted over it, hence the copy.
            const HudMsgDesc head = ch->queue[0];
            memmove(&ch->queue[0], &ch->queue[1], sizeof(HudMsgDesc) * (ch->queue_count - 1));
            ch->queue_count--;
            show(hud, c, &head, 0);
        }
    }
}

void hud_msg_request_system(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kRequestTerms, 2, col);
    const HudMsgRequest* r = (const HudMsgRequest*)col[0];
    HudMessages* hud = (HudMessages*)col[1];
    // Without the resource the requests are left in place rather than deleted unapplied.
    if (!hud || !r) return;
    for (u32 i = 0; i < it->count; ++i) {
        hud_msg_apply_request(hud, &r[i]);
        // Deleting the entity makes a request act once; refused requests are removed too. The
        // whole entity goes, so a request should not be set on one that serves another purpose.
        ecs_delete(it->world, it->entities[i]);
    }
}

void hud_msg_tick_system(EcsIter* it) {
    HudMessages* hud = (HudMessages*)it->resources[0];
    if (hud) hud_msg_tick(hud, it->dt);
}

// ---------------------------------------------------------------------------
// Drawing

static f32 bezier(f32 x1, f32 y1, f32 x2, f32 y2, f32 x) {
    const UIEasing e = {UI_EASING_CUBIC_BEZIER, x1, y1, x2, y2, 0, 0};
    return ui_easing_eval(&e, x);
}

// These are the control points of the CSS "ease" curve: a quick start and a soft landing, about
// 0.8 at the halfway point.
f32 hud_ease(f32 x) {
    const f32 y = bezier(0.25f, 0.1f, 0.25f, 1.0f, x);
    return y < 0 ? 0 : (y > 1 ? 1 : y);
}

// The last control value of 1.2 carries the curve past 1, to a peak of about 1.06, before it
// settles. The upper clamp is therefore 1.2 and not 1.
f32 hud_pop(f32 x) {
    const f32 y = bezier(0.2f, 0.9f, 0.3f, 1.2f, x);
    return y < 0 ? 0 : (y > 1.2f ? 1.2f : y);
}

static Lyt_Color lyt(ColorF32 c) { return Lyt_Color{c.r, c.g, c.b, c.a}; }

// Each call needs a matching Lyt__CloseElement; elements opened in between become children of this
// one.
static void open_box(const UIElementDecl& d, i32 line) {
    Lyt__OpenElement();
    ui_declare(&d, __FILE__, line);
}

static void text_piece(const char* bytes, u32 len, const UITextStyle* style, u32 upper) {
    const char* shown = bytes;
    if (upper) {
        // The caller's text stays unchanged; the capitals go into a scratch copy, which is not
        // released here because the string handed on points to it. Only ASCII a to z change, so
        // the bytes of multi-byte UTF-8 characters pass through intact.
        char* copy = (char*)arena_push(tctx_scratch(nullptr), (u64)len + 1, 16, 0);
        for (u32 i = 0; i < len; ++i) {
            const char ch = bytes[i];
            copy[i] = ch >= 'a' && ch <= 'z' ? (char)(ch - 'a' + 'A') : ch;
        }
        copy[len] = 0;
        shown = copy;
    }
    ui_text(Lyt_String{false, (i32)len, shown}, style);
}

static void hud_msg_draw_line(const char* text, u32 len, const UITextStyle* style, const UITextStyle* emphasis,
                              u32 upper, u32 line_id) {
    // Text without an asterisk needs no row of its own. An empty line is still passed on as an
    // empty text.
    if (len == 0 || !memchr(text, '*', len)) {
        text_piece(text, len, style, upper);
        return;
    }
    UIElementDecl row = {};
    row.id = ui_idi("HudMsgLine", line_id);
    open_box(row, __LINE__);
    b32 emph = 0;
    u32 start = 0;
    // Asterisks switch emphasis on and off and are not drawn: "Press *E* now" becomes "Press ", an
    // emphasised "E" and " now". Running to i == len flushes the last piece without reading past
    // the text. An unclosed asterisk lasts to the end of the line, and the next line starts plain
    // again.
    for (u32 i = 0; i <= len; ++i) {
        if (i < len && text[i] != '*') continue;
        // An emphasis style with no font size counts as unset, so the piece keeps the normal
        // style.
        if (i > start) text_piece(text + start, i - start, emph && emphasis->font_size > 0 ? emphasis : style, upper);
        emph = !emph;
        start = i + 1;
    }
    Lyt__CloseElement();
}

static void hud_msg_draw_lines(const char* text, u32 len, const UITextStyle* style, const UITextStyle* emphasis,
                               u32 upper, u32 text_id) {
    u32 start = 0, index = 0;
    for (u32 i = 0; i <= len; ++i) {
        if (i < len && text[i] != '\n') continue;
        // Callers pass 2 * channel for titles and 2 * channel + 1 for bodies, so ids stay distinct
        // for up to eight lines per text. The third body line of channel 1 gets 3 * 8 + 2 = 26.
        hud_msg_draw_line(text + start, i - start, style, emphasis, upper, text_id * 8 + index);
        ++index;
        start = i + 1;
    }
}

// The icon is a piece of text in its own style, centred in a box of fixed size, so a wider or
// narrower glyph does not move the message beside it.
static void hud_msg_draw_icon(const HudMsgDesc* m, const HudMsgStyle* st) {
    UIElementDecl icon = {};
    icon.layout.sizing.width = Lyt_SizingAxis{{st->icon_width}, st->icon_width, LYT_SIZING_FIXED};
    icon.layout.sizing.height = Lyt_SizingAxis{{st->icon_height}, st->icon_height, LYT_SIZING_FIXED};
    icon.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    icon.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    icon.pointer_mode = LYT_POINTER_MODE_TRANSPARENT;
    icon.shadows[0].color[0] = st->icon_glow.r;
    icon.shadows[0].color[1] = st->icon_glow.g;
    icon.shadows[0].color[2] = st->icon_glow.b;
    icon.shadows[0].color[3] = st->icon_glow.a;
    icon.shadows[0].spread = 1.5f;
    icon.shadows[0].inset = 1;
    open_box(icon, __LINE__);
    ui_text(Lyt_String{false, (i32)m->icon.len, m->icon.value}, &st->icon_style);
    Lyt__CloseElement();
}

static void hud_msg_draw_text(const HudMsgDesc* m, const HudMsgStyle* st, u32 channel) {
    const HudMsgKindStyles* k = &st->kind_styles[m->kind % HUD_MSG_KINDS];
    // A kind overrides the general style only when it sets a font size; title and body fall back
    // separately.
    const UITextStyle* t_style = k->title.font_size > 0 ? &k->title : &st->title_style;
    const UITextStyle* b_style = k->body.font_size > 0 ? &k->body : &st->body_style;
    UIElementDecl col = {};
    col.id = ui_idi("HudMsgText", channel);
    col.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    col.layout.childAlignment.x = t_style->alignment == 1 ? LYT_ALIGN_X_CENTER : LYT_ALIGN_X_LEFT;
    open_box(col, __LINE__);
    hud_msg_draw_lines(m->title.value, m->title.len, t_style, &st->emphasis_style, st->title_upper, 2 * channel);
    // An empty body adds no row, and so no gap below the title.
    if (m->body.len) {
        UIElementDecl row = {};
        row.layout.layoutDirection = LYT_LEFT_TO_RIGHT;
        row.layout.margin.top = (u16)st->body_gap;
        open_box(row, __LINE__);
        hud_msg_draw_lines(m->body.value, m->body.len, b_style, &st->emphasis_style, st->body_upper, 2 * channel + 1);
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
}

void hud_msg_draw(const HudMessages* hud, UISystem* ui, i32 channel, const HudMsgStyle* st) {
    if (channel < 0 || (u32)channel >= HUD_MSG_CHANNELS) return;
    const HudMsgChannel* ch = &hud->channels[channel];
    // A message shown since the last tick still has t 0 and is skipped; drawing begins once the
    // tick has moved it, or at once when there is no entry time.
    if (ch->state == HUD_MSG_IDLE || !(ch->t > 0)) return;
    const f32 t = ch->t;
    // The exit uses the mirrored curve, so it too starts quickly. At t 0.5 an entering message is
    // at about 0.8 and a leaving one at about 0.2; both agree at 0 and 1.
    const f32 a = ch->state == HUD_MSG_OUT ? 1.0f - hud_ease(1.0f - t) : hud_ease(t);
    f32 tx = 0, ty = 0, scale = 1, opacity = a;
    if (st->anim == HUD_MSG_ANIM_SLIDE) {
        // The offset shrinks to nothing as a reaches 1: with slide_x -40 and a at 0.8 the box is 8
        // to the left of its place.
        tx = (1 - a) * st->slide_x;
        ty = (1 - a) * st->slide_y;
    } else if (st->anim == HUD_MSG_ANIM_POP) {
        // Opacity is capped at 1 while the scale follows the overshoot. With pop_scale 0.6, r 0.5
        // gives scale 0.8 and r 1.05 gives 1.02. At t 1 the value is set to exactly 1 so the box
        // rests at its true size.
        const f32 r = t >= 1 ? 1.0f : hud_pop(t);
        opacity = r < 0 ? 0 : (r > 1 ? 1 : r);
        const f32 p = st->pop_scale > 0 ? st->pop_scale : 1.0f;
        scale = p + (1 - p) * r;
    }
    // The anchor is a fraction of the screen and the offset is added to it: width 1920, anchor 0.5
    // and offset 20 give 980.
    const f32 x = (f32)ui->width * st->anchor_x + st->offset_x;
    const f32 y = (f32)ui->height * st->anchor_y + st->offset_y;
    UIElementDecl box = {};
    box.id = ui_idi("HudMsg", (u32)channel);
    box.layout.sizing.width = Lyt_SizingAxis{{0}, st->max_width > 0 ? st->max_width : 0, LYT_SIZING_FIT};
    box.layout.padding = Lyt_Padding{st->padding[0], st->padding[1], st->padding[2], st->padding[3]};
    box.layout.childGap = (u16)st->gap;
    box.layout.childAlignment.x = LYT_ALIGN_X_LEFT;
    box.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    box.layout.layoutDirection = LYT_LEFT_TO_RIGHT;
    box.background = lyt(st->background);
    box.corner_radius = Lyt_CornerRadius{st->corner_radius, st->corner_radius, st->corner_radius, st->corner_radius};
    box.floating.offset = Lyt_Vector2{x, y};
    box.floating.z_index = st->z_index;
    box.floating.attach_points.element = st->attach_element;
    box.floating.attach_points.parent = st->attach_parent;
    box.floating.pointer_capture_mode = LYT_POINTER_CAPTURE_MODE_PASSTHROUGH;
    // Attaching to the root keeps the position independent of the element that happens to be open
    // around this call.
    box.floating.attach_to = LYT_ATTACH_TO_ROOT;
    box.border.color = lyt(st->border.color);
    box.border.left = st->border.left;
    box.border.right = st->border.right;
    box.border.top = st->border.top;
    box.border.bottom = st->border.bottom;
    box.border.between_children = st->border.between_children;
    box.border.overlay = st->border.flag;
    box.transform.enabled = 1;
    box.transform.scale_x = scale;
    box.transform.scale_y = scale;
    box.transform.translate_x = tx;
    box.transform.translate_y = ty;
    box.transform.skew_x = st->skew;
    box.opacity.enabled = 1;
    box.opacity.value = opacity;
    box.shadows[0].color[0] = st->shadow.color.r;
    box.shadows[0].color[1] = st->shadow.color.g;
    box.shadows[0].color[2] = st->shadow.color.b;
    box.shadows[0].color[3] = st->shadow.color.a;
    box.shadows[0].offset_x = st->shadow.offset_x;
    box.shadows[0].offset_y = st->shadow.offset_y;
    box.shadows[0].blur = st->shadow.blur;
    box.shadows[0].spread = st->shadow.spread;
    box.shadows[0].inset = st->shadow_mode == 1;
    box.backdrop.blur = st->backdrop_blur;
    box.backdrop.enabled = st->backdrop_blur > 0;
    open_box(box, __LINE__);
    if (ch->current.icon.len) hud_msg_draw_icon(&ch->current, st);
    hud_msg_draw_text(&ch->current, st, (u32)channel);
    Lyt__CloseElement();
}

// ---------------------------------------------------------------------------
// Geometry

static const f32 kPi = 3.14159265358979f;

// Zero points towards negative y and the angle grows towards positive x: from (0, 0), the point
// (0, -1) gives 0 and (1, 0) gives π/2.
f32 hud_bearing(vec2 from, vec2 to) { return atan2f(to.x - from.x, -(to.y - from.y)); }

u32 hud_compass_marker(const HudCompassStrip* s, f32 bearing, f32 heading, f32* x_out, f32* alpha_out) {
    f32 d = bearing - heading;
    // Written as a negated range test so that NaN also ends up as 0. Otherwise the difference is
    // wrapped to the short way round: bearing 3 and heading -3 differ by 6, which becomes about
    // -0.28.
    if (!(d <= 1000000.0f && d >= -1000000.0f)) d = 0;
    else d = d - 2 * kPi * floorf((d + kPi) / (2 * kPi));
    // Returns before the outputs are written. A half_fov of 0 also leaves here, ahead of the
    // divisions by it.
    if (fabsf(d) >= s->half_fov) return 0;
    // Maps -half_fov to 0 and +half_fov to the strip's width. With half_fov 1.5 and width 300, d
    // 0.75 lands at 225.
    const f32 x = (d / s->half_fov * s->width + s->width) * 0.5f;
    f32 alpha = powf(fmaxf(1 - fabsf(d) / s->half_fov, 0.0f), s->falloff);
    if (s->edge_fade > 0) {
        // edge_fade is the share of the width over which markers fade at either end. With 0.1 and
        // width 300 that is 30 units, so a marker at x 285 gets half its alpha.
        const f32 a = (1 - x / s->width) / s->edge_fade, b = x / (s->edge_fade * s->width);
        alpha *= (a < 0 ? 0 : (a > 1 ? 1 : a)) * (b < 0 ? 0 : (b > 1 ? 1 : b));
    }
    *x_out = x;
    *alpha_out = alpha;
    // A fully faded marker reports 0 as well, though its outputs have been written.
    return alpha > 0;
}

HudMinimapMarker* hud_minimap_marker(HudMinimapMarker* out, const HudMinimap* map, vec2 point, u32 clamp) {
    const f32 dx = (point.x - map->center_x) * map->scale, dy = (point.y - map->center_y) * map->scale;
    f32 x = dx, y = dy;
    if (map->rotate) {
        // Turns the offset by minus the map's rotation. The result stays relative to the map's
        // centre, not to a corner.
        const f32 s = sinf(map->rotation), c = cosf(map->rotation);
        x = c * dx + s * dy;
        y = c * dy - s * dx;
    }
    out->x = x;
    out->y = y;
    out->clamped = 0;
    out->angle = atan2f(y, x);
    // The lower bound keeps the divisions below valid when the inset uses up the whole half size.
    const f32 rx = fmaxf(map->half_width - map->inset, 0.001f), ry = fmaxf(map->half_height - map->inset, 0.001f);
    // m is 1 exactly on the border, for the ellipse as for the rectangle, and grows in proportion
    // to the distance from the centre.
    const f32 m = map->shape == 1 ? sqrtf((x / rx) * (x / rx) + (y / ry) * (y / ry)) : fmaxf(fabsf(x) / rx, fabsf(y) / ry);
    out->inside = m <= 1;
    if (!out->inside && clamp) {
        // Dividing by m pulls the point to the border along its own direction. In a rectangle with
        // rx 100 and ry 50, (200, 50) has m 2 and becomes (100, 25).
        out->x = x / m;
        out->y = y / m;
        out->clamped = 1;
    }
    return out;
}

HudFit* hud_fit_points(HudFit* out, const vec2* p, u32 count, f32 size, f32 margin) {
    if (!count) {
        *out = HudFit{1, 0, 0};
        return out;
    }
    f32 minx = p[0].x, maxx = p[0].x, miny = p[0].y, maxy = p[0].y;
    for (u32 i = 1; i < count; ++i) {
        minx = fminf(minx, p[i].x);
        maxx = fmaxf(maxx, p[i].x);
        miny = fminf(miny, p[i].y);
        maxy = fmaxf(maxy, p[i].y);
    }
    // The larger side sets one scale for both axes, which preserves the shape. The minimum avoids
    // a division by zero when all points coincide.
    const f32 extent = fmaxf(fmaxf(maxx - minx, maxy - miny), 0.001f);
    // margin is a fraction of size kept free on both sides. Points spanning 0 to 10 with size 64
    // and margin 0.125 get scale 4.8 and offset 8, so they cover 8 to 56.
    out->scale = (size - size * 2 * margin) / extent;
    out->offset_x = size / 2 - (maxx + minx) / 2 * out->scale;
    out->offset_y = size / 2 - (maxy + miny) / 2 * out->scale;
    return out;
}

f32 hud_segment_distance(vec2 p, vec2 a, vec2 b) {
    const f32 ex = b.x - a.x, ey = b.y - a.y;
    const f32 e2 = ex * ex + ey * ey;
    f32 t = 0;
    // When both ends coincide, t stays 0 and the result is the distance to that point.
    if (e2 > 0) {
        t = ((p.x - a.x) * ex + (p.y - a.y) * ey) / e2;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
    }
    const f32 dx = p.x - (a.x + t * ex), dy = p.y - (a.y + t * ey);
    return sqrtf(dx * dx + dy * dy);
}

static void outline_distances(f32* v, const vec2* points, u32 count, u32 closed, const HudFit* fit, u32 size,
                              f32 range) {
    // Texels that no segment reaches keep the full range, which encodes as the largest value.
    for (u64 i = 0; i < (u64)size * size; ++i) v[i] = range;
    if (!count) return;
    // A closed outline gets one more segment, back to the first point through the modulo below. An
    // open outline of one point has no segments. The return on zero points keeps count - 1 from
    // wrapping around.
    const u32 segments = closed ? count : count - 1;
    for (u32 i = 0; i < segments; ++i) {
        const vec2 p0 = points[i], p1 = points[(i + 1) % count];
        const vec2 a = {fit->offset_x + fit->scale * p0.x, fit->offset_y + fit->scale * p0.y};
        const vec2 b = {fit->offset_x + fit->scale * p1.x, fit->offset_y + fit->scale * p1.y};
        const f32 half = range / 2;
        // Visiting just the segment's bounds grown by half the range saves work on large textures.
        // Texels within range / 2 of a segment get their exact distance; farther ones may hold a
        // larger distance or the initial range.
        const f32 lo_x = fmaxf(floorf(fminf(a.x, b.x) - half), 0.0f);
        const f32 hi_x = fminf(ceilf(fmaxf(a.x, b.x) + half), (f32)size - 1);
        const f32 lo_y = fmaxf(floorf(fminf(a.y, b.y) - half), 0.0f);
        const f32 hi_y = fminf(ceilf(fmaxf(a.y, b.y) + half), (f32)size - 1);
        if (!(lo_x <= hi_x && lo_y <= hi_y)) continue;  // off the texture, or not finite
        for (u32 row = (u32)lo_y; row <= (u32)hi_y; ++row) {
            for (u32 colm = (u32)lo_x; colm <= (u32)hi_x; ++colm) {
                const f32 d = hud_segment_distance(vec2{(f32)colm + 0.5f, (f32)row + 0.5f}, a, b);
                f32* cell = &v[(u64)row * size + colm];
                // Segments overlap near their joints, so the nearest one wins. Distances carry no
                // sign: both sides of a closed outline read alike.
                if (d < *cell) *cell = d;
            }
        }
    }
}

// out needs room for size * size values, row by row. The line itself encodes as 0 and a distance
// of range or more as 65535; with range 8, a distance of 2 becomes 16384.
void hud_outline_sdf_values(u16* out, const vec2* points, u32 count, u32 closed, const HudFit* fit, u32 size,
                            f32 range) {
    ScratchScope scope;
    tctx_scratch_begin(&scope, nullptr);
    f32* v = (f32*)scope.allocator.alloc(scope.allocator.user, sizeof(f32) * (u64)size * size, 16, 0);
    outline_distances(v, points, count, closed, fit, size, range);
    for (u64 i = 0; i < (u64)size * size; ++i) {
        f32 n = v[i] / range;
        n = n < 0 ? 0 : (n > 1 ? 1 : n);
        // NaN slips through the clamp above, as its comparisons are false, and is stored as the
        // farthest value. Converting it to an integer would be undefined.
        if (!(n == n)) n = 1;
        out[i] = (u16)(n * 65535.0f + 0.5f);
    }
    tctx_temp_end(&scope.temp);
}

GpuTexture hud_outline_sdf_texture(const vec2* points, u32 count, u32 closed, const HudFit* fit, u32 size, f32 range) {
    ScratchScope scope;
    tctx_scratch_begin(&scope, nullptr);
    u16* values = (u16*)scope.allocator.alloc(scope.allocator.user, sizeof(u16) * (u64)size * size, 16, 0);
    hud_outline_sdf_values(values, points, count, closed, fit, size, range);
    GpuTextureData d = {};
    d.data = values;
    d.size = (u32)(sizeof(u16) * (u64)size * size);
    d.data_type = 4;
    d.width = size;
    d.height = size;
    // The texels live in this function's scratch scope, so the texture has to be made before the
    // scope ends.
    const GpuTexture t = gpu_make_texture(&d);
    tctx_temp_end(&scope.temp);
    return t;
}
