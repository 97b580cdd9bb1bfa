/*
 * Finds a build identity in raw Mach-O, ELF or PE bytes and renders it as hex. The entry point
 * sends the two fat magics to the fat reader, which runs the thin Mach-O reader on each slice;
 * other images go through the thin readers until one accepts. Offsets taken from the image are
 * widened to u64 and tested with fits before the bytes behind them are read, so a new read needs
 * its own test first. A record is written only on success, through identity_set, so a reader that
 * returns 0 leaves its output untouched.
 */
#include "qv/src/lib/formats/exe_identity.h"

#include <string.h>

#include "qv/src/lib/elf_note.h"
#include "qv/src/lib/text_encoding.h"

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: bytes 34 12
// give 0x1234.
static u16 le16(const u8* p) { return (u16)(p[0] | p[1] << 8); }
static u32 le32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static u64 le64(const u8* p) { return (u64)le32(p) | (u64)le32(p + 4) << 32; }
static u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | (u32)p[3]; }
static u64 be64(const u8* p) { return (u64)be32(p) << 32 | be32(p + 4); }

// 1 when [offset, offset + size) lies inside length, without overflow.
static b32 fits(u64 offset, u64 size, u64 length) { return offset <= length && size <= length - offset; }

// length must not exceed 32, the size of id, since nothing here clamps it. Zeroing the whole
// record first keeps the bytes past id_length and the reserved field at 0.
static void identity_set(ExecutableIdentity* out, u8 kind, const u8* id, u32 length, u32 machine) {
    memset(out, 0, sizeof *out);
    out->kind = kind;
    out->id_length = (u8)length;
    memcpy(out->id, id, length);
    out->machine = machine;
}

u32 symbols_read_identity(const u8* image, u64 length, ExecutableIdentity* out, u32 count) {
    if (!image || !out || count == 0 || length <= 8) return 0;
    // The fat header is stored big-endian, unlike the thin headers, which are read with le32.
    const u32 magic = be32(image);
    if (magic == 0xCAFEBABEu || magic == 0xCAFEBABFu) return symbols_read_macho_fat(image, length, out, count);
    if (symbols_read_macho_uuid(image, length, out)) return 1;
    if (symbols_read_elf_build_id(image, length, out)) return 1;
    if (symbols_read_pe_codeview(image, length, out)) return 1;
    return 0;
}

u32 symbols_read_macho_fat(const u8* image, u64 length, ExecutableIdentity* out, u32 count) {
    if (!image || !out || length < 8) return 0;
    const u32 magic = be32(image);
    if (magic != 0xCAFEBABEu && magic != 0xCAFEBABFu) return 0;
    const b32 wide = magic == 0xCAFEBABFu;
    const u32 arch_count = be32(image + 4);
    const u64 entry = wide ? 32 : 20;
    // The cap of 32 also turns away Java class files, which share the magic 0xCAFEBABE: their
    // version in these four bytes is at least 45. Two 20-byte entries need 8 + 40 = 48 bytes.
    if (arch_count < 1 || arch_count > 32 || !fits(8, arch_count * entry, length)) return 0;
    u32 found = 0;
    for (u32 i = 0; i < arch_count && found < count; i++) {
        const u8* e = image + 8 + i * entry;
        const u64 offset = wide ? be64(e + 8) : be32(e + 8);
        const u64 size = wide ? be64(e + 16) : be32(e + 12);
        if (!fits(offset, size, length)) continue;
        // found moves only on success, so a slice without a UUID leaves no gap in out. Load
        // commands are counted from the slice's start, hence the shifted pointer and the slice's
        // own size.
        if (symbols_read_macho_uuid(image + offset, size, &out[found])) found++;
    }
    return found;
}

b32 symbols_read_macho_uuid(const u8* image, u64 length, ExecutableIdentity* out) {
    // 28 bytes is the 32-bit header. A 64-bit image of 28 to 31 bytes passes too, but the walk
    // then starts at 32 and fits ends it at once.
    if (!image || !out || length <= 27) return 0;
    const u32 magic = le32(image);
    u64 at;
    if (magic == 0xFEEDFACEu) {
        at = 28;
    } else if (magic == 0xFEEDFACFu) {
        at = 32;
    } else {
        return 0;
    }
    const u32 commands = le32(image + 16);
    for (u32 i = 0; i < commands && fits(at, 8, length); i++) {
        const u32 command = le32(image + at);
        const u32 size = le32(image + at + 4);
        // A command includes its own 8-byte header. A size of 0 would leave at in place and repeat
        // the same command up to the count the file claims.
        if (size < 8) return 0;
        if (command == 27 && size >= 24 && fits(at, 24, length)) {
            identity_set(out, EXE_IDENTITY_MACHO_UUID, image + at + 8, 16, le32(image + 4));
            return 1;
        }
        at += size;
    }
    return 0;
}

b32 symbols_read_elf_notes(const u8* image, u64 length, u64 offset, u64 size, u32 machine, ExecutableIdentity* out) {
    if (!image || !out || size < 12 || !fits(offset, size, length)) return 0;
    u64 at;
    u32 id_length;
    if (!elf_note_find_build_id(image + offset, size, &at, &id_length)) return 0;
    // at is relative to the note area, so offset is added back to reach the id in the image.
    identity_set(out, EXE_IDENTITY_ELF_BUILD_ID, image + offset + at, id_length, machine);
    return 1;
}

// One header table of an ELF image (sections or program headers) and where its entries keep the
// fields the note search reads, for the 64-bit and the 32-bit layout.
struct ElfNoteTable {
    u32 table_at[2];  // offset of the table's file offset in the ELF header (64-bit, 32-bit)
    u32 entsize_at[2];
    u32 count_at[2];
    u32 entry_size[2];
    u32 type_at;
    u32 note_type;  // 7 note section, 4 note segment
    u32 offset_at[2];
    u32 size_at[2];
};

// Index 0 of each pair is the 64-bit layout, index 1 the 32-bit one; type_at is the same in both.
// Sections come first because the search stops at its first hit.
static const ElfNoteTable ELF_NOTE_TABLES[2] = {
    {{40, 32}, {58, 46}, {60, 48}, {64, 40}, 4, 7, {24, 16}, {32, 20}},  // section headers
    {{32, 28}, {54, 42}, {56, 44}, {56, 32}, 0, 4, {8, 4}, {32, 16}},    // program headers
};

b32 symbols_read_elf_build_id(const u8* image, u64 length, ExecutableIdentity* out) {
    // 64 bytes is the 64-bit ELF header, so the fixed header reads below, the last ending at byte
    // 62, stay inside the image.
    if (!image || !out || length < 64) return 0;
    if (memcmp(image, "\x7f" "ELF", 4) != 0 || image[5] != 1) return 0;
    const u32 w = image[4] == 2 ? 0 : 1;  // layout index: 0 64-bit, 1 32-bit
    const u32 machine = le16(image + 18);
    for (const ElfNoteTable& t : ELF_NOTE_TABLES) {
        const u64 table = w == 0 ? le64(image + t.table_at[0]) : le32(image + t.table_at[1]);
        const u32 entsize = le16(image + t.entsize_at[w]);
        const u32 count = le16(image + t.count_at[w]);
        for (u32 i = 0; i < count; i++) {
            const u64 at = table + (u64)i * entsize;
            // A bad entry ends this table only; the program headers are still tried after the
            // sections. An entsize above the known entry size is accepted and used as the stride.
            if (entsize < t.entry_size[w] || !fits(at, t.entry_size[w], length)) break;
            const u8* h = image + at;
            if (le32(h + t.type_at) != t.note_type) continue;
            const u64 offset = w == 0 ? le64(h + t.offset_at[0]) : le32(h + t.offset_at[1]);
            const u64 size = w == 0 ? le64(h + t.size_at[0]) : le32(h + t.size_at[1]);
            if (symbols_read_elf_notes(image, length, offset, size, machine, out)) return 1;
        }
    }
    return 0;
}

b32 symbols_read_pe_codeview(const u8* image, u64 length, ExecutableIdentity* out) {
    if (!image || !out || length < 64 || image[0] != 'M' || image[1] != 'Z') return 0;
    const u64 pe = le32(image + 60);
    if (!fits(pe, 24, length) || memcmp(image + pe, "PE\0\0", 4) != 0) return 0;
    const u32 optional_size = le16(image + pe + 20);
    if (optional_size < 2 || !fits(pe + 24, optional_size, length)) return 0;
    const b32 plus = le16(image + pe + 24) == 0x20B;
    const u64 sections = pe + 24 + optional_size;
    if (sections < pe + (plus ? 192 : 176)) return 0;
    // The debug directory is data directory 6, 8 bytes each: 24 + 112 + 6 * 8 = 184 for PE32+, 24
    // + 96 + 48 = 168 for PE32. The test above demands that the optional header reach its end, 192
    // or 176.
    const u64 directory_at = pe + (plus ? 184 : 168);
    if (!fits(directory_at, 8, length)) return 0;
    const u32 debug_rva = le32(image + directory_at);
    const u32 debug_size = le32(image + directory_at + 4);
    const u32 section_count = le16(image + pe + 6);
    for (u32 i = 0; i < section_count; i++) {
        const u64 at = sections + (u64)i * 40;
        if (!fits(at, 40, length)) return 0;
        const u8* s = image + at;
        const u32 virtual_size = le32(s + 8);
        const u32 virtual_address = le32(s + 12);
        const u32 raw_size = le32(s + 16);
        const u32 raw_offset = le32(s + 20);
        const u64 span = virtual_size > raw_size ? virtual_size : raw_size;
        if (debug_rva < virtual_address || debug_rva >= (u64)virtual_address + span) continue;
        // Maps the address to a file offset: with the section at 0x3000 stored at 0x1200, address
        // 0x3010 is read at 0x1210.
        const u64 directory = (u64)raw_offset + (debug_rva - virtual_address);
        for (u64 e = 0; e + 28 <= debug_size; e += 28) {
            if (!fits(directory + e, 28, length)) break;
            const u8* entry = image + directory + e;
            const u32 type = le32(entry + 12);
            const u32 data_size = le32(entry + 16);
            const u64 data_at = le32(entry + 24);
            // 24 bytes are the "RSDS" tag, the 16-byte GUID and the 4-byte age. data_at is already
            // a file offset and needs no section mapping.
            if (type != 2 || data_size < 24 || !fits(data_at, 24, length)) continue;
            if (memcmp(image + data_at, "RSDS", 4) != 0) continue;
            identity_set(out, EXE_IDENTITY_PE_CODEVIEW, image + data_at + 4, 20, le16(image + pe + 4));
            return 1;
        }
        return 0;  // only the first section holding the directory is examined
    }
    return 0;
}

u64 exe_identity_to_hex(const ExecutableIdentity* identity, char* text) {
    u32 count = identity->id_length;
    // id_length is a byte and could hold up to 255, while id has 32 bytes and text room for 64
    // digits and the zero.
    if (count > 32) {
        count = 32;
    }
    hex_encode_lower(identity->id, count, text);
    return 2 * (u64)count;
}
