// The sound library's own diagnostics: handed to the log's sink, never written to the terminal.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "qv/src/os/audio/audio_library_quiet.h"
#include "qv/src/os/audio/os_audio.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"

namespace {

// What the library writes on the process's standard error while fn runs.
template <typename Fn>
std::string standard_error_of(Fn fn) {
    const std::string path = qv_test_make_temp_dir("audio_library_stderr") + "/stderr.txt";
    fflush(stderr);
    const int saved = dup(2);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(saved, 0);
    EXPECT_GE(file, 0);
    dup2(file, 2);
    close(file);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return test_read_file(path);
}

// A device name the library does not know: it refuses it with a diagnostic of its own, as it does
// for the default device on a machine without a sound card.
TEST(AudioLibraryQuiet, TheLibrarysOwnLinesReachTheLogAndNotTheTerminal) {
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) GTEST_SKIP() << "no libasound.so.2 here: SDL's audio runs on another back end";
    typedef int (*PcmOpen)(void** pcm, const char* name, int stream, int mode);
    const PcmOpen pcm_open = (PcmOpen)dlsym(library, "snd_pcm_open");
    ASSERT_NE(pcm_open, nullptr);

    TestLogCapture log;
    ASSERT_TRUE(audio_library_quiet());
    EXPECT_TRUE(audio_library_quiet()) << "a second call keeps the handler";
    int opened = 0;
    const std::string terminal = standard_error_of([&] {
        void* pcm = nullptr;
        opened = pcm_open(&pcm, "qv_no_such_device", 0, 0);
    });
    EXPECT_LT(opened, 0);
    EXPECT_EQ(terminal, "");
    EXPECT_GE(log.count(LOG_VERBOSE, AUDIO_LIBRARY_LINE_PREFIX), 1) << log.text();
    EXPECT_NE(log.text().find("qv_no_such_device"), std::string::npos) << log.text();
}

// The output device on the library's back end with a configuration that names no device, as on
// a machine without a sound card: the run plays muted with the one warning, and nothing of the
// library's own reaches the terminal.
TEST(AudioLibraryQuiet, AMachineWithoutADeviceShowsOnlyTheMutedWarning) {
    if (!dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) GTEST_SKIP() << "no libasound.so.2 here";
    const std::string config = qv_test_make_temp_dir("audio_library_config") + "/asound.conf";
    test_write_file(config, "# no device\n");
    ScopedEnv library_config("ALSA_CONFIG_PATH", config.c_str());
    ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
    TestLogCapture log;
    const std::string terminal = standard_error_of([] { os_audio_init(nullptr); });
    const bool opened = os_audio_valid();
    os_audio_shutdown();
    ASSERT_FALSE(opened) << "a configuration without devices opened one";
    EXPECT_EQ(terminal.find("ALSA lib"), std::string::npos) << terminal;
    EXPECT_EQ(log.count(LOG_WARN, "the run plays muted"), 1) << log.text();
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
    EXPECT_GE(log.count(LOG_VERBOSE, AUDIO_LIBRARY_LINE_PREFIX), 1) << log.text();
}

}  // namespace
