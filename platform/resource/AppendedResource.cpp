/*
 * Reads and writes the resource blocks that sit after an executable's image. ListBlocks walks the
 * blocks backwards from the end through a read callback, so the same walk serves an open file
 * (pread) and a buffer in memory (memcpy); listing, loading and appending all build on it. Lists
 * come out last block first. AppendResource copies the image up to where the first block starts,
 * then writes the kept blocks in file order and then the new block. It writes all of this to a
 * temporary file, syncs it and renames it over the original.
 */
#include "platform/resource/AppendedResource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "base/UniqueFd.h"

namespace zr::platform {
namespace {

// Little-endian on any host: the bytes 2a 00 00 00 give 42.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// pread may return fewer bytes than asked, so the loop goes on from where it stopped. EINTR is
// retried. A return of 0, meaning the end of the file before n bytes arrived, counts as failure
// just like an error does.
bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t n) {
    while (n > 0) {
        const ssize_t r = pread(fd, out, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        out += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

// Loops for the same reason as ReadAt: a write may be partial, and EINTR is retried.
bool WriteAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Walks the blocks back from the end of `size` bytes that `read` gives.
bool ListBlocks(uint64_t size, const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                std::vector<ResourceBlock>* blocks, uint64_t* imageEnd) {
    // Example with a 1000-byte file whose last header gives size 100: the header is bytes 976..999
    // and the data is 876..975, so block.offset is 876 and the next header is looked for just
    // below 876.
    uint64_t end = size;
    blocks->clear();
    // The walk stops at 64 blocks, or when fewer than 24 bytes are left, or at the first header
    // without the magic. Whatever lies below the stopping point counts as image.
    for (int i = 0; i < kMaxResourceBlocks && end >= kResourceHeaderSize; ++i) {
        uint8_t header[kResourceHeaderSize];
        if (!read(end - kResourceHeaderSize, header, sizeof header)) return false;
        if (std::memcmp(header + 16, kResourceMagic, sizeof kResourceMagic) != 0) break;
        ResourceBlock block;
        block.type = GetU32(header);
        block.id = GetU32(header + 4);
        block.language = GetU32(header + 8);
        block.size = GetU32(header + 12);
        // Checking the size before the subtraction keeps offset from wrapping below zero. A size
        // reaching past the start is taken as image bytes that merely happen to end in the magic.
        if (block.size > end - kResourceHeaderSize) break;  // not a block of ours
        block.offset = end - kResourceHeaderSize - block.size;
        blocks->push_back(block);
        end = block.offset;
    }
    // end is where the walk stopped. With no blocks that is the file's length.
    if (imageEnd != nullptr) *imageEnd = end;
    return true;
}

bool ListOpen(int fd, std::vector<ResourceBlock>* blocks, uint64_t* imageEnd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    return ListBlocks(
        static_cast<uint64_t>(st.st_size),
        [fd](uint64_t at, uint8_t* out, size_t n) { return ReadAt(fd, at, out, n); }, blocks,
        imageEnd);
}

}  // namespace

bool ListResources(const std::string& file, std::vector<ResourceBlock>* blocks,
                   uint64_t* imageEnd) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && ListOpen(fd.get(), blocks, imageEnd);
}

bool ListResourcesIn(const uint8_t* data, size_t size, std::vector<ResourceBlock>* blocks,
                     uint64_t* imageEnd) {
    return ListBlocks(
        size,
        [data](uint64_t at, uint8_t* out, size_t n) {
            // ListBlocks only asks for ranges that end at or below `size`, so data + at + n stays
            // inside the caller's buffer.
            std::memcpy(out, data + at, n);
            return true;
        },
        blocks, imageEnd);
}

bool LoadResourceFrom(const std::string& file, uint32_t type, uint32_t id,
                      std::vector<uint8_t>* out) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<ResourceBlock> blocks;
    if (fd.get() < 0 || !ListOpen(fd.get(), &blocks, nullptr)) return false;
    // blocks is ordered last first, so the first match is the block nearest the end of the file.
    for (const ResourceBlock& b : blocks) {
        if (b.type != type || b.id != id) continue;
        out->assign(b.size, 0);
        return ReadAt(fd.get(), b.offset, out->data(), b.size);
    }
    return false;
}

bool LoadOwnResource(uint32_t type, uint32_t id, std::vector<uint8_t>* out) {
    // /proc/self/exe is the Linux link to the running program's file, so this works wherever the
    // program was started from.
    return LoadResourceFrom("/proc/self/exe", type, id, out);
}

bool AppendResource(const std::string& file, uint32_t type, uint32_t id, uint32_t language,
                    const std::vector<uint8_t>& data, std::string* error) {
    auto fail = [error](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        return false;
    };
    // The size must fit the header's 32-bit field.
    if (data.size() > UINT32_MAX) {
        *error = "resource too large";
        return false;
    }
    UniqueFd in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || fstat(in.get(), &st) != 0) return fail("cannot read " + file);
    std::vector<ResourceBlock> blocks;
    uint64_t imageEnd = 0;
    if (!ListOpen(in.get(), &blocks, &imageEnd)) return fail("cannot read " + file);

    const std::string tmp = file + ".zrtmp";
    // O_EXCL makes a leftover .zrtmp file fail the call instead of being written into. The new
    // file gets the original's permission bits.
    UniqueFd out(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.get() < 0) return fail("cannot create " + tmp);
    bool ok = true;
    std::vector<uint8_t> buf(1 << 16);
    // Only bytes below imageEnd are copied in 64 KiB chunks, so every old block is dropped here
    // and the ones to keep are written again below.
    for (uint64_t pos = 0; ok && pos < imageEnd;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), imageEnd - pos));
        ok = ReadAt(in.get(), pos, buf.data(), n) && WriteAll(out.get(), buf.data(), n);
        pos += n;
    }
    // Kept blocks in their order (first to last), then the new one.
    for (auto it = blocks.rbegin(); ok && it != blocks.rend(); ++it) {
        if (it->type == type && it->id == id) continue;
        std::vector<uint8_t> block(it->size);
        ok = ReadAt(in.get(), it->offset, block.data(), block.size());
        PutU32(&block, it->type);
        PutU32(&block, it->id);
        PutU32(&block, it->language);
        PutU32(&block, it->size);
        block.insert(block.end(), kResourceMagic, kResourceMagic + sizeof kResourceMagic);
        ok = ok && WriteAll(out.get(), block.data(), block.size());
    }
    std::vector<uint8_t> header;
    PutU32(&header, type);
    PutU32(&header, id);
    PutU32(&header, language);
    PutU32(&header, static_cast<uint32_t>(data.size()));
    header.insert(header.end(), kResourceMagic, kResourceMagic + sizeof kResourceMagic);
    ok = ok && WriteAll(out.get(), data.data(), data.size()) &&
         WriteAll(out.get(), header.data(), header.size()) && fsync(out.get()) == 0;
    if (!out.Close()) ok = false;
    // rename replaces the file in one step, so readers see either the old file or the new one. On
    // any failure the temporary file is removed, and errno is saved around unlink so that fail
    // reports the original error.
    if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
        const int saved = errno;
        (void)unlink(tmp.c_str());  // our own temporary file; the write error is reported
        errno = saved;
        return fail("cannot write " + file);
    }
    return true;
}

}  // namespace zr::platform
