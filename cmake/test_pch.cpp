// Carries the test programs' precompiled GoogleTest and GoogleMock headers
// (cmake/TarnTargets.cmake); never run.
int main() { return 0; }
