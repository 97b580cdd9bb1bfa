// The GNU build-id note of an ELF note area: the one note walk shared by the
// executable-identity readers (files on disk) and the crash handler (images
// in memory). Pure, allocates nothing, safe in a signal handler.
//
//   u64 at; u32 len;
//   if (elf_note_find_build_id(area, area_size, &at, &len)) use(area + at, len);
#pragma once

#include "qv/src/lib/base.h"

#define ELF_BUILD_ID_MAX_BYTES 32u

// Walks the notes of area (name size, descriptor size and type, u32 little-endian each, then the
// name and the descriptor, each padded to 4 bytes) and finds the first note of type 3 named "GNU"
// (name size 4) with a descriptor of 1 to 32 bytes. 1 and the descriptor's offset in area and its
// length; 0 when there is none, when area is shorter than 12 bytes, or when a note runs past it.
b32 elf_note_find_build_id(const u8* area, u64 size, u64* out_offset, u32* out_length);
