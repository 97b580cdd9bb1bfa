// Executable identity as text: the lower-case hexadecimal form in which a
// build id, UUID or CodeView signature is named in symbol uploads and file
// names.
//
//   char text[65];
//   exe_identity_to_hex(&identity, text);
#pragma once

#include "qv/src/lib/base.h"

// Read here as: a kind byte, a length byte, then up to 32 identity bytes.
struct ExecutableIdentity;

// Writes two hex digits per identity byte (at most 32 bytes) and a terminating
// zero into `text`, which holds at least 65 bytes. Returns the digits written.
u64 exe_identity_to_hex(const ExecutableIdentity* identity, char* text);
