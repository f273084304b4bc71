// Where the code of the objects loaded in a process lies: the executable's own, to tell the calls
// the program makes itself from those of SDL, the driver and the other libraries in its process;
// or a set of libraries'. Kept in static storage, so an instrument that asks allocates nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <link.h>

class CodeRanges {
  public:
    bool contains(const void *address) const {
        const auto value = reinterpret_cast<std::uintptr_t>(address);
        for (int i = 0; i < count_; ++i) {
            if (value >= ranges_[i].start && value < ranges_[i].end) {
                return true;
            }
        }
        return false;
    }
    bool empty() const { return count_ == 0; }
    // Where the first object found is loaded: an address less this is what addr2line reads.
    std::uintptr_t base() const { return base_; }

    // The code of every loaded object that `wanted(index, fileName)` picks: index 0 is the
    // executable (whose name is empty), then the libraries in load order.
    template <class Wanted> static CodeRanges find(const Wanted &wanted) {
        struct Search {
            const Wanted *wanted = nullptr;
            CodeRanges found;
            int index = 0;
        } search{&wanted, {}, 0};
        dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                auto &into = *static_cast<Search *>(data);
                if ((*into.wanted)(into.index++, info->dlpi_name)) {
                    into.found.addObject(*info);
                }
                return 0;
            },
            &search);
        return search.found;
    }

  private:
    static constexpr int kMostRanges = 32;
    struct Range {
        std::uintptr_t start = 0, end = 0;
    };

    void addObject(const dl_phdr_info &object) {
        if (count_ == 0) {
            base_ = object.dlpi_addr;
        }
        for (int i = 0; i < object.dlpi_phnum && count_ < kMostRanges; ++i) {
            const ElfW(Phdr) &segment = object.dlpi_phdr[i];
            if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
                const std::uintptr_t start = object.dlpi_addr + segment.p_vaddr;
                ranges_[count_++] = {start, start + segment.p_memsz};
            }
        }
    }

    Range ranges_[kMostRanges];
    int count_ = 0;
    std::uintptr_t base_ = 0;
};

// The executable's own code.
inline CodeRanges executableCode() {
    return CodeRanges::find([](int index, const char *) { return index == 0; });
}

// The code of the libraries whose file names (without their folder) start with one of `prefixes`.
template <class Prefixes> CodeRanges libraryCode(const Prefixes &prefixes) {
    return CodeRanges::find([&](int index, const char *path) {
        const char *slash = std::strrchr(path, '/');
        const char *name = slash != nullptr ? slash + 1 : path;
        return index > 0 &&
               std::any_of(std::begin(prefixes), std::end(prefixes), [&](const char *prefix) {
                   return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
               });
    });
}

// Whether `address` lies in the executable's own code: the program's loop, not SDL or the driver.
inline bool inProgramCode(const void *address) {
    static const CodeRanges code = executableCode();
    return code.contains(address);
}
