// The packed hints file, hints.dat, as hint_pack writes it and ./hint reads it: a header that
// marks it as binary (its NUL makes grep and less treat it so), then records of four NUL-ended
// fields (question, stage, what it gives away, text), every byte mixed with a keystream so that
// no sentence of a hint stands in the file. This hides the hints from an accidental cat, less or
// grep; it is no lock: ./hint itself shows every hint to whoever asks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hints {

// The header: all of the array's bytes, its closing NUL too.
inline constexpr char magic[] = "\x7fKIT-HINTS\0\x01\n";
inline constexpr size_t magic_size = sizeof magic;
static_assert(magic_size == 14, "hints.dat's header is 14 bytes");
inline constexpr int fields_per_record = 4;
inline constexpr size_t largest_file = 1 << 20;

// Mixes (or unmixes: it is its own inverse) the bytes after the header, each with the next byte
// of an xorshift64* stream that starts the same in every build.
inline void mix(char *bytes, size_t size)
{
    uint64_t state = 0x6a09e667f3bcc908u;
    for (size_t at = 0; at < size; at++) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ static_cast<unsigned char>((state * 0x2545f4914f6cdd1du) >> 56));
    }
}

// One or two digits of s from at, which moves past them.
inline constexpr bool label_digits(const char *s, size_t size, size_t &at)
{
    size_t from = at;
    while (at < size && at - from < 2 && s[at] >= '0' && s[at] <= '9')
        at++;
    return at > from;
}

// A question's label as the worksheet writes it: a part's letter, an exercise and an item, such as A4.5.
inline constexpr bool is_label(const char *s, size_t size)
{
    size_t at = 1;
    if (size == 0 || s[0] < 'A' || s[0] > 'D')
        return false;
    if (!label_digits(s, size, at) || at >= size || s[at] != '.')
        return false;
    at++;
    return label_digits(s, size, at) && at == size;
}

// hints.log, in the handout's recordings folder: a line "TIME LABEL STAGE" for each hint shown,
// as ./hint appends it and kit-grade reads it; TIME is the UTC second, as 2026-01-01T10:00:00Z.
inline constexpr char log_name[] = "hints.log";
inline constexpr char log_time_format[] = "%Y-%m-%dT%H:%M:%SZ";
inline constexpr size_t log_time_size = 20;

// Whether s is a time as log_time_format writes it: digits, and '-', 'T', ':' and 'Z' in their places.
// Byte by byte, as unsigned: the log is the student's, and no locale or NUL may make a byte pass.
inline constexpr bool is_log_time(const char *s, size_t size)
{
    if (size != log_time_size)
        return false;
    for (size_t at = 0; at < size; at++) {
        unsigned char c = static_cast<unsigned char>(s[at]);
        char want = at == 4 || at == 7 ? '-' : at == 10 ? 'T' : at == 13 || at == 16 ? ':' : at == 19 ? 'Z' : 0;
        if (want ? c != static_cast<unsigned char>(want) : (c < '0' || c > '9'))
            return false;
    }
    return true;
}
static_assert(is_log_time("2026-01-01T10:00:00Z", log_time_size) && !is_log_time("2026-01-01 10:00:00Z", log_time_size));

} // namespace hints
