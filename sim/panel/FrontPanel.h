// The front-panel window of a running target: the shown frame at twice its
// size, polled over the control socket, and the instrument's keys, pressed
// by clicking them or by typing (PanelKeyboard). The window opens at a size
// that fits the screen it opens on and can be resized; the picture is scaled
// with it (the layout's coordinates are the window's logical ones). A key stays down on the
// target while any mouse button or PC key holds it. Each poll names the
// digest of the frame shown, so a display that stays the same costs a short
// answer; without a display (SDL's dummy driver) the panel sleeps from one
// poll to the next.
//
//   sim::FrontPanel panel(root);
//   if (panel.open() == 0) panel.run();   // until the window closes or the target stops
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/board/ControlClient.h"
#include "sim/panel/PanelLayout.h"

namespace sim {

class FrontPanel {
public:
    explicit FrontPanel(std::string root);
    ~FrontPanel();
    FrontPanel(const FrontPanel&) = delete;
    FrontPanel& operator=(const FrontPanel&) = delete;

    // Opens the window at `zoom` times the layout's size (0 < zoom <= 1),
    // or, with 0, at the largest zoom up to 1 that fits the usable area of
    // the screen (PanelLayout::zoomToFit); 0, or 5 when SDL gives no window
    // (no display).
    int open(double zoom = 0);
    // The zoom the window opened at; the display shows at 2 x zoom.
    double zoom() const { return zoom_; }
    // Fetches the shown frame when it has changed; 0, or 1 when the target has gone.
    int refresh();
    // Draws the display and the keys into the window.
    void draw();
    // One window event; false when the panel is to close.
    bool handle(const SDL_Event& event);
    // Polls a few times a second until the window closes or the target
    // stops; releases every key it holds on the way out. 0, or 1 when the
    // target went away.
    int run(int pollMs = 200);
    // After the target went away: waits up to `wallMs` for a target to
    // answer at the root again (one that restarted), keeping the window
    // alive meanwhile. True when one does (the panel then shows it); false
    // when none came or the window was closed.
    bool waitForTarget(int wallMs);

    // Instrument keys by name (KeyMap.h), counted per holder.
    int press(const std::string& key);
    int release(const std::string& key);
    void releaseAll();
    std::set<std::string> held() const;

    bool targetGone() const { return gone_; }
    const PanelLayout& layout() const { return layout_; }
    SDL_Renderer* renderer() const { return renderer_; }
    SDL_Window* window() const { return window_; }
    // The last frame fetched, 320 x 240 x 3 bytes (empty before the first).
    const std::vector<uint8_t>& frameRgb() const { return rgb_; }
    // Counts, readable from another thread while run() goes on: polls of the
    // frame, whole frames received.
    int polls() const { return polls_; }
    int framesReceived() const { return frames_; }

private:
    int sendKey(const std::string& key, bool down);
    void upload();
    // Nearest-neighbour where the display shows at a whole multiple of its size, else smoothed.
    void chooseScaling();
    // The software renderer's picture goes to the window without OpenGL.
    static void drawInSoftware();

    ControlClient client_;
    PanelLayout layout_;
    bool sdlUp_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::vector<uint8_t> rgb_;
    std::string shown_;  // digest of the frame in rgb_
    std::atomic<int> polls_{0}, frames_{0};
    double zoom_ = 1.0;
    bool dirty_ = true;
    bool gone_ = false;
    std::map<std::string, int> holds_;          // key -> number of holders
    std::map<SDL_Keycode, std::string> typed_;  // PC keys down and what they hold
    std::string clicked_;                       // key held by the mouse
};

}  // namespace sim
