/*
 * Writes a text to a sibling file and renames that over the target path, reporting failure through
 * an optional string.
 */
#include "sim/target/FileReplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {

bool replaceFile(const std::string& path, const std::string& text, std::string* error) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        out.flush();
        // The flush above brings buffered write errors to light here, before the rename can put a
        // short file in place.
        if (!out) {
            if (error != nullptr) *error = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
