// Scripted commands and the command line over arbitrary bytes. First byte even: the rest is a
// command script ("--commands"), parsed and then run frame by frame over its whole clock into a
// fresh input frame each time. First byte odd: the rest is an argument vector (arguments split at
// zero bytes) parsed against a command line of global flags and options, a plain and a collecting
// subcommand, and a default one. Properties besides memory safety: every parsed entry lies on the
// script clock with terminated texts; no frame receives more events than it holds; no entry fires
// before its time; a parse that succeeds selects one of the subcommands and
// collects no more arguments than it was given.
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/input.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "qv/src/lib/cmd_line.h"
#include "tests/fuzz/fuzz_shell_hooks.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void run_script(const char* script) {
    qv_commands_replace(script);
    const u32 n = qv_commands_count();
    const f32 end = qv_commands_end_time();
    for (u32 i = 0; i < n; i++) {
        const ScriptCommand* c = qv_commands_get(i);
        FUZZ_CHECK(c && c->time <= end);
        FUZZ_CHECK(memchr(c->text, 0, sizeof c->text) && memchr(c->name, 0, sizeof c->name));
    }
    // At most 64 frames from 0 to just past the last entry: a clock far past it ends the process.
    const f32 last = end > 0.0f && end < 1.0e6f ? end : 0.0f;
    const f32 step = last / 63.0f > 1.0f / 60.0f ? last / 63.0f : 1.0f / 60.0f;
    static InputFrame frame;
    u32 f = 0;
    for (f32 t = 0.0f; t <= last + step && f < 64; t += step, f++) {
        memset(&frame, 0, sizeof frame);
        qv_commands_run_frame(&frame, t, f, 1280, 720, 1.0f);
        FUZZ_CHECK(frame.event_count <= INPUT_MAX_EVENTS);
        // Typing, screenshots and pad edges may hold entries back to later frames; none runs early.
        for (u32 i = 0; i < n; i++) FUZZ_CHECK(!qv_commands_get(i)->fired || qv_commands_get(i)->time <= t);
    }
    qv_commands_replace("");
}

void parse_args(const u8* data, size_t size) {
    std::vector<std::string> words(1, "qv");
    std::string w;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            words.push_back(w);
            w.clear();
        } else {
            w.push_back((char)data[i]);
        }
    }
    words.push_back(w);
    if (words.size() > 64) return;
    std::vector<char*> argv;
    for (std::string& s : words) argv.push_back(s.data());
    argv.push_back(nullptr);
    Allocator a = fuzz_allocator();
    CmdLine cl;
    cmd_line_init(&cl, &a);
    cmd_line_add_flag(&cl, "headless");
    cmd_line_add_option(&cl, "commands");
    cmd_line_add_option(&cl, "screenshot");
    CmdSubcommand* cook = cmd_line_add_subcommand(&cl, "cook");
    cmd_subcommand_add_option(cook, "out");
    cmd_subcommand_add_flag(cook, "force");
    CmdSubcommand* run = cmd_line_add_collecting_subcommand(&cl, "run");
    cmd_subcommand_add_option(run, "scene");
    cmd_line_set_default_subcommand(&cl, run);
    if (cmd_line_parse(&cl, (i32)(argv.size() - 1), argv.data())) {
        CmdSubcommand* sel = cmd_line_selected(&cl);
        FUZZ_CHECK(sel == cook || sel == run);
        FUZZ_CHECK(sel->arg_count <= words.size() - 1);
        if (sel == cook) FUZZ_CHECK(sel->arg_count == 0);
        const String script = cmd_line_option(&cl, "commands");
        if (script.len) run_script(std::string(script.value, script.len).c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1 || size > 8192) return 0;
    if (data[0] & 1) {
        parse_args(data + 1, size - 1);
    } else {
        run_script(std::string((const char*)data + 1, size - 1).c_str());
    }
    fuzz_end_input();
    return 0;
}
