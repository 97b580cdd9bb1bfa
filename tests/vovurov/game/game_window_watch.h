// The game's window as another client of its X server sees it: found by its title, asked to close
// as a window manager asks (WM_DELETE_WINDOW), and watched until it leaves the screen. (Its source
// holds the X headers, whose macros would clash with the tests' names, and is compiled on its own.)
//
//   GameWindowWatch w;
//   ASSERT_TRUE(w.find("Vovurov", 5000));
//   w.ask_to_close();                          // or mark_asked() and a signal to the program
//   EXPECT_EQ(w.wait_until_off_screen(10000), GameWindowWatch::HIDDEN);
#pragma once

struct GameWindowWatch {
    enum Outcome {
        HIDDEN,        // withdrawn by its program
        GONE_AT_EXIT,  // destroyed with its program, never withdrawn
        STILL_SHOWN,   // neither within the time given
    };

    void* display = nullptr;
    unsigned long window = 0;
    double asked_at = 0.0;       // when ask_to_close or mark_asked ran, monotonic seconds
    double off_screen_at = 0.0;  // when the window left the screen

    GameWindowWatch() = default;
    GameWindowWatch(const GameWindowWatch&) = delete;
    GameWindowWatch& operator=(const GameWindowWatch&) = delete;
    ~GameWindowWatch();

    static double now();
    // A mapped top-level window named title, looked for until timeout_ms have passed.
    bool find(const char* title, int timeout_ms);
    void mark_asked();
    // What a window manager sends when the window's close button is pressed.
    void ask_to_close();
    // Waits for the window to leave the screen. A program that takes its window off the screen
    // withdraws it, which sends the root the window's unmap notice once more, marked as sent by a
    // client; the X server, destroying a window at its program's end, unmaps it without that notice.
    Outcome wait_until_off_screen(int timeout_ms);
};
