// The player profile's document ("profile.qvt") as text, for what reads or writes it without the file.
#pragma once

#include "qv/src/lib/memory.h"

struct StringBuilder;
struct VovurovProfile;

// The profile's document as profile_save writes it, into out (made from allocator). 0 without memory.
b32 profile_write(const VovurovProfile* profile, StringBuilder* out, Allocator* allocator);
