// The self-updater: checks the signed release catalog and update policy for a
// newer release, downloads and verifies its payload into a staging folder,
// swaps it in for the program's file (keeping the previous one aside to roll
// back to) and starts the updated program.
//
//   SelfUpdateCheck* c = self_update_check_start(&config);
//   while (self_update_check_poll(c) == SELF_UPDATE_CHECK_PENDING) { ...next frame... }
//   self_update_check_result(c, &result, &allocator);   // carry url, sha512, size into a download
//   SelfUpdateDownload* d = self_update_download_start(&request);
//   while (self_update_download_poll(d) == SELF_UPDATE_DOWNLOAD_RUNNING) { ...next frame... }
//   SelfUpdateApply* a = self_update_apply_start(staged_path, 0, own_path);
//   if (self_update_apply_poll(a) == SELF_UPDATE_APPLY_DONE) self_update_relaunch(own_path, 0);
//
// Each object belongs to the thread that polls it and owns one arena. Messages
// carry the tag "store"; the calling thread needs a lane context.
#pragma once

#include "qv/src/engine/store/engine_store.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/crypto/sha512.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/str.h"
#include "qv/src/os/os_process.h"

struct HttpRequest;
struct OsHandle;

#define SELF_UPDATE_MSG_TYPES_MISSING "self-update: catalog/policy types missing"
#define SELF_UPDATE_MSG_FETCH_START "self-update: failed to start the catalog/policy fetch"
#define SELF_UPDATE_MSG_CATALOG_UNAVAILABLE "self-update: release catalog unavailable or unverified"
#define SELF_UPDATE_MSG_POLICY_UNAVAILABLE "self-update: update policy unavailable or unverified"
#define SELF_UPDATE_MSG_CATALOG_PARSE "self-update: release catalog failed to parse"
#define SELF_UPDATE_MSG_POLICY_PARSE "self-update: update policy failed to parse"
#define SELF_UPDATE_MSG_POLICY_PRODUCT "self-update: the policy is for %, not %"
#define SELF_UPDATE_MSG_NO_RELEASE "self-update: no % release in the catalog"
#define SELF_UPDATE_MSG_NO_COMPONENT "self-update: release % has no % component"
#define SELF_UPDATE_MSG_MIN_IGNORED "self-update: policy min_version % exceeds the newest release % — ignored"
#define SELF_UPDATE_MSG_DISK_SPACE "self-update: not enough disk space in % (% needed)"
#define SELF_UPDATE_MSG_DOWNLOAD_START "self-update: failed to start the download of %"
#define SELF_UPDATE_MSG_STALLED "self-update: download stalled"
#define SELF_UPDATE_MSG_TRANSPORT "self-update: download transport error"
#define SELF_UPDATE_MSG_STATUS "self-update: download failed (status %)"
#define SELF_UPDATE_MSG_SIZE "self-update: downloaded % bytes, the catalog says %"
#define SELF_UPDATE_MSG_READ "self-update: failed to read the staged payload %"
#define SELF_UPDATE_MSG_RECORD "self-update: failed to record the verified payload %"
#define SELF_UPDATE_MSG_SHA_MISMATCH "self-update: sha512 mismatch — expected % got %"

#define SELF_UPDATE_MSG_NOT_WRITABLE "self-update: % is not writable — the update has to be installed by hand"
#define SELF_UPDATE_MSG_NOTHING_STAGED "self-update: nothing staged at %"
#define SELF_UPDATE_MSG_STAGED_CHANGED "self-update: % no longer matches its recorded sha512 — not installed"
#define SELF_UPDATE_MSG_DITTO_START "self-update: failed to start ditto"
#define SELF_UPDATE_MSG_UNPACK "self-update: the staged update did not unpack to an .app (ditto exit %)"
#define SELF_UPDATE_MSG_MOVE_ASIDE "self-update: could not move % aside"
#define SELF_UPDATE_MSG_MOVE_IN "self-update: could not move the update into %"
#define SELF_UPDATE_MSG_ROLLBACK_FAILED "self-update: ROLLBACK FAILED — the previous binary is at %"
#define SELF_UPDATE_MSG_RELAUNCH "self-update: failed to relaunch %"

#define SELF_UPDATE_STALL_MS 60000u
#define SELF_UPDATE_SLICE_BYTES 8388608u
#define SELF_UPDATE_DISK_SLACK_BYTES 67108864ull

// SelfUpdateCheck states (self_update_check_poll).
#define SELF_UPDATE_CHECK_PENDING 0u
#define SELF_UPDATE_CHECK_READY 1u
#define SELF_UPDATE_CHECK_FAILED 2u

// SelfUpdateResult.verdict values.
#define SELF_UPDATE_UP_TO_DATE 0u
#define SELF_UPDATE_AVAILABLE 1u
#define SELF_UPDATE_REQUIRED 2u

// self_update_download_poll values.
#define SELF_UPDATE_DOWNLOAD_RUNNING 0u
#define SELF_UPDATE_DOWNLOAD_VERIFIED 1u
#define SELF_UPDATE_DOWNLOAD_FAILED 2u

// SelfUpdateDownload.state values.
#define SELF_UPDATE_DL_DOWNLOADING 0u
#define SELF_UPDATE_DL_VERIFYING 1u
#define SELF_UPDATE_DL_VERIFIED 2u
#define SELF_UPDATE_DL_FAILED 3u

// self_update_apply_poll values.
#define SELF_UPDATE_APPLY_RUNNING 0u
#define SELF_UPDATE_APPLY_DONE 1u
#define SELF_UPDATE_APPLY_FAILED 2u

// self_update_apply_result values.
#define SELF_UPDATE_APPLIED 0u
#define SELF_UPDATE_NOT_WRITABLE 1u
#define SELF_UPDATE_APPLY_ERROR 2u

// Read only during self_update_check_start.
struct SelfUpdateConfig {
    const char* catalog_url;  // its signature at catalog_url + ".sig"
    const char* policy_url;   // its signature at policy_url + ".sig"
    const char* product;      // the product the policy must name
    const char* platform;     // releases of other platforms are ignored
    const char* current_version;
    const char* component;    // null or "" = default: the release's first component
    u8 public_key[32];        // release-signing Ed25519 key
    // Replacement types keep the layout of the default ones and their element records
    // (QvRelease, QvReleaseComponent).
    const TypeRecord* catalog_type;  // null = default: the registered QvReleasesManifest
    const TypeRecord* policy_type;   // null = default: the registered QvUpdatePolicy
    b32 quiet;                // 1: no failure is logged
};

struct SelfUpdateResult {
    u32 verdict;  // SELF_UPDATE_UP_TO_DATE, _AVAILABLE, _REQUIRED
    String version;
    String url;
    String sha512;
    u64 size_bytes;
    String min_version;  // empty without a policy
};

struct SelfUpdateCheck {
    Arena* arena;
    Allocator allocator;
    StoreCatalogFetch* catalog;
    StoreCatalogFetch* policy;
    const TypeRecord* catalog_type;
    const TypeRecord* policy_type;
    String product;
    String platform;
    String current_version;
    String component;
    u32 state;  // SELF_UPDATE_CHECK_*
    SelfUpdateResult result;
    b32 quiet;
};

// Read only during self_update_download_start.
struct SelfUpdateDownloadRequest {
    const char* url;
    const char* staging_dir;
    const char* file_name;
    const char* sha512;  // 128 hexadecimal digits, either case
    u64 size_bytes;
};

struct SelfUpdateDownload {
    Arena* arena;
    Allocator allocator;
    u32 state;  // SELF_UPDATE_DL_*
    char* payload_path;
    char* sidecar_path;
    char* sha512;
    u64 size_bytes;
    HttpRequest* request;
    i64 highest_received;
    u64 highest_ns;
    OsHandle* read;
    u8* buffer;
    u64 hashed;
    Sha512Context sha;
    StoreClock clock;
};

struct SelfUpdateApply {
    Arena* arena;
    Allocator allocator;
    b32 done;
    u32 result;  // SELF_UPDATE_APPLIED, _NOT_WRITABLE, _APPLY_ERROR
    b32 bundle;
    char* staged_path;
    char* target_path;
    char* aside_path;
    char* unpack_dir;
};

// Null only when no memory. Asserts when the default types are not registered.
SelfUpdateCheck* self_update_check_start(const SelfUpdateConfig* config);
// Replaces the clock of both fetches (their time limits).
void self_update_check_set_clock(SelfUpdateCheck* check, StoreClock clock);
// SELF_UPDATE_CHECK_*; a final state is returned again.
u32 self_update_check_poll(SelfUpdateCheck* check);
// 0 unless ready; else the result with every string copied NUL-terminated into allocator.
b32 self_update_check_result(const SelfUpdateCheck* check, SelfUpdateResult* out, Allocator* allocator);
void self_update_check_destroy(SelfUpdateCheck* check);

// Null only when no memory. A payload already staged with its sidecar starts verified.
SelfUpdateDownload* self_update_download_start(const SelfUpdateDownloadRequest* request);
// Replaces the clock of the stall limit; the stall timer restarts from it.
void self_update_download_set_clock(SelfUpdateDownload* download, StoreClock clock);
// SELF_UPDATE_DOWNLOAD_*.
u32 self_update_download_poll(SelfUpdateDownload* download);
void self_update_download_progress(const SelfUpdateDownload* download, u64* out_done, u64* out_total);
// A copy of the payload path once verified, else null.
char* self_update_download_path(const SelfUpdateDownload* download, Allocator* allocator);
// Files on disk stay. Null accepted.
void self_update_download_destroy(SelfUpdateDownload* download);
// 1 when "<dir>/<name>.sha512" reads, "<dir>/<name>" exists and the sidecar equals sha512 (letters
// compared without case).
b32 self_update_is_staged(const char* staging_dir, const char* file_name, const char* sha512);
// 1 to 64 of digits, letters, '_', '.', '-'.
b32 self_update_name_valid(const char* name);

// Null only when no memory. A plain target is swapped before this returns.
SelfUpdateApply* self_update_apply_start(const char* staged_path, b32 bundle, const char* target_path);
// SELF_UPDATE_APPLY_*.
u32 self_update_apply_poll(SelfUpdateApply* apply);
u32 self_update_apply_result(const SelfUpdateApply* apply);
// Terminates an unpack still running and removes its folder. Null accepted.
void self_update_apply_destroy(SelfUpdateApply* apply);
// 1 when a probe file can be written in the folder of path ("." without one); the probe is removed.
b32 self_update_probe_writable(const char* path);
// Starts the program at path in a session of its own, stdio on /dev/null, without waiting. 1 when started.
b32 self_update_relaunch(const char* path, b32 bundle);
// Removes "<path>.old", file or folder tree; missing is fine.
void self_update_remove_old(const char* path);
