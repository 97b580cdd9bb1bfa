/*
 * Decides how many display refreshes a frame should last by weighing late frames and recent GPU
 * times against the refresh period. The interval tick infers that period from the spacing of its
 * own calls, unless one was set from outside, and answers whether a frame may be presented. The
 * steady tick reads its inputs through hooks and sets the swap chain's interval instead. Both put
 * events into a ring of about two seconds and then run decide, which lengthens frames on misses
 * and shortens them again through trials with growing back-off. A level change empties both rings,
 * so the next decision needs fresh evidence. qv_frame_pacer_init has to run first, because level 0
 * of a zeroed pacer is not valid.
 */
#include "qv/src/engine/frame_pacer.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// Stands for "no failed load known": so large that the test median < 0.75 * failed_load passes for
// a real GPU time.
#define PACER_NO_LOAD 1e300
#define PACER_BACKOFF_START 8000.0
#define PACER_BACKOFF_MAX 120000.0
#define PACER_EVENT_SPAN_MS 2000.0
#define PACER_TRIGGER_FPS 39.5
#define PACER_TRIAL_MS 10000.0
#define PACER_STALL_MS 250.0
#define PACER_MIN_INTERVALS 60u
#define PACER_PERIOD_STALE_MS 30000.0

static QvFramePacer g_pacer;
static QvFramePacerHooks g_hooks;
static b32 g_hooks_set;

QvFramePacer* qv_frame_pacer() { return &g_pacer; }

// The hook table is copied, so the caller's struct may go away, but whatever its user pointer
// refers to must stay alive while the hooks are set.
void qv_frame_pacer_set_hooks(const QvFramePacerHooks* hooks) {
    g_hooks_set = hooks != nullptr;
    g_hooks = hooks ? *hooks : QvFramePacerHooks{};
}

void qv_frame_pacer_init(QvFramePacer* p) {
    memset(p, 0, sizeof *p);
    p->refreshes = 1;
    // Levels index these arrays directly, hence five entries for levels 1 to 4; entry 0 is never
    // consulted for a valid level.
    for (u32 i = 0; i < FRAME_PACER_LEVELS; ++i) {
        p->backoff[i] = PACER_BACKOFF_START;
        p->failed_load[i] = PACER_NO_LOAD;
    }
    // A negative time makes the first steady tick query the refresh rate even when the clock still
    // reads 0.
    p->last_rate_query = -1.0;
}

// Value at index min(floor(n * q), n - 1) of the n samples in ascending order; the sorted copy
// stays in the sort buffer.
static f32 percentile(QvFramePacer* p, const f32* samples, u32 n, f64 q) {
    if (n == 0) return 0.0f;
    f32* s = p->sort_buffer;
    // Insertion sort into the shared buffer, so n may not exceed FRAME_PACER_INTERVALS. Each call
    // overwrites the previous call's sorted samples.
    for (u32 i = 0; i < n; ++i) {
        const f32 v = samples[i];
        u32 j = i;
        while (j > 0 && s[j - 1] > v) {
            s[j] = s[j - 1];
            --j;
        }
        s[j] = v;
    }
    // With 15 samples, q = 0.9 gives 13.5, so index 13, the second largest; q = 0.5 gives index 7,
    // the middle one.
    u32 at = (u32)((f64)n * q);
    if (at > n - 1) at = n - 1;
    return s[at];
}

// The newest `n` GPU times (oldest first) into out.
static u32 gpu_newest(const QvFramePacer* p, u32 n, f32* out) {
    if (n > p->gpu_count) n = p->gpu_count;
    for (u32 i = 0; i < n; ++i) {
        out[i] = p->gpu_times[(p->gpu_start + p->gpu_count - n + i) % FRAME_PACER_GPU_TIMES];
    }
    return n;
}

static f32 gpu_percentile(QvFramePacer* p, u32 newest, f64 q) {
    f32 tmp[FRAME_PACER_GPU_TIMES];
    const u32 n = gpu_newest(p, newest, tmp);
    return percentile(p, tmp, n, q);
}

static QvFramePacerEvent* event_at(QvFramePacer* p, u32 i) {
    return &p->events[(p->event_start + i) % FRAME_PACER_EVENTS];
}

static void empty_rings(QvFramePacer* p) {
    p->event_start = p->event_count = 0;
    p->gpu_start = p->gpu_count = 0;
}

// A full ring gives up its oldest event: the newest frames are the ones decisions rest on.
static void add_event(QvFramePacer* p, f64 time, i32 long_frame, i32 on_grid) {
    if (p->event_count == FRAME_PACER_EVENTS) {
        p->event_start = (p->event_start + 1) % FRAME_PACER_EVENTS;
        --p->event_count;
    }
    QvFramePacerEvent* e = event_at(p, p->event_count++);
    e->time = time;
    e->long_frame = long_frame;
    e->over_budget = 0;
    e->on_grid = on_grid;
    // The event just added has age 0, so this loop stops at it at the latest and the ring is not
    // left empty.
    while (p->event_count > 0 && time - event_at(p, 0)->time > PACER_EVENT_SPAN_MS) {
        p->event_start = (p->event_start + 1) % FRAME_PACER_EVENTS;
        --p->event_count;
    }
}

// Long fraction of the events in (t0, t1]; *longs receives their long count.
static f64 long_fraction(QvFramePacer* p, f64 t0, f64 t1, u32* longs) {
    u32 count = 0, n_long = 0;
    for (u32 i = 0; i < p->event_count; ++i) {
        const QvFramePacerEvent* e = event_at(p, i);
        if (e->time > t0 && e->time <= t1) {
            ++count;
            n_long += e->long_frame != 0;
        }
    }
    if (longs) *longs = n_long;
    // An empty window divides by 1 and reads as 0, meaning no long frames.
    return (f64)n_long / (f64)(count > 0 ? count : 1);
}

// Emptying the rings keeps frames timed at the old level out of decisions about the new one. The
// level is not checked here and must be 1 to 4, since decide indexes arrays with it. The reason is
// kept by pointer, so pass a literal or other lasting text.
void qv_frame_pacer_set_refreshes(QvFramePacer* p, u32 level, f64 now, const char* reason) {
    p->refreshes = level;
    empty_rings(p);
    p->last_change = now;
    p->reason = reason;
}

// A positive period switches off the interval tick's own estimate. Zero or less switches it back
// on and keeps the last period as the starting value.
void qv_frame_pacer_set_os_period(QvFramePacer* p, f64 period) {
    p->period_from_os = period > 0.0;
    if (period > 0.0) p->period = period;
}

void qv_frame_pacer_add_gpu_time(QvFramePacer* p, f32 gpu_ms) {
    // Written as a negated comparison so that NaN is rejected along with zero and negative times.
    if (!(gpu_ms > 0.0f)) return;
    if (p->gpu_count == FRAME_PACER_GPU_TIMES) {
        p->gpu_start = (p->gpu_start + 1) % FRAME_PACER_GPU_TIMES;
        --p->gpu_count;
    }
    p->gpu_times[(p->gpu_start + p->gpu_count++) % FRAME_PACER_GPU_TIMES] = gpu_ms;
}

// Compares the median of the held GPU times with the time available at the level. Fewer than 10
// samples count as not bound, so just after a level change the answer is 0.
b32 qv_frame_pacer_gpu_bound(QvFramePacer* p, u32 level) {
    if (p->gpu_count < 10) return 0;
    return (f64)gpu_percentile(p, p->gpu_count, 0.5) >= (f64)level * p->period;
}

// Doubles the wait before the next blind try of level n: 8 s, 16, 32, 64, then 120 s, where it
// stays. The load at which the trial began is kept, so that a later "lighter" verdict must beat it
// clearly.
static void trial_failed(QvFramePacer* p, u32 n) {
    p->trying = 0;
    p->backoff[n] = p->backoff[n] * 2.0 < PACER_BACKOFF_MAX ? p->backoff[n] * 2.0 : PACER_BACKOFF_MAX;
    p->failed_load[n] = p->trial_load;
    if (p->last_failed == n) p->last_failed = 0;
}

static void decide(QvFramePacer* p, f64 now) {
    const f64 b = now - p->last_change;
    const u32 n = p->refreshes;
    const f64 period = p->period;

    u32 l1 = 0;
    const f64 c1 = long_fraction(p, now - 1000.0, now, &l1);
    const f64 c2 = long_fraction(p, now - 2000.0, now - 1000.0, nullptr);

    // Long frames count only when the GPU is the cause; a stall elsewhere does not lengthen
    // frames. After 1 s at a level, more than 20% long frames suffice, or more than 5% during a
    // trial. After 2 s, more than 5% in both of the last two seconds also counts, which catches a
    // slow but steady loss.
    const b32 misses = qv_frame_pacer_gpu_bound(p, n) &&
                       ((b >= 1000.0 && (c1 > 0.2 || (p->trying && c1 > 0.05))) ||
                        (b >= 2000.0 && c1 > 0.05 && c2 > 0.05));

    // Over budget: the 90th percentile of the GPU times that fit one level up exceeds this level.
    f32 fit[FRAME_PACER_GPU_TIMES];
    u32 fit_count = 0;
    for (u32 i = 0; i < p->gpu_count; ++i) {
        const f32 t = p->gpu_times[(p->gpu_start + i) % FRAME_PACER_GPU_TIMES];
        if ((f64)t <= (f64)(n + 1) * period) fit[fit_count++] = t;
    }
    const i32 over = fit_count >= 10 && (f64)percentile(p, fit, fit_count, 0.9) > (f64)n * period;
    if (p->event_count > 0) event_at(p, p->event_count - 1)->over_budget = over;
    if (p->trying) {
        p->trial_over += (u32)over;
        p->trial_frames += 1;
    }

    u32 over_events = 0;
    for (u32 i = 0; i < p->event_count; ++i) over_events += event_at(p, i)->over_budget != 0;
    // Spilling may lengthen frames only if the next level still gives at least PACER_TRIGGER_FPS.
    // At 120 Hz, level 2 may go to 3 (40 fps), but level 3 may not go to 4 (30 fps). It also needs
    // 2 s at this level and 80% of the events marked over budget.
    const b32 spilling = 1000.0 / ((f64)(n + 1) * period) >= PACER_TRIGGER_FPS && b >= 2000.0 &&
                         p->event_count > 0 && (f64)over_events >= 0.8 * (f64)p->event_count;

    if (misses || spilling) {
        const char* reason = misses ? FRAME_PACER_REASON_MISSES : FRAME_PACER_REASON_SPILLING;
        if (p->trying) {
            trial_failed(p, n);
            reason = FRAME_PACER_REASON_TRY_FAILED;
        } else {
            // Remembers the level that was just given up, so the lighter test below can return to
            // it without comparing against a recorded failed load.
            p->last_failed = n;
        }
        // At level 4 there is nothing longer to go to, so only the bookkeeping above changes.
        if (n < 4) qv_frame_pacer_set_refreshes(p, n + 1, now, reason);
        return;
    }

    // A trial that lasted 10 s passes when under 20% of its frames were over budget, which clears
    // the level's back-off and failure record. Otherwise it ends like a miss.
    if (p->trying && b >= PACER_TRIAL_MS) {
        const u32 frames = p->trial_frames > 0 ? p->trial_frames : 1;
        if ((f64)p->trial_over < 0.2 * (f64)frames) {
            p->trying = 0;
            p->backoff[n] = PACER_BACKOFF_START;
            p->failed_load[n] = PACER_NO_LOAD;
            p->last_failed = 0;
        } else if (n < 4) {
            trial_failed(p, n);
            qv_frame_pacer_set_refreshes(p, n + 1, now, FRAME_PACER_REASON_TRY_FAILED);
            return;
        }
    }

    // A shorter interval is considered only after a full second without one long frame.
    if (n < 2 || l1 != 0) return;
    const u32 m = n - 1;
    b32 lighter = 0;
    if (p->gpu_count >= 15) {
        const f64 p90 = gpu_percentile(p, 15, 0.9);
        const f64 median = gpu_percentile(p, 15, 0.5);
        // The newest 15 GPU times must leave a 10% margin at the shorter level: with a 16 ms
        // period and m = 1, the 90th percentile has to be below 14.4 ms. Unless m was the last
        // level given up, the median must also be under 75% of the load that failed there.
        lighter = p90 < 0.9 * (f64)m * period && (p->last_failed == m || median < 0.75 * p->failed_load[m]);
    }
    // Without that evidence, a blind try waits out the level's back-off and does not start while
    // another trial is running.
    if (!lighter && (p->trying || b < p->backoff[m])) return;

    // Must be read before the level change, which empties the GPU times. When a trial steps down
    // again, the smaller of the two loads is kept.
    f64 load = p->gpu_count >= 10 ? (f64)gpu_percentile(p, p->gpu_count, 0.5) : PACER_NO_LOAD;
    if (p->trying && p->trial_load < load) load = p->trial_load;
    p->trial_load = load;
    qv_frame_pacer_set_refreshes(p, m, now, lighter ? FRAME_PACER_REASON_LIGHTER : FRAME_PACER_REASON_TRY);
    p->trying = 1;
    p->try_blind = !lighter;
    p->trial_over = 0;
    p->trial_frames = 0;
}

static void log_level(const QvFramePacer* p) {
    const char* reason = p->reason ? p->reason : FRAME_PACER_REASON_BACK_ON_GRID;
    QV_INFO("engine", FRAME_PACER_MSG_LEVEL, p->refreshes, p->period, 1000.0 / ((f64)p->refreshes * p->period),
            reason);
}

// ---------------------------------------------------------------------------
// Interval tick

// The median of the intervals below 1.5 x their 10th percentile, when those are at least 90%
// of them; 0 otherwise. Leaves the sort buffer sorted.
static f64 estimate_period(QvFramePacer* p) {
    const u32 n = p->interval_count;
    if (n < PACER_MIN_INTERVALS) return 0.0;
    const f64 x = 1.5 * (f64)percentile(p, p->intervals, n, 0.1);
    u32 k = 0;
    while (k < n && (f64)p->sort_buffer[k] < x) ++k;
    // With 60 intervals, 57 near 16.7 ms and 3 near 33.3 ms, the limit is about 25 ms and k = 57
    // passes the 54 needed, giving 16.7. With k = 53 the spacing is too mixed and no period is
    // reported.
    if ((f64)k < 0.9 * (f64)n) return 0.0;
    return (f64)p->sort_buffer[k / 2];
}

f64 qv_frame_pacer_estimate_period(QvFramePacer* p) { return estimate_period(p); }

b32 qv_frame_pacer_tick_on(QvFramePacer* p, f64 now, b32 present_query) {
    const u32 old_refreshes = p->refreshes;
    const u32 old_off_grid = p->off_grid;
    if (p->first_time == 0.0) p->first_time = now;
    i32 long_frame = 0, on_grid = 1;

    const f64 a = now - p->last_tick;
    // Gaps of 250 ms and more are stalls; they neither enter the estimate nor count as long
    // frames.
    if (p->last_tick != 0.0 && a > 0.0 && a < PACER_STALL_MS) {
        if (!p->period_from_os) {
            p->intervals[p->interval_pos] = (f32)a;
            p->interval_pos = (p->interval_pos + 1) % FRAME_PACER_INTERVALS;
            if (p->interval_count < FRAME_PACER_INTERVALS) ++p->interval_count;
            if (p->period > 0.0 && a <= 1.2 * p->period) p->confirmed_time = now;
            const f64 e = estimate_period(p);
            // A shorter estimate is taken at once, but a longer one may only mean missed
            // refreshes. It is accepted after 30 s without any interval close to the current
            // period.
            if (e > 0.0 && (p->period == 0.0 || e < p->period || now - p->confirmed_time > PACER_PERIOD_STALE_MS)) {
                p->period = e;
                p->confirmed_time = now;
            }
        }
        if (p->period > 0.0) {
            const f64 r = a / p->period;
            // With a 16 ms period, a 34 ms gap is 2.125 periods: long, but on the grid. A 40 ms
            // gap is 2.5 periods and lies off it.
            const f64 m = __builtin_floor(r + 0.5);
            long_frame = a > 1.5 * p->period;
            on_grid = m >= 1.0 && __builtin_fabs(r - m) < 0.15;
        }
    }
    p->last_tick = now;
    // During the first second, or while the period is unknown, last_change moves along so that the
    // time at this level starts counting only afterwards.
    if (now - p->first_time < 1000.0 || p->period <= 0.0) {
        p->last_change = now;
    } else {
        add_event(p, now, long_frame, on_grid);
        if (!p->off_grid) decide(p, now);
        // decide may just have changed the level and emptied the ring, so there may be no oldest
        // event.
        if (p->event_count > 0) {
            const f64 age = now - event_at(p, 0)->time;
            if (age >= 1000.0) {
                u32 grid = 0;
                for (u32 i = 0; i < p->event_count; ++i) grid += event_at(p, i)->on_grid != 0;
                const f64 g = (f64)grid / (f64)p->event_count;
                if (!p->off_grid && g < 0.8) {
                    p->off_grid = 1;
                } else if (p->off_grid && age >= 1950.0 && g >= 0.9) {
                    p->off_grid = 0;
                    qv_frame_pacer_set_refreshes(p, p->refreshes, now, FRAME_PACER_REASON_BACK_ON_GRID);
                }
            }
        }
        if (p->refreshes != old_refreshes || p->off_grid != old_off_grid) {
            if (p->off_grid) {
                QV_INFO("engine", FRAME_PACER_MSG_OFF_GRID);
            } else {
                log_level(p);
            }
        }
    }

    if (!present_query) return 0;
    // Half a period of tolerance absorbs jitter: at level 2 with 16 ms, the limit is 24 ms, so the
    // tick at 16 ms is refused and the one at 32 ms passes.
    const b32 may = p->off_grid || p->last_present == 0.0 || p->period == 0.0 ||
                    now - p->last_present >= ((f64)p->refreshes - 0.5) * p->period;
    if (may) p->last_present = now;
    return may;
}

b32 qv_frame_pacer_tick(f64 now, b32 present_query) {
    QV_ASSERT_MSG(is_main_thread(), FRAME_PACER_MSG_MAIN_THREAD_ONLY);
    return qv_frame_pacer_tick_on(&g_pacer, now, present_query);
}

// ---------------------------------------------------------------------------
// Steady tick

static b32 engine_set_interval(void* user, u32 refreshes) {
    QV_UNUSED(user);
    // Vulkan's present modes cannot hold a frame for N refreshes: the back end accepts the value
    // but presents on the next blank all the same, so the pacer reports STEADY as unavailable.
    QV_UNUSED(refreshes);
    return 0;
}
static u32 engine_refreshes_per_present(void* user) {
    QV_UNUSED(user);
    return gpu_get_refreshes_per_present();
}
static f64 engine_gpu_frame_ms(void* user) {
    QV_UNUSED(user);
    return gpu_get_gpu_frame_ms();
}
static f64 engine_now_ms(void* user) {
    QV_UNUSED(user);
    return (f64)os_time_ns() / 1e6;
}
static f64 engine_refresh_rate(void* user) {
    QV_UNUSED(user);
    return window_refresh_rate_hz();
}

static const QvFramePacerHooks g_engine_hooks = {engine_set_interval, engine_refreshes_per_present,
                                                 engine_gpu_frame_ms, engine_refresh_rate, engine_now_ms, nullptr};

void qv_frame_pacer_steady_tick_on(QvFramePacer* p, const QvFramePacerHooks* h) {
    if (p->steady_disabled) return;
    if (!p->steady_started) {
        p->steady_started = 1;
        // Asking for interval 1 doubles as the probe. A refusal disables the steady tick until the
        // pacer is initialised again, so the warning appears once.
        if (!h->set_interval || !h->set_interval(h->user, 1)) {
            QV_WARN("engine", FRAME_PACER_MSG_STEADY_UNAVAILABLE);
            p->steady_disabled = 1;
            return;
        }
    }
    const f64 now = h->now_ms ? h->now_ms(h->user) : 0.0;
    // The rate is asked for once a second, which follows a window moved to another monitor; an
    // unknown rate keeps the old period.
    if (p->last_rate_query < 0.0 || now - p->last_rate_query >= 1000.0) {
        p->last_rate_query = now;
        const f64 rate = h->refresh_rate_hz ? h->refresh_rate_hz(h->user) : 0.0;
        if (rate > 1.0) {
            p->period = 1000.0 / rate;
            p->period_from_os = 1;
        }
    }
    const f64 gpu_ms = h->gpu_frame_ms ? h->gpu_frame_ms(h->user) : 0.0;
    if (gpu_ms > 0.0) qv_frame_pacer_add_gpu_time(p, (f32)gpu_ms);

    if (p->first_time == 0.0) p->first_time = now;
    p->last_tick = now;
    const u32 count = h->refreshes_per_present ? h->refreshes_per_present(h->user) : 0;
    if (now - p->first_time < 1000.0 || p->period <= 0.0 || count == 0) {
        p->last_change = now;
        return;
    }
    const u32 old = p->refreshes;
    const u32 n = count < 16 ? count : 16;
    // One present is spread into one event per refresh it lasted, ending at now. At level 2 with a
    // measured count of 3, the events lie at now - 2 periods, now - 1 period and now, and only the
    // last is long.
    for (u32 i = 0; i < n; ++i) add_event(p, now - (f64)(n - 1 - i) * p->period, i >= old, 1);
    decide(p, now);
    if (p->refreshes != old) {
        // decide changes only the pacer's own state, so the new interval has to be passed on here.
        h->set_interval(h->user, p->refreshes);
        log_level(p);
    }
}

void qv_frame_pacer_steady_tick() { qv_frame_pacer_steady_tick_on(&g_pacer, g_hooks_set ? &g_hooks : &g_engine_hooks); }
