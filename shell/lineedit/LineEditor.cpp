// The VT100 line editor, the command history and the splitter.
#include "shell/lineedit/LineEditor.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/serialfd/PosixFd.h"

namespace moxshell {

namespace {

constexpr char Esc = 0x1b;

// Terminal state: the width in columns and the prompt the line follows.
int width = 80;
// Shared by the editors of the process, like the width. Its size is added to line positions, so it
// must hold exactly what stands before the line on the terminal, one column per byte.
std::string prompt;

// A short write goes on with the rest and an interrupted one is tried again. Another error, or a
// write of nothing, drops the remainder, so that lost output does not stop the input.
void flush(const LineEditor* e, const std::string& out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = posixfd::write(e->outFd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// A count of 0 must add nothing, since a VT100 takes a parameter of 0 as 1 and would still move. A
// count of 3 with 'C' appends ESC "[3C".
void sequence(std::string& out, int count, char final) {
    if (count <= 0) return;
    char text[16];
    std::snprintf(text, sizeof text, "%c[%d%c", Esc, count, final);
    out += text;
}

// Moves the terminal cursor from line position `from` to `to`.
void moveCursor(std::string& out, int from, int to) {
    // Positions count from the start of the prompt and are split into row and column. With 80
    // columns and a prompt of 10, going from 75 to 5 means from 85 (row 1, column 5) to 15 (row 0,
    // column 15): one up, ten right.
    int a = static_cast<int>(prompt.size()) + from;
    int b = static_cast<int>(prompt.size()) + to;
    int rowA = a / width, colA = a % width, rowB = b / width, colB = b % width;
    if (rowB < rowA) sequence(out, rowA - rowB, 'A');
    if (rowB > rowA) sequence(out, rowB - rowA, 'B');
    if (colB > colA) sequence(out, colB - colA, 'C');
    if (colB < colA) sequence(out, colA - colB, 'D');
}

// Writes the line from position `from` to `to`; the terminal cursor is then
// at `to` (a text ending exactly at the end of a row is followed by CR LF,
// so that the cursor goes on to the next row).
void writeText(std::string& out, const LineEditor* e, int from, int to) {
    if (to <= from) return;
    out.append(e->buffer + from, static_cast<size_t>(to - from));
    // With 80 columns and a prompt of 5, a line of 75 characters fills the row: 80 % 80 is 0. The
    // CR LF puts the terminal at row 1, column 0, where moveCursor takes position 75 to be.
    if ((static_cast<int>(prompt.size()) + to) % width == 0) out += "\r\n";
}

// Erases to the end of the screen, not just of the row, so the further rows of a wrapped line go
// too.
void clearToEnd(std::string& out) {
    out += Esc;
    out += "[0J";
}

// Replaces the whole line by `text` (cut to the capacity); the cursor ends
// at its end.
void replaceLine(std::string& out, LineEditor* e, const char* text, bool echo) {
    if (echo) {
        // Needs the old cursor, so it comes before the line changes; the new text is then drawn
        // from position 0.
        moveCursor(out, e->cursor, 0);
        clearToEnd(out);
    }
    size_t n = std::strlen(text);
    // One byte stays free for the terminating null.
    if (n > static_cast<size_t>(e->capacity - 1)) n = static_cast<size_t>(e->capacity - 1);
    std::memcpy(e->buffer, text, n);
    e->length = static_cast<int>(n);
    e->buffer[e->length] = '\0';
    e->cursor = e->length;
    if (echo) writeText(out, e, 0, e->length);
}

void insertChar(std::string& out, LineEditor* e, char c, bool echo) {
    if (e->length >= e->capacity - 1) return;
    // Opens a gap at the cursor. Typing c into "abd" at position 2 moves the d to index 3, writes
    // "cd", and then brings the terminal back from 4 to 3.
    std::memmove(e->buffer + e->cursor + 1, e->buffer + e->cursor, static_cast<size_t>(e->length - e->cursor));
    e->buffer[e->cursor] = c;
    e->length++;
    if (echo) writeText(out, e, e->cursor, e->length);
    e->cursor++;
    if (echo) moveCursor(out, e->length, e->cursor);
}

void backspace(std::string& out, LineEditor* e, bool echo) {
    if (e->cursor == 0) return;
    // Closes the gap. In "abcd" with the cursor at 2 the b goes: the terminal steps back to 1,
    // "cd" is written, the old d is erased, and the terminal returns from 3 to 1.
    std::memmove(e->buffer + e->cursor - 1, e->buffer + e->cursor, static_cast<size_t>(e->length - e->cursor));
    e->length--;
    e->cursor--;
    if (echo) {
        moveCursor(out, e->cursor + 1, e->cursor);
        writeText(out, e, e->cursor, e->length);
        clearToEnd(out);
        moveCursor(out, e->length, e->cursor);
    }
}

void killToEnd(std::string& out, LineEditor* e, bool echo) {
    e->length = e->cursor;
    if (echo) clearToEnd(out);
}

void moveTo(std::string& out, LineEditor* e, int to, bool echo) {
    if (echo) moveCursor(out, e->cursor, to);
    e->cursor = to;
}

void historyPrevious(std::string& out, LineEditor* e, CommandHistory* h, bool echo) {
    long oldest = h->count > h->capacity ? h->count - h->capacity : 0;
    if (h->browse <= oldest) return;
    // The first step up keeps the typed line; later steps find it saved and do not overwrite it
    // with a recalled one. Without memory the step is not made, so the typed text is not lost.
    if (h->saved == nullptr) {
        e->buffer[e->length] = '\0';
        h->saved = strdup(e->buffer);
        if (h->saved == nullptr) return;
    }
    h->browse--;
    // The buffer gets a copy, so edits to a recalled line leave the history alone and are gone
    // after the next step.
    replaceLine(out, e, h->entries[h->browse % h->capacity], echo);
}

void historyNext(std::string& out, LineEditor* e, CommandHistory* h, bool echo) {
    if (h->browse >= h->count) return;
    h->browse++;
    if (h->browse < h->count) {
        replaceLine(out, e, h->entries[h->browse % h->capacity], echo);
    } else if (h->saved != nullptr) {
        // Past the newest line the typed text comes back. Clearing the saved copy lets the next
        // step up save afresh.
        replaceLine(out, e, h->saved, echo);
        std::free(h->saved);
        h->saved = nullptr;
    }
}

// Enter with a history: store the line, or the line a '!' recall names.
void enterHistory(LineEditor* e, CommandHistory* h) {
    if (h == nullptr || e->length == 0) return;
    if (e->buffer[0] == '!') {
        const char* found = findHistoryLine(h, e->buffer + 1);
        // Without a match the line goes to the caller as typed, with its '!', and is not stored.
        if (found == nullptr) return;
        std::string dummy;
        // Copied into the line first: adding may free the slot it came from.
        replaceLine(dummy, e, found, false);
    }
    // After a recall this stores the line that was found, not the '!' text.
    addHistoryLine(h, e->buffer);
}

// -1 at the end of the input or on an error.
int readByte(const LineEditor* e) {
    // Unsigned, so that byte 0xff comes back as 255 and not as the -1 of the end.
    unsigned char c;
    for (;;) {
        ssize_t n = posixfd::read(e->inFd, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

// The final letter of an escape sequence after ESC; 0 for a sequence that
// is dropped, -1 at the end of the input.
int readEscape(const LineEditor* e) {
    int c = readByte(e);
    if (c < 0) return -1;
    if (c != '[') return 0;
    // Counts the numbers in the sequence and the digits of the current one; three numbers of three
    // digits are the limit. Their values are not kept, so ESC "[1;5C" acts like ESC "[C" and moves
    // one position.
    int params = 0, digits = 0;
    for (;;) {
        c = readByte(e);
        if (c < 0) return -1;
        if (c >= '0' && c <= '9') {
            if (digits == 0) params++;
            if (++digits > 3 || params > 3) return 0;
        } else if (c == ';') {
            if (digits == 0 && params == 0) params++;
            if (params >= 3) return 0;
            digits = 0;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            return c;
        } else {
            return 0;
        }
    }
}

}  // namespace

int initLineEditor(LineEditor* editor, int capacity) {
    if (editor == nullptr) return shellfw::ShellNullArgument;
    // The caller's descriptors survive the reset, so they are set before this call. An earlier
    // buffer is not freed here; freeLineEditor must come first.
    int in = editor->inFd, out = editor->outFd;
    *editor = LineEditor{};
    editor->inFd = in;
    editor->outFd = out;
    if (capacity < 1) return 1;
    editor->buffer = static_cast<char*>(std::calloc(static_cast<size_t>(capacity) + 1, 1));
    if (editor->buffer == nullptr) return 1;
    editor->capacity = capacity;
    prompt.clear();
    return setWideTerminal(editor, false);
}

int freeLineEditor(LineEditor* editor) {
    if (editor == nullptr) return shellfw::ShellNullArgument;
    // The words of the last split point into this buffer and end with it. The reset below leaves
    // null pointers, so a second call frees nothing.
    std::free(editor->buffer);
    std::free(editor->words);
    int in = editor->inFd, out = editor->outFd;
    *editor = LineEditor{};
    editor->inFd = in;
    editor->outFd = out;
    return 0;
}

int setWideTerminal(LineEditor* editor, bool wide) {
    if (editor == nullptr) return shellfw::ShellNullArgument;
    width = wide ? 132 : 80;
    std::string out;
    out += Esc;
    out += wide ? "[?3h" : "[?3l";
    flush(editor, out);
    return 0;
}

int terminalWidth() {
    return width;
}

void setEditorPrompt(const char* text) {
    prompt = text != nullptr ? text : "";
}

int editorPromptLength() {
    return static_cast<int>(prompt.size());
}

// Each key changes the buffer and collects its drawing in a string that goes out in one flush.
// Between keys the cursor lies within 0 and the length, and the buffer ends with a null.
int readEditedLine(LineEditor* editor, CommandHistory* history, int echoFlag) {
    if (editor == nullptr) return shellfw::ShellNullArgument;
    LineEditor* e = editor;
    bool echo = echoFlag != 0;
    if (history != nullptr) {
        history->browse = history->count;
        std::free(history->saved);
        history->saved = nullptr;
    }
    e->length = 0;
    e->cursor = 0;
    if (e->buffer == nullptr) return shellfw::ShellNullArgument;
    e->buffer[0] = '\0';
    for (;;) {
        int c = readByte(e);
        if (c < 0) {
            e->buffer[e->length] = '\0';
            return shellfw::ShellEndOfFile;
        }
        std::string out;
        bool complete = false;
        // Printable ASCII takes one column per byte, which the cursor arithmetic relies on. Bytes
        // from 0x7f up match no case below and are dropped.
        if (c >= ' ' && c <= '~') {
            insertChar(out, e, static_cast<char>(c), echo);
        } else if (c == 0x1b) {
            int final = readEscape(e);
            if (final < 0) {
                e->buffer[e->length] = '\0';
                return shellfw::ShellEndOfFile;
            }
            switch (final) {
                case 'H':
                    moveTo(out, e, 0, echo);
                    break;
                case 'K':
                    killToEnd(out, e, echo);
                    break;
                case 'A':
                    if (history != nullptr) historyPrevious(out, e, history, echo);
                    break;
                case 'B':
                    if (history != nullptr) historyNext(out, e, history, echo);
                    break;
                case 'C':
                    if (e->cursor < e->length) moveTo(out, e, e->cursor + 1, echo);
                    break;
                case 'D':
                    if (e->cursor > 0) moveTo(out, e, e->cursor - 1, echo);
                    break;
                default:
                    break;
            }
        } else {
            switch (c) {
                case 0x01:
                    moveTo(out, e, 0, echo);
                    break;
                case 0x05:
                    moveTo(out, e, e->length, echo);
                    break;
                case 0x08:
                    backspace(out, e, echo);
                    break;
                case 0x0b:
                    killToEnd(out, e, echo);
                    break;
                case 0x0c:
                    if (echo) {
                        out += "\n" + prompt;
                        writeText(out, e, 0, e->length);
                        moveCursor(out, e->length, e->cursor);
                    }
                    break;
                // Ctrl-C gives up the line: the caller gets 0 with an empty line, and nothing
                // enters the history.
                case 0x03:
                    if (echo) out += "\n";
                    e->length = 0;
                    e->cursor = 0;
                    complete = true;
                    break;
                case '\n':
                    if (echo) {
                        // From the middle of a wrapped line the newline would land on one of its
                        // own rows, so the terminal goes to the end first.
                        moveCursor(out, e->cursor, e->length);
                        out += "\n";
                    }
                    e->buffer[e->length] = '\0';
                    enterHistory(e, history);
                    complete = true;
                    break;
                default:
                    break;
            }
        }
        e->buffer[e->length] = '\0';
        flush(e, out);
        if (complete) return 0;
    }
}

int splitCommandLine(LineEditor* editor, int maxWords) {
    if (editor == nullptr || editor->buffer == nullptr) return shellfw::ShellNullArgument;
    std::free(editor->words);
    editor->wordCount = 0;
    int room = maxWords > 0 ? maxWords : 0;
    editor->words = static_cast<char**>(std::calloc(static_cast<size_t>(room) + 1, sizeof(char*)));
    if (editor->words == nullptr) return 1;
    char* b = editor->buffer;
    int n = editor->length;
    // The write position. It never passes the read position, since a word's null takes the place
    // of the separator or quote that ended it.
    int w = 0;
    enum { Between, Plain, Quoted } state = Between;
    auto separator = [](char c) { return c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
    auto fail = [editor](int code) {
        editor->wordCount = 0;
        editor->words[0] = nullptr;
        return code;
    };
    for (int r = 0; r < n; r++) {
        char c = b[r];
        if (state == Between) {
            if (separator(c)) continue;
            if (editor->wordCount >= room) return fail(2);
            editor->words[editor->wordCount++] = b + w;
            if (c == '"') {
                state = Quoted;
                continue;
            }
            state = Plain;
        } else if (state == Plain ? separator(c) : c == '"') {
            // The end of a plain word, or the closing quote of a quoted one.
            b[w++] = '\0';
            // A closing quote ends the word even with no blank after it: "a"b gives a and b.
            state = Between;
            continue;
        }
        // A character of a word; a backslash takes the next one as it is.
        if (c == '\\') {
            // Holds inside quotes too, so a backslash puts a double quote into a quoted word.
            if (r + 1 >= n) return fail(1);
            c = b[++r];
        }
        b[w++] = c;
    }
    if (state == Quoted) return fail(1);
    if (state == Plain) b[w++] = '\0';
    editor->words[editor->wordCount] = nullptr;
    return 0;
}

int initCommandHistory(CommandHistory* history, int capacity) {
    if (history == nullptr) return shellfw::ShellNullArgument;
    *history = CommandHistory{};
    if (capacity < 1) return 1;
    // Zeroed, so that unused slots are null and can be freed like used ones.
    history->entries = static_cast<char**>(std::calloc(static_cast<size_t>(capacity), sizeof(char*)));
    if (history->entries == nullptr) return 1;
    history->capacity = capacity;
    return 0;
}

int freeCommandHistory(CommandHistory* history) {
    if (history == nullptr) return shellfw::ShellNullArgument;
    for (int i = 0; i < history->capacity; i++) std::free(history->entries[i]);
    std::free(history->entries);
    std::free(history->saved);
    *history = CommandHistory{};
    return 0;
}

int addHistoryLine(CommandHistory* history, const char* text) {
    if (history == nullptr || text == nullptr || history->entries == nullptr) return shellfw::ShellNullArgument;
    // Copied before the old entry is freed, so a failed allocation leaves the history unchanged.
    char* copy = strdup(text);
    if (copy == nullptr) return 1;
    // The count is not wrapped, only the slot: with a capacity of 20, index 20 takes slot 0 and
    // replaces the oldest line. Pointers findHistoryLine gave to that entry end here.
    char*& slot = history->entries[history->count % history->capacity];
    std::free(slot);
    slot = copy;
    history->count++;
    return 0;
}

int printCommandHistory(CommandHistory* history) {
    if (history == nullptr) return shellfw::ShellNullArgument;
    long first = history->count > history->capacity ? history->count - history->capacity : 0;
    for (long i = first; i < history->count; i++) {
        // A line keeps its number while it is stored: of 25 lines with a capacity of 20, numbers 6
        // to 25 are printed, the same that a '!' recall accepts.
        std::printf("%5ld  %s\n", i + 1, history->entries[i % history->capacity]);
    }
    std::fflush(stdout);
    return 0;
}

const char* findHistoryLine(const CommandHistory* history, const char* text) {
    if (history == nullptr || text == nullptr || history->count == 0) return nullptr;
    long oldest = history->count > history->capacity ? history->count - history->capacity : 0;
    if (text[0] == '\0') return history->entries[(history->count - 1) % history->capacity];
    if (text[0] >= '0' && text[0] <= '9') {
        char* end = nullptr;
        // strtol reports an overflow through errno, so it is cleared first. After 25 lines with a
        // capacity of 20, "6" gives index 5, the oldest, while "5" and "26" give null.
        errno = 0;
        long number = std::strtol(text, &end, 10);
        if (errno != 0 || number <= oldest || number > history->count) return nullptr;
        return history->entries[(number - 1) % history->capacity];
    }
    if (text[0] < ' ' || text[0] > '~') return nullptr;
    size_t n = std::strlen(text);
    for (long i = history->count - 1; i >= oldest; i--) {
        const char* line = history->entries[i % history->capacity];
        if (std::strncmp(line, text, n) == 0) return line;
    }
    return nullptr;
}

namespace {

class ConsoleLineInput : public shellfw::LineInput {
public:
    ConsoleLineInput(int inFd, int outFd) {
        // Set before open(), as initLineEditor keeps the descriptors it finds.
        editor_.inFd = inFd;
        editor_.outFd = outFd;
    }
    ~ConsoleLineInput() override {
        freeLineEditor(&editor_);
        freeCommandHistory(&history_);
    }
    bool open() {
        return initLineEditor(&editor_, shellfw::ShellLineCapacity) == 0 &&
               initCommandHistory(&history_, shellfw::ShellHistoryLines) == 0;
    }
    int readLine(bool echo) override { return readEditedLine(&editor_, &history_, echo ? 1 : 0); }
    // The words lie in the editor's own line buffer, so the caller must be done with them before
    // the next readLine or split.
    int split(int maxWords, int* argc, char*** argv) override {
        int rc = splitCommandLine(&editor_, maxWords);
        *argc = rc == 0 ? editor_.wordCount : 0;
        *argv = rc == 0 ? editor_.words : nullptr;
        return rc;
    }
    void printHistory() override { printCommandHistory(&history_); }

private:
    LineEditor editor_;
    CommandHistory history_;
};

}  // namespace

std::unique_ptr<shellfw::LineInput> openConsoleLineInput(int inFd, int outFd) {
    auto input = std::make_unique<ConsoleLineInput>(inFd, outFd);
    if (!input->open()) return nullptr;
    return input;
}

}  // namespace moxshell
