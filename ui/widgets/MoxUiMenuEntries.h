// A menu description as the program's windows write it, copied into the GUI
// kit's form. The program ends a list with text id -1 (the kit's own end mark
// is taken too); the copy ends each list with the kit's mark. The copy stops
// at kMaxEntries entries a list and kMaxDepth levels of submenus, so a
// submenu that leads back to one of its own menus ends there instead of
// being built for ever.
#pragma once

#include <vector>

#include "platform/gui/PegMenuDescription.h"

class MoxUiMenuEntries {
public:
    static constexpr int kEnd = -1;
    static constexpr int kMaxEntries = 32;
    // The top level and three levels of submenus below it.
    static constexpr int kMaxDepth = 4;

    // A null description gives no entries.
    explicit MoxUiMenuEntries(const PegMenuDescription* description);
    MoxUiMenuEntries(const MoxUiMenuEntries&) = delete;
    MoxUiMenuEntries& operator=(const MoxUiMenuEntries&) = delete;

    // The copy of the top level (null for a null description) and the number
    // of its entries.
    const PegMenuDescription* entries() const { return top_; }
    int entryCount() const { return topCount_; }

    static bool isEnd(const PegMenuDescription& entry) {
        return entry.iTextId == kEnd || entry.iTextId == PEG_MENU_END;
    }

private:
    const PegMenuDescription* copy(const PegMenuDescription* list, int depth, int* count);

    // Each list's entries stay where they are when more lists are added.
    std::vector<std::vector<PegMenuDescription>> lists_;
    const PegMenuDescription* top_ = nullptr;
    int topCount_ = 0;
};
