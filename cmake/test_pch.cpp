// Carries the test programs' precompiled header (cmake/TarnTargets.cmake); never run.
int main() { return 0; }
