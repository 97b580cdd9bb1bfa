// HTTP/1.x response-head parser and in-place chunked-transfer decoder, for the
// HTTP client. Both work on bytes as they arrive and never allocate.
//
//   HttpHeaderRef headers[64];
//   u64 count = 64;
//   i32 minor, status; const char* msg; u64 msg_len;
//   i64 head = http_parse_response(buf, len, &minor, &status, &msg, &msg_len, headers, &count, 0);
//   // head > 0: bytes of the head; -2: incomplete, call again with more; -1: malformed
//
//   HttpChunkedDecoder d = {};                   // zero-filled before each body
//   u64 n = new_bytes;                           // decoded in place: n becomes the decoded length
//   i64 r = http_decode_chunked(&d, p, &n);      // >= 0 ended (bytes left behind the body); -2 more; -1 error
//
// Header references point into the parsed buffer. Outside data only: every
// length is checked, and malformed input gives -1, never a partial result.
#pragma once

#include "qv/src/lib/base.h"

struct HttpHeaderRef {
    const char* name;  // null for a folded continuation line
    u64 name_len;
    const char* value;  // leading and trailing blanks removed
    u64 value_len;
};

// Parses a status line and headers ending in an empty line (CR LF or bare LF line ends). *num_headers
// gives the capacity of headers and receives the count; more headers than that is an error.
// last_len is the length of an earlier attempt on the same buffer (0 parses from the start).
// Returns the head length, -1 on a parse error, -2 when the head is incomplete.
i64 http_parse_response(const char* buf, u64 len, i32* minor_version, i32* status, const char** msg, u64* msg_len,
                        HttpHeaderRef* headers, u64* num_headers, u64 last_len);

struct HttpChunkedDecoder {
    u64 bytes_left_in_chunk;
    u8 state;
    u8 hex_count;
    u8 consume_trailer;
    u8 reserved[5];
};

// Decodes the chunked body bytes at buf[0 .. *len) in place; *len becomes the count of decoded
// bytes now at buf. Returns the count of bytes left undecoded behind the end of the body (>= 0)
// once the last chunk and the trailer were seen, -2 when more input is needed, -1 on an error.
i64 http_decode_chunked(HttpChunkedDecoder* decoder, char* buf, u64* len);
