// Pieces of the ZPL label that tests and the builder share: the text of a
// field as the label writes it.
#pragma once

#include <string>

namespace label {

// The widest company name, label text and user name on the ZPL label, and
// the widest licence number (the asset id's barcode has no width limit).
constexpr int kZplTextWidth = 20;
constexpr int kZplLicenceWidth = 12;

// A field's 7-bit text in its room: with a width W, a shorter text gets
// (W - L) / 2 leading blanks, a longer one is cut to W characters; without
// one (width < 0) the text as it is. An empty text stays empty.
std::string zplFieldText(const std::string& text, int width);

// Whether the field must be written with ^FH: it holds a character that
// starts a ZPL command (^ or ~) or a control character.
bool zplNeedsEscape(const std::string& text);

// The field's data after ^FH: ^, ~, _ and control characters as _XX (two
// upper-case hex digits), everything else as it stands.
std::string zplEscape(const std::string& text);

// The data of the Code 128 field (^BC, subset B, written without ^FH): the
// printer takes '>' there as the start of an invocation code, so '>' is
// written ">0", '^' "><" and '~' ">=" (their codes in subset B); control
// characters are left out, as the raster label's barcode leaves them out.
// The interpretation line under the code then prints the text itself.
std::string zplBarcodeData(const std::string& text);

}  // namespace label
