// Built into the program only when it is built with the address sanitizer. The desktop's own
// libraries that Qt loads on a real display (D-Bus) keep allocations for the life of the process,
// which the leak checker would report at exit as if they were ours; what they keep is theirs.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}
