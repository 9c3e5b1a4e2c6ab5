// Linked into every UI test program.

// Fontconfig keeps its configuration to the end of the process on purpose.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
