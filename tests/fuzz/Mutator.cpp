/*
 * Makes an input by copying one corpus entry, applying one to eight random edits to the copy in
 * place and cutting the result to the size limit. An edit draws a position and a kind, and may
 * take bytes from a fixed table, the token dictionary or another corpus entry. All draws come from
 * one engine kept in the object, so a result depends on the calls made before it as well as on the
 * seed.
 */
#include "tests/fuzz/Mutator.h"

#include <algorithm>

namespace kv::test::fuzz {
namespace {

// Bytes that parsers of text formats treat specially.
constexpr char interesting[] = {'\0', '\n', '\r', '"',    '\\',   '{',    '}',    '[',
                                ']',  ':',  ',',  '(',    ')',    '-',    '.',    '0',
                                '9',  'e',  ' ',  '\x7f', '\x80', '\xc3', '\xed', '\xff'};

} // namespace

Mutator::Mutator(unsigned long long seed, std::vector<std::string> dictionary, std::size_t maxSize)
    : random_(seed), dictionary_(std::move(dictionary)), maxSize_(maxSize) {}

std::size_t Mutator::below(std::size_t n) {
    return n == 0 ? 0 : std::size_t(random_() % n);
}

std::string Mutator::next(const std::vector<std::string>& corpus) {
    std::string data = corpus.empty() ? std::string() : corpus[below(corpus.size())];
    // The inner draw sets a bound from 1 to 8 and the outer one picks within it, so few steps are
    // likelier than many.
    const std::size_t steps = 1 + below(below(8) + 1);
    for (std::size_t i = 0; i < steps; ++i)
        mutateOnce(data, corpus);
    // Edits may pass the limit in between; only this cut enforces it.
    if (data.size() > maxSize_)
        data.resize(maxSize_);
    return data;
}

void Mutator::mutateOnce(std::string& data, const std::vector<std::string>& corpus) {
    const std::size_t at = below(data.size() + 1);
    switch (below(10)) {
    case 0: // flip a bit
        if (!data.empty())
            data[below(data.size())] ^= char(1u << below(8));
        break;
    case 1: // set a special byte
        if (!data.empty())
            data[below(data.size())] = interesting[below(sizeof interesting)];
        break;
    case 2: // insert a special byte
        data.insert(at, 1, interesting[below(sizeof interesting)]);
        break;
    case 3: // erase a range
        // At the end of the data the position moves back one and the count is 1 + below(0), that
        // is 1, so the last byte goes.
        if (!data.empty())
            data.erase(at == data.size() ? at - 1 : at,
                       1 + below(std::min<std::size_t>(16, data.size() - at)));
        break;
    case 4:
    case 5: // insert or overwrite with a token of the format
        if (!dictionary_.empty()) {
            const std::string& token = dictionary_[below(dictionary_.size())];
            if (below(2) == 0 || at + token.size() > data.size())
                data.insert(at, token);
            else
                data.replace(at, token.size(), token);
        }
        break;
    case 6: { // repeat a piece many times: deep nesting, long lines, many members
        // The length may reach one past the end, in which case "[" is repeated instead; empty data
        // leaves no other choice.
        const std::size_t length = 1 + below(std::min<std::size_t>(8, data.size() - at + 1));
        const std::string piece = at + length <= data.size() ? data.substr(at, length) : std::string("[");
        // A power of two from 1 to 8192.
        const std::size_t times = std::size_t(1) << below(14);
        std::string repeated;
        repeated.reserve(std::min(maxSize_, piece.size() * times));
        for (std::size_t i = 0; i < times && repeated.size() < maxSize_; ++i)
            repeated += piece;
        data.insert(at, repeated);
        break;
    }
    case 7: // copy a range elsewhere
        if (!data.empty()) {
            const std::size_t from = below(data.size());
            const std::string piece =
                data.substr(from, 1 + below(std::min<std::size_t>(64, data.size() - from)));
            data.insert(below(data.size() + 1), piece);
        }
        break;
    case 8: // splice with another input
        if (!corpus.empty()) {
            const std::string& other = corpus[below(corpus.size())];
            data = data.substr(0, at) + other.substr(below(other.size() + 1));
        }
        break;
    default: // cut short
        data.resize(at);
        break;
    }
}

} // namespace kv::test::fuzz
