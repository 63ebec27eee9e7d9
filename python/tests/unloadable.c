/* A shared library that a plain interpreter cannot load: it needs a symbol of AddressSanitizer's
   runtime, as a library built with -fsanitize=address does when it is linked without that runtime
   (as clang links shared libraries). The loader's tests put it where the package looks for the
   ZELV library, to see it skipped with the loader's reason. */
extern int __asan_option_detect_stack_use_after_return;

int zelv_unloadable(void);

/* The data reference is bound when the library is loaded, never lazily at a first call. */
int zelv_unloadable(void) {
  return __asan_option_detect_stack_use_after_return;
}
