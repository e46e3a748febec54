/*
 * Records texts that don't fit their box when drawn. CheckLine compares the inked pixels of one
 * line with the box, and LinesCut notes lines that were left out altogether. Neither looks at
 * sEnabled, so that test is up to the caller. The records are shared under one lock, while the
 * counter of checked lines is atomic.
 */
#include "platform/gui/PegClipCount.h"

#include <mutex>

#include "platform/gui/PegFontTable.h"
#include "platform/gui/PegThing.h"

std::atomic<bool> PegClipCount::sEnabled{false};

namespace {
// Held only to copy a record in or out: never across a kernel call.
std::mutex recordsLock;
std::vector<PegClippedText> records;
std::atomic<int> looked{0};

void add(PegClippedText record) {
    std::lock_guard<std::mutex> g(recordsLock);
    records.push_back(std::move(record));
}

// A negative count copies up to the terminating zero; otherwise copying ends at the count or the
// zero, whichever comes first. Null gives an empty string.
std::u16string copy(const PEGCHAR* text, int count = -1) {
    std::u16string out;
    for (int i = 0; text != nullptr && (count < 0 || i < count) && text[i] != 0; ++i) out += text[i];
    return out;
}

// Compares pointers, not contents: the id is given only if the widget is drawing its own text,
// otherwise -1.
int ownTextId(const PegThing* widget, const PEGCHAR* text) {
    return widget != nullptr && widget->TextId() >= 0 && widget->GetText() == text ? widget->TextId() : -1;
}
}  // namespace

void PegClipCount::Enable(bool on) {
    Reset();
    sEnabled.store(on, std::memory_order_relaxed);
}

void PegClipCount::Reset() {
    std::lock_guard<std::mutex> g(recordsLock);
    records.clear();
    looked = 0;
}

int PegClipCount::Looked() {
    return looked;
}

int PegClipCount::Count() {
    std::lock_guard<std::mutex> g(recordsLock);
    return static_cast<int>(records.size());
}

std::vector<PegClippedText> PegClipCount::Records() {
    std::lock_guard<std::mutex> g(recordsLock);
    // Returns a copy, so the caller can walk through it without the lock.
    return records;
}

void PegClipCount::CheckLine(const PegThing* widget, const PEGCHAR* text, const PEGCHAR* line, int count,
                             PegPoint where, const PegFont* font, const PegRect& box) {
    ++looked;
    PegRect ink = PegFontTable::InkBounds(line, font, count);
    if (ink.IsEmpty()) return;
    // The bounds are relative to the line's origin and must be moved to the drawing position
    // before they are compared with the box.
    ink.Shift(where.x, where.y);
    if (box.Contains(ink)) return;
    PegClippedText r;
    r.textId = ownTextId(widget, text);
    r.text = copy(text);
    r.line = copy(line, count);
    r.widget = widget;
    r.widgetType = widget != nullptr ? widget->Type() : 0;
    r.box = box;
    r.ink = ink;
    add(std::move(r));
}

void PegClipCount::LinesCut(const PegThing* widget, const PEGCHAR* text, int hiddenLines, const PegFont* font,
                            const PegRect& box) {
    if (hiddenLines <= 0) return;
    PegClippedText r;
    r.textId = ownTextId(widget, text);
    r.text = copy(text);
    r.widget = widget;
    r.widgetType = widget != nullptr ? widget->Type() : 0;
    r.box = box;
    const int h = font != nullptr ? font->uHeight : 0;
    // Hidden lines have no ink to measure, so a band below the box stands in: 2 lines of height 16
    // under a bottom of 99 give rows 100 to 131.
    r.ink = PegRect(box.wLeft, box.wBottom + 1, box.wRight, box.wBottom + hiddenLines * h);
    add(std::move(r));
}
