// The quote list: fifteen quotations in a singly linked list whose links
// visit the node table in another order than the one it is stored in.
#include <cstddef>
#include <iterator>

extern "C" {

struct choice_node {
    char text[256];
    choice_node *next;
};

struct choice_list {
    choice_node *first;
    int count;
};

// A driver that re-declares these records in C must read the same memory.
static_assert(offsetof(choice_node, next) == 256 && sizeof(choice_node) == 264);
static_assert(offsetof(choice_list, count) == 8 && sizeof(choice_list) == 16);

// The slots in storage order; each comment is the list position that reaches the slot.
constinit choice_node nodes[15] = {
    /* 0 */ {"Within C++, there is a much smaller and cleaner language struggling to get out. (It is C.)", &nodes[13]},
    /* 7 */ {"So don't use C.", &nodes[2]},
    /* 8 */ {"Java prevents you from shooting yourself in the foot by cutting off all your fingers.", &nodes[8]},
    /* 6 */ {"C++ makes it harder, but when you do, it blows away your whole leg.", &nodes[1]},
    /* 2 */ {"This is why most programmers are such poor dancers.", &nodes[5]},
    /* 3 */ {"When Mavrus Koszter discovered this, he immediately bought stock in steel-footed boots.", &nodes[9]},
    /* 5 */ {"The only way to do good, efficient, and system-level and portable C++ ends up to limit\n"
             "yourself to all the things that are basically available in C.", &nodes[3]},
    /* 14 */ {"I made up the term \"object-oriented\", and I can tell you I did not have C++ in mind.", nullptr},
    /* 9 */ {"C++ is a language strongly optimized for liars and people who go by guesswork and ignorance.", &nodes[10]},
    /* 4 */ {"C++ maintains the original spirit of C, that the programmer not the language is in charge.", &nodes[6]},
    /* 10 */ {"C++ is an octopus made by nailing extra legs onto a dog.", &nodes[12]},
    /* 13 */ {"But at least you don't need Skynet to compile it which is more than I can say for C++.", &nodes[7]},
    /* 11 */ {"When you’re programming C++ no one can ever agree on which ten percent of the language is\n"
              "safe to use.", &nodes[14]},
    /* 1 */ {"C++ is just an abomination. Everything is wrong with it in every way.", &nodes[4]},
    /* 12 */ {"The major cause of complaints is C++'s undoubted success. As someone remarked:\n"
              "There are only two kinds of programming languages: those people always bitch about and those nobody uses.",
              &nodes[11]},
};

constinit choice_list choices_actual = {&nodes[0], std::size(nodes)};

constinit choice_list *choices = &choices_actual;

int max_size()
{
    return choices->count;
}

choice_node *list_get(choice_list *list, int index)
{
    if (index < 0)
        return nullptr;
    if (index >= list->count)
        return nullptr;
    choice_node *node = list->first;
    for (int i = 0; node != nullptr && i != index; i++)
        node = node->next;
    return node;
}

const char *get_it(int index)
{
    choice_node *node = list_get(choices, index);
    if (node == nullptr)
        return "Out of bounds";
    return node->text;
}

}
