/*
 * Runs the CA store maker as a standalone program and returns its exit code.
 */
#include "tools/castore/MakeCaStore.h"

int main(int argc, char** argv) {
    return MakeCaStoreMain(argc, argv);
}
