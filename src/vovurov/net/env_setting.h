// Start-up settings read from the environment that cannot be taken as they stand: each says so in
// one WARN naming the variable, its value and what the run uses instead. The value is shown as it
// stands but for its control characters, which are written as \xNN (an escape sequence in a value
// never reaches a terminal), and is cut after 64 characters, a cut value ending in "...".
//
//   if (stage < 0) env_setting_refused("VOVUROV_STAGE", text, "a stage 0-5", "stage 0");
//   // WARN "setting: VOVUROV_STAGE is "x", not a stage 0-5; stage 0 instead"
//
// The readers here tell a value too long from an unset one, a word too long from a short one, and
// a number from a word that only begins with digits, so that none is taken cut or in part:
//
//   char net[127];
//   if (env_setting_read("VOVUROV_NET", net, sizeof net)) ...  // over 126 characters: WARN, 0
//   u32 at = 0; char word[64]; u32 port = 0;
//   while (env_setting_word(net, &at, word, sizeof word) != ENV_SETTING_NO_WORD) ...  // each word
//   if (env_setting_number(word, 0xFFFF, &port)) ...           // "90a" is no number
//   char instead[96] = {};
//   env_setting_instead_add(instead, sizeof instead, "level 1");  // one refusal naming all that stands
//
// These are the engine's settings readers (os_env.h: os_setting_*) under the game's log tag, with
// the word, number and "instead" helpers the game's settings share. Never pass the value of a
// secret (os_setting_read_secret, os_setting_refused_secret). Pure apart from the log and the
// environment; any thread.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/os/os_env.h"

// Messages of the readers (exact texts; tests compare against them): the engine's.
#define ENV_SETTING_MSG_REFUSED OS_SETTING_MSG_REFUSED

#define ENV_SETTING_SHOWN_CHARS OS_SETTING_SHOWN_CHARS  // characters of a value shown; longer ones end in "..."
#define ENV_SETTING_PRINTABLE_BYTES OS_SETTING_PRINTABLE_BYTES

#define ENV_SETTING_READ_MAX OS_SETTING_READ_MAX  // the largest capacity env_setting_read takes
#define ENV_SETTING_TOO_LONG_TEXT OS_SETTING_TOO_LONG_TEXT  // what a value too long should have been
#define ENV_SETTING_TOO_LONG_INSTEAD "unset"
#define ENV_SETTING_TAG "vovurov"  // the log tag of the game's refusals

// Logs the WARN above: name, the printable value, what the value should have been, what stands.
void env_setting_refused(const char* name, const char* value, const char* wanted, const char* instead);

// The same WARN for a setting read again and again (at every request, every new socket): said
// when name and value differ from those last said through *said (the caller's own static word,
// starting at 0), so a run says it once.
void env_setting_refused_once(u32* said, const char* name, const char* value, const char* wanted,
                              const char* instead);

// value with every byte below 0x20 and 0x7f written as \xNN, at most ENV_SETTING_SHOWN_CHARS of
// its characters (then "..."), NUL-terminated in out (cut to capacity); returns the length.
u32 env_setting_printable(const char* value, char* out, u32 capacity);

// The variable's value in out (at most capacity - 1 characters, capacity <= ENV_SETTING_READ_MAX)
// and its length; 0 with an empty out when it is unset or empty, and when it is longer, which is
// said once as a refusal ("not at most N characters; unset instead").
u32 env_setting_read(const char* name, char* out, u32 capacity);

// What env_setting_word found after *at.
enum EnvSettingWord : i32 {
    ENV_SETTING_NO_WORD = 0,        // none is left
    ENV_SETTING_WORD = 1,           // the word, in out
    ENV_SETTING_WORD_TOO_LONG = 2,  // one longer than out holds: out is empty, never a part of it
};

// The next word of text after *at (spaces skipped) into out, NUL-terminated; *at moves past it.
// Returns an EnvSettingWord: non-zero while words are left.
i32 env_setting_word(const char* text, u32* at, char* out, u32 capacity);

// 1 with *out set when word is decimal digits only (no sign, no space, nothing after them) and at
// most max; else 0, out untouched.
b32 env_setting_number(const char* word, u32 max, u32* out);
// The same for a whole value that is one such number between spaces ("2 3" is none).
b32 env_setting_one_number(const char* text, u32 max, u32* out);

// 1 with *on set when text is exactly "1" (1) or "0" (0): a switch takes no blank, sign or leading
// zero (" 1 ", "01" and "1x" are neither); else 0, on untouched.
b32 env_setting_switch(const char* text, u32* on);

// Adds part to what a refusal says stands instead, after a ", " when something is there already
// (cut to capacity, terminated).
void env_setting_instead_add(char* instead, u32 capacity, const char* part);
// The same with "the first N words": the words past those a setting takes are never read.
void env_setting_instead_words(char* instead, u32 capacity, u32 taken);
