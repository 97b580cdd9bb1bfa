// Command-line parser: global flags and options, then a subcommand with its own
// flags and options (and, for collecting subcommands, free arguments).
//
//   CmdLine cl; cmd_line_init(&cl, &allocator);
//   cmd_line_add_flag(&cl, "verbose");
//   CmdSubcommand* cook = cmd_line_add_subcommand(&cl, "cook");
//   cmd_subcommand_add_option(cook, "out");
//   if (!cmd_line_parse(&cl, argc, argv)) return 1;        // the reason is logged
//   if (cmd_line_selected(&cl) == cook) use(cmd_subcommand_option(cook, "out"));
//
// Flags and options are written with two leading dashes ("--out dir"); names
// compare exactly. Every text kept is copied from the init allocator. One thread.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

// Messages of cmd_line.cpp (exact texts; tests compare against them).
#define CMD_LINE_MSG_ALLOCATION_BYTES_FAILED "cmd_line: allocation of % bytes failed"
#define CMD_LINE_MSG_ALLOCATION_ENTRIES_FAILED "cmd_line: allocation of % entries failed"
#define CMD_LINE_MSG_FLAG_OPTION_NEEDS_NAME "cmd_line: a flag or option needs a name"
#define CMD_LINE_MSG_GROWING_ENTRIES_FAILED "cmd_line: growing to % entries failed"
#define CMD_LINE_MSG_OPTION_REQUIRES_VALUE "Option % requires a value"
#define CMD_LINE_MSG_INIT_ALLOCATOR_REQUIRED "cmd_line_init: allocator is required"
#define CMD_LINE_MSG_ADD_SUBCOMMAND_NAME_REQUIRED "cmd_line_add_subcommand: name is required"
#define CMD_LINE_MSG_ADD_SUBCOMMAND_MORE_THAN "cmd_line_add_subcommand: more than % subcommands ('%')"
#define CMD_LINE_MSG_ADD_SUBCOMMAND_ALLOCATION_FAILED "cmd_line_add_subcommand: allocation failed"
#define CMD_LINE_MSG_UNKNOWN_GLOBAL_FLAG_OPTION "Unknown global flag/option: %"
#define CMD_LINE_MSG_UNKNOWN_SUBCOMMAND "Unknown subcommand: %"
#define CMD_LINE_MSG_UNKNOWN_FLAG_OPTION_SUBCOMMAND "Unknown flag/option for subcommand '%': %"
#define CMD_LINE_MSG_PARSE_ALLOCATION_ARGUMENTS_FAILED "cmd_line_parse: allocation of % arguments failed"

#define CMD_LINE_MAX_SUBCOMMANDS 32u

struct CmdArg {
    String name;   // without dashes, owned copy
    b32 present;   // 1 once given
    String value;  // option: owned copy of the last value; flag: first word set to 1 when given
};

struct CmdSubcommand {
    String name;
    DynArray<CmdArg> flags;
    DynArray<CmdArg> options;
    b32 selected;
    b32 collect_args;   // 1: free arguments are collected instead of rejected
    char** args;        // collected arguments (pointers into argv)
    u32 arg_count;
    Allocator* allocator;
};

struct CmdLine {
    DynArray<CmdArg> flags;
    DynArray<CmdArg> options;
    CmdSubcommand* subcommands[CMD_LINE_MAX_SUBCOMMANDS];
    u32 subcommand_count;
    CmdSubcommand* selected;
    CmdSubcommand* default_subcommand;  // used when no subcommand word is given; null for none
    Allocator* allocator;               // must outlive the parser
};

// Clears cl and makes room for 32 global flags and 32 global options from allocator.
void cmd_line_init(CmdLine* cl, Allocator* allocator);
// Declares a global flag or option (name without dashes, copied); returns its index.
u32 cmd_line_add_flag(CmdLine* cl, const char* name);
u32 cmd_line_add_option(CmdLine* cl, const char* name);
// Declares a subcommand (at most 32, else asserts); the second form collects free arguments.
CmdSubcommand* cmd_line_add_subcommand(CmdLine* cl, const char* name);
CmdSubcommand* cmd_line_add_collecting_subcommand(CmdLine* cl, const char* name);
// Declares a flag or option of a subcommand; returns its index.
u32 cmd_subcommand_add_flag(CmdSubcommand* sub, const char* name);
u32 cmd_subcommand_add_option(CmdSubcommand* sub, const char* name);
void cmd_line_set_default_subcommand(CmdLine* cl, CmdSubcommand* sub);
// Parses argv[1..argc); 1 on success, 0 after logging the reason (what matched before stays recorded).
b32 cmd_line_parse(CmdLine* cl, i32 argc, char** argv);
// The chosen subcommand, or null.
CmdSubcommand* cmd_line_selected(const CmdLine* cl);
// 1 when a flag of that name is declared and was given.
b32 cmd_line_has_flag(const CmdLine* cl, const char* name);
b32 cmd_subcommand_has_flag(const CmdSubcommand* sub, const char* name);
// The option's last value, or the empty String when it is not declared or was not given.
String cmd_line_option(const CmdLine* cl, const char* name);
String cmd_subcommand_option(const CmdSubcommand* sub, const char* name);
