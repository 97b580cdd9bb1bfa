// Builds a cooked shader variant blob in memory for the tests and the fuzz seeds:
// the root record first, each table appended after it.
#pragma once

#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/renderer_shader_blob.h"

class ShaderBlobMaker {
public:
    ShaderBlobMaker() : bytes_(sizeof(ShaderVariantBlobAsset), 0) {}

    ShaderVariantBlobAsset* root() { return (ShaderVariantBlobAsset*)bytes_.data(); }

    // Appends `count` elements of `elem` bytes and points `field` (a BlobPtr of the root) at them,
    // stored as elements of `type_name` and `type_size` bytes.
    void table(BlobPtr ShaderVariantBlobAsset::*field, const void* items, u32 bytes, const char* type_name,
               u32 type_size) {
        while (bytes_.size() % 16) bytes_.push_back(0);
        const u32 at = (u32)bytes_.size();
        bytes_.resize(at + bytes, 0);
        if (bytes) memcpy(bytes_.data() + at, items, bytes);
        BlobPtr* p = &(root()->*field);
        p->offset = (i32)(at - (u32)((u8*)p - bytes_.data()));
        p->size = bytes;
        p->type_size = type_size;
        p->typehash = reflect_type_hash(type_name);
    }

    template <typename T>
    void table(BlobPtr ShaderVariantBlobAsset::*field, const std::vector<T>& items, const char* type_name) {
        table(field, items.data(), (u32)(items.size() * sizeof(T)), type_name, (u32)sizeof(T));
    }

    // Appends a 16-byte aligned copy of the whole blob to `out` and returns its record.
    const std::vector<u8>& bytes() {
        root()->header.asset_size = bytes_.size();
        return bytes_;
    }

private:
    std::vector<u8> bytes_;
};
