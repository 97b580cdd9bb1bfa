// Executable identities: the build identity of an executable image (the ELF
// GNU build id, the Mach-O UUID, also of each architecture of a fat Mach-O
// file, and the PE CodeView GUID and age), and its lower-case hexadecimal text
// form, in which symbol uploads and file names name it.
//
//   ExecutableIdentity ids[4];
//   u32 n = symbols_read_identity(bytes, size, ids, 4);
//   char text[65];
//   exe_identity_to_hex(&ids[0], text);
//
// Images are outside data: every read is checked against the length given.
// Pure functions; any thread.
#pragma once

#include "qv/src/lib/base.h"

#define EXE_IDENTITY_MACHO_UUID 1u
#define EXE_IDENTITY_ELF_BUILD_ID 2u
#define EXE_IDENTITY_PE_CODEVIEW 3u

struct ExecutableIdentity {
    u8 kind;       // EXE_IDENTITY_*
    u8 id_length;  // 16 for Mach-O, 1 to 32 for ELF, 20 for PE
    u8 id[32];     // UUID; build-id bytes; GUID as stored then the age (u32 little-endian); zero past id_length
    u16 reserved;  // 0
    u32 machine;   // Mach-O CPU type, ELF machine number or PE machine number
};
static_assert(sizeof(ExecutableIdentity) == 40, "ExecutableIdentity layout");

// Identities of an image: one per architecture of a fat Mach-O image (at most count), otherwise
// 1 when the Mach-O, ELF or PE reader (tried in that order) succeeds. 0 for a null image, count
// 0 or an image of 8 bytes or fewer.
u32 symbols_read_identity(const u8* image, u64 length, ExecutableIdentity* out, u32 count);
// Fat Mach-O (0xCAFEBABE, 64-bit table 0xCAFEBABF): the UUIDs of the architectures whose slices
// lie inside the image, at most count; the number found.
u32 symbols_read_macho_fat(const u8* image, u64 length, ExecutableIdentity* out, u32 count);
// Thin Mach-O (0xFEEDFACE, 0xFEEDFACF little-endian): its LC_UUID.
b32 symbols_read_macho_uuid(const u8* image, u64 length, ExecutableIdentity* out);
// Little-endian ELF: the GNU build-id note from the note sections, else the note segments.
b32 symbols_read_elf_build_id(const u8* image, u64 length, ExecutableIdentity* out);
// The GNU build-id note of the note area at offset (size bytes) of the image.
b32 symbols_read_elf_notes(const u8* image, u64 length, u64 offset, u64 size, u32 machine, ExecutableIdentity* out);
// PE32 or PE32+: the first CodeView ("RSDS") debug entry of the section holding the debug directory.
b32 symbols_read_pe_codeview(const u8* image, u64 length, ExecutableIdentity* out);

// Writes two hex digits per identity byte (at most 32 bytes) and a terminating
// zero into `text`, which holds at least 65 bytes. Returns the digits written.
u64 exe_identity_to_hex(const ExecutableIdentity* identity, char* text);
