// Cheaper boots. A fork copies no page-table entries of a file mapping nothing has written to
// (code, constants), so every boot process faults in again each such page it uses: most of a
// boot's page faults. The first boot lists the pages of those mappings it had mapped; the
// program then maps the same pages itself and gives each of their mappings an anonymous part
// (one page written back unchanged), after which every fork copies their entries and the later
// boots find the pages mapped.
#pragma once
#include <cstdint>

namespace simprog {

// Room for the list in the run's shared block.
struct WarmPages {
  static constexpr uint32_t kCap = 4096;
  bool wanted = false;   // the next boot lists its pages
  uint32_t count = 0;
  uintptr_t page[kCap];
};

// In a boot process, before it ends: lists the mapped pages of its read-only file mappings.
void list_mapped_code_pages(WarmPages& w);
// In the program, after the boot that listed them.
void keep_code_pages_mapped(const WarmPages& w);

}  // namespace simprog
