// Machine id and build information: the stable, non-personal identifiers that
// telemetry, crash records and reports carry, and the facts fixed at build time.
//
//   char id[17];
//   telemetry_machine_id_hex(id);              // 16 lowercase hex digits
//   const char* v = build_engine_version();    // "0.6.0.002-beta"
//
// The machine id is a one-way hash of the system's machine id (/etc/machine-id);
// the identity hashes are FNV-1a 64 over a fixed prefix and the text. No state;
// any thread.
#pragma once

#include "qv/src/lib/base.h"

// FNV-1a 64 of "qv-telemetry-v1:" and the machine id text (at most 128 bytes), or of
// "qv-telemetry-v1:unknown" when it cannot be read. Computed afresh on every call.
u64 telemetry_machine_id();
// telemetry_machine_id as 16 lowercase hex digits and a NUL into out (17 bytes).
void telemetry_machine_id_hex(char* out);
// FNV-1a 64 of "qv-telemetry-v1:" followed by the bytes.
u64 telemetry_machine_hash(const void* bytes, u32 length);
// FNV-1a 64 of "qv-product-v1:" and the text; 0 for null or empty text, never 0 otherwise.
u64 telemetry_product_id(const char* text);
// FNV-1a 64 of "qv-project-v1:" and the text; 0 for null or empty text, never 0 otherwise.
u64 telemetry_project_hash(const char* text);
// Copies text and its NUL to buffer + index and returns 1 when index + length + 1 <= capacity;
// else 0 and nothing is written.
b32 telemetry_put_text(char* buffer, u32 capacity, u32 index, const char* text);

// Build settings (constant texts, never null).
const char* build_engine_version();  // "0.6.0.002-beta"
u64 build_project_hash();            // the project hash of this build's project text
const char* build_bundle_id();       // "" (not set by this build)
const char* build_game_title();      // "" (the game uses its configured title)
b32 build_telemetry_off();           // 0
// The first 16 hex digits of the engine's commit id, read as a u64 (0 when the build had none).
u64 build_engine_sha();
