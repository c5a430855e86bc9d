// The packed hints file, hints.dat, as hint_pack writes it and ./hint reads it: a header that
// marks it as binary (its NUL makes grep and less treat it so), then records of four NUL-ended
// fields (question, stage, what it gives away, text), every byte mixed with a keystream so that
// no sentence of a hint stands in the file. This hides the hints from an accidental cat, less or
// grep; it is no lock: ./hint itself shows every hint to whoever asks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hints {

inline constexpr std::string_view magic{"\x7fKIT-HINTS\0\x01\n", 14};
inline constexpr int fields_per_record = 4;
inline constexpr size_t largest_file = 1 << 20;

// Mixes (or unmixes: it is its own inverse) the bytes after the header, each with the next byte
// of an xorshift64* stream that starts the same in every build.
inline void mix(std::string &bytes)
{
    uint64_t state = 0x6a09e667f3bcc908u;
    for (char &c : bytes) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        c = static_cast<char>(static_cast<unsigned char>(c) ^ static_cast<unsigned char>((state * 0x2545f4914f6cdd1du) >> 56));
    }
}

// A question's label as the worksheet writes it: a part's letter, an exercise and an item, such as A4.5.
inline bool is_label(std::string_view s)
{
    size_t at = 0;
    auto digits = [&](size_t most) {
        size_t from = at;
        while (at < s.size() && at - from < most && s[at] >= '0' && s[at] <= '9')
            at++;
        return at > from;
    };
    if (s.empty() || s[0] < 'A' || s[0] > 'D')
        return false;
    at = 1;
    if (!digits(2) || at >= s.size() || s[at] != '.')
        return false;
    at++;
    return digits(2) && at == s.size();
}

} // namespace hints
