/*
 * Copies a menu description depth first: a submenu's copy is stored in lists_ before the list that
 * points to it. The pointers handed out lead into lists_ and are good only while this object
 * lives.
 */
#include "ui/widgets/MoxUiMenuEntries.h"

MoxUiMenuEntries::MoxUiMenuEntries(const PegMenuDescription* description) {
    top_ = copy(description, 1, &topCount_);
}

const PegMenuDescription* MoxUiMenuEntries::copy(const PegMenuDescription* list, int depth, int* count) {
    *count = 0;
    if (list == nullptr) return nullptr;
    std::vector<PegMenuDescription> entries;
    for (int i = 0; i < kMaxEntries && !isEnd(list[i]); ++i) {
        PegMenuDescription e = list[i];
        int subCount = 0;
        // Below the last level an entry keeps its place but opens nothing.
        e.pSubMenu = depth < kMaxDepth ? copy(e.pSubMenu, depth + 1, &subCount) : nullptr;
        if (e.pSubMenu != nullptr && subCount == 0) e.pSubMenu = nullptr;
        entries.push_back(e);
    }
    *count = static_cast<int>(entries.size());
    entries.push_back(PegMenuDescription{PEG_MENU_END, 0, 0, nullptr});
    // Moving hands over the vector's buffer, so pointers already taken stay good when lists_
    // grows.
    lists_.push_back(std::move(entries));
    return lists_.back().data();
}
