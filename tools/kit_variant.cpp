// kit_variant: writes the layout of a quote list variant, and its key, from an instructor's
// secret and a student id. The permutation comes from HMAC-SHA256(secret, id), so the same
// secret and id always give the same layout and an id alone tells nothing.
//
//   kit_variant SECRET_FILE STUDENT_ID OUT_LAYOUT OUT_KEY   a variant (the id is empty for the term's own)
//   kit_variant --canonical OUT_KEY                         the key of the canonical layout
//   kit_variant --answer-key OUT STUDENT=KEY_FILE...        the answer key, a row per student in order
//
// The layout is a header that the module compiles; the key is "position,slot,chain": the position
// and storage slot of the quotation that completes the quiz's sentence, and the storage slots
// that the list visits, in order, separated by blanks. The answer key is a CSV file of those rows
// under the header "student,position,slot,chain" (the student empty for a build without a roster).
#include "quotations.h"
#include "quote_layout.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr int n = quotation_count;
constexpr size_t secret_limit = 65536;

constexpr bool canonical_slots_hold_their_quotations()
{
    for (const quote_place &place : quote_layout)
        if (place.slot != place.quotation)
            return false;
    return true;
}
static_assert(canonical_slots_hold_their_quotations(), "quotations are numbered by their canonical slot");

[[noreturn]] void fail(const std::string &message)
{
    fprintf(stderr, "kit_variant: %s\n", message.c_str());
    exit(1);
}

// The secret is the file's bytes, less one trailing line feed, which editors add.
std::string read_secret(const char *path)
{
    // Without blocking, and checked before a byte is read: a FIFO put in the file's place is refused, not waited on.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        fail(std::string("cannot open the secret file '") + path + "': " + strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        close(fd);
        fail(std::string("the secret file '") + path + "' is no regular file");
    }
    std::string secret;
    char buf[4096];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(std::string("cannot read the secret file '") + path + "': " + strerror(errno));
        if (got == 0)
            break;
        secret.append(buf, got);
        if (secret.size() > secret_limit)
            fail(std::string("the secret file '") + path + "' is longer than 64 KiB");
    }
    close(fd);
    if (!secret.empty() && secret.back() == '\n')
        secret.pop_back();
    if (secret.empty())
        fail(std::string("the secret file '") + path + "' is empty");
    return secret;
}

// The random stream: HMAC-SHA256(secret, id || 0x00 || counter, big-endian) in counter mode.
struct Stream {
    std::string secret, id;
    unsigned counter = 0;
    unsigned char block[32] = {};
    unsigned used = sizeof block;  // bytes of block already drawn
};

int next_byte(Stream &s)
{
    if (s.used == sizeof s.block) {
        std::string message = s.id + '\0';
        for (int shift = 24; shift >= 0; shift -= 8)
            message += char(s.counter >> shift);
        unsigned length = 0;
        if (!HMAC(EVP_sha256(), s.secret.data(), int(s.secret.size()), reinterpret_cast<const unsigned char *>(message.data()),
                  message.size(), s.block, &length) || length != sizeof s.block)
            fail("HMAC-SHA256 failed");
        s.counter++;
        s.used = 0;
    }
    return s.block[s.used++];
}

// A uniform integer in [0, bound), bound <= 256: bytes at or past the largest multiple of bound are skipped.
int draw(Stream &s, int bound)
{
    int limit = 256 - 256 % bound;
    for (;;) {
        int b = next_byte(s);
        if (b < limit)
            return b % bound;
    }
}

// Fisher-Yates on a[from..to], each element equally likely at each place.
void shuffle(int (&a)[n], int from, int to, Stream &s)
{
    for (int i = to; i > from; i--)
        std::swap(a[i], a[from + draw(s, i - from + 1)]);
}

int canonical_position_of(int quotation)
{
    for (int p = 0; p < n; p++)
        if (quote_layout[p].quotation == quotation)
            return p;
    return -1;
}

struct Variant {
    int slot[n];       // the storage slot at each list position
    int quotation[n];  // the quotation that each list position holds
    int answer;        // the list position of the expected quotation
};

// A variant moves every node but the head out of the slot of its own position, and the answer
// off the canonical position and the canonical slot.
bool obeys_rules(const Variant &v)
{
    for (int p = 1; p < n; p++)
        if (v.slot[p] == p)
            return false;
    int canonical_answer = canonical_position_of(completing_quotation);
    return v.answer != 0 && v.answer != canonical_answer && v.slot[v.answer] != quote_layout[canonical_answer].slot;
}

Variant derive(const std::string &secret, const std::string &id)
{
    Stream s{secret, id};
    for (;;) {
        Variant v;
        for (int p = 0; p < n; p++)
            v.slot[p] = v.quotation[p] = p;
        shuffle(v.slot, 1, n - 1, s);       // the head stays in slot 0
        shuffle(v.quotation, 0, n - 1, s);  // any quotation may lead
        for (int p = 0; p < n; p++)
            if (v.quotation[p] == completing_quotation)
                v.answer = p;
        if (obeys_rules(v))
            return v;
    }
}

// Writes a file whole or not at all: a private temporary file beside it, renamed into place.
void write_file(const std::string &path, const std::string &content)
{
    std::string temp = path + ".tmp-XXXXXX";
    int fd = mkstemp(temp.data());  // mode 0600: keys and layouts are the instructor's alone
    if (fd < 0)
        fail("cannot create a file beside '" + path + "': " + strerror(errno));
    size_t done = 0;
    while (done < content.size()) {
        ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += wrote;
    }
    int error = done == content.size() ? 0 : errno ? errno : EIO;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temp.c_str());
        fail("cannot write '" + path + "': " + strerror(error));
    }
}

// A key file that kit_variant wrote: one line, read whole, its line feed dropped.
std::string read_key(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        fail("cannot open the key file '" + path + "': " + strerror(errno));
    std::string key;
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || key.size() > 4096) {
            int error = got < 0 ? errno : EFBIG;
            close(fd);
            fail("cannot read the key file '" + path + "': " + strerror(error));
        }
        key.append(buf, size_t(got));
    }
    close(fd);
    while (!key.empty() && key.back() == '\n')
        key.pop_back();
    return key;
}

// The answer key from STUDENT=KEY_FILE arguments, in their order.
std::string answer_key_of(int count, char **rows)
{
    std::string csv = "student,position,slot,chain\n";
    for (int i = 0; i < count; i++) {
        std::string row = rows[i];
        size_t equals = row.find('=');
        if (equals == std::string::npos)
            fail("'" + row + "' is no STUDENT=KEY_FILE");
        csv += row.substr(0, equals) + "," + read_key(row.substr(equals + 1)) + "\n";
    }
    return csv;
}

std::string key_of(int position, const int (&slots)[n])
{
    std::string chain;
    for (int slot : slots)
        chain += (chain.empty() ? "" : " ") + std::to_string(slot);
    return std::to_string(position) + "," + std::to_string(slots[position]) + "," + chain + "\n";
}

std::string layout_of(const Variant &v)
{
    std::string text = "// A variant's layout of the quote list, by list position: {storage slot, quotation}.\n"
                       "constexpr quote_place quote_layout[quotation_count] = {\n";
    for (int p = 0; p < n; p++)
        text += "    {" + std::to_string(v.slot[p]) + ", " + std::to_string(v.quotation[p]) + "},\n";
    return text + "};\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--canonical") == 0) {
        int slots[n];
        for (int p = 0; p < n; p++)
            slots[p] = quote_layout[p].slot;
        write_file(argv[2], key_of(canonical_position_of(completing_quotation), slots));
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "--answer-key") == 0) {
        write_file(argv[2], answer_key_of(argc - 3, argv + 3));
        return 0;
    }
    if (argc != 5 || argv[1][0] == '-') {
        fputs("usage: kit_variant SECRET_FILE STUDENT_ID OUT_LAYOUT OUT_KEY\n"
              "       kit_variant --canonical OUT_KEY\n"
              "       kit_variant --answer-key OUT STUDENT=KEY_FILE...\n",
              stderr);
        return 2;
    }
    Variant v = derive(read_secret(argv[1]), argv[2]);
    write_file(argv[3], layout_of(v));
    write_file(argv[4], key_of(v.answer, v.slot));
    return 0;
}
