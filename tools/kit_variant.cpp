// kit_variant: writes a variant of the quote list module from an instructor's secret and a
// student id. The variant holds the same fifteen quotations, records and symbols as the module,
// in another storage order, linked in another list order, with the quiz's answer moved away
// from the canonical one. The permutation comes from HMAC-SHA256(secret, id), so the same
// secret and id always give the same files and an id alone tells nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int node_count = 15;
constexpr size_t text_capacity = 256;     // choice_node::text, its terminating NUL included
constexpr size_t line_limit = 120;        // the sources' column limit

const char usage[] =
    "usage: kit_variant MODULE_SOURCE QUIZ_SOURCE SECRET_FILE STUDENT_ID OUT_SOURCE OUT_KEY OUT_LAYOUT\n";

// Every bad input ends the run before any output exists, so leaving at once is always clean.
[[noreturn]] void fail(const std::string &message)
{
    std::string line = "kit_variant: ";
    for (char c : message)
        line += c == '\n' ? std::string("\\n") : std::string(1, c);  // one message, one line
    fprintf(stderr, "%s\n", line.c_str());
    exit(1);
}

// The whole of a file; `role` names it in messages, as the command line does.
std::string read_file(const std::string &path, const std::string &role)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open " + role + " '" + path + "': " + strerror(errno));
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read " + role + " '" + path + "': " + strerror(errno));
        if (n == 0)
            break;
        data.append(buf, n);
    }
    close(fd);
    return data;
}

// ---- SHA-256 (FIPS 180-4) and HMAC (RFC 2104) ----

using Digest = std::array<uint8_t, 32>;

const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

void sha256_block(uint32_t h[8], const uint8_t *block)
{
    uint32_t w[64];
    for (int t = 0; t < 16; t++)
        w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 |
               uint32_t(block[4 * t + 3]);
    for (int t = 16; t < 64; t++) {
        uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; t++) {
        uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + sha256_k[t] + w[t];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

Digest sha256(const std::string &message)
{
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The padding: a 1 bit, zeros up to 56 bytes mod 64, and the length in bits, big-endian.
    std::string padded = message;
    padded += char(0x80);
    while (padded.size() % 64 != 56)
        padded += char(0);
    uint64_t bits = uint64_t(message.size()) * 8;
    for (int i = 7; i >= 0; i--)
        padded += char(bits >> (8 * i));
    for (size_t at = 0; at < padded.size(); at += 64)
        sha256_block(h, reinterpret_cast<const uint8_t *>(padded.data() + at));
    Digest out;
    for (int i = 0; i < 32; i++)
        out[i] = uint8_t(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::string as_bytes(const Digest &d)
{
    return std::string(d.begin(), d.end());
}

Digest hmac_sha256(const std::string &key, const std::string &message)
{
    std::string k = key.size() > 64 ? as_bytes(sha256(key)) : key;
    k.resize(64, char(0));
    std::string inner = k, outer = k;
    for (int i = 0; i < 64; i++) {
        inner[i] = char(inner[i] ^ 0x36);
        outer[i] = char(outer[i] ^ 0x5c);
    }
    return sha256(outer + as_bytes(sha256(inner + message)));
}

std::string hex(const Digest &d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d)
        s += {digits[b >> 4], digits[b & 15]};
    return s;
}

// ---- The random stream: HMAC-SHA256(secret, id || 0x00 || counter) in counter mode ----

struct Stream {
    std::string secret, id;
    uint32_t counter = 0;
    Digest block{};
    size_t used = 32;  // bytes of block already drawn
};

uint8_t next_byte(Stream &s)
{
    if (s.used == s.block.size()) {
        if (s.counter == UINT32_MAX)
            fail("the random stream ran out");  // 128 GiB drawn: not reachable in practice
        std::string message = s.id + '\0';
        for (int i = 3; i >= 0; i--)
            message += char(s.counter >> (8 * i));
        s.block = hmac_sha256(s.secret, message);
        s.counter++;
        s.used = 0;
    }
    return s.block[s.used++];
}

// A uniform integer in [0, n), n <= 256: bytes at or past the largest multiple of n are skipped.
int draw(Stream &s, int n)
{
    int limit = 256 - 256 % n;
    for (;;) {
        int b = next_byte(s);
        if (b < limit)
            return b % n;
    }
}

// Fisher-Yates on a[from..to], each element equally likely at each place.
void shuffle(std::array<int, node_count> &a, int from, int to, Stream &s)
{
    for (int i = to; i > from; i--) {
        int j = from + draw(s, i - from + 1);
        std::swap(a[i], a[j]);
    }
}

// ---- Reading C++ source: just enough of its tokens to find the table and `correct` ----

enum class Kind { identifier, number, string, character, comment, punctuation };

struct Token {
    Kind kind;
    size_t begin, end;  // the raw text is source[begin, end)
    int line;
};

bool is_ident_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Skips a quoted literal that starts at `at`; fails on a line end or the file's end inside it.
size_t skip_quoted(const std::string &src, size_t at, const std::string &name, int line)
{
    char quote = src[at];
    for (size_t i = at + 1; i < src.size(); i++) {
        if (src[i] == '\n')
            break;
        if (src[i] == '\\')
            i++;
        else if (src[i] == quote)
            return i + 1;
    }
    fail(name + ": line " + std::to_string(line) + ": unterminated literal");
}

std::vector<Token> tokenize(const std::string &src, const std::string &name)
{
    std::vector<Token> tokens;
    int line = 1;
    size_t i = 0;
    while (i < src.size()) {
        char c = src[i];
        size_t start = i;
        Kind kind;
        if (c == '\n') {
            line++;
            i++;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || (c == '\\' && src[i + 1] == '\n')) {
            i++;
            continue;
        }
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos)
                i = src.size();
            kind = Kind::comment;
        } else if (src.compare(i, 2, "/*") == 0) {
            size_t close = src.find("*/", i + 2);
            if (close == std::string::npos)
                fail(name + ": line " + std::to_string(line) + ": unterminated comment");
            i = close + 2;
            kind = Kind::comment;
        } else if (c == '"' || c == '\'') {
            i = skip_quoted(src, i, name, line);
            kind = c == '"' ? Kind::string : Kind::character;
        } else if (c >= '0' && c <= '9') {
            while (i < src.size() && (is_ident_char(src[i]) || src[i] == '.' || src[i] == '\''))
                i++;
            kind = Kind::number;
        } else if (is_ident_char(c)) {
            while (i < src.size() && is_ident_char(src[i]))
                i++;
            if (i < src.size() && (src[i] == '"' || src[i] == '\''))
                fail(name + ": line " + std::to_string(line) + ": prefixed or raw literals are not supported");
            kind = Kind::identifier;
        } else {
            i++;
            kind = Kind::punctuation;
        }
        tokens.push_back({kind, start, i, line});
        for (size_t k = start; k < i; k++)
            line += src[k] == '\n';
    }
    return tokens;
}

void append_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80)
        out += char(cp);
    else if (cp < 0x800)
        out += {char(0xc0 | cp >> 6), char(0x80 | (cp & 0x3f))};
    else if (cp < 0x10000)
        out += {char(0xe0 | cp >> 12), char(0x80 | (cp >> 6 & 0x3f)), char(0x80 | (cp & 0x3f))};
    else
        out += {char(0xf0 | cp >> 18), char(0x80 | (cp >> 12 & 0x3f)), char(0x80 | (cp >> 6 & 0x3f)),
                char(0x80 | (cp & 0x3f))};
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What a one-character escape stands for, or 0 when `e` starts none.
char simple_escape(char e)
{
    switch (e) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'v': return '\v';
    case '\\': case '"': case '\'': case '?': return e;
    default: return 0;
    }
}

// The bytes a plain string literal (quotes included) stands for.
std::string decode_literal(const std::string &raw, const std::string &where)
{
    std::string out;
    for (size_t i = 1; i + 1 < raw.size(); i++) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        char e = raw[++i];
        if (char simple = simple_escape(e)) {
            out += simple;
        } else if (e >= '0' && e <= '7') {
            int value = 0;
            for (int n = 0; n < 3 && raw[i] >= '0' && raw[i] <= '7'; n++, i++)
                value = value * 8 + (raw[i] - '0');
            i--;
            if (value > 0xff)
                fail(where + ": octal escape out of range");
            out += char(value);
        } else if (e == 'x' || e == 'u' || e == 'U') {
            size_t max_digits = e == 'x' ? std::string::npos : e == 'u' ? 4 : 8;
            uint32_t value = 0;
            size_t n = 0;
            for (; n < max_digits && hex_value(raw[i + 1]) >= 0; n++, i++) {
                value = value * 16 + hex_value(raw[i + 1]);
                if (value > 0x10ffff)
                    fail(where + ": escape out of range");
            }
            if (n == 0 || (e != 'x' && n != max_digits))
                fail(where + ": malformed \\" + std::string(1, e) + " escape");
            if (e == 'x' && value > 0xff)
                fail(where + ": hexadecimal escape out of range");
            if (e == 'x')
                out += char(value);
            else
                append_utf8(out, value);
        } else {
            fail(where + ": unknown escape \\" + std::string(1, e));
        }
    }
    return out;
}

// ---- The module's table ----

struct Entry {
    int comment_position;
    std::vector<std::string> literals;  // each literal's raw source text, quotes included
    std::string text;                   // what they stand for together
    int next;                           // the slot linked to, or -1 for nullptr
};

struct Module {
    std::string source;
    size_t entries_begin, entries_end;  // the whole lines holding the entries
    std::vector<Entry> entries;         // in storage order
    std::array<int, node_count> chain;  // the slot at each list position
};

bool is(const std::string &src, const Token &t, Kind kind, const char *text)
{
    return t.kind == kind && src.compare(t.begin, t.end - t.begin, text) == 0;
}

int small_number(const std::string &raw)
{
    if (raw.empty() || raw.size() > 3 || raw.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(raw);
}

// Reads the table between `choice_node nodes[15] = {` and its `};`, in the entry format
// `/* P */ {"literal" "literal"..., &nodes[K]},` or `..., nullptr},`.
Module read_module(const std::string &path)
{
    Module m;
    m.source = read_file(path, "MODULE_SOURCE");
    const std::string &src = m.source;
    std::vector<Token> t = tokenize(src, path);
    const char *opening[] = {"choice_node", "nodes", "[", "15", "]", "=", "{"};
    const Kind kinds[] = {Kind::identifier, Kind::identifier, Kind::punctuation, Kind::number,
                          Kind::punctuation, Kind::punctuation, Kind::punctuation};
    size_t at = t.size();
    for (size_t i = 0; i + 7 <= t.size(); i++) {
        bool match = true;
        for (int k = 0; k < 7 && match; k++)
            match = is(src, t[i + k], kinds[k], opening[k]);
        if (!match)
            continue;
        if (at != t.size())
            fail(path + ": more than one table `choice_node nodes[15] = {`");
        at = i + 7;
    }
    if (at == t.size())
        fail(path + ": no table `choice_node nodes[15] = {`");
    auto where = [&](size_t i) { return path + ": line " + std::to_string(t[std::min(i, t.size() - 1)].line); };
    if (at < t.size() && t[at].line == t[at - 1].line)
        fail(where(at) + ": the table's first entry must start on a line of its own");
    m.entries_begin = src.find('\n', t[at - 1].end) + 1;

    auto expect = [&](size_t i, Kind kind, const char *text, const char *what) {
        if (i >= t.size() || !is(src, t[i], kind, text))
            fail(where(i) + ": expected " + what);
    };
    size_t i = at;
    while (i < t.size() && !is(src, t[i], Kind::punctuation, "}")) {
        if (m.entries.size() == node_count)
            fail(where(i) + ": the table has more than " + std::to_string(node_count) + " entries");
        Entry e;
        std::string comment = t[i].kind == Kind::comment ? src.substr(t[i].begin, t[i].end - t[i].begin) : "";
        if (comment.size() < 5 || comment.compare(0, 3, "/* ") != 0 || comment.compare(comment.size() - 3, 3, " */"))
            fail(where(i) + ": expected an entry's position comment /* P */");
        e.comment_position = small_number(comment.substr(3, comment.size() - 6));
        if (e.comment_position < 0 || e.comment_position >= node_count)
            fail(where(i) + ": the position comment names no list position");
        expect(++i, Kind::punctuation, "{", "'{' after the position comment");
        for (i++; i < t.size() && t[i].kind == Kind::string; i++) {
            e.literals.push_back(src.substr(t[i].begin, t[i].end - t[i].begin));
            e.text += decode_literal(e.literals.back(), where(i));
        }
        if (e.literals.empty())
            fail(where(i) + ": expected the entry's string literal");
        expect(i, Kind::punctuation, ",", "',' after the entry's text");
        if (i + 1 < t.size() && is(src, t[i + 1], Kind::identifier, "nullptr")) {
            e.next = -1;
            i += 2;
        } else {
            expect(++i, Kind::punctuation, "&", "&nodes[K] or nullptr");
            expect(++i, Kind::identifier, "nodes", "&nodes[K]");
            expect(++i, Kind::punctuation, "[", "&nodes[K]");
            bool number = ++i < t.size() && t[i].kind == Kind::number;
            e.next = number ? small_number(src.substr(t[i].begin, t[i].end - t[i].begin)) : -1;
            if (e.next < 0 || e.next >= node_count)
                fail(where(i) + ": the link names no slot of the table");
            expect(++i, Kind::punctuation, "]", "']' closing &nodes[K]");
            i++;
        }
        expect(i, Kind::punctuation, "}", "'}' closing the entry");
        if (e.text.find('\0') != std::string::npos)
            fail(where(i) + ": the text holds a NUL byte");
        if (e.text.size() >= text_capacity)
            fail(where(i) + ": the text is longer than " + std::to_string(text_capacity - 1) + " bytes");
        m.entries.push_back(e);
        if (++i < t.size() && is(src, t[i], Kind::punctuation, ","))
            i++;
        else if (i >= t.size() || !is(src, t[i], Kind::punctuation, "}"))
            fail(where(i) + ": expected ',' between entries");
    }
    if (i + 1 >= t.size() || !is(src, t[i + 1], Kind::punctuation, ";"))
        fail(where(i) + ": the table has no closing `};`");
    m.entries_end = src.rfind('\n', t[i].begin) + 1;
    if (src.find_first_not_of(" \t", m.entries_end) != t[i].begin)
        fail(where(i) + ": the table's closing `};` must start its line");

    if (m.entries.size() != node_count)
        fail(path + ": the table has " + std::to_string(m.entries.size()) + " entries, not " +
             std::to_string(node_count));
    for (int a = 0; a < node_count; a++)
        for (int b = a + 1; b < node_count; b++)
            if (m.entries[a].text == m.entries[b].text)
                fail(path + ": slots " + std::to_string(a) + " and " + std::to_string(b) + " hold the same text");
    std::array<bool, node_count> seen{};
    int slot = 0;
    for (int p = 0; p < node_count; p++) {
        if (slot < 0)
            fail(path + ": the chain from slot 0 ends after " + std::to_string(p) + " nodes");
        if (seen[slot])
            fail(path + ": the chain from slot 0 comes back to slot " + std::to_string(slot));
        seen[slot] = true;
        m.chain[p] = slot;
        slot = m.entries[slot].next;
    }
    if (slot >= 0)
        fail(path + ": the chain's last node links on to slot " + std::to_string(slot) + " instead of nullptr");
    for (int p = 0; p < node_count; p++)
        if (m.entries[m.chain[p]].comment_position != p)
            fail(path + ": slot " + std::to_string(m.chain[p]) + " is marked /* " +
                 std::to_string(m.entries[m.chain[p]].comment_position) + " */ but the chain reaches it at position " +
                 std::to_string(p));
    return m;
}

// The text `correct` is initialised with in the quiz's source.
std::string read_correct(const std::string &path)
{
    std::string src = read_file(path, "QUIZ_SOURCE");
    std::vector<Token> t = tokenize(src, path);
    std::string text;
    int found = 0;
    for (size_t i = 0; i + 3 < t.size(); i++) {
        if (!is(src, t[i], Kind::identifier, "correct") || !is(src, t[i + 1], Kind::punctuation, "=") ||
            t[i + 2].kind != Kind::string)
            continue;
        std::string here;
        size_t k = i + 2;
        for (; k < t.size() && t[k].kind == Kind::string; k++)
            here += decode_literal(src.substr(t[k].begin, t[k].end - t[k].begin),
                                   path + ": line " + std::to_string(t[k].line));
        if (k < t.size() && is(src, t[k], Kind::punctuation, ";")) {
            text = here;
            found++;
        }
    }
    if (found == 0)
        fail(path + ": no `correct = \"...\";` initialisation");
    if (found > 1)
        fail(path + ": `correct` is initialised more than once");
    return text;
}

// ---- The variant ----

struct Variant {
    std::array<int, node_count> slot;         // the storage slot at each list position
    std::array<int, node_count> source_slot;  // the module's slot whose text each list position holds
    int answer;                               // the list position of the quiz's correct text
};

// The canonical answer is the one the module's own table gives: a variant must make it wrong.
bool obeys_rules(const Variant &v, int canonical_answer, int canonical_answer_slot)
{
    for (int p = 1; p < node_count; p++)
        if (v.slot[p] == p)
            return false;
    return v.answer != 0 && v.answer != canonical_answer && v.slot[v.answer] != canonical_answer_slot;
}

Variant derive(const std::string &secret, const std::string &id, int correct_slot, int canonical_answer)
{
    Stream s;
    s.secret = secret;
    s.id = id;
    for (;;) {
        Variant v;
        for (int p = 0; p < node_count; p++)
            v.slot[p] = v.source_slot[p] = p;
        shuffle(v.slot, 1, node_count - 1, s);         // the head stays in slot 0
        shuffle(v.source_slot, 0, node_count - 1, s);  // any text may lead
        for (int p = 0; p < node_count; p++)
            if (v.source_slot[p] == correct_slot)
                v.answer = p;
        if (obeys_rules(v, canonical_answer, correct_slot))
            return v;
    }
}

std::string render_module(const Module &m, const Variant &v)
{
    std::array<int, node_count> position_at{};
    for (int p = 0; p < node_count; p++)
        position_at[v.slot[p]] = p;
    std::string table;
    for (int slot = 0; slot < node_count; slot++) {
        int p = position_at[slot];
        std::string prefix = "    /* " + std::to_string(p) + " */ {";
        std::string indent = "\n" + std::string(prefix.size(), ' ');  // continuations line up under the text
        std::string entry = prefix;
        const Entry &e = m.entries[v.source_slot[p]];
        for (size_t k = 0; k < e.literals.size(); k++)
            entry += (k ? indent : "") + e.literals[k];
        std::string link = p + 1 < node_count ? "&nodes[" + std::to_string(v.slot[p + 1]) + "]}," : "nullptr},";
        size_t last_line = entry.size() - (entry.rfind('\n') + 1);
        // As in the module, a link that would run past the line limit gets a line of its own.
        entry += last_line + 2 + link.size() > line_limit ? "," + indent + link : ", " + link;
        table += entry + "\n";
    }
    return m.source.substr(0, m.entries_begin) + table + m.source.substr(m.entries_end);
}

// ---- Writing: every output to a temporary file beside it, then all renamed into place ----

struct Output {
    std::string path, content, temp;
};

std::string failure_of(const std::string &what, const std::string &path)
{
    return "cannot " + what + " '" + path + "': " + strerror(errno);
}

void remove_temps(const std::vector<Output> &outs)
{
    for (const Output &o : outs)
        if (!o.temp.empty())
            unlink(o.temp.c_str());
}

void write_all(std::vector<Output> &outs)
{
    mode_t mask = umask(0);
    umask(mask);
    for (Output &o : outs) {
        std::string name = o.path + ".tmp-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0) {
            std::string message = failure_of("create a file beside", o.path);
            remove_temps(outs);
            fail(message);
        }
        o.temp = name;
        size_t done = 0;
        while (done < o.content.size()) {
            ssize_t n = write(fd, o.content.data() + done, o.content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        bool ok = done == o.content.size() && fchmod(fd, 0666 & ~mask) == 0 && fsync(fd) == 0;
        if (close(fd) != 0 || !ok) {
            std::string message = failure_of("write", o.temp);
            remove_temps(outs);
            fail(message);
        }
    }
    for (size_t k = 0; k < outs.size(); k++) {
        if (rename(outs[k].temp.c_str(), outs[k].path.c_str()) == 0)
            continue;
        std::string message = failure_of("rename a temporary file to", outs[k].path);
        for (size_t done = 0; done < k; done++)
            unlink(outs[done].path.c_str());  // all outputs or none
        remove_temps(std::vector<Output>(outs.begin() + k, outs.end()));
        fail(message);
    }
}

// Two names for one file, by path or by inode.
bool same_file(const std::string &a, const std::string &b)
{
    std::error_code ea, eb;
    auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea);
    auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
    if (!ea && !eb && ca == cb)
        return true;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Refuses an output that is empty, is one of the inputs, or is another output.
void check_outputs(const std::vector<Output> &outs, const std::vector<const char *> &roles,
                   const std::vector<std::string> &inputs)
{
    for (size_t k = 0; k < outs.size(); k++) {
        if (outs[k].path.empty())
            fail(std::string(roles[k]) + " is empty");
        for (const std::string &input : inputs)
            if (same_file(outs[k].path, input))
                fail(std::string(roles[k]) + " '" + outs[k].path + "' is also an input");
        for (size_t j = 0; j < k; j++)
            if (same_file(outs[k].path, outs[j].path))
                fail(std::string(roles[k]) + " and " + roles[j] + " name the same file");
    }
}

// The module's slot whose text the quiz's `correct` holds.
int correct_slot_of(const Module &m, const std::string &module_path, const std::string &quiz_path)
{
    std::string correct = read_correct(quiz_path);
    for (int slot = 0; slot < node_count; slot++)
        if (m.entries[slot].text == correct)
            return slot;
    fail(quiz_path + ": the text of `correct` is in no entry of " + module_path);
}

void describe(const Variant &v, Output &key, Output &layout)
{
    key.content = std::to_string(v.answer) + "," + std::to_string(v.slot[v.answer]) + "\n";
    for (int p = 0; p < node_count; p++)
        layout.content +=
            std::to_string(p) + "," + std::to_string(v.slot[p]) + "," + std::to_string(v.source_slot[p]) + "\n";
}

int generate(char **arg)
{
    std::string module_path = arg[0], quiz_path = arg[1], secret_path = arg[2], id = arg[3];
    std::vector<Output> outs = {{arg[4], "", ""}, {arg[5], "", ""}, {arg[6], "", ""}};
    check_outputs(outs, {"OUT_SOURCE", "OUT_KEY", "OUT_LAYOUT"}, {module_path, quiz_path, secret_path});
    Module m = read_module(module_path);
    int correct_slot = correct_slot_of(m, module_path, quiz_path);
    std::string secret = read_file(secret_path, "SECRET_FILE");
    if (secret.empty())
        fail("the secret in '" + secret_path + "' is empty");

    int canonical_answer = 0;
    for (int p = 0; p < node_count; p++)
        if (m.chain[p] == correct_slot)
            canonical_answer = p;
    Variant v = derive(secret, id, correct_slot, canonical_answer);
    outs[0].content = render_module(m, v);
    describe(v, outs[1], outs[2]);
    write_all(outs);
    return 0;
}

// The key and layout of the module as it stands, for builds without a secret: each node's text
// stays in its own slot.
int describe_canonical(char **arg)
{
    std::string module_path = arg[0], quiz_path = arg[1];
    std::vector<Output> outs = {{arg[2], "", ""}, {arg[3], "", ""}};
    check_outputs(outs, {"OUT_KEY", "OUT_LAYOUT"}, {module_path, quiz_path});
    Module m = read_module(module_path);
    int correct_slot = correct_slot_of(m, module_path, quiz_path);
    Variant v{m.chain, m.chain, 0};
    for (int p = 0; p < node_count; p++)
        if (m.chain[p] == correct_slot)
            v.answer = p;
    describe(v, outs[0], outs[1]);
    write_all(outs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--sha256" && argc == 3) {
        printf("%s\n", hex(sha256(read_file(argv[2], "FILE"))).c_str());
        return 0;
    }
    if (mode == "--hmac-sha256" && argc == 4) {
        printf("%s\n", hex(hmac_sha256(read_file(argv[2], "KEY_FILE"), read_file(argv[3], "MESSAGE_FILE"))).c_str());
        return 0;
    }
    if (mode == "--canonical" && argc == 6)
        return describe_canonical(argv + 2);
    if (argc != 8 || mode == "--sha256" || mode == "--hmac-sha256" || mode == "--canonical") {
        fputs(usage, stderr);
        return 2;
    }
    return generate(argv + 1);
}
