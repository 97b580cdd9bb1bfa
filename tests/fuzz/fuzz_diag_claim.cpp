// Telemetry and crash spool claims over arbitrary names: the first 8 bytes give the time now, the
// rest a file name in a private spool folder, created before the stale-claim release runs over it.
// Properties besides memory safety: a name is a claim exactly when it holds ".claim-"; a released
// claim leaves its file under the name before the mark; any other file stays where it is; a claim
// name made for a path parses back to its time.
#include <string.h>

#include <filesystem>
#include <string>

#include "qv/src/lib/diag/diag_common.h"
#include "qv/src/os/os_file.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 8 || size > 200) return 0;
    u64 now;
    memcpy(&now, data, 8);
    std::string name((const char*)data + 8, size - 8);
    if (name.find('\0') != std::string::npos) return 0;
    // Only plain names inside the folder.
    for (char& c : name)
        if (c == '/') c = '_';
    if (name.empty() || name == "." || name == "..") return 0;
    const std::string path = std::string(fuzz_temp_folder()) + "/" + name;
    const b32 claim = diag_claim_mark(path.c_str()) != 0xFFFFFFFFu;
    FUZZ_CHECK(claim == (path.find(DIAG_CLAIM_MARK) != std::string::npos));
    if (!claim) FUZZ_CHECK(diag_claim_time(path.c_str()) == 0);
    if (os_write_file(path.c_str(), "x", 1)) {
        FUZZ_CHECK(diag_release_stale_claim(path.c_str(), now) == claim);
        const std::string base = claim ? path.substr(0, path.find(DIAG_CLAIM_MARK)) : path;
        const b32 moved = claim && !os_file_exists(path.c_str());
        if (moved) FUZZ_CHECK(os_file_exists(base.c_str()));
        if (!claim) FUZZ_CHECK(os_file_exists(path.c_str()));
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::remove(base, ec);
    }
    char made[256];
    const u32 n = diag_claim_name(made, sizeof made, "spool/report.bin", now % 10000000000000ull, 13);
    FUZZ_CHECK(n < sizeof made && diag_claim_time(made) == now % 10000000000000ull);
    fuzz_end_input();
    return 0;
}
