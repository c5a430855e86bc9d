/* A quiz driver in plain C: it re-declares the module's records and links against lintobel. */
#include <stdio.h>

struct choice_node {
    char text[256];
    struct choice_node *next;
};

struct choice_list {
    struct choice_node *first;
    int count;
};

extern struct choice_node nodes[15];
extern struct choice_list choices_actual;
extern struct choice_list *choices;
int max_size(void);
struct choice_node *list_get(struct choice_list *list, int index);
char *get_it(int index);

int main(void)
{
    int status = 0;
    printf("max_size %d\n", max_size());
    /* Walk the chain by hand and check that the module's lookups land on the same nodes. */
    struct choice_node *node = choices->first;
    for (int i = 0; i < max_size(); i++, node = node->next) {
        if (list_get(&choices_actual, i) != node || get_it(i) != node->text) {
            fprintf(stderr, "position %d: lookup and walk disagree\n", i);
            status = 1;
        }
        printf("%d: %s\n", i, get_it(i));
    }
    if (node != NULL || choices != &choices_actual || choices_actual.first != &nodes[0]) {
        fprintf(stderr, "the chain does not end after max_size nodes\n");
        status = 1;
    }
    printf("15: %s\n-1: %s\n", get_it(15), get_it(-1));
    return status;
}
