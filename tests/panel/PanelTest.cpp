// The front panel: keyboard mapping, layout, and a window on a target that
// shows the frame a program drew and turns key events into matrix presses.
// The window test runs on the display if there is one, else on SDL's
// display-less driver, and skips when SDL gives no window at all. A frame is
// sent again only when it changed, and without a display the panel sleeps
// between its polls. The window opens at a size that fits its screen: the
// zoom for a table of screens, the window on SDL's display-less screen, and
// on a virtual X server of a laptop's 1366 x 768 (Xvfb, where installed:
// scripts/install-deps --tests brings it with the panel), where the window
// is also resized and clicked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/KernelClient.h"
#include "sim/board/Board.h"
#include "sim/board/ControlClient.h"
#include "sim/board/FrameImage.h"
#include "sim/board/KeyMap.h"
#include "sim/panel/FrontPanel.h"
#include "sim/panel/PanelFont.h"
#include "sim/panel/PanelKeyboard.h"
#include "sim/panel/PanelLayout.h"
#include "tests/panel/TestFrame.h"
#include "tests/support/TestRoot.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

namespace {

// SDL's X11 driver and the X libraries it loads keep a little memory for the
// life of the process, in libraries SDL unloads when it quits, so that no
// suppression can name them: not the panel's leaks. Allocations on this
// thread between the two are not counted as leaks (the panel's own code is
// checked by the cases on the display-less driver).
void ignoreAllocationsFromHere() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
}
void countAllocationsAgain() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
}

TEST(PanelKeyboard, PcKeysReachTheInstrumentKeys) {
    struct Case {
        SDL_Keycode code;
        const char* key;
    };
    const Case cases[] = {
        {SDLK_UP, "up"},        {SDLK_DOWN, "down"},
        {SDLK_LEFT, "left"},    {SDLK_RIGHT, "right"},
        {SDLK_RETURN, "enter"}, {SDLK_KP_ENTER, "enter"},
        {SDLK_ESCAPE, "esc"},   {SDLK_BACKSPACE, "backspace"},
        {SDLK_HOME, "home"},    {SDLK_F1, "f1"},
        {SDLK_F3, "f3"},        {SDLK_F5, "f5"},
        {SDLK_F9, "test"},      {SDLK_a, "a"},
        {SDLK_z, "z"},          {SDLK_0, "0"},
        {SDLK_9, "9"},          {SDLK_KP_7, "7"},
        {SDLK_KP_0, "0"},       {SDLK_COMMA, "comma"},
        {SDLK_SPACE, "space"},  {SDLK_RSHIFT, "shift"},
        {SDLK_F6, nullptr},     {SDLK_F11, nullptr},
        {SDLK_DELETE, nullptr}, {SDLK_PAGEUP, nullptr},
    };
    for (const auto& c : cases) {
        const char* got = sim::PanelKeyboard::keyFor(c.code);
        if (c.key == nullptr) {
            EXPECT_EQ(got, nullptr) << SDL_GetKeyName(c.code);
        } else {
            EXPECT_STREQ(got, c.key) << SDL_GetKeyName(c.code);
        }
    }
    // Whatever a PC key maps to is a key the board knows.
    for (SDL_Keycode code = 0; code < 128; ++code) {
        const char* key = sim::PanelKeyboard::keyFor(code);
        if (key != nullptr) {
            EXPECT_EQ(sim::KeyMap::find(key, nullptr), 0) << key;
        }
    }
    for (SDL_Keycode code = SDLK_CAPSLOCK; code <= SDLK_KP_PERIOD; ++code) {
        const char* key = sim::PanelKeyboard::keyFor(code);
        if (key != nullptr) {
            EXPECT_EQ(sim::KeyMap::find(key, nullptr), 0) << key;
        }
    }
}

TEST(PanelLayout, EveryKeyHasOneClickableButtonOutsideTheDisplay) {
    sim::PanelLayout layout;
    const auto& d = layout.display();
    EXPECT_EQ(d.w, 640);
    EXPECT_EQ(d.h, 480);
    for (const auto& k : sim::KeyMap::keys()) {
        int n = 0;
        for (const auto& b : layout.buttons()) n += b.key == k.name;
        EXPECT_EQ(n, 1) << k.name;
    }
    const auto& buttons = layout.buttons();
    EXPECT_EQ(buttons.size(), sim::KeyMap::keys().size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        const auto& r = buttons[i].rect;
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.w, layout.width()) << buttons[i].key;
        EXPECT_LE(r.y + r.h, layout.height()) << buttons[i].key;
        EXPECT_FALSE(r.overlaps(d)) << buttons[i].key;
        for (size_t j = i + 1; j < buttons.size(); ++j)
            EXPECT_FALSE(r.overlaps(buttons[j].rect)) << buttons[i].key << " / " << buttons[j].key;
        const sim::PanelButton* hit = layout.hit(r.x + r.w / 2, r.y + r.h / 2);
        ASSERT_NE(hit, nullptr) << buttons[i].key;
        EXPECT_EQ(hit->key, buttons[i].key);
        // Every label can be drawn.
        for (char c : buttons[i].label) EXPECT_NE(sim::PanelFont::glyph(c), nullptr) << buttons[i].key;
    }
    EXPECT_EQ(layout.hit(d.x + 10, d.y + 10), nullptr);
    // The soft keys run down the right of the display in order.
    int lastY = -1;
    for (const char* k : {"f1", "f2", "f3", "f4", "f5"}) {
        const auto* b = layout.button(k);
        ASSERT_NE(b, nullptr);
        EXPECT_GE(b->rect.x, d.x + d.w);
        EXPECT_GT(b->rect.y, lastY);
        lastY = b->rect.y;
    }
}

// The window opens at the largest zoom up to 1 that leaves room for a title
// bar and borders in the screen's usable area: whole on a laptop, at its full
// size where that fits.
TEST(PanelLayout, ZoomFitsTheWindowIntoTheScreensUsableArea) {
    sim::PanelLayout layout;
    ASSERT_EQ(layout.width(), 784);
    ASSERT_EQ(layout.height(), 862);
    struct Screen {
        const char* name;
        int w, h;  // the usable area
        bool full;
    };
    const Screen screens[] = {
        {"laptop 1366 x 768", 1366, 768, false},   {"1366 x 768 under a 32-pixel panel", 1366, 736, false},
        {"1280 x 800", 1280, 800, false},          {"SDL's display-less 1024 x 768", 1024, 768, false},
        {"a narrow 700 x 1000", 700, 1000, false}, {"1920 x 1080 under a panel", 1920, 1050, true},
        {"1920 x 1200", 1920, 1200, true},
    };
    for (const Screen& s : screens) {
        const double zoom = layout.zoomToFit(s.w, s.h);
        const int w = static_cast<int>(layout.width() * zoom + 0.5);
        const int h = static_cast<int>(layout.height() * zoom + 0.5);
        EXPECT_LE(h + sim::PanelLayout::kTitleRoom + sim::PanelLayout::kBorderRoom, s.h) << s.name;
        EXPECT_LE(w + 2 * sim::PanelLayout::kBorderRoom, s.w) << s.name;
        EXPECT_EQ(zoom == 1.0, s.full) << s.name << ": " << zoom;
        // As large as fits: a pixel more on the binding side would not.
        if (!s.full) {
            EXPECT_TRUE(h + sim::PanelLayout::kTitleRoom + sim::PanelLayout::kBorderRoom >= s.h - 1 ||
                        w + 2 * sim::PanelLayout::kBorderRoom >= s.w - 1)
                << s.name << ": " << w << " x " << h;
        }
    }
    // A screen too small for any sensible picture still gets one.
    EXPECT_EQ(layout.zoomToFit(320, 200), sim::PanelLayout::kMinZoom);
}

TEST(PanelFont, GlyphPixelsFollowTheBitmap) {
    // "1": 0x04,0x0C,0x04,0x04,0x04,0x04,0x0E -> ten lit pixels.
    auto px = sim::PanelFont::pixels("1", 10, 20, 2);
    ASSERT_EQ(px.size(), 10u);
    EXPECT_EQ(px[0].x, 10 + 2 * 2);
    EXPECT_EQ(px[0].y, 20);
    EXPECT_EQ(px[0].w, 2);
    EXPECT_EQ(sim::PanelFont::width("AB", 1), 11);
    EXPECT_EQ(sim::PanelFont::glyph('q'), sim::PanelFont::glyph('Q'));
    EXPECT_EQ(sim::PanelFont::glyph('#'), nullptr);
}

// A target with the board and a control socket, in virtual time; the test
// thread drew the test picture into it as a program would.
class PanelOnTarget : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
            ::setenv("SDL_VIDEODRIVER", "dummy", 0);
        }
        // Reading pixels back is defined for the software renderer after presenting.
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        root = testsupport::makeScratchDir("moxpanel");
        sim::TargetConfig cfg;
        cfg.socketPath = root + "/target.sock";
        cfg.controlPath = root + "/target.ctl";
        cfg.resourcePassword = password;
        cfg.echoConsole = false;
        cfg.allowIdle = true;
        cfg.virtualTime = true;
        server = std::make_unique<sim::TargetServer>(cfg);
        ASSERT_TRUE(server->open());
        board = sim::Board::install(*server);
        server->start();
        kernel_client::setTargetSocket(cfg.socketPath);
        ASSERT_EQ(paneltest::TestFrame::write(password), Success);
        panel = std::make_unique<sim::FrontPanel>(root);
        // At its full size whatever the screen: these cases look at the
        // picture pixel by pixel (fitting the screen is tested below).
        if (panel->open(1.0) != 0) GTEST_SKIP() << "no window: " << SDL_GetError();
    }
    void TearDown() override {
        panel.reset();
        kernel_client::disconnect();
        if (server) {
            server->stop();
            server->join();
        }
        std::filesystem::remove_all(root);
    }
    std::string keysDown() {
        std::string answer;
        sim::ControlClient(root).command({"board"}, &answer);
        auto at = answer.find("keys down:");
        return at == std::string::npos ? "?" : answer.substr(at + 10, answer.find('\n', at) - at - 10);
    }
    std::vector<uint8_t> window() {
        std::vector<uint8_t> px(static_cast<size_t>(panel->layout().width()) * panel->layout().height() * 3);
        EXPECT_EQ(SDL_RenderReadPixels(panel->renderer(), nullptr, SDL_PIXELFORMAT_RGB24, px.data(),
                                       panel->layout().width() * 3),
                  0);
        return px;
    }
    static SDL_Event keyEvent(Uint32 type, SDL_Keycode code, Uint8 repeat = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = code;
        e.key.repeat = repeat;
        return e;
    }
    SDL_Event mouseEvent(Uint32 type, const std::string& key) {
        const auto& r = panel->layout().button(key)->rect;
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = r.x + r.w / 2;
        e.button.y = r.y + r.h / 2;
        return e;
    }
    std::string password = "pw-for-this-test-only";
    std::string root;
    std::unique_ptr<sim::TargetServer> server;
    std::shared_ptr<sim::Board> board;
    std::unique_ptr<sim::FrontPanel> panel;
};

TEST_F(PanelOnTarget, ShowsTheDrawnFrameAtTwiceItsSize) {
    ASSERT_EQ(panel->refresh(), 0);
    panel->draw();
    auto px = window();
    auto frame = board->displayedFrame();
    auto pal = board->palette();
    ASSERT_EQ(frame, paneltest::TestFrame::pixels());
    const auto& d = panel->layout().display();
    int W = panel->layout().width();
    int mismatches = 0;
    for (int y = 0; y < d.h; ++y) {
        for (int x = 0; x < d.w; ++x) {
            size_t at = (static_cast<size_t>(d.y + y) * W + d.x + x) * 3;
            int index = frame[(y / 2) * 320 + x / 2];
            for (int c = 0; c < 3; ++c) mismatches += px[at + c] != pal[index * 3 + c];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(PanelOnTarget, TypingAndClickingPressAndReleaseMatrixKeys) {
    EXPECT_EQ(keysDown(), "");
    ASSERT_TRUE(panel->handle(keyEvent(SDL_KEYDOWN, SDLK_RETURN)));
    EXPECT_EQ(keysDown(), " enter");
    // A held key is drawn differently.
    const auto& er = panel->layout().button("enter")->rect;
    size_t corner = (static_cast<size_t>(er.y + 2) * panel->layout().width() + er.x + 2) * 3;
    panel->draw();
    auto downPx = window();
    // Auto-repeat does not count as another holder; the mouse does.
    panel->handle(keyEvent(SDL_KEYDOWN, SDLK_RETURN, 1));
    panel->handle(mouseEvent(SDL_MOUSEBUTTONDOWN, "enter"));
    panel->handle(keyEvent(SDL_KEYUP, SDLK_RETURN));
    EXPECT_EQ(keysDown(), " enter");
    panel->handle(mouseEvent(SDL_MOUSEBUTTONUP, "enter"));
    EXPECT_EQ(keysDown(), "");
    panel->draw();
    auto upPx = window();
    EXPECT_NE(std::vector<uint8_t>(downPx.begin() + corner, downPx.begin() + corner + 3),
              std::vector<uint8_t>(upPx.begin() + corner, upPx.begin() + corner + 3));

    // F9 is the TEST key, outside the matrix; a soft key by clicking it.
    panel->handle(keyEvent(SDL_KEYDOWN, SDLK_F9));
    panel->handle(mouseEvent(SDL_MOUSEBUTTONDOWN, "f3"));
    EXPECT_EQ(keysDown(), " test f3");
    EXPECT_EQ(panel->held(), (std::set<std::string>{"f3", "test"}));
    // Losing the focus loses the key-ups: everything is let go.
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    panel->handle(focus);
    EXPECT_EQ(keysDown(), "");
    // A key up after that releases nothing twice.
    panel->handle(keyEvent(SDL_KEYUP, SDLK_F9));
    panel->handle(mouseEvent(SDL_MOUSEBUTTONUP, "f3"));
    EXPECT_EQ(keysDown(), "");
    // Keys the instrument lacks do nothing.
    panel->handle(keyEvent(SDL_KEYDOWN, SDLK_F6));
    EXPECT_TRUE(panel->held().empty());
}

TEST_F(PanelOnTarget, ClosingReleasesHeldKeysAndAStoppedTargetEndsThePanel) {
    panel->handle(keyEvent(SDL_KEYDOWN, SDLK_LEFT));
    EXPECT_EQ(keysDown(), " left");
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(panel->handle(quit));
    EXPECT_EQ(keysDown(), "");

    panel->handle(keyEvent(SDL_KEYDOWN, SDLK_a));
    kernel_client::disconnect();
    server->stop();
    server->join();
    server.reset();
    EXPECT_EQ(panel->refresh(), 1);
    EXPECT_TRUE(panel->targetGone());
    EXPECT_FALSE(panel->handle(keyEvent(SDL_KEYUP, SDLK_a)));
    EXPECT_EQ(panel->run(), 1);  // returns at once
}

TEST_F(PanelOnTarget, AFrameIsSentAgainOnlyWhenItChanged) {
    sim::ControlClient control(root);
    auto frame = [&](const std::vector<std::string>& words, std::string* answer) {
        return control.command(words, answer);
    };
    std::string answer;
    ASSERT_EQ(frame({"board-frame"}, &answer), 0);
    sim::FrameImage shown;
    ASSERT_EQ(shown.decode(answer), 0);
    const std::string digest = shown.digest();
    EXPECT_EQ(digest, sim::FrameImage::digest(board->palette(), board->displayedFrame()));
    EXPECT_EQ(digest.size(), 16u);

    ASSERT_EQ(frame({"board-frame", digest}, &answer), 0);
    EXPECT_TRUE(sim::FrameImage::isUnchanged(answer));
    EXPECT_LT(answer.size(), 32u);
    ASSERT_EQ(frame({"board-frame", "0123456789abcdef"}, &answer), 0);
    EXPECT_EQ(answer.size(), 17u + 768u + 320u * 240u);
    EXPECT_NE(frame({"board-frame", digest, "more"}, &answer), 0);

    // The panel's polls: the whole frame once, then nothing while it stays.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(panel->refresh(), 0);
    EXPECT_EQ(panel->polls(), 3);
    EXPECT_EQ(panel->framesReceived(), 1);

    // A pixel or a palette entry changed: the frame comes again, and shows it.
    struct Change {
        const char* what;
        std::function<void()> make;
        int x, y;
        uint8_t r, g, b;
    };
    const Change changes[] = {
        {"a pixel", [] { paneltest::TestFrame::setPixel(5, 200, 2); }, 5, 200, 255, 0, 0},
        {"a palette entry", [] { ASSERT_EQ(paneltest::TestFrame::setPaletteEntry(2, 31u << 10), Success); }, 5, 200, 0,
         0, 255},
    };
    std::string last = digest;
    int received = panel->framesReceived();
    for (const auto& c : changes) {
        c.make();
        ASSERT_EQ(frame({"board-frame", last}, &answer), 0) << c.what;
        sim::FrameImage now;
        ASSERT_EQ(now.decode(answer), 0) << c.what;
        EXPECT_NE(now.digest(), last) << c.what;
        last = now.digest();

        ASSERT_EQ(panel->refresh(), 0);
        ASSERT_EQ(panel->refresh(), 0);
        EXPECT_EQ(panel->framesReceived(), ++received) << c.what;
        const auto& rgb = panel->frameRgb();
        size_t at = (static_cast<size_t>(c.y) * 320 + c.x) * 3;
        EXPECT_EQ(rgb[at], c.r) << c.what;
        EXPECT_EQ(rgb[at + 1], c.g) << c.what;
        EXPECT_EQ(rgb[at + 2], c.b) << c.what;
    }
}

// The panel on SDL's display-less driver, whatever display there is.
class HeadlessPanel : public PanelOnTarget {
protected:
    void SetUp() override {
        const char* was = std::getenv("SDL_VIDEODRIVER");
        hadDriver = was != nullptr;
        if (hadDriver) driver = was;
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        PanelOnTarget::SetUp();
    }
    void TearDown() override {
        PanelOnTarget::TearDown();
        if (hadDriver)
            ::setenv("SDL_VIDEODRIVER", driver.c_str(), 1);
        else
            ::unsetenv("SDL_VIDEODRIVER");
    }
    bool hadDriver = false;
    std::string driver;
};

TEST_F(HeadlessPanel, SleepsFromOnePollToTheNext) {
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "dummy");
    kernel_client::disconnect();
    // The target goes once the panel has polled a few times; the panel's
    // loop runs here, on the thread that opened its window.
    constexpr int kPolls = 5;
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    std::thread stopper([this] {
        while (panel->polls() < kPolls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server->stop();
        server->join();
        server.reset();  // its sockets close: a poll under way ends
    });
    EXPECT_EQ(panel->run(50), 1);
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    stopper.join();
    EXPECT_GE(panel->polls(), kPolls);
    EXPECT_EQ(panel->framesReceived(), 1);
    // A few sleeps per poll (the one to the next poll, the control socket's
    // answer); SDL's own wait would have slept a millisecond at a time, some
    // fifty times a poll.
    long sleeps = after.ru_nvcsw - before.ru_nvcsw;
    EXPECT_LE(sleeps, 10L * panel->polls()) << panel->polls() << " polls";
}

TEST_F(HeadlessPanel, OpensAtASizeThatFitsItsScreen) {
    panel.reset();
    panel = std::make_unique<sim::FrontPanel>(root);
    ASSERT_EQ(panel->open(), 0) << SDL_GetError();
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(panel->window(), &x, &y);
    SDL_GetWindowSize(panel->window(), &w, &h);
    EXPECT_LT(panel->zoom(), 1.0) << "the display-less screen is " << usable.w << " x " << usable.h;
    EXPECT_GE(x, usable.x);
    EXPECT_GE(y, usable.y + sim::PanelLayout::kTitleRoom);
    EXPECT_LE(x + w, usable.x + usable.w);
    EXPECT_LE(y + h, usable.y + usable.h);
}

// A virtual X server with one screen of a laptop's size, started for the
// case: DISPLAY and SDL's video driver point at it while it lives.
class VirtualScreen {
public:
    VirtualScreen(int width, int height, const std::string& logPath) {
        std::string xvfb;
        for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
            if (::access((std::string(dir) + "/Xvfb").c_str(), X_OK) == 0) xvfb = std::string(dir) + "/Xvfb";
        }
        if (xvfb.empty()) return;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The server writes its display's number on descriptor 9 once it takes clients.
        posix_spawn_file_actions_adddup2(&fa, ready[1], 9);
        posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // -noreset: the server would start afresh when its last client goes, and refuse the next for a moment.
        const char* argv[] = {"Xvfb",         "-displayfd", "9",   "-screen",  "0",
                              screen.c_str(), "-nolisten",  "tcp", "-noreset", nullptr};
        const int rc = ::posix_spawn(&pid_, xvfb.c_str(), &fa, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(ready[1]);
        if (rc != 0) {
            pid_ = -1;
            ::close(ready[0]);
            return;
        }
        std::string number;
        // The host's X server starting, not the target: up to half a minute on a busy host.
        for (int waited = 0; waited < 30000 && number.find('\n') == std::string::npos; waited += 100) {
            pollfd p{ready[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[16];
                const ssize_t n = ::read(ready[0], buf, sizeof buf);
                if (n <= 0) break;
                number.append(buf, static_cast<size_t>(n));
            }
        }
        ::close(ready[0]);
        if (number.find('\n') == std::string::npos) return;
        display_ = ":" + number.substr(0, number.find('\n'));
        for (const char* name : {"DISPLAY", "SDL_VIDEODRIVER", "WAYLAND_DISPLAY"}) {
            const char* was = std::getenv(name);
            saved_.push_back({name, was != nullptr, was != nullptr ? was : ""});
        }
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }
    ~VirtualScreen() {
        for (const Saved& s : saved_) {
            if (s.set)
                ::setenv(s.name, s.value.c_str(), 1);
            else
                ::unsetenv(s.name);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
    bool up() const { return !display_.empty(); }

private:
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    pid_t pid_ = -1;
    std::string display_;
    std::vector<Saved> saved_;
};

// The panel on a laptop's screen: it opens whole, the display at the scale
// the screen's height allows; resized, the picture follows the window, and
// a click lands on the key drawn under it.
class PanelOnLaptop : public PanelOnTarget {
protected:
    void SetUp() override {
        ignoreAllocationsFromHere();
        scratch = testsupport::makeScratchDir("moxpanelx");
        screen = std::make_unique<VirtualScreen>(1366, 768, scratch + "/xvfb.log");
        if (!screen->up()) GTEST_SKIP() << "no Xvfb (scripts/install-deps --tests brings it)";
        PanelOnTarget::SetUp();
    }
    void TearDown() override {
        if (!root.empty()) PanelOnTarget::TearDown();
        screen.reset();
        std::filesystem::remove_all(scratch);
        countAllocationsAgain();
    }
    // Whatever size the window has now: the picture's pixel under a point of
    // the layout (the panel's own coordinates).
    std::array<uint8_t, 3> shownAt(int lx, int ly) {
        int ow = 0, oh = 0;
        EXPECT_EQ(SDL_GetRendererOutputSize(panel->renderer(), &ow, &oh), 0);
        std::vector<uint8_t> px(static_cast<size_t>(ow) * oh * 3);
        SDL_Rect all{0, 0, ow, oh};
        EXPECT_EQ(SDL_RenderReadPixels(panel->renderer(), &all, SDL_PIXELFORMAT_RGB24, px.data(), ow * 3), 0);
        SDL_Rect view{};
        float sx = 1, sy = 1;
        SDL_RenderGetViewport(panel->renderer(), &view);
        SDL_RenderGetScale(panel->renderer(), &sx, &sy);
        const int x = static_cast<int>((view.x + lx + 0.5f) * sx), y = static_cast<int>((view.y + ly + 0.5f) * sy);
        if (x < 0 || y < 0 || x >= ow || y >= oh) return {0, 0, 0};
        const size_t at = (static_cast<size_t>(y) * ow + x) * 3;
        return {px[at], px[at + 1], px[at + 2]};
    }
    // Every colour bar of the test picture, at the middle of the bar.
    void expectColourBars(const std::string& when) {
        ASSERT_EQ(panel->refresh(), 0);
        panel->draw();
        const auto pal = board->palette();
        const auto frame = paneltest::TestFrame::pixels();
        const auto& d = panel->layout().display();
        for (int bar = 0; bar < 8; ++bar) {
            const int fx = 20 + 40 * bar, fy = 60;
            const int index = frame[static_cast<size_t>(fy) * 320 + fx];
            const auto got = shownAt(d.x + fx * 2 + 1, d.y + fy * 2 + 1);
            EXPECT_EQ(got, (std::array<uint8_t, 3>{pal[index * 3], pal[index * 3 + 1], pal[index * 3 + 2]}))
                << when << ": bar " << bar;
        }
    }
    // A mouse button as the window system gives it, at a point of the window.
    void click(Uint32 type, int wx, int wy) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(panel->window());
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = wx;
        e.button.y = wy;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        SDL_Event got{};
        while (SDL_PollEvent(&got) != 0) {
            if (got.type == type) panel->handle(got);
        }
    }
    // Where a button's middle is in the window now.
    SDL_Point onWindow(const std::string& key) {
        const auto& r = panel->layout().button(key)->rect;
        SDL_Rect view{};
        float sx = 1, sy = 1;
        SDL_RenderGetViewport(panel->renderer(), &view);
        SDL_RenderGetScale(panel->renderer(), &sx, &sy);
        return {static_cast<int>((view.x + r.x + r.w / 2) * sx), static_cast<int>((view.y + r.y + r.h / 2) * sy)};
    }
    std::string scratch;
    std::unique_ptr<VirtualScreen> screen;
};

TEST_F(PanelOnLaptop, OpensWholeAndScalesItsPictureAndClicksWithItsWindow) {
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    // The fixture's panel opened at full size; this one as moxpanel opens it.
    panel.reset();
    panel = std::make_unique<sim::FrontPanel>(root);
    ASSERT_EQ(panel->open(), 0) << SDL_GetError();
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
    ASSERT_EQ(bounds.w, 1366);
    ASSERT_EQ(bounds.h, 768);
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(panel->window(), &x, &y);
    SDL_GetWindowSize(panel->window(), &w, &h);
    // Whole on the screen, room for a title bar above it; the display at
    // the scale the height allows, below twice its size.
    EXPECT_GE(x, 0);
    EXPECT_GE(y, sim::PanelLayout::kTitleRoom);
    EXPECT_LE(x + w, bounds.w);
    EXPECT_LE(y + h, bounds.h);
    EXPECT_EQ(h, static_cast<int>(panel->layout().height() * panel->zoom() + 0.5));
    EXPECT_GT(2 * panel->zoom(), 1.5);
    EXPECT_LT(2 * panel->zoom(), 2.0);
    EXPECT_TRUE(SDL_GetWindowFlags(panel->window()) & SDL_WINDOW_RESIZABLE);
    expectColourBars("as opened");
    SDL_Point f1 = onWindow("f1");
    click(SDL_MOUSEBUTTONDOWN, f1.x, f1.y);
    EXPECT_EQ(keysDown(), " f1");
    click(SDL_MOUSEBUTTONUP, f1.x, f1.y);
    EXPECT_EQ(keysDown(), "");

    // Made smaller by hand: the picture and the keys follow.
    const int smallW = panel->layout().width() / 2, smallH = panel->layout().height() / 2;
    SDL_SetWindowSize(panel->window(), smallW, smallH);
    int ow = 0, oh = 0;
    // The X server's answer to the resize, on the host's time.
    for (int waited = 0; waited < 10000 && (ow != smallW || oh != smallH); waited += 20) {
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) panel->handle(e);
        SDL_GetRendererOutputSize(panel->renderer(), &ow, &oh);
        if (ow != smallW || oh != smallH) SDL_Delay(20);
    }
    ASSERT_EQ(ow, smallW);
    ASSERT_EQ(oh, smallH);
    expectColourBars("at half the size");
    const SDL_Point enter = onWindow("enter");
    EXPECT_LT(enter.x, smallW);
    EXPECT_LT(enter.y, smallH);
    click(SDL_MOUSEBUTTONDOWN, enter.x, enter.y);
    EXPECT_EQ(keysDown(), " enter");
    click(SDL_MOUSEBUTTONUP, enter.x, enter.y);
    EXPECT_EQ(keysDown(), "");
}

// Drawn in software (as the cases draw, and as moxpanel falls back to on a
// virtual X server), the panel keeps OpenGL out of its process: SDL put the
// software renderer's picture through a GL texture, which loaded the GL
// driver, its compiler and a thread per processor into the panel, and their
// per-thread storage made the sanitizers' leak check at exit crash now and
// then ("Tracer caught signal 11") after every case had passed.
TEST_F(PanelOnLaptop, DrawnInSoftwareLoadsNoOpenGl) {
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    SDL_RendererInfo info{};
    ASSERT_EQ(SDL_GetRendererInfo(panel->renderer(), &info), 0);
    ASSERT_STREQ(info.name, "software");
    expectColourBars("drawn");
    std::ifstream maps("/proc/self/maps");
    std::string line, gl;
    while (std::getline(maps, line)) {
        if (line.find("libGLX_mesa") != std::string::npos || line.find("/dri/") != std::string::npos ||
            line.find("libGL.so") != std::string::npos)
            gl += line + "\n";
    }
    EXPECT_EQ(gl, "");
}

}  // namespace
