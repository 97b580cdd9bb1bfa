// Retirement of the old coding-agent telemetry hook: the hook scripts go, their
// links in further folders go, the agent telemetry folder goes, and each
// project's agent settings are put back to the standard hook dispatcher.
// Idempotent; best effort; logs nothing of its own.
//
//   const char* extra[] = {"/home/me/.agents"};
//   engine_store_retire_agent_hooks(data_root, projects_root, extra, 1);
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

// Byte counts of the dispatcher documents written.
#define AGENT_HOOKS_SETTINGS_BYTES 764u
#define AGENT_HOOKS_CODEX_BYTES 3550u

// data_root: null or "" = no telemetry folder to remove; projects_root: "" = no projects. Needs
// the calling thread's scratch arena.
void engine_store_retire_agent_hooks(const char* data_root, String projects_root, const char* const* extra_folders,
                                     u32 extra_folder_count);
// Replaces an existing, unlinked target by the bytes through "<target>.qvretire.tmp" and a rename;
// on failure the target stays as it was.
void engine_store_replace_agent_file(Allocator* allocator, const char* target, const void* bytes, u64 count);
// Removes "<folder>/.claude/hooks/<name>" when it is a link (never its target).
void engine_store_remove_agent_link(Allocator* allocator, const char* folder, const char* name);
// The dispatcher documents, NUL-terminated in allocator memory (the .claude settings with line
// feeds, the .codex hooks with CR LF).
char* engine_store_agent_settings_text(Allocator* allocator, u32* out_len);
char* engine_store_agent_codex_text(Allocator* allocator, u32* out_len);
