// What every fuzz target checks beyond "no crash": a broken promise of the reader aborts, so that
// libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void broken(const std::string& promise)
{
    std::fprintf(stderr, "oracle: %s\n", promise.c_str());
    std::abort();
}

inline void expect(bool held, const std::string& promise)
{
    if (!held) {
        broken(promise);
    }
}

// A refusal a person reads: one sentence, one line, ending in a full stop.
inline void expectSentence(const std::string& text)
{
    expect(
        !text.empty() && text.find('\n') == std::string::npos && (text.back() == '.' || text.back() == '?'),
        "a refusal is one sentence on one line: \"" + text + "\"");
}

}  // namespace fuzz
