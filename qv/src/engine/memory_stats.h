// Reports of the memory held by the CPU allocators in the memory audit and by the GPU resources the
// GPU layer tracks, each logged as one INFO message (tag "engine"), largest first.
//
//   memory_stats_report();       // every registered arena and heap: reserved, committed, used
//   gpu_memory_stats_report();   // footprint, totals, one line per resource name and category
//
// Main thread only: on any other thread both return at once and log nothing.
#pragma once

#include "qv/src/lib/base.h"

struct MemAuditSnapshot;
struct Allocator;

void memory_stats_report();
// The report text of a snapshot, built with allocator (tests feed fixture snapshots).
String memory_stats_format(const MemAuditSnapshot* snapshot, Allocator* allocator);
