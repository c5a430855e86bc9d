// The quote quiz: finish the sentence by entering the list position of its second half.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {

int max_size();
const char *get_it(int index);

constinit const char *correct = "C++ makes it harder, but when you do, it blows away your whole leg.";

// Reads an int as "%d" would: blanks skipped, an optional sign, digits up to the first
// other character, which stays unread. Unlike "%d", a number past the int range
// saturates to INT_MAX or INT_MIN instead of wrapping onto a valid position.
static int read_index(int *index)
{
    int c;
    do
        c = getchar();
    while (isspace(c));
    if (c == EOF)
        return EOF;
    bool negative = c == '-';
    if (c == '-' || c == '+')
        c = getchar();
    if (!isdigit(c)) {
        ungetc(c, stdin);
        return 0;
    }
    long long magnitude = 0;
    for (; isdigit(c); c = getchar())
        if (magnitude <= INT_MAX)  // once past the range, further digits only keep it there
            magnitude = magnitude * 10 + (c - '0');
    ungetc(c, stdin);
    long long value = negative ? -magnitude : magnitude;
    *index = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    return 1;
}

int main()
{
    puts("Complete this sentence by C++ creator Tovrin Dallesko:");
    puts("C makes it easy to shoot yourself in the foot; ...");
    putchar('\n');
    printf("enter a number from 0 to %d: ", max_size());
    fflush(stdout);  // the prompt must show before the read, on a pipe too

    int index = 0;
    int res = read_index(&index);
    putchar('\n');

    int status = 0;
    if (res != 1) {
        puts("No, no: enter a NUMBER");
        status = 1;
    } else {
        const char *selected = get_it(index);
        printf("%d: %s\n", index, selected);
        int diff = strcmp(selected, correct);
        putchar('\n');
        if (diff != 0)
            puts("Have a nice tall glass of ... NOPE.");
        else
            puts("Correct!");
    }

    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: cannot write standard output: %s\n", program_invocation_short_name, strerror(errno));
        return 1;
    }
    return status;
}

}
