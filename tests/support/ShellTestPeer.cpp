// A client of the remote test connection, run as a second program on the simulated target by the
// remote test server's tests.
//   shelltest_peer [--timeout S] WORD...   one exchange; the reply printed as it is
//   shelltest_peer [--timeout S] --bytes HEX   the same with the request's bytes given in hex
//   shelltest_peer --send-and-die WORD...  sends the request and ends without taking the reply
//   shelltest_peer --fuzz COUNT SEED       random byte strings and spoilt test requests, each of which
//                                          must be answered with an error or neutral reply
// Exit 0 on success; 1 when the exchange failed ("shelltest_peer: error N" on stderr, N the kernel's
// code) or the fuzz run saw a request unanswered or answered otherwise; 2 on a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/ShellTestClient.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: shelltest_peer [--timeout S] WORD...\n"
                 "       shelltest_peer [--timeout S] --bytes HEX\n"
                 "       shelltest_peer --send-and-die WORD...\n"
                 "       shelltest_peer --fuzz COUNT SEED\n");
    return 2;
}

int failed(int error) {
    std::fprintf(stderr, "shelltest_peer: error %d\n", error);
    return 1;
}

bool parseHex(const std::string& hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        char* end = nullptr;
        long v = std::strtol(pair, &end, 16);
        if (end != pair + 2) return false;
        bytes->push_back(static_cast<char>(v));
    }
    return true;
}

bool parseNumber(const char* text, unsigned long* value) {
    char* end = nullptr;
    *value = std::strtoul(text, &end, 10);
    return *text != 0 && *end == 0;
}

std::string pack(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) {
        s += w;
        s += '\0';
    }
    return s;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// ---- Fuzzing -------------------------------------------------------------------------------

// Valid test requests and, for each, the options whose value words are refused when spoilt (the
// option's first appearance in the request) and the options the selected test cannot do without.
struct Base {
    std::vector<std::string> words;
    std::vector<std::string> required;
};

const std::vector<Base>& bases() {
    static const std::vector<Base> list = {
        {{"test", "-SELECT", "BOND", "-CURRENT", "25"}, {"-CURRENT"}},
        {{"test", "-SELECT", "EXTBOND", "-CURRENT", "10", "-CLASS", "1"}, {"-CURRENT"}},
        {{"test", "-SELECT", "INS_R", "-SKT", "230", "-CLASS", "1", "-VINS", "550"}, {"-SKT", "-CLASS", "-VINS"}},
        {{"test", "-SELECT", "VA", "-SKT", "230", "-CLASS", "2"}, {"-SKT"}},
        {{"test", "-SELECT", "LEAK", "-SKT", "230", "-CLASS", "1"}, {"-SKT", "-CLASS"}},
        {{"test", "-SELECT", "SUBSLEAK", "-SKT", "110", "-CLASS", "2"}, {"-SKT", "-CLASS"}},
        {{"test", "-SELECT", "TOUCH", "-SKT", "120"}, {"-SKT"}},
        {{"test", "-SELECT", "POLARITY", "-SKT", "230"}, {"-SKT"}},
        {{"test", "-SELECT", "LOAD", "-SKT", "230", "-TEST", "LN"}, {"-SKT", "-TEST"}},
        {{"test", "-SELECT", "FLASH", "-SKT", "230", "-FLASH", "1500"}, {"-SKT", "-FLASH"}},
        {{"test", "-SELECT", "RCD", "-OPT", "1,0"}, {}},
        {{"test", "-SELECT", "MAINS_V"}, {}},
    };
    return list;
}

// Options that refuse a value outside their list (-TIME reads leading digits, -NULLCHECK and
// -REVLEAK never refuse: a spoilt value of theirs may still make a valid request).
bool refusesJunk(const std::string& option) {
    static const char* const refusing[] = {"-SELECT", "-SKT", "-CLASS", "-VINS", "-CURRENT", "-TEST", "-OPT", "-FLASH"};
    for (const char* o : refusing)
        if (option == o) return true;
    return false;
}

class Fuzzer {
public:
    explicit Fuzzer(unsigned long seed) : random_(static_cast<std::mt19937::result_type>(seed)) {}

    std::string next() { return pick(3) == 0 ? randomBytes() : spoilt(); }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    // Bytes no word of the vocabulary holds, so a word carrying one matches nothing.
    std::string junk() {
        static const char marks[] = "#*?~\x01\x7f\xff";
        std::string s(1, marks[pick(sizeof marks - 1)]);
        size_t n = pick(10);
        for (size_t i = 0; i < n; ++i) s += static_cast<char>(1 + pick(255));
        return s;
    }

    std::string randomBytes() {
        size_t n = pick(121);
        std::string s;
        for (size_t i = 0; i < n; ++i) s += static_cast<char>(pick(4) == 0 ? 0 : pick(256));
        // A command word that would run something is not random any more.
        std::string first = s.substr(0, s.find('\0'));
        if (first == "test" || first == "mancal" || first == "screendump") s[0] = '#';
        return s;
    }

    std::string spoilt() {
        const Base& base = bases()[pick(bases().size())];
        std::vector<std::string> w = base.words;
        switch (pick(6)) {
            case 0: {  // a value refused by its option
                std::vector<size_t> at;
                for (size_t i = 1; i + 1 < w.size(); i += 2)
                    if (refusesJunk(w[i])) at.push_back(i + 1);
                size_t i = at[pick(at.size())];
                w[i] = pick(2) == 0 ? junk() : w[i] + junk();
                return pack(w);
            }
            case 1: {  // an option word not in the table
                size_t i = 1 + 2 * pick((w.size() - 1) / 2);
                w[i].insert(1 + pick(w[i].size()), junk());
                return pack(w);
            }
            case 2:  // the last option without its value
                w.pop_back();
                return pack(w);
            case 3: {  // the command word in other letters is no command
                static const char* const words[] = {"TEST", "Test", "tesT", "test ", "tes", "testtest"};
                w[0] = words[pick(std::size(words))];
                return pack(w);
            }
            case 4: {  // more than the server takes: padded past the bound with words it would accept
                std::string s = pack(w);
                while (s.size() <= ShellTestClient::kMaxRequest) s += std::string("-NULLCHECK\0FALSE\0", 17);
                return s;
            }
            default: {  // a required option left out
                if (base.required.empty()) {
                    w.push_back("-SKT");
                    w.push_back("UNKNOWN");  // refused: it gives no supply
                    return pack(w);
                }
                const std::string& drop = base.required[pick(base.required.size())];
                for (size_t i = 1; i + 1 < w.size(); i += 2) {
                    if (w[i] == drop) {
                        w.erase(w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i) + 2);
                        break;
                    }
                }
                return pack(w);
            }
        }
    }

    std::mt19937 random_;
};

int fuzz(unsigned long count, unsigned long seed) {
    Fuzzer fuzzer(seed);
    // A lost reply shows as a time-out, not as a target that waits for good.
    const Time timeout{30, 0};
    unsigned long replies = 0, unexpected = 0;
    for (unsigned long n = 0; n < count; ++n) {
        std::string request = fuzzer.next();
        std::string reply;
        int e = ShellTestClient::exchangeBytes(request, &reply, &timeout);
        if (e != 0) {
            std::fprintf(stderr, "fuzz: request %lu (%s): error %d\n", n, hexOf(request).c_str(), e);
            break;  // the server is gone or stuck: the rest would fail the same way
        }
        replies++;
        if (reply != "INVALID\n" && reply != "END\n" && reply != "OK\n") {
            if (++unexpected <= 10)
                std::fprintf(stderr, "fuzz: request %lu (%s): reply %s\n", n, hexOf(request).c_str(),
                             hexOf(reply).c_str());
        }
    }
    std::printf("fuzz: %lu requests, %lu replies, %lu unexpected\n", count, replies, unexpected);
    return replies == count && unexpected == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    Time timeout{0, 0};
    const Time* limit = nullptr;
    if (args[0] == "--timeout") {
        unsigned long s = 0;
        if (args.size() < 3 || !parseNumber(args[1].c_str(), &s)) return usage();
        timeout.Seconds = static_cast<int64_t>(s);
        limit = &timeout;
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args[0] == "--fuzz") {
        unsigned long count = 0, seed = 0;
        if (args.size() != 3 || limit != nullptr || !parseNumber(args[1].c_str(), &count) ||
            !parseNumber(args[2].c_str(), &seed))
            return usage();
        return fuzz(count, seed);
    }
    if (args[0] == "--send-and-die") {
        if (args.size() < 2 || limit != nullptr) return usage();
        int e = ShellTestClient::sendOnly(pack({args.begin() + 1, args.end()}));
        if (e != 0) return failed(e);
        std::fflush(stdout);
        _exit(0);  // with the end still held and the reply never taken
    }
    std::string reply;
    int e;
    if (args[0] == "--bytes") {
        std::string bytes;
        if (args.size() != 2 || !parseHex(args[1], &bytes)) return usage();
        e = ShellTestClient::exchangeBytes(bytes, &reply, limit);
    } else {
        e = ShellTestClient::exchange(args, &reply, limit);
    }
    if (e != 0) return failed(e);
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fflush(stdout);
    return 0;
}
