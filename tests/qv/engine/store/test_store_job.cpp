// Store jobs against the release service's stand-in: preflight, download,
// verification, extraction into staging, the base-install swap, failures.
#include <sys/stat.h>

#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/engine/store/store_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/store_stand_in.h"

namespace {

using StoreJobs = StoreTest;

// Builds a pack whose entries exercise the extraction rules: an explicit folder entry, the
// manifest, a tool with mode 0100755 (regular file, rwxr-xr-x), a name with inner dots, and an
// entry outside qv-sdk/. The qv-sdk/ prefix is dropped on extraction, so qv-sdk/bin/... lands in
// <version>/bin/..., while other/readme.txt is skipped.
std::string core_pack(const std::string& version, const std::string& tool) {
    return store_zip({{"qv-sdk/", ""},
                      {"qv-sdk/qvsdk.qvt", store_manifest_doc(version)},
                      {"qv-sdk/bin/" ENGINE_STORE_BUILD_TOOL, tool, 0100755},
                      {"qv-sdk/a..b/c", "dots inside a name"},
                      {"other/readme.txt", "not ours"}});
}

// Tests only the owner's execute bit (0100). A path that cannot be stat'ed counts as not
// executable, so a missing tool fails the expectation as well.
bool is_executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0100);
}

}  // namespace

// Runs a whole install over an existing one. Three components are passed, two required and one
// optional, and the leftovers planted beforehand show that the new folder replaces the old one
// instead of being merged into it.
TEST_F(StoreJobs, BaseInstallDownloadsVerifiesExtractsAndSwapsIn) {
    StoreStandIn svc;
    const std::string core = core_pack("1.4", "first");
    // Repeats the tool's path from the core pack with other contents, so the final file tells
    // which pack was extracted last.
    const std::string extra = store_zip({{"qv-sdk/bin/" ENGINE_STORE_BUILD_TOOL, "second", 0100755}, {"qv-sdk/lib/x", "x"}});
    // The component names this pack by a relative URL, which the job resolves against svc.base().
    // The query has to reach the server intact, because the request is counted under the full path
    // with ?tok=1.
    svc.serve("/packs/core.zip?tok=1", core);
    svc.serve("/extra.zip", extra);
    StoreTestArena a;
    StoreTestComponent upper = store_component_for("extra", svc.url("/extra.zip"), extra);
    // Digest comparison has to ignore the case of hex letters: store_sha512_hex output is turned
    // to upper case here and the job must still finish.
    for (char& ch : upper.sha512) ch = (char)toupper(ch);
    const QvReleaseComponent* comps = store_components(
        a, {store_component_for("core", "packs/core.zip?tok=1", core), upper,
            store_component_for("optional", "optional.zip", "never fetched", false)});

    // An old install and a stale aside folder from an interrupted run.
    const std::string root = qv_test_make_temp_dir("store-install");
    // The install being replaced carries the same version, so a matching manifest alone would not
    // prove the swap. The old-file marker does: it must be gone afterwards.
    store_make_install(root, "1.4", "1.4");
    store_write(root + "/1.4/old-file", "old");
    store_write(root + "/1.4.old/junk", "stale");
    // A staging folder a crashed job left behind: nothing of it may reach the install.
    store_write(root + "/.staging/1.4/stale.txt", "stale");

    StoreJob* job = engine_store_install_start(root.c_str(), svc.base().c_str(), comps, 3, "1.4");
    ASSERT_TRUE(job);
    u64 done = 0, total = 0;
    engine_store_job_progress(job, &done, &total);
    // The total is known before the first poll and sums the required packs only. The optional
    // component's size is left out, otherwise done could not reach total at the end.
    EXPECT_EQ(total, core.size() + extra.size());
    EXPECT_EQ(store_run_job(job), STORE_JOB_DONE);
    EXPECT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_DONE);
    EXPECT_EQ(engine_store_job_error(job), STORE_JOB_ERROR_NONE);
    engine_store_job_progress(job, &done, &total);
    EXPECT_EQ(done, total);
    engine_store_job_destroy(job);

    EXPECT_EQ(test_read_file(root + "/1.4/bin/" ENGINE_STORE_BUILD_TOOL), "second");  // the later pack wins
    EXPECT_TRUE(is_executable(root + "/1.4/bin/" ENGINE_STORE_BUILD_TOOL));
    // Only a segment that is exactly ".." is refused, so "a..b" has to extract under its own name.
    EXPECT_EQ(test_read_file(root + "/1.4/a..b/c"), "dots inside a name");
    EXPECT_EQ(test_read_file(root + "/1.4/lib/x"), "x");
    EXPECT_FALSE(test_path_exists(root + "/1.4/old-file"));
    EXPECT_FALSE(test_path_exists(root + "/1.4/stale.txt"));
    EXPECT_FALSE(test_path_exists(root + "/1.4/readme.txt"));
    // Archives are downloaded into the staging folder that later becomes the install, so they have
    // to be deleted before the swap or they would show up here.
    EXPECT_FALSE(test_path_exists(root + "/1.4/core.zip"));
    EXPECT_FALSE(test_path_exists(root + "/1.4.old"));
    EXPECT_FALSE(test_path_exists(root + "/.staging/1.4"));
    EXPECT_TRUE(engine_store_install_matches(root.c_str(), "1.4", nullptr));
    // One request for the core pack means it was neither probed nor fetched twice, and zero for
    // the optional one means it was skipped, not fetched and discarded.
    EXPECT_EQ(svc.count("/packs/core.zip?tok=1"), 1u);
    EXPECT_EQ(svc.count("/optional.zip"), 0u);
}

// Each name would leave the staging folder or is malformed once qv-sdk/ is stripped. For example,
// "qv-sdk/../x" becomes "../x", which under .staging/2.0 points at .staging/x. The job must fail
// instead of skipping the entry.
TEST_F(StoreJobs, UnsafeEntryNamesFailTheJobAndRemoveStaging) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-unsafe");
    const char* names[] = {"qv-sdk/../x", "qv-sdk/a/../../x", "qv-sdk//x", "qv-sdk/c:x"};
    int i = 0;
    for (const char* name : names) {
        // An acceptable entry comes first, so the pack as a whole is usable and only the second
        // name can cause the failure. Staging must vanish whether or not "ok" was already written.
        const std::string pack = store_zip({{"qv-sdk/ok", "fine"}, {name, "escape"}});
        // Gives each pack its own address, /p0.zip to /p3.zip, so one round's response cannot be
        // served to the next.
        const std::string path = "/p" + std::to_string(i++) + ".zip";
        svc.serve(path, pack);
        const QvReleaseComponent* comps = store_components(a, {store_component_for("core", svc.url(path), pack)});
        // A capture per round lets log.only demand exactly one error line for this name; a shared
        // one would still hold the lines of earlier rounds.
        TestLogCapture log;
        StoreJob* job = engine_store_install_start(root.c_str(), "", comps, 1, "2.0");
        EXPECT_EQ(store_run_job(job), STORE_JOB_FAILED) << name;
        EXPECT_EQ(engine_store_job_error(job), STORE_JOB_ERROR_OTHER) << name;
        EXPECT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_FAILED) << name;
        engine_store_job_destroy(job);
        EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_UNSAFE_ENTRY, name)) << name;
        EXPECT_FALSE(test_path_exists(root + "/.staging/2.0")) << name;
        // Both ".." names resolve here: "a/../../x" goes into a, back out, then up past
        // .staging/2.0, which leaves .staging/x.
        EXPECT_FALSE(test_path_exists(root + "/.staging/x")) << name;
        EXPECT_FALSE(test_path_exists(root + "/x")) << name;
        EXPECT_FALSE(test_path_exists(root + "/2.0")) << name;
    }
}

// Walks the failure points in one table. Each component differs from a good one in a single
// respect, so the error code and message can be tied to that one cause.
TEST_F(StoreJobs, DownloadAndVerificationFailures) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-fail");
    const std::string pack = core_pack("3.0", "t");
    svc.serve("/pack.zip", pack);
    svc.serve("/gone.zip", "", 500);
    // Drops the first byte, so the server sends N-1 bytes where the component declares N. This has
    // to be reported as a size error before any digest is compared.
    svc.serve("/short.zip", pack.substr(1));
    svc.serve("/notzip.zip", std::string(100, 'z'));
    // The size is right and the bytes arrive whole; only the expected digest belongs to other
    // text. This isolates the digest check from the size check.
    StoreTestComponent bad_digest = store_component_for("core", svc.url("/pack.zip"), pack);
    bad_digest.sha512 = store_sha512_hex("something else");
    StoreTestComponent short_pack = store_component_for("core", svc.url("/short.zip"), pack);
    StoreTestComponent gone = store_component_for("core", svc.url("/gone.zip"), pack);
    // Digest and size are computed from the same 100 bytes that are served, so download and
    // verification pass and the job fails only when it opens the file as a zip.
    StoreTestComponent notzip = store_component_for("core", svc.url("/notzip.zip"), std::string(100, 'z'));

    struct Case {
        StoreTestComponent* comp;
        u32 error;
        std::string message;
    };
    // Messages name the local file, which is the staging folder plus the last segment of the URL,
    // except for the digest mismatch, which names the URL itself.
    const std::string staged = root + "/.staging/3.0";
    const Case cases[] = {
        {&bad_digest, STORE_JOB_ERROR_DIGEST,
         qv_test_msg(ENGINE_STORE_MSG_SHA_MISMATCH, svc.url("/pack.zip"), bad_digest.sha512, store_sha512_hex(pack))},
        {&gone, STORE_JOB_ERROR_DOWNLOAD, qv_test_msg(ENGINE_STORE_MSG_DOWNLOAD_STATUS, staged + "/gone.zip", 500)},
        {&short_pack, STORE_JOB_ERROR_DOWNLOAD,
         qv_test_msg(ENGINE_STORE_MSG_DOWNLOAD_SIZE, staged + "/short.zip", (u64)pack.size() - 1, (u64)pack.size())},
        {&notzip, STORE_JOB_ERROR_OTHER, qv_test_msg(ENGINE_STORE_MSG_OPEN_PACK, staged + "/notzip.zip")},
    };
    for (const Case& c : cases) {
        TestLogCapture log;
        StoreJob* job = engine_store_install_start(root.c_str(), "", store_components(a, {*c.comp}), 1, "3.0");
        EXPECT_EQ(store_run_job(job), STORE_JOB_FAILED) << c.message;
        EXPECT_EQ(engine_store_job_error(job), c.error) << c.message;
        engine_store_job_destroy(job);
        EXPECT_TRUE(log.has(LOG_ERROR, "store", c.message)) << log.text();
        // Staging has to be gone after each failure. The rounds share the folder 3.0, so this also
        // shows that a case does not start on its predecessor's files.
        EXPECT_FALSE(test_path_exists(staged)) << c.message;
    }
}

TEST_F(StoreJobs, PreflightLimits) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-preflight");

    // A pack at the 32-bit limit is refused before anything is fetched; one byte less passes.
    TestLogCapture log;
    // The size check is inclusive: a declared size equal to STORE_PACK_LIMIT_BYTES is already
    // refused. The first poll reports it, and /huge.zip is never set up on the service. The digest
    // has the 128 hex digits of a SHA-512 but is not reached.
    StoreJob* job = engine_store_install_start(
        root.c_str(), "", store_components(a, {{"huge", svc.url("/huge.zip"), std::string(128, 'a'), STORE_PACK_LIMIT_BYTES}}), 1, "1.0");
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
    EXPECT_EQ(engine_store_job_error(job), STORE_JOB_ERROR_OTHER);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"),
              qv_test_msg(ENGINE_STORE_MSG_PACK_TOO_LARGE, svc.url("/huge.zip"), STORE_PACK_LIMIT_BYTES, STORE_PACK_LIMIT_BYTES));

    // Empties the capture so that the later count of zero covers just the accepted job and its
    // cancellation.
    log.clear();
    svc.respond("/big.zip", [] {
        // 4294967294 is 2^32 - 2, one below the largest 32-bit value. Only headers are sent and
        // the connection then hangs, which holds the job in the download phase without moving 4
        // GiB.
        TestResponse r = test_reply("HTTP/1.1 200 OK\r\nContent-Length: 4294967294\r\n\r\n");
        r.hang = true;
        return r;
    });
    job = engine_store_install_start(
        root.c_str(), "", store_components(a, {{"big", svc.url("/big.zip"), std::string(128, 'a'), STORE_PACK_LIMIT_BYTES - 1}}), 1, "1.0");
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_RUNNING);
    EXPECT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_DOWNLOAD);
    EXPECT_TRUE(test_is_dir(root + "/.staging/1.0"));
    // Cancelling removes the staging folder; the error then reads 3.
    engine_store_job_cancel(job);
    // Cancelling takes effect at once, without another poll, and later polls keep answering
    // FAILED. It is silent too: no log line is expected for it.
    EXPECT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_FAILED);
    EXPECT_EQ(engine_store_job_error(job), STORE_JOB_ERROR_OTHER);
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
    engine_store_job_destroy(job);
    EXPECT_FALSE(test_path_exists(root + "/.staging/1.0"));
    EXPECT_EQ(log.count(), 0u) << log.text();

    // More than the volume holds.
    std::vector<StoreTestComponent> many(200, StoreTestComponent{"c", "c.zip", std::string(128, 'a'), STORE_PACK_LIMIT_BYTES - 1});
    // Each pack is one byte under the limit, so the per-pack check passes and the sum decides: 200
    // * 4294967294 = 858993458800 bytes, about 800 GiB. That needs 64-bit arithmetic, and the temp
    // volume must have less than this free for the refusal to occur.
    job = engine_store_install_start(root.c_str(), "", store_components(a, many), 200, "1.0");
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_DISK_SPACE, root, 200 * (STORE_PACK_LIMIT_BYTES - 1),
                                                         STORE_DISK_SLACK_BYTES));
}

// With just an optional component there is nothing to download or verify. The first poll moves on
// to the install phase, and the second runs the install step, which fails because staging holds no
// manifest.
TEST_F(StoreJobs, AReleaseWithoutRequiredPacksGoesStraightToInstall) {
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-empty");
    StoreJob* job = engine_store_install_start(root.c_str(), "", store_components(a, {{"opt", "o.zip", "00", 5, false}}), 1, "1.0");
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_RUNNING);
    EXPECT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_INSTALL);
    // Starts after the first poll, so the single expected error must come from the install step.
    TestLogCapture log;
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_NO_MANIFEST_STAGED, root + "/.staging/1.0"));
}

TEST_F(StoreJobs, ADownloadWithoutProgressForSixtySecondsStalls) {
    StoreStandIn svc;
    svc.respond("/slow.zip", [] {
        // Promises 1000 bytes, sends 10 and hangs. The transfer stays open without failing by
        // itself, so only the stall timer can end it.
        TestResponse r = test_reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'x'));
        r.hang = true;
        return r;
    });
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-stall");
    TestManualClock clock;
    StoreJob* job = engine_store_install_start(
        root.c_str(), "", store_components(a, {{"core", svc.url("/slow.zip"), std::string(128, 'a'), 1000}}), 1, "1.0");
    // Swaps in the manual clock before the first poll, so the job's waiting time is measured by
    // advance_ms and not by how long the test really takes.
    engine_store_job_set_clock(job, StoreClock{&TestManualClock::read, &clock});
    engine_store_job_poll(job);
    ASSERT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_DOWNLOAD);
    // Progress restarts the wait.
    ASSERT_TRUE(test_eventually([&] {
        engine_store_job_poll(job);
        u64 done = 0;
        engine_store_job_progress(job, &done, nullptr);
        // 10 is all the server will ever send. Once it is counted, no later progress can restart
        // the wait and spoil the exact timing below.
        return done == 10;
    }));
    // The limit is exclusive: a silence of exactly STORE_STALL_TIMEOUT_MS still runs, and one
    // millisecond more fails the job as a download error.
    clock.advance_ms(STORE_STALL_TIMEOUT_MS);
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_RUNNING);
    clock.advance_ms(1);
    TestLogCapture log;
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
    EXPECT_EQ(engine_store_job_error(job), STORE_JOB_ERROR_DOWNLOAD);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_DOWNLOAD_STALLED, root + "/.staging/1.0/slow.zip"));
    EXPECT_FALSE(test_path_exists(root + "/.staging/1.0"));
}

// A version folder is joined to .staging, and that path gets deleted on failure. "../x" would mean
// root/x, ".." the root and "" all of .staging. The two keep files show that refusing the name
// deletes nothing.
TEST_F(StoreJobs, VersionFoldersThatAreNotOneSegmentAreRefusedAtCreation) {
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-segment");
    store_write(root + "/x/keep", "outside the staging area");
    store_write(root + "/.staging/keep", "k");
    for (const char* folder : {"../x", "a/b", "..", "", "c:x"}) {
        TestLogCapture log;
        StoreJob* job = engine_store_install_start(root.c_str(), "", store_components(a, {{"c", "c.zip", "00", 1}}), 1, folder);
        // A refused name still yields a job object; the refusal is read through poll and phase as
        // for other failures.
        EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED) << folder;
        EXPECT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_FAILED);
        // Cancelling removes staging for a running job, so it is called on the refused one too,
        // where it must not touch the path built from the bad name.
        engine_store_job_cancel(job);
        engine_store_job_destroy(job);
        EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_VERSION_FOLDER_UNSAFE, folder));
    }
    EXPECT_EQ(test_read_file(root + "/x/keep"), "outside the staging area");
    EXPECT_EQ(test_read_file(root + "/.staging/keep"), "k");
}

// Builds three folders: wholly old, wholly recent, and mixed, where all is old but one nested
// file. A folder is swept only when nothing inside it is recent.
TEST_F(StoreJobs, StaleStagingFoldersAreSwept) {
    const std::string root = qv_test_make_temp_dir("store-sweep");
    store_write(root + "/.staging/old/deep/file", "o");
    store_write(root + "/.staging/recent/deep/file", "r");
    store_write(root + "/.staging/mixed/file", "m");
    store_write(root + "/.staging/mixed/deep/new", "n");
    // Two days of 86400000 ms each are subtracted from the wall clock, and the factor 1000 turns
    // milliseconds into microseconds for os_file_set_mtime.
    const u64 two_days_ago = (os_wall_clock_ms() - 2ull * 86400000ull) * 1000ull;
    // Times are set after all files exist, because creating a file refreshes its folder's time.
    // /mixed/deep/new is left out on purpose; it is the recent file that must save the folder.
    for (const char* p : {"/old", "/old/deep", "/old/deep/file", "/mixed", "/mixed/file", "/mixed/deep"}) {
        ASSERT_TRUE(os_file_set_mtime((root + "/.staging" + p).c_str(), two_days_ago)) << p;
    }
    StoreTestArena a;
    TestLogCapture log;
    // The job is destroyed without a poll, so the sweep has to happen while it is being started,
    // even with no components at all.
    StoreJob* job = engine_store_install_start(root.c_str(), "", nullptr, 0, "1.0");
    engine_store_job_destroy(job);
    EXPECT_FALSE(test_path_exists(root + "/.staging/old"));
    EXPECT_TRUE(test_path_exists(root + "/.staging/recent/deep/file"));
    EXPECT_TRUE(test_path_exists(root + "/.staging/mixed/file"));  // something below it is recent
    EXPECT_EQ(log.only(LOG_INFO, "store"), qv_test_msg(ENGINE_STORE_MSG_STALE_STAGING, root + "/.staging/old"));
}

// Extraction works in steps bounded by bytes, but an entry is not split. The 20 MiB first entry
// overshoots the budget alone, so the first step writes it whole and stops, and the two small ones
// follow in the next.
TEST_F(StoreJobs, ExtractionStopsAfterTheEntryThatPassesFourMegabytes) {
    StoreStandIn svc;
    const std::string big(20u << 20, 'b');
    const std::string pack = store_zip({{"qv-sdk/big", big}, {"qv-sdk/small1", "1"}, {"qv-sdk/small2", "2"}});
    svc.serve("/p.zip", pack);
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-steps");
    StoreJob* job = engine_store_install_start(root.c_str(), "", store_components(a, {store_component_for("c", svc.url("/p.zip"), pack)}), 1, "1.0");
    int verify_polls = 0;
    while (engine_store_job_phase(job) != STORE_JOB_PHASE_EXTRACT && engine_store_job_poll(job) == STORE_JOB_RUNNING) {
        // Counts polls that end in the verify phase. About 20 MiB in 8 MiB steps takes three (8, 8
        // and the rest), and the last may already leave the phase, hence at least two.
        verify_polls += engine_store_job_phase(job) == STORE_JOB_PHASE_VERIFY;
        os_sleep_us(200);
    }
    ASSERT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_EXTRACT);
    EXPECT_GE(verify_polls, 2);  // 20 MiB hash in 8 MiB steps
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_RUNNING);
    const std::string staged = root + "/.staging/1.0";
    EXPECT_EQ(test_read_file(staged + "/big").size(), big.size());
    EXPECT_FALSE(test_path_exists(staged + "/small1"));
    engine_store_job_poll(job);
    EXPECT_TRUE(test_path_exists(staged + "/small2"));
    engine_store_job_destroy(job);
}
