// The quote list: fifteen quotations in a singly linked list whose links
// visit the node table in another order than the one it is stored in.
#include "quotations.h"
#include <quote_layout.h>  // the build's layout: the canonical one beside this file, or a variant's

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
static_assert(__builtin_offsetof(choice_node, next) == 256 && sizeof(choice_node) == 264);
static_assert(__builtin_offsetof(choice_list, count) == 8 && sizeof(choice_list) == 16);

extern choice_node nodes[quotation_count];

}

// True when the layout takes every storage slot and every quotation exactly once.
static constexpr bool places_each_once(const quote_place (&layout)[quotation_count])
{
    bool slot_taken[quotation_count] = {}, quotation_taken[quotation_count] = {};
    for (const quote_place &place : layout) {
        if (place.slot < 0 || place.slot >= quotation_count || slot_taken[place.slot])
            return false;
        if (place.quotation < 0 || place.quotation >= quotation_count || quotation_taken[place.quotation])
            return false;
        slot_taken[place.slot] = quotation_taken[place.quotation] = true;
    }
    return true;
}

static constexpr bool every_quotation_fits()
{
    for (const char *text : quotations) {
        int length = 0;
        while (text[length] != '\0')
            length++;
        if (length >= int(sizeof choice_node::text))
            return false;
    }
    return true;
}

static_assert(places_each_once(quote_layout), "the layout must place every node and every quotation once");
static_assert(quote_layout[0].slot == 0, "the list's head must stay in slot 0");
static_assert(every_quotation_fits(), "a quotation and its NUL must fit in a node's text");

// The node stored in a slot: the quotation of its list position, linked to the next position's slot.
static constexpr choice_node node_in(int slot)
{
    int position = 0;
    while (quote_layout[position].slot != slot)
        position++;
    choice_node node{};
    const char *text = quotations[quote_layout[position].quotation];
    for (int i = 0; text[i] != '\0'; i++)
        node.text[i] = text[i];
    if (position + 1 < quotation_count)
        node.next = &nodes[quote_layout[position + 1].slot];
    return node;
}

extern "C" {

constinit choice_node nodes[quotation_count] = {
    node_in(0), node_in(1), node_in(2),  node_in(3),  node_in(4),  node_in(5),  node_in(6), node_in(7),
    node_in(8), node_in(9), node_in(10), node_in(11), node_in(12), node_in(13), node_in(14),
};
static_assert(sizeof nodes / sizeof nodes[0] == 15, "one initialiser for each slot");

constinit choice_list choices_actual = {&nodes[quote_layout[0].slot], quotation_count};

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
