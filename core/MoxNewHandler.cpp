/*
 * Writes the same boxed message to three outputs in turn, with line ends that differ for each. It
 * only writes and returns; ending the program is left to the caller.
 */
#include "core/MoxNewHandler.h"

#include <iostream>
#include <string>

#include "platform/kernel/Kernel.h"

namespace {

// Each line must end in a line feed, because the standard output part below removes the last
// character unseen.
const char* const kBox[] = {"*       NEW ERROR HANDLER       *\n", "*                               *\n",
                            "*    FATAL ERROR NEW FAILED     *\n", "*                               *\n"};
const char* const kBorder33 = "*********************************\n";
const char* const kBorder32 = "********************************\n";

}  // namespace

namespace MoxNewHandler {

void writeFamilyBanner() {
    // Each box line carries its own line end and gets another: an empty line after each.
    std::cerr << "Operator new failed: no storage is available.\n";
    std::cerr << kBorder33 << std::endl;
    for (const char* l : kBox) std::cerr << l << std::endl;
    std::cerr << kBorder32 << std::endl;
    std::cout << "********************************" << std::endl;
    for (const char* l : kBox) {
        std::string text(l);
        // Takes off the line's own line feed, so that std::endl leaves no empty line here.
        text.pop_back();
        std::cout << text << std::endl;
    }
    std::cout << "********************************" << std::endl;
    // The console gets the texts as they are, with just the line feed each one carries.
    DebugConsoleWrite(kBorder33);
    for (const char* l : kBox) DebugConsoleWrite(l);
    DebugConsoleWrite(kBorder33);
}

}  // namespace MoxNewHandler
