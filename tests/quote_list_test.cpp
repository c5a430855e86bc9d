// The quote list module, called directly through its C link interface.
#include "support.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

extern "C" {
// These records must match the module's field for field: with C linkage the linker joins the
// declarations by name alone and would not notice a difference.
struct choice_node {
    char text[256];
    choice_node *next;
};
struct choice_list {
    choice_node *first;
    int count;
};
extern choice_node nodes[15];
extern choice_list choices_actual;
extern choice_list *choices;
int max_size();
choice_node *list_get(choice_list *list, int index);
const char *get_it(int index);
}

namespace {

// Marks an expected miss in the table below; no index into chain is negative.
constexpr int out_of_bounds = -1;

TEST(QuoteList, GetItReturnsTheTextAtEachListPosition)
{
    for (int index : {0, 1, 2, 5, 6, 7, 13, 14, 15, -1, INT_MIN, INT_MAX}) {
        const char *text = get_it(index);
        if (index < 0 || index >= 15)
            EXPECT_STREQ(text, "Out of bounds") << "position " << index;
        else {
            // A list position and an index into nodes are different numbers; the layout maps the
            // first to the second.
            int slot = layout().slot[index];
            EXPECT_STREQ(text, layout().text_at(index)) << "position " << index;
            EXPECT_EQ(text, nodes[slot].text) << "position " << index << " must point into the node, not at a copy";
        }
    }
}

TEST(QuoteList, TheChainVisitsEverySlotOnceAndEndsInNull)
{
    EXPECT_EQ(max_size(), 15);
    EXPECT_EQ(choices, &choices_actual);
    EXPECT_EQ(choices_actual.count, 15);
    const choice_node *node = choices_actual.first;
    for (int position = 0; position < 15; position++, node = node->next) {
        // An assertion that ends the test, so that the loop never follows next from a null or
        // wrong node.
        ASSERT_EQ(node, &nodes[layout().slot[position]]) << "position " << position;
        EXPECT_STREQ(get_it(position), layout().text_at(position));
        const char *text = node->text;
        size_t len = strlen(text);
        EXPECT_LE(len, 184u);
        // Everything from the terminator to the end of the array must be zero: for a text of 184
        // characters, bytes 184 to 255.
        for (size_t i = len; i < sizeof node->text; i++)
            ASSERT_EQ(text[i], 0) << "slot " << layout().slot[position] << " byte " << i;
    }
    EXPECT_EQ(node, nullptr);
}

TEST(QuoteList, RepeatedLookupsGiveTheSamePointer)
{
    for (int index : {0, 6, 14, 15, -7}) {
        const char *first = get_it(index);
        EXPECT_EQ(get_it(index), first) << "position " << index;
    }
    EXPECT_EQ(get_it(99), get_it(-1)) << "one constant stands for every miss";
}

// A header of the test's own over a three-node chain.
class OwnList : public testing::Test {
protected:
    // The links point into the fixture object itself, which googletest builds anew for each test.
    choice_node chain[3] = {{"a", &chain[1]}, {"b", &chain[2]}, {"c", nullptr}};
    choice_list list{chain, 3};
};

// A lookup ends at count or at the null link, whichever comes first. With {5, 3} the index is
// below count but the chain has run out; with {2, 2} the node exists but count excludes it.
TEST_F(OwnList, CountBoundsTheWalkNotTheChain)
{
    struct Case {
        int count;
        int index;
        int expected;  // index into chain, or out_of_bounds
    };
    const Case cases[] = {
        {3, 0, 0}, {3, 2, 2}, {3, 3, out_of_bounds}, {3, -1, out_of_bounds},
        {5, 2, 2}, {5, 3, out_of_bounds}, {5, 4, out_of_bounds},  // count longer than the chain
        {0, 0, out_of_bounds}, {0, 1, out_of_bounds}, {0, -1, out_of_bounds},
        {2, 1, 1}, {2, 2, out_of_bounds},  // count shorter than the chain
        {INT_MAX, INT_MAX - 1, out_of_bounds},
    };
    for (const Case &c : cases) {
        list.count = c.count;
        choice_node *expected = c.expected == out_of_bounds ? nullptr : &chain[c.expected];
        EXPECT_EQ(list_get(&list, c.index), expected) << "count " << c.count << ", position " << c.index;
    }
}

TEST_F(OwnList, TheModuleWalksTheListThatChoicesPointsAt)
{
    // The module's global is put back at the end, and the checks between are EXPECTs so that a
    // failure still gets there. Otherwise later tests would use a pointer to a destroyed fixture.
    choice_list *saved = choices;
    choices = &list;
    EXPECT_EQ(max_size(), 3);
    EXPECT_STREQ(get_it(1), "b");
    EXPECT_STREQ(get_it(3), "Out of bounds");
    choices = saved;
}

} // namespace
