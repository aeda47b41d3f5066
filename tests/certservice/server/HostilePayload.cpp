// A shared library that does nothing, for the confinement tests: what a
// hostile provider writes into its state folder and tries to load
// (HostileAttempts.h). Built without sanitizers, so that any process loads
// it.
extern "C" __attribute__((visibility("default"))) int HostilePayload() {
    return 42;
}
