// The console routines under the shell's interactive loop: a line editor for
// a VT100 terminal, the command history with '!' recall, the splitter that
// turns an edited line into words, and the console's line reader for the
// shell framework's loop.
//
// The editor reads its descriptor (standard input by default) one byte at a
// time and, with echo on, draws on its output descriptor: the prompt starts
// at column 0 and the line wraps at the terminal width.
#pragma once

#include <memory>

#include "platform/shellfw/Shell.h"

namespace moxshell {

struct CommandHistory {
    char** entries = nullptr;  // ring of `capacity` lines, slot count % capacity next
    int capacity = 0;
    long count = 0;         // lines ever added; the newest has number count
    char* saved = nullptr;  // the line being typed while browsing
    long browse = 0;        // number - 1 of the line shown while browsing (count: none)
};

struct LineEditor {
    char* buffer = nullptr;
    int length = 0;
    int capacity = 0;  // the line holds at most capacity - 1 characters
    int cursor = 0;
    int wordCount = 0;
    char** words = nullptr;  // of the last split, ended by a null pointer
    int inFd = 0;
    int outFd = 1;
};

// 0; 1 when the buffer cannot be allocated; 142 for a null editor. Selects
// the 80-column mode (prints ESC "[?3l").
int initLineEditor(LineEditor* editor, int capacity);
int freeLineEditor(LineEditor* editor);
// Selects the 132-column (ESC "[?3h") or the 80-column mode.
int setWideTerminal(LineEditor* editor, bool wide);
int terminalWidth();
// The prompt the editor redraws (Ctrl-L) and the column the line starts at.
void setEditorPrompt(const char* prompt);
int editorPromptLength();

// Reads until a line is complete: 0 with the line in the buffer, 48 at the
// end of the input, 142 for a null editor.
int readEditedLine(LineEditor* editor, CommandHistory* history, int echo);

// Splits the buffer in place into at most maxWords words: 0; 1 when the
// line ends inside double quotes or right after a backslash; 2 when it holds
// more than maxWords words (nothing is stored past the word array); 142 for
// a null editor.
int splitCommandLine(LineEditor* editor, int maxWords);

int initCommandHistory(CommandHistory* history, int capacity);
int freeCommandHistory(CommandHistory* history);
int addHistoryLine(CommandHistory* history, const char* text);
// "%5d  %s\n" for each stored line, oldest first, on standard output.
int printCommandHistory(CommandHistory* history);
// The stored line a '!' recall names (the text after the '!'), or null:
// "" the newest, a number the line of that number, other text the newest
// line beginning with it.
const char* findHistoryLine(const CommandHistory* history, const char* text);

// The console's line reader for the shell framework's loop: an editor of
// the loop's capacity and a history of its size over the given descriptors.
std::unique_ptr<shellfw::LineInput> openConsoleLineInput(int inFd = 0, int outFd = 1);

}  // namespace moxshell
