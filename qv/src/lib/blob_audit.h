// Blob audit: checks a loaded blob asset that was cooked with memory-audit pads
// (header flags bit 0). It walks the blob through its root type's reflection
// records, records a span for every region the blob references (root record,
// arrays, strings, nested blobs) and has the memory audit check the pads after
// them. A reference that leads outside the blob is reported as a likely missing
// relocation.
//
//   MemAuditStats stats;
//   u32 bad = blob_audit(weapon_type, blob, "weapons/sword", &allocator, &stats);
//
// One call runs on one lane and touches only its own span set.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

// Bad spans found by the memory audit's check (0 for a blob without pads, an empty blob, or a
// missing argument). name null: "blob". stats (may be null) is cleared, then filled by the check.
u32 blob_audit(const TypeRecord* root, const void* blob, const char* name, Allocator* allocator,
               MemAuditStats* stats);
