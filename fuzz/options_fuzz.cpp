// Fuzzes the command line's parsing: the input, cut at NUL bytes, is the
// argument list; what parses is then read as the render reads it (numbers,
// sizes).
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cmdline/options.h"
#include "common/errors.h"

// Turns the bytes into an argv, parses it and then reads the numeric and size options from the
// result. A UserError is an accepted outcome at each stage; an abort or any other exception ends
// the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args{"velkaro"};
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            // Pushed even when empty, so the bytes a, NUL, NUL, b give "a", "" and "b".
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (!cur.empty()) args.push_back(cur);
    if (args.size() > 64) return 0;
    std::vector<char *> argv;
    // These pointers reach into the strings of args, which must stay unchanged while argv is in
    // use.
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    try {
        const velkaro::ParsedArgs parsed = velkaro::parse_args(static_cast<int>(args.size()), argv.data());
        for (const auto &t : parsed.tracks)
            if (t.first < 0) abort();
        for (const char *name : {"start", "from", "frames", "to", "crf", "threads"}) {
            if (auto v = parsed.value(name)) {
                // Caught per option, so one bad number does not keep the others from being read.
                try {
                    velkaro::parse_int(*v, name);
                } catch (const velkaro::UserError &) {
                }
            }
        }
        if (auto v = parsed.value("size")) {
            int w = 0, h = 0;
            try {
                velkaro::parse_size(*v, &w, &h);
                if (w <= 0 || h <= 0) abort();
            } catch (const velkaro::UserError &) {
            }
        }
    } catch (const velkaro::UserError &) {
    }
    return 0;
}
