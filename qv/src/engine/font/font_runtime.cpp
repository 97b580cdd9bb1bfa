#include "qv/src/engine/font/font_runtime.h"

#include <stddef.h>
#include <string.h>

#include <bit>

#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/desktop/os_fonts.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

#define FONT_RUNTIME_COMMIT (64u << 10)
#define FONT_SAVE_RESERVE (9ull << 20)

// ---------------------------------------------------------------------------
// Creation

static FontRuntime* font_runtime_alloc(const char* name) {
    Arena* arena = QV_ARENA_CREATE(FONT_RUNTIME_RESERVE, FONT_RUNTIME_COMMIT);
    arena->name = name;
    arena_audit_register(arena);
    if (arena->audit_registered) mem_audit_label_arena(arena->audit_id, arena, name);
    FontRuntime* rt = (FontRuntime*)arena_push(arena, sizeof(FontRuntime), 16, 1);
    rt->arena = arena;
    arena_allocator(&rt->allocator, arena);
    return rt;
}

// Releases what a runtime holds outside its arena (the OS font), then the arena with the record.
static void font_runtime_free(FontRuntime* rt) {
    OsFont* os = rt->os_font;
    arena_destroy(rt->arena);
    if (os) os_font_close(os);
}

FontRuntime* font_runtime_create_cached(const u8* bytes, u32 size, const char* cache_dir, u64 cache_key,
                                        const char* name) {
    FontRuntime* rt = font_runtime_alloc("font: runtime");
    FontSourceQueries q;
    if (!font_source_open_file(rt, &q, bytes, size, name)) {
        font_runtime_free(rt);
        return nullptr;
    }
    return font_runtime_init(rt, &rt->source, &q, cache_dir, cache_key);
}

FontRuntime* font_runtime_create(const u8* bytes, u32 size, const char* name) {
    return font_runtime_create_cached(bytes, size, nullptr, 0, name);
}

FontRuntime* font_runtime_create_os(OsFont* font, const char* cache_dir, u64 cache_key) {
    if (!font) return nullptr;
    FontRuntime* rt = font_runtime_alloc("font: runtime os");
    FontSourceQueries q;
    const b32 ok = font_source_open_os(rt, &q, font);
    rt->os_font = font;
    if (!ok) {
        font_runtime_free(rt);
        return nullptr;
    }
    return font_runtime_init(rt, &rt->source, &q, cache_dir, cache_key);
}

// Per-glyph and per-page tables of a runtime over glyph_count glyphs and page_count pages.
static void font_runtime_tables(FontRuntime* rt) {
    Arena* a = rt->arena;
    rt->glyph_state = (u8*)arena_push(a, rt->glyph_count ? rt->glyph_count : 1, 16, 1);
    // Queue entries and jobs are written before they are read: no need to clear their 1 MiB.
    rt->queue = (u32*)arena_push(a, FONT_RUNTIME_QUEUE * sizeof(u32), 16, 0);
    rt->jobs = (FontGlyphJob*)arena_push(a, FONT_RUNTIME_BATCH * sizeof(FontGlyphJob), 16, 0);
}

static void font_runtime_page_tables(FontRuntime* rt) {
    Arena* a = rt->arena;
    rt->page_textures = (GpuTexture*)arena_push(a, rt->page_count * sizeof(GpuTexture), 16, 1);
    rt->page_pixels = (u8**)arena_push(a, rt->page_count * sizeof(u8*), 16, 1);
    rt->page_dirty = (u32*)arena_push(a, rt->page_count * sizeof(u32), 16, 1);
}

static u32 font_pages_for(u32 cells) {
    const u32 pages = (cells + FONT_PAGE_CELLS - 1) / FONT_PAGE_CELLS;
    return pages ? pages : 1;
}

static void font_runtime_set_metrics(UIFontBlobAsset* blob, i32 units_per_em, const FontVMetrics* vm) {
    const f32 u = units_per_em ? (f32)units_per_em : 1.0f;
    blob->metrics.line_height = (f32)(vm->line_gap + vm->ascent - vm->descent) / u;
    blob->metrics.ascender = (f32)vm->ascent / u;
    blob->metrics.descender = (f32)vm->descent / u;
}

FontRuntime* font_runtime_init(FontRuntime* rt, const FontSource* source, const FontSourceQueries* q,
                               const char* cache_dir, u64 cache_key) {
    rt->source = *source;
    rt->busy = 1;
    i32 upem = 0;
    FontVMetrics vm = {};
    if (!q->vertical_metrics(rt, &upem, &vm)) {
        font_runtime_free(rt);
        return nullptr;
    }
    rt->em_scale = 1.0 / (upem ? (f64)upem : 1.0);
    if (cache_dir && cache_dir[0] && font_cache_base_name(rt->cache_base, sizeof rt->cache_base, cache_dir, cache_key)) {
        os_directory_create(cache_dir);
        rt->caching = 1;
        if (font_runtime_load_cache(rt)) {
            font_runtime_set_metrics(rt->blob, upem, &vm);
            return rt;
        }
    }

    const u64 t0 = os_time_ns();
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, rt->arena);
    Allocator* temp = &scratch.allocator;
    u32* code_points = (u32*)temp->alloc(temp->user, FONT_RUNTIME_MAX_GLYPHS * sizeof(u32), 16, 0);
    u32 n = q->list_code_points(rt, code_points, FONT_RUNTIME_MAX_GLYPHS);
    // The box sorts after every mapped code point; glyph index 0 is what it maps to.
    if (n < FONT_RUNTIME_MAX_GLYPHS && (n == 0 || code_points[n - 1] < FONT_BOX_CODEPOINT))
        code_points[n++] = FONT_BOX_CODEPOINT;
    rt->glyph_count = n;
    font_runtime_tables(rt);
    u32* index = (u32*)temp->alloc(temp->user, (u64)(n ? n : 1) * sizeof(u32), 16, 0);
    f32* advances = (f32*)temp->alloc(temp->user, (u64)(n ? n : 1) * sizeof(f32), 16, 0);
    for (u32 i = 0; i < n; ++i) {
        index[i] = rt->source.glyph_index(rt->source.user, code_points[i]);
        advances[i] = (f32)(rt->source.advance(rt->source.user, index[i]) * rt->em_scale);
    }
    KernTables kern = {};
    q->build_kerning(&kern, rt, index, n, temp);
    FontBlobContent content = {upem, vm.ascent, vm.descent, vm.line_gap, code_points, advances, n, &kern};
    rt->blob = font_blob_build(&content, &rt->allocator, &rt->blob_size);
    rt->blob->header.layout_hash = font_runtime_cache_stamp();
    rt->glyphs = (MsdfGlyph*)((u8*)&rt->blob->glyphs + rt->blob->glyphs.offset);
    rt->page_count = font_pages_for(n);
    font_runtime_page_tables(rt);
    tctx_temp_end(&scratch.temp);
    QV_INFO("font", FONT_RUNTIME_MSG_CREATED, n, (u32)kern.class1_count, kern.matrix_count, kern.exception_count,
            os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0)));
    return rt;
}

void font_runtime_destroy(FontRuntime* rt) {
    if (!rt) return;
    font_runtime_save_cache(rt);
    for (u32 p = 0; p < rt->page_count; ++p)
        if (rt->page_textures[p].generation) gpu_destroy_texture(rt->page_textures[p]);
    font_runtime_free(rt);
}

// ---------------------------------------------------------------------------
// Queries

UIFontBlobAsset* font_runtime_blob(FontRuntime* rt) { return rt ? rt->blob : nullptr; }

u32 font_runtime_find_glyph(const FontRuntime* rt, u32 codepoint) {
    u32 lo = 0, hi = rt->glyph_count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (rt->glyphs[mid].codepoint < codepoint) lo = mid + 1;
        else hi = mid;
    }
    return lo < rt->glyph_count && rt->glyphs[lo].codepoint == codepoint ? lo : 0xFFFFFFFFu;
}

b32 font_runtime_has_pending(const FontRuntime* rt) { return rt->queue_count > 0 && !rt->busy; }

GpuTexture font_runtime_page_texture(const FontRuntime* rt, u32 page) {
    return page < rt->page_count ? rt->page_textures[page] : GpuTexture{};
}

FontGlyphCell font_runtime_glyph_cell(const FontRuntime* rt, u32 glyph) {
    FontGlyphCell c = {};
    if (glyph >= rt->glyph_count || !rt->glyphs[glyph].resident) return c;
    // Bounds read back from a cache are not trusted to lie inside the page.
    const auto cell_of = [](f32 v) {
        const f32 last = (f32)(FONT_PAGE_SIZE - FONT_PAGE_CELL);
        if (!(v > 0.0f)) return 0.0f;
        const f32 at = (f32)(i32)((v < last ? v : last) / (f32)FONT_PAGE_CELL) * (f32)FONT_PAGE_CELL;
        return at;
    };
    c.x0 = cell_of(rt->glyphs[glyph].atlas_left);
    c.y0 = cell_of(rt->glyphs[glyph].atlas_bottom);
    c.x1 = c.x0 + (f32)FONT_PAGE_CELL;
    c.y1 = c.y0 + (f32)FONT_PAGE_CELL;
    return c;
}

// ---------------------------------------------------------------------------
// Requests and rendering

void font_runtime_request_glyph(FontRuntime* rt, u32 glyph) {
    if (glyph >= rt->glyph_count || rt->glyph_state[glyph] != FONT_GLYPH_IDLE || rt->queue_count >= FONT_RUNTIME_QUEUE)
        return;
    rt->glyph_state[glyph] = FONT_GLYPH_QUEUED;
    rt->queue[rt->queue_count++] = glyph;
}

u32 font_runtime_take_batch(FontRuntime* rt) {
    if (rt->batch_ready || rt->queue_count == 0) return 0;
    const u32 n = rt->queue_count < FONT_RUNTIME_BATCH ? rt->queue_count : FONT_RUNTIME_BATCH;
    for (u32 i = 0; i < n; ++i) rt->jobs[i].glyph = rt->queue[i];
    memmove(rt->queue, rt->queue + n, (rt->queue_count - n) * sizeof(u32));
    rt->queue_count -= n;
    rt->job_count = n;
    return n;
}

void font_runtime_render_glyph(FontRuntime* rt, FontGlyphJob* job) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    MsdfGlyphGeometry g;
    memset(&g, 0, sizeof g);
    u8* image = nullptr;
    const u32 cp = rt->glyphs[job->glyph].codepoint;
    const i32 r = msdf_glyph_generate(&rt->source, cp, rt->em_scale, &g, &image, &scratch.allocator);
    job->geometry = g;
    job->ok = r == 1 && image && g.width > 0 && g.height > 0;
    if (job->ok) memcpy(job->pixels, image, (u64)g.width * g.height * 4);
    if (r == 0) QV_ERROR("font", FONT_RUNTIME_MSG_NO_FIT, fmt_hex(cp, 4), FONT_PAGE_CELL);
    tctx_temp_end(&scratch.temp);
}

void font_runtime_render_lanes(FontRuntime* rt) {
    ThreadContext* ctx = tctx_get();
    if (is_main_thread()) {
        rt->busy = 1;
        rt->render_count = font_runtime_take_batch(rt);
        if (rt->render_count) rt->render_pass += 1;
    }
    lane_sync(ctx, __FILE__, __LINE__);
    const u32 count = rt->render_count;
    // Glyphs differ tenfold in cost and a lane may be held up: lanes claim jobs one at a time
    // instead of taking fixed slices, so the step ends when the work does.
    if (count) {
        LaneClaim claim;
        lane_claim_begin(&claim, &rt->render_claim, rt->render_pass, count, 1);
        LaneRange r;
        while (lane_claim_next(&claim, &r))
            for (u32 i = r.min; i < r.max; ++i) font_runtime_render_glyph(rt, &rt->jobs[i]);
    }
    // The second barrier also when nothing was taken: no lane may still be reading render_count
    // when the main lane takes the next batch.
    lane_sync(ctx, __FILE__, __LINE__);
    if (is_main_thread() && count) rt->batch_ready = 1;
}

void font_runtime_render(FontRuntime* rt) {
    rt->busy = 1;
    const u32 n = font_runtime_take_batch(rt);
    for (u32 i = 0; i < n; ++i) font_runtime_render_glyph(rt, &rt->jobs[i]);
    if (n) rt->batch_ready = 1;
}

// ---------------------------------------------------------------------------
// Upload

void font_glyph_place(MsdfGlyph* glyph, FontGlyphJob* job, u32 cell, u8* cell_pixels) {
    u32 x, y;
    font_page_cell_origin(cell, &x, &y);
    const u32 w = (u32)job->geometry.width, h = (u32)job->geometry.height;
    memset(cell_pixels, 0, FONT_PAGE_CELL * FONT_PAGE_CELL * 4);
    for (u32 row = 0; row < h && row < FONT_PAGE_CELL; ++row)
        memcpy(cell_pixels + row * FONT_PAGE_CELL * 4, job->pixels + (u64)row * w * 4, (u64)w * 4);
    job->geometry.atlas_x = (i32)x;
    job->geometry.atlas_y = (i32)y;
    glyph->page = cell / FONT_PAGE_CELLS;
    f64 l = 0, b = 0, r = 0, t = 0;
    if (w >= 1 && h >= 1) msdf_glyph_plane_bounds(&job->geometry, &l, &b, &r, &t);
    glyph->plane_left = (f32)l, glyph->plane_bottom = (f32)b, glyph->plane_right = (f32)r;
    glyph->plane_top = (f32)t;
    l = b = r = t = 0;
    if (w >= 1 && h >= 1) msdf_glyph_atlas_bounds(&job->geometry, &l, &b, &r, &t);
    glyph->atlas_left = (f32)l, glyph->atlas_bottom = (f32)b, glyph->atlas_right = (f32)r;
    glyph->atlas_top = (f32)t;
    glyph->resident = 1;
}

u32 font_runtime_upload(FontRuntime* rt) {
    u32 placed = 0;
    if (rt->batch_ready) {
        u8 staging[FONT_PAGE_CELL * FONT_PAGE_CELL * 4];
        for (u32 j = 0; j < rt->job_count; ++j) {
            FontGlyphJob* job = &rt->jobs[j];
            MsdfGlyph* glyph = &rt->glyphs[job->glyph];
            rt->glyph_state[job->glyph] = FONT_GLYPH_DONE;
            if (!job->ok) {
                glyph->resident = 0;
                continue;
            }
            const u32 c = rt->next_cell;
            const u32 page = c / FONT_PAGE_CELLS;
            if (page >= rt->page_count) {
                QV_ERROR("font", FONT_RUNTIME_MSG_PAGES_EXHAUSTED);
                // The dropped glyphs go back to idle, so that they can be asked for again.
                for (u32 k = j; k < rt->job_count; ++k) rt->glyph_state[rt->jobs[k].glyph] = FONT_GLYPH_IDLE;
                break;
            }
            rt->next_cell += 1;
            if (!rt->page_textures[page].generation) {
                GpuTextureData d = {};
                d.data_type = 1;
                d.width = d.height = FONT_PAGE_SIZE;
                rt->page_textures[page] = gpu_make_texture(&d);
            }
            u32 x, y;
            font_page_cell_origin(c, &x, &y);
            font_glyph_place(glyph, job, c, staging);
            if (rt->page_textures[page].generation)
                gpu_update_texture_region(rt->page_textures[page], x, y, FONT_PAGE_CELL, FONT_PAGE_CELL, staging);
            if (rt->caching) {
                if (!rt->page_pixels[page]) rt->page_pixels[page] = (u8*)arena_push(rt->arena, FONT_PAGE_BYTES, 16, 1);
                font_page_put_bitmap(rt->page_pixels[page], c, staging, FONT_PAGE_CELL, FONT_PAGE_CELL);
                rt->page_dirty[page] = 1;
                rt->cache_dirty = 1;
            }
            placed += 1;
        }
        rt->job_count = 0;
        rt->batch_ready = 0;
    }
    rt->busy = 0;
    if (rt->caching && rt->cache_dirty) {
        if (placed > 0) {
            rt->quiet_uploads = 0;
        } else if (++rt->quiet_uploads >= FONT_RUNTIME_QUIET_SAVE) {
            font_runtime_save_cache(rt);
            rt->quiet_uploads = 0;
        }
    }
    return placed;
}

u32 font_runtime_render_queued(FontRuntime* rt) {
    if (!rt) return 0;
    u32 placed = rt->batch_ready ? font_runtime_upload(rt) : 0;
    // Each pass takes up to a batch off the queue, so the loop ends with the queue empty.
    while (rt->queue_count > 0) {
        font_runtime_render(rt);
        if (!rt->batch_ready) break;
        placed += font_runtime_upload(rt);
    }
    return placed;
}

// ---------------------------------------------------------------------------
// Disk cache

b32 font_runtime_cache_path(const FontRuntime* rt, char* out, u32 capacity) {
    return font_cache_blob_name(out, capacity, rt->cache_base);
}

b32 font_runtime_page_path(const FontRuntime* rt, u32 page, char* out, u32 capacity) {
    return font_cache_page_name(out, capacity, rt->cache_base, page);
}

// A page file's pixels straight into `dst` (FONT_PAGE_BYTES), or 0 when the file is missing or
// damaged. The root alone decides, checked against the file's length (it reads nothing past it).
static b32 font_runtime_read_page(const char* path, u8* dst) {
    const u64 size = os_file_size(path);
    if (size < sizeof(UIFontPageBlobAsset) || size > FONT_PAGE_BLOB_SIZE + 4096) return 0;
    UIFontPageBlobAsset root;
    if (os_read_file_range(path, 0, sizeof root, &root) != sizeof root) return 0;
    u64 at = 0;
    return font_page_file_pixels_at(&root, size, &at) && os_read_file_range(path, at, FONT_PAGE_BYTES, dst) == FONT_PAGE_BYTES;
}

// The load writes into the glyph array (a glyph whose page did not load is no longer resident),
// and the kerning lookups read the other arrays: none may overlap the header or another.
static b32 font_cache_arrays_apart(const UIFontBlobAsset* b) {
    const BlobPtr* arrays[] = {&b->glyphs, &b->kern_row_offset, &b->kern_matrix, &b->kern_exceptions, &b->page_paths};
    const u32 n = (u32)(sizeof arrays / sizeof arrays[0]);
    i64 start[5], end[5];
    for (u32 i = 0; i < n; ++i) {
        start[i] = (i64)((const u8*)arrays[i] - (const u8*)b) + arrays[i]->offset;
        end[i] = start[i] + (i64)arrays[i]->size;
        if (arrays[i]->size && start[i] < (i64)sizeof(UIFontBlobAsset)) return 0;
    }
    for (u32 i = 0; i < n; ++i)
        for (u32 j = i + 1; j < n; ++j)
            if (arrays[i]->size && arrays[j]->size && start[i] < end[j] && start[j] < end[i]) return 0;
    return 1;
}

u32 font_runtime_cache_stamp(void) {
    const u32 fields[] = {FONT_CACHE_REVISION,
                          std::bit_cast<u32>(FONT_ATLAS_DISTANCE_RANGE),
                          std::bit_cast<u32>(FONT_ATLAS_EM_SIZE),
                          FONT_PAGE_SIZE,
                          FONT_PAGE_CELL,
                          FONT_PAGE_CELLS,
                          (u32)sizeof(UIFontBlobAsset),
                          (u32)sizeof(MsdfGlyph),
                          (u32)sizeof(MsdfKernMatrixEntry),
                          (u32)sizeof(MsdfKernException),
                          (u32)sizeof(UIFontPageBlobAsset),
                          FONT_BOX_CODEPOINT,
                          FONT_RUNTIME_MAX_GLYPHS};
    u32 h = 2166136261u;  // FNV-1a over the values' bytes, little end first
    for (u32 v : fields) {
        for (u32 b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xFFu)) * 16777619u;
    }
    return h ? h : 1u;
}

// Whether a cache that passed the format checks is one this build would have written: its stamp,
// the atlas it was rendered for, the glyph records in strictly rising code-point order (lookups
// search them) and the box after the face's code points (unless the face filled the table).
static b32 font_cache_is_this_builds(const UIFontBlobAsset* b, u32 count) {
    if (b->header.layout_hash != font_runtime_cache_stamp()) return 0;
    const MsdfAtlasInfo* a = &b->atlas;
    if (a->distance_range != FONT_ATLAS_DISTANCE_RANGE || a->em_size != FONT_ATLAS_EM_SIZE ||
        a->width != (f32)FONT_PAGE_SIZE || a->height != (f32)FONT_PAGE_SIZE)
        return 0;
    const MsdfGlyph* glyphs = (const MsdfGlyph*)((const u8*)&b->glyphs + b->glyphs.offset);
    for (u32 i = 1; i < count; ++i) {
        if (glyphs[i].codepoint <= glyphs[i - 1].codepoint) return 0;
    }
    if (count >= FONT_RUNTIME_MAX_GLYPHS) return 1;
    return count > 0 && glyphs[count - 1].codepoint == FONT_BOX_CODEPOINT;
}

b32 font_runtime_load_cache(FontRuntime* rt) {
    char path[FONT_CACHE_NAME_CAPACITY];
    if (!font_runtime_cache_path(rt, path, sizeof path)) return 0;
    // A file too large for the runtime's arena is not a cache this runtime wrote.
    const u64 size = os_file_size(path);
    if (size < sizeof(UIFontBlobAsset) || size > FONT_RUNTIME_MAX_CACHE_BLOB) return 0;
    TempScope before;
    arena_temp_begin(&before, rt->arena);
    OsFileData f = {};
    os_read_file(&f, path, &rt->allocator);
    if (!f.ok || !font_blob_usable(f.data, f.size) || ((const UIFontBlobAsset*)f.data)->header.asset_size != f.size ||
        !font_cache_arrays_apart((const UIFontBlobAsset*)f.data)) {
        arena_temp_end(&before);  // anything wrong: no cache, the font is catalogued anew
        return 0;
    }
    const UIFontBlobAsset* stored = (const UIFontBlobAsset*)f.data;
    const u32 stored_count = stored->glyphs.size / sizeof(MsdfGlyph);
    if (stored_count > FONT_RUNTIME_MAX_GLYPHS) {
        arena_temp_end(&before);
        return 0;
    }
    if (!font_cache_is_this_builds(stored, stored_count)) {
        // Written by another build (or made by hand): drawn from as it stands, its glyphs would be
        // placed, sized or looked up by rules that are not this build's. The fresh catalogue
        // replaces the file at the next save even if no glyph is rendered, so the cache is rebuilt
        // once.
        arena_temp_end(&before);
        rt->cache_dirty = 1;
        return 0;
    }
    rt->blob = (UIFontBlobAsset*)f.data;
    rt->blob_size = f.size;
    rt->glyphs = (MsdfGlyph*)((u8*)&rt->blob->glyphs + rt->blob->glyphs.offset);
    rt->glyph_count = stored_count;
    font_runtime_tables(rt);
    u32 resident = 0;
    for (u32 i = 0; i < rt->glyph_count; ++i) resident += rt->glyphs[i].resident ? 1 : 0;
    // Resident glyphs hold cells 0 .. next_cell - 1; every other glyph may still take one cell
    // each, those whose page does not load below included.
    rt->next_cell = resident;
    rt->page_count = font_pages_for(rt->glyph_count + resident);
    font_runtime_page_tables(rt);

    u32 loaded = 0;
    const u32 used_pages = resident ? font_pages_for(resident) : 0;
    for (u32 p = 0; p < used_pages; ++p) {
        if (!font_runtime_page_path(rt, p, path, sizeof path)) continue;
        u8* pixels = (u8*)arena_push(rt->arena, FONT_PAGE_BYTES, 16, 0);
        if (!font_runtime_read_page(path, pixels)) continue;  // the arena keeps the 4 MiB; rare
        rt->page_pixels[p] = pixels;
        GpuTextureData d = {};
        d.data = pixels;
        d.size = FONT_PAGE_BYTES;
        d.data_type = 1;
        d.width = d.height = FONT_PAGE_SIZE;
        rt->page_textures[p] = gpu_make_texture(&d);
        loaded += 1;
    }
    // A glyph recorded on a page that did not load (or on no page at all) is rendered again.
    u32 kept = 0;
    for (u32 i = 0; i < rt->glyph_count; ++i) {
        MsdfGlyph* g = &rt->glyphs[i];
        if (g->resident && (g->page >= rt->page_count || !rt->page_pixels[g->page])) g->resident = 0;
        rt->glyph_state[i] = g->resident ? FONT_GLYPH_DONE : FONT_GLYPH_IDLE;
        kept += g->resident ? 1 : 0;
    }
    // Every glyph that is not resident may still take one cell after next_cell.
    rt->page_count = font_pages_for(rt->next_cell + rt->glyph_count - kept);
    if (kept != resident) rt->cache_dirty = 1;  // the blob on disk still claims the lost glyphs
    QV_INFO("font", FONT_RUNTIME_MSG_CACHE_LOADED, rt->glyph_count, kept, loaded);
    return 1;
}

void font_runtime_save_cache(FontRuntime* rt) {
    if (!rt->caching || !rt->cache_dirty) return;
    Arena* temp = QV_ARENA_CREATE(FONT_SAVE_RESERVE, FONT_RUNTIME_COMMIT);
    temp->name = "font: cache save";
    Allocator a;
    arena_allocator(&a, temp);
    char path[FONT_CACHE_NAME_CAPACITY];
    u32 dirty = 0, written = 0;
    // Pages first: a blob on disk never names glyphs its pages do not hold yet.
    for (u32 p = 0; p < rt->page_count; ++p) {
        if (!rt->page_dirty[p] || !rt->page_pixels[p]) continue;
        dirty += 1;
        TempScope t;
        arena_temp_begin(&t, temp);
        UIFontPageBlobAsset* blob = font_page_blob_build(p, rt->page_pixels[p], &a);
        if (blob && font_runtime_page_path(rt, p, path, sizeof path) && os_write_file(path, blob, FONT_PAGE_BLOB_SIZE)) {
            rt->page_dirty[p] = 0;
            written += 1;
        }
        arena_temp_end(&t);
    }
    b32 ok = written == dirty;
    if (ok) ok = font_runtime_cache_path(rt, path, sizeof path) && os_write_file(path, rt->blob, rt->blob_size);
    if (ok) rt->cache_dirty = 0;
    else QV_ERROR("font", FONT_RUNTIME_MSG_CACHE_NOT_SAVED, written, dirty);
    rt->quiet_uploads = 0;
    arena_destroy(temp);
}
