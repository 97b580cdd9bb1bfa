// The sound library under SDL's audio on this platform (ALSA) writes its own diagnostics straight
// to the terminal while SDL looks for a device: on a machine without a sound card eight raw lines
// come before this layer's one warning that the run plays muted. audio_library_quiet() hands them
// to a handler of ours instead, which passes each on to the log's sink at VERBOSE (never to the
// console or the session file), so that a start says only what applies, through the log:
//
//   audio_library_quiet();                 // before SDL's audio subsystem starts
//   SDL_InitSubSystem(SDL_INIT_AUDIO);
//
// Without the library (another sound back end) it does nothing. Main thread; later calls do
// nothing.
#pragma once

#include "qv/src/lib/base.h"

// Each passed line is the library's own text after this prefix.
#define AUDIO_LIBRARY_LINE_PREFIX "sound library: "

// 1 when the library's own lines now reach the log's sink instead of the terminal.
b32 audio_library_quiet();
