// A notebook: a row of text tabs on top and one client thing per page. The
// notebook owns the page clients: a page's old client is destroyed when it
// gets another, and the clients of dropped pages when the count shrinks.
// Only the current page's client is a child; it is sized to the page area.
// Left and Right select the neighbouring page and send PSF_PAGE_SELECT with
// the page index. Colours: 0 fill, 1 selected tab background, 2 tab text,
// 3 selected tab text.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/PegThing.h"

class PegNotebook : public PegThing {
public:
    PegNotebook(const PegRect& rect, uint16_t style = NS_TOPTABS | NS_TEXTTABS | FF_NONE, int pages = 1);
    ~PegNotebook() override;

    int Message(const PegMessage& msg) override;
    void Draw() override;
    // The band behind the tabs and the page frame.
    void DrawFrame(bool fill = true) override;
    virtual void DrawTabs();
    void Resize(const PegRect& rect) override;
    void InitClient() override;

    int PageCount() const { return static_cast<int>(mPages.size()); }
    void SetPageCount(int count);
    // Gives page `page` its client (the previous one is destroyed).
    void SetPageClient(int page, PegThing* client);
    PegThing* GetPageClient(int page) const;
    // Tab texts: a UI text id (-1 none) or an own copy of a free text.
    void SetTabTextId(int page, int textId);
    void SetTabText(int page, const PEGCHAR* text);
    const PEGCHAR* GetTabText(int page) const;
    void SetTabFont(int font) { miTabFont = font; }
    int GetTabFont() const { return miTabFont; }
    // Recomputes and redraws the tabs after tab texts changed.
    void RebuildTabs();
    void SelectPage(int page);
    int GetCurrentPage() const { return miCurrent; }
    int TabHeight() const;
    PegRect TabRect(int page) const;

protected:
    // Destroys a client the notebook no longer holds (its page got another
    // client or was dropped); it is already out of the notebook's pages.
    // The default takes it out of its parent and deletes it.
    virtual void DestroyClient(PegThing* client);

private:
    struct Page {
        PegThing* client = nullptr;
        int textId = -1;
        bool freeText = false;
        std::u16string text;
    };
    std::vector<Page> mPages;
    int miCurrent = 0;
    int miTabFont = 35;
};
