// A DLL with every fault the header check looks for, so the check is seen to find each one: it
// is linked with the toolchain's default start-up code and runtime, exports a C++ (mangled) name
// and an extra function, and keeps thread-local state.
#include <cstdio>

namespace {
thread_local int calls = 0;
} // namespace

extern "C" __declspec(dllexport) int nsmaller(int value) {
  return value + ++calls;
}

__declspec(dllexport) int refreshpoints(int value) {
  std::printf("%d\n", value);
  return value;
}

extern "C" __declspec(dllexport) int extra(int value) {
  return value;
}
