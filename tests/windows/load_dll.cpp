// A Windows host: loads ZELV.dll by name with LoadLibrary, looks both exports up with
// GetProcAddress and calls them on the worked example, as a host such as R or Python does.
//
//   zelv-load-dll by-name      load it wherever the loader puts it
//   zelv-load-dll taken-base   first take the address range the DLL prefers, so the loader has to
//                              place it elsewhere: the DLL must be relocatable
//
// The program is not linked with the DLL, so nothing has loaded it before LoadLibrary does. The
// DLL is found by name in the program's own directory.
#include "zelv.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr const char* dll_name = "ZELV.dll";

int failures = 0;

void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "zelv-load-dll: %s\n", what.c_str());
    ++failures;
  }
}

template <typename Function>
Function lookup(HMODULE module, const char* name) {
  FARPROC symbol = GetProcAddress(module, name);
  expect(symbol != nullptr, std::string(dll_name) + " does not export " + name);
  // GetProcAddress hands out one generic function pointer type for every export.
  Function function = nullptr;
  static_assert(sizeof(function) == sizeof(symbol));
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

// Where the DLL next to this program wants to be mapped, and how much room it takes, from the
// headers of its file.
struct Placement {
  std::uintptr_t base;
  std::size_t size;
};

std::string dll_path() {
  char program[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string path(program, length);
  return path.substr(0, path.find_last_of("\\/") + 1) + dll_name;
}

std::optional<Placement> preferred_placement() {
  std::ifstream file(dll_path(), std::ios::binary);
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS64 nt{};
  if (!file.read(reinterpret_cast<char*>(&dos), sizeof(dos)) ||
      !file.seekg(dos.e_lfanew).read(reinterpret_cast<char*>(&nt), sizeof(nt)) ||
      nt.Signature != IMAGE_NT_SIGNATURE ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return std::nullopt;
  }
  return Placement{static_cast<std::uintptr_t>(nt.OptionalHeader.ImageBase),
                   nt.OptionalHeader.SizeOfImage};
}

// Calls both exports on the worked example: series 0 = 1, 3, 4, 8, 9 and series 1 = 2, 5, 6, 10.
void call_both(HMODULE module) {
  const auto nsmaller_fn = lookup<decltype(&nsmaller)>(module, "nsmaller");
  const auto refreshpoints_fn = lookup<decltype(&refreshpoints)>(module, "refreshpoints");
  if (nsmaller_fn == nullptr || refreshpoints_fn == nullptr) {
    return;
  }
  const std::int32_t times[] = {1, 3, 4, 8, 9, 2, 5, 6, 10};
  const std::int32_t starts[] = {0, 5, 9};
  expect(nsmaller_fn(times, starts, 0, 1, 4) == 3, "nsmaller(0, 1, 4) != 3");
  expect(nsmaller_fn(times, starts, 0, 2, 7) == 3, "nsmaller(0, 2, 7) != 3");

  const std::int32_t nseries = 2;
  const std::int32_t maxpoints = 4;
  std::int32_t refresh[4] = {};
  std::int32_t positions[8] = {};
  std::int32_t npoints = -1;
  refreshpoints_fn(times, starts, refresh, &nseries, &npoints, positions, &maxpoints);
  const std::int32_t expected_refresh[] = {2, 5, 8, 10};
  const std::int32_t expected_positions[] = {1, 3, 4, 5, 1, 2, 3, 4};
  expect(npoints == 4, "npoints " + std::to_string(npoints) + ", expected 4");
  expect(std::memcmp(refresh, expected_refresh, sizeof(refresh)) == 0, "refresh times differ");
  expect(std::memcmp(positions, expected_positions, sizeof(positions)) == 0, "positions differ");
}

} // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  if (mode != "by-name" && mode != "taken-base") {
    std::fprintf(stderr, "usage: zelv-load-dll by-name|taken-base\n");
    return 2;
  }

  std::optional<Placement> preferred;
  if (mode == "taken-base") {
    preferred = preferred_placement();
    if (!preferred) {
      std::fprintf(stderr, "zelv-load-dll: cannot read the headers of %s\n", dll_path().c_str());
      return 1;
    }
    void* taken = VirtualAlloc(reinterpret_cast<void*>(preferred->base), preferred->size,
                               MEM_RESERVE, PAGE_NOACCESS);
    if (taken == nullptr) {
      std::fprintf(stderr, "zelv-load-dll: cannot reserve the preferred base %#llx (error %lu)\n",
                   static_cast<unsigned long long>(preferred->base), GetLastError());
      return 1;
    }
  }

  HMODULE module = LoadLibraryA(dll_name);
  if (module == nullptr) {
    std::fprintf(stderr, "zelv-load-dll: cannot load %s (error %lu)\n", dll_name, GetLastError());
    return 1;
  }
  const auto loaded_at = reinterpret_cast<std::uintptr_t>(module);
  if (preferred) {
    expect(loaded_at != preferred->base, "loaded at its preferred base, which was taken");
  }
  call_both(module);
  if (failures == 0) {
    std::printf("%s loaded at %#llx%s; both exports give the worked example's results\n", dll_name,
                static_cast<unsigned long long>(loaded_at),
                preferred ? " (its preferred base was taken)" : "");
  }
  return failures == 0 ? 0 : 1;
}
