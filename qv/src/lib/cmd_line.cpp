#include "qv/src/lib/cmd_line.h"

#include <string.h>

#define GLOBAL_ROOM 32u
#define SUBCOMMAND_ROOM 16u

// A given flag keeps this in the first word of its value.
#define FLAG_SET_MARK ((uintptr_t)1)

static String copy_text(Allocator* al, const char* text, u32 len) {
    char* p = (char*)al->alloc(al->user, (u64)len + 1, 16, 0);
    QV_ASSERT_MSG(p, CMD_LINE_MSG_ALLOCATION_BYTES_FAILED, len + 1);
    if (len) memcpy(p, text, len);
    p[len] = 0;
    return String{p, len};
}

static void args_init(DynArray<CmdArg>* a, u32 room, Allocator* al) {
    *a = DynArray<CmdArg>{};
    a->allocator = al;
    a->items = (CmdArg*)al->alloc(al->user, (u64)room * sizeof(CmdArg), 16, 1);
    QV_ASSERT_MSG(a->items, CMD_LINE_MSG_ALLOCATION_ENTRIES_FAILED, room);
    a->capacity = room;
}

static u32 args_add(DynArray<CmdArg>* a, const char* name) {
    QV_ASSERT_MSG(name, CMD_LINE_MSG_FLAG_OPTION_NEEDS_NAME);
    a->items = (CmdArg*)array_grow(a->items, &a->capacity, a->length + 1, sizeof(CmdArg), a->max_capacity,
                                   a->allocator, 1);
    QV_ASSERT_MSG(a->items, CMD_LINE_MSG_GROWING_ENTRIES_FAILED, a->length + 1);
    CmdArg* arg = &a->items[a->length];
    *arg = CmdArg{};
    arg->name = copy_text(a->allocator, name, (u32)strlen(name));
    return a->length++;
}

static b32 name_equals(String name, const char* text, u32 len) {
    return name.len == len && (len == 0 || memcmp(name.value, text, len) == 0);
}

static const CmdArg* args_find(const DynArray<CmdArg>* a, const char* name) {
    const u32 len = (u32)strlen(name);
    for (u32 i = 0; i < a->length; ++i) {
        if (name_equals(a->items[i].name, name, len)) return &a->items[i];
    }
    return nullptr;
}

static CmdArg* args_find_n(DynArray<CmdArg>* a, const char* text, u32 len) {
    for (u32 i = 0; i < a->length; ++i) {
        if (name_equals(a->items[i].name, text, len)) return &a->items[i];
    }
    return nullptr;
}

static b32 has_dashes(const char* arg) { return strlen(arg) > 2 && arg[0] == '-' && arg[1] == '-'; }

static const char* strip_dashes(const char* arg) { return has_dashes(arg) ? arg + 2 : arg; }

static b32 match_flag(DynArray<CmdArg>* flags, const char* arg) {
    const char* name = strip_dashes(arg);
    CmdArg* f = args_find_n(flags, name, (u32)strlen(name));
    if (!f) return 0;
    f->present = 1;
    f->value.value = (char*)FLAG_SET_MARK;
    return 1;
}

enum OptionMatch { OPTION_NONE, OPTION_TAKEN, OPTION_MISSING_VALUE };

// On OPTION_TAKEN *i has moved past the value.
static OptionMatch match_option(DynArray<CmdArg>* options, i32 argc, char** argv, i32* i) {
    const char* arg = argv[*i];
    const char* name = strip_dashes(arg);
    CmdArg* o = args_find_n(options, name, (u32)strlen(name));
    if (!o) return OPTION_NONE;
    if (*i + 1 >= argc) {
        QV_ERROR("lib", CMD_LINE_MSG_OPTION_REQUIRES_VALUE, arg);
        return OPTION_MISSING_VALUE;
    }
    const char* value = argv[*i + 1];
    o->value = copy_text(options->allocator, value, (u32)strlen(value));
    o->present = 1;
    *i += 1;
    return OPTION_TAKEN;
}

void cmd_line_init(CmdLine* cl, Allocator* allocator) {
    QV_ASSERT_MSG(allocator, CMD_LINE_MSG_INIT_ALLOCATOR_REQUIRED);
    *cl = CmdLine{};
    cl->allocator = allocator;
    args_init(&cl->flags, GLOBAL_ROOM, allocator);
    args_init(&cl->options, GLOBAL_ROOM, allocator);
}

u32 cmd_line_add_flag(CmdLine* cl, const char* name) { return args_add(&cl->flags, name); }

u32 cmd_line_add_option(CmdLine* cl, const char* name) { return args_add(&cl->options, name); }

static CmdSubcommand* add_subcommand(CmdLine* cl, const char* name, b32 collect) {
    QV_ASSERT_MSG(name, CMD_LINE_MSG_ADD_SUBCOMMAND_NAME_REQUIRED);
    QV_ASSERT_MSG(cl->subcommand_count < CMD_LINE_MAX_SUBCOMMANDS, CMD_LINE_MSG_ADD_SUBCOMMAND_MORE_THAN,
                  CMD_LINE_MAX_SUBCOMMANDS, name);
    Allocator* al = cl->allocator;
    CmdSubcommand* sub = (CmdSubcommand*)al->alloc(al->user, sizeof(CmdSubcommand), 16, 1);
    QV_ASSERT_MSG(sub, CMD_LINE_MSG_ADD_SUBCOMMAND_ALLOCATION_FAILED);
    *sub = CmdSubcommand{};
    sub->allocator = al;
    sub->name = copy_text(al, name, (u32)strlen(name));
    args_init(&sub->flags, SUBCOMMAND_ROOM, al);
    args_init(&sub->options, SUBCOMMAND_ROOM, al);
    sub->collect_args = collect;
    cl->subcommands[cl->subcommand_count++] = sub;
    return sub;
}

CmdSubcommand* cmd_line_add_subcommand(CmdLine* cl, const char* name) { return add_subcommand(cl, name, 0); }

CmdSubcommand* cmd_line_add_collecting_subcommand(CmdLine* cl, const char* name) {
    return add_subcommand(cl, name, 1);
}

u32 cmd_subcommand_add_flag(CmdSubcommand* sub, const char* name) { return args_add(&sub->flags, name); }

u32 cmd_subcommand_add_option(CmdSubcommand* sub, const char* name) { return args_add(&sub->options, name); }

void cmd_line_set_default_subcommand(CmdLine* cl, CmdSubcommand* sub) { cl->default_subcommand = sub; }

b32 cmd_line_parse(CmdLine* cl, i32 argc, char** argv) {
    i32 i = 1;
    // Global part: only dashed arguments belong to it.
    while (i < argc && has_dashes(argv[i])) {
        if (match_flag(&cl->flags, argv[i])) {
            i += 1;
            continue;
        }
        if (match_option(&cl->options, argc, argv, &i) == OPTION_TAKEN) {
            i += 1;
            continue;
        }
        if (cl->default_subcommand) break;
        QV_ERROR("lib", CMD_LINE_MSG_UNKNOWN_GLOBAL_FLAG_OPTION, argv[i]);
        return 0;
    }

    CmdSubcommand* sub = nullptr;
    if (i < argc) {
        const u32 len = (u32)strlen(argv[i]);
        for (u32 k = 0; k < cl->subcommand_count; ++k) {
            if (name_equals(cl->subcommands[k]->name, argv[i], len)) {
                sub = cl->subcommands[k];
                i += 1;
                break;
            }
        }
    }
    if (!sub) {
        sub = cl->default_subcommand;
        if (!sub) {
            if (i >= argc) return 1;
            QV_ERROR("lib", CMD_LINE_MSG_UNKNOWN_SUBCOMMAND, argv[i]);
            return 0;
        }
    }
    sub->selected = 1;
    cl->selected = sub;

    if (!sub->collect_args) {
        for (; i < argc; ++i) {
            if (match_flag(&sub->flags, argv[i])) continue;
            if (match_option(&sub->options, argc, argv, &i) == OPTION_TAKEN) continue;
            QV_ERROR("lib", CMD_LINE_MSG_UNKNOWN_FLAG_OPTION_SUBCOMMAND, sub->name, argv[i]);
            return 0;
        }
        return 1;
    }

    Allocator* al = sub->allocator;
    const u32 room = i < argc ? (u32)(argc - i) : 0;
    char** collected = (char**)al->alloc(al->user, (u64)(room ? room : 1) * sizeof(char*), 16, 1);
    QV_ASSERT_MSG(collected, CMD_LINE_MSG_PARSE_ALLOCATION_ARGUMENTS_FAILED, room);
    u32 count = 0;
    for (; i < argc; ++i) {
        if (match_flag(&sub->flags, argv[i])) continue;
        const OptionMatch m = match_option(&sub->options, argc, argv, &i);
        if (m == OPTION_TAKEN) continue;
        if (m == OPTION_MISSING_VALUE) return 0;
        collected[count++] = argv[i];
    }
    sub->args = collected;
    sub->arg_count = count;
    return 1;
}

CmdSubcommand* cmd_line_selected(const CmdLine* cl) { return cl->selected; }

static b32 flag_given(const CmdArg* f) { return f && f->present && (uintptr_t)f->value.value == FLAG_SET_MARK; }

b32 cmd_line_has_flag(const CmdLine* cl, const char* name) { return flag_given(args_find(&cl->flags, name)); }

b32 cmd_subcommand_has_flag(const CmdSubcommand* sub, const char* name) {
    return flag_given(args_find(&sub->flags, name));
}

static String option_value(const CmdArg* o) { return o && o->present ? o->value : String{}; }

String cmd_line_option(const CmdLine* cl, const char* name) { return option_value(args_find(&cl->options, name)); }

String cmd_subcommand_option(const CmdSubcommand* sub, const char* name) {
    return option_value(args_find(&sub->options, name));
}
