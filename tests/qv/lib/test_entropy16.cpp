#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/memory.h"
#include "tests/qv/lib/lane_test_util.h"

namespace {

// Encodes on the test thread with its own arena and decodes on a lane, where the decoder's
// temporary arena lives.
struct Coder {
    Arena* arena = QV_ARENA_CREATE(QV_MB(64), 0);
    Allocator al;
    Coder() { arena_allocator(&al, arena); }
    ~Coder() { arena_destroy(arena); }

    std::vector<u8> encode(const std::vector<i16>& v) {
        std::vector<u8> out(entropy16_bound((u32)v.size()) + 64, 0xCD);
        const u32 n = entropy16_encode(v.data(), (u32)v.size(), out.data(), &al);
        EXPECT_LE(n, entropy16_bound((u32)v.size()));
        // The encoder must never write past its bound.
        for (size_t i = entropy16_bound((u32)v.size()); i < out.size(); ++i) EXPECT_EQ(out[i], 0xCD);
        out.resize(n);
        arena_reset(arena);
        return out;
    }
};

// One lane with temporary arenas the size the engine gives its lanes (large alphabets need ~1 MB).
void on_lane(std::function<void(u32)> body) { run_lanes(1, 1, std::move(body), QV_MB(64)); }

b32 decode_on_lane(const std::vector<u8>& s, std::vector<i16>* out) {
    b32 ok = 0;
    on_lane([&](u32) { ok = entropy16_decode(s.data(), (u32)s.size(), out->data(), (u32)out->size(), nullptr); });
    return ok;
}

void expect_round_trip(Coder& c, const std::vector<i16>& v, const char* what) {
    const std::vector<u8> s = c.encode(v);
    std::vector<i16> back(v.size(), 7);
    ASSERT_TRUE(decode_on_lane(s, &back)) << what;
    EXPECT_EQ(back, v) << what;
}

// The format's decoding as it is written, one value at a time, for comparison: a full table from
// slot to symbol, the state renormalised byte by byte while bytes remain.
b32 decode_as_written(const std::vector<u8>& s, std::vector<i16>* out) {
    std::fill(out->begin(), out->end(), 0);
    u32 pos = 0;
    auto leb = [&](u32* v) {
        u64 x = 0;
        for (u32 i = 0; i < 5; ++i) {
            if (pos >= s.size()) return false;
            const u8 b = s[pos++];
            x |= (u64)(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) {
                *v = (u32)x;
                return x <= 0xFFFFFFFFull;
            }
        }
        return false;
    };
    if (s.empty() || s[0] < 12 || s[0] > 20) return 0;
    const u32 scale = s[0], M = 1u << scale;
    const u64 L = 4ull * M;
    pos = 1;
    u32 n = 0;
    if (!leb(&n) || n < 1 || n > 65536) return 0;
    std::vector<u32> freq(n, 0), start(n, 0);
    u32 total = 0;
    for (u32 k = 0; k < n;) {
        if (pos >= s.size()) return 0;
        const u8 b0 = s[pos++];
        if ((b0 & 3) == 3) {
            const u32 run = (b0 >> 2) + 1;
            if (k + run > n) return 0;
            for (u32 j = 0; j < run; ++j) start[k + j] = total;
            k += run;
            continue;
        }
        u32 f = b0 >> 2;
        for (u32 extra = 0; extra < (b0 & 3u); ++extra) {
            if (pos >= s.size()) return 0;
            f |= (u32)s[pos++] << (6 + 8 * extra);
        }
        if (f > M - total) return 0;
        freq[k] = f, start[k] = total, total += f, k += 1;
    }
    u32 P = 0;
    if (total != M || !leb(&P) || P < 1 || P > s.size() - pos) return 0;
    const u8* payload = s.data() + pos;
    const u32 extra = payload[P - 1] >> 6;
    if (P < extra + 1) return 0;
    u64 t = (u64)(payload[P - 1] & 0x3F) << (8 * extra);
    for (u32 k = 0; k < extra; ++k) t |= (u64)payload[P - 1 - extra + k] << (8 * k);
    u64 x = t + L;
    if (x >= 256 * L) return 0;
    std::vector<u32> symbol_of(M);
    for (u32 k = 0; k < n; ++k)
        for (u32 j = 0; j < freq[k]; ++j) symbol_of[start[k] + j] = k;
    u32 at = P - 1 - extra;
    for (i16& v : *out) {
        while (x < L && at > 0) x = (x << 8) | payload[--at];
        const u32 slot = (u32)(x & (M - 1)), sym = symbol_of[slot];
        v = zigzag16_decode(sym);
        x = (x >> scale) * freq[sym] + slot - start[sym];
    }
    return 1;
}

}  // namespace

TEST(Entropy16, ZigzagMapsSmallMagnitudesFirst) {
    const i16 values[] = {0, -1, 1, -2, 32767, -32768};
    const u32 symbols[] = {0, 1, 2, 3, 65534, 65535};
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(zigzag16_encode(values[i]), symbols[i]);
        EXPECT_EQ(zigzag16_decode(symbols[i]), values[i]);
    }
}

TEST(Entropy16, AllZeroStreamIsSixFixedBytes) {
    Coder c;
    for (u32 count : {1u, 5u, 100000u}) {
        std::vector<i16> v(count, 0);
        const std::vector<u8> s = c.encode(v);
        EXPECT_EQ(s, (std::vector<u8>{0x0C, 0x01, 0x01, 0x40, 0x01, 0x00})) << count;
        std::vector<i16> back(count, 9);
        ASSERT_TRUE(decode_on_lane(s, &back));
        EXPECT_EQ(back, v);
    }
}

TEST(Entropy16, ScaleFollowsTheAlphabetAndLargeAlphabetsUseThreeByteSizes) {
    Coder c;
    // Largest symbol 1000 (value 500): c = 9, S = 15.
    EXPECT_EQ(c.encode({0, 500, 3})[0], 15);
    // Every value present: n = 65536 in three LEB128 bytes, S = 20.
    std::vector<i16> all;
    for (i32 x = -32768; x <= 32767; ++x) all.push_back((i16)x);
    const std::vector<u8> s = c.encode(all);
    EXPECT_EQ(s[0], 20);
    EXPECT_EQ(s[1], 0x80);
    EXPECT_EQ(s[2], 0x80);
    EXPECT_EQ(s[3], 0x04);
    std::vector<i16> back(all.size());
    ASSERT_TRUE(decode_on_lane(s, &back));
    EXPECT_EQ(back, all);
}

TEST(Entropy16, RoundTripsAcrossBothDecoderLookups) {
    Coder c;
    std::mt19937 rng(7);
    struct Case {
        const char* what;
        u32 count;
        i32 spread;
    };
    // Small spreads use the slot table (S <= 13), large ones the indexed symbol list.
    const Case cases[] = {{"single value", 1, 0}, {"tiny alphabet", 3000, 3}, {"mesh-like deltas", 20000, 40},
                          {"wide deltas", 20000, 3000}, {"noise", 50000, 32767}};
    for (const Case& k : cases) {
        std::normal_distribution<double> d(0.0, k.spread ? k.spread / 3.0 : 0.0);
        std::vector<i16> v(k.count);
        for (auto& x : v) {
            const double r = k.spread ? d(rng) : 0.0;
            x = (i16)std::max(-32768.0, std::min(32767.0, r));
        }
        if (k.spread == 32767) {
            std::uniform_int_distribution<i32> u(-32768, 32767);
            for (auto& x : v) x = (i16)u(rng);
        }
        expect_round_trip(c, v, k.what);
    }
    // A skewed histogram that forces the frequency normaliser to take back rounding excess.
    std::vector<i16> skew(4096 + 3000);
    for (u32 i = 0; i < skew.size(); ++i) skew[i] = i < 3000 ? (i16)(i % 3000 - 1500) : 0;
    expect_round_trip(c, skew, "skewed");
}

TEST(Entropy16, BoundHoldsForTheWorstCase) {
    Coder c;
    // 16384 distinct values spaced 4 apart: every symbol present once, with zero runs between.
    std::vector<i16> v;
    for (i32 x = -32768; x < 32768; x += 4) v.push_back((i16)x);
    std::shuffle(v.begin(), v.end(), std::mt19937(3));
    const std::vector<u8> s = c.encode(v);
    EXPECT_GT(s.size(), 4 * v.size() + 4096) << "the case no longer exercises the raised bound";
    std::vector<i16> back(v.size());
    ASSERT_TRUE(decode_on_lane(s, &back));
    EXPECT_EQ(back, v);
    // One extreme value: a 65536-symbol table for a single value.
    expect_round_trip(c, {-32768}, "one extreme value");
}

TEST(Entropy16, WriteTableUsesShortestFormsAndZeroRuns) {
    u8 out[64];
    EXPECT_EQ(entropy16_write_table(nullptr, 0, out), 1u);
    EXPECT_EQ(out[0], 0);
    // 63 one byte, 64 two bytes, 16384 three bytes, 70 zeros as a run of 64 and a run of 6.
    std::vector<u32> f = {63, 64, 16384};
    f.resize(3 + 70, 0);
    f.push_back(5);
    const u32 n = entropy16_write_table(f.data(), (u32)f.size(), out);
    const std::vector<u8> want = {74,          63 << 2,     (0 << 2) | 1, 1, (0 << 2) | 2, 0, 1,
                                  (63 << 2) | 3, (5 << 2) | 3, 5 << 2};
    EXPECT_EQ(std::vector<u8>(out, out + n), want);
}

TEST(Entropy16, MalformedStreamsFailAndZeroTheOutput) {
    Coder c;
    std::vector<i16> v;
    for (i32 i = 0; i < 500; ++i) v.push_back((i16)(i % 37 - 18));
    const std::vector<u8> good = c.encode(v);
    struct Case {
        const char* what;
        std::vector<u8> stream;
    };
    std::vector<Case> cases;
    auto with = [&](u32 at, u8 b) {
        std::vector<u8> s = good;
        s[at] = b;
        return s;
    };
    cases.push_back({"scale 11", with(0, 11)});
    cases.push_back({"scale 21", with(0, 21)});
    cases.push_back({"empty", {}});
    cases.push_back({"table total not M", {0x0C, 0x01, 0x04, 0x01, 0x00}});
    cases.push_back({"zero run past the alphabet", {0x0C, 0x02, (2 << 2) | 3, 0x01, 0x00}});
    cases.push_back({"alphabet size 0", {0x0C, 0x00, 0x01, 0x00}});
    cases.push_back({"truncated payload", std::vector<u8>(good.begin(), good.end() - 3)});
    cases.push_back({"payload length 0", {0x0C, 0x01, 0x01, 0x40, 0x00}});
    cases.push_back({"final state longer than the payload", {0x0C, 0x01, 0x01, 0x40, 0x01, 0xC0}});
    for (const Case& k : cases) {
        std::vector<i16> back(v.size(), 123);
        EXPECT_FALSE(decode_on_lane(k.stream, &back)) << k.what;
        EXPECT_EQ(back, std::vector<i16>(v.size(), 0)) << k.what;
    }
    // Count 0 succeeds without looking at the stream.
    EXPECT_TRUE(entropy16_decode(nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(c.encode({}).size(), 0u);
}

TEST(Entropy16, LeavesTheTemporaryArenasAsItFoundThem) {
    Coder c;
    std::vector<i16> v(3000);
    for (u32 i = 0; i < v.size(); ++i) v[i] = (i16)((i * 7919) % 2001 - 1000);
    const std::vector<u8> s = c.encode(v);
    on_lane([&](u32) {
        ThreadContext* ctx = tctx_get();
        Allocator held;
        arena_allocator(&held, ctx->temp[0]);
        const u64 pos0 = ctx->temp[0]->pos, pos1 = ctx->temp[1]->pos;
        std::vector<i16> back(v.size());
        EXPECT_TRUE(entropy16_decode(s.data(), (u32)s.size(), back.data(), (u32)back.size(), &held));
        EXPECT_EQ(back, v);
        EXPECT_EQ(ctx->temp[0]->pos, pos0);
        EXPECT_EQ(ctx->temp[1]->pos, pos1);
    });
}

// Streams decoded side by side give what each gives alone, whatever their lengths, lookups and
// byte counts (the longer ones go on after the shorter end); a malformed one among them decodes
// as zeros with its own result 0, and the others are unharmed.
TEST(Entropy16, StreamsDecodedTogetherMatchEachDecodedAlone) {
    Coder c;
    std::mt19937 rng(11);
    const u32 counts[] = {5, 20000, 7000, 1, 33000, 12000, 0, 4000, 9000};
    const i32 spreads[] = {2, 40, 3000, 0, 9, 32767, 5, 1, 200};
    const u32 n = sizeof(counts) / sizeof(counts[0]);
    std::vector<std::vector<i16>> values(n);
    std::vector<std::vector<u8>> streams(n);
    for (u32 s = 0; s < n; ++s) {
        std::uniform_int_distribution<i32> u(-spreads[s], spreads[s]);
        for (u32 i = 0; i < counts[s]; ++i) values[s].push_back((i16)u(rng));
        streams[s] = counts[s] ? c.encode(values[s]) : std::vector<u8>{};
    }
    const u32 broken = 7;
    streams[broken][0] = 40;  // a scale no stream has
    std::vector<std::vector<i16>> out(n);
    std::vector<const u8*> data(n);
    std::vector<u32> lengths(n);
    std::vector<i16*> outs(n);
    for (u32 s = 0; s < n; ++s) {
        out[s].assign(counts[s], 7);
        data[s] = streams[s].data();
        lengths[s] = (u32)streams[s].size();
        outs[s] = out[s].data();
    }
    std::vector<b32> ok(n, 9);
    b32 all = 1;
    on_lane([&](u32) {
        all = entropy16_decode_streams(n, data.data(), lengths.data(), outs.data(), counts, ok.data(), nullptr);
    });
    EXPECT_FALSE(all);
    for (u32 s = 0; s < n; ++s) {
        if (s == broken) {
            EXPECT_FALSE(ok[s]);
            EXPECT_EQ(out[s], std::vector<i16>(counts[s], 0));
            continue;
        }
        EXPECT_TRUE(ok[s]) << s;
        EXPECT_EQ(out[s], values[s]) << s;
    }
}

// Every stream decodes as the format's steps have it, whichever lookup its alphabet gets, whether
// it is asked for more values than it holds (the state then runs without renormalisation bytes)
// and when its payload bytes are damaged; alone and side by side with others.
TEST(Entropy16, DecodesAsTheFormatIsWritten) {
    Coder c;
    std::mt19937 rng(29);
    struct Case {
        const char* what;
        i32 spread;     // values uniform in [-spread, spread], or normal with this deviation
        b32 normal;
    };
    const Case cases[] = {{"two symbols", 1, 0},         {"mesh residuals", 3, 1},   {"scale 12, 200 symbols", 100, 0},
                          {"scale 13", 180, 0},          {"scale 15", 400, 1},       {"scale 18", 3000, 1},
                          {"sixteen-bit noise", 32767, 0}, {"a rare symbol", 0, 0}};
    std::vector<std::vector<u8>> streams;
    std::vector<u32> counts;
    for (const Case& k : cases) {
        for (u32 variant = 0; variant < 4; ++variant) {
            const u32 count = variant == 0 ? 7 : 3000 + (u32)rng() % 3000;
            std::vector<i16> v(count);
            std::normal_distribution<double> g(0.0, k.spread);
            std::uniform_int_distribution<i32> u(-k.spread, k.spread);
            for (i16& x : v) x = (i16)(k.normal ? std::max(-32768.0, std::min(32767.0, g(rng))) : u(rng));
            if (k.spread == 0) v[count / 2] = 9000;  // one value of frequency 1 among zeros
            std::vector<u8> s = c.encode(v);
            u32 want = count;
            if (variant == 2) want = count + 500;  // past the encoded values
            if (variant == 3)                      // damaged payload bytes, the header kept
                for (u32 j = 0; j < 6; ++j) s[s.size() - 1 - (u32)rng() % (s.size() / 3)] ^= (u8)(1 + rng() % 255);
            streams.push_back(s);
            counts.push_back(want);
        }
    }
    const u32 n = (u32)streams.size();
    std::vector<std::vector<i16>> alone(n), together(n), expected(n);
    std::vector<b32> ok_alone(n), ok_together(n, 9);
    for (u32 s = 0; s < n; ++s) {
        expected[s].resize(counts[s]);
        const b32 want_ok = decode_as_written(streams[s], &expected[s]);
        alone[s].assign(counts[s], 7);
        ok_alone[s] = decode_on_lane(streams[s], &alone[s]);
        EXPECT_EQ(ok_alone[s], want_ok) << s;
        EXPECT_EQ(alone[s], expected[s]) << s;
        together[s].assign(counts[s], 7);
    }
    std::vector<const u8*> data(n);
    std::vector<u32> lengths(n);
    std::vector<i16*> outs(n);
    for (u32 s = 0; s < n; ++s) data[s] = streams[s].data(), lengths[s] = (u32)streams[s].size(), outs[s] = together[s].data();
    on_lane([&](u32) {
        entropy16_decode_streams(n, data.data(), lengths.data(), outs.data(), counts.data(), ok_together.data(), nullptr);
    });
    for (u32 s = 0; s < n; ++s) {
        EXPECT_EQ(ok_together[s], ok_alone[s]) << s;
        EXPECT_EQ(together[s], expected[s]) << s;
    }
}
