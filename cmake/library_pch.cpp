// Carries the static libraries' precompiled standard headers (cmake/TarnTargets.cmake).
