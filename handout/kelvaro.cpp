// Weekly average: adds up a week of readings and checks the average against the one known to be right.
#include <cstdio>

extern "C" {

constexpr int days = 7;
static const int readings[days] = {7, 9, 6, 8, 5, 4, 3};

// The sum of the first count values.
int total_of(const int *values, int count)
{
    int total = 0;
    for (int i = 1; i < count; i++)
        total += values[i];
    return total;
}

// The average of the first count values, in whole numbers.
int average_of(const int *values, int count)
{
    int total = total_of(values, count);
    return total / count;
}

}

int main()
{
    int average = average_of(readings, days);
    printf("average of %d readings: %d\n", days, average);
    if (average != 6) {
        printf("wrong: the average is 6\n");
        return 1;
    }
    puts("right");
    return 0;
}
