/* An allocator that serves each 16-byte block (the demo's four ints) at the very end of a page,
   with a page that no access may touch right after it, so that a write past the block faults on
   the spot. Every other request, and any past the few it tracks, is malloc's own. */
#include <stddef.h>
#include <sys/mman.h>
#include <unistd.h>

void *__real_malloc(size_t size);
void __real_free(void *block);

enum { block_size = 16, most_guarded = 16 };
static char *guarded[most_guarded];  /* the first of each guarded pair of pages, or NULL */

void *__wrap_malloc(size_t size)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    for (int i = 0; size == block_size && i < most_guarded; i++) {
        if (guarded[i])
            continue;
        char *pages = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return NULL;
        if (mprotect(pages + page, page, PROT_NONE) != 0) {
            munmap(pages, 2 * page);
            return NULL;
        }
        guarded[i] = pages;
        return pages + page - block_size;
    }
    return __real_malloc(size);
}

void __wrap_free(void *block)
{
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    for (int i = 0; block && i < most_guarded; i++)
        if (guarded[i] && (char *)block == guarded[i] + page - block_size) {
            munmap(guarded[i], 2 * page);
            guarded[i] = NULL;
            return;
        }
    __real_free(block);
}
