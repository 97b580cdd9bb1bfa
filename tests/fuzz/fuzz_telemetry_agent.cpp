// The coding-agent texts telemetry reads from the environment, as the session's detection reads
// them: the first byte picks which agent's own variable is set (or none), the rest up to a zero
// byte is AI_AGENT and what follows it the agent's version variable (CODEX_VERSION,
// CLAUDE_CODE_EXECPATH). Besides memory safety: name and version end inside their fields, no
// name means nothing was detected, and a version the parser takes from the text holds no '-'.
#include <string.h>

#include <string>

#include "qv/src/lib/diag/telemetry_session.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Env {
    const char* agent_var;  // or null
    std::string ai_agent, version;
};

const char* const k_agent_vars[] = {nullptr,       "CODEX_THREAD_ID", "CLAUDECODE",  "GEMINI_CLI",
                                    "OPENCODE",    "COPILOT_CLI",     "CURSOR_AGENT"};

// As the process getter: a value that does not fit counts as unset.
u32 get(const char* name, char* buffer, u32 size, void* user) {
    const Env* e = (const Env*)user;
    const std::string* v = nullptr;
    static const std::string one = "1";
    if (e->agent_var && strcmp(name, e->agent_var) == 0) v = &one;
    else if (strcmp(name, "AI_AGENT") == 0) v = &e->ai_agent;
    else if (strcmp(name, "CODEX_VERSION") == 0 || strcmp(name, "CLAUDE_CODE_EXECPATH") == 0) v = &e->version;
    if (!v || v->empty() || v->size() + 1 > size) return 0;
    memcpy(buffer, v->data(), v->size());
    buffer[v->size()] = 0;
    return (u32)v->size();
}

bool ends_inside(const char* field, u32 capacity) { return memchr(field, 0, capacity) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1 || size > 4096) return 0;
    Env e;
    e.agent_var = k_agent_vars[data[0] % (sizeof k_agent_vars / sizeof k_agent_vars[0])];
    const char* text = (const char*)data + 1;
    const size_t n = size - 1;
    const char* zero = (const char*)memchr(text, 0, n);
    e.ai_agent.assign(text, zero ? (size_t)(zero - text) : n);
    if (zero) e.version.assign(zero + 1, text + n - zero - 1);
    char buffer[1024];
    TelemetryAgentInfo info;
    memset(&info, 0x5A, sizeof info);
    const b32 found = telemetry_detect_agent(get, &e, buffer, sizeof buffer, &info);
    FUZZ_CHECK(ends_inside(info.name, sizeof info.name) && ends_inside(info.version, sizeof info.version));
    if (!found) FUZZ_CHECK(info.name[0] == 0 && info.version[0] == 0);

    // The parser alone, over the whole text, taking the name.
    TelemetryAgentInfo alone = {};
    telemetry_parse_ai_agent(text, (u32)n, &alone, 1);
    FUZZ_CHECK(ends_inside(alone.name, sizeof alone.name) && ends_inside(alone.version, sizeof alone.version));
    FUZZ_CHECK(strchr(alone.version, '-') == nullptr);
    fuzz_end_input();
    return 0;
}
