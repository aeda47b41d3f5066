// What every fuzz target shares: a check that stops the run with a message
// (libFuzzer then keeps the input that broke it), and the input as a view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "base/ByteReader.h"

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace zr::fuzz {

// Takes a selector octet off the front of the input (0 when it is empty).
inline uint8_t TakeSelector(const uint8_t** data, size_t* size) {
    if (*size == 0) return 0;
    const uint8_t s = **data;
    ++*data;
    --*size;
    return s;
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A fresh folder of this process's own under the temporary folder (TMPDIR,
// else /tmp), removed with what it holds at exit.
inline const std::string& OwnFolder() {
    static const std::string folder = [] {
        std::error_code ec;
        std::string templ = (std::filesystem::temp_directory_path(ec) / "zr_fuzz.XXXXXX").string();
        if (ec) templ = "/tmp/zr_fuzz.XXXXXX";
        FUZZ_CHECK(mkdtemp(templ.data()) != nullptr);
        return templ;
    }();
    static const bool removedAtExit = (std::atexit([] {
                                           std::error_code ec;
                                           std::filesystem::remove_all(OwnFolder(), ec);
                                       }) == 0);
    (void)removedAtExit;
    return folder;
}

// For readers that take only a path: a file in OwnFolder that holds the
// input.
inline const std::string& InputFile(const uint8_t* data, size_t size) {
    static const std::string path = OwnFolder() + "/input";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
    return path;
}

}  // namespace zr::fuzz
