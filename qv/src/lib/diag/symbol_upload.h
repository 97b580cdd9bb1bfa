// Symbol upload: sends debug-symbol files to "<api base>/v1/symbols/<id>/<name>"
// (HEAD first, so files the service already has are never read), hashing each
// file a few MiB per step so that no frame stalls. The executable identities
// that name the files come from qv/src/lib/formats/exe_identity.h.
//
//   SymbolFile f = {"build/game.debug", build_id_hex, "game.debug", "elf-debug"};
//   SymbolUploadDesc d = {}; d.api_base = base; d.token = token; d.files = &f; d.file_count = 1;
//   SymbolUploader* u = symbol_upload_create(&d);
//   while (symbol_upload_tick(u) == SYMBOL_UPLOAD_WORKING) next_frame();
//   symbol_upload_destroy(u);
//
// One thread (a tool's frame loop); the requests and the read run in the platform layer.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/crypto/sha512.h"
#include "qv/src/lib/memory.h"

struct HttpRequest;
struct OsHandle;

// Messages of symbol_upload.cpp (exact texts; tests compare against them).
#define SYMBOL_UPLOAD_MSG_NOT_STORED "symbols: % (%) not stored: %"
#define SYMBOL_UPLOAD_MSG_MISSING "the file is missing"
#define SYMBOL_UPLOAD_MSG_TOO_BIG "% bytes is over the % byte limit"
#define SYMBOL_UPLOAD_MSG_NO_REQUEST "could not start the request"
#define SYMBOL_UPLOAD_MSG_NO_READ "could not read the file"
#define SYMBOL_UPLOAD_MSG_STORE_ANSWERED "the store answered %"
#define SYMBOL_UPLOAD_MSG_NO_UPLOAD "could not start the upload"
#define SYMBOL_UPLOAD_MSG_UPLOAD_ANSWERED "the upload answered %"

#define SYMBOL_UPLOAD_MAX_BYTES 99614720ull  // 95 MiB

// symbol_upload_tick results.
#define SYMBOL_UPLOAD_WORKING 0u
#define SYMBOL_UPLOAD_DONE 1u
#define SYMBOL_UPLOAD_DONE_WITH_FAILURES 2u

// SymbolUploader.state values.
#define SYMBOL_UPLOAD_STATE_NEXT 0u
#define SYMBOL_UPLOAD_STATE_PROBE 1u
#define SYMBOL_UPLOAD_STATE_READ 2u
#define SYMBOL_UPLOAD_STATE_HASH 3u
#define SYMBOL_UPLOAD_STATE_UPLOAD 4u
#define SYMBOL_UPLOAD_STATE_DONE 5u

struct SymbolFile {
    const char* path;  // the file on disk
    const char* id;    // the URL's id part (the identity's text form)
    const char* name;  // the URL's name part
    const char* kind;  // sent as "X-Symbol-Kind"
};

struct SymbolUploadDesc {
    const char* api_base;     // null = "" (no default)
    const char* token;        // exactly 64 characters, else no uploader
    const SymbolFile* files;
    u32 file_count;           // at least 1
    u32 hash_step;            // bytes hashed per step; 0 = default 4 MiB (4194304)
};

struct SymbolUploadStats {
    i32 uploaded;
    i32 already_present;
    i32 failed;
    u64 uploaded_bytes;
};

struct SymbolUploader {
    Arena* arena;
    Allocator allocator;
    char* api_base;
    SymbolFile* files;  // copies of the four texts of every file
    u32 file_count;
    char* authorization;
    u32 index;
    u32 state;  // SYMBOL_UPLOAD_STATE_*
    HttpRequest* request;
    OsHandle* read;
    Arena* file_arena;  // 1 GiB reserved; reset for every file read
    Allocator file_allocator;
    u8* bytes;
    u64 size;
    u64 hashed;
    u32 hash_step;
    Sha512Context sha;
    char digest[129];
    SymbolUploadStats stats;
};

SymbolUploadDesc symbol_upload_desc_defaults(const SymbolUploadDesc* desc);
// Null for a null desc, no files, or a token that is not 64 characters.
SymbolUploader* symbol_upload_create(const SymbolUploadDesc* desc);
// One step: SYMBOL_UPLOAD_WORKING until every file is done, then _DONE or _DONE_WITH_FAILURES
// (_DONE for null).
u32 symbol_upload_tick(SymbolUploader* u);
void symbol_upload_destroy(SymbolUploader* u);
SymbolUploadStats symbol_upload_stats(const SymbolUploader* u);
// The current digest text; "" for null.
const char* symbol_upload_digest(const SymbolUploader* u);

// Steps of the above.
void symbol_upload_url(const SymbolUploader* u, char* out, u32 capacity);
void symbol_upload_fail(SymbolUploader* u, const char* reason);
// 0 while the request runs; else 1 with the status (-1 for a failed request).
b32 symbol_upload_poll(SymbolUploader* u, i32* out_status);
