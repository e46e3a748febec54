/*
 * Builds and inspects FAT images by composing command lines for mkfs.fat, fsck.fat and mtools and
 * passing them to runCommand. A "::" in front of a name means the image given with -i, not the
 * host. File contents pass through one fixed host file per direction, so calls sharing a folder
 * must not overlap.
 */
#include "tests/support/KeyImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/Command.h"

namespace testsupport {

std::string kindName(FatKind kind) {
    return kind == FatKind::Fat12 ? "FAT12" : kind == FatKind::Fat16 ? "FAT16" : "FAT32";
}

std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds \' and opens
    // it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string pattern(size_t size, unsigned seed) {
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every host.
    std::mt19937 rng(seed);
    std::string s(size, 0);
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

std::string makeKeyImage(FatKind kind, const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    // mkfs.fat -C refuses to create a file that already exists.
    std::filesystem::remove(path);
    // The last number counts 1024-byte blocks: 32768 of them make 32 MiB.
    std::string args = kind == FatKind::Fat12   ? "-F 12 " + shellQuoted(path) + " 1024"
                       : kind == FatKind::Fat16 ? "-F 16 " + shellQuoted(path) + " 32768"
                                                : "-F 32 -S 512 " + shellQuoted(path) + " 65536";
    std::string out;
    EXPECT_EQ(runCommand("mkfs.fat -C -i 12345678 " + args, &out), 0) << out;
    return path;
}

int fsckImage(const std::string& image, std::string* out) {
    return runCommand("fsck.fat -n " + shellQuoted(image), out);
}

bool imageRead(const std::string& folder, const std::string& image, const std::string& name, std::string* bytes,
               std::string* error) {
    std::string hostFile = folder + "/tool-read.bin";
    std::filesystem::remove(hostFile);
    std::string out;
    if (runCommand("mcopy -n -i " + shellQuoted(image) + " " + shellQuoted("::" + name) + " " + shellQuoted(hostFile),
                   &out) != 0) {
        if (error != nullptr) *error = out;
        return false;
    }
    *bytes = readAll(hostFile);
    return true;
}

void imageWrite(const std::string& folder, const std::string& image, const std::string& bytes,
                const std::string& name) {
    std::string hostFile = folder + "/tool-write.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // mcopy reads them.
    std::ofstream(hostFile, std::ios::binary) << bytes;
    std::string out;
    EXPECT_EQ(
        runCommand("mcopy -o -i " + shellQuoted(image) + " " + shellQuoted(hostFile) + " " + shellQuoted("::" + name),
                   &out),
        0)
        << out;
}

void imageMkdir(const std::string& image, const std::string& folder) {
    std::string out;
    EXPECT_EQ(runCommand("mmd -i " + shellQuoted(image) + " " + shellQuoted("::" + folder), &out), 0) << out;
}

std::string imageList(const std::string& image, const std::string& folder) {
    std::string out;
    // `folder` carries its own "::" here, unlike in imageMkdir, which adds it.
    runCommand("mdir -b -i " + shellQuoted(image) + " " + shellQuoted(folder), &out);
    return out;
}

}  // namespace testsupport
