// The SDK store: installs, lists and removes SDK versions, their components and
// project templates inside one folder, the SDK root, from signed release
// documents and verified, staged packs.
//
//   root/<version folder>/qvsdk.qvt              the install's manifest
//   root/<version folder>/components/<name>.qvt  component receipts
//   root/<version folder>/templates/<name>/      installed templates
//   root/.staging/                               staging area (never an install)
//
//   StoreCatalogFetch* f = engine_store_catalog_fetch_start(doc_url, sig_url, key, nullptr);
//   while (engine_store_catalog_fetch_poll(f) == STORE_FETCH_PENDING) { ...next frame... }
//   const QvReleasesManifest* m = engine_store_catalog_parse_releases(f, &allocator);
//   engine_store_catalog_fetch_destroy(f);
//   StoreJob* j = engine_store_install_start(root, base_url, components, count, "1.4");
//   while (engine_store_job_poll(j) == STORE_JOB_RUNNING) { ...next frame... }
//   engine_store_job_destroy(j);
//
// Listings and removals are synchronous file-system calls; fetches and jobs are
// polled objects, each owning one arena, belonging to the thread that polls
// them. Nothing starts a thread of its own. Scratch memory comes from the
// calling lane's temporary arenas (a thread needs a lane context). Messages are
// logged with the tag "store".
#pragma once

#include "qv/src/engine/store/store_records.h"
#include "qv/src/lib/base.h"

struct Allocator;
struct TypeRecord;

// Messages (exact texts; tests compare against them).
#define ENGINE_STORE_MSG_MISSING_MANIFEST "engine_store: % missing qvsdk.qvt — skipping"
#define ENGINE_STORE_MSG_CORRUPT_MANIFEST "engine_store: % has a corrupt qvsdk.qvt — skipping"
#define ENGINE_STORE_MSG_READ_RECEIPT_FAILED "engine_store: failed to read component receipt %"
#define ENGINE_STORE_MSG_CORRUPT_RECEIPT "engine_store: % has a corrupt component receipt"
#define ENGINE_STORE_MSG_PARSE_FAILED "engine_store: failed to parse %"
#define ENGINE_STORE_MSG_WRITE_FAILED "engine_store: failed to write %"
#define ENGINE_STORE_MSG_TYPE_MISSING "% missing from type table"

#define ENGINE_STORE_MSG_FETCH_START_FAILED "engine_store: failed to start manifest/signature fetch"
#define ENGINE_STORE_MSG_FETCH_TIMED_OUT "engine_store: manifest fetch timed out"
#define ENGINE_STORE_MSG_FETCH_TRANSPORT "engine_store: manifest/signature transport error"
#define ENGINE_STORE_MSG_FETCH_NON_2XX "engine_store: manifest fetch non-2xx (manifest % sig %)"
#define ENGINE_STORE_MSG_FETCH_BODY "engine_store: failed to read manifest/signature body"
#define ENGINE_STORE_MSG_SIGNATURE_FAILED "engine_store: manifest signature verification failed"
#define ENGINE_STORE_MSG_MANIFEST_PARSE "engine_store: failed to parse manifest"
#define ENGINE_STORE_MSG_PREVIEW_DIGEST "engine_store: % does not match its sha512"

#define ENGINE_STORE_MSG_VERSION_FOLDER_UNSAFE "engine_store: version folder '%' is not a single path segment"
#define ENGINE_STORE_MSG_STALE_STAGING "engine_store: removing stale staging folder %"
#define ENGINE_STORE_MSG_TEMPLATE_NEEDS_ENGINE "engine_store: template % needs engine % installed at %"
#define ENGINE_STORE_MSG_ADD_NEEDS_INSTALL "engine_store: component add requires an existing base install of % at %"
#define ENGINE_STORE_MSG_PACK_TOO_LARGE \
    "engine_store: component % is % bytes, at or over the % byte limit a single pack can be verified in memory — split it into more components"
#define ENGINE_STORE_MSG_DISK_SPACE "engine_store: insufficient disk space at % (needed % + % slack)"
#define ENGINE_STORE_MSG_PACK_ARENA "engine_store: failed to allocate component arena for %"
#define ENGINE_STORE_MSG_DOWNLOAD_START "engine_store: failed to start download for %"
#define ENGINE_STORE_MSG_DOWNLOAD_STALLED "engine_store: download stalled for %"
#define ENGINE_STORE_MSG_DOWNLOAD_TRANSPORT "engine_store: download transport error for %"
#define ENGINE_STORE_MSG_DOWNLOAD_STATUS "engine_store: download failed for % (status %)"
#define ENGINE_STORE_MSG_DOWNLOAD_SIZE "engine_store: downloaded pack % is % bytes, expected %"
#define ENGINE_STORE_MSG_READ_START "engine_store: failed to start reading downloaded pack %"
#define ENGINE_STORE_MSG_READ_FAILED "engine_store: failed to read downloaded pack %"
#define ENGINE_STORE_MSG_READ_ALLOC "engine_store: allocation failure reading downloaded pack %"
#define ENGINE_STORE_MSG_SHA_MISMATCH "engine_store: sha512 mismatch for % — expected % got %"
#define ENGINE_STORE_MSG_OPEN_PACK "engine_store: failed to open pack %"
#define ENGINE_STORE_MSG_SCRATCH "engine_store: failed to allocate extract scratch (% bytes) for %"
#define ENGINE_STORE_MSG_UNSAFE_ENTRY "engine_store: unsafe entry name % — refusing to extract"

#define ENGINE_STORE_MSG_NO_MANIFEST_STAGED "engine_store: install produced no qvsdk.qvt (empty/bad pack) at %"
#define ENGINE_STORE_MSG_MOVE_ASIDE "engine_store: could not move existing install aside at %; leaving it untouched"
#define ENGINE_STORE_MSG_MOVE_IN "engine_store: failed to move staged install into place at %"
#define ENGINE_STORE_MSG_STAGED_RECEIPT "engine_store: staged component % missing its receipt %"
#define ENGINE_STORE_MSG_FILE_OCCUPIES \
    "engine_store: cannot create directory % — a file already occupies that path (corrupted install state)"
#define ENGINE_STORE_MSG_OVER_DIRECTORY "engine_store: cannot merge file % over existing directory % (corrupted install state)"
#define ENGINE_STORE_MSG_MERGE_FAILED "engine_store: failed to merge % -> %"
#define ENGINE_STORE_MSG_UNSAFE_PATH "engine_store: component % receipt lists unsafe path % — refusing to remove anything"
#define ENGINE_STORE_MSG_UNSAFE_PRUNE "engine_store: component % receipt lists unsafe prune_dir % — refusing to remove anything"
#define ENGINE_STORE_MSG_REMOVE_FILE "engine_store: failed to remove file % (check permissions)"
#define ENGINE_STORE_MSG_REMOVE_DIR "engine_store: failed to remove directory % (check permissions)"
#define ENGINE_STORE_MSG_REMOVAL_INCOMPLETE \
    "engine_store: % component removal from % incomplete — fix permissions and re-run; component still marked installed"
#define ENGINE_STORE_MSG_REMOVE_INSTALL "engine_store: failed to remove %"

#define ENGINE_STORE_MSG_TEMPLATE_NOTHING "engine_store: template '%' has nothing to download"
#define ENGINE_STORE_MSG_NO_RANDOMNESS "engine_store: no OS randomness for a staging dir"
#define ENGINE_STORE_MSG_TEMPLATE_NO_PROJECT "engine_store: template % produced no qvproject.qvt (bad pack)"
#define ENGINE_STORE_MSG_TEMPLATE_MOVE_IN "engine_store: failed to move template % into place at %"
#define ENGINE_STORE_MSG_TEMPLATE_REMOVE "engine_store: could not remove template % (in use?)"

// The build tool of an install; "in use" while a process runs it or holds it open.
#define ENGINE_STORE_BUILD_TOOL "qvbuild"

// ---------------------------------------------------------------------------
// Build settings

// The release service's base URL (QV_STORE_BASE_URL); "" when the build has none.
const char* engine_store_default_base_url();
// The release-signing public key (QV_STORE_PUBLIC_KEY, 64 hexadecimal digits) into out; 0 when the
// build has none or the setting is not such a key.
b32 engine_store_default_public_key(u8 out[32]);

// ---------------------------------------------------------------------------
// Install tree and records

// One install, as listed. Text is cut to the field and always NUL-terminated.
struct StoreInstallEntry {
    char version[64];
    char git_sha[64];
    char platform[32];
    char mode[16];    // "precompiled" when the manifest's mode is empty
    u64 size_bytes;   // every file below the install folder
};

// Growable rows of engine_store_list_installs.
struct StoreInstallList {
    u32 capacity;
    u32 count;
    u32 max_capacity;  // 0 = no maximum; once this many rows are held, further installs are not added
    StoreInstallEntry* rows;
    Allocator* allocator;  // null in a fresh list: the listing's allocator is taken (8 rows, then doubling)
};

struct StoreComponentEntry {
    char name[32];
    char git_sha[64];
    char built_at[32];
    u32 file_count;  // entries of the receipt's files
    u64 bytes;       // sizes of the listed files that exist
};

// The hub configuration's string fields, in the record's order; null is written as "".
struct StoreHubFields {
    const char* default_version;
    const char* last_seen_utc;
    const char* install_choice;
};

// 1 when name is one path segment: not empty, no '/', '\' or ':', neither "." nor "..".
b32 engine_store_segment_valid(const char* name);
// The install folder name of a version: the version, with "-source" appended for a source install
// unless it already ends so. Copied into allocator.
char* engine_store_version_dir_name(Allocator* allocator, const char* version, b32 source);
// The same for callers that hold the root; the folder need not exist.
char* engine_store_resolve_version_dir(Allocator* allocator, const char* root, const char* version, b32 source);
// 1 when <root>/<folder>/qvsdk.qvt reads, cooks as the manifest type (looked up by name when null),
// and folder equals the install folder name of its version and mode.
b32 engine_store_install_matches(const char* root, const char* folder, const TypeRecord* manifest_type);
// Appends a row per install below root, in listing order (".staging" and folders without a
// readable, parsing manifest skipped, the latter with a warning). Always 1.
b32 engine_store_list_installs(const char* root, StoreInstallList* out, Allocator* allocator);
// Fills at most capacity rows from the receipts in <root>/<folder>/components; *out_no_folder (may
// be null) is set when that folder does not exist. The row count.
u32 engine_store_list_components(const char* root, const char* folder, StoreComponentEntry* rows, u32 capacity,
                                 b32* out_no_folder);
// Reads and cooks the hub configuration into allocator memory (*out_blob a QvHubConfig). 0 when it
// cannot be read (silent) or does not parse (logged).
b32 engine_store_read_hub_config(const char* path, void** out_blob, Allocator* allocator);
// Writes the hub configuration document, creating its folder. 0 after logging on failure.
b32 engine_store_write_hub_config(const char* path, const StoreHubFields* fields);
// Bytes of every file below folder; folder links are not followed.
u64 engine_store_tree_size(const char* folder);

// ---------------------------------------------------------------------------
// Clocks: tests drive the time limits with their own

struct StoreClock {
    u64 (*monotonic_ns)(void* user);  // null = default: os_time_ns
    void* user;
};

// ---------------------------------------------------------------------------
// Signed documents and previews

// Values of the fetch states.
#define STORE_FETCH_PENDING 0u
#define STORE_FETCH_VERIFIED 1u  // for a preview: written
#define STORE_FETCH_FAILED 2u

#define STORE_FETCH_TIMEOUT_MS 30000u
#define STORE_PREVIEW_MAX_BYTES 16777216ull
#define STORE_PREVIEW_IDLE_TIMEOUT_S 15u

struct StoreCatalogFetch;
struct StorePreviewFetch;

// Starts the GETs of a document and its detached signature (the "Authorization: Bearer <token>"
// header on both when token is non-empty). Null only when no memory. A request that could not
// start fails the first poll.
StoreCatalogFetch* engine_store_catalog_fetch_start(const char* document_url, const char* signature_url,
                                                     const u8 public_key[32], const char* access_token);
// Replaces the fetch's clock; its start time is read again from the new clock.
void engine_store_catalog_fetch_set_clock(StoreCatalogFetch* fetch, StoreClock clock);
// STORE_FETCH_*; a final state is returned again by later polls.
u32 engine_store_catalog_fetch_poll(StoreCatalogFetch* fetch);
// The verified document text; empty unless verified. Valid until the fetch is destroyed.
String engine_store_catalog_body(const StoreCatalogFetch* fetch);
// The signature text; empty unless verified.
String engine_store_catalog_signature(const StoreCatalogFetch* fetch);
// 1 when the fetch failed because both requests answered 404.
b32 engine_store_catalog_not_found(const StoreCatalogFetch* fetch);
// No failure of this fetch is logged from now on.
void engine_store_catalog_set_quiet(StoreCatalogFetch* fetch);
// The verified text cooked as type into allocator memory; null unless verified or when it does not
// cook. Silent.
void* engine_store_catalog_parse_as(const StoreCatalogFetch* fetch, const TypeRecord* type, Allocator* allocator);
// The same, logging when the cooking fails.
void* engine_store_catalog_parse(const StoreCatalogFetch* fetch, const TypeRecord* type, Allocator* allocator);
// The same as the registered QvReleasesManifest.
QvReleasesManifest* engine_store_catalog_parse_releases(const StoreCatalogFetch* fetch, Allocator* allocator);
// Releases the requests still held and the fetch's memory; null accepted.
void engine_store_catalog_fetch_destroy(StoreCatalogFetch* fetch);

// Fetches a file of known size (1 to 16 MiB) and SHA-512 (128 hexadecimal digits) to dest_path,
// written under a temporary name and moved into place once checked. A fetch whose arguments are
// out of range, or whose request cannot start, is failed from the start. Null only when no memory.
StorePreviewFetch* engine_store_preview_fetch_start(const char* url, const char* sha512_hex, u64 size,
                                                     const char* dest_path);
void engine_store_preview_fetch_set_clock(StorePreviewFetch* fetch, StoreClock clock);
u32 engine_store_preview_fetch_poll(StorePreviewFetch* fetch);
void engine_store_preview_fetch_destroy(StorePreviewFetch* fetch);

// Two lowercase hexadecimal digits per byte, then a NUL (out holds 2 * count + 1 bytes).
void engine_store_hex_encode(const u8* bytes, u32 count, char* out);
// 1 when the lengths are equal and the texts match with ASCII letters folded to lower case.
b32 engine_store_hex_equal(const char* a, u32 a_len, const char* b, u32 b_len);
// -1, 0 or 1: digit runs compare as numbers (leading zeros skipped), other bytes as unsigned bytes,
// and a longer string with an equal start is the greater.
i32 engine_store_version_compare(const char* a, const char* b);

// ---------------------------------------------------------------------------
// Jobs: download, verify, extract, install

// StoreJob.kind values.
#define STORE_JOB_KIND_INSTALL 0u
#define STORE_JOB_KIND_ADD_COMPONENTS 1u
#define STORE_JOB_KIND_TEMPLATE 2u

// engine_store_job_poll values.
#define STORE_JOB_RUNNING 0u
#define STORE_JOB_DONE 1u
#define STORE_JOB_FAILED 2u

// engine_store_job_phase values.
#define STORE_JOB_PHASE_PREFLIGHT 0u
#define STORE_JOB_PHASE_DOWNLOAD 1u
#define STORE_JOB_PHASE_READ 2u
#define STORE_JOB_PHASE_VERIFY 3u
#define STORE_JOB_PHASE_EXTRACT 4u
#define STORE_JOB_PHASE_INSTALL 5u
#define STORE_JOB_PHASE_DONE 6u
#define STORE_JOB_PHASE_FAILED 7u

// engine_store_job_error values.
#define STORE_JOB_ERROR_NONE 0u
#define STORE_JOB_ERROR_DOWNLOAD 1u
#define STORE_JOB_ERROR_DIGEST 2u
#define STORE_JOB_ERROR_OTHER 3u

#define STORE_PACK_LIMIT_BYTES 4294967295ull     // a pack is read whole with a 32-bit size
#define STORE_DISK_SLACK_BYTES 268435456ull      // free space wanted beyond the packs
#define STORE_VERIFY_STEP_BYTES 8388608u         // hashed per poll
#define STORE_EXTRACT_STEP_BYTES 4194303u        // a poll stops after passing this many written bytes
#define STORE_STALL_TIMEOUT_MS 60000u
#define STORE_STAGING_MAX_AGE_US 86400000000ull  // staging folders older than this are swept

struct StoreJob;

// A job of kind (STORE_JOB_KIND_*) over the given release components (all of them, or only the
// required ones). Null only when no memory. A version folder that is not one path segment gives a
// job that has already failed.
StoreJob* engine_store_job_create(const char* root, const char* base_url, const QvReleaseComponent* components,
                                  u32 count, const char* version_folder, b32 required_only, u32 kind);
// A base install of the release's required components into <root>/<version_folder>.
StoreJob* engine_store_install_start(const char* root, const char* base_url, const QvReleaseComponent* components,
                                     u32 count, const char* version_folder);
// Adds every given component to the existing install <root>/<version_folder>.
StoreJob* engine_store_add_components_start(const char* root, const char* base_url,
                                            const QvReleaseComponent* components, u32 count,
                                            const char* version_folder);
// The same, checking the install with the given manifest type instead of the registered one.
StoreJob* engine_store_add_components_start_typed(const char* root, const char* base_url,
                                                  const QvReleaseComponent* components, u32 count,
                                                  const char* version_folder, const TypeRecord* manifest_type);
// Replaces the job's clock (the stall limit); the stall timer restarts from it.
void engine_store_job_set_clock(StoreJob* job, StoreClock clock);
// One bounded step; STORE_JOB_* after it.
u32 engine_store_job_poll(StoreJob* job);
// STORE_JOB_PHASE_*.
u32 engine_store_job_phase(const StoreJob* job);
// Bytes done (including the current pack's progress) and the total; either output may be null.
void engine_store_job_progress(const StoreJob* job, u64* out_done, u64* out_total);
// STORE_JOB_ERROR_*: 0 unless failed; 3 for a failed job without a code.
u32 engine_store_job_error(const StoreJob* job);
// Stops the job, removing its staging folder; phase 7. Null accepted.
void engine_store_job_cancel(StoreJob* job);
// Frees the job; removes nothing on disk. Null accepted.
void engine_store_job_destroy(StoreJob* job);
// The job's staging folder (for callers that show it).
const char* engine_store_job_staging_dir(const StoreJob* job);

// ---------------------------------------------------------------------------
// Merge and removal

// Moves one file onto dst, creating dst's folders. 0 after logging on failure.
b32 engine_store_merge_file(const char* src, const char* dst);
// Moves every file below src into dst, keeping the layout. 0 after logging at the first failure.
b32 engine_store_merge_dir(const char* src, const char* dst);
// 1 when a receipt's relative path is safe: not empty, no '\' or ':', not absolute, no ".." part.
b32 engine_store_path_is_safe(const char* path);

// engine_store_remove_component results.
#define STORE_REMOVE_OK 0u
#define STORE_REMOVE_NOT_INSTALLED 1u
#define STORE_REMOVE_CORE 2u
#define STORE_REMOVE_NO_FILES 3u
#define STORE_REMOVE_TOOL_IN_USE 4u
#define STORE_REMOVE_REFUSED 5u
u32 engine_store_remove_component(const char* root, const char* version_folder, const char* name);

// engine_store_remove_install results.
#define STORE_REMOVE_INSTALL_OK 0u
#define STORE_REMOVE_INSTALL_ACTIVE 1u
#define STORE_REMOVE_INSTALL_IN_USE 2u
#define STORE_REMOVE_INSTALL_MISSING 3u
#define STORE_REMOVE_INSTALL_INCOMPLETE 4u  // the tree could be removed only in part
u32 engine_store_remove_install(const char* root, const char* version_folder, const char* active_version_folder);

// ---------------------------------------------------------------------------
// Templates

// Filled by the caller, usually from a template catalog entry.
struct StoreTemplateRequest {
    const char* root;
    const char* version_folder;  // the install that gets the template
    const char* name;
    const char* engine_version;
    u32 revision;
    const char* sha512;
    u64 size_bytes;
    const char* url;       // absolute, or relative to base_url
    const char* base_url;  // null = ""
    const TypeRecord* manifest_type;  // null = default: the registered QvSdkManifest
    const TypeRecord* receipt_type;   // null = default: the registered QvTemplateReceipt
};

// engine_store_template_state values.
#define STORE_TEMPLATE_ABSENT 0u
#define STORE_TEMPLATE_USER 1u   // present without the store's receipt
#define STORE_TEMPLATE_STORE 2u  // installed by the store

// engine_store_template_remove results.
#define STORE_TEMPLATE_REMOVED 0u
#define STORE_TEMPLATE_NOT_INSTALLED 1u
#define STORE_TEMPLATE_NOT_OURS 2u
#define STORE_TEMPLATE_BUSY 3u

// A job of kind 2 (null only when no memory); it may come back failed (bad name, nothing to
// download, no randomness).
StoreJob* engine_store_template_install_start(const StoreTemplateRequest* request);
// Fills the request's name, engine version, revision, digest, size and URL from a cooked catalog
// entry (pointing into the catalog, which must outlive the request).
void engine_store_template_request_from_entry(StoreTemplateRequest* request, const QvTemplateEntry* entry);
u32 engine_store_template_state(const char* root, const char* version_folder, const char* name);
u32 engine_store_template_remove(const char* root, const char* version_folder, const char* name);
// 1 to 63 of A-Z a-z 0-9 '-' '_', not beginning with '_'.
b32 engine_store_template_name_valid(const char* name);
// "<root>/<version folder>/templates/<name>" in allocator memory.
char* engine_store_template_dir(Allocator* allocator, const char* root, const char* version_folder, const char* name);
// "<root>/.staging/<version folder>-<word>-<name>-<16 hex digits of 8 random bytes>"; null when the
// random source fails.
char* engine_store_staging_dir(Allocator* allocator, const char* root, const char* version_folder, const char* word,
                               const char* name);
