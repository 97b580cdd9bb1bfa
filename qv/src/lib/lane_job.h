// Lane jobs: lane-parallel work as wide as its size, and no wider.
//
// A job decides its width from its size and runs on that many lanes as one scope:
//
//   static void sync_body(void* user) {           // tctx_get()->lane_count == width
//       SyncArgs* a = (SyncArgs*)user;
//       LaneRange r = lane_range(a->count, __FILE__, __LINE__);
//       ...
//   }
//   lane_job_run(lane_job_width(count, SYNC_MIN_ITEMS_PER_LANE), sync_body, &args);
//
// Every lane of the current scope calls lane_job_run together. Width 1 from a one-lane scope is a
// plain call; a width that fits the scope is a narrow scope of its first lanes; a wider job wakes
// exactly the idle lanes it needs (width minus the scope's lanes) and no other. Inside a job body a
// nested job can have no more lanes than the scope it is called from: the job's lanes, or those of a
// narrower stretch inside it (it runs as a narrow scope, or inline).
//
// What a wide job costs: waking a sleeping lane takes tens of microseconds here, so the caller posts
// every lane's word first (lanes still spinning start at once), then wakes a few sleeping lanes and
// each woken lane wakes its share of the rest, a tree whose depth grows with about log(width). At the end the
// joined lanes only arrive at the job's closing sync and go back to sleep on their own words; the
// caller's lanes wait there (spinning briefly, then asleep until the last arrival wakes them).
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/lane_scope.h"

// Width for `items` units of work at `min_per_lane` units per lane:
// clamp(items / min_per_lane, 1, lane_job_capacity()). min_per_lane 0 counts as 1.
u32 lane_job_width(u64 items, u64 min_per_lane);
// Lanes a job started here can have: the current scope's lanes plus the idle job lanes. The idle lanes
// count only from the run's base scope (its default lanes, or the engine frame's one-lane scope); from
// inside any scope opened there (a job, a stretch of lane_job_run or lane_scope_begin, a wide scope)
// it is the current scope's lanes. 1 on a thread that is not a lane.
u32 lane_job_capacity();
// Every lane of the current scope calls it together (as with lane_scope_begin). Runs fn(user) on
// `width` lanes as one scope: inside, the context's lane_count is width, its lane 0..width-1, and lane_sync /
// lane_range / lane claims / MCR queues / lane_run work over those lanes. width 1: lane 0 of the scope
// runs fn alone -- no barrier, no wake. width <= the scope's lanes: a narrow scope of its first `width`
// lanes. width above the scope's lanes: exactly width - scope lanes idle job lanes are woken and join;
// no other lane is touched. A width above lane_job_capacity() is cut to it; 0 counts as 1. Returns when
// all have finished. On a thread that is not a lane, fn runs inline.
void lane_job_run(u32 width, LaneWideFn fn, void* user);

// Every default lane of a run together, from its default scope: turns the run into the one-lane model
// of the engine frame. Lane 0 goes on alone in a scope of one lane meeting at `scope_barrier` (its
// lane_count reads 1 there) and gets 1 back at once; the other default lanes become idle job lanes
// beside the wide-only lanes, serving jobs until lane 0 calls lane_wide_stop, and then get 0.
b32 lane_job_park_default_lanes(LaneBarrier* scope_barrier);
