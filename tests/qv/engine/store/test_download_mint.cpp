// Download requests against the stand-in service: the document sent, the
// reply handed back, and how each failure settles.
#include "qv/src/engine/store/download_mint.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/engine/store/store_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/net/api_stand_in.h"
#include "tests/support/net/store_stand_in.h"

namespace {

using DownloadMintTest = StoreTest;

// Polls about once a millisecond, for roughly ten seconds at most. A mint that never settles comes
// back as DOWNLOAD_MINT_PENDING, so the caller's ASSERT_EQ fails instead of the test hanging.
u32 settle(DownloadMint* m) {
    u32 s = download_mint(m);
    for (int i = 0; s == DOWNLOAD_MINT_PENDING && i < 10000; i++) {
        os_sleep_us(1000);
        s = download_mint(m);
    }
    return s;
}

}  // namespace

TEST_F(DownloadMintTest, ComponentAndTemplateDocumentsAndTheTrimmedReply) {
    StoreStandIn svc;
    // Spaces in front and a CR LF behind, so the check for the bare nine characters covers
    // trimming at both ends.
    svc.serve("/mint", "  token-123\r\n");
    DownloadMint* m = download_mint_component(svc.url("/mint").c_str(), "tok", "m-1", "1.4", "core", "linux", "source");
    ASSERT_EQ(settle(m), DOWNLOAD_MINT_DONE);
    EXPECT_EQ(download_mint_reason(m), DOWNLOAD_MINT_REASON_NONE);
    StoreTestArena a;
    String reply;
    // The reply is taken before the mint is destroyed and read afterwards, so its bytes have to
    // live in the arena and not in the mint.
    download_mint_reply(&reply, m, &a.allocator);
    download_mint_destroy(m);
    EXPECT_EQ(store_text(reply), "token-123");
    // The length leaves out the terminator, yet the byte after the text must still be zero so that
    // the value also works as a C string.
    EXPECT_EQ(reply.value[reply.len], 0);

    // An empty edition is not sent as empty: the second request below expects "edition binary".
    m = download_mint_component(svc.url("/mint").c_str(), "tok", "m-1", "1.4", "core", "linux", "");
    ASSERT_EQ(settle(m), DOWNLOAD_MINT_DONE);
    download_mint_destroy(m);
    m = download_mint_template(svc.url("/mint").c_str(), "tok", "m-1", "1.4", "fps", 7);
    ASSERT_EQ(settle(m), DOWNLOAD_MINT_DONE);
    download_mint_destroy(m);

    const std::vector<TestRequest> q = svc.requests();
    // Stops the test here if a request is absent, since the checks below index q[0] to q[2] in the
    // order the mints were settled.
    ASSERT_EQ(q.size(), 3u);
    const char* head = "type QvDownloadRequest\nversion 1\n---\nmachine_id m-1\nversion 1.4\n";
    EXPECT_EQ(q[0].method, "POST");
    EXPECT_EQ(ApiStandIn::header(q[0], "Authorization"), "Bearer tok");
    EXPECT_EQ(q[0].body, std::string(head) + "component core\nplatform linux\nedition source\n");
    EXPECT_EQ(q[1].body, std::string(head) + "component core\nplatform linux\nedition binary\n");
    EXPECT_EQ(q[2].body, std::string(head) + "template fps\nrevision 7\n");
}

TEST_F(DownloadMintTest, FailuresSettleWithTheirReasons) {
    // A status of 200 is not enough to succeed: a lone line feed trims to nothing, and an
    // oversized body is refused. Both size messages carry the full body length, 4097 and 8388608,
    // not the point where reading might have stopped.
    struct Case {
        const char* what;
        std::string body;
        int status;
        u32 reason;
        std::string message;  // "" = nothing logged
    } cases[] = {
        {"not found", "x", 404, DOWNLOAD_MINT_REASON_NOT_FOUND, ""},
        {"forbidden", "x", 403, DOWNLOAD_MINT_REASON_FORBIDDEN, ""},
        {"server error", "x", 500, DOWNLOAD_MINT_REASON_OTHER, qv_test_msg(DOWNLOAD_MINT_MSG_STATUS, 500)},
        {"only a line feed", "\n", 200, DOWNLOAD_MINT_REASON_OTHER, DOWNLOAD_MINT_MSG_EMPTY},
        {"one byte too many", std::string(4097, 'r'), 200, DOWNLOAD_MINT_REASON_OTHER,
         qv_test_msg(DOWNLOAD_MINT_MSG_TOO_LARGE, 4097)},
        {"far too large", std::string(8u << 20, 'r'), 200, DOWNLOAD_MINT_REASON_OTHER,
         qv_test_msg(DOWNLOAD_MINT_MSG_TOO_LARGE, 8u << 20)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new service and log for each case keep the request count and the messages below from
        // including those of earlier cases.
        StoreStandIn svc;
        svc.serve("/mint", k.body, k.status);
        TestLogCapture log;
        DownloadMint* m = download_mint_template(svc.url("/mint").c_str(), "tok", "m", "1", "t", 1);
        ASSERT_EQ(settle(m), DOWNLOAD_MINT_FAILED);
        EXPECT_EQ(download_mint_reason(m), k.reason);
        StoreTestArena a;
        String reply;
        // Asking a failed mint for its reply is allowed and gives an empty string.
        EXPECT_EQ(download_mint_reply(&reply, m, &a.allocator)->len, 0u);
        // Settled: later polls change nothing and send nothing.
        EXPECT_EQ(download_mint(m), DOWNLOAD_MINT_FAILED);
        download_mint_destroy(m);
        // Counted after the extra poll, so a mint that sent its request again once settled would
        // show up as 2.
        EXPECT_EQ(svc.count("/mint"), 1u);
        // Not found and forbidden are told apart by their reason alone and must leave the log
        // empty, while the cases that share DOWNLOAD_MINT_REASON_OTHER are distinguished by their
        // message.
        if (k.message.empty()) {
            EXPECT_EQ(log.count(), 0u);
        } else {
            EXPECT_EQ(log.only(LOG_ERROR, "store"), k.message);
        }
    }
}

TEST_F(DownloadMintTest, AReplyOfExactlyTheLimitIsAccepted) {
    StoreStandIn svc;
    // Built from the constant, so the test follows the limit if it changes. The body has no
    // whitespace to trim, which is why the stored length must equal the limit exactly.
    svc.serve("/mint", std::string(DOWNLOAD_MINT_MAX_REPLY_BYTES, 'r'));
    DownloadMint* m = download_mint_template(svc.url("/mint").c_str(), "tok", "m", "1", "t", 1);
    ASSERT_EQ(settle(m), DOWNLOAD_MINT_DONE);
    EXPECT_EQ(m->reply.len, DOWNLOAD_MINT_MAX_REPLY_BYTES);
    download_mint_destroy(m);
}

TEST_F(DownloadMintTest, ARequestThatCouldNotStartFailsOnItsFirstPoll) {
    TestLogCapture log;
    DownloadMint* m = download_mint_template("nope://", "tok", "m", "1", "t", 1);
    // A bad address still yields a mint to poll and destroy; the failure is reported through the
    // first poll, so settle is not needed here.
    ASSERT_TRUE(m);
    EXPECT_EQ(download_mint(m), DOWNLOAD_MINT_FAILED);
    EXPECT_EQ(download_mint_reason(m), DOWNLOAD_MINT_REASON_OTHER);
    download_mint_destroy(m);
    EXPECT_TRUE(log.has(LOG_ERROR, "store", DOWNLOAD_MINT_MSG_START));
}

TEST_F(DownloadMintTest, ARedirectToAPlainAddressIsRefusedAndTheDocumentStaysSecret) {
    // Would answer with a usable token if the redirect were followed, so a followed redirect would
    // end as DONE and fail the test.
    TestHttpServer plain([](const TestRequest&) { return test_reply(test_http_response(200, "token-in-clear")); });
    const std::string to = plain.url("/mint");
    for (int status : {307, 308}) {  // the two codes that would send the POST and its body again
        SCOPED_TRACE(status);
        StoreStandIn svc;
        // The handler holds status and to by reference; both are declared outside the service's
        // scope and so outlive it.
        svc.respond("/mint", [&] { return test_reply(test_http_response(status, "", "Location: " + to + "\r\n")); });
        TestLogCapture log;
        DownloadMint* m = download_mint_component(svc.url("/mint").c_str(), "tok", "m-1", "1.4", "core", "linux", "");
        ASSERT_EQ(settle(m), DOWNLOAD_MINT_FAILED);
        EXPECT_EQ(download_mint_reason(m), DOWNLOAD_MINT_REASON_OTHER);
        download_mint_destroy(m);
        EXPECT_TRUE(log.has(LOG_ERROR, "store", DOWNLOAD_MINT_MSG_TRANSPORT)) << log.text();
        // Two messages are expected for one refusal: the http warning names both addresses, and
        // the store error reports the failed transfer.
        EXPECT_TRUE(log.has(LOG_WARN, "http", qv_test_msg(HTTP_MSG_PLAIN_REDIRECT, svc.url("/mint"), to))) << log.text();
    }
    // Checked after both codes have run: no request of any kind reached the plain server, so
    // neither the bearer token nor the document was sent to it.
    EXPECT_TRUE(plain.requests().empty());
}
