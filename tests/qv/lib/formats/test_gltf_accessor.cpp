// glTF binary reads: component conversion, strides and range checks, the scalar
// limit, 64-bit spans, sparse substitution, joints and indices, animation key
// frames, and each cross-reference check of the validation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qv/lib/formats/gltf_test_support.h"
#include "tests/support/message_text.h"

namespace {

// Hand-made binary tables over one buffer.
struct Tables {
    // Tests fill or edit these vectors first and call make() afterwards, because make() copies out
    // raw pointers that go stale as soon as a vector reallocates.
    std::vector<u8> buffer;
    std::vector<GltfBufferView> views;
    std::vector<GltfAccessor> accessors;
    // The one-entry tables live inside the struct because GltfData holds only pointers to them.
    // The Tables object must therefore outlive every use of the pointer that make() returns, and a
    // copied Tables would need its own make() call.
    const u8* buffer_data[1] = {nullptr};
    u32 buffer_size[1] = {0};
    GltfData data{};

    // Rebinds the pointers and counts to the vectors' present contents. Each call returns the
    // address of the same member, so two results of make() on one Tables are one object and not
    // two independent copies.
    GltfData* make() {
        buffer_data[0] = buffer.data();
        buffer_size[0] = (u32)buffer.size();
        data.buffer_data = buffer_data;
        data.buffer_sizes = buffer_size;
        data.buffer_count = 1;
        data.views = views.data();
        data.view_count = (u32)views.size();
        data.accessors = accessors.data();
        data.accessor_count = (u32)accessors.size();
        // A refused read sets this mark, and tests call make() again to clear it before the next
        // case.
        data.failed = 0;
        return &data;
    }
};

// Fields that are not set here, such as the sparse ones, keep their value-initialised state. A
// test that needs them sets them on the returned copy. Passing GLTF_NONE as the view makes an
// accessor without stored data.
GltfAccessor accessor(u32 view, u32 component_type, GltfAccessorType type, u32 count, u32 offset = 0) {
    GltfAccessor a{};
    a.buffer_view = view;
    a.byte_offset = offset;
    a.component_type = component_type;
    a.type = type;
    a.count = count;
    return a;
}

// Appends the values' object bytes with no padding, so a view offset is the plain sum of what came
// before it. Callers name T explicitly so that literals such as 1 or 2 are stored as f32 and not
// as int. The bytes follow the host's byte order, which has to be little-endian to match glTF
// data.
template <typename T>
void append(std::vector<u8>& out, std::initializer_list<T> values) {
    for (T v : values) {
        const u8* p = (const u8*)&v;
        out.insert(out.end(), p, p + sizeof(T));
    }
}

// Signed normalised values are divided by the largest positive value and clamped: byte 0x80 is
// -128, and -128 / 127 is about -1.008, which must come out as -1, the same as 0x81 (-127). The
// flag has no effect on UNSIGNED_INT or FLOAT, so 70000 stays 70000 with it set. The largest u32
// has no exact f32 and rounds up to 4294967296.
TEST(GltfAccessor, ComponentConversion) {
    struct Case {
        std::vector<u8> bytes;
        u32 type;
        b32 normalized;
        f32 expected;
    } cases[] = {
        {{0x80}, GLTF_COMPONENT_BYTE, 1, -1.0f},
        {{0x81}, GLTF_COMPONENT_BYTE, 1, -1.0f},
        {{0x7F}, GLTF_COMPONENT_BYTE, 1, 1.0f},
        {{0x80}, GLTF_COMPONENT_BYTE, 0, -128.0f},
        {{0xFF}, GLTF_COMPONENT_UNSIGNED_BYTE, 1, 1.0f},
        {{0xFF}, GLTF_COMPONENT_UNSIGNED_BYTE, 0, 255.0f},
        {{0x00, 0x80}, GLTF_COMPONENT_SHORT, 1, -1.0f},
        {{0xFF, 0x7F}, GLTF_COMPONENT_SHORT, 1, 1.0f},
        {{0xFF, 0xFF}, GLTF_COMPONENT_UNSIGNED_SHORT, 1, 1.0f},
        {{0x34, 0x12}, GLTF_COMPONENT_UNSIGNED_SHORT, 0, 4660.0f},
        {{0x70, 0x11, 0x01, 0x00}, GLTF_COMPONENT_UNSIGNED_INT, 1, 70000.0f},
        {{0xFF, 0xFF, 0xFF, 0xFF}, GLTF_COMPONENT_UNSIGNED_INT, 0, 4294967296.0f},
        {{0x00, 0x00, 0xC0, 0x3F}, GLTF_COMPONENT_FLOAT, 1, 1.5f},
        {{0x01, 0x02, 0x03, 0x04}, 5124, 0, 0.0f},
    };
    // The comparison is exact, because each expected value in the table can be represented as an
    // f32.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(gltf_read_component_f32(c.bytes.data(), c.type, c.normalized), c.expected);
    }
    // 5124 is a component type the reader does not handle: its value reads as 0 and its size is
    // reported as 1, not 0.
    EXPECT_EQ(gltf_component_size(5124), 1u);
    EXPECT_EQ(gltf_component_size(GLTF_COMPONENT_SHORT), 2u);
    EXPECT_EQ(gltf_component_size(GLTF_COMPONENT_FLOAT), 4u);
}

// Covers the byte span of an interleaved accessor and both bounds: the span against its view, and
// the view against its buffer.
TEST(GltfAccessor, StrideSpanAndViewBounds) {
    // Three VEC3 floats 20 bytes apart: the view needs 20 x 2 + 12 = 52 bytes.
    Tables t;
    for (int j = 0; j < 3; j++) {
        append<f32>(t.buffer, {(f32)j, (f32)j + 0.5f, (f32)j + 0.25f});
        // The filler stands between elements only. The last one has no trailing gap, so a span
        // computed as count x stride = 60 would wrongly refuse this buffer. The pattern would also
        // show up among the floats if the stride were ignored.
        if (j < 2) append<u32>(t.buffer, {0xDEADBEEF, 0xDEADBEEF});
    }
    ASSERT_EQ(t.buffer.size(), 52u);
    // Each entry is buffer, offset, length and stride. View 0 fits exactly, view 1 is one byte too
    // short for the 52-byte span, and view 2 claims one byte more than the buffer holds. Stride 0
    // means tightly packed.
    t.views = {{0, 0, 52, 20}, {0, 0, 51, 20}, {0, 0, 53, 0}};
    // Accessor 2 needs only 4 bytes, all of them present, yet must be refused because its view as
    // a whole runs past the buffer.
    t.accessors = {accessor(0, GLTF_COMPONENT_FLOAT, GLTF_TYPE_VEC3, 3), accessor(1, GLTF_COMPONENT_FLOAT, GLTF_TYPE_VEC3, 3),
                   accessor(2, GLTF_COMPONENT_FLOAT, GLTF_TYPE_SCALAR, 1)};
    GltfData* d = t.make();
    f32 out[9];
    // The result counts scalars, not elements: 3 elements x 3 components = 9.
    ASSERT_EQ(gltf_accessor_read_floats(d, 0, out, 9), 9u);
    EXPECT_EQ(std::vector<f32>(out, out + 9), (std::vector<f32>{0, 0.5f, 0.25f, 1, 1.5f, 1.25f, 2, 2.5f, 2.25f}));
    // A capacity below the scalar count stops early.
    f32 few[4] = {9, 9, 9, 9};
    EXPECT_EQ(gltf_accessor_read_floats(d, 0, few, 2), 2u);
    // Slot 2 still holds the marker 9, so nothing was written past the given capacity.
    EXPECT_EQ(few[2], 9.0f);
    // Stopping at the capacity is a normal result and leaves the failure mark clear.
    EXPECT_EQ(d->failed, 0u);
    // The returned pointer leads into the buffer itself, so it is valid only as long as the buffer
    // is.
    EXPECT_EQ(gltf_view_bytes(d, 0, 0, 52), t.buffer.data());

    // The range message lists the view, the accessor's byte offset, the bytes needed, the view's
    // length, the view's offset and the buffer's size. The index message lists the index and the
    // number of accessors.
    struct Case {
        u32 accessor;
        const char* message;
    } cases[] = {
        {1, qv_test_msg(GLTF_ACCESSOR_MSG_BUFFERVIEW_READS_BYTES_PAST, "1", "0", "52", "51", "0", "52")},
        {2, qv_test_msg(GLTF_ACCESSOR_MSG_BUFFERVIEW_READS_BYTES_PAST, "2", "0", "4", "53", "0", "52")},
        {7, qv_test_msg(GLTF_ACCESSOR_MSG_ACCESSOR_INDEX_OUT_RANGE, "7", "3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        GltfData* fresh = t.make();
        LogCapture log;
        // Zero scalars, one logged error and the failure mark go together on a refused read. A
        // count of 0 alone is not proof of failure, since an empty accessor gives it too.
        EXPECT_EQ(gltf_accessor_read_floats(fresh, c.accessor, out, 9), 0u);
        EXPECT_EQ(log.only_error(), c.message);
        EXPECT_EQ(fresh->failed, 1u);
    }
    {
        GltfData* fresh = t.make();
        LogCapture log;
        // The index equals the view count, the smallest value that is out of range: with three
        // views only 0 to 2 are valid.
        EXPECT_EQ(gltf_get_buffer_view(fresh, 3), nullptr);
        EXPECT_EQ(log.only_error(), qv_test_msg(GLTF_ACCESSOR_MSG_BUFFERVIEW_INDEX_OUT_RANGE, "3", "3"));
    }
    {
        // The change to view 0 stays in the tables, so this block has to run after everything that
        // reads through that view.
        t.views[0].buffer = 1;
        GltfData* fresh = t.make();
        LogCapture log;
        EXPECT_EQ(gltf_view_bytes(fresh, 0, 0, 4), nullptr);
        EXPECT_EQ(log.only_error(), qv_test_msg(GLTF_ACCESSOR_MSG_BUFFERVIEW_NAMES_BUFFER_WHICH, "0", "1", "1"));
        EXPECT_EQ(fresh->failed, 1u);
    }
}

// Checks that sizes are limited and computed in 64 bits before memory is touched. The tables
// describe far more data than the 16 bytes they hold.
TEST(GltfAccessor, ScalarLimitAndSixtyFourBitSpans) {
    Tables t;
    t.buffer.assign(16, 0);
    t.views = {{0, 0, 16, 0x80000000u}};
    // The limit is 268435456 scalars, inclusive. Accessor 0 asks for 100000000 x 3 = 300000000 and
    // is over it, while accessor 1 asks for 16777216 x 16, exactly the limit. Accessor 3 asks for
    // 80000000 x 3 = 240000000, which passes the limit, so only the range check can refuse it.
    t.accessors = {accessor(GLTF_NONE, GLTF_COMPONENT_FLOAT, GLTF_TYPE_VEC3, 100000000),
                   accessor(GLTF_NONE, GLTF_COMPONENT_FLOAT, GLTF_TYPE_MAT4, 16777216),
                   accessor(0, GLTF_COMPONENT_FLOAT, GLTF_TYPE_SCALAR, 3),
                   accessor(0, GLTF_COMPONENT_FLOAT, GLTF_TYPE_VEC3, 80000000),
                   accessor(GLTF_NONE, GLTF_COMPONENT_FLOAT, GLTF_TYPE_SCALAR, 0)};
    GltfData* d = t.make();
    {
        LogCapture log;
        // The count is checked without looking for data, so an accessor with no view is refused as
        // well.
        EXPECT_EQ(gltf_accessor_scalar_count(d, &t.accessors[0]), 0u);
        EXPECT_EQ(log.only_error(),
            qv_test_msg(GLTF_ACCESSOR_MSG_ACCESSOR_ELEMENTS_EXCEEDS_SCALAR, "100000000", "268435456"));
        EXPECT_EQ(d->failed, 1u);
    }
    d = t.make();
    {
        LogCapture log;
        EXPECT_EQ(gltf_accessor_scalar_count(d, &t.accessors[1]), 268435456u);
        // An empty accessor also answers 0, but with no message and no failure mark. Callers can
        // tell the two apart only by that mark.
        EXPECT_EQ(gltf_accessor_scalar_count(d, &t.accessors[4]), 0u);
        EXPECT_TRUE(log.messages().empty());
        EXPECT_EQ(d->failed, 0u);
    }
    // Stride 2^31 over three elements spans 2^32 + 4 bytes; wrapped to 32 bits it would be 4 and
    // pass the 16-byte view.
    EXPECT_EQ(gltf_span_bytes(3, 0x80000000u, 4), 0x100000004ull);
    // Zero elements must be handled apart, since the formula (count - 1) x stride + size would
    // underflow.
    EXPECT_EQ(gltf_span_bytes(0, 20, 12), 0u);
    {
        LogCapture log;
        f32 out[3];
        EXPECT_EQ(gltf_accessor_read_floats(d, 2, out, 3), 0u);
        // The needed size in the message is the full 64-bit figure, 2 x 2147483648 + 4 =
        // 4294967300.
        EXPECT_EQ(log.only_error(),
                  qv_test_msg(GLTF_ACCESSOR_MSG_BUFFERVIEW_READS_BYTES_PAST, "0", "0", "4294967300", "16", "0", "16"));
    }
    // A large count over a short view is refused before its floats are allocated (the test
    // arena could not hold them).
    TestArena arena(QV_MB(16));
    LogCapture log;
    // The accessor would need 240000000 x 4 = 960000000 bytes, against an arena of 16 MB.
    GltfFloatArray big = gltf_accessor_to_floats(t.make(), 3, &arena.allocator);
    EXPECT_EQ(big.count, 0u);
    EXPECT_EQ(big.data, nullptr);
    // A single message shows that the read ended at the range check and did not go on to a second
    // error.
    EXPECT_EQ(log.messages().size(), 1u);
    // The bound leaves room for small allocations but not for any sizeable part of the array.
    EXPECT_LT(arena_used(arena.arena), (u64)QV_MB(1));
}

// A sparse accessor starts from its dense data, or from zeros without a view, and then has single
// elements replaced. The cases cover an index past the end, an output too small for a whole
// element, and an index table that cannot fit its view.
TEST(GltfAccessor, SparseSubstitution) {
    Tables t;
    append<f32>(t.buffer, {1, 2, 3, 4, 5, 6, 7, 8});          // dense VEC2 x 4 at 0
    // Only the first three bytes are indices. The fourth pads the list so that the float values
    // start on a multiple of four.
    append<u8>(t.buffer, {1, 3, 9, 0});                       // sparse indices (u8) at 32
    append<f32>(t.buffer, {10, 11, 30, 31, 90, 91});           // sparse values at 36
    t.views = {{0, 0, 32, 0}, {0, 32, 4, 0}, {0, 36, 24, 0}};
    GltfAccessor dense = accessor(0, GLTF_COMPONENT_FLOAT, GLTF_TYPE_VEC2, 4);
    dense.sparse = 1;
    // Of the three indices 1, 3 and 9, the last lies outside the accessor's four elements. Its
    // values 90 and 91 must never reach the output.
    dense.sparse_count = 3;
    dense.sparse_indices_view = 1;
    dense.sparse_indices_component_type = GLTF_COMPONENT_UNSIGNED_BYTE;
    dense.sparse_values_view = 2;
    GltfAccessor zeros = dense;
    // Without a base view, the elements that the sparse list does not name must read as zero.
    zeros.buffer_view = GLTF_NONE;
    GltfAccessor huge = dense;  // 2^30 u32 indices: 2^32 bytes, 0 when wrapped to 32 bits
    huge.sparse_count = 0x40000000u;
    huge.sparse_indices_component_type = GLTF_COMPONENT_UNSIGNED_INT;
    t.accessors = {dense, zeros, huge};
    GltfData* d = t.make();

    f32 out[8];
    ASSERT_EQ(gltf_accessor_read_floats(d, 0, out, 8), 8u);
    // Index 1 replaces scalars 2 and 3, and index 3 replaces scalars 6 and 7. Index 9 is skipped.
    EXPECT_EQ(std::vector<f32>(out, out + 8), (std::vector<f32>{1, 2, 10, 11, 5, 6, 30, 31}));
    ASSERT_EQ(gltf_accessor_read_floats(d, 1, out, 8), 8u);
    EXPECT_EQ(std::vector<f32>(out, out + 8), (std::vector<f32>{0, 0, 10, 11, 0, 0, 30, 31}));
    // Element 3 does not lie wholly inside a 7-float output.
    ASSERT_EQ(gltf_accessor_read_floats(d, 1, out, 7), 7u);
    // Element 3 would take slots 6 and 7. Since slot 7 does not exist, the pair is dropped whole
    // and slot 6 keeps its 0, not 30.
    EXPECT_EQ(std::vector<f32>(out, out + 7), (std::vector<f32>{0, 0, 10, 11, 0, 0, 0}));
    // Neither the skipped index 9 nor the short output counts as a failure.
    EXPECT_EQ(d->failed, 0u);

    LogCapture log;
    // The read still returns 8 when the sparse part is refused, so the return value does not
    // reveal the error. Code that needs to know has to look at the failure mark.
    ASSERT_EQ(gltf_accessor_read_floats(d, 2, out, 8), 8u);
    EXPECT_EQ(std::vector<f32>(out, out + 8), (std::vector<f32>{1, 2, 3, 4, 5, 6, 7, 8}));  // dense unchanged
    EXPECT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(d->failed, 1u);
}

// Joints are narrowed to 16 bits, while indices keep 32 bits where their source has them. The same
// four u32 values are read both ways to show the difference.
TEST(GltfAccessor, JointsIndicesAndMatrices) {
    Tables t;
    append<u32>(t.buffer, {0, 1, 70000, 2});  // joints VEC4 UNSIGNED_INT at 0; also u32 indices
    append<u8>(t.buffer, {5, 0xAA, 6, 0xAA, 7, 0xAA, 0, 0});  // u8 indices with stride 2 at 16
    // View 1 holds three bytes at stride 2, a span of 2 x 2 + 1 = 5 within its 6 bytes. View 2 has
    // only 4 bytes, too few for the three u16 indices of accessor 4.
    t.views = {{0, 0, 16, 0}, {0, 16, 6, 2}, {0, 0, 4, 0}};
    t.accessors = {accessor(0, GLTF_COMPONENT_UNSIGNED_INT, GLTF_TYPE_VEC4, 1),
                   accessor(1, GLTF_COMPONENT_UNSIGNED_BYTE, GLTF_TYPE_SCALAR, 3),
                   accessor(0, GLTF_COMPONENT_UNSIGNED_INT, GLTF_TYPE_SCALAR, 4),
                   accessor(GLTF_NONE, GLTF_COMPONENT_UNSIGNED_SHORT, GLTF_TYPE_SCALAR, 2),
                   accessor(2, GLTF_COMPONENT_UNSIGNED_SHORT, GLTF_TYPE_SCALAR, 3)};
    GltfData* d = t.make();
    TestArena arena;
    const GltfJointArray joints = gltf_accessor_read_joints(d, 0, &arena.allocator);
    ASSERT_EQ(joints.count, 4u);
    // 70000 saturates at 65535. Cut down to 16 bits it would become 70000 - 65536 = 4464, which
    // could pass for a real joint number.
    EXPECT_EQ(std::vector<u16>(joints.data, joints.data + 4), (std::vector<u16>{0, 1, 65535, 2}));

    // The starting value 7 is neither a flag nor an expected count, so the checks below fail if
    // the call leaves either output untouched.
    b32 wide = 7;
    u32 count = 7;
    GltfIndexArray idx = gltf_accessor_read_indices(d, 1, &wide, &count, &arena.allocator);
    EXPECT_EQ(wide, 0u);
    ASSERT_EQ(count, 3u);
    // Byte indices are widened to u16, so the packed result takes 3 x 2 = 6 bytes. Neither the
    // source's stride nor its 0xAA filler is carried over.
    EXPECT_EQ(idx.byte_size, 6u);
    EXPECT_EQ(std::vector<u16>((u16*)idx.data, (u16*)idx.data + 3), (std::vector<u16>{5, 6, 7}));

    idx = gltf_accessor_read_indices(d, 2, &wide, &count, &arena.allocator);
    EXPECT_EQ(wide, 1u);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(idx.byte_size, 16u);
    // With wide set the data must be read as u32. The value passes through unclamped, unlike the
    // joint above.
    EXPECT_EQ(((u32*)idx.data)[2], 70000u);

    idx = gltf_accessor_read_indices(d, 3, &wide, &count, &arena.allocator);  // no view: zeros
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(((u16*)idx.data)[1], 0u);
    EXPECT_EQ(d->failed, 0u);

    LogCapture log;
    // Three u16 indices need 6 bytes and the view has 4. On failure the outputs are reset too:
    // count falls from 2 to 0, so a caller cannot loop over an old count with null data.
    idx = gltf_accessor_read_indices(d, 4, &wide, &count, &arena.allocator);
    EXPECT_EQ(idx.data, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(wide, 0u);
    EXPECT_EQ(log.only_error(),
        qv_test_msg(GLTF_ACCESSOR_MSG_BUFFERVIEW_READS_BYTES_PAST, "2", "0", "6", "4", "0", "24"));

    // Accessor 0 is a VEC4, so a request for matrices gives an empty array and no reinterpretation
    // of its numbers.
    const GltfFloatArray not_mat = gltf_accessor_to_mat4(d, 0, &arena.allocator);
    EXPECT_EQ(not_mat.count, 0u);
    EXPECT_EQ(not_mat.data, nullptr);
}

// Key frames: 10 times, and value accessors of several shapes over one view.
std::string animation_doc() {
    // Builds five animations. The first is valid; the others each carry one special case, namely a
    // value count that does not match, an empty output, no samplers, and too many values. Samplers
    // name accessors by position, so the order of the accessor list below must not change.
    GltfBin bin;
    std::vector<float> times, values;
    // Times run from 0 to 4.5 in steps of 0.5, which makes entry 3 equal to 1.5.
    for (int i = 0; i < 10; i++) times.push_back(i * 0.5f);
    // Each value equals its own position, so a test can tell from one number where it was read.
    for (int i = 0; i < 120; i++) values.push_back((float)i);
    bin.add_f32(times);
    bin.add_f32(values);
    // The output accessors with data all start at the beginning of view 1 and differ only in count
    // and type. For example, 30 x VEC4 and 40 x VEC3 both cover its 120 floats.
    auto acc = [](u32 view, u32 count, const char* type) {
        return "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5126,\"count\":" + std::to_string(count) +
               ",\"type\":\"" + type + "\"}";
    };
    auto channel = [](u32 sampler, const char* path) {
        return "{\"sampler\":" + std::to_string(sampler) + ",\"target\":{\"node\":0,\"path\":\"" + path + "\"}}";
    };
    auto sampler = [](u32 input, u32 output, const char* interp) {
        return "{\"input\":" + std::to_string(input) + ",\"output\":" + std::to_string(output) +
               ",\"interpolation\":\"" + interp + "\"}";
    };
    return gltf_doc(
        bin, "\"bufferViews\":[{\"buffer\":0,\"byteLength\":40},{\"buffer\":0,\"byteOffset\":40,\"byteLength\":480}],"
             "\"accessors\":[" +
                 acc(0, 10, "SCALAR") + "," + acc(1, 30, "VEC4") + "," + acc(1, 30, "SCALAR") + "," +
                 acc(1, 40, "SCALAR") + "," + acc(1, 29, "SCALAR") + "," + acc(1, 10, "VEC3") + "," +
                 "{\"componentType\":5126,\"count\":0}" + "," + acc(1, 40, "VEC3") +
                 "],\"nodes\":[{}],\"animations\":["
                 "{\"samplers\":[" +
                 sampler(0, 1, "CUBICSPLINE") + "," + sampler(0, 2, "LINEAR") + "," + sampler(0, 3, "LINEAR") + "," +
                 sampler(0, 5, "STEP") + "],\"channels\":[" + channel(0, "rotation") + "," + channel(1, "weights") +
                 "," + channel(2, "weights") + "," + channel(3, "translation") + "]}," +
                 "{\"samplers\":[" + sampler(0, 4, "LINEAR") + "],\"channels\":[" + channel(0, "translation") + "," +
                 channel(0, "scale") + "]}," + "{\"samplers\":[" + sampler(0, 6, "LINEAR") + "],\"channels\":[" +
                 channel(0, "scale") + "]}," + "{\"samplers\":[],\"channels\":[" + channel(0, "scale") + "]}," +
                 "{\"samplers\":[" + sampler(0, 7, "STEP") + "],\"channels\":[" + channel(0, "scale") + "]}]");
}

// Parsing does not load key frames. gltf_read_animation fills the channels of one animation on
// demand, and checks there that the number of values suits the number of keys.
TEST(GltfAccessor, AnimationKeyFrames) {
    TestArena arena;
    GltfDocument doc;
    {
        LogCapture log;
        ASSERT_TRUE(gltf_parse_string(animation_doc(), &doc, &arena.allocator)) << log.text();
        ASSERT_EQ(doc.animation_count, 5u);
        // Cubic-spline rotation 10 x 12, weights 30 and 40 values, step translation 10 x 3.
        ASSERT_TRUE(gltf_read_animation(&doc, 0, &arena.allocator)) << log.text();
    }
    const GltfAnimation& a = doc.animations[0];
    EXPECT_EQ(a.channels[0].times.count, 10u);
    EXPECT_EQ(a.channels[0].times.data[3], 1.5f);
    // A cubic spline stores an in-tangent, a value and an out-tangent for each key, so a rotation
    // needs 10 x 3 x 4 = 120 floats.
    EXPECT_EQ(a.channels[0].values.count, 120u);
    EXPECT_EQ(a.channels[0].values.data[119], 119.0f);
    // Morph weights have no fixed width: 30 values give three weights per key here, and 40 give
    // four in the next channel.
    EXPECT_EQ(a.channels[1].values.count, 30u);
    EXPECT_EQ(a.channels[2].values.count, 40u);
    EXPECT_EQ(a.channels[3].values.count, 30u);
    // The same pointer in all four channels means that a change made through one of them would
    // show in the others.
    for (u32 c = 1; c < 4; c++) EXPECT_EQ(a.channels[c].times.data, a.channels[0].times.data);  // shared input
    EXPECT_NE(a.channels[1].values.data, a.channels[2].values.data);

    // The key message lists the animation, the channel, the number of keys and the number of
    // values. Animation 1 has 29 values where 30 are needed, and animation 4 has 120, so a surplus
    // is refused just like a shortage.
    struct Case {
        u32 animation;
        b32 ok;
        const char* message;
    } cases[] = {
        {1, 0, qv_test_msg(GLTF_ACCESSOR_MSG_ANIMATION_CHANNEL_HAS_KEYS, "1", "0", "10", "29")},  // linear translation
        {2, 0, qv_test_msg(GLTF_ACCESSOR_MSG_ANIMATION_CHANNEL_HAS_KEYS, "2", "0", "10", "0")},   // empty output
        {3, 1, nullptr},                                                  // no sampler: skipped channel
        {4, 0,
         qv_test_msg(GLTF_ACCESSOR_MSG_ANIMATION_CHANNEL_HAS_KEYS, "4", "0", "10", "120")},  // step scale needs 30
        {5, 0, nullptr},                                                  // no such animation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.animation);
        LogCapture l;
        EXPECT_EQ(gltf_read_animation(&doc, c.animation, &arena.allocator), c.ok);
        // A null message demands silence. It covers both the skipped channel, which succeeds, and
        // the missing animation, which is refused without a log entry.
        if (c.message) {
            EXPECT_EQ(l.only_error(), c.message);
        } else {
            EXPECT_TRUE(l.messages().empty()) << l.text();
        }
    }
    // A failed channel leaves the later ones empty.
    EXPECT_EQ(doc.animations[1].channels[1].times.data, nullptr);
}

// Validation fixtures: 3 positions, index lists, 2 normals, UNSIGNED_INT joints, matrices.
std::string validation_doc(const std::string& members) {
    // The tables stay the same for each case, and the caller's members are added behind them.
    // Offsets in the JSON are fixed numbers, so any change to the data here must be matched there.
    GltfBin bin;
    bin.add_f32({0, 0, 0, 1, 0, 0, 0, 1, 0});      // 0: positions
    // Index 3 is the first one past the three vertices 0 to 2.
    bin.add_u16({0, 1, 3});                        // 36: bad indices
    // The three u16 end at byte 42, and padding moves the next block to 44. The second list ends
    // at 50 and is padded to 52 in the same way.
    bin.align4();
    bin.add_u16({0, 1, 2});                        // 44: good indices
    bin.align4();
    bin.add_f32({0, 0, 1, 0, 0, 1});               // 52: two normals
    // Four joints for each of three vertices. The 70000 is the first joint of the last vertex, so
    // a check that stops early would miss it.
    bin.add_u32({0, 1, 2, 0, 0, 0, 0, 0, 70000, 0, 0, 0});  // 76: joints
    // One block serves two accessors: number 5 reads all five matrices and number 6 only the first
    // two.
    std::vector<float> mats(16 * 5, 0.0f);
    bin.add_f32(mats);                             // 124: five matrices
    return gltf_doc(
        bin,
        "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36},{\"buffer\":0,\"byteOffset\":36,\"byteLength\":6},"
        "{\"buffer\":0,\"byteOffset\":44,\"byteLength\":6},{\"buffer\":0,\"byteOffset\":52,\"byteLength\":24},"
        "{\"buffer\":0,\"byteOffset\":76,\"byteLength\":48},{\"buffer\":0,\"byteOffset\":124,\"byteLength\":320}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"},"
        "{\"bufferView\":1,\"componentType\":5123,\"count\":3},{\"bufferView\":2,\"componentType\":5123,\"count\":3},"
        "{\"bufferView\":3,\"componentType\":5126,\"count\":2,\"type\":\"VEC3\"},"
        "{\"bufferView\":4,\"componentType\":5125,\"count\":3,\"type\":\"VEC4\"},"
        "{\"bufferView\":5,\"componentType\":5126,\"count\":5,\"type\":\"MAT4\"},"
        "{\"bufferView\":5,\"componentType\":5126,\"count\":2,\"type\":\"MAT4\"},"
        "{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}]," +
            members);
}

// Each case breaks a cross-reference or is valid, and exactly one message is expected. The first
// failing case has a bad texture source and a bad node mesh, and only the texture is reported.
TEST(GltfAccessor, ValidationReportsTheFirstViolation) {
    const std::string tri = "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":2}]}]";
    // There is one texture, so index 1 is the smallest invalid one.
    auto material = [](const std::string& body) {
        return "\"textures\":[{}],\"materials\":[{" + body + "}]";
    };
    // Node 0 joins the mesh to skin 0, which the case itself must add. Without that link the joint
    // numbers have no skin to be checked against.
    const std::string skinned_mesh =
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"JOINTS_0\":4}}]}],"
        "\"nodes\":[{\"mesh\":0,\"skin\":0},{},{}]";
    // Some limits are one-sided: a skin with three joints accepts five matrices but not two. A
    // primitive without positions has zero vertices, so even index 0 is out of range. A mesh
    // without joint attributes may still be bound to a skin.
    struct Case {
        std::string members;
        const char* message;  // null: valid
    } cases[] = {
        {tri, nullptr},
        {"\"images\":[{}],\"textures\":[{\"source\":1}],\"nodes\":[{\"mesh\":5}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_TEXTURE_IMAGE_INDEX_OUT, "1", "1")},
        {material("\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":2}}"),
         qv_test_msg(GLTF_ACCESSOR_MSG_BASE_COLOR_TEXTURE_INDEX, "2", "1")},
        {material("\"pbrMetallicRoughness\":{\"metallicRoughnessTexture\":{\"index\":1}}"),
         qv_test_msg(GLTF_ACCESSOR_MSG_METALLIC_ROUGHNESS_TEXTURE_INDEX, "1", "1")},
        {material("\"normalTexture\":{\"index\":1}"),
         qv_test_msg(GLTF_ACCESSOR_MSG_NORMAL_TEXTURE_INDEX_OUT, "1", "1")},
        {material("\"occlusionTexture\":{\"index\":1}"),
         qv_test_msg(GLTF_ACCESSOR_MSG_OCCLUSION_TEXTURE_INDEX_OUT, "1", "1")},
        {material("\"emissiveTexture\":{\"index\":1}"),
         qv_test_msg(GLTF_ACCESSOR_MSG_EMISSIVE_TEXTURE_INDEX_OUT, "1", "1")},
        {"\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"material\":3}]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_PRIMITIVE_MATERIAL_INDEX_OUT, "3", "0")},
        {"\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_INDEX_ADDRESSES, "0", "0", "2", "3", "3")},
        {"\"meshes\":[{\"primitives\":[{\"attributes\":{},\"indices\":2}]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_INDEX_ADDRESSES, "0", "0", "0", "0", "0")},
        {"\"nodes\":[{\"mesh\":0}]", qv_test_msg(GLTF_ACCESSOR_MSG_NODE_MESH_INDEX_OUT, "0", "0")},
        {"\"nodes\":[{\"skin\":0}]", qv_test_msg(GLTF_ACCESSOR_MSG_NODE_SKIN_INDEX_OUT, "0", "0")},
        {"\"nodes\":[{\"children\":[1]}]", qv_test_msg(GLTF_ACCESSOR_MSG_NODE_CHILD_INDEX_OUT, "1", "1")},
        {"\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":3}}]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_HAS_ATTRIBUTES, "0", "0", "3")},
        {"\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":7}}]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_HAS_ATTRIBUTES, "0", "0", "3")},
        {"\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"targets\":[{\"NORMAL\":3}]}]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_HAS_ATTRIBUTES, "0", "0", "3")},
        {"\"nodes\":[{}],\"skins\":[{\"skeleton\":9,\"joints\":[0]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_SKIN_SKELETON_INDEX_OUT, "9", "1")},
        {"\"nodes\":[{}],\"skins\":[{\"joints\":[0,9]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_SKIN_JOINT_INDEX_OUT, "9", "1")},
        {"\"nodes\":[{},{},{}],\"skins\":[{\"joints\":[0,1,2],\"inverseBindMatrices\":6}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_SKIN_HAS_JOINTS_BUT, "0", "3", "2")},
        {"\"nodes\":[{},{},{}],\"skins\":[{\"joints\":[0,1,2],\"inverseBindMatrices\":5}]", nullptr},
        // 70000 reads as 65535, beyond the skin's 3 joints.
        {skinned_mesh + ",\"skins\":[{\"joints\":[0,1,2]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_BINDS_JOINT, "0", "0", "65535", "0", "3")},
        {tri + ",\"nodes\":[{\"mesh\":0,\"skin\":0}],\"skins\":[{\"joints\":[0]}]", nullptr},
        {"\"nodes\":[{}],\"animations\":[{\"samplers\":[{}],\"channels\":[{\"target\":{\"node\":4}}]}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_ANIMATION_TARGET_NODE_INDEX, "4", "1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        TestArena arena;
        LogCapture log;
        GltfDocument doc;
        const b32 ok = gltf_parse_string(validation_doc(c.members), &doc, &arena.allocator);
        if (!c.message) {
            EXPECT_TRUE(ok) << log.text();
            continue;
        }
        EXPECT_FALSE(ok);
        // The list must hold this message and nothing else, so a refused check does not add a
        // general one behind it.
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
        ASSERT_NE(doc.data, nullptr);  // the walk finished; only the checks refused it
        // The document is kept after the refusal, and checking it a second time gives the same
        // answer.
        EXPECT_EQ(gltf_validate(&doc), 0u);
    }
}

}  // namespace
