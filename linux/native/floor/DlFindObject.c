/* _dl_find_object for the libraries that carry the C++ runtime inside: its unwinder asks glibc
 * (from 2.35 on) for the object holding an address and that object's exception frame table.
 * Answered here from dl_iterate_phdr, which every glibc has, so that the libraries need no
 * glibc newer than the rest of the product does (docs/packaging.md gives the floor). The
 * definition is hidden: it binds the unwinder linked into the same library, nothing else. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct Search {
    uintptr_t address;
    struct dl_find_object* result;
    int found;
};

static int findObject(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct Search* search = data;
    uintptr_t start = UINTPTR_MAX, end = 0;
    int holds = 0;
    const void* frames = NULL;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
        const uintptr_t from = info->dlpi_addr + segment->p_vaddr;
        if (segment->p_type == PT_LOAD) {
            const uintptr_t to = from + segment->p_memsz;
            holds = holds || (search->address >= from && search->address < to);
            start = from < start ? from : start;
            end = to > end ? to : end;
        } else if (segment->p_type == PT_GNU_EH_FRAME) {
            frames = (const void*)from;
        }
    }
    if (!holds)
        return 0;
    memset(search->result, 0, sizeof *search->result);
    search->result->dlfo_map_start = (void*)start;
    search->result->dlfo_map_end = (void*)end;
    search->result->dlfo_eh_frame = (void*)frames;
    search->found = 1;
    return 1;
}

__attribute__((visibility("hidden"))) int _dl_find_object(void* address,
                                                          struct dl_find_object* result) {
    struct Search search = {(uintptr_t)address, result, 0};
    (void)dl_iterate_phdr(findObject, &search);
    return search.found ? 0 : -1;
}
