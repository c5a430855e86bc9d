// Array demo: the same four elements, in a block from the allocator.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
    int *arr = static_cast<int *>(malloc(len * sizeof *arr));
    if (arr == nullptr) {
        fprintf(stderr, "%s: cannot allocate the array: %s\n", program_invocation_short_name, strerror(errno));
        exit(1);
    }
    fill_seq(arr, len);
    for (int i = 0; i < len; i++)
        printf("[%d]: %d\n", i, arr[i]);
    free(arr);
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
