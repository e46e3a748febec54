// The fields of the CSV export's lines: texts of users and stored records in
// the quoted form (guarded against spreadsheet formulas, quotes doubled; the
// record texts of the head cut, notes and readings whole), fixed texts and
// numbers in quotes, limits as plain six-decimal numbers.
//
//   csv::Line head;                 // the first field has no comma before it
//   head.userText("Kettle \"A\"");  // "Kettle ""A"""
//   head.number(230);               // ,"230"
//   csv::Line tests(true);          // continues a line: a comma first
//   tests.real(0.1);                // ,0.100000
//   tests.empty(3);                 // ,"","",""
//   tests.end();                    // CR LF
#pragma once

#include <cstddef>
#include <string>

namespace csv {

// A record's text (a client's, location's, test group's or asset's) is cut to
// this many bytes (of the text itself, before its quotes are doubled), at a
// character boundary. Notes, the tester's name, the licence and readings are
// written whole.
constexpr std::size_t kTextCut = 127;

// The UTF-8 text cut to at most `limit` bytes without splitting a character.
std::string cutAtCharacter(const std::string& utf8, std::size_t limit);
// Every " written twice.
std::string doubleQuotes(const std::string& text);
// The inside of a quoted field for a record's text: cut to kTextCut bytes,
// an apostrophe before a text that a spreadsheet would take for a formula
// (= + - @, tab, CR; a lone "-", the forms' mark of a row left empty,
// excepted), every " doubled. An empty text stays empty.
std::string quoteCsvText(const std::string& utf8);
// The same, whole: not cut.
std::string quoteWholeText(const std::string& utf8);
// Whether the whole text is a plain finite number ("-0.05", "+1.5e3"):
// digits, signs, point and exponent only, all of it taken by strtod.
bool isPlainNumber(const std::string& text);
// The inside of a quoted field for a reading: as quoteWholeText, except that
// a plain number keeps its sign without an apostrophe ("-0.05" stays a number;
// "-0.05VA" or a stored "=HYPERLINK(...)" is guarded).
std::string quoteReading(const std::string& utf8);

class Line {
public:
    // `continues`: the line already has fields, so the first one added here
    // gets a comma before it too.
    explicit Line(bool continues = false) : first_(!continues) {}

    // A record's text (client, location, test group, asset): quoted, cut.
    void userText(const std::string& utf8);
    // A text of the test result (notes, the tester's name, the licence):
    // quoted and guarded like a record's text, but whole.
    void wholeText(const std::string& utf8);
    // A text the instrument wrote (a measurement, the model), though it may
    // come from a restored database: quoted and guarded like a result's
    // text, except that a plain number such as "-0.05" stays a number.
    void instrumentText(const std::string& utf8);
    // A fixed text (UI texts, units): quoted, quotes doubled, otherwise as it is.
    void text(const std::string& fixed);
    // An integer: quoted.
    void number(long value);
    // A double with six decimals, without quotes.
    void real(double value);
    // `count` empty fields "".
    void empty(int count = 1);
    // A field written exactly as given, without quotes ("" gives nothing
    // between the commas).
    void bare(const std::string& raw);
    // CR LF.
    void end();

    const std::string& str() const { return s_; }
    std::size_t size() const { return s_.size(); }

private:
    void separate();

    std::string s_;
    bool first_;
};

}  // namespace csv
