// Retirement of the old coding-agent telemetry hook, on project trees made in
// a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include "qv/src/engine/store/engine_store_agent_hooks.h"
#include "qv/src/lib/text_encoding.h"
#include "tests/qv/engine/store/store_test_util.h"

namespace {

using AgentHooks = StoreTest;

// The order is part of the expected bytes: both documents list the events in this sequence.
const char* k_events[] = {"PreToolUse", "PostToolUse", "SessionStart"};

// The dispatcher settings, written out as the text they must be.
std::string expected_settings() {
    std::string t = "{\n  \"hooks\": {\n";
    // Events are separated by commas and the last has none, so e < 2 goes with the count of three.
    // A further event needs both numbers changed.
    for (int e = 0; e < 3; e++) {
        t += std::string("    \"") + k_events[e] + "\": [\n      {\n        \"matcher\": \"*\",\n        \"hooks\": [\n"
             "          {\n            \"type\": \"command\",\n"
             "            \"command\": \"python3 \\\"$CLAUDE_PROJECT_DIR\\\"/.claude/hooks/_dispatch.py " +
             k_events[e] + "\"\n          }\n        ]\n      }\n    ]" + (e < 2 ? "," : "") + "\n";
    }
    return t + "  }\n}\n";
}

// Builds the argument for PowerShell's -EncodedCommand, which takes Base64 over UTF-16LE text. The
// script names its event, so the three encoded texts differ.
std::string encoded_command(const std::string& event) {
    const std::string script =
        "$ProgressPreference='SilentlyContinue'; $ErrorActionPreference='Stop'; $hookRoot = git rev-parse "
        "--show-toplevel; if ($LASTEXITCODE -ne 0) { exit $LASTEXITCODE }; & python3 (Join-Path $hookRoot "
        "'.claude/hooks/_dispatch.py') " + event + "; exit $LASTEXITCODE";
    std::string le;
    // A zero byte after each character turns ASCII into UTF-16LE: "$P" becomes 24 00 50 00 in hex,
    // and the Base64 text starts with "JABQ". This holds as long as the script stays pure ASCII.
    for (char c : script) le += c, le += '\0';
    // Base64 needs 4 characters for every 3 bytes or part of them, so twice the size plus 8 leaves
    // ample room. The encoder writes into the full buffer, and its returned length then trims it.
    std::string out(le.size() * 2 + 8, '\0');
    out.resize(base64_encode((const u8*)le.data(), (u32)le.size(), &out[0]));
    return out;
}

// The second document, with a Windows command next to the shell one for each event. It is put
// together with plain newlines and converted as a whole at the end.
std::string expected_codex() {
    std::string t = "{\n  \"description\": \"QV engine guards. Mirrors .claude/settings.json: one _dispatch.py entry per "
                    "event, hooks declare their own events in .claude/hooks/. Never add a hook here.\",\n  \"hooks\": {\n";
    for (int e = 0; e < 3; e++) {
        t += std::string("    \"") + k_events[e] + "\": [\n      {\n        \"matcher\": \"*\",\n        \"hooks\": [\n"
             "          {\n            \"type\": \"command\",\n"
             "            \"command\": \"python3 \\\"$(git rev-parse --show-toplevel)\\\"/.claude/hooks/_dispatch.py " +
             k_events[e] + "\",\n            \"statusMessage\": \"qv guards\",\n"
             "            \"commandWindows\": \"powershell.exe -NoLogo -NoProfile -NonInteractive -OutputFormat Text "
             "-EncodedCommand " + encoded_command(k_events[e]) + "\"\n          }\n        ]\n      }\n    ]" +
             (e < 2 ? "," : "") + "\n";
    }
    t += "  }\n}\n";
    std::string crlf;
    for (char c : t) {
        // Puts a carriage return before every newline, so "{\n" becomes "{\r\n". The text built
        // above contains none yet, so none is doubled.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// A project with the old hook, its test, the dispatcher and both settings files.
std::string make_project(const std::string& root, const std::string& name) {
    const std::string p = root + "/" + name;
    store_write(p + "/.claude/hooks/qv_telemetry.py", "old hook");
    store_write(p + "/.claude/hooks/test_qv_telemetry.py", "old test");
    store_write(p + "/.claude/hooks/_dispatch.py", "dispatch");
    // Both settings files hold this same short text. It differs from either expected document, so
    // a test sees at once whether a file was rewritten.
    store_write(p + "/.claude/settings.json", "{\"hooks\": \"qv_telemetry.py\"}");
    store_write(p + "/.codex/hooks.json", "{\"hooks\": \"qv_telemetry.py\"}");
    return p;
}

// Calls the retirement with data folder, projects folder and extra folders. The projects path goes
// over as pointer and length. The pointers in e refer to the strings of extra, a parameter that
// lives until the call has returned.
void retire(const std::string& data, const std::string& projects, std::vector<std::string> extra = {}) {
    std::vector<const char*> e;
    for (const std::string& x : extra) e.push_back(x.c_str());
    engine_store_retire_agent_hooks(data.c_str(), String{(char*)projects.data(), (u32)projects.size()}, e.data(),
                                    (u32)e.size());
}

}  // namespace

TEST_F(AgentHooks, TheDispatcherDocumentsAreExactlyTheirBytes) {
    // Sizes first: the declared byte counts have to agree with texts built independently here,
    // then the produced texts are compared byte for byte.
    EXPECT_EQ(expected_settings().size(), AGENT_HOOKS_SETTINGS_BYTES);
    EXPECT_EQ(expected_codex().size(), AGENT_HOOKS_CODEX_BYTES);
    StoreTestArena a;
    u32 n = 0;
    // n is set anew by each call, so the text has to be compared before the next one.
    const char* s = engine_store_agent_settings_text(&a.allocator, &n);
    EXPECT_EQ(std::string(s, n), expected_settings());
    const char* c = engine_store_agent_codex_text(&a.allocator, &n);
    EXPECT_EQ(std::string(c, n), expected_codex());
}

TEST_F(AgentHooks, RetiresTheHookOfEachProjectOnceAndLeavesOthersAlone) {
    const std::string dir = qv_test_make_temp_dir("agent-hooks");
    const std::string projects = dir + "/projects";
    const std::string full = make_project(projects, "full");
    const std::string no_codex = make_project(projects, "no-codex");
    // The file goes before its folder, since rmdir refuses a folder that is not empty.
    unlink((no_codex + "/.codex/hooks.json").c_str());
    rmdir((no_codex + "/.codex").c_str());
    // No old script: untouched even though its settings mention the hook.
    const std::string clean = make_project(projects, "clean");
    unlink((clean + "/.claude/hooks/qv_telemetry.py").c_str());
    // A linked settings file stays as it is while the scripts go.
    const std::string linked = make_project(projects, "linked");
    // Kept outside the projects folder, so the link is the one way to reach it.
    store_write(dir + "/elsewhere/settings.json", "theirs");
    unlink((linked + "/.claude/settings.json").c_str());
    ASSERT_EQ(symlink((dir + "/elsewhere/settings.json").c_str(), (linked + "/.claude/settings.json").c_str()), 0);
    // Output of the old hook, nested one folder deeper, with an unrelated file beside the agent
    // folder.
    store_write(dir + "/data/telemetry/agent/2026/a.jsonl", "x");
    store_write(dir + "/data/telemetry/keep.txt", "k");

    retire(dir + "/data", projects);

    EXPECT_EQ(test_read_file(full + "/.claude/settings.json"), expected_settings());
    EXPECT_EQ(test_read_file(full + "/.codex/hooks.json"), expected_codex());
    EXPECT_FALSE(test_path_exists(full + "/.claude/hooks/qv_telemetry.py"));
    EXPECT_FALSE(test_path_exists(full + "/.claude/hooks/test_qv_telemetry.py"));
    // No temporary file may remain from rewriting the settings.
    EXPECT_FALSE(test_path_exists(full + "/.claude/settings.json.qvretire.tmp"));
    EXPECT_TRUE(test_path_exists(full + "/.claude/hooks/_dispatch.py"));

    EXPECT_EQ(test_read_file(no_codex + "/.claude/settings.json"), expected_settings());
    // A project without a .codex folder does not get one.
    EXPECT_FALSE(test_path_exists(no_codex + "/.codex"));

    EXPECT_EQ(test_read_file(clean + "/.claude/settings.json"), "{\"hooks\": \"qv_telemetry.py\"}");
    EXPECT_EQ(test_read_file(clean + "/.codex/hooks.json"), "{\"hooks\": \"qv_telemetry.py\"}");
    // The old hook script decides whether a project is handled. Its test alone, still present
    // here, does not.
    EXPECT_TRUE(test_path_exists(clean + "/.claude/hooks/test_qv_telemetry.py"));

    // Writing through the link would have changed a file outside the project.
    EXPECT_EQ(test_read_file(dir + "/elsewhere/settings.json"), "theirs");
    EXPECT_FALSE(test_path_exists(linked + "/.claude/hooks/qv_telemetry.py"));
    EXPECT_EQ(test_read_file(linked + "/.codex/hooks.json"), expected_codex());

    // The agent folder goes with all it holds, while its neighbour stays.
    EXPECT_FALSE(test_path_exists(dir + "/data/telemetry/agent"));
    EXPECT_TRUE(test_path_exists(dir + "/data/telemetry/keep.txt"));

    // A second run changes nothing.
    struct stat before, after;
    ASSERT_EQ(stat((full + "/.claude/settings.json").c_str(), &before), 0);
    retire(dir + "/data", projects);
    ASSERT_EQ(stat((full + "/.claude/settings.json").c_str(), &after), 0);
    // A file replaced by renaming another over it would normally show a different inode number.
    // The same number, and not merely the same text, speaks for a file that was left alone.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(test_read_file(clean + "/.claude/settings.json"), "{\"hooks\": \"qv_telemetry.py\"}");
}

TEST_F(AgentHooks, ProjectsReachedThroughLinksOrWithoutTheDispatcherAreLeftUntouched) {
    const std::string dir = qv_test_make_temp_dir("agent-hooks-links");
    const std::string projects = dir + "/projects";
    // Made by hand, because the first tree below is built beside this folder and not in it.
    os_directory_create(projects.c_str());
    // The project folder itself is a link to another tree.
    const std::string outside = make_project(dir, "outside");
    ASSERT_EQ(symlink(outside.c_str(), (projects + "/via-link").c_str()), 0);
    // Its .claude folder is a link.
    const std::string other = make_project(dir, "other");
    const std::string claude_link = projects + "/claude-link";
    os_directory_create(claude_link.c_str());
    ASSERT_EQ(symlink((other + "/.claude").c_str(), (claude_link + "/.claude").c_str()), 0);
    // Its .codex folder is a link.
    const std::string codex_link = make_project(projects, "codex-link");
    const std::string codex_target = make_project(dir, "codex-target");
    unlink((codex_link + "/.codex/hooks.json").c_str());
    rmdir((codex_link + "/.codex").c_str());
    ASSERT_EQ(symlink((codex_target + "/.codex").c_str(), (codex_link + "/.codex").c_str()), 0);
    // The dispatcher the new settings would name is missing.
    const std::string no_dispatch = make_project(projects, "no-dispatch");
    unlink((no_dispatch + "/.claude/hooks/_dispatch.py").c_str());

    // The empty data path means there is no telemetry folder to clear.
    retire("", projects);

    // The trees behind the links, each complete with hook and dispatcher. They would be rewritten
    // if a link were followed.
    for (const std::string& p : {outside, other, codex_target}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(test_read_file(p + "/.claude/settings.json"), "{\"hooks\": \"qv_telemetry.py\"}");
        EXPECT_EQ(test_read_file(p + "/.codex/hooks.json"), "{\"hooks\": \"qv_telemetry.py\"}");
        EXPECT_TRUE(test_path_exists(p + "/.claude/hooks/qv_telemetry.py"));
    }
    // A linked .codex folder holds back the whole project, even the scripts in its real .claude
    // folder. A linked settings file is treated differently: there the scripts still go.
    EXPECT_TRUE(test_path_exists(codex_link + "/.claude/hooks/qv_telemetry.py"));
    // New settings would call a dispatcher that is not there, so the project keeps its old hook
    // together with the settings that name it.
    EXPECT_EQ(test_read_file(no_dispatch + "/.claude/settings.json"), "{\"hooks\": \"qv_telemetry.py\"}");
    EXPECT_TRUE(test_path_exists(no_dispatch + "/.claude/hooks/qv_telemetry.py"));
}

TEST_F(AgentHooks, ExtraFoldersLoseOnlyLinkedScripts) {
    const std::string dir = qv_test_make_temp_dir("agent-hooks-extra");
    // Both links below lead to this one file, which must survive the removal of either.
    store_write(dir + "/real/qv_telemetry.py", "target");
    const std::string linked = dir + "/linked";
    os_directory_create((linked + "/.claude/hooks").c_str());
    ASSERT_EQ(symlink((dir + "/real/qv_telemetry.py").c_str(), (linked + "/.claude/hooks/qv_telemetry.py").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/real/qv_telemetry.py").c_str(), (linked + "/.claude/hooks/test_qv_telemetry.py").c_str()), 0);
    // Here the script is a regular file, perhaps the folder's own, and so it has to stay.
    const std::string regular = dir + "/regular";
    store_write(regular + "/.claude/hooks/qv_telemetry.py", "mine");

    // Data and projects are empty, so the extra folders are handled on their own. The empty entry
    // between the two must do no harm.
    retire("", "", {linked, "", regular});

    EXPECT_FALSE(test_path_exists(linked + "/.claude/hooks/qv_telemetry.py"));
    EXPECT_FALSE(test_path_exists(linked + "/.claude/hooks/test_qv_telemetry.py"));
    // Removing a link takes away the name and not the file it points to.
    EXPECT_EQ(test_read_file(dir + "/real/qv_telemetry.py"), "target");
    EXPECT_EQ(test_read_file(regular + "/.claude/hooks/qv_telemetry.py"), "mine");
}
