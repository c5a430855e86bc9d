// Array demo: a four-element array in demo's own stack frame, filled by fill_seq.
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {

// Stores the even terms 2, 4, 6, ... into exactly n elements of a.
void fill_seq(int *a, int n)
{
    for (int i = 0; i < n; i++)
        a[i] = 2 * (i + 1);
}

void demo()
{
    constexpr int len = 4;
    int arr[len];
    fill_seq(arr, len);
    for (int i = 0; i < len; i++)
        printf("[%d]: %d\n", i, arr[i]);
}

int main()
{
    puts("About to do the demo");
    demo();
    puts("Demo Complete");
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: cannot write standard output: %s\n", program_invocation_short_name, strerror(errno));
        return 1;
    }
    return 0;
}

}
