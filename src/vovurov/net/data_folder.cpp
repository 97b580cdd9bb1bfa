/*
 * Wraps the engine's directory lock and its clean-up of temporaries so that a lock not had costs
 * at most one warning, and its -1 can go straight to the unlock.
 */
#include "src/vovurov/net/data_folder.h"

#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"

// Main lane only, as every caller.
static b32 g_data_folder_lock_said;

i32 data_folder_lock(const char* dir) {
    if (!dir || !dir[0]) return -1;
    const i32 lock = os_directory_lock(dir, DATA_FOLDER_LOCK_WAIT_MS);
    // One flag serves every folder, so after the first warning a failure on a different folder is
    // silent too.
    if (lock < 0 && !g_data_folder_lock_said) {
        g_data_folder_lock_said = 1;
        QV_WARN("vovurov", DATA_FOLDER_MSG_LOCK_GIVEN_UP, dir);
    }
    return lock;
}

i32 data_folder_lock_own() {
    char dir[1024];
    const u32 dn = os_app_data_dir(nullptr, dir, sizeof dir);
    // A zero length means there is no folder, and dir is then not read.
    return dn ? data_folder_lock(dir) : -1;
}

void data_folder_unlock(i32 handle) {
    if (handle >= 0) os_directory_unlock(handle);
}

void data_folder_forget_said() { g_data_folder_lock_said = 0; }

u32 data_folder_tidy(const char* dir, const char* message) {
    const u32 removed = dir ? os_remove_stale_temporaries(dir) : 0;
    if (removed) QV_WARN("vovurov", message, removed, dir);
    return removed;
}
