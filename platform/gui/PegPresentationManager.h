// The root of the screen: holds the top-level windows, owns the input focus,
// draws areas of the screen and runs the message loop.
#pragma once

#include "platform/gui/PegWindow.h"

class PegPresentationManager : public PegWindow {
public:
    explicit PegPresentationManager(const PegRect& rect);
    ~PegPresentationManager() override;

    int Message(const PegMessage& msg) override;
    void Draw() override;

    // Top-level windows. Adding one that accepts the focus gives it the focus.
    void Add(PegThing* what, bool draw = true) override;
    // Places `what` in the middle of the screen (keeping its size).
    void Center(PegThing* what);
    // Takes `what` out of its parent and deletes it with its children.
    void Destroy(PegThing* what);
    // Deletes `what` from the message loop (safe from inside its own handler).
    void DestroyLater(PegThing* what);

    // Input focus. A thing that keeps the focus on a child passes it on to
    // that child (the last one that had it, else the first that accepts it).
    // Things leaving the focus path get PM_NONCURRENT, things entering it PM_CURRENT.
    void SetFocus(PegThing* what);
    PegThing* GetCurrentThing() const { return mpFocus; }
    // The topmost window (first child).
    PegThing* TopWindow() const { return First(); }

    // Draws everything that overlaps `area`, back to front, clipped to it.
    void DrawArea(const PegRect& area);
    const PegRect& DrawingArea() const { return mDrawArea; }

    // Message loop on the calling task: until PM_EXIT. Returns 0. It waits
    // for messages without the kit lock and dispatches each under it, so a
    // task that changes things under the lock never meets a handler halfway.
    int Execute();
    // Handles one message under the kit lock; false for PM_EXIT.
    bool Dispatch(const PegMessage& msg);
    // True on the task that is inside Dispatch now (a thing dropped there
    // whose handler may still be running goes through DestroyLater).
    bool IsDispatching() const;
    // Handles what is queued now without waiting; returns how many.
    int DispatchPending();

    // Bookkeeping of PegThing.
    void ThingRemoved(PegThing* what, PegThing* parent);
    void ThingDestroyed(PegThing* what);

private:
    void broadcast(PegThing* root, const PegMessage& msg);

    PegThing* mpFocus = nullptr;
    PegRect mDrawArea;
    int miDispatchDepth = 0;  // guarded by the kit lock
};
