# The flags of the library's strict build with GCC or Clang, in make's syntax so that the R
# package's src/Makevars includes this file as it stands, and src/CMakeLists.txt reads it: the
# two builds of libZELV take them from here.
#
# Compiled without the C++ runtime's features that need it (exceptions, RTTI, guarded statics).
ZELV_STRICT_COMPILE_FLAGS = -fno-exceptions -fno-rtti -fno-threadsafe-statics
# Linked with no undefined symbol allowed, so that any call into a library fails the link.
ZELV_NO_UNDEFINED_FLAGS = -Wl,--no-undefined
# Linked without the default libraries and the start-up files (ELF platforms).
ZELV_NO_RUNTIME_FLAGS = -nodefaultlibs -nostartfiles
