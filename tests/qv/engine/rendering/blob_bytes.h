// Hand-made blobs for the renderer's tests: a root record, then tables and strings appended
// 16-aligned, with self-relative pointers and strings.
#pragma once

#include <string.h>

#include <vector>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"

// A blob under construction: a root record, then tables and strings appended 16-aligned.
struct BlobBytes {
    std::vector<u8> b;
    explicit BlobBytes(size_t root) : b(root, 0) {}
    u32 append(const void* data, u32 n) {
        while (b.size() % 16) b.push_back(0);
        const u32 at = (u32)b.size();
        b.resize(at + n, 0);
        if (data && n) memcpy(&b[at], data, n);
        return at;
    }
    template <typename T>
    T* at(u32 off) { return (T*)(b.data() + off); }
    void ptr(u32 field, u32 target, u32 bytes, const char* type, u32 type_size) {
        BlobPtr* p = at<BlobPtr>(field);
        p->offset = (i32)(target - field);
        p->size = bytes;
        p->type_size = type_size;
        p->typehash = reflect_type_hash(type);
    }
    void str(u32 field, const char* s) {
        const u32 n = (u32)strlen(s);
        const u32 t = append(s, n + 1);
        StringBlob* sb = at<StringBlob>(field);
        sb->offset = (i32)(t - field);
        sb->len = n;
    }
};
