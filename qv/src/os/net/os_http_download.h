// Downloads: an HTTP GET whose body streams into "<path>.part", moved onto
// <path> once the body is complete. (When "<path>.part" would be a longer file
// name than a name may be, the part file is os_short_name_beside(path, ".part").) Only a 2xx response makes a file; any
// other status ends as a done request with that status and no file. Written
// bytes leave the receive buffers, so a download is not bounded by them.
//
//   HttpDownloadDesc d = {};
//   d.url = "https://cdn.example.org/pkg.zip";
//   d.path = "downloads/pkg.zip";
//   HttpRequest* r = os_http_download_start(&d);
//   while (os_http_request_poll(r) == HTTP_STATE_RUNNING) {
//       HttpDownloadProgress p; os_http_download_progress(&p, r);   // p.received of p.total (-1 unknown)
//   }
//   os_http_request_status_code(r); os_http_request_release(r);
//
// Every download starts from byte 0; a part file left by an earlier run is
// deleted at start. A failed, cancelled or timed-out download deletes its part
// file and never touches an existing file at the destination. A body that ends
// with the connection (no length) counts as complete only when the stream
// ended cleanly: over TLS that needs the server's close-notify.
#pragma once

#include "qv/src/os/net/os_http.h"

// Read only during the start call.
struct HttpDownloadDesc {
    const char* url;
    const char* path;             // destination, UTF-8, '/' or '\' separators; at most 1018 bytes
    const HttpHeader* headers;
    u32 header_count;
    u32 connect_timeout_s;        // idle limit in seconds while connecting; 0 = default 30
    u32 request_timeout_s;        // idle limit in seconds once the request is under way; 0 = default 30
};

struct HttpDownloadProgress {
    i64 received;  // body bytes written to the part file so far
    i64 total;     // announced content-length; -1 when not length-delimited or the head has not arrived
};

// The description with its zero-means-default fields resolved as for the request it starts
// (http_request_desc_defaults); every other field as given.
HttpDownloadDesc http_download_desc_defaults(const HttpDownloadDesc* desc);
// A GET into a file; null for a null description, a null or empty URL or path, a path of 1019 bytes
// or more, or whatever makes os_http_request_start return null.
HttpRequest* os_http_download_start(const HttpDownloadDesc* desc);
// Progress of a download whose head was parsed; {0, -1} otherwise (also for null). Returns out.
HttpDownloadProgress* os_http_download_progress(HttpDownloadProgress* out, HttpRequest* r);
