#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "qv/src/lib/formats/exe_identity.h"

// Record as the identity readers fill it: kind, length, 32 identity bytes, reserved, machine.
struct IdentityBytes {
    u8 bytes[40];
};

TEST(ExeIdentity, HexText) {
    struct Case {
        u8 length;
        std::string expect;
    } cases[] = {
        {0, ""},
        {2, "0aff"},
        {20, "0aff0102030405060708090a0b0c0d0e0f101112"},
        {32, "0aff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e"},
        {40, "0aff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e"},  // cut at 32
    };
    for (const Case& c : cases) {
        IdentityBytes id;
        memset(&id, 0xEE, sizeof(id));
        id.bytes[0] = 2;
        id.bytes[1] = c.length;
        id.bytes[2] = 0x0A;
        id.bytes[3] = 0xFF;
        for (int i = 2; i < 32; i++) {
            id.bytes[2 + i] = (u8)(i - 1);
        }
        char text[66];
        memset(text, 'x', sizeof(text));
        const u64 n = exe_identity_to_hex((const ExecutableIdentity*)&id, text);
        EXPECT_EQ(n, c.expect.size()) << (int)c.length;
        EXPECT_EQ(std::string(text), c.expect);
        EXPECT_EQ(text[65], 'x');
    }
}

// ---------------------------------------------------------------------------
// Identity readers, over small images built here

#include <elf.h>

#include <vector>

#include "tests/support/own_build_id.h"
#include "tests/support/test_files.h"

namespace {

struct Image {
    std::vector<u8> b;
    explicit Image(size_t n) : b(n, 0) {}
    void le(size_t at, u64 v, int n) {
        for (int i = 0; i < n; i++) b[at + i] = (u8)(v >> (8 * i));
    }
    void be(size_t at, u64 v, int n) {
        for (int i = 0; i < n; i++) b[at + i] = (u8)(v >> (8 * (n - 1 - i)));
    }
    void put(size_t at, const void* p, size_t n) { memcpy(&b[at], p, n); }
};

// A GNU build-id note with a descriptor of n bytes 1, 2, 3 ...; after an unrelated note.
std::vector<u8> build_id_notes(u32 n) {
    std::vector<u8> notes;
    auto push32 = [&](u32 v) {
        for (int i = 0; i < 4; i++) notes.push_back((u8)(v >> (8 * i)));
    };
    push32(4);
    push32(4);
    push32(1);  // an ABI-tag-like note first
    for (char c : {'G', 'N', 'U', '\0'}) notes.push_back((u8)c);
    push32(0);
    push32(4);
    push32(n);
    push32(3);
    for (char c : {'G', 'N', 'U', '\0'}) notes.push_back((u8)c);
    for (u32 i = 0; i < n; i++) notes.push_back((u8)(i + 1));
    while (notes.size() % 4) notes.push_back(0);
    return notes;
}

// An ELF image whose only note is reachable through a section header (sections) or a program
// header (segments).
Image elf(bool wide, bool sections, u32 id_length) {
    const std::vector<u8> notes = build_id_notes(id_length);
    Image im(512);
    im.put(0, "\x7f" "ELF", 4);
    im.b[4] = wide ? 2 : 1;
    im.b[5] = 1;
    im.le(18, 62, 2);  // machine
    const size_t note_at = 256;
    im.put(note_at, notes.data(), notes.size());
    // Where each layout keeps the table and an entry's fields: [64-bit][sections].
    struct Layout {
        size_t table_field, entsize_field, count_field, entsize, type_at, type, offset_at, size_at;
        int width;
    };
    static const Layout layouts[2][2] = {
        {{28, 42, 44, 32, 0, 4, 4, 16, 4}, {32, 46, 48, 40, 4, 7, 16, 20, 4}},
        {{32, 54, 56, 56, 0, 4, 8, 32, 8}, {40, 58, 60, 64, 4, 7, 24, 32, 8}},
    };
    const Layout& l = layouts[wide][sections];
    const size_t table = 128;
    const size_t entry = sections ? table + l.entsize : table;  // sections: the note is the second
    im.le(l.table_field, table, l.width);
    im.le(l.entsize_field, l.entsize, 2);
    im.le(l.count_field, sections ? 2 : 1, 2);
    im.le(entry + l.type_at, l.type, 4);
    im.le(entry + l.offset_at, note_at, l.width);
    im.le(entry + l.size_at, notes.size(), l.width);
    return im;
}

// A thin 64-bit Mach-O image with one segment command, then LC_UUID of bytes first, first+1 ...
Image macho(u8 first) {
    Image im(128);
    im.le(0, 0xFEEDFACF, 4);
    im.le(4, 0x0100000C, 4);  // arm64
    im.le(16, 2, 4);
    im.le(32, 0x19, 4);
    im.le(36, 16, 4);
    im.le(48, 27, 4);
    im.le(52, 24, 4);
    for (int i = 0; i < 16; i++) im.b[56 + i] = (u8)(first + i);
    return im;
}

Image fat(u32 archs, u32 listed) {
    const Image a = macho(0x10), b = macho(0x40);
    Image im(8 + 20 * listed + 256);
    im.be(0, 0xCAFEBABE, 4);
    im.be(4, archs, 4);
    const size_t at_a = 8 + 20 * listed, at_b = at_a + 128;
    im.b.resize(at_b + 128);
    im.put(at_a, a.b.data(), 128);
    im.put(at_b, b.b.data(), 128);
    for (u32 i = 0; i < listed && i < 2; i++) {
        im.be(8 + 20 * i + 8, i == 0 ? at_a : at_b, 4);
        im.be(8 + 20 * i + 12, 128, 4);
    }
    return im;
}

Image pe(bool plus) {
    Image im(1024);
    im.put(0, "MZ", 2);
    const size_t p = 64;
    im.le(60, p, 4);
    im.put(p, "PE\0\0", 4);
    im.le(p + 4, plus ? 0x8664 : 0x14c, 2);
    im.le(p + 6, 1, 2);  // one section
    const size_t optional = plus ? 240 : 224;
    im.le(p + 20, optional, 2);
    im.le(p + 24, plus ? 0x20B : 0x10B, 2);
    im.le(p + (plus ? 184 : 168), 0x2010, 4);  // debug directory address
    im.le(p + (plus ? 188 : 172), 56, 4);      // two entries
    const size_t section = p + 24 + optional;
    im.le(section + 8, 0x100, 4);   // virtual size
    im.le(section + 12, 0x2000, 4); // virtual address
    im.le(section + 16, 0x200, 4);  // raw size
    im.le(section + 20, 0x200, 4);  // raw offset
    const size_t directory = 0x200 + 0x10;
    im.le(directory + 12, 13, 4);  // not CodeView
    im.le(directory + 28 + 12, 2, 4);
    im.le(directory + 28 + 16, 40, 4);
    im.le(directory + 28 + 24, 0x300, 4);
    im.put(0x300, "RSDS", 4);
    for (int i = 0; i < 16; i++) im.b[0x304 + i] = (u8)(0xA0 + i);
    im.le(0x314, 7, 4);  // age
    return im;
}

std::string hex(const ExecutableIdentity& id) {
    char text[65];
    exe_identity_to_hex(&id, text);
    return text;
}

}  // namespace

TEST(ExeIdentity, ElfBuildIdFromSectionsOrSegments) {
    for (bool wide : {true, false}) {
        for (bool sections : {true, false}) {
            const Image im = elf(wide, sections, 20);
            ExecutableIdentity id[2];
            ASSERT_EQ(symbols_read_identity(im.b.data(), im.b.size(), id, 2), 1u) << wide << sections;
            EXPECT_EQ(id[0].kind, EXE_IDENTITY_ELF_BUILD_ID);
            EXPECT_EQ(id[0].id_length, 20u);
            EXPECT_EQ(id[0].machine, 62u);
            EXPECT_EQ(hex(id[0]), "0102030405060708090a0b0c0d0e0f1011121314");
            EXPECT_EQ(id[0].id[20], 0);
        }
    }
    ExecutableIdentity id;
    Image big_endian = elf(true, true, 20);
    big_endian.b[5] = 2;
    EXPECT_FALSE(symbols_read_elf_build_id(big_endian.b.data(), big_endian.b.size(), &id));
    // A note that runs past the image, and a descriptor over 32 bytes, give nothing.
    Image cut = elf(true, true, 20);
    EXPECT_FALSE(symbols_read_elf_build_id(cut.b.data(), 270, &id));
    Image long_id = elf(true, false, 33);
    EXPECT_FALSE(symbols_read_elf_build_id(long_id.b.data(), long_id.b.size(), &id));
    EXPECT_FALSE(symbols_read_elf_notes(cut.b.data(), cut.b.size(), 500, 100, 62, &id));
}

TEST(ExeIdentity, MachOThinAndFat) {
    const Image thin = macho(0x10);
    ExecutableIdentity id[4];
    ASSERT_EQ(symbols_read_identity(thin.b.data(), thin.b.size(), id, 4), 1u);
    EXPECT_EQ(id[0].kind, EXE_IDENTITY_MACHO_UUID);
    EXPECT_EQ(id[0].id_length, 16u);
    EXPECT_EQ(id[0].machine, 0x0100000Cu);
    EXPECT_EQ(hex(id[0]), "101112131415161718191a1b1c1d1e1f");

    const Image two = fat(2, 2);
    EXPECT_EQ(symbols_read_identity(two.b.data(), two.b.size(), id, 4), 2u);
    EXPECT_EQ(hex(id[1]), "404142434445464748494a4b4c4d4e4f");
    EXPECT_EQ(symbols_read_identity(two.b.data(), two.b.size(), id, 1), 1u);
    // The class-file magic with a count of 52 is not a fat image.
    const Image java = fat(52, 2);
    EXPECT_EQ(symbols_read_identity(java.b.data(), java.b.size(), id, 4), 0u);
    // A slice past the end is skipped.
    Image past = fat(2, 2);
    past.be(8 + 20 + 12, 4096, 4);
    EXPECT_EQ(symbols_read_macho_fat(past.b.data(), past.b.size(), id, 4), 1u);
}

TEST(ExeIdentity, PeCodeView) {
    for (bool plus : {true, false}) {
        const Image im = pe(plus);
        ExecutableIdentity id;
        ASSERT_EQ(symbols_read_identity(im.b.data(), im.b.size(), &id, 1), 1u) << plus;
        EXPECT_EQ(id.kind, EXE_IDENTITY_PE_CODEVIEW);
        EXPECT_EQ(id.id_length, 20u);
        EXPECT_EQ(id.machine, plus ? 0x8664u : 0x14cu);
        EXPECT_EQ(hex(id), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf07000000");
    }
    ExecutableIdentity id;
    Image cut = pe(true);
    EXPECT_FALSE(symbols_read_pe_codeview(cut.b.data(), 0x310, &id));  // the record runs past the end
    Image tiny = pe(true);
    tiny.le(64 + 20, 100, 2);  // optional header too small for the data directories
    EXPECT_FALSE(symbols_read_pe_codeview(tiny.b.data(), tiny.b.size(), &id));
    u8 nine[9] = {'M', 'Z'};
    EXPECT_EQ(symbols_read_identity(nine, 8, &id, 1), 0u);
    EXPECT_EQ(symbols_read_identity(nullptr, 100, &id, 1), 0u);
    EXPECT_EQ(symbols_read_identity(nine, 9, &id, 0), 0u);
}

// The build id read from our own executable's file matches the note the loader mapped.
TEST(ExeIdentity, OwnExecutable) {
    const std::vector<u8> file = test_read_bytes("/proc/self/exe");
    ASSERT_FALSE(file.empty());
    ExecutableIdentity id;
    ASSERT_EQ(symbols_read_identity(file.data(), file.size(), &id, 1), 1u);
    EXPECT_EQ(id.kind, EXE_IDENTITY_ELF_BUILD_ID);
    EXPECT_EQ(id.machine, (u32)EM_X86_64);

    const std::string mapped = test_own_build_id_hex();
    ASSERT_FALSE(mapped.empty());
    EXPECT_EQ(hex(id), mapped);
}
