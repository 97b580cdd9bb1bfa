// The GPU memory report (see memory_stats.h): the "gpumem" command prints it.
#pragma once

#include "qv/src/lib/base.h"

struct GpuMemoryReport;
struct Allocator;

void gpu_memory_stats_report();
// The report text of a GPU memory report, built with allocator (tests feed fixture reports).
String gpu_memory_stats_format(const GpuMemoryReport* report, Allocator* allocator);
// The category label of the report: "buffer", "texture", "render_target", "depth", "internal", "?".
const char* gpu_memory_category_label(i32 category);
