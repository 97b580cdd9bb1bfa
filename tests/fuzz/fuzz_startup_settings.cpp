// The game's start-up settings over arbitrary bytes: the input is a fake environment, line i the
// value of the i-th VOVUROV_* variable below (an empty or missing line leaves it unset; a value
// ends at its line feed or a zero byte), and every reader the game runs at start-up reads it:
// the stage, the picks and the CPU, the tag (through the profile's load, with no profile file),
// the call-out, the netplay test settings, the online mode (VOVUROV_NET) and the replay to play
// (VOVUROV_REPLAY) as they are read before anything is opened, the rendezvous service and the
// identity service's origin, the identity service's key, the sound dump's switch and TAVREL_AUDIO
// (read with no mixer, so nothing is recorded), and the engine's settings that follow them: the
// lane count and placement, the progress channel's handle, the API base and token. Left out are
// the acts that follow the readings (files written, sockets opened, names looked up, replays read
// and run, progress records sent).
// Properties besides memory safety: every value taken is within its range (a stage 0-5 or none,
// picks 0-6, a CPU level 0-2, a tag of the tag form, a call-out of at most 31 bytes, test loss
// 0-100, an online mode of its four letters with a join address of dotted or host-name form and a
// code or tag of at most 16 characters, an address the sockets send to with a port, a replay
// choice of its three kinds, an http or https origin, an empty one or the built-in default, a
// service key that is the build's unless the value is one, a sound dump only for "1", a mute only
// for "1" or "wav:" and a name without control characters of at most 510 characters, a lane plan
// within its limits, a progress channel only on a number, an API base and token without blanks or
// control characters, the base an http or https URL), no line reaches the log
// with a control character (outside text is escaped in full, line feeds included), and none holds
// the token or the service key, which are secrets.
#include <string.h>
#include <unistd.h>
#include <fcntl.h>

#include <string>

#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/os/net/os_udp.h"
#include "qv/src/os/os_env.h"
#include "qv/src/lib/diag/diag_common.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/progress_channel.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/sfx.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/net/tag_rules.h"
#include "src/vovurov/online/seal_client.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const k_names[] = {
    "VOVUROV_STAGE",     "VOVUROV_PICKS",      "VOVUROV_BOT",        "VOVUROV_TAG",
    "VOVUROV_CALLOUT",   "VOVUROV_NET_LAG",    "VOVUROV_NET_RELAY",  "VOVUROV_RENDEZVOUS",
    "VOVUROV_SEAL_ORIGIN", "VOVUROV_NET",        "VOVUROV_REPLAY",     "VOVUROV_SEAL_SERVICE_KEY",
    "VOVUROV_SFX_DUMP",  "TAVREL_AUDIO",       "QV_LANES",           "QV_LANE_PLACEMENT",
    "QV_PROGRESS",       "QV_API_BASE",        "QV_API_TOKEN",
};
enum { K_SERVICE_KEY = 11, K_SFX_DUMP, K_AUDIO, K_LANES, K_PLACEMENT, K_PROGRESS, K_API_BASE, K_API_TOKEN };

// The secrets of this input begin with a mark that no line of the run's own holds (hexadecimal
// digits, so that a key may still be one): no line may hold it, unless another value does.
const char k_secret_mark[] = "c0a1e5ce";
std::string g_secrets[2];
b32 g_secret_logged;

// Every line logged: no control byte, line feeds and tabs included (checked once the log is back).
b32 g_control_logged;

void check_line(const LogRecord* r, void*) {
    for (u32 i = 0; i < r->length; i++) {
        const u8 c = (u8)r->message[i];
        if (c < 0x20 || c == 0x7f) g_control_logged = 1;
    }
    const std::string line(r->message, r->length);
    for (const std::string& secret : g_secrets) {
        if (!secret.empty() && line.find(secret) != std::string::npos) g_secret_logged = 1;
    }
}

// The log as a run has it, watched by the sink. Its lines go to nowhere while the readers run
// (the descriptors are swapped back after each input, so the fuzzer's own report still shows, as
// do the sanitizers', which are pointed at the real standard error).
int g_out = -1, g_err = -1, g_null = -1;

extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

void watch_the_log() {
    static const bool once = [] {
        fuzz_context();
        g_null = open("/dev/null", O_WRONLY);
        g_out = dup(STDOUT_FILENO);
        g_err = dup(STDERR_FILENO);
        if (g_null < 0 || g_out < 0 || g_err < 0) abort();
        if (__sanitizer_set_report_fd) __sanitizer_set_report_fd((void*)(intptr_t)g_err);
        log_set_min_level(LOG_VERBOSE);
        log_set_sink(check_line, nullptr);
        return true;
    }();
    (void)once;
}

void log_to_nowhere(bool nowhere) {
    fflush(stdout);
    fflush(stderr);
    dup2(nowhere ? g_null : g_out, STDOUT_FILENO);
    dup2(nowhere ? g_null : g_err, STDERR_FILENO);
}

VovurovGame* the_game() {
    static VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    return game;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    fuzz_private_data_folder();
    watch_the_log();
    if (size > 4096) return 0;
    const std::string input((const char*)data, size);
    size_t at = 0;
    std::string values[sizeof k_names / sizeof k_names[0]];
    u32 named = 0;
    for (const char* name : k_names) {
        size_t end = at < input.size() ? input.find('\n', at) : std::string::npos;
        if (end == std::string::npos) end = input.size();
        std::string value = at < input.size() ? input.substr(at, end - at) : "";
        value = value.substr(0, value.find('\0'));
        if (!value.empty() && (named == K_SERVICE_KEY || named == K_API_TOKEN)) value = k_secret_mark + value;
        os_setenv(name, value.empty() ? nullptr : value.c_str());
        values[named++] = value;
        at = end + 1;
    }
    const u32 secret_slots[2] = {K_SERVICE_KEY, K_API_TOKEN};
    b32 marked_elsewhere = 0;
    for (u32 i = 0; i < named; i++) {
        const std::string& v = values[i];
        const b32 secret = i == K_SERVICE_KEY || i == K_API_TOKEN;
        if (v.find(k_secret_mark, secret ? 1 : 0) != std::string::npos) marked_elsewhere = 1;
    }
    for (u32 k = 0; k < 2; k++) {
        g_secrets[k] = marked_elsewhere || values[secret_slots[k]].empty() ? std::string() : std::string(k_secret_mark);
    }

    log_to_nowhere(true);
    g_control_logged = 0;
    g_secret_logged = 0;
    const i32 stage = game_env_stage();
    VovurovGame* game = the_game();
    memset(game, 0, sizeof *game);
    game->picks[0] = game->picks[1] = -1;
    vovurov_picks_read(game);
    VovurovProfile profile;
    profile_load(&profile);
    char tag[VOVUROV_TAG_ENV_CHARS];
    const i32 tag_state = vovurov_tag_env_read(tag, sizeof tag);
    game->allocator = fuzz_allocator();
    game_text_edits_init(game);
    NetplaySession session;
    memset(&session, 0, sizeof session);
    NetplayEnvChoice choice;
    netplay_setup_read(&session, &choice);
    ReplayEnvChoice replay;
    replay_env_read(&replay);
    char address[64];
    u16 port = 0;
    rendezvous_address(address, &port);
    char origin[SEAL_ORIGIN_CHARS + 1];
    seal_origin(origin);
    u8 key[32] = {}, built[32] = {};
    seal_service_key_load(key);
    os_setenv("VOVUROV_SEAL_SERVICE_KEY", nullptr);
    seal_service_key_load(built);
    const b32 dump = vovurov_sfx_dump_env();
    VovurovSfx sfx;
    memset(&sfx, 0, sizeof sfx);
    vovurov_sfx_env(&sfx);
    LanePlan plan;
    lane_plan_resolve(&plan, nullptr, 0);
    ProgressChannel progress;
    qv_progress_open(&progress);
    const std::string api_base = diag_api_base();
    const std::string api_token = diag_api_token();
    log_to_nowhere(false);

    FUZZ_CHECK(!g_control_logged);
    FUZZ_CHECK(stage >= -1 && stage < GAME_STAGE_COUNT);
    for (i32 p : game->picks) FUZZ_CHECK(p >= -1 && p < GAME_CHARACTER_COUNT);
    FUZZ_CHECK(game->cpu_level >= 0 && game->cpu_level <= 2);
    FUZZ_CHECK(profile.tag.len == 0 || tag_form_valid(profile.tag.value, profile.tag.len));
    FUZZ_CHECK(tag_state >= TAG_ENV_UNSET && tag_state <= TAG_ENV_TOO_LONG);
    FUZZ_CHECK(strlen(tag) < sizeof tag);
    if (tag_state == TAG_ENV_TAG) FUZZ_CHECK(tag_form_valid(tag, (u32)strlen(tag)));
    FUZZ_CHECK(ui_text_edit_length(game->callout_edit) < GAME_CALLOUT_EDIT_BYTES);
    FUZZ_CHECK(session.state == NETPLAY_STATE_OFFLINE && !session.socket);
    FUZZ_CHECK(session.forced_relay == 0 || session.forced_relay == 1);
    FUZZ_CHECK(session.test_lag >= 0 && session.test_jitter >= 0 && session.test_loss >= 0 && session.test_loss <= 100);
    FUZZ_CHECK(choice.mode == 0 || choice.mode == 'h' || choice.mode == 'j' || choice.mode == 'c' || choice.mode == 'd');
    FUZZ_CHECK(strlen(choice.word) < sizeof choice.word);
    if (choice.mode == 'j') FUZZ_CHECK(os_udp_address_valid(choice.word) || os_udp_host_name_valid(choice.word));
    if (choice.mode == 'd') FUZZ_CHECK(choice.word[0] != 0);
    if (choice.mode == 'c' || choice.mode == 'd') FUZZ_CHECK(strlen(choice.word) <= NETPLAY_TAG_CHARS);
    if (choice.mode == 0) FUZZ_CHECK(choice.word[0] == 0 && choice.port == 0);
    for (char c : std::string(choice.word)) FUZZ_CHECK(c != ' ');
    FUZZ_CHECK(replay.kind >= REPLAY_ENV_NONE && replay.kind <= REPLAY_ENV_STAMP);
    FUZZ_CHECK(replay.run_through == 0 || replay.run_through == 1);
    if (replay.kind != REPLAY_ENV_STAMP) FUZZ_CHECK(replay.stamp == 0);
    if (replay.kind == REPLAY_ENV_NONE) FUZZ_CHECK(!replay.run_through);
    FUZZ_CHECK(os_udp_address_valid(address) && port > 0);
    const std::string o(origin);
    FUZZ_CHECK(o.empty() || o == VOVUROV_SEAL_ORIGIN_DEFAULT || o.rfind("http://", 0) == 0 ||
               o.rfind("https://", 0) == 0);
    for (char c : o) FUZZ_CHECK((u8)c > 0x20 && (u8)c != 0x7f);
    FUZZ_CHECK(!g_secret_logged);
    const std::string& key_text = values[K_SERVICE_KEY];
    const b32 key_form = key_text.size() == 64 && key_text.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!key_form) FUZZ_CHECK(memcmp(key, built, 32) == 0);
    for (u32 i = 0; key_form && i < 32; i++) FUZZ_CHECK(key[i] == (u8)std::stoul(key_text.substr(2 * i, 2), nullptr, 16));
    // The dump's switch: exactly "1".
    FUZZ_CHECK(dump == (values[K_SFX_DUMP] == "1"));
    // A mute: exactly "1", or "wav:" and a name without control characters.
    const std::string& a = values[K_AUDIO];
    b32 name_clean = a.size() > 4 && a.compare(0, 4, "wav:") == 0;
    for (char c : a) name_clean &= (u8)c >= 0x20 && (u8)c != 0x7f;
    FUZZ_CHECK(sfx.muted == (a.size() <= 510 && (a == "1" || name_clean)));
    FUZZ_CHECK(!sfx.capture_path);
    FUZZ_CHECK(plan.lane_count >= 1 && plan.lane_count <= QV_MAX_LANES && plan.thread_count >= plan.lane_count);
    FUZZ_CHECK(plan.placement == (values[K_PLACEMENT] == "on"));
    if (plan.source == LANE_PLAN_SOURCE_ENV) FUZZ_CHECK(!values[K_LANES].empty() && values[K_LANES].size() <= 31);
    if (progress.open) FUZZ_CHECK(values[K_PROGRESS].find_first_not_of("0123456789") == std::string::npos);
    for (const std::string* text : {&api_base, &api_token}) {
        FUZZ_CHECK(text->size() <= 1023);
        for (char c : *text) FUZZ_CHECK((u8)c > 0x20 && (u8)c != 0x7f);
    }
    // A value that can be taken is taken as it stands.
    const std::string* api_values[2] = {&values[K_API_BASE], &values[K_API_TOKEN]};
    const std::string* api_taken[2] = {&api_base, &api_token};
    for (u32 i = 0; i < 2; i++) {
        const std::string& v = *api_values[i];
        b32 clean = !v.empty() && v.size() <= 1023;
        for (char c : v) clean &= (u8)c > 0x20 && (u8)c != 0x7f;
        if (clean && i == 1) FUZZ_CHECK(*api_taken[i] == v);
        // The base is taken only as an http or https URL; one taken is the value as it stands.
        if (i == 0 && !v.empty() && *api_taken[i] == v) {
            FUZZ_CHECK(clean && (v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0));
        }
    }

    for (const char* name : k_names) os_setenv(name, nullptr);
    fuzz_end_input();
    return 0;
}
