// Feeds a console routine bytes through a pipe and collects what it writes
// (its own descriptor and standard output) in a file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace shelltest {

class Console {
public:
    explicit Console(const std::string& input) {
        int fds[2];
        if (::pipe(fds) == 0) {
            if (::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ::close(fds[0]);
            ::close(fds[1]);
            in = fds[0];
        }
        file_ = std::tmpfile();
        out = file_ != nullptr ? fileno(file_) : -1;
    }
    ~Console() {
        restoreStdout();
        if (in >= 0) ::close(in);
        if (file_ != nullptr) std::fclose(file_);
    }
    // Sends standard output to the same file until restoreStdout.
    void captureStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        ::dup2(out, 1);
    }
    void restoreStdout() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    // Everything written so far (and clears it).
    std::string output() {
        std::fflush(stdout);
        std::string text;
        off_t end = ::lseek(out, 0, SEEK_END);
        text.resize(static_cast<size_t>(end));
        if (end > 0 && ::pread(out, &text[0], text.size(), 0) != end) text.clear();
        if (::ftruncate(out, 0) != 0) text += "<truncate failed>";
        ::lseek(out, 0, SEEK_SET);
        return text;
    }

    int in = -1;
    int out = -1;

private:
    FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace shelltest
