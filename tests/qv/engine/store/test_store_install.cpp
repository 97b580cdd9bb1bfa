// Component add and merge, component removal by receipt, install removal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv/src/os/os_file.h"
#include "tests/qv/engine/store/store_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/store_stand_in.h"

// Passed to posix_spawn in RemovingAnInstall, so the child runs with this process's environment.
extern char** environ;

namespace {

using StoreInstall = StoreTest;

// Holds a file open for the scope: the store must see it in use.
struct HeldOpen {
    // O_CLOEXEC keeps the descriptor out of child processes, so the file stops being held when the
    // scope ends. A failed open leaves -1, which the destructor skips.
    explicit HeldOpen(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~HeldOpen() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

}  // namespace

TEST_F(StoreInstall, AddingComponentsMergesFilesThenReceipts) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-add");
    const std::string install = store_make_install(root, "1.4", "1.4");
    // "bin/a" is not in the pack and must survive, while "bin/t2" is and must be overwritten: a
    // merge adds to the install and does not replace its folders.
    store_write(install + "/bin/a", "kept");
    store_write(install + "/bin/t2", "replaced");
    // Entries sit under a top folder that is dropped on the way in, so "qv-sdk/bin/t2" lands as
    // "bin/t2" in the install. The receipt travels in the pack like any other file.
    const std::string pack = store_zip({{"qv-sdk/components/tools.qvt", store_receipt_doc("tools", {"bin/t2", "top.txt"})},
                                        {"qv-sdk/bin/t2", "new", 0100755},
                                        {"qv-sdk/top.txt", "top"},
                                        {"qv-sdk/empty/", ""}});
    svc.serve("/tools.zip", pack);
    const QvReleaseComponent* comps = store_components(a, {store_component_for("tools", svc.url("/tools.zip"), pack, false)});
    StoreJob* job = engine_store_add_components_start_typed(root.c_str(), "", comps, 1, "1.4", type_table_get("QvSdkManifest"));
    EXPECT_EQ(store_run_job(job), STORE_JOB_DONE);
    engine_store_job_destroy(job);
    EXPECT_EQ(test_read_file(install + "/bin/a"), "kept");
    EXPECT_EQ(test_read_file(install + "/bin/t2"), "new");
    EXPECT_EQ(test_read_file(install + "/top.txt"), "top");
    EXPECT_FALSE(test_path_exists(install + "/empty"));  // an empty staged folder leaves nothing
    EXPECT_FALSE(test_path_exists(root + "/.staging/1.4"));
    StoreComponentEntry rows[4];
    ASSERT_EQ(engine_store_list_components(root.c_str(), "1.4", rows, 4, nullptr), 1u);
    EXPECT_STREQ(rows[0].name, "tools");
    // The size is the sum of the files the receipt lists: "new" and "top" at 3 bytes each make 6.
    // The receipt itself is not counted.
    EXPECT_EQ(rows[0].bytes, 6u);

    // A staged component without its receipt: nothing is merged.
    const std::string bare = store_zip({{"qv-sdk/bin/t3", "3"}});
    svc.serve("/bare.zip", bare);
    TestLogCapture log;
    // The component's name decides which receipt is expected, here "components/bare.qvt" in the
    // staging folder, and the pack does not hold it.
    job = engine_store_add_components_start(root.c_str(), "", store_components(a, {store_component_for("bare", svc.url("/bare.zip"), bare)}), 1, "1.4");
    EXPECT_EQ(store_run_job(job), STORE_JOB_FAILED);
    EXPECT_EQ(engine_store_job_error(job), STORE_JOB_ERROR_OTHER);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"),
              qv_test_msg(ENGINE_STORE_MSG_STAGED_RECEIPT, "bare", root + "/.staging/1.4/components/bare.qvt"));
    // The receipt check comes before the merge, so a pack without one leaves the install as it was
    // even though its files were already staged.
    EXPECT_FALSE(test_path_exists(install + "/bin/t3"));

    // No install to add to: refused before anything is fetched, staging left alone.
    log.clear();
    store_write(root + "/.staging/2.0/keep", "k");
    job = engine_store_add_components_start(root.c_str(), "", store_components(a, {store_component_for("bare", svc.url("/bare.zip"), bare)}), 1, "2.0");
    // One poll is enough, with no wait loop, because the refusal needs no download.
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
    EXPECT_EQ(engine_store_job_error(job), STORE_JOB_ERROR_OTHER);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_ADD_NEEDS_INSTALL, "2.0", root));
    EXPECT_TRUE(test_path_exists(root + "/.staging/2.0/keep"));
    // The single request is the one made by the failed job above; the refused job added none.
    EXPECT_EQ(svc.count("/bare.zip"), 1u);
}

TEST_F(StoreInstall, MergeClashesBetweenFilesAndFolders) {
    const std::string dir = qv_test_make_temp_dir("store-merge");
    store_write(dir + "/src/bin/tool", "file");
    // The file inside makes this a folder that is not empty, so putting the staged file in its
    // place would lose content. The merge must fail instead.
    store_write(dir + "/dst/bin/tool/inside", "a folder stands here");
    store_write(dir + "/src2/plugins/a.so", "plugin");
    store_write(dir + "/dst/plugins", "a file stands here");
    TestLogCapture log;
    EXPECT_FALSE(engine_store_merge_dir((dir + "/src").c_str(), (dir + "/dst").c_str()));
    EXPECT_EQ(log.only(LOG_ERROR, "store"),
              qv_test_msg(ENGINE_STORE_MSG_OVER_DIRECTORY, dir + "/src/bin/tool", dir + "/dst/bin/tool"));
    // only() looks at everything captured so far, so the log is cleared between the clashes.
    log.clear();
    // The reverse clash: a staged folder meets a plain file. The message names just the
    // destination, since that file is what stands in the way.
    EXPECT_FALSE(engine_store_merge_dir((dir + "/src2").c_str(), (dir + "/dst").c_str()));
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_FILE_OCCUPIES, dir + "/dst/plugins"));
    log.clear();
    EXPECT_FALSE(engine_store_merge_file((dir + "/absent").c_str(), (dir + "/dst/x").c_str()));
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_MERGE_FAILED, dir + "/absent", dir + "/dst/x"));
    // Neither "new" nor "new/deep" exists yet, so merging a single file has to create the missing
    // parent folders.
    EXPECT_TRUE(engine_store_merge_file((dir + "/src2/plugins/a.so").c_str(), (dir + "/new/deep/a.so").c_str()));
    EXPECT_EQ(test_read_file(dir + "/new/deep/a.so"), "plugin");
}

TEST_F(StoreInstall, RemovingAComponentByItsReceipt) {
    const std::string root = qv_test_make_temp_dir("store-remove");
    const std::string install = store_make_install(root, "1.4", "1.4");
    store_write(install + "/bin/a.so", "a");
    store_write(install + "/cache/x/y", "c");
    store_write(install + "/keep.txt", "k");
    // The first list holds files and the second holds folders to remove whole. "gone.txt" is not
    // on disk, and a listed file that is already missing must not stop the removal. "cache" goes
    // with everything in it, although "cache/x/y" is listed nowhere.
    store_write(install + "/components/tools.qvt", store_receipt_doc("tools", {"bin/a.so", "gone.txt"}, {"cache"}));
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "tools"), STORE_REMOVE_OK);
    EXPECT_FALSE(test_path_exists(install + "/bin"));  // emptied, so removed
    EXPECT_FALSE(test_path_exists(install + "/cache"));
    EXPECT_FALSE(test_path_exists(install + "/components/tools.qvt"));
    EXPECT_TRUE(test_path_exists(install + "/keep.txt"));
    EXPECT_TRUE(test_path_exists(install + "/components"));  // the install folder's own folders stay unless emptied by files
    // The receipt is what makes a component count as installed, so with it gone a second removal
    // finds nothing.
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "tools"), STORE_REMOVE_NOT_INSTALLED);

    // The root does not exist, which shows that the core component is refused by name before the
    // disk is looked at.
    EXPECT_EQ(engine_store_remove_component("/nowhere", "1.4", "core"), STORE_REMOVE_CORE);
    // A component name or version that contains a path separator is answered as not installed, so
    // it can't lead to a file elsewhere.
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "../x"), STORE_REMOVE_NOT_INSTALLED);
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "a/b", "tools"), STORE_REMOVE_NOT_INSTALLED);
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "9.9", "tools"), STORE_REMOVE_NOT_INSTALLED);

    store_write(install + "/components/empty.qvt", store_receipt_doc("empty", {}));
    // A receipt that lists nothing has its own result, so a caller can tell it from a removal that
    // did some work.
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "empty"), STORE_REMOVE_NO_FILES);

    TestLogCapture log;
    store_write(install + "/components/bad.qvt", "corrupt");
    // The caller gets the same result as for a missing receipt; only the log tells that the file
    // is there but unreadable.
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "bad"), STORE_REMOVE_NOT_INSTALLED);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_CORRUPT_RECEIPT, install + "/components/bad.qvt"));

    // The build tool held open: nothing is touched.
    store_write(install + "/" ENGINE_STORE_BUILD_TOOL, "tool");
    // The receipt lists "keep.txt" so that the last check means something: if the in-use test came
    // after the first deletion, that file would be gone.
    store_write(install + "/components/busy.qvt", store_receipt_doc("busy", {"keep.txt"}));
    {
        HeldOpen held(install + "/" ENGINE_STORE_BUILD_TOOL);
        EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "busy"), STORE_REMOVE_TOOL_IN_USE);
    }
    EXPECT_TRUE(test_path_exists(install + "/keep.txt"));
}

TEST_F(StoreInstall, UnsafeReceiptEntriesRemoveNothing) {
    const std::string root = qv_test_make_temp_dir("store-remove-unsafe");
    const std::string install = store_make_install(root, "1.4", "1.4");
    store_write(root + "/x", "outside");
    store_write(install + "/bin/a", "a");
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> prune;
        const char* message;
    };
    // Each case has the valid "bin/a" beside one bad entry, so "bin/a" surviving proves that the
    // whole receipt, prune list included, is checked before anything is deleted. "../x" would
    // reach the real file made above in the root. Backslashes and drive prefixes are refused on
    // this platform too.
    const Case cases[] = {
        {{"bin/a", "../x"}, {}, qv_test_msg(ENGINE_STORE_MSG_UNSAFE_PATH, "evil", "../x")},
        {{"bin/a", "a\\b"}, {}, qv_test_msg(ENGINE_STORE_MSG_UNSAFE_PATH, "evil", "a\\b")},
        {{"bin/a", "c:x"}, {}, qv_test_msg(ENGINE_STORE_MSG_UNSAFE_PATH, "evil", "c:x")},
        {{"bin/a", "/x"}, {}, qv_test_msg(ENGINE_STORE_MSG_UNSAFE_PATH, "evil", "/x")},
        {{"bin/a"}, {"bin/../.."}, qv_test_msg(ENGINE_STORE_MSG_UNSAFE_PRUNE, "evil", "bin/../..")},
    };
    for (const Case& c : cases) {
        store_write(install + "/components/evil.qvt", store_receipt_doc("evil", c.files, c.prune));
        TestLogCapture log;
        EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "evil"), STORE_REMOVE_REFUSED) << c.message;
        EXPECT_EQ(log.only(LOG_ERROR, "store"), c.message);
        EXPECT_TRUE(test_path_exists(install + "/bin/a")) << c.message;
        EXPECT_TRUE(test_path_exists(root + "/x"));
        EXPECT_TRUE(test_path_exists(install + "/components/evil.qvt"));
    }
    EXPECT_FALSE(engine_store_path_is_safe(""));
    EXPECT_FALSE(engine_store_path_is_safe(nullptr));
    // Two dots within a name are harmless; they are refused only as a whole path segment, as in
    // "bin/../..".
    EXPECT_TRUE(engine_store_path_is_safe("a..b/c"));

    // An entry that resists removal keeps the receipt; a second run after the fix finishes the job.
    store_write(install + "/stuck/inner", "a folder where the receipt lists a file");
    // "stuck" is a folder with a file in it, so deleting it as a file fails. "bin/a" is deleted
    // all the same and is not put back, and the kept receipt is what allows another try.
    store_write(install + "/components/part.qvt", store_receipt_doc("part", {"bin/a", "stuck"}));
    TestLogCapture log;
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "part"), STORE_REMOVE_REFUSED);
    // Two errors are logged, one for the entry and one for the whole removal, so has() is used
    // here and not only().
    EXPECT_TRUE(log.has(LOG_ERROR, "store", qv_test_msg(ENGINE_STORE_MSG_REMOVE_FILE, install + "/stuck")));
    EXPECT_TRUE(log.has(LOG_ERROR, "store", qv_test_msg(ENGINE_STORE_MSG_REMOVAL_INCOMPLETE, "part", install)));
    EXPECT_TRUE(test_path_exists(install + "/components/part.qvt"));
    EXPECT_FALSE(test_path_exists(install + "/bin/a"));
    os_delete_file((install + "/stuck/inner").c_str());
    rmdir((install + "/stuck").c_str());
    // Both listed entries are gone by now, "bin/a" through the first run and "stuck" by hand.
    // Missing entries count as done, so the retry succeeds.
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "part"), STORE_REMOVE_OK);
}

TEST_F(StoreInstall, RemovingAnInstall) {
    const std::string root = qv_test_make_temp_dir("store-remove-install");
    const std::string outside = qv_test_make_temp_dir("store-remove-outside");
    store_write(outside + "/precious", "p");
    const std::string install = store_make_install(root, "1.4", "1.4");
    ASSERT_EQ(symlink(outside.c_str(), (install + "/link").c_str()), 0);
    store_write(root + "/x/keep", "k");

    // No folder "7.7" exists, so the active check has to come before the check that the folder is
    // there.
    EXPECT_EQ(engine_store_remove_install(root.c_str(), "7.7", "7.7"), STORE_REMOVE_INSTALL_ACTIVE);
    EXPECT_EQ(engine_store_remove_install(root.c_str(), "1.4", "1.4"), STORE_REMOVE_INSTALL_ACTIVE);
    // Only a direct child of the root may be removed. An empty name would mean the root itself and
    // ".." its parent, so these get the same answer as the plain "absent".
    for (const char* folder : {"..", "a/b", "../x", "", "absent"}) {
        EXPECT_EQ(engine_store_remove_install(root.c_str(), folder, "9.9"), STORE_REMOVE_INSTALL_MISSING) << folder;
    }
    EXPECT_TRUE(test_path_exists(root + "/x/keep"));

    // The build tool running as a process: the install stays.
    store_write(install + "/" ENGINE_STORE_BUILD_TOOL, test_read_file("/bin/sleep"));
    chmod((install + "/" ENGINE_STORE_BUILD_TOOL).c_str(), 0755);
    const std::string tool = install + "/" ENGINE_STORE_BUILD_TOOL;
    char* argv[] = {(char*)tool.c_str(), (char*)"30", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ), 0);
    // The empty active version matches no folder, so the call gets as far as the in-use check.
    EXPECT_TRUE(test_eventually([&] { return engine_store_remove_install(root.c_str(), "1.4", "") == STORE_REMOVE_INSTALL_IN_USE; }));
    kill(pid, SIGKILL);
    // kill() only sends the signal. Waiting here makes sure the process has ended before the final
    // removal, which would otherwise still find the tool running.
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(test_path_exists(install + "/qvsdk.qvt"));

    // A null active version means that none is active, so nothing protects this folder any more.
    EXPECT_EQ(engine_store_remove_install(root.c_str(), "1.4", nullptr), STORE_REMOVE_INSTALL_OK);
    EXPECT_FALSE(test_path_exists(install));
    EXPECT_EQ(test_read_file(outside + "/precious"), "p");  // a link inside is removed, never followed
}
