// Text helpers every stage shares.
#include "grade.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <memory>

namespace kg {

// Width is tested before each input byte, so the last escape may pass it and "..." comes on top:
// width 5 with three control bytes gives "\x01\x02...", 11 characters.
std::string escaped(std::string_view text, size_t width)
{
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= width) {
            out += "...";
            break;
        }
        // Doubling the backslash keeps a literal "\x01" in the text apart from an escaped byte 1.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c >= 0x20 && c < 0x7f)
            out += char(c);
        else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

std::string trimmed(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// A final newline adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

std::optional<long> number(std::string_view s)
{
    int base = 10;
    // from_chars takes no 0x prefix itself, so it is cut here. A bare "0x" stays decimal and fails
    // at the x; "010" is ten.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    long v = 0;
    // Tested after the prefix is gone, so "0x-5" is refused like "-5", and no result is negative.
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// One bad word refuses the whole list, while empty text or separators alone give an empty list,
// not nullopt.
std::optional<std::vector<long>> chain_of(std::string_view s)
{
    std::vector<long> slots;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find_first_of(" \t,", i);
        if (j == std::string_view::npos)
            j = s.size();
        if (j > i) {
            auto v = number(s.substr(i, j - i));
            if (!v)
                return std::nullopt;
            slots.push_back(*v);
        }
        i = j + 1;
    }
    return slots;
}

std::optional<size_t> utf8_error(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // Bytes 0xc0, 0xc1 and 0xf5 upward can start no valid sequence and get -1, as does a stray
        // continuation byte.
        int extra = c < 0x80 ? 0 : c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : -1;
        if (extra < 0 || i + extra >= s.size() + (extra == 0))
            return i;
        // The mask keeps the lead byte's payload: E2 82 AC starts as 2, then becomes 0x82 and
        // 0x20AC.
        unsigned long cp = extra == 0 ? c : c & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = s[i + k];
            if ((d >> 6) != 2)
                return i;
            cp = cp << 6 | (d & 0x3f);
        }
        bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
            return i;
        i += extra + 1;
    }
    return std::nullopt;
}

std::string sha256(std::string_view bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest returns an empty string, which callers can tell from the 64 hex digits of a
    // success.
    if (!EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr))
        return {};
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", md[i]);
        hex += buf;
    }
    return hex;
}

uint64_t fingerprint(std::string_view text, uint64_t seed)
{
    uint64_t h = 1469598103934665603ull ^ seed;  // FNV-1a: cheap, and only ever compared, never trusted
    // As unsigned char, bytes from 0x80 up do not sign-extend into the high bits of the hash.
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace kg
