// Where the executable's own code lies once loaded, to tell the calls the program makes itself from
// those of SDL, the driver and the other libraries in its process.
#pragma once

#include <cstdint>

#include <link.h>

struct ExecutableCode {
    std::uintptr_t base = 0; // where the executable is loaded, for addr2line
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;

    bool contains(const void *address) const {
        const auto value = reinterpret_cast<std::uintptr_t>(address);
        return value >= start && value < end;
    }
};

inline ExecutableCode findExecutableCode() {
    ExecutableCode code;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *found) {
            // The first object listed is the executable itself.
            auto &executable = *static_cast<ExecutableCode *>(found);
            executable.base = info->dlpi_addr;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
                    executable.start = info->dlpi_addr + segment.p_vaddr;
                    executable.end = executable.start + segment.p_memsz;
                }
            }
            return 1;
        },
        &code);
    return code;
}
