// The model check the renderer makes before it uploads a model: a skeleton whose evaluation order
// or skin binds name joints outside it is refused with the cause, as the animation runtime would
// index its matrices by those numbers; sound skeletons pass.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/engine/rendering/renderer_models.h"
#include "tests/qv/engine/rendering/model_blob_maker.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Byte offsets count from the start of the blob: in the cases below, 200 holds the evaluation
// order's BlobPtr and 216 the skin binds'. The result points into the vector's storage, so it is
// good only until the vector reallocates.
BlobPtr* field(std::vector<u8>* b, size_t offset) { return (BlobPtr*)(b->data() + offset); }

template <typename T>
T* element(std::vector<u8>* b, size_t offset, u32 i) {
    // A BlobPtr's offset counts from the BlobPtr's own address, not from the start of the blob.
    // The index i is not checked against the array's size.
    BlobPtr* p = field(b, offset);
    return (T*)((u8*)p + p->offset) + i;
}

}  // namespace

TEST(RendererModelCheck, SkeletonsWhoseOrderOrBindsLeaveTheJointsAreRefused) {
    const struct {
        const char* name;
        u32 joints, binds;
        // Edits the finished blob in place. The bind cases sit on either side of the limit: with 3
        // joints, joint 2 passes and 3 is refused. An order size of 8 bytes leaves two u32 entries
        // for 3 joints, hence the cause's 2 and 3.
        std::function<void(std::vector<u8>*)> damage;
        std::string cause;  // empty: the model passes
    } cases[] = {
        {"three joints, two binds", 3, 2, [](std::vector<u8>* b) { element<SkinBindBlobAsset>(b, 216, 1)->joint = 2; },
         ""},
        {"no skeleton", 0, 0, [](std::vector<u8>*) {}, ""},
        {"bind past the joints", 3, 2, [](std::vector<u8>* b) { element<SkinBindBlobAsset>(b, 216, 1)->joint = 3; },
         qv_test_msg(RENDERER_MODEL_CAUSE_BIND_RANGE, 1, 3, 3)},
        {"binds without joints", 0, 1, [](std::vector<u8>*) {}, qv_test_msg(RENDERER_MODEL_CAUSE_BIND_RANGE, 0, 0, 0)},
        {"order entry past the joints", 3, 0, [](std::vector<u8>* b) { *element<u32>(b, 200, 2) = 0xFFFFFFFFu; },
         qv_test_msg(RENDERER_MODEL_CAUSE_ORDER_ENTRY, 2, 0xFFFFFFFFu, 3)},
        {"order shorter than the joints", 3, 0, [](std::vector<u8>* b) { field(b, 200)->size = 8; },
         qv_test_msg(RENDERER_MODEL_CAUSE_ORDER_COUNT, 2, 3)},
        {"joints without an order", 2, 0, [](std::vector<u8>* b) { *field(b, 200) = BlobPtr{}; },
         qv_test_msg(RENDERER_MODEL_CAUSE_ORDER_COUNT, 0, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bytes = model_blob({}, c.joints, c.binds);
        c.damage(&bytes);
        // Made afresh for each case and before the check, so the log holds this case's messages
        // alone.
        TestLogCapture log;
        const b32 ok = renderer_model_blob_check((const ModelBlobAsset*)bytes.data(), "m/skel.qvm");
        EXPECT_EQ(ok != 0, c.cause.empty());
        if (c.cause.empty()) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(log.only(LOG_ERROR, "rendering"),
                      qv_test_msg(RENDERER_MODEL_MSG_DAMAGED, "m/skel.qvm", c.cause.c_str()));
        }
    }
}
