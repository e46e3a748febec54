// Where MoxString finds the UI texts of the current language.
#pragma once

// The text of a UI text id, or null when there is none.
const unsigned short* uiTextFor(short textId);
