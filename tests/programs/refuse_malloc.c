/* An allocator that refuses the demo's 16-byte block and serves every other request. */
#include <errno.h>
#include <stddef.h>

void *__real_malloc(size_t size);

void *__wrap_malloc(size_t size)
{
    if (size == 16) {
        errno = ENOMEM;
        return NULL;
    }
    return __real_malloc(size);
}
