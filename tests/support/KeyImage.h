// A USB key's FAT image on the host: made by mkfs.fat, checked by fsck.fat,
// read and written with mtools. Every tool runs through the shell with its
// arguments quoted.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace testsupport {

// FAT12 on 1 MiB, FAT16 on 32 MiB, FAT32 on 64 MiB (512-byte sectors).
enum class FatKind { Fat12, Fat16, Fat32 };
std::string kindName(FatKind kind);
inline void PrintTo(FatKind kind, std::ostream* os) {
    *os << kindName(kind);
}
constexpr FatKind kAllFatKinds[] = {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32};

// `s` as one word of a shell command line.
std::string shellQuoted(const std::string& s);

// Bytes that differ from file to file and place to place.
std::string pattern(size_t size, unsigned seed);

// A fresh image of that kind as `folder`/`name` (a failing mkfs.fat fails the case): its path.
std::string makeKeyImage(FatKind kind, const std::string& folder, const std::string& name);

// fsck.fat -n: its exit status, its output in `out`.
int fsckImage(const std::string& image, std::string* out);

// The bytes of a file of the image (mcopy, through `folder`/tool-read.bin);
// false when mcopy fails, its output then in `error` when given.
bool imageRead(const std::string& folder, const std::string& image, const std::string& name, std::string* bytes,
               std::string* error = nullptr);
// A file put on the image (mcopy -o, through `folder`/tool-write.bin); a failing mcopy fails the case.
void imageWrite(const std::string& folder, const std::string& image, const std::string& bytes, const std::string& name);
// A folder made on the image (mmd); a failing mmd fails the case.
void imageMkdir(const std::string& image, const std::string& folder);
// mdir -b (bare names, one a line) of a folder of the image.
std::string imageList(const std::string& image, const std::string& folder = "::/");

}  // namespace testsupport
