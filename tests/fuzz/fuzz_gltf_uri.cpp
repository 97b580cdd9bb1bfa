// A buffer or image uri turned into a file name and into a path inside the model's folder, over
// arbitrary text. Properties besides memory safety: the decoded name is no longer than the uri and
// holds no NUL; a path never leaves the folder (no leading separator, no drive letter, no ".",
// ".." or empty segment, no backslash) and is only made of a uri that decodes; a data uri, in any
// case, is never a file name.
#include <string.h>

#include <algorithm>
#include <string>

#include "qv/src/lib/formats/gltf.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(4)) return 0;
    const std::string uri = std::string((const char*)data, size).c_str();  // up to a NUL, as C text
    std::string name(uri.size() + 1, '\x7f');
    u32 name_len = 0;
    const b32 decoded = gltf_uri_decode(uri.c_str(), name.data(), &name_len);
    if (decoded) {
        FUZZ_CHECK(name_len > 0 && name_len <= uri.size() && name[name_len] == 0);
        FUZZ_CHECK(strlen(name.c_str()) == name_len);
        FUZZ_CHECK(!gltf_uri_is_data(uri.c_str()));
    }
    std::string path(uri.size() + 1, '\x7f');
    u32 path_len = 0;
    if (gltf_uri_to_path(uri.c_str(), path.data(), &path_len)) {
        FUZZ_CHECK(decoded);
        FUZZ_CHECK(path_len > 0 && path_len <= name_len && path[path_len] == 0 && strlen(path.c_str()) == path_len);
        path.resize(path_len);
        FUZZ_CHECK(path[0] != '/' && path.find('\\') == std::string::npos);
        FUZZ_CHECK(!(path.size() >= 2 && path[1] == ':' && ((path[0] | 32) >= 'a' && (path[0] | 32) <= 'z')));
        size_t at = 0;
        while (at <= path.size()) {
            const size_t end = std::min(path.find('/', at), path.size());
            const std::string segment = path.substr(at, end - at);
            FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..");
            at = end + 1;
        }
    }
    // The same text behind a data scheme is bytes, never a name or a path.
    for (const char* scheme : {"data:", "DATA:", "Data:"}) {
        const std::string inline_uri = scheme + uri;
        std::string out(inline_uri.size() + 1, 0);
        u32 n = 0;
        FUZZ_CHECK(!gltf_uri_decode(inline_uri.c_str(), out.data(), &n));
        FUZZ_CHECK(!gltf_uri_to_path(inline_uri.c_str(), out.data(), &n));
    }
    return 0;
}
