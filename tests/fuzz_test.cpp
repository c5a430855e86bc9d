// Thousands of seeded random inputs to the quiz, each checked against an independent reading.
#include "support.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>

namespace {

constexpr int shards = 8;
constexpr int inputs_per_shard = 500;

struct Expected {
    std::string out;
    int status;
};

// What the quiz must answer, worked out with strtoll rather than the program's own reading.
Expected expected_for(const std::string &input)
{
    size_t i = input.find_first_not_of(" \t\n\v\f\r");
    // Skips one sign at most: "  -7" gives i = 2 and digits = 3. For blank or empty input npos is
    // kept, and the next line's size test catches it before any character is read.
    size_t digits = i == std::string::npos ? i : i + (input[i] == '+' || input[i] == '-');
    // A sign alone ends at the size test; "+-5" stops at the second sign, which is no digit. Both
    // count as no number.
    if (digits >= input.size() || input[digits] < '0' || input[digits] > '9')
        return {quiz_opening + "\n" + quiz_no_number, 1};
    size_t end = input.find_first_not_of("0123456789", digits);
    std::string number = input.substr(i, end == std::string::npos ? end : end - i);
    long long wide = strtoll(number.c_str(), nullptr, 10);  // saturates at LLONG_MAX or LLONG_MIN
    // Clamps to the range of int instead of cutting off high bits: "3000000000" becomes INT_MAX,
    // while "-2147483648" fits and stays.
    int index = wide > INT_MAX ? INT_MAX : wide < INT_MIN ? INT_MIN : static_cast<int>(wide);
    return {quiz_opening + "\n" + quiz_reply_at(index), 0};
}

// One random input: a few pieces of the kinds that reading a number has to get right.
std::string random_input(std::mt19937_64 &rng)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    auto digits = [&](int n) {
        std::string d;
        for (int k = 0; k < n; k++)
            d += static_cast<char>('0' + pick(10));
        return d;
    };
    const std::string blanks = " \t\n\v\f\r";
    std::string input;
    for (int pieces = 1 + pick(4); pieces > 0; pieces--) {
        switch (pick(10)) {
        case 0: input += digits(1 + pick(2)); break;
        // One to twelve digits fall on both sides of INT_MAX, which has ten.
        case 1: input += digits(1 + pick(12)); break;
        case 2: input += digits(20 + pick(400)); break;
        case 3: input += "+-"[pick(2)]; break;
        case 4: for (int k = pick(5); k >= 0; k--) input += blanks[pick(blanks.size())]; break;
        case 5: input += static_cast<char>("aZx_.e"[pick(6)]); break;
        // Appended as a character: the string "\0" would add nothing.
        case 6: input += '\0'; break;
        case 7: input += std::string(1 + pick(3), '0') + digits(pick(3)); break;
        case 8: input += static_cast<char>(0x80 + pick(128)); break;  // bytes of UTF-8 sequences
        case 9: input += pick(50) == 0 ? std::string(1 << 20, blanks[pick(blanks.size())]) : "-2147483648"; break;
        }
    }
    return input;
}

class Fuzz : public testing::TestWithParam<int> {};

TEST_P(Fuzz, EveryInputGetsTheAnswerAnIndependentReadingGives)
{
    std::mt19937_64 rng(20261230 + GetParam());
    int failures = 0;
    // A shard gives up after five failures, so one broken rule does not print hundreds of reports.
    for (int n = 0; n < inputs_per_shard && failures < 5; n++) {
        Launch how;
        how.input = random_input(rng);
        Expected want = expected_for(how.input);
        Outcome got = run({built("lintaver")}, how);
        bool same = got.out == want.out && got.status == want.status && got.err.empty();
        if (!same)
            failures++;
        // An input can hold megabytes of blanks, so the message shows 200 bytes and gives the full
        // length beside them.
        std::string shown = how.input.size() > 200 ? how.input.substr(0, 200) + "..." : how.input;
        EXPECT_TRUE(same) << "input " << testing::PrintToString(shown) << " (" << how.input.size() << " bytes)\n"
                          << "expected status " << want.status << ":\n" << want.out
                          << "got status " << got.status << ":\n" << got.out << got.err;
    }
}

// Range leaves out its end, so the seeds' offsets are 0 to 7.
INSTANTIATE_TEST_SUITE_P(Seeds, Fuzz, testing::Range(0, shards));

} // namespace
