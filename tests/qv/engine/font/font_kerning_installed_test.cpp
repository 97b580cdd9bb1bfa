// The kerning and code points the font runtime gives the machine's installed families (DejaVu,
// Liberation, Noto) and the game's own Barlow Condensed, against the table committed beside this
// test: per font, its glyph count, the number of kerned pairs of listed glyphs, and hashes of its
// code points and of every kerned pair with its value. The table was made by the build before the
// kerning build was bounded; a font must keep exactly those pairs and values, and none may meet the
// build's limits.
//
// QV_WRITE_KERNING_TABLE=<file> writes the table afresh over the fonts of the four families found
// on this machine instead of checking (the way the committed one was made).
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv/src/engine/font/font_runtime.h"
#include "tests/qv/engine/font/font_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"

namespace {

#define KERNING_TABLE "tests/qv/engine/font/data/installed_font_kerning.txt"

struct FontKerningRow {
    std::string path;  // relative: below the source tree
    u32 glyphs = 0;
    u64 pairs = 0;
    u64 code_point_hash = 0;
    u64 kerning_hash = 0;
};

u64 fnv_step(u64 h, u32 v) {
    for (u32 i = 0; i < 4; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 1099511628211ull;
    }
    return h;
}

std::string full_path(const std::string& p) { return p[0] == '/' ? p : qv_test_source_path(p.c_str()); }

// The runtime's catalogue of one font: every kerned pair of glyphs keyed in 16 bits, in order.
bool measure(const std::string& path, FontKerningRow* row) {
    std::vector<uint8_t> bytes = font_system_file(full_path(path).c_str());
    if (bytes.empty()) return false;
    row->path = path;
    FontRuntime* rt = font_runtime_create(bytes.data(), (u32)bytes.size(), path.c_str());
    if (!rt) {
        row->glyphs = 0xFFFFFFFFu;  // refused
        return true;
    }
    const UIFontBlobAsset* blob = font_runtime_blob(rt);
    u64 cp = 1469598103934665603ull, kern = 1469598103934665603ull;
    row->glyphs = rt->glyph_count;
    for (u32 i = 0; i < rt->glyph_count; ++i) cp = fnv_step(cp, rt->glyphs[i].codepoint);
    const u32 keyed = std::min<u32>(rt->glyph_count, 65536);
    for (u32 a = 0; a < keyed; ++a)
        for (u32 b = 0; b < keyed; ++b) {
            const f32 k = font_blob_kerning(blob, a, b);
            if (k == 0.0f) continue;
            u32 bits;
            memcpy(&bits, &k, 4);
            kern = fnv_step(fnv_step(fnv_step(kern, a), b), bits);
            row->pairs += 1;
        }
    row->code_point_hash = cp;
    row->kerning_hash = kern;
    font_runtime_destroy(rt);
    return true;
}

std::vector<std::string> installed_fonts() {
    std::vector<std::string> out;
    const char* dirs[] = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2",
                          "/usr/share/fonts/truetype/noto", "assets/vovurov/fonts/barlow_condensed"};
    for (const char* d : dirs) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(full_path(d).c_str())) {
            while (dirent* e = readdir(dir)) {
                const std::string n = e->d_name;
                if (n.size() > 4 && (n.substr(n.size() - 4) == ".ttf" || n.substr(n.size() - 4) == ".otf"))
                    names.push_back(std::string(d) + "/" + n);
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        out.insert(out.end(), names.begin(), names.end());
    }
    return out;
}

std::string format_row(const FontKerningRow& r) {
    char line[1024];
    snprintf(line, sizeof line, "%s %u %llu %016llx %016llx", r.path.c_str(), r.glyphs, (unsigned long long)r.pairs,
             (unsigned long long)r.code_point_hash, (unsigned long long)r.kerning_hash);
    return line;
}

}  // namespace

TEST(FontKerningInstalled, EveryFontKeepsItsPairsAndValues) {
    TestLaneScope lane;
    if (const char* out = getenv("QV_WRITE_KERNING_TABLE")) {
        std::ofstream f(out);
        for (const std::string& p : installed_fonts()) {
            FontKerningRow r;
            if (measure(p, &r)) f << format_row(r) << "\n";
        }
        GTEST_SKIP() << "table written to " << out;
    }
    std::ifstream table(qv_test_source_path(KERNING_TABLE));
    ASSERT_TRUE(table.good()) << KERNING_TABLE;
    TestLogCapture log;
    u32 checked = 0, missing = 0;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream in(line);
        FontKerningRow want;
        std::string cp, kern;
        in >> want.path >> want.glyphs >> want.pairs >> cp >> kern;
        ASSERT_FALSE(in.fail()) << line;
        want.code_point_hash = strtoull(cp.c_str(), nullptr, 16);
        want.kerning_hash = strtoull(kern.c_str(), nullptr, 16);
        FontKerningRow got;
        if (!measure(want.path, &got)) {
            missing += 1;
            continue;
        }
        EXPECT_EQ(format_row(got), format_row(want));
        checked += 1;
    }
    // The game's own fonts are in the tree: they are always compared.
    EXPECT_GE(checked, 5u);
    // No real face comes near the kerning build's limits.
    EXPECT_EQ(log.count(LOG_WARN, "kerning of"), 0) << log.text();
    if (missing) printf("%u fonts of the table are not installed here\n", missing);
}
