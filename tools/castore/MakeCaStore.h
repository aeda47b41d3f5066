// The CA store maker behind zr-make-ca-store, callable in-process so that
// tests can make stores under a set clock.
#pragma once

// zr-make-ca-store's command line: argv[1] names the store to write. 0 on
// success, 1 on failure, 2 on a usage error (messages on stderr).
int MakeCaStoreMain(int argc, char** argv);
