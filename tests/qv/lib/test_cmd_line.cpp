/*
 * Builds command lines from strings, parses them and checks the selected subcommand, flags,
 * options and logged errors. Declarations have to come before the parse. Global flags and options
 * are read first, then a subcommand name or the default subcommand takes over, and the words after
 * that belong to it. A collecting subcommand also keeps words it does not recognise. Parses that
 * are expected to fail run on a lane, because they log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/lib/cmd_line.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/lib/string_test_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Bundles a parser with its arena and the argument strings. argv points into storage, and
// collected arguments point there too, so the Parser must outlive the checks on them.
struct Parser {
    Arena* arena = QV_ARENA_CREATE(QV_MB(1), 0);
    Allocator al;
    CmdLine cl;
    std::vector<std::string> storage;
    std::vector<char*> argv;
    Parser() {
        arena_allocator(&al, arena);
        cmd_line_init(&cl, &al);
    }
    ~Parser() { arena_destroy(arena); }
    b32 parse(std::vector<std::string> args) {
        storage = std::move(args);
        // The program name goes in before the pointers are taken: inserting into the vector moves
        // the strings, which would leave earlier pointers dangling. It also shifts the arguments
        // by one, so the first is argv[1].
        storage.insert(storage.begin(), "prog");
        argv.clear();
        for (auto& s : storage) argv.push_back(s.data());
        return cmd_line_parse(&cl, (i32)argv.size(), argv.data());
    }
};

}  // namespace

TEST(CmdLine, GlobalFlagsAndOptionsThenASubcommand) {
    Parser p;
    cmd_line_add_flag(&p.cl, "verbose");
    // Options are numbered from 0 on their own; the flag declared just before does not use up an
    // index.
    EXPECT_EQ(cmd_line_add_option(&p.cl, "root"), 0u);
    EXPECT_EQ(cmd_line_add_option(&p.cl, "jobs"), 1u);
    CmdSubcommand* cook = cmd_line_add_subcommand(&p.cl, "cook");
    CmdSubcommand* run = cmd_line_add_subcommand(&p.cl, "run");
    cmd_subcommand_add_flag(cook, "force");
    cmd_subcommand_add_option(cook, "out");
    // Covers two rules at once: a repeated option keeps its last value, so root ends as "b", and
    // after the subcommand a declared name also matches without its dashes, as "force" does.
    ASSERT_TRUE(p.parse({"--verbose", "--root", "a", "--root", "b", "cook", "--out", "dir", "force"}));
    EXPECT_EQ(cmd_line_selected(&p.cl), cook);
    EXPECT_TRUE(cook->selected);
    EXPECT_FALSE(run->selected);
    EXPECT_TRUE(cmd_line_has_flag(&p.cl, "verbose"));
    EXPECT_FALSE(cmd_line_has_flag(&p.cl, "verbos"));
    EXPECT_EQ(str(cmd_line_option(&p.cl, "root")), "b");
    // A declared option that was not given and a name that was never declared both read as length
    // 0, so the result cannot tell the two apart.
    EXPECT_EQ(cmd_line_option(&p.cl, "jobs").len, 0u);
    EXPECT_EQ(cmd_line_option(&p.cl, "undeclared").len, 0u);
    EXPECT_EQ(str(cmd_subcommand_option(cook, "out")), "dir");
    EXPECT_TRUE(cmd_subcommand_has_flag(cook, "force"));
    // Copies, not pointers into argv.
    EXPECT_NE(cmd_subcommand_option(cook, "out").value, p.argv[7]);
}

TEST(CmdLine, WithoutSubcommandsGlobalFlagsAlone) {
    Parser p;
    cmd_line_add_flag(&p.cl, "a");
    EXPECT_TRUE(p.parse({"--a", "--a"}));
    EXPECT_EQ(cmd_line_selected(&p.cl), nullptr);
    EXPECT_TRUE(cmd_line_has_flag(&p.cl, "a"));
    Parser q;
    // With no subcommands declared, an empty command line is valid and needs no selection.
    EXPECT_TRUE(q.parse({}));
}

TEST(CmdLine, FailuresLogTheirReason) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        b32 with_default;
        std::string message;
    };
    const Case cases[] = {
        {"unknown global", {"--nope"}, 0, qv_test_msg(CMD_LINE_MSG_UNKNOWN_GLOBAL_FLAG_OPTION, "--nope")},
        {"global option without value", {"--root"}, 0, qv_test_msg(CMD_LINE_MSG_OPTION_REQUIRES_VALUE, "--root")},
        {"single dash ends the global part", {"-v"}, 0, qv_test_msg(CMD_LINE_MSG_UNKNOWN_SUBCOMMAND, "-v")},
        {"bare -- ends the global part", {"--"}, 0, qv_test_msg(CMD_LINE_MSG_UNKNOWN_SUBCOMMAND, "--")},
        {"unknown subcommand", {"bake"}, 0, qv_test_msg(CMD_LINE_MSG_UNKNOWN_SUBCOMMAND, "bake")},
        {"unknown subcommand flag", {"cook", "--fast"}, 0,
         qv_test_msg(CMD_LINE_MSG_UNKNOWN_FLAG_OPTION_SUBCOMMAND, "cook", "--fast")},
        {"subcommand option without value", {"cook", "--out"}, 0,
         qv_test_msg(CMD_LINE_MSG_OPTION_REQUIRES_VALUE, "--out")},
        {"undeclared global goes to the default", {"--nope"}, 1,
         qv_test_msg(CMD_LINE_MSG_UNKNOWN_FLAG_OPTION_SUBCOMMAND, "cook", "--nope")},
        {"equals sign is not split", {"cook", "--out=x"}, 0,
         qv_test_msg(CMD_LINE_MSG_UNKNOWN_FLAG_OPTION_SUBCOMMAND, "cook", "--out=x")},
    };
    for (const Case& c : cases) {
        // A new parser per case keeps selections and values of one failure out of the next.
        Parser p;
        cmd_line_add_option(&p.cl, "root");
        CmdSubcommand* cook = cmd_line_add_subcommand(&p.cl, "cook");
        cmd_subcommand_add_option(cook, "out");
        // The default changes who reports the error: "--nope" is an unknown global without it, but
        // with it the word is handed to cook and the message names that subcommand.
        if (c.with_default) cmd_line_set_default_subcommand(&p.cl, cook);
        TestLogCapture log;
        // On a lane, as the engine's tools run: log formatting works in the lane's temporary arena.
        run_lanes(1, [&](u32) { EXPECT_FALSE(p.parse(c.args)) << c.what; });
        // Exactly one match is wanted, so a failure reported twice fails as well.
        EXPECT_EQ(log.count(LOG_ERROR, c.message), 1) << c.what;
    }
}

TEST(CmdLine, DefaultAndCollectingSubcommands) {
    Parser p;
    cmd_line_add_flag(&p.cl, "g");
    CmdSubcommand* files = cmd_line_add_collecting_subcommand(&p.cl, "files");
    cmd_subcommand_add_flag(files, "all");
    cmd_subcommand_add_option(files, "out");
    cmd_line_set_default_subcommand(&p.cl, files);
    // "a.txt" is neither a global nor a subcommand name, so the default takes over from there. The
    // bare pair "out" "o" sets the option, and the later "--out" "p" replaces it. That leaves
    // a.txt, -x and b.txt as collected arguments.
    ASSERT_TRUE(p.parse({"--g", "a.txt", "out", "o", "-x", "--all", "b.txt", "--out", "p"}));
    EXPECT_EQ(cmd_line_selected(&p.cl), files);
    EXPECT_TRUE(cmd_line_has_flag(&p.cl, "g"));
    EXPECT_TRUE(cmd_subcommand_has_flag(files, "all"));
    EXPECT_EQ(str(cmd_subcommand_option(files, "out")), "p");
    ASSERT_EQ(files->arg_count, 3u);
    EXPECT_STREQ(files->args[0], "a.txt");
    EXPECT_STREQ(files->args[1], "-x");
    EXPECT_STREQ(files->args[2], "b.txt");
    // Compares addresses, not text: collected arguments are the caller's argv pointers.
    EXPECT_EQ(files->args[0], p.argv[2]);

    Parser q;
    CmdSubcommand* c = cmd_line_add_collecting_subcommand(&q.cl, "c");
    cmd_subcommand_add_option(c, "out");
    TestLogCapture log;
    // Collecting does not excuse a declared option: "--out" at the end still fails for lack of a
    // value and is not taken as an argument.
    run_lanes(1, [&](u32) { EXPECT_FALSE(q.parse({"c", "x", "--out"})); });
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(CMD_LINE_MSG_OPTION_REQUIRES_VALUE, "--out")), 1);
    EXPECT_EQ(log.count(LOG_ERROR, "Unknown"), 0);
}

TEST(CmdLine, GrowsPastThePreallocatedRoom) {
    Parser p;
    std::vector<std::string> names, args;
    for (int i = 0; i < 100; ++i) {
        names.push_back("f" + std::to_string(i));
        // Flags get consecutive indices, which must stay right while the table grows. The names
        // vector may move its strings as it grows too, so the pointer passed here is not stable
        // beyond this iteration.
        EXPECT_EQ(cmd_line_add_flag(&p.cl, names.back().c_str()), (u32)i);
        args.push_back("--" + names.back());
    }
    ASSERT_TRUE(p.parse(args));
    for (auto& n : names) EXPECT_TRUE(cmd_line_has_flag(&p.cl, n.c_str())) << n;
}

TEST(CmdLineDeathTest, MoreThan32Subcommands) {
    Parser p;
    for (int i = 0; i < 32; ++i) cmd_line_add_subcommand(&p.cl, ("s" + std::to_string(i)).c_str());
    // Thirty-two subcommands are accepted and the next one ends the process. The lane starts
    // inside the death statement, so it runs in the child process that gtest uses for it.
    EXPECT_DEATH(run_lanes(1, [&](u32) { cmd_line_add_subcommand(&p.cl, "one-too-many"); }),
                 "more than 32 subcommands");
}
