// glTF documents: the GLB container and its chunk rules, the text entry, buffer
// binding, data uris, external uris through resolvers, and the file resolver's
// confinement to the model's folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/lib/formats/gltf_test_support.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"

namespace {

// One triangle with normals, texture coordinates, u16 indices, a material, a texture whose image
// lives in a bufferView, an image by uri, and two nodes.
struct Triangle {
    // Five runs of bytes laid end to end: positions at 0, normals at 36, texture coordinates at
    // 72, indices at 96 and image bytes at 104. The views in tables() repeat the first four
    // offsets as literals, so a change to the order or size of a run has to be made there too.
    GltfBin bin;
    std::string json;
    // Byte offset of the image run within bin. It has to be set before json is built, because
    // tables() writes it into the last bufferView.
    u32 image_offset = 0;

    Triangle() {
        bin.add_f32({0, 0, 0, 1, 0, 0, 0, 1, 0});
        bin.add_f32({0, 0, 1, 0, 0, 1, 0, 0, 1});
        bin.add_f32({0, 0, 1, 0, 0, 1});
        bin.add_u16({0, 1, 2});
        // The indices end at 96 + 6 = 102, so two bytes of padding move the image to 104. The
        // index view still declares 6 bytes and leaves the padding out.
        bin.align4();
        image_offset = bin.add_u8({'P', 'N', 'G', '!', 1, 2, 3, 4});
        // byteLength is taken from the finished bin, 104 + 8 = 112 bytes, so this must come after
        // the last add.
        json = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":" +
               std::to_string(bin.bytes.size()) + "}]," + tables() + "," + objects() + "}";
    }
    // bufferViews and accessors.
    std::string tables() const {
        return "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36},{\"buffer\":0,\"byteOffset\":36,\"byteLength\":36},"
               "{\"buffer\":0,\"byteOffset\":72,\"byteLength\":24},{\"buffer\":0,\"byteOffset\":96,\"byteLength\":6},"
               "{\"buffer\":0,\"byteOffset\":" +
               std::to_string(image_offset) +
               ",\"byteLength\":8}],"
               "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"},"
               "{\"bufferView\":1,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"},"
               "{\"bufferView\":2,\"componentType\":5126,\"count\":3,\"type\":\"VEC2\"},"
               "{\"bufferView\":3,\"componentType\":5123,\"count\":3,\"type\":\"SCALAR\"}]";
    }
    // Everything that reads through the tables.
    std::string objects() const {
        // The references form chains: material 0 to texture 0 to image 0 to bufferView 4, and node
        // 1 to mesh 0 to accessors 0 to 3. EXT_other is listed as required, yet the documents
        // built from this must parse: the parser reports required extensions and leaves the
        // decision to its caller.
        return "\"meshes\":[{\"name\":\"tri\",\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,"
               "\"TEXCOORD_0\":2},\"indices\":3,\"material\":0}]}],"
               "\"materials\":[{\"name\":\"m\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],"
               "\"textures\":[{\"source\":0}],"
               "\"images\":[{\"bufferView\":4,\"mimeType\":\"image/png\"},{\"uri\":\"tex.png\"}],"
               "\"nodes\":[{\"name\":\"root\",\"children\":[1]},{\"mesh\":0}],"
               "\"extensionsUsed\":[\"KHR_materials_emissive_strength\"],\"extensionsRequired\":[\"EXT_other\"]";
    }
};

// Shared by the GLB and text tests, so it looks only at what both forms must yield; where the
// bytes live is checked by the callers. A failed ASSERT ends this helper but not the test that
// called it.
void expect_triangle(const GltfDocument& doc) {
    ASSERT_NE(doc.data, nullptr);
    ASSERT_EQ(doc.mesh_count, 1u);
    EXPECT_STREQ(doc.meshes[0].name, "tri");
    ASSERT_EQ(doc.meshes[0].primitive_count, 1u);
    const GltfPrimitive& p = doc.meshes[0].primitives[0];
    EXPECT_EQ(p.mode, GLTF_MODE_TRIANGLES);
    EXPECT_EQ(p.vertex_count, 3u);
    ASSERT_EQ(p.positions.count, 9u);
    // Floats are packed three to a vertex: element 3 is x of vertex 1, and element 7 is y of
    // vertex 2. Both are 1 in the source triangle, so a wrong stride or offset shows up here.
    EXPECT_EQ(p.positions.data[3], 1.0f);
    EXPECT_EQ(p.positions.data[7], 1.0f);
    EXPECT_EQ(p.normals.count, 9u);
    EXPECT_EQ(p.texcoords0.count, 6u);
    // An attribute the primitive does not name gives an empty span, with a zero count and a null
    // pointer, and is not an error.
    EXPECT_EQ(p.texcoords1.count, 0u);
    EXPECT_EQ(p.texcoords1.data, nullptr);
    EXPECT_EQ(p.indices_32bit, 0u);
    ASSERT_EQ(p.index_count, 3u);
    // Indices keep their source width: three u16 values take 6 bytes and are read back through a
    // u16 pointer. indices_32bit tells a reader which width to use.
    EXPECT_EQ(p.indices.byte_size, 6u);
    EXPECT_EQ(((const u16*)p.indices.data)[2], 2u);
    EXPECT_EQ(p.material, 0u);
    EXPECT_EQ(doc.materials[0].base_color_texture, 0u);
    // The material holds a texture index, not an image index; texture_images is the second step
    // that maps texture 0 to image 0.
    EXPECT_EQ(doc.texture_images[0], 0u);
    ASSERT_EQ(doc.image_count, 2u);
    EXPECT_STREQ(doc.images[0].mime_type, "image/png");
    EXPECT_EQ(doc.images[0].size, 8u);
    EXPECT_STREQ(doc.images[1].uri, "tex.png");
    // An image given by uri keeps only its name. Its file is not fetched during the parse, which
    // is why these documents succeed with no resolver and no tex.png.
    EXPECT_EQ(doc.images[1].data, nullptr);
    ASSERT_EQ(doc.node_count, 2u);
    // The JSON lists only children, so parent is derived: node 0 names node 1 as its child, and
    // node 0 itself is named by nobody and gets GLTF_NONE.
    EXPECT_EQ(doc.nodes[1].parent, 0u);
    EXPECT_EQ(doc.nodes[0].parent, GLTF_NONE);
    ASSERT_EQ(doc.extensions_used.count, 1u);
    EXPECT_STREQ(doc.extensions_used.items[0], "KHR_materials_emissive_strength");
    ASSERT_EQ(doc.extensions_required.count, 1u);
    EXPECT_STREQ(doc.extensions_required.items[0], "EXT_other");
}

TEST(Gltf, GlbTriangleReadsEveryTableAndPointsImagesIntoTheContainer) {
    Triangle t;
    std::vector<u8> glb = gltf_make_glb(t.json, t.bin.bytes);
    // Taken before the junk is appended, so it equals the length written in the header. The BIN
    // chunk comes last and its 112 bytes need no padding, so its payload starts at declared minus
    // the bin size.
    const u32 declared = (u32)glb.size();
    glb.insert(glb.end(), {'j', 'u', 'n', 'k'});  // after the declared length: ignored
    TestArena arena;
    GltfDocument doc;
    ASSERT_TRUE(gltf_parse_glb(glb.data(), (u32)glb.size(), nullptr, &doc, &arena.allocator));
    expect_triangle(doc);
    // Buffer 0 and the image view point into the caller's bytes, not copies.
    const u8* bin = glb.data() + declared - t.bin.bytes.size();
    // Pointer equality, not equal contents: the document borrows from glb, which therefore has to
    // stay alive and unmoved for as long as doc is used.
    EXPECT_EQ(doc.data->buffer_data[0], bin);
    EXPECT_EQ(doc.images[0].data, bin + t.image_offset);
}

TEST(Gltf, GlbChunkOrderExtraChunksAndZeroPadding) {
    Triangle t;
    // BIN first, an unknown chunk, the JSON chunk padded with zero bytes, then a second BIN and a
    // second JSON that must both be ignored.
    std::vector<u8> chunks;
    gltf_put_chunk(chunks, GLTF_GLB_CHUNK_BIN, t.bin.bytes, 0);
    // Three payload bytes do not fill a 4-byte unit, so the reader also has to step over padding
    // to find the JSON chunk that follows.
    gltf_put_chunk(chunks, 0x12345678u, {1, 2, 3}, 0);
    gltf_put_chunk(chunks, GLTF_GLB_CHUNK_JSON, std::vector<u8>(t.json.begin(), t.json.end()), 0);
    // Same size as the real BIN but filled with 0xEE. If the later chunk won, every view would
    // still fit, and only the value checks in expect_triangle would notice.
    gltf_put_chunk(chunks, GLTF_GLB_CHUNK_BIN, std::vector<u8>(t.bin.bytes.size(), 0xEE), 0);
    // An array is refused as a document, so using this second JSON chunk would make the parse
    // fail.
    gltf_put_chunk(chunks, GLTF_GLB_CHUNK_JSON, {'[', ']'}, ' ');
    const std::vector<u8> glb = gltf_glb_of_chunks(chunks);
    TestArena arena;
    GltfDocument doc;
    ASSERT_TRUE(gltf_parse_glb_embedded(glb.data(), (u32)glb.size(), &doc, &arena.allocator));
    expect_triangle(doc);
    // The first chunk's payload starts after the 12-byte file header and the 8-byte chunk header,
    // hence 20.
    EXPECT_EQ(doc.data->buffer_data[0], glb.data() + 20);
}

TEST(Gltf, TextEntryAndKeyOrder) {
    Triangle t;
    TestArena arena;
    GltfDocument doc;
    // The tables come last: their readers run first whatever the order.
    const std::string text = gltf_doc(t.bin, t.objects() + "," + t.tables());
    // The meshes name accessors 0 to 3 before the text has defined them, so reading strictly in
    // key order would find no tables yet.
    ASSERT_TRUE(gltf_parse_string(text, &doc, &arena.allocator)) << text;
    expect_triangle(doc);
}

struct GlbCase {
    const char* name;
    std::vector<u8> bytes;
    const char* message;
};

TEST(Gltf, GlbContainerRefusals) {
    Triangle t;
    const std::vector<u8> good = gltf_make_glb(t.json, t.bin.bytes);
    // Copies the good file and overwrites one little-endian u32. Offset 0 is the magic, 4 the
    // version, 8 the total length and 12 the length of the first chunk.
    auto with_word = [&](size_t at, u32 w) {
        std::vector<u8> v = good;
        v[at] = (u8)w;
        v[at + 1] = (u8)(w >> 8);
        v[at + 2] = (u8)(w >> 16);
        v[at + 3] = (u8)(w >> 24);
        return v;
    };
    std::vector<u8> only_bin;
    gltf_put_chunk(only_bin, GLTF_GLB_CHUNK_BIN, {1, 2, 3, 4}, 0);
    // The header still declares the full length, so the data is now one byte shorter than it
    // claims.
    std::vector<u8> short_by_one = good;
    short_by_one.pop_back();
    // Each case breaks one rule. 305419896 is 0x12345678 in decimal, as the message prints it. A
    // length of 16 covers the file header but not the 8-byte chunk header that must follow, so 20
    // is the minimum. For the length near 2^32, 20 + 0xFFFFFFF8 wraps to 12 in 32 bits, so a
    // bounds check built on that sum would wrongly accept it.
    const GlbCase cases[] = {
        {"eleven bytes", std::vector<u8>(good.begin(), good.begin() + 11), GLTF_MSG_GLB_TOO_SMALL_HEADER},
        {"magic", with_word(0, 0x12345678u), qv_test_msg(GLTF_MSG_INVALID_GLB_MAGIC, "305419896")},
        {"version", with_word(4, 1), qv_test_msg(GLTF_MSG_UNSUPPORTED_GLB_VERSION, "1")},
        {"length one past the data", short_by_one, GLTF_MSG_GLB_LENGTH_EXCEEDS_BUFFER},
        {"length below 20", with_word(8, 16), GLTF_MSG_GLB_MISSING_JSON_CHUNK},
        {"no json chunk", gltf_glb_of_chunks(only_bin), GLTF_MSG_GLB_MISSING_JSON_CHUNK},
        {"chunk past the length", with_word(12, (u32)t.json.size() + 4096), GLTF_MSG_GLB_CHUNK_RUNS_PAST},
        {"chunk length near 2^32", with_word(12, 0xFFFFFFF8u), GLTF_MSG_GLB_CHUNK_RUNS_PAST},
    };
    for (const GlbCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestArena arena;
        LogCapture log;
        GltfDocument doc;
        EXPECT_FALSE(gltf_parse_glb_embedded(c.bytes.data(), (u32)c.bytes.size(), &doc, &arena.allocator));
        EXPECT_EQ(log.only_error(), c.message);
        // After a refusal doc.data must be null, so a caller can tell from the document alone that
        // nothing was parsed.
        EXPECT_EQ(doc.data, nullptr);
    }
}

struct TextCase {
    const char* name;
    std::string text;
    // The complete list of expected log messages in order, not a subset.
    std::vector<std::string> messages;
};

TEST(Gltf, DocumentRefusals) {
    // A data uri with no payload. It serves as it stands for the empty case and as the prefix of
    // the line break case.
    const std::string empty_uri = "data:application/octet-stream;base64,";
    // The zero byte case passes its length of 5 explicitly, since a plain literal would stop at
    // the zero and leave a valid "{}". A failing buffer logs twice, first the cause and then the
    // buffer's index. In the external uri case buffer 0 decodes inline, so the second message must
    // name buffer 1. "\\n" reaches the parser as a JSON escape and becomes a real line break
    // inside the base64.
    const TextCase cases[] = {
        {"empty", "", {GLTF_MSG_EMPTY_DOCUMENT}},
        {"zero byte then text", std::string("{}\0{}", 5), {GLTF_MSG_JSON_DOCUMENT_MALFORMED_TRUNCATED}},
        {"byte-order mark", "\xEF\xBB\xBF{}", {GLTF_MSG_JSON_DOCUMENT_MALFORMED_TRUNCATED}},
        {"truncated", "{\"nodes\":[", {GLTF_MSG_JSON_DOCUMENT_MALFORMED_TRUNCATED}},
        {"array document", "[]", {GLTF_MSG_DOCUMENT_DOES_NOT_BEGIN}},
        {"buffer without uri", "{\"buffers\":[{\"byteLength\":4}]}", {qv_test_msg(GLTF_MSG_BUFFER_HAS_NO_URI, "0")}},
        {"data uri without comma",
         "{\"buffers\":[{\"uri\":\"data:abc\"}]}",
         {GLTF_MSG_MALFORMED_DATA_URI, qv_test_msg(GLTF_MSG_BUFFER_COULD_NOT_RESOLVED, "0", "data uri")}},
        {"empty data uri",
         "{\"buffers\":[{\"uri\":\"" + empty_uri + "\"}]}",
         {GLTF_MSG_FAILED_DECODE_BASE64_DATA, qv_test_msg(GLTF_MSG_BUFFER_COULD_NOT_RESOLVED, "0", "data uri")}},
        {"data uri with a line break",
         "{\"buffers\":[{\"uri\":\"" + empty_uri + "AAAA\\nAAAA\"}]}",
         {GLTF_MSG_FAILED_DECODE_BASE64_DATA, qv_test_msg(GLTF_MSG_BUFFER_COULD_NOT_RESOLVED, "0", "data uri")}},
        {"external uri without resolver",
         "{\"buffers\":[{\"uri\":\"" + gltf_data_uri({1, 2, 3}) + "\"},{\"uri\":\"ext.bin\"}]}",
         {qv_test_msg(GLTF_MSG_EXTERNAL_URI_BUT_NO, "ext.bin"),
          qv_test_msg(GLTF_MSG_BUFFER_COULD_NOT_RESOLVED, "1", "ext.bin")}},
        {"extension list element not a string",
         "{\"extensionsUsed\":[\"a\",3]}",
         {GLTF_MSG_UNEXPECTED_END_DOCUMENT_WHILE}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestArena arena;
        LogCapture log;
        GltfDocument doc;
        EXPECT_FALSE(gltf_parse_text(c.text.data(), (u32)c.text.size(), nullptr, &doc, &arena.allocator));
        EXPECT_EQ(log.messages(), c.messages);
    }
}

TEST(Gltf, GlbBufferZeroBinding) {
    GltfBin bin;
    bin.add_f32({1, 2, 3});
    // Different values from bin, so the first float read tells which source was bound: 1 for the
    // BIN chunk, 7 for the uri.
    GltfBin other;
    other.add_f32({7, 8, 9});
    const std::string tables =
        "\"bufferViews\":[{\"buffer\":0,\"byteLength\":12}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":1,\"type\":\"VEC3\"}],"
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}]";
    const std::string with_uri = "{\"buffers\":[{\"uri\":\"" + gltf_data_uri(other.bytes) + "\"}]," + tables + "}";
    const std::string without_uri = "{\"buffers\":[{}]," + tables + "}";
    struct Case {
        const char* name;
        std::string json;
        std::vector<u8> bin;
        f32 first;  // 0: the parse fails
    } cases[] = {
        {"uri and BIN: BIN wins", with_uri, bin.bytes, 1.0f},
        {"uri without BIN: uri resolved", with_uri, {}, 7.0f},
        {"neither: no data", without_uri, {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestArena arena;
        LogCapture log;
        GltfDocument doc;
        const std::vector<u8> glb = gltf_make_glb(c.json, c.bin);
        const b32 ok = gltf_parse_glb_embedded(glb.data(), (u32)glb.size(), &doc, &arena.allocator);
        // Zero can stand for failure because neither source begins with 0.
        if (c.first == 0.0f) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(log.has(qv_test_msg(GLTF_ACCESSOR_MSG_BUFFERVIEW_NAMES_BUFFER_WHICH, "0", "0", "1")))
                << log.text();
            EXPECT_TRUE(log.has(GLTF_MSG_DOCUMENT_REFERENCES_DATA_OUTSIDE));
        } else {
            ASSERT_TRUE(ok) << log.text();
            EXPECT_EQ(doc.meshes[0].primitives[0].positions.data[0], c.first);
        }
    }
    // Without any view on it, a buffer 0 without data is fine.
    TestArena arena;
    GltfDocument doc;
    const std::vector<u8> glb = gltf_make_glb("{\"buffers\":[{}]}", {});
    ASSERT_TRUE(gltf_parse_glb_embedded(glb.data(), (u32)glb.size(), &doc, &arena.allocator));
    // The buffer keeps its entry with a null pointer. The missing data becomes an error only when
    // a bufferView refers to it, as in the last case above.
    EXPECT_EQ(doc.data->buffer_data[0], nullptr);
    EXPECT_EQ(doc.data->buffer_count, 1u);
}

// Carries data both ways through the resolver's user pointer: bytes is what the resolver hands
// out, uri is what it was asked for.
struct SeenUri {
    std::string uri;
    std::vector<u8> bytes;
};

b32 recording_resolver(void* user, const char* uri, u8** out_data, u32* out_size, Allocator* allocator) {
    SeenUri* seen = (SeenUri*)user;
    seen->uri = uri;
    // The result is a copy made with the allocator passed in, so the document's bytes belong to
    // the test's arena and do not depend on seen.
    u8* p = (u8*)allocator->alloc(allocator->user, seen->bytes.size(), 16, 1);
    memcpy(p, seen->bytes.data(), seen->bytes.size());
    *out_data = p;
    *out_size = (u32)seen->bytes.size();
    return 1;
}

TEST(Gltf, CallerResolverGetsTheUriUnchanged) {
    GltfBin bin;
    bin.add_f32({5, 6, 7});
    SeenUri seen{"", bin.bytes};
    const GltfUriResolver resolver = {recording_resolver, &seen};
    // The buffer gives no byteLength, so its size of 12 comes from the resolver. The accessor
    // gives no type and is read as scalars: count 3 yields three floats. An empty skins array is
    // accepted.
    const std::string json =
        "{\"buffers\":[{\"uri\":\"my%20model.bin\"}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":12}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3}],"
        "\"skins\":[]}";
    TestArena arena;
    GltfDocument doc;
    ASSERT_TRUE(gltf_parse_string(json, &doc, &arena.allocator, &resolver));
    // "%20" arrives undecoded: a custom resolver gets the raw uri and does any decoding itself,
    // unlike the file resolver tested below.
    EXPECT_EQ(seen.uri, "my%20model.bin");
    EXPECT_EQ(doc.data->buffer_sizes[0], 12u);
    f32 out[3];
    ASSERT_EQ(gltf_accessor_read_floats(doc.data, 0, out, 3), 3u);
    EXPECT_EQ(out[2], 7.0f);
}

TEST(Gltf, FileResolverStaysInsideTheModelFolder) {
    const std::string root = qv_test_make_temp_dir("gltf_files");
    const std::string model = root + "/model";
    ASSERT_TRUE(os_directory_create((model + "/sub").c_str()));
    const f32 inside[3] = {1, 2, 3};
    ASSERT_TRUE(os_write_file((model + "/sub/a b.bin").c_str(), inside, sizeof(inside)));
    // This file really exists beside the model folder, so the refusals below that point at it come
    // from the confinement rule and not from a missing file.
    ASSERT_TRUE(os_write_file((root + "/outside.bin").c_str(), inside, sizeof(inside)));
    // The uri is pasted into the JSON without escaping, so callers must write backslashes already
    // escaped for JSON.
    auto doc_for = [](const std::string& uri) {
        return "{\"buffers\":[{\"uri\":\"" + uri + "\"}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":12}]}";
    };
    // All three name "sub/a b.bin". No folder x exists, so "x/.." has to be removed from the text
    // before the file is opened. The last uri holds one backslash after JSON decoding, and it
    // counts as a separator.
    for (const char* uri : {"sub/a%20b.bin", "sub/./x/../a%20b.bin", "sub\\\\a%20b.bin"}) {
        SCOPED_TRACE(uri);
        TestArena arena;
        GltfDocument doc;
        const std::string json = doc_for(uri);
        ASSERT_TRUE(gltf_parse_text_in_dir(json.data(), (u32)json.size(), model.c_str(), &doc, &arena.allocator));
        EXPECT_EQ(doc.data->buffer_sizes[0], 12u);
        EXPECT_EQ(memcmp(doc.data->buffer_data[0], inside, 12), 0);
    }
    // JSON escapes: "\\\\" is one backslash in the uri.
    const char* refused[] = {"../outside.bin",      "%2e%2e/outside.bin", "sub/../../outside.bin",
                             "sub%2F..%2F..%2Foutside.bin", "..\\\\outside.bin", "/etc/passwd",
                             "\\\\etc\\\\passwd",   "C:/outside.bin",     "a%zzb.bin",
                             "a%0",                 "a%00b.bin",          "."};
    // The rule applies to the decoded path: "sub%2F..%2F..%2Foutside.bin" becomes
    // "sub/../../outside.bin", which goes one level down and two up, and so leaves the folder.
    // "a%0" is a cut-off escape, "a%00b.bin" would put a zero byte in the name, and "." leaves no
    // file name.
    for (const char* uri : refused) {
        SCOPED_TRACE(uri);
        TestArena arena;
        LogCapture log;
        GltfDocument doc;
        const std::string json = doc_for(uri);
        EXPECT_FALSE(gltf_parse_text_in_dir(json.data(), (u32)json.size(), model.c_str(), &doc, &arena.allocator));
        // One message from the resolver and one from the parser for the buffer; a third would mean
        // the file was tried after the refusal.
        ASSERT_EQ(log.messages().size(), 2u) << log.text();
        EXPECT_EQ(log.messages()[0].find("gltf: external uri '"), 0u) << log.messages()[0];
        EXPECT_NE(log.messages()[0].find("is not a relative path inside the model's folder"), std::string::npos);
        EXPECT_EQ(log.messages()[1].find("gltf: buffer 0 ('"), 0u);
    }
    TestArena arena;
    LogCapture log;
    GltfDocument doc;
    // This uri passes the confinement check, so the failure is reported as a missing file, with
    // the folder and name joined.
    const std::string json = doc_for("missing.bin");
    EXPECT_FALSE(gltf_parse_text_in_dir(json.data(), (u32)json.size(), model.c_str(), &doc, &arena.allocator));
    EXPECT_TRUE(log.has(qv_test_msg(GLTF_MSG_MISSING_EXTERNAL_FILE, model + "/missing.bin"))) << log.text();
}

// A uri as the file name it stands for and as a path in the model's folder: decoded once, a data
// uri in any case is bytes, never a name, and its buffer decodes inline whatever the case of its
// scheme.
TEST(Gltf, AUriDecodesOnceIntoTheFileNameItStandsFor) {
    // name and path differ where decoding alone is not enough: "../a.bin" is a valid name but has
    // no path inside the folder, and "Bilder/./x/../" stays as it is in the name but shrinks to
    // "Bilder/" in the path.
    struct Case {
        const char* uri;
        const char* name;  // null: no file name
        const char* path;  // null: no path inside the folder
    };
    const Case cases[] = {
        {"D%C3%B6lly%20Daten.bin", "D\xc3\xb6lly Daten.bin", "D\xc3\xb6lly Daten.bin"},
        {"a%2520b.bin", "a%20b.bin", "a%20b.bin"},  // decoded once: "%25" is the percent sign
        {"Bilder/./x/../R%C3%B6t.png", "Bilder/./x/../R\xc3\xb6t.png", "Bilder/R\xc3\xb6t.png"},
        {"../a.bin", "../a.bin", nullptr},
        {"%2Fetc%2Fpasswd", "/etc/passwd", nullptr},
        {"a/../C:/outside.bin", "a/../C:/outside.bin", nullptr},  // a drive once the segments are walked
        {"a%zz.bin", nullptr, nullptr},
        {"a%00.bin", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"data:application/octet-stream;base64,AAAA", nullptr, nullptr},
        {"DATA:application/octet-stream;base64,AAAA", nullptr, nullptr},
        {"Data:,", nullptr, nullptr},
        {"dat.bin", "dat.bin", "dat.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // Decoding never lengthens a uri, since three characters such as "%20" become one byte, so
        // its length plus a terminator is enough room.
        std::string out(strlen(c.uri) + 1, '#');
        u32 n = 0;
        EXPECT_EQ(gltf_uri_decode(c.uri, out.data(), &n), c.name != nullptr);
        if (c.name) {
            EXPECT_EQ(std::string(out.data(), n), c.name);
        }
        std::string path(strlen(c.uri) + 1, '#');
        EXPECT_EQ(gltf_uri_to_path(c.uri, path.data(), &n), c.path != nullptr);
        if (c.path) {
            EXPECT_EQ(std::string(path.data(), n), c.path);
        }
    }
    // Three floats inline behind a scheme in capitals: no resolver is asked.
    const std::string json =
        "{\"buffers\":[{\"uri\":\"DATA:application/octet-stream;base64,AACgQAAAwEAAAOBA\"}],"
        "\"bufferViews\":[{\"buffer\":0,\"byteLength\":12}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3}]}";
    TestArena arena;
    GltfDocument doc;
    // The call passes no resolver, so a scheme test that respected case would take this for an
    // external uri and fail. The 16 base64 characters give 12 bytes, just what the view needs.
    ASSERT_TRUE(gltf_parse_string(json, &doc, &arena.allocator));
    f32 floats[3];
    ASSERT_EQ(gltf_accessor_read_floats(doc.data, 0, floats, 3), 3u);
    EXPECT_EQ(floats[0], 5.0f);
    EXPECT_EQ(floats[2], 7.0f);
}

}  // namespace
