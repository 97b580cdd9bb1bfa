#include <gtest/gtest.h>

#include "src/vovurov/net/tag_rules.h"
#include "tests/support/lane_context.h"

struct TagCase {
    const char* text;
    int blocked;
};

TEST(TagRules, BlockedNamesTable) {
    TestLaneScope lane;
    static const TagCase cases[] = {
        {nullptr, 0},
        {"#123", 0},
        {"", 0},
        {"ALICE", 0},
        {"ALICE#123", 0},
        {"NAZI", 1},
        {"NAZI#123", 1},         // the number is ignored: same answer as the bare name
        {"xxnazixx", 1},         // lower case is judged as upper case
        {"N4Z1", 1},             // digits for letters (copy B)
        {"TYCOON", 0},           // exempt words pass
        {"tycoon", 0},
        {"TYCOONS", 0},
        {"MAGAZINES", 0},
        {"PAKISTAN1", 0},        // copy B reads PAKISTANI; its exempt word is blanked too
        {"SPICY#100", 0},
        {"RACCOON", 0},
        {"COON", 1},
        {"PAKI", 1},
        {"MAGA", 1},
        {"RETARDANT", 0},
        {"RETARD", 1},
        {"1488", 1},             // found in copy A (copy B reads IA88)
        {"X1488X#999", 1},
        {"HH88", 1},             // 8 keeps its value in copy B
        {"TYCOONCOON", 1},       // an exempt word blanks only itself
        {"SPICEANDSPIC", 1},
    };
    for (const TagCase& c : cases) {
        EXPECT_EQ((int)tag_name_blocked(c.text), c.blocked) << (c.text ? c.text : "(null)");
    }
}

TEST(TagRules, FormTable) {
    static const TagCase cases[] = {
        {"A#100", 1}, {"ABCDEFGHIJKL#999", 1}, {"AB12#123", 1},
        {"AB#012", 0}, {"ab#123", 0}, {"ABCDEFGHIJKLM#123", 0}, {"AB#12", 0}, {"AB#1234", 0},
        {"#123", 0}, {"AB-C#123", 0}, {"AB#12A", 0}, {"", 0},
    };
    for (const TagCase& c : cases) {
        EXPECT_EQ((int)tag_form_valid(c.text, (u32)strlen(c.text)), c.blocked) << c.text;
    }
}

TEST(TagRules, NameEntryKeepsLettersAndDigits) {
    char out[13];
    EXPECT_EQ(tag_name_from_entry("  ada-love lace 42!", out, sizeof out), 12u);
    EXPECT_STREQ(out, "ADALOVELACE4");
    EXPECT_EQ(tag_name_from_entry("é#", out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}
