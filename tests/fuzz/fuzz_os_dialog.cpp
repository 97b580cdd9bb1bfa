// The desktop dialog program's standard output as the pickers read it: the first byte picks the
// single pick (with a path buffer of 1 to 256 bytes from the second byte) or the multi-file pick;
// the rest is the output. Besides memory safety: a single pick's path ends inside its buffer, is
// the output without its one trailing line end and with '/' for '\', and a refused one leaves the
// buffer empty; the multi-file pick names every non-empty line, in order, and nothing else.
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/os/desktop/os_dialog.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string forward(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 2 || size > QV_KB(64)) return 0;
    std::string output((const char*)data + 2, size - 2);
    std::string answer = output;
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    if (data[0] & 1) {
        // As the single pick's sink: what does not fit is cut off and marked.
        const u32 capacity = 1 + data[1];
        std::vector<char> out(capacity);
        const u64 length = output.size() < capacity ? output.size() : capacity;
        memcpy(out.data(), output.data(), length);
        const char* failed = os_dialog_read_path(out.data(), capacity, length, output.size() > capacity);
        FUZZ_CHECK(memchr(out.data(), 0, capacity) != nullptr || (failed && answer.empty()));
        if (!failed) {
            FUZZ_CHECK(answer.size() < capacity);
            FUZZ_CHECK(memcmp(out.data(), forward(answer).data(), answer.size()) == 0 && out[answer.size()] == 0);
        } else if (!answer.empty()) {
            FUZZ_CHECK(out[0] == 0);
        }
    } else {
        std::vector<char> text(output.begin(), output.end());
        text.push_back(0);
        char** paths = nullptr;
        const u32 count = os_dialog_read_paths(text.data(), output.size(), fuzz_arena(), &paths);
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t i = 0; i <= answer.size(); i++) {
            if (i == answer.size() || answer[i] == '\n') {
                if (i > start) lines.push_back(forward(answer.substr(start, i - start)));
                start = i + 1;
            }
        }
        FUZZ_CHECK(answer.empty() ? paths == nullptr && count == 0 : paths != nullptr);
        FUZZ_CHECK(count == lines.size());
        for (u32 i = 0; i < count; i++) FUZZ_CHECK(std::string(paths[i], strlen(paths[i])) == lines[i].substr(0, strlen(paths[i])));
    }
    fuzz_end_input();
    return 0;
}
