// The list of files dropped on the window, over arbitrary bytes: each line is one entry, its first
// byte the entry's kind (bit 0 a folder; the other bits its size in 4 KiB steps, all of them set
// for a file of 4 GiB) and the rest its path, as the window's drop target hands them over. The
// list goes through the user-files queue (with sizes, so nothing is looked up on disk) and the
// batch taken from it begins a run-time model import, which sorts the files out and is then
// called off before it reads any of them. Properties besides memory safety: the batch holds the
// entries in order, each path with '/' separators and its name the path's last component; the
// import either fails at once with one of its messages or waits to read exactly one model file
// among files that fit its limits; its batch goes back to the queue either way.
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/import/model_import.h"
#include "qv/src/os/os_user_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

AssetSystem* stand_in_assets() {
    // Beginning an import only counts it; nothing here loads or registers an asset.
    static AssetSystem* assets = (AssetSystem*)calloc(1, sizeof(AssetSystem));
    return assets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    static const bool ready = [] {
        os_user_files_init();
        return true;
    }();
    (void)ready;
    if (size > 64 * 1024) return 0;
    std::vector<std::string> paths;
    std::vector<i32> dirs;
    std::vector<u64> sizes;
    size_t at = 0;
    while (at < size && paths.size() < 256) {
        const u8* nl = (const u8*)memchr(data + at, '\n', size - at);
        const size_t end = nl ? (size_t)(nl - data) : size;
        if (end > at) {
            const u8 kind = data[at];
            std::string path((const char*)data + at + 1, end - at - 1);
            path = path.substr(0, path.find('\0'));
            dirs.push_back(kind & 1);
            sizes.push_back((kind >> 1) == 0x7F ? (4ull << 30) : (u64)(kind >> 1) * 4096u);
            paths.push_back(path);
        }
        at = end + 1;
    }
    std::vector<const char*> raw;
    for (const std::string& p : paths) raw.push_back(p.c_str());

    const u32 id = os_user_files_push(OS_USER_FILES_SOURCE_DROP, 1.0f, 2.0f, raw.data(), dirs.data(), sizes.data(),
                                      (u32)raw.size());
    OsUserFilesBatch batch;
    const b32 polled = os_user_files_poll(&batch);
    FUZZ_CHECK(polled == (id != 0));
    if (!polled) {
        fuzz_end_input();
        return 0;
    }
    FUZZ_CHECK(batch.id == id && batch.source == OS_USER_FILES_SOURCE_DROP && batch.count <= raw.size());
    u32 models = 0, files = 0;
    for (u32 i = 0; i < batch.count; i++) {
        const OsUserFile& f = batch.files[i];
        FUZZ_CHECK(f.path && f.name && !strchr(f.path, '\\'));
        FUZZ_CHECK(f.name >= f.path && f.name <= f.path + strlen(f.path) && !strchr(f.name, '/'));
        FUZZ_CHECK(f.name == f.path || f.name[-1] == '/');
        if (!f.is_directory) {
            files++;
            models += model_import_is_model_file(f.name);
        }
    }

    ModelImportDesc d = {};
    d.assets = stand_in_assets();
    d.files = batch.files;
    d.file_count = batch.count;
    d.batch_id = batch.id;
    ModelImport* job = model_import_begin(&d);
    FUZZ_CHECK(job);
    const ModelImportState state = model_import_state(job);
    if (state == MODEL_IMPORT_FAILED) {
        const char* error = model_import_error(job);
        FUZZ_CHECK(error && error[0]);
    } else {
        FUZZ_CHECK(state == MODEL_IMPORT_READING && models == 1 && files >= 1);
        FUZZ_CHECK(model_import_is_model_file(model_import_model_file_name(job)));
    }
    model_import_cancel(job);
    model_import_destroy(job);
    // The batch went back: the slot is free again and nothing else is queued.
    FUZZ_CHECK(!os_user_files_poll(&batch));
    fuzz_end_input();
    return 0;
}
