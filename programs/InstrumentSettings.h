// The settings file of a simulated instrument, <root>/instrument.conf, as
// moxsim provision writes it: passwords made for this instrument, the salt
// of the users' PINs, the model and the support texts, one "key = value"
// line each, owner-only (0600) from its first byte.
//
// ensure() writes it for a root that has none, and repairs one that cannot
// serve whole (a folder in its place, unreadable, empty, damaged lines, cut
// short, a needed setting missing): the old one is kept beside it under a
// name of its own (instrument.conf.damaged, .damaged.2, ...), never written
// over, and the new one takes over every whole "key = value" line of it,
// with what is missing made anew. The PINs' salt is the one the user
// database keeps beside the digests when it keeps one (what the PINs are
// checked with); otherwise the old file's, else a new one, but never a new
// one while the user database holds digests made with a salt it does not
// keep: then pin_salt is left out and said (`cannot`).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace instrumentconf {

struct Outcome {
    bool written = false;           // a new file is in place
    std::string cause;              // what was wrong with the old one; empty: there was none
    std::string keptAs;             // where the old one went (a name beside it), or empty
    std::vector<std::string> kept;  // settings taken over from the old file
    std::vector<std::string> made;  // settings made anew
    bool saltFromUsers = false;     // pin_salt is the one the user database keeps
    std::string cannot;             // what could not be made again, and why; empty: nothing
    std::string error;              // the file could not be written (nothing changed then)
};

// The settings a file must have, in the order a new one lists them.
const std::vector<std::string>& neededKeys();
// `n` characters drawn from the host's random device, from letters and
// digits that cannot be taken for one another.
std::string randomText(size_t n);

// Writes or repairs <root>/instrument.conf (see above); `model` is the
// instrument's model, for its note.
Outcome ensure(const std::filesystem::path& root, const std::string& model);

}  // namespace instrumentconf
