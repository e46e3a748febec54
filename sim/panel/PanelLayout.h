// Where things sit in the front-panel window: the display at twice its size,
// the soft keys beside it, the control keys and the keyboard below. Every key
// of the matrix and the TEST key has one button. These are the window's own
// coordinates; the window shows them scaled to its size (zoomToFit chooses
// the size a window opens at, so that it fits a small screen whole).
#pragma once

#include <string>
#include <vector>

namespace sim {

struct PanelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool overlaps(const PanelRect& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

struct PanelButton {
    std::string key;    // name of the instrument key (KeyMap.h)
    std::string label;  // text drawn on it (PanelFont's characters)
    PanelRect rect;
    bool accent = false;  // drawn in the TEST key's colour
};

class PanelLayout {
public:
    static constexpr int kScale = 2;

    PanelLayout();
    int width() const { return width_; }
    int height() const { return height_; }
    const PanelRect& display() const { return display_; }
    const std::vector<PanelButton>& buttons() const { return buttons_; }
    // The largest zoom up to 1 at which the window, with room for a window
    // manager's title bar and borders, fits a screen's usable area (w x h
    // pixels); never below kMinZoom.
    static constexpr double kMinZoom = 0.25;
    static constexpr int kTitleRoom = 32, kBorderRoom = 4;
    double zoomToFit(int usableW, int usableH) const;
    // The button under a window point, or nullptr.
    const PanelButton* hit(int x, int y) const;
    const PanelButton* button(const std::string& key) const;

private:
    void add(const std::string& key, const std::string& label, int x, int y, int w, int h, bool accent = false);

    int width_ = 0, height_ = 0;
    PanelRect display_;
    std::vector<PanelButton> buttons_;
};

}  // namespace sim
