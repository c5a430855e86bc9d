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

// The invoked name for messages, or the program's own when argv[0] gives none.
static const char *program_name()
{
    return *program_invocation_short_name ? program_invocation_short_name : "zorvick1";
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

// Fills and prints the array; true when it could be provided, which on the stack it always can.
bool demo()
{
    constexpr int len = 4;
    int arr[len];
    fill_seq(arr, len);
    for (int i = 0; i < len; i++)
        printf("[%d]: %d\n", i, arr[i]);
    return true;
}

}

int main()
{
    puts("About to do the demo");
    int status = demo() ? 0 : 1;
    if (status == 0)
        puts("Demo Complete");
    if (!close_stdout())
        status = 1;
    return status;
}
