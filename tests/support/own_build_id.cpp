/*
 * Walks the loader's mapped objects with a callback that passes over named ones, scans the main
 * program's PT_NOTE segments and appends the id's hex to the caller's string.
 */
#include "tests/support/own_build_id.h"

#include <elf.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

static int find_main_program_note(dl_phdr_info* info, size_t, void* user) {
    if (info->dlpi_name && info->dlpi_name[0]) return 0;  // the main program has no name
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const unsigned char* p = (const unsigned char*)(info->dlpi_addr + ph.p_vaddr);
        for (size_t at = 0; at + 12 <= ph.p_memsz;) {
            unsigned namesz, descsz, type;
            memcpy(&namesz, p + at, 4);
            memcpy(&descsz, p + at + 4, 4);
            memcpy(&type, p + at + 8, 4);
            // The name is padded to 4 bytes: namesz 4 puts the descriptor at at + 16, namesz 5 at
            // at + 20.
            const size_t desc = at + 12 + ((namesz + 3) & ~3u);
            if (type == NT_GNU_BUILD_ID && namesz == 4 && memcmp(p + at + 12, "GNU", 4) == 0) {
                char two[3];
                for (unsigned k = 0; k < descsz; k++) {
                    snprintf(two, sizeof two, "%02x", p[desc + k]);
                    *(std::string*)user += two;
                }
                return 1;
            }
            at = desc + ((descsz + 3) & ~3u);
        }
    }
    // Nonzero ends the walk, so no library's id stands in when the program has none.
    return 1;
}

std::string test_own_build_id_hex() {
    std::string hex;
    dl_iterate_phdr(find_main_program_note, &hex);
    return hex;
}
