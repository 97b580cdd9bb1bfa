/*
 * Hand-builds small blobs in byte vectors, runs blob_audit over them and checks its return value,
 * the filled stats and the captured log text. Layouts follow what the audit expects: each region
 * is followed by a pad of guard bytes, and references are offsets counted from the field that
 * holds them. The tests then flip a flag, a byte or an offset and look at how the result changes.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/blob_audit.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/lib/test_blob_types.h"
#include "tests/support/log_capture.h"

namespace {

const u32 kPad = MEM_AUDIT_SPAN_PAD;

// A padded TestBlobChild: root, pad, the 5-character name (an 8-byte span), pad.
struct PaddedChild {
    // Owns the whole blob. The name offset is relative to its own field, so it stays valid when
    // the struct is copied or returned.
    std::vector<u8> bytes;
    u64 name_at;
};

PaddedChild padded_child(u32 flags) {
    PaddedChild p;
    const u64 root = sizeof(TestBlobChild);
    p.name_at = root + kPad;
    // Fill everything with the guard byte first; zeroing the root and writing the name then leave
    // exactly the two pads intact. The pads exist whatever flags says, so only the header flag
    // tells the audit about them.
    p.bytes.assign(p.name_at + 8 + kPad, MEM_AUDIT_GUARD_BYTE);
    memset(p.bytes.data(), 0, root);
    memcpy(p.bytes.data() + p.name_at, "hello\0\0\0", 8);
    TestBlobChild* c = (TestBlobChild*)(void*)p.bytes.data();
    c->header.magic = BLOB_ASSET_MAGIC;
    c->header.version = BLOB_ASSET_VERSION;
    c->header.asset_size = p.bytes.size();
    c->header.flags = flags;
    c->name.len = 5;
    c->name.offset = (i32)(p.name_at - offsetof(TestBlobChild, name));
    return p;
}

class BlobAuditTest : public ::testing::Test {
protected:
    Arena* arena = nullptr;
    Allocator al{};
    void SetUp() override {
        arena = QV_ARENA_CREATE(QV_MB(4), 0);
        arena_allocator(&al, arena);
    }
    void TearDown() override { arena_destroy(arena); }
};

// Relies on the report not having been used up earlier in the process; the other tests here set
// the pads flag.
TEST_F(BlobAuditTest, BlobWithoutPadsWarnsOncePerProcess) {
    PaddedChild p = padded_child(0);
    TestLogCapture log;
    // Nonzero start values show that the stats are reset even when nothing gets checked.
    MemAuditStats stats = {9, 9, 9, 9};
    EXPECT_EQ(blob_audit(&reflect_type_TestBlobChild, p.bytes.data(), nullptr, &al, &stats), 0u);
    EXPECT_EQ(stats.spans + stats.checked + stats.overruns, 0u);
    EXPECT_EQ(blob_audit(&reflect_type_TestBlobChild, p.bytes.data(), "again", &al, nullptr), 0u);
    EXPECT_NE(log.text().find("mem audit: blob has no pads -- cooked by a build without QV_MEM_AUDIT."),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("again"), std::string::npos) << "reported once";
}

TEST_F(BlobAuditTest, PadsAfterEveryReferencedRegionAreChecked) {
    PaddedChild clean = padded_child(BLOB_ASSET_FLAG_AUDIT_PADS);
    MemAuditStats stats;
    EXPECT_EQ(blob_audit(&reflect_type_TestBlobChild, clean.bytes.data(), "child", &al, &stats), 0u);
    EXPECT_EQ(stats.spans, 2u) << "the root and the string";

    // The string's span is len + 1 rounded up to 4 = 8 bytes: its last byte is not pad.
    PaddedChild inside = padded_child(BLOB_ASSET_FLAG_AUDIT_PADS);
    inside.bytes[inside.name_at + 7] = 1;
    EXPECT_EQ(blob_audit(&reflect_type_TestBlobChild, inside.bytes.data(), "child", &al, nullptr), 0u);
    PaddedChild over = padded_child(BLOB_ASSET_FLAG_AUDIT_PADS);
    // First byte past the 8-byte string span, so exactly one pad is damaged.
    over.bytes[over.name_at + 8] = 1;
    EXPECT_EQ(blob_audit(&reflect_type_TestBlobChild, over.bytes.data(), "child", &al, &stats), 1u);
    EXPECT_EQ(stats.overruns, 1u);

    // Empty blob with pads: nothing to check.
    PaddedChild empty = padded_child(BLOB_ASSET_FLAG_AUDIT_PADS);
    ((TestBlobChild*)(void*)empty.bytes.data())->header.asset_size = 0;
    EXPECT_EQ(blob_audit(&reflect_type_TestBlobChild, empty.bytes.data(), "child", &al, &stats), 0u);
    EXPECT_EQ(stats.spans, 0u);
}

TEST_F(BlobAuditTest, ReferenceLeavingTheBlobIsReportedAndTheRestVerified) {
    // A tree whose node array ends one byte past the blob, and whose root pad is overwritten.
    const u64 root = sizeof(TestBlobTree);
    std::vector<u8> bytes(root + kPad, MEM_AUDIT_GUARD_BYTE);
    memset(bytes.data(), 0, root);
    TestBlobTree* tree = (TestBlobTree*)(void*)bytes.data();
    tree->header.asset_size = bytes.size();
    tree->header.flags = BLOB_ASSET_FLAG_AUDIT_PADS;
    tree->nodes.type_size = sizeof(TestBlobNode);
    tree->nodes.size = sizeof(TestBlobNode);
    // The node starts at size + 1 - 20 = size - 19 and ends at size + 1, one byte too far.
    // Subtracting the field's position makes the offset relative to nodes.
    tree->nodes.offset = (i32)(bytes.size() + 1 - sizeof(TestBlobNode) - offsetof(TestBlobTree, nodes));
    bytes[root + 3] = 0;
    TestLogCapture log;
    MemAuditStats stats;
    // The single overrun is the damaged root pad. The node span is logged but counted neither as
    // an overrun nor in spans, which holds just the root.
    EXPECT_EQ(blob_audit(&reflect_type_TestBlobTree, bytes.data(), "tree", &al, &stats), 1u);
    EXPECT_EQ(stats.spans, 1u);
    const std::string expected = "blob audit: span at " + std::to_string(bytes.size() + 1 - sizeof(TestBlobNode)) +
                                 "+20 B leaves the " + std::to_string(bytes.size()) + " B blob -- offset not relocated?";
    EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
}

}  // namespace
