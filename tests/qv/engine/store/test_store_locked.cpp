// Removals and swaps that the file system refuses: files and folders marked
// immutable (which even the superuser cannot change) stand in for files another
// program keeps locked.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tests/qv/engine/store/store_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/store_stand_in.h"

namespace {

using StoreLocked = StoreTest;

// Marks a path immutable for the scope; ok is false where the file system has no such mark.
struct Immutable {
    // The mark is set on construction, and ok records whether that worked. Tests check it through
    // REQUIRE_IMMUTABLE before relying on the refusal.
    explicit Immutable(const std::string& p) : path(p) { ok = set(true); }
    // Clears the mark only if this object set it. While it stands, the path cannot be deleted, so
    // the temp folder could not be removed either.
    ~Immutable() {
        if (ok) set(false);
    }
    bool set(bool on) {
        // The flag calls need a descriptor, and read-only access is enough, for folders as well.
        // That matters for clearing: an immutable file cannot be opened for writing.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // Changes one bit and writes the others back as they were read. If reading failed, flags
        // is still 0, and the && below keeps that from being written over the real ones.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        close(fd);
        return done;
    }
    std::string path;
    bool ok = false;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; from a
// helper, the test body would simply run on.
#define REQUIRE_IMMUTABLE(lock) \
    if (!(lock).ok) GTEST_SKIP() << "no immutable mark on this file system"

}  // namespace

// One file inside bin refuses deletion, so its parent folders stay as well. The result must tell
// this partial removal apart from success, with a single error naming the install folder.
TEST_F(StoreLocked, AnInstallThatCanOnlyPartlyBeRemovedAnswersFour) {
    const std::string root = qv_test_make_temp_dir("store-locked-install");
    const std::string install = store_make_install(root, "1.4", "1.4");
    store_write(install + "/bin/locked", "l");
    Immutable lock(install + "/bin/locked");
    REQUIRE_IMMUTABLE(lock);
    TestLogCapture log;
    EXPECT_EQ(engine_store_remove_install(root.c_str(), "1.4", nullptr), STORE_REMOVE_INSTALL_INCOMPLETE);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_REMOVE_INSTALL, install));
}

// The receipt is the only record of what the component owns. If its prune folder cache cannot be
// removed, the receipt has to survive so that the removal can be tried again.
TEST_F(StoreLocked, APruneFolderThatResistsKeepsTheReceipt) {
    const std::string root = qv_test_make_temp_dir("store-locked-prune");
    const std::string install = store_make_install(root, "1.4", "1.4");
    store_write(install + "/bin/a", "a");
    store_write(install + "/cache/locked", "l");
    // Lists bin/a as a file and cache as a folder to prune; the locked file sits in cache, so only
    // the pruning can fail.
    store_write(install + "/components/c.qvt", store_receipt_doc("c", {"bin/a"}, {"cache"}));
    Immutable lock(install + "/cache/locked");
    REQUIRE_IMMUTABLE(lock);
    TestLogCapture log;
    EXPECT_EQ(engine_store_remove_component(root.c_str(), "1.4", "c"), STORE_REMOVE_REFUSED);
    EXPECT_TRUE(log.has(LOG_ERROR, "store", qv_test_msg(ENGINE_STORE_MSG_REMOVE_DIR, install + "/cache")));
    EXPECT_TRUE(log.has(LOG_ERROR, "store", qv_test_msg(ENGINE_STORE_MSG_REMOVAL_INCOMPLETE, "c", install)));
    EXPECT_TRUE(test_path_exists(install + "/components/c.qvt"));
}

// Fails the first step of the swap. An immutable folder cannot be renamed, so the old install
// never moves and the new files must not be mixed into it. Staging is still cleaned up.
TEST_F(StoreLocked, ABaseInstallThatCannotMoveTheOldOneAsideLeavesItUntouched) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string pack = store_zip({{"qv-sdk/qvsdk.qvt", store_manifest_doc("1.4")}, {"qv-sdk/new", "n"}});
    svc.serve("/core.zip", pack);
    const std::string root = qv_test_make_temp_dir("store-locked-swap");
    const std::string install = store_make_install(root, "1.4", "1.4");
    store_write(install + "/old", "o");
    // Marks the folder itself, not its contents: that blocks the rename while /old stays readable
    // for the check at the end.
    Immutable lock(install);
    REQUIRE_IMMUTABLE(lock);
    TestLogCapture log;
    StoreJob* job = engine_store_install_start(root.c_str(), "", store_components(a, {store_component_for("core", svc.url("/core.zip"), pack)}), 1, "1.4");
    EXPECT_EQ(store_run_job(job), STORE_JOB_FAILED);
    EXPECT_EQ(engine_store_job_error(job), STORE_JOB_ERROR_OTHER);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_MOVE_ASIDE, install));
    EXPECT_EQ(test_read_file(install + "/old"), "o");
    EXPECT_FALSE(test_path_exists(install + "/new"));
    EXPECT_FALSE(test_path_exists(root + "/.staging/1.4"));
}

// Removal has to move the template folder away in one step before deleting. If files were deleted
// in place, a refusal could leave half a template; here it reports busy and the state still reads
// as a store template.
TEST_F(StoreLocked, ATemplateThatCannotBeMovedAwayStaysComplete) {
    const std::string root = qv_test_make_temp_dir("store-locked-template");
    store_make_install(root, "1.4", "1.4");
    const std::string dir = root + "/1.4/templates/starter";
    store_write(dir + "/qvproject.qvt", "p");
    store_write(dir + "/download.qvt", "r");
    Immutable lock(dir);
    REQUIRE_IMMUTABLE(lock);
    TestLogCapture log;
    EXPECT_EQ(engine_store_template_remove(root.c_str(), "1.4", "starter"), STORE_TEMPLATE_BUSY);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_TEMPLATE_REMOVE, dir));
    EXPECT_EQ(engine_store_template_state(root.c_str(), "1.4", "starter"), STORE_TEMPLATE_STORE);
}

namespace {

// Polls a job until it reaches phase (bounded); 1 when it did.
bool run_to_phase(StoreJob* job, u32 phase) {
    // The phase is tested before each poll, so the job is handed back on entering the phase with
    // that phase's work not yet done. 80000 rounds of 250 us bound the sleeping to about 20
    // seconds.
    for (int i = 0; i < 80000 && engine_store_job_phase(job) != phase; i++) {
        if (engine_store_job_poll(job) != STORE_JOB_RUNNING) return false;
        // Sleeps only while the job is in READ or an earlier phase, which relies on the numeric
        // order of the phase constants. Later phases are polled back to back.
        if (engine_store_job_phase(job) <= STORE_JOB_PHASE_READ) usleep(250);
    }
    return engine_store_job_phase(job) == phase;
}

}  // namespace

// Fails the second step of the swap: the old install has already been moved aside when the staged
// folder refuses to move in. It has to be renamed back, leaving no 1.4.old behind.
TEST_F(StoreLocked, AStagedInstallThatCannotMoveInPutsTheOldOneBack) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string pack = store_zip({{"qv-sdk/qvsdk.qvt", store_manifest_doc("1.4")}, {"qv-sdk/new", "n"}});
    svc.serve("/core.zip", pack);
    const std::string root = qv_test_make_temp_dir("store-locked-move-in");
    const std::string install = store_make_install(root, "1.4", "1.4");
    store_write(install + "/old", "o");
    StoreJob* job = engine_store_install_start(root.c_str(), "", store_components(a, {store_component_for("core", svc.url("/core.zip"), pack)}), 1, "1.4");
    ASSERT_TRUE(run_to_phase(job, STORE_JOB_PHASE_INSTALL));
    // Locked only after extraction is complete; an earlier mark would stop files from being
    // created in staging and fail the job in another phase.
    Immutable lock(root + "/.staging/1.4");
    REQUIRE_IMMUTABLE(lock);
    TestLogCapture log;
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_MOVE_IN, install));
    EXPECT_EQ(test_read_file(install + "/old"), "o");
    EXPECT_FALSE(test_path_exists(root + "/1.4.old"));
}

// The receipt download.qvt is written into staging before the template is moved into place. When
// that write fails, no template folder may appear, since it would lack its receipt.
TEST_F(StoreLocked, ATemplateReceiptThatCannotBeWrittenFailsTheJob) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-locked-receipt");
    store_make_install(root, "1.4", "1.4");
    const std::string pack = store_zip({{"t/qvproject.qvt", "p"}});
    svc.serve("/t.zip", pack);
    StoreTemplateRequest r = {};
    r.root = root.c_str();
    r.version_folder = "1.4";
    r.name = "t";
    r.engine_version = "1.4";
    r.revision = 1;
    // The request holds bare pointers, so digest and url are named locals. Calling c_str() on a
    // temporary would leave a dangling pointer once the statement ends.
    const std::string digest = store_sha512_hex(pack);
    r.sha512 = digest.c_str();
    r.size_bytes = pack.size();
    const std::string url = svc.url("/t.zip");
    r.url = url.c_str();
    StoreJob* job = engine_store_template_install_start(&r);
    ASSERT_TRUE(run_to_phase(job, STORE_JOB_PHASE_INSTALL));
    // Asks the job for its staging folder instead of building the path here, and does so before
    // the final poll, while the folder still exists.
    const std::string staging = engine_store_job_staging_dir(job);
    Immutable lock(staging);
    REQUIRE_IMMUTABLE(lock);
    TestLogCapture log;
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
    engine_store_job_destroy(job);
    EXPECT_TRUE(log.has(LOG_ERROR, "store", qv_test_msg(ENGINE_STORE_MSG_WRITE_FAILED, staging + "/download.qvt"))) << log.text();
    EXPECT_FALSE(test_path_exists(root + "/1.4/templates/t"));
}

#undef REQUIRE_IMMUTABLE
