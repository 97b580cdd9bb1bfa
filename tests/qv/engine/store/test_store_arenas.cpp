// The arenas of the store's fetches and jobs, the self-update and the download mint are named by
// their owner in words ("owner: what", as every other arena is), which the memory audit and the
// out-of-memory assertion show.
#include <gtest/gtest.h>
#include <regex.h>
#include <string.h>

#include <string>

#include "qv/src/engine/store/download_mint.h"
#include "qv/src/engine/store/engine_store.h"
#include "qv/src/engine/store/self_update.h"
#include "qv/src/lib/mem_audit.h"
#include "tests/qv/engine/store/store_test_util.h"

namespace {

// The label of the audit's newest row registered from a source file whose name ends in `file`.
std::string label_from(const char* file) {
    const MemAuditSnapshot* s = mem_audit_snapshot();
    std::string label = "(no row)";
    const size_t n = strlen(file);
    for (u32 i = 0; i < s->count; ++i) {
        const char* f = s->rows[i].file;
        if (!f || strlen(f) < n || strcmp(f + strlen(f) - n, file) != 0) continue;
        label = s->rows[i].label ? s->rows[i].label : "(unnamed)";
    }
    return label;
}

bool owner_named(const std::string& label) {
    regex_t re;
    regcomp(&re, "^[a-z][a-z -]*: [a-z]", REG_EXTENDED | REG_NOSUB);
    const bool ok = regexec(&re, label.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return ok;
}

using StoreArenas = StoreTest;

TEST_F(StoreArenas, EveryOwnerNamesItsArena) {
    const char* dead = "http://127.0.0.1:9/none";
    const u8 key[32] = {};
    StoreCatalogFetch* catalog = engine_store_catalog_fetch_start(dead, dead, key, nullptr);
    const std::string catalog_label = label_from("engine_store_catalog.cpp");
    engine_store_catalog_fetch_destroy(catalog);
    StorePreviewFetch* preview = engine_store_preview_fetch_start(dead, "", 0, "/nonexistent/preview");
    const std::string preview_label = label_from("engine_store_catalog.cpp");
    engine_store_preview_fetch_destroy(preview);
    StoreJob* job = engine_store_job_create("/nonexistent", dead, nullptr, 0, "v1", 0, 0);
    const std::string job_label = label_from("engine_store_job.cpp");
    engine_store_job_destroy(job);
    DownloadMint* mint = download_mint_component(dead, "", "machine", "1.0", "core", "linux", "");
    const std::string mint_label = label_from("download_mint.cpp");
    download_mint_destroy(mint);
    SelfUpdateConfig config = {};
    config.catalog_url = dead;
    config.policy_url = dead;
    config.product = "p";
    config.platform = "linux";
    config.current_version = "1.0";
    SelfUpdateCheck* check = self_update_check_start(&config);
    const std::string check_label = label_from("self_update.cpp");
    self_update_check_destroy(check);
    for (const std::string& label : {catalog_label, preview_label, job_label, mint_label, check_label})
        EXPECT_TRUE(owner_named(label)) << label;
}

}  // namespace
