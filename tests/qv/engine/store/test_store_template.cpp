// Project templates: names, install jobs, state and removal.
#include <regex>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/os/os_dir.h"
#include "tests/qv/engine/store/store_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/store_stand_in.h"

namespace {

using StoreTemplates = StoreTest;

// Builds a zip whose project lies in a folder called name, plus one entry, other/x, outside that
// folder. The stray entry lets an install show that it takes only what lies under the template's
// own name.
std::string starter_pack(const std::string& name) {
    return store_zip({{name + "/", ""},
                      {name + "/qvproject.qvt", "type QvProjectConfig\nversion 1\n---\n"},
                      {name + "/src/main.cpp", "int main() {}"},
                      {"other/x", "ignored"}});
}

// A request for a template pack served by the stand-in, made from a cooked catalog entry.
struct TemplateSource {
    // The pack is served at /t/<name>.zip whatever url_field says. That lets a test give the
    // catalog a relative path, a full URL or no URL at all without touching the server side. The
    // cooked catalog comes from the arena's allocator, so the arena has to outlive this object.
    TemplateSource(StoreStandIn& svc, StoreTestArena& a, const std::string& name, const std::string& pack,
                   const std::string& url_field) {
        svc.serve("/t/" + name + ".zip", pack);
        // The digest and the size are taken from the very bytes being served, so a download
        // matches its catalog entry and a failing install must fail for another reason.
        const std::string doc = "type QvTemplateCatalog\nversion 1\n---\nkey_id \"k\"\ntemplates 1\n  name " +
                                store_quote(name) + "\n  title \"Starter\"\n  engine_version \"1.4\"\n  revision 3\n  url " +
                                store_quote(url_field) + "\n  sha512 " + store_quote(store_sha512_hex(pack)) +
                                "\n  size_bytes " + std::to_string(pack.size()) + "\n";
        u32 size = 0;
        catalog = (const QvTemplateCatalog*)qvtext_cook_blob(doc.data(), (u32)doc.size(), type_table_get("QvTemplateCatalog"),
                                                            &size, &a.allocator);
        const QvTemplateEntry* e = (const QvTemplateEntry*)blob_ptr_get(
            &catalog->templates, "QvTemplateEntry", reflect_type_hash("QvTemplateEntry"), sizeof(QvTemplateEntry));
        request = {};
        engine_store_template_request_from_entry(&request, e);
        // The request holds a bare pointer into base, which is why base is a member and not a
        // local. A copy of this object would still point at the first one's string, so tests build
        // it in place and pass it by pointer.
        base = svc.base();
        request.base_url = base.c_str();
    }
    const QvTemplateCatalog* catalog = nullptr;
    StoreTemplateRequest request;
    std::string base;
};

// The paths are copied into strings because the arena behind the listing dies when the function
// returns.
std::vector<std::string> staging_entries(const std::string& root) {
    std::vector<std::string> out;
    StoreTestArena a;
    OsPathList dirs;
    os_list_dirs(&dirs, (root + "/.staging").c_str(), &a.allocator);
    for (u32 i = 0; i < dirs.count; i++) out.push_back(dirs.paths[i]);
    return out;
}

}  // namespace

TEST_F(StoreTemplates, Names) {
    // The longest valid name has 63 characters; one more is refused.
    EXPECT_TRUE(engine_store_template_name_valid(std::string(63, 'a').c_str()));
    EXPECT_FALSE(engine_store_template_name_valid(std::string(64, 'a').c_str()));
    // A dash may lead and an underscore may end a name, but the next line shows that an underscore
    // may not lead.
    for (const char* ok : {"starter", "-x", "A_b-9", "x_"}) EXPECT_TRUE(engine_store_template_name_valid(ok)) << ok;
    // The name becomes one folder of the install path, so separators and dots have to be refused:
    // ".." would climb out of the templates folder.
    for (const char* bad : {"_x", "", "a.b", "a/b", "..", "a b", "ü"}) EXPECT_FALSE(engine_store_template_name_valid(bad)) << bad;
    EXPECT_FALSE(engine_store_template_name_valid(nullptr));

    StoreTestArena a;
    EXPECT_STREQ(engine_store_template_dir(&a.allocator, "/r", "1.4", "starter"), "/r/1.4/templates/starter");
    const std::string staging = engine_store_staging_dir(&a.allocator, "/r", "1.4", "template", "starter");
    // The last part is 16 hex digits that differ between two calls with equal arguments, so
    // parallel installs of one template do not share a staging folder.
    EXPECT_TRUE(std::regex_match(staging, std::regex("/r/\\.staging/1\\.4-template-starter-[0-9a-f]{16}"))) << staging;
    EXPECT_NE(staging, std::string(engine_store_staging_dir(&a.allocator, "/r", "1.4", "template", "starter")));
}

// Install, repeated install and removal run on one root in this order, and each step relies on
// what the step before left on disk.
TEST_F(StoreTemplates, InstallWritesTheReceiptAndMovesTheTemplateIn) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-template");
    store_make_install(root, "1.4", "1.4");
    TemplateSource src(svc, a, "starter", starter_pack("starter"), "t/starter.zip");
    // The catalog entry says nothing of where to install, so the root and the version folder are
    // set by hand before the start.
    src.request.root = root.c_str();
    src.request.version_folder = "1.4";
    StoreJob* job = engine_store_template_install_start(&src.request);
    EXPECT_EQ(store_run_job(job), STORE_JOB_DONE);
    engine_store_job_destroy(job);

    const std::string dir = root + "/1.4/templates/starter";
    EXPECT_EQ(test_read_file(dir + "/src/main.cpp"), "int main() {}");
    // This is where other/x would land if extraction dropped the first path part without comparing
    // it with the template's name.
    EXPECT_FALSE(test_path_exists(dir + "/x"));
    const std::string receipt = test_read_file(dir + "/download.qvt");
    u32 size = 0;
    // The receipt is read back through the text cooker, so the checks depend on its values and not
    // on its layout.
    const QvTemplateReceipt* r = (const QvTemplateReceipt*)qvtext_cook_blob(
        receipt.data(), (u32)receipt.size(), type_table_get("QvTemplateReceipt"), &size, &a.allocator);
    ASSERT_TRUE(r) << receipt;
    EXPECT_STREQ(blob_string_get(&r->name), "starter");
    EXPECT_STREQ(blob_string_get(&r->engine_version), "1.4");
    EXPECT_EQ(r->revision, 3u);
    EXPECT_STREQ(blob_string_get(&r->sha512), src.request.sha512);
    // The folder has a download.qvt and counts as a store template; a folder without one is
    // reported as STORE_TEMPLATE_USER in the last test.
    EXPECT_EQ(engine_store_template_state(root.c_str(), "1.4", "starter"), STORE_TEMPLATE_STORE);
    EXPECT_TRUE(staging_entries(root).empty());

    // Already there: done at once, nothing fetched, nothing changed.
    test_write_file(dir + "/src/main.cpp", "edited");
    job = engine_store_template_install_start(&src.request);
    // A single poll has to be enough here, as no download is left to wait for.
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_DONE);
    EXPECT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_DONE);
    engine_store_job_destroy(job);
    EXPECT_EQ(svc.count("/t/starter.zip"), 1u);
    // The edit works as a probe: a second extraction would have brought back "int main() {}".
    EXPECT_EQ(test_read_file(dir + "/src/main.cpp"), "edited");

    // Removal: the template goes whole through the staging area.
    EXPECT_EQ(engine_store_template_remove(root.c_str(), "1.4", "starter"), STORE_TEMPLATE_REMOVED);
    EXPECT_FALSE(test_path_exists(dir));
    EXPECT_TRUE(staging_entries(root).empty());
    EXPECT_EQ(engine_store_template_state(root.c_str(), "1.4", "starter"), STORE_TEMPLATE_ABSENT);
    EXPECT_EQ(engine_store_template_remove(root.c_str(), "1.4", "starter"), STORE_TEMPLATE_NOT_INSTALLED);
}

// Both jobs have to be under way before either one installs, otherwise the second would end early
// as already installed.
TEST_F(StoreTemplates, TwoInstallsRaceAndBothReportDone) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-template-race");
    store_make_install(root, "1.4", "1.4");
    // A full URL is used here, while the other installs give a path relative to base_url.
    TemplateSource src(svc, a, "starter", starter_pack("starter"), svc.url("/t/starter.zip"));
    src.request.root = root.c_str();
    src.request.version_folder = "1.4";
    StoreJob* first = engine_store_template_install_start(&src.request);
    StoreJob* second = engine_store_template_install_start(&src.request);
    engine_store_job_poll(first);
    engine_store_job_poll(second);
    // This proves that the second job went past the check for an existing template. Without it the
    // test could pass with no race at all.
    ASSERT_EQ(engine_store_job_phase(second), STORE_JOB_PHASE_DOWNLOAD);
    EXPECT_EQ(store_run_job(first), STORE_JOB_DONE);
    // By now the first job has put the template in place, so the second finds its target taken and
    // must still report success.
    EXPECT_EQ(store_run_job(second), STORE_JOB_DONE);
    engine_store_job_destroy(first);
    engine_store_job_destroy(second);
    // Two fetches, against one in the sequential test, show that both jobs really downloaded.
    EXPECT_EQ(svc.count("/t/starter.zip"), 2u);
    EXPECT_TRUE(test_path_exists(root + "/1.4/templates/starter/qvproject.qvt"));
    EXPECT_TRUE(staging_entries(root).empty());
}

TEST_F(StoreTemplates, RefusedAndFailedInstalls) {
    StoreStandIn svc;
    StoreTestArena a;
    const std::string root = qv_test_make_temp_dir("store-template-fail");
    store_make_install(root, "1.4", "1.4");

    // Nothing to download: failed at once, no error code of its own.
    TemplateSource announced(svc, a, "soon", starter_pack("soon"), "");
    announced.request.root = root.c_str();
    announced.request.version_folder = "1.4";
    // The pack and the URL are fine; only the leading underscore makes this request fail.
    TemplateSource bad_name(svc, a, "_hidden", starter_pack("_hidden"), "t/_hidden.zip");
    bad_name.request.root = root.c_str();
    bad_name.request.version_folder = "1.4";
    for (TemplateSource* s : {&announced, &bad_name}) {
        // A fresh capture for each case keeps the first error out of the second case's check.
        TestLogCapture log;
        StoreJob* job = engine_store_template_install_start(&s->request);
        // The phase is read before any poll, so the refusal has to come from the start call
        // itself.
        EXPECT_EQ(engine_store_job_phase(job), STORE_JOB_PHASE_FAILED);
        EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
        EXPECT_EQ(engine_store_job_error(job), STORE_JOB_ERROR_OTHER);
        engine_store_job_destroy(job);
        EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_TEMPLATE_NOTHING, s->request.name));
    }

    // No matching install.
    TemplateSource other(svc, a, "starter", starter_pack("starter"), "t/starter.zip");
    other.request.root = root.c_str();
    // Only 1.4 was installed under this root, so no engine matches 2.0.
    other.request.version_folder = "2.0";
    TestLogCapture log;
    StoreJob* job = engine_store_template_install_start(&other.request);
    EXPECT_EQ(engine_store_job_poll(job), STORE_JOB_FAILED);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_TEMPLATE_NEEDS_ENGINE, "starter", "2.0", root));

    // A pack whose entries lie under another name: nothing extracted, no project.
    log.clear();
    TemplateSource wrong(svc, a, "mine", starter_pack("theirs"), "t/mine.zip");
    wrong.request.root = root.c_str();
    wrong.request.version_folder = "1.4";
    job = engine_store_template_install_start(&wrong.request);
    // Unlike the refusals above, this job passes the download and fails only afterwards, so it has
    // to be run to its end.
    EXPECT_EQ(store_run_job(job), STORE_JOB_FAILED);
    engine_store_job_destroy(job);
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_TEMPLATE_NO_PROJECT, "mine"));
    EXPECT_FALSE(test_path_exists(root + "/1.4/templates/mine"));
    EXPECT_TRUE(staging_entries(root).empty());
}

TEST_F(StoreTemplates, StateAndRemovalOfTemplatesPlacedByHand) {
    const std::string root = qv_test_make_temp_dir("store-template-state");
    store_make_install(root, "1.4", "1.4");
    const std::string dir = root + "/1.4/templates/mine";
    // Only the project file is written and no receipt, which makes this a user's template that
    // removal must leave alone.
    store_write(dir + "/qvproject.qvt", "project");
    EXPECT_EQ(engine_store_template_state(root.c_str(), "1.4", "mine"), STORE_TEMPLATE_USER);
    EXPECT_EQ(engine_store_template_remove(root.c_str(), "1.4", "mine"), STORE_TEMPLATE_NOT_OURS);
    EXPECT_TRUE(test_path_exists(dir + "/qvproject.qvt"));
    EXPECT_EQ(engine_store_template_state(root.c_str(), "1.4", "absent"), STORE_TEMPLATE_ABSENT);
    EXPECT_EQ(engine_store_template_state(root.c_str(), "1.4", "../1.4"), STORE_TEMPLATE_ABSENT);
    // The version folder is checked as well as the name, and a malformed one gets the same answer
    // as a missing template.
    EXPECT_EQ(engine_store_template_remove(root.c_str(), "a/b", "mine"), STORE_TEMPLATE_NOT_INSTALLED);
    EXPECT_EQ(engine_store_template_remove(root.c_str(), "..", "mine"), STORE_TEMPLATE_NOT_INSTALLED);
    EXPECT_EQ(engine_store_template_remove(root.c_str(), "1.4", "absent"), STORE_TEMPLATE_NOT_INSTALLED);
    EXPECT_TRUE(test_path_exists(dir + "/qvproject.qvt"));
}
