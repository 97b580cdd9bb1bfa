// The SDK store's documents: reflected blob records read and written as ".qvt"
// text documents (install manifests, component and template receipts, the
// signed release and template catalogs, the update policy, the hub's
// configuration). Their layouts are the blob layouts and are fixed.
//
//   const QvSdkManifest* m = (const QvSdkManifest*)qvtext_cook_blob(text, len, type_table_get("QvSdkManifest"), ...);
//   const char* version = blob_string_get(&m->version);
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"

// "qvsdk.qvt" at the top of an install.
QV_REFLECT() struct QvSdkManifest {
    BlobAssetHeader header;
    StringBlob version;   // with mode, the install folder's name
    StringBlob git_sha;
    StringBlob built_at;
    StringBlob platform;
    StringBlob mode;      // "source" for a source install; empty lists as "precompiled"
};

// "components/<name>.qvt" inside an install: the component is installed while this exists.
QV_REFLECT() struct QvComponentReceipt {
    BlobAssetHeader header;
    StringBlob name;      // "core" is never removed
    StringBlob version;
    StringBlob git_sha;
    StringBlob built_at;
    BlobArray<StringBlob> files;       // relative to the install folder
    BlobArray<StringBlob> prune_dirs;  // relative to the install folder, removed with the component
};

// "download.qvt" at the top of a template the store installed.
QV_REFLECT() struct QvTemplateReceipt {
    BlobAssetHeader header;
    StringBlob name;
    StringBlob engine_version;
    u32 revision;
    StringBlob sha512;  // of the pack it came from
};

// One pack of a release.
QV_REFLECT() struct QvReleaseComponent {
    StringBlob name;
    StringBlob url;     // absolute ("http://", "https://") or relative to the caller's base URL
    StringBlob sha512;  // 128 hexadecimal digits, either case
    u64 size_bytes;     // exact size of the pack
    b32 required;       // part of every base install
};

QV_REFLECT() struct QvRelease {
    StringBlob version;
    StringBlob platform;
    StringBlob git_sha;
    StringBlob built_at;
    BlobArray<QvReleaseComponent> components;
};

// The signed release catalog.
QV_REFLECT() struct QvReleasesManifest {
    BlobAssetHeader header;
    StringBlob key_id;  // kept, not interpreted
    BlobArray<QvRelease> releases;
};

QV_REFLECT() struct QvTemplateEntry {
    StringBlob name;
    StringBlob title;
    StringBlob description;
    StringBlob engine_version;
    u32 revision;
    b32 coming_soon;  // announced, nothing to download yet
    StringBlob url;
    StringBlob sha512;
    u64 size_bytes;
    StringBlob preview_url;
    StringBlob preview_sha512;
    u64 preview_size_bytes;  // at most 16 MiB is fetched
};

// The signed template catalog.
QV_REFLECT() struct QvTemplateCatalog {
    BlobAssetHeader header;
    StringBlob key_id;
    BlobArray<QvTemplateEntry> templates;
};

// A template's own description.
QV_REFLECT() struct QvTemplateInfo {
    BlobAssetHeader header;
    StringBlob title;
    StringBlob description;
    b32 coming_soon;
    u32 order;  // sort order
};

// The signed self-update policy.
QV_REFLECT() struct QvUpdatePolicy {
    BlobAssetHeader header;
    StringBlob product;
    StringBlob min_version;  // oldest version allowed to run without updating; empty for none
};

// A staged update: its version and the digest of its payload.
QV_REFLECT() struct QvStagedUpdate {
    BlobAssetHeader header;
    StringBlob version;
    StringBlob sha512;
};

// A command-line tool's record of its last update check.
QV_REFLECT() struct QvCliUpdateCache {
    BlobAssetHeader header;
    u64 checked_at_ms;  // wall clock, milliseconds since 1970
    StringBlob latest_version;
    StringBlob min_version;
};

// The hub program's configuration; the store reads and writes it whole.
QV_REFLECT() struct QvHubConfig {
    BlobAssetHeader header;
    StringBlob default_version;
    StringBlob last_seen_utc;
    StringBlob install_choice;
};

static_assert(sizeof(QvSdkManifest) == 96 && alignof(QvSdkManifest) == 8, "QvSdkManifest layout");
static_assert(sizeof(QvComponentReceipt) == 120 && offsetof(QvComponentReceipt, files) == 88 &&
                  offsetof(QvComponentReceipt, prune_dirs) == 104,
              "QvComponentReceipt layout");
static_assert(sizeof(QvTemplateReceipt) == 88 && offsetof(QvTemplateReceipt, revision) == 72 &&
                  offsetof(QvTemplateReceipt, sha512) == 76,
              "QvTemplateReceipt layout");
static_assert(sizeof(QvReleasesManifest) == 80 && offsetof(QvReleasesManifest, releases) == 64, "QvReleasesManifest layout");
static_assert(sizeof(QvRelease) == 48 && alignof(QvRelease) == 4, "QvRelease layout");
static_assert(sizeof(QvReleaseComponent) == 40 && alignof(QvReleaseComponent) == 8 &&
                  offsetof(QvReleaseComponent, size_bytes) == 24 && offsetof(QvReleaseComponent, required) == 32,
              "QvReleaseComponent layout");
static_assert(sizeof(QvTemplateCatalog) == 80, "QvTemplateCatalog layout");
static_assert(sizeof(QvTemplateEntry) == 88 && offsetof(QvTemplateEntry, url) == 40 &&
                  offsetof(QvTemplateEntry, size_bytes) == 56 && offsetof(QvTemplateEntry, preview_size_bytes) == 80,
              "QvTemplateEntry layout");
static_assert(sizeof(QvTemplateInfo) == 80 && offsetof(QvTemplateInfo, order) == 76, "QvTemplateInfo layout");
static_assert(sizeof(QvUpdatePolicy) == 72 && sizeof(QvStagedUpdate) == 72, "policy and staged update layout");
static_assert(sizeof(QvCliUpdateCache) == 80 && offsetof(QvCliUpdateCache, latest_version) == 64, "QvCliUpdateCache layout");
static_assert(sizeof(QvHubConfig) == 80, "QvHubConfig layout");
