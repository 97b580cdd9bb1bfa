// Shared by the asset system's sources; not part of its interface.
#pragma once

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/lib/thread_context.h"

// Makes room for one more element (capacity doubling from its creation value, else 8) and
// counts it; the caller fills items[count - 1]. The system heap is used under the lock.
void asset_list_push(Allocator* allocator, void** items, u32* count, u32* capacity, u32 item_size);
// Allocates the list with its creation capacity.
void asset_list_init(Allocator* allocator, void** items, u32* capacity, u32 initial, u32 item_size);

// 1 the first time path_hash is seen (so each path warns once).
b32 asset_first_warning(AssetSystem* a, u32 path_hash);

// A cooked folder without a catalog, or with one that does not load, said once with where the
// program looked.
#define ASSET_MSG_NO_CATALOG "cooked data: no catalog at % (is the cooked folder there?)"
#define ASSET_MSG_CATALOG_DAMAGED "cooked data: the catalog at % is damaged (cook again)"
#define ASSET_MSG_CATALOG_NOT_FETCHED "cooked data: no catalog fetched from %%"

// The calling lane's frame arena (first temporary arena), whose bytes live until the frame ends.
Arena* asset_frame_arena();
