/*
 * Parses HTTP/1.x response heads and strips chunked framing from bodies, both inside the caller's
 * buffer. The head parser keeps no state: each attempt starts again at byte 0, and its results are
 * pointers into the buffer, so they last only as long as those bytes stay put. The chunk decoder
 * is the opposite: it carries its position in the decoder struct and must see each body byte once,
 * in order. Both return -2 for input that ends early and -1 for input that more bytes can't
 * repair.
 */
#include "qv/src/os/net/os_http_parse.h"

#include <string.h>

static b32 http_is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 1;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return 1;
        default:
            return 0;
    }
}

static b32 http_is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes allowed inside a header value or reason phrase: visible text, blanks and obs-text.
static b32 http_is_field_char(char c) { return (u8)c >= 0x20 ? (u8)c != 0x7F : c == '\t'; }

// At buf[*p]: a line end (CR LF or LF). 1 consumed, 0 not a line end, -1 error, -2 incomplete.
static i32 http_eat_eol(const char* buf, u64 len, u64* p) {
    // Running out of bytes is kept apart from a wrong byte, so a caller can pass the result
    // straight on.
    if (*p >= len) return -2;
    if (buf[*p] == '\n') {
        *p += 1;
        return 1;
    }
    if (buf[*p] != '\r') return 0;
    // A CR as the last byte may still get its LF with the next read.
    if (*p + 1 >= len) return -2;
    if (buf[*p + 1] != '\n') return -1;
    *p += 2;
    return 1;
}

// Looks for the blank line that ends a head, from `from` on.
static b32 http_has_head_end(const char* buf, u64 len, u64 from) {
    // The parser starts this up to 3 bytes before the new data, since the end may straddle two
    // reads: with last_len 100, LF CR at 98 and 99 and the final LF at 100, the scan from 97 still
    // finds it.
    for (u64 i = from; i < len; i++) {
        if (buf[i] != '\n') continue;
        if (i + 1 < len && buf[i + 1] == '\n') return 1;
        if (i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return 1;
    }
    return 0;
}

// Version, status and some headers may already be written when this returns -1 or -2, so the
// outputs count only with a positive result.
i64 http_parse_response(const char* buf, u64 len, i32* minor_version, i32* status, const char** msg, u64* msg_len,
                        HttpHeaderRef* headers, u64* num_headers, u64 last_len) {
    // The count overwrites the capacity even on failure, so the caller must set *num_headers again
    // before another attempt.
    u64 capacity = *num_headers;
    *num_headers = 0;
    // Comparing only what has arrived rejects a foreign protocol at its first wrong byte, while a
    // short "HTT" passes and ends as incomplete.
    u64 n = len < 7 ? len : 7;
    if (memcmp(buf, "HTTP/1.", n) != 0) return -1;
    // A head that was incomplete before is only parsed again once its end can be there.
    if (last_len > 0 && !http_has_head_end(buf, len, last_len > 3 ? last_len - 3 : 0)) return -2;
    if (len < 9) return -2;
    if (buf[7] < '0' || buf[7] > '9') return -1;
    *minor_version = buf[7] - '0';
    if (buf[8] != ' ') return -1;
    u64 p = 9;
    while (p < len && buf[p] == ' ') p++;
    if (p + 3 > len) return -2;
    i32 code = 0;
    for (u32 i = 0; i < 3; i++) {
        char c = buf[p + i];
        if (c < '0' || c > '9') return -1;
        code = code * 10 + (c - '0');
    }
    p += 3;
    *status = code;
    // Reason phrase: optional, after one or more blanks.
    if (p >= len) return -2;
    // Without a blank after the code the phrase stays empty. A fourth digit, as in "2000", is then
    // no line end and fails below.
    u64 msg_start = p;
    if (buf[p] == ' ') {
        while (p < len && buf[p] == ' ') p++;
        msg_start = p;
        while (p < len && buf[p] != '\r' && buf[p] != '\n') {
            if (!http_is_field_char(buf[p])) return -1;
            p++;
        }
    }
    *msg = buf + msg_start;
    *msg_len = p - msg_start;
    i32 eol = http_eat_eol(buf, len, &p);
    if (eol != 1) return eol == 0 ? -1 : eol;

    for (;;) {
        eol = http_eat_eol(buf, len, &p);
        if (eol == 1) return (i64)p;
        if (eol < 0) return eol;
        // Tested after the empty line, so a head with exactly capacity headers still succeeds.
        if (*num_headers == capacity) return -1;
        HttpHeaderRef* h = &headers[*num_headers];
        // Reading buf[p] is in bounds: http_eat_eol returned 0, which it does only when p < len.
        if (http_is_blank(buf[p])) {
            // A folded line continues the previous header's value.
            h->name = nullptr;
            h->name_len = 0;
        } else {
            u64 name_start = p;
            while (p < len && buf[p] != ':') {
                // Blanks are not name characters, so "Name :" is an error.
                if (!http_is_tchar(buf[p])) return -1;
                p++;
            }
            if (p >= len) return -2;
            if (p == name_start) return -1;
            h->name = buf + name_start;
            h->name_len = p - name_start;
            p++;  // ':'
        }
        while (p < len && http_is_blank(buf[p])) p++;
        u64 value_start = p;
        while (p < len && buf[p] != '\r' && buf[p] != '\n') {
            if (!http_is_field_char(buf[p])) return -1;
            p++;
        }
        if (p >= len) return -2;
        // Trimming stops at value_start, so a value of blanks alone gets length 0.
        u64 value_end = p;
        while (value_end > value_start && http_is_blank(buf[value_end - 1])) value_end--;
        h->value = buf + value_start;
        h->value_len = value_end - value_start;
        eol = http_eat_eol(buf, len, &p);
        if (eol != 1) return eol == 0 ? -1 : eol;
        *num_headers += 1;
    }
}

// Kept in the decoder between calls. Zero is the size state, so a zero-filled decoder is ready for
// a new body.
enum HttpChunkState : u8 {
    HTTP_CHUNK_SIZE = 0,
    HTTP_CHUNK_EXT = 1,
    HTTP_CHUNK_DATA = 2,
    HTTP_CHUNK_CRLF = 3,
    HTTP_CHUNK_TRAILER_HEAD = 4,
    HTTP_CHUNK_TRAILER_MIDDLE = 5,
};

static i32 http_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// src reads and dst writes; dst never passes src because framing is only dropped. "4\r\nWiki\r\n"
// moves four bytes to the front, sets *len to 4 and returns -2.
i64 http_decode_chunked(HttpChunkedDecoder* d, char* buf, u64* len) {
    u64 src = 0;
    u64 dst = 0;
    u64 size = *len;
    while (src < size) {
        char c = buf[src];
        switch (d->state) {
            case HTTP_CHUNK_SIZE: {
                i32 v = http_hex_value(c);
                if (v >= 0) {
                    // 15 digits keep the size far below any overflow.
                    if (d->hex_count == 15) return -1;
                    // "1a" gives 1, then 1 * 16 + 10 = 26.
                    d->bytes_left_in_chunk = d->bytes_left_in_chunk * 16 + (u64)v;
                    d->hex_count++;
                    src++;
                    break;
                }
                if (d->hex_count == 0) return -1;
                if (c != ';' && c != ' ' && c != '\t' && c != '\r' && c != '\n') return -1;
                // src stays put, so the extension state sees this byte too; it may be the LF that
                // ends the line.
                d->state = HTTP_CHUNK_EXT;
                break;
            }
            case HTTP_CHUNK_EXT:
                src++;
                if (c == '\n') {
                    d->state = d->bytes_left_in_chunk == 0 ? HTTP_CHUNK_TRAILER_HEAD : HTTP_CHUNK_DATA;
                } else if (c != '\t' && (u8)c < 0x20 && c != '\r') {
                    return -1;
                }
                break;
            case HTTP_CHUNK_DATA: {
                // A chunk may span calls: this takes what is here, and bytes_left_in_chunk
                // remembers the rest.
                u64 n = size - src;
                if (n > d->bytes_left_in_chunk) n = d->bytes_left_in_chunk;
                if (dst != src) memmove(buf + dst, buf + src, n);
                dst += n;
                src += n;
                d->bytes_left_in_chunk -= n;
                if (d->bytes_left_in_chunk == 0) d->state = HTTP_CHUNK_CRLF;
                break;
            }
            case HTTP_CHUNK_CRLF:
                if (c == '\r') {
                    src++;
                    break;
                }
                if (c != '\n') return -1;
                src++;
                d->state = HTTP_CHUNK_SIZE;
                // Both must be cleared, or the next size would build on this chunk's digits.
                d->hex_count = 0;
                d->bytes_left_in_chunk = 0;
                break;
            // Start of a trailer line: an LF here means the line was empty and the body is over.
            // Trailer fields are skipped, not stored.
            case HTTP_CHUNK_TRAILER_HEAD:
                src++;
                if (c == '\r') break;
                if (c == '\n') {
                    // Bytes behind the body are moved up against the decoded data, so the caller
                    // finds them at buf + *len.
                    u64 left = size - src;
                    if (left) memmove(buf + dst, buf + src, left);
                    *len = dst;
                    d->consume_trailer = 0;
                    return (i64)left;
                }
                d->state = HTTP_CHUNK_TRAILER_MIDDLE;
                break;
            case HTTP_CHUNK_TRAILER_MIDDLE:
                src++;
                if (c == '\n') d->state = HTTP_CHUNK_TRAILER_HEAD;
                break;
            default:
                return -1;
        }
    }
    *len = dst;
    return -2;
}
