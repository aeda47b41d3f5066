// Compiles the tests' precompiled header (CMakeLists.txt); nothing of its own.
