// Replay files and the documents beside them over arbitrary bytes; the first byte picks the
// reader: 0 a replay file (loaded, then played to its end), 1 an info document, 2 a duel record.
// Properties besides memory safety: an accepted replay holds a sound info with as many frames as
// it says and plays exactly that many ticks; an accepted document passes the field checks.
#include <string.h>

#include <memory>

#include "src/vovurov/replay/replay.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1 || size > (1u << 22)) return 0;
    static std::unique_ptr<ReplayRecorder> recorder(new ReplayRecorder());
    static std::unique_ptr<VovurovInputFrame[]> frames(new VovurovInputFrame[REPLAY_MAX_FRAMES]);
    static std::unique_ptr<u32[]> sums(new u32[REPLAY_MAX_SUMS]);
    ReplayRecorder* r = recorder.get();
    memset(r, 0, sizeof *r);
    r->frames = frames.get();
    r->sums = sums.get();
    // The bytes at their own allocation, so that a read past the end is caught.
    std::unique_ptr<u8[]> bytes(new u8[size - 1 ? size - 1 : 1]);
    memcpy(bytes.get(), data + 1, size - 1);
    const u32 length = (u32)(size - 1);
    switch (data[0] % 3) {
        case 0:
            if (replay_load_bytes(r, bytes.get(), length, "fuzz.qva")) {
                FUZZ_CHECK(replay_info_valid(&r->info, nullptr));
                FUZZ_CHECK(r->frame_count == r->info.frames);
                MatchState m;
                i32 costumes[2];
                replay_rewind_match(r, &m, costumes);
                FUZZ_CHECK(costumes[0] >= 0 && costumes[0] < 6 && costumes[1] >= 0 && costumes[1] < 6);
                u32 ticks = 0;
                while (replay_play_tick(r, &m)) ticks++;
                FUZZ_CHECK(ticks == r->frame_count && r->ended);
            }
            break;
        case 1: {
            VovurovReplayInfo info;
            if (replay_info_parse((const char*)bytes.get(), length, &info)) {
                FUZZ_CHECK(replay_info_valid(&info, nullptr));
            }
            break;
        }
        default: {
            static std::unique_ptr<VovurovRecord> record(new VovurovRecord());
            if (record_parse((const char*)bytes.get(), length, record.get(), nullptr)) {
                FUZZ_CHECK(record_valid(record.get(), nullptr));
                u32 order[RECORD_MAX_FOES];
                FUZZ_CHECK(record_recent_foes(record.get(), order) <= RECORD_RECENT_FOES);
            }
            break;
        }
    }
    fuzz_end_input();
    return 0;
}
