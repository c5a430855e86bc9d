// Prints the record layout of the module as the compiler lays it out, for kit-facts.txt: the
// module's own source is compiled here, so no tool reads its text.
#include "lintobel.cpp"

#include <cstddef>
#include <cstdio>

int main()
{
    std::printf("count-offset: %zu\nnext-offset: %zu\nnode-size: %zu\n", offsetof(choice_list, count), offsetof(choice_node, next),
                sizeof(choice_node));
    return 0;
}
