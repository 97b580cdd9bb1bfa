// The lock of a folder of the game's files, taken around each read, change and write that two
// games sharing the folder (two terminals without VOVUROV_TAG) could otherwise interleave: the
// duel record's count, a replay's stamp and its two files, the profile's and the identity's read,
// aside and save at start. A lock not had within a second (another run holds it) or a folder that
// cannot be opened for reading is given up: the work goes on without it, as it would alone, and
// that is said once per run. The same folder also drops the temporaries of writes a killed run
// never finished.
//
//   const i32 lock = data_folder_lock(dir);      // -1: given up (said once per run)
//   ... read, write ...
//   data_folder_unlock(lock);
//
// A run holds one lock of a folder at a time: a second take of the same folder in one process
// waits its second and gives up. Main lane only; synchronous.
#pragma once

#include "qv/src/lib/base.h"

// WARN, once per run: the folder whose lock was given up.
#define DATA_FOLDER_MSG_LOCK_GIVEN_UP                                                                      \
    "data: % could not be locked (another run held it past a second, or it cannot be opened for reading); " \
    "this run reads and writes its files without the lock"
// WARN at start: the temporaries removed (of writes a killed run never finished) and the folder.
#define DATA_FOLDER_MSG_TEMPORARIES_REMOVED "data: removed % temporary file(s) a stopped run left in %"

// How long a take waits for another holder.
#define DATA_FOLDER_LOCK_WAIT_MS 1000

// The lock of dir; -1 when given up (said once per run) or for a null or empty dir (nothing said:
// the bare names of a run without a data folder have no folder to share).
i32 data_folder_lock(const char* dir);
// The lock of the per-user data folder, as data_folder_lock; -1 without one.
i32 data_folder_lock_own();
// Hands a lock back; -1 is ignored.
void data_folder_unlock(i32 handle);
// Forgets that a given-up lock was said, as a new run starts knowing nothing (for tests).
void data_folder_forget_said();
// Removes the stale temporaries of the file writer from dir; the count, said in one WARN built
// from message (the count, then dir) when not 0.
u32 data_folder_tidy(const char* dir, const char* message);
