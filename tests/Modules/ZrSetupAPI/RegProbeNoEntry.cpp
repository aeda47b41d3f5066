// A library without registration entries.
extern "C" __attribute__((visibility("default"))) int ZrProbeNothing() {
    return 0;
}
