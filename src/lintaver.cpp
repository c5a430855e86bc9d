// The quote quiz: finish the sentence by entering the list position of its second half.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {

int max_size();
const char *get_it(int index);

constinit const char *correct = "C++ makes it harder, but when you do, it blows away your whole leg.";

// The "C" locale's blanks and digits, tested without a locale table; constexpr, so inlined even at -Og.
static constexpr bool is_blank(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static constexpr bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads an int as "%d" would: blanks skipped, an optional sign, digits up to the first
// other character, which stays unread. Unlike "%d", a number past the int range
// saturates to INT_MAX or INT_MIN instead of wrapping onto a valid position.
// getc and putc are real calls; getchar and putchar are inlined from a libc header `step` stops in.
static int read_index(int *index)
{
    int c;
    do
        c = getc(stdin);
    while (is_blank(c));
    if (c == EOF)
        return EOF;
    bool negative = c == '-';
    if (c == '-' || c == '+')
        c = getc(stdin);
    if (!is_digit(c)) {
        ungetc(c, stdin);
        return 0;
    }
    long long magnitude = 0;
    for (; is_digit(c); c = getc(stdin))
        if (magnitude <= INT_MAX)  // once past the range, further digits only keep it there
            magnitude = magnitude * 10 + (c - '0');
    ungetc(c, stdin);
    long long value = negative ? -magnitude : magnitude;
    *index = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    return 1;
}

// The invoked name for messages, or the program's own when argv[0] gives none.
static const char *program_name()
{
    return *program_invocation_short_name ? program_invocation_short_name : "lintaver";
}

// Closes standard output so that a write error showing only at close is caught too.
// The reason is named only when errno belongs to the failure, that is when fclose failed.
static bool close_stdout()
{
    bool failed = ferror(stdout);
    if (fclose(stdout) != 0)
        fprintf(stderr, "%s: cannot write standard output: %s\n", program_name(), strerror(errno));
    else if (failed)
        fprintf(stderr, "%s: cannot write standard output\n", program_name());
    else
        return true;
    return false;
}

}

int main()
{
    puts("Complete this sentence by C++ creator Tovrin Dallesko:");
    puts("C makes it easy to shoot yourself in the foot; ...");
    putc('\n', stdout);
    printf("enter a number from 0 to %d: ", max_size());
    fflush(stdout);  // the prompt must show before the read, on a pipe too

    int index = 0;
    int res = read_index(&index);
    putc('\n', stdout);

    int status = 0;
    if (res != 1) {
        puts("No, no: enter a NUMBER");
        status = 1;
    } else {
        const char *selected = get_it(index);
        printf("%d: %s\n", index, selected);
        int diff = strcmp(selected, correct);
        putc('\n', stdout);
        if (diff != 0)
            puts("Have a nice tall glass of ... NOPE.");
        else
            puts("Correct!");
    }

    if (!close_stdout())
        status = 1;
    return status;
}
