/*
 * Shows a running target's display in an SDL window and turns mouse and PC keyboard input into key
 * commands for that target. The run() loop polls the frame through the control client, redraws
 * when something has changed, and passes SDL events to handle(). Input from either source goes
 * through press() and release(), which count the holders of a key so that the target sees one
 * press and one release. Two flags tie the parts together: dirty_ asks for a redraw, and gone_
 * records that a command found no target, which ends the loop and stops further key commands. A
 * successful open() has to come before run(), as the window, renderer and texture are made there.
 */
#include "sim/panel/FrontPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/board/FrameImage.h"
#include "sim/panel/PanelFont.h"
#include "sim/panel/PanelKeyboard.h"

namespace sim {

namespace {

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kBackground{38, 42, 50};
constexpr Colour kBezel{12, 12, 14};
constexpr Colour kKey{88, 94, 106};
constexpr Colour kKeyDown{170, 180, 200};
constexpr Colour kTest{176, 36, 36};
constexpr Colour kTestDown{236, 96, 96};
constexpr Colour kLabel{240, 240, 240};

void setColour(SDL_Renderer* r, Colour c) {
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, 255);
}

SDL_Rect toSdl(const PanelRect& p) {
    return SDL_Rect{p.x, p.y, p.w, p.h};
}

}  // namespace

FrontPanel::FrontPanel(std::string root) : client_(std::move(root)) {}

// Held keys are let go first, while the client can still send. The SDL objects then go in the
// reverse order of their creation, and the null checks let this also clean up after an open() that
// failed half way.
FrontPanel::~FrontPanel() {
    releaseAll();
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (sdlUp_) SDL_Quit();
}

int FrontPanel::open(double zoom) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 5;
    sdlUp_ = true;
    // The screen the window opens on (the first; SDL places a new window there).
    SDL_Rect usable{0, 0, 0, 0};
    const bool known = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
    // A zoom above 1 is cut to 1. With 0 the zoom is fitted to the screen, or is 1 when the usable
    // area could not be read.
    zoom_ = zoom > 0 ? std::min(zoom, 1.0) : known ? layout_.zoomToFit(usable.w, usable.h) : 1.0;
    const int w = static_cast<int>(layout_.width() * zoom_ + 0.5);
    const int h = static_cast<int>(layout_.height() * zoom_ + 0.5);
    // Placed below where a title bar goes, so that its top stays on the screen.
    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    if (known) {
        // Centred across the usable area: 1920 wide with a window of 800 gives an offset of 560.
        // The max keeps the left edge on the screen when the window is wider than the area.
        x = usable.x + std::max(0, (usable.w - w) / 2);
        y = usable.y + std::min(PanelLayout::kTitleRoom, std::max(0, usable.h - h));
    }
    window_ = SDL_CreateWindow("moxpanel", x, y, w, h, SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) return 5;
    SDL_SetWindowMinimumSize(window_, static_cast<int>(layout_.width() * PanelLayout::kMinZoom),
                             static_cast<int>(layout_.height() * PanelLayout::kMinZoom));
    // Drawn in software (asked for, or as the fall-back below), the picture
    // goes to the window as it is: SDL would otherwise put it through an
    // OpenGL texture of its own, loading the GL driver, its compiler and its
    // threads into the panel for nothing (and on a virtual X server, a
    // software GL at that).
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (driver != nullptr && SDL_strcasecmp(driver, "software") == 0) drawInSoftware();
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    // Virtual X servers often have no usable GL; the software renderer always works.
    if (renderer_ == nullptr) {
        drawInSoftware();
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_ == nullptr) return 5;
    // Drawing is in the layout's coordinates, whatever the window's size; SDL
    // scales it, and the mouse's positions back.
    SDL_RenderSetLogicalSize(renderer_, layout_.width(), layout_.height());
    // The three bytes per pixel of RGB24 match the layout of rgb_, and streaming access suits a
    // picture that is replaced whole by upload().
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, FrameImage::kWidth,
                                 FrameImage::kHeight);
    if (texture_ == nullptr) return 5;
    chooseScaling();
    // Puts a frame that was fetched before the window existed into the new texture; without one
    // this does nothing.
    upload();
    dirty_ = true;
    return 0;
}

void FrontPanel::drawInSoftware() {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// The size shown is the layout's display scale times the renderer's current scale, so this has to
// run again after each resize. At a display scale of 2, a window at half size shows the frame 1:1
// and stays sharp, while one at 0.75 shows it at 1.5 and is smoothed.
void FrontPanel::chooseScaling() {
    if (renderer_ == nullptr || texture_ == nullptr) return;
    float sx = 1, sy = 1;
    SDL_RenderGetScale(renderer_, &sx, &sy);
    const float shown = PanelLayout::kScale * std::min(sx, sy);
    const bool whole = std::abs(shown - std::round(shown)) < 0.01f;
    SDL_SetTextureScaleMode(texture_, whole ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
}

// Only a result of 1 counts as the target being gone. Other failures, and an unchanged or
// undecodable answer, return 0 and leave the last frame up, so polling goes on.
int FrontPanel::refresh() {
    std::vector<std::string> words{"board-frame"};
    if (!shown_.empty()) words.push_back(shown_);
    std::string message;
    int rc = client_.command(words, &message);
    ++polls_;
    if (rc == 1) {
        gone_ = true;
        return 1;
    }
    if (rc != 0 || FrameImage::isUnchanged(message)) return 0;
    FrameImage image;
    if (image.decode(message) != 0) return 0;  // a target without a board: keep the last frame
    ++frames_;
    shown_ = image.digest();
    auto rgb = image.rgb();
    // A new digest may still come with the same pixels; the upload and the redraw are then saved.
    if (rgb != rgb_) {
        rgb_ = std::move(rgb);
        upload();
        dirty_ = true;
    }
    return 0;
}

void FrontPanel::upload() {
    if (texture_ == nullptr || rgb_.empty()) return;
    // The last argument is the length of a row in bytes: 320 pixels of 3 bytes make 960.
    SDL_UpdateTexture(texture_, nullptr, rgb_.data(), FrameImage::kWidth * 3);
}

void FrontPanel::draw() {
    if (renderer_ == nullptr) return;
    setColour(renderer_, kBackground);
    SDL_RenderClear(renderer_);
    PanelRect d = layout_.display();
    SDL_Rect bezel{d.x - 4, d.y - 4, d.w + 8, d.h + 8};
    setColour(renderer_, kBezel);
    SDL_RenderFillRect(renderer_, &bezel);
    SDL_Rect screen = toSdl(d);
    // Until the first frame arrives the display area keeps the bezel's colour.
    if (!rgb_.empty()) SDL_RenderCopy(renderer_, texture_, nullptr, &screen);

    auto down = held();
    for (const auto& b : layout_.buttons()) {
        bool isDown = down.count(b.key) != 0;
        setColour(renderer_, b.accent ? (isDown ? kTestDown : kTest) : (isDown ? kKeyDown : kKey));
        SDL_Rect r = toSdl(b.rect);
        SDL_RenderFillRect(renderer_, &r);
        // Double size is used only if it leaves 4 pixels free on each side. Four characters take 4
        // x 5 + 3 = 23 columns, 46 pixels at double size, so the key must be at least 54 wide.
        int scale = PanelFont::width(b.label, 2) <= b.rect.w - 8 ? 2 : 1;
        int x = b.rect.x + (b.rect.w - PanelFont::width(b.label, scale)) / 2;
        int y = b.rect.y + (b.rect.h - PanelFont::kGlyphH * scale) / 2;
        std::vector<SDL_Rect> dots;
        for (const auto& p : PanelFont::pixels(b.label, x, y, scale)) dots.push_back(toSdl(p));
        setColour(renderer_, isDown ? kBezel : kLabel);
        SDL_RenderFillRects(renderer_, dots.data(), static_cast<int>(dots.size()));
    }
    SDL_RenderPresent(renderer_);
    dirty_ = false;
}

bool FrontPanel::handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            releaseAll();
            return false;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                releaseAll();
                return false;
            }
            // Key-up events go to whichever window has the focus now.
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) releaseAll();
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) chooseScaling();
            dirty_ = true;
            break;
        case SDL_KEYDOWN: {
            const char* key = PanelKeyboard::keyFor(e.key.keysym.sym);
            // Auto-repeat and a code already down are ignored, so each PC key counts as one holder
            // and its key-up takes away exactly one.
            if (key != nullptr && e.key.repeat == 0 && typed_.count(e.key.keysym.sym) == 0) {
                typed_[e.key.keysym.sym] = key;
                press(key);
            }
            break;
        }
        case SDL_KEYUP: {
            auto it = typed_.find(e.key.keysym.sym);
            if (it != typed_.end()) {
                // Copied because erasing the entry destroys the string it refers to.
                std::string key = it->second;
                typed_.erase(it);
                release(key);
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT && clicked_.empty()) {
                const PanelButton* b = layout_.hit(e.button.x, e.button.y);
                if (b != nullptr) {
                    clicked_ = b->key;
                    press(clicked_);
                }
            }
            break;
        case SDL_MOUSEBUTTONUP:
            // The key released is the one the click began on, even if the pointer has since moved
            // off it.
            if (e.button.button == SDL_BUTTON_LEFT && !clicked_.empty()) {
                std::string key = clicked_;
                clicked_.clear();
                release(key);
            }
            break;
        default:
            break;
    }
    // A key command sent above may have found the target gone, which closes the panel too.
    return !gone_;
}

int FrontPanel::run(int pollMs) {
    // SDL waits for an event by checking every millisecond where the video
    // driver cannot wait itself, as the display-less ones: there nothing but
    // a signal's quit event comes, so the panel sleeps until its next poll.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool headless =
        driver != nullptr && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
    uint64_t next = SDL_GetTicks64();
    bool open = true;
    while (open && !gone_) {
        uint64_t now = SDL_GetTicks64();
        if (now >= next) {
            if (refresh() != 0) break;
            // Counted from this poll and not from the last due time, so a slow answer does not
            // cause a run of catch-up polls. The floor of 10 ms keeps a zero or negative interval
            // from spinning.
            next = now + static_cast<uint64_t>(std::max(pollMs, 10));
        }
        if (dirty_) draw();
        SDL_Event e;
        now = SDL_GetTicks64();
        int wait = static_cast<int>(next > now ? next - now : 0);
        bool got = false;
        if (headless) {
            if (wait > 0) SDL_Delay(static_cast<Uint32>(wait));
            got = SDL_PollEvent(&e) != 0;
        } else {
            got = SDL_WaitEventTimeout(&e, std::max(wait, 1)) != 0;
        }
        if (got) {
            do {
                // handle() stands first so that events queued after a close are still processed;
                // `open` stays false once any of them has cleared it.
                open = handle(e) && open;
            } while (SDL_PollEvent(&e) != 0);
        }
    }
    releaseAll();
    return gone_ ? 1 : 0;
}

// Tries every 100 ms, the first at once: 250 gives three tries, at 0, 100 and 200. The time the
// commands themselves take is not counted.
bool FrontPanel::waitForTarget(int wallMs) {
    for (int waited = 0; waited <= wallMs; waited += 100) {
        if (client_.command({"board"}, nullptr) != 1) {
            gone_ = false;
            // With no digest to name, the next refresh() asks for the whole frame.
            shown_.clear();
            dirty_ = true;
            return true;
        }
        SDL_Event e;
        while (SDL_PollEvent(&e) != 0) {
            if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
                return false;
        }
        SDL_Delay(100);
    }
    return false;
}

// If the mouse and a PC key hold the same key, the count goes 1, 2, 1, 0, and only the first and
// last steps send a command.
int FrontPanel::press(const std::string& key) {
    dirty_ = true;
    return ++holds_[key] == 1 ? sendKey(key, true) : 0;
}

int FrontPanel::release(const std::string& key) {
    auto it = holds_.find(key);
    // A key-up can arrive after releaseAll() has dropped its hold; it is then ignored.
    if (it == holds_.end()) return 0;
    dirty_ = true;
    if (--it->second > 0) return 0;
    holds_.erase(it);
    return sendKey(key, false);
}

void FrontPanel::releaseAll() {
    typed_.clear();
    clicked_.clear();
    // The names are copied before the holds are cleared, as they are needed for the release
    // commands. With the target gone the holds are just forgotten.
    auto keys = held();
    holds_.clear();
    if (gone_) return;
    for (const auto& k : keys) sendKey(k, false);
    dirty_ = true;
}

std::set<std::string> FrontPanel::held() const {
    std::set<std::string> out;
    for (const auto& [k, n] : holds_) out.insert(k);
    return out;
}

int FrontPanel::sendKey(const std::string& key, bool down) {
    if (gone_) return 1;
    std::string answer;
    int rc = client_.command({"key", key, down ? "press" : "release"}, &answer);
    if (rc == 1)
        gone_ = true;
    else if (rc != 0)
        std::fprintf(stderr, "moxpanel: %s", answer.c_str());
    return rc;
}

}  // namespace sim
