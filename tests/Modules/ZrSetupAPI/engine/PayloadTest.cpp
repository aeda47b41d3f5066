// The payload container: our packer and reader against an independent
// reader and writer (payload_oracle.py), the payload attached to a
// program, and containers that must be refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "platform/resource/AppendedResource.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {
namespace fs = std::filesystem;
using setup::CMemExtractFiles;
using setup::CMemFileItem;
using Bytes = std::vector<uint8_t>;

// The independent Python reader and writer used as a cross-check.
const std::string kOracle = std::string(ZR_TEST_ENGINE_DIR) + "/payload_oracle.py";

// A tree with nested, empty and deep folders, an empty file, a program, a
// file of one 16 KiB piece and one byte, and a name outside ASCII.
void MakeTree(const std::string& dir) {
    // Makes nested folders, an empty folder and a three-level-deep one.
    for (const char* d : {"CtrlFiles", "bin", "empty", "a/b/c"})
        fs::create_directories(dir + "/" + d);
    WriteFile(dir + "/CtrlFiles/SetupScript.xml", "<Config/>");
    // The literal is split so that "\x7f" cannot absorb the following hex digit E. The explicit
    // length 7 keeps every byte of the header.
    WriteFile(dir + "/bin/prog", std::string("\x7f"
                                             "ELF\x02\x01\x01",
                                             7));
    // 0x4001 is 16385 bytes: one 16 KiB piece plus one byte.
    WriteFile(dir + "/bin/lib.so", std::string(0x4001, 'x'));
    WriteFile(dir + "/a/b/c/deep.txt", "deep");
    WriteFile(dir + "/zero", "");
    // A file name outside ASCII, given as UTF-8 bytes.
    WriteFile(dir + "/\xe8\xaf\x81\xe4\xb9\xa6.txt", "cert");
}

// ok receives the result of ReadFileList. The items are returned even when it fails.
std::vector<CMemFileItem> ReadList(const Bytes& c, bool* ok) {
    CMemExtractFiles reader;
    reader.SetData(c.data(), static_cast<uint32_t>(c.size()));
    std::vector<CMemFileItem> items;
    *ok = reader.ReadFileList(&items);
    return items;
}

// Extracts into the folder at a host path of the system root (a RootDir's):
// the reader writes into Windows paths of the root only.
bool Extract(const Bytes& c, const std::string& dest, const std::u16string& name = u"") {
    CMemExtractFiles reader;
    reader.SetData(c.data(), static_cast<uint32_t>(c.size()));
    std::vector<CMemFileItem> items;
    // An empty name extracts every item, while a path picks one item. The destination is the
    // root's Windows path for dest, with a trailing backslash.
    return reader.ReadFileList(&items) &&
           reader.ExtractTo(items, name, platform::Utf8ToUtf16(platform::UnmapPath(dest) + "\\"));
}

// Runs diff -r on the two folders, fails the test on any difference and returns diff's exit code.
int DiffR(const std::string& a, const std::string& b) {
    const CommandResult r = zr::test::Run({"/usr/bin/diff", "-r", a, b});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.exitCode;
}

// Round-trip in both directions, so neither side can agree only with itself.
TEST(PayloadContainer, PackerAndIndependentReaderWriterAgree) {
    TempDir t;
    MakeTree(t.Join("tree"));
    // Our packer, the oracle's reader.
    ASSERT_EQ(zr::test::Run({ZR_TEST_PACK, "pack", t.Join("tree"), t.Join("ours.bin")}).exitCode,
              0);
    ASSERT_EQ(
        zr::test::Run({"/usr/bin/python3", kOracle, "read", t.Join("ours.bin"), t.Join("out1")})
            .exitCode,
        0);
    DiffR(t.Join("tree"), t.Join("out1"));
    // The oracle's writer, our reader.
    ASSERT_EQ(
        zr::test::Run({"/usr/bin/python3", kOracle, "write", t.Join("tree"), t.Join("theirs.bin")})
            .exitCode,
        0);
    // A RootDir is used because the reader only writes into Windows paths of the root.
    const RootDir out2;
    ASSERT_TRUE(Extract(ReadFileBytes(t.Join("theirs.bin")), out2.Host()));
    DiffR(t.Join("tree"), out2.Host());
    struct stat st {};
    ASSERT_EQ(stat(out2.Host("bin/prog").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "an ELF image becomes runnable";
    ASSERT_EQ(stat(out2.Host("zero").c_str(), &st), 0);
    // The empty file stays non-executable.
    EXPECT_FALSE(st.st_mode & S_IXUSR);
    // Our lister reads the oracle's container too.
    const CommandResult list = zr::test::Run({ZR_TEST_PACK, "list", t.Join("theirs.bin")});
    EXPECT_EQ(list.exitCode, 0);
    // Listed paths start with a backslash, and folders also end with one.
    EXPECT_NE(list.out.find("\\CtrlFiles\\SetupScript.xml"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\\empty\\"), std::string::npos) << list.out;
}

TEST(PayloadContainer, AttachedToAProgramOnceAndStillRunnable) {
    TempDir t;
    MakeTree(t.Join("tree"));
    const std::string prog = t.Join("setup.exe");
    fs::copy_file(ZR_TEST_PACK, prog);
    ASSERT_EQ(zr::test::Run({ZR_TEST_PACK, "pack", t.Join("tree"), t.Join("c.bin")}).exitCode, 0);
    // Building twice must leave a single payload, which the block count of 2 checks.
    for (int i = 0; i < 2; ++i) {  // packing again replaces the payload
        ASSERT_EQ(zr::test::Run({ZR_TEST_PACK, "build", t.Join("tree"), prog}).exitCode, 0);
    }
    std::vector<platform::ResourceBlock> blocks;
    uint64_t imageEnd = 0;
    ASSERT_TRUE(platform::ListResources(prog, &blocks, &imageEnd));
    // The payload, then its digest (blocks are listed last first).
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].type, 256u);
    EXPECT_EQ(blocks[1].id, 170u);
    EXPECT_EQ(blocks[1].language, 2052u);
    EXPECT_EQ(blocks[0].type, 256u);
    EXPECT_EQ(blocks[0].id, 171u);
    Bytes digest;
    ASSERT_TRUE(platform::LoadResourceFrom(prog, 256, 171, &digest));
    // The digest covers every byte of the file before it: program and payload.
    Bytes covered = ReadFileBytes(prog);
    // The digest block comes last in the file: its offset plus its size plus one header reach
    // exactly the end of the file.
    ASSERT_EQ(blocks[0].offset + blocks[0].size + platform::kResourceHeaderSize, covered.size());
    // Keeps the bytes before the digest block, which must hash to the stored digest.
    covered.resize(blocks[0].offset);
    WriteFile(t.Join("covered.bin"), covered);
    const CommandResult sha = zr::test::Run(
        {"openssl", "dgst", "-sha256", "-binary", t.Join("covered.bin")});
    EXPECT_EQ(digest, Bytes(sha.out.begin(), sha.out.end())) << "the SHA-256 of the whole file";
    // The image end is the size of the original program, so the appended blocks start right after
    // it.
    EXPECT_EQ(imageEnd, fs::file_size(ZR_TEST_PACK));
    Bytes payload;
    ASSERT_TRUE(platform::LoadResourceFrom(prog, 256, 170, &payload));
    // The attached payload matches, byte for byte, what "pack" writes on its own.
    EXPECT_EQ(payload, ReadFileBytes(t.Join("c.bin")));
    // The program runs with its payload and lists it from itself.
    const CommandResult self = zr::test::Run({prog, "list", prog});
    EXPECT_EQ(self.exitCode, 0) << self.err;
    EXPECT_NE(self.out.find("\\a\\b\\c\\deep.txt"), std::string::npos) << self.out;
}

// Containers put together by hand.
void U32(Bytes* b, uint64_t v) {
    // Writes the low 32 bits of v, low byte first. Any higher bits are dropped.
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Flags 0x80 marks a folder entry in these tests. A folder's region holds its own listing.
struct Entry {
    uint64_t offset;
    uint64_t size;
    uint8_t flags;
    std::string name;
};
// Each entry is written as offset, size, flags byte and name, with the name's length after the
// name. The base and the count come last, so a reader starts from the end of the bytes.
void Listing(Bytes* b, const std::vector<Entry>& entries, uint64_t base) {
    for (const Entry& e : entries) {
        U32(b, e.offset);
        U32(b, e.size);
        b->push_back(e.flags);
        b->insert(b->end(), e.name.begin(), e.name.end());
        U32(b, e.name.size());
    }
    U32(b, base);
    U32(b, entries.size());
}
// The trailer text is written first, with its length after it at the very end.
void Trailer(Bytes* b, const std::string& text = setup::kFileListTrailer) {
    b->insert(b->end(), text.begin(), text.end());
    U32(b, text.size());
}
// File data, then a top listing with base 0, then the trailer.
Bytes Files(const std::string& data, const std::vector<Entry>& entries) {
    Bytes b(data.begin(), data.end());
    Listing(&b, entries, 0);
    Trailer(&b);
    return b;
}
// A folder "top" whose region starts at 0 and holds one entry.
Bytes FolderWith(const Entry& inner, const std::string& data = "") {
    Bytes b(data.begin(), data.end());
    Listing(&b, {inner}, 0);
    const uint64_t end = b.size();
    // The folder region runs from 0 to end, covering both the data and the inner listing.
    Listing(&b, {{0, end, 0x80, "top"}}, 0);
    Trailer(&b);
    return b;
}
// Builds depth nested folders named "d" around an empty listing: the loop adds depth-1 levels and
// the last listing adds one more. Each region covers everything written so far.
Bytes Nested(int depth) {
    Bytes b;
    Listing(&b, {}, 0);  // the innermost folder is empty
    for (int i = 1; i < depth; ++i) Listing(&b, {{0, b.size(), 0x80, "d"}}, 0);
    Listing(&b, {{0, b.size(), 0x80, "d"}}, 0);
    Trailer(&b);
    return b;
}

TEST(PayloadContainer, MalformedContainersAreRefusedAndNothingIsWritten) {
    const Bytes good = Files("abc", {{0, 3, 0, "a.txt"}});
    // Dropping the last byte breaks the trailer's length field.
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes nameTooLong = Files("abc", {{0, 3, 0, std::string(260, 'n')}});
    Bytes bigListing;
    U32(&bigListing, 0);
    // Base 0 with a count of 0xFFFFFFFF entries.
    U32(&bigListing, 0xFFFFFFFF);  // a count no bytes can hold
    Trailer(&bigListing);
    // A folder whose entry is the folder itself: read naively, forever.
    Bytes selfContaining;
    // This first pass only measures the listing's size. It is then rebuilt so that the region of
    // "loop" covers exactly its own listing.
    Listing(&selfContaining, {{0, 0, 0x80, "loop"}}, 0);
    const uint64_t loopEnd = selfContaining.size();
    selfContaining.clear();
    Listing(&selfContaining, {{0, loopEnd, 0x80, "loop"}}, 0);
    Listing(&selfContaining, {{0, loopEnd, 0x80, "top"}}, 0);
    Trailer(&selfContaining);
    const struct {
        const char* name;
        Bytes container;
    } cases[] = {
        {"three bytes", Bytes{1, 2, 3}},
        {"truncated", truncated},
        {"trailer in other case",
         [] {
             Bytes b = Files("abc", {{0, 3, 0, "a"}});
             b[b.size() - 25] = 't';
             return b;
         }()},
        {"last u32 is 260",
         [] {
             // Read low byte first, the last four bytes are 4 + 1*256 = 260, taken as a trailer
             // length.
             Bytes b(300, 0);
             b[296] = 4;
             b[297] = 1;
             return b;
         }()},
        {"name of 260 bytes", nameTooLong},
        {"count beyond the bytes", bigListing},
        {"region past the end", Files("abc", {{0, 100, 0, "a"}})},
        {"offset wraps around",
         [] {
             Bytes b = Bytes{'a', 'b', 'c'};
             // Base 0xFFFFFFF0 plus offset 0x20 is 0x100000010, which wraps to 0x10 in 32 bits.
             Listing(&b, {{0x20, 3, 0, "a"}}, 0xFFFFFFF0);
             Trailer(&b);
             return b;
         }()},
        {"region over the listing", Files("abc", {{0, 10, 0, "a"}})},
        {"overlapping files", Files("abcdef", {{0, 4, 0, "a"}, {2, 4, 0, "b"}})},
        {"self-containing folder", selfContaining},
        {"nested beyond the cap", Nested(CMemExtractFiles::kMaxDepth + 1)},
        {"dot dot", Files("x", {{0, 1, 0, ".."}})},
        {"dot dot in a folder", FolderWith({0, 1, 0, ".."}, "x")},
        {"dots and blanks", Files("x", {{0, 1, 0, ". ."}})},
        {"backslash path", Files("x", {{0, 1, 0, "..\\..\\evil"}})},
        {"absolute path", Files("x", {{0, 1, 0, "/tmp/evil"}})},
        {"drive path", Files("x", {{0, 1, 0, "C:evil"}})},
        {"empty name", Files("x", {{0, 1, 0, ""}})},
    };
    for (const auto& c : cases) {
        // A fresh root for each case, with an existing target two folders deep.
        const RootDir t;
        const std::string target = t.Host("a/b/target");
        fs::create_directories(target);
        bool ok = true;
        ReadList(c.container, &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(Extract(c.container, target)) << c.name;
        size_t files = 0;
        // Counts every entry under the root. Exactly three means the failed extraction wrote
        // nothing.
        for (auto it = fs::recursive_directory_iterator(t.Host()); it != fs::end(it); ++it) ++files;
        EXPECT_EQ(files, 3u) << c.name << ": only a, a/b and the target";
    }
    bool ok = false;
    // Exactly kMaxDepth levels must still be read.
    ReadList(Nested(CMemExtractFiles::kMaxDepth), &ok);
    EXPECT_TRUE(ok) << "the deepest nesting allowed";
}

TEST(PayloadContainer, ItemPathsAndSelectiveExtraction) {
    // count 0: an empty list
    bool ok = false;
    EXPECT_TRUE(ReadList(Files("", {}), &ok).empty());
    EXPECT_TRUE(ok);
    // 0x81 at the top is a file; inside a folder it is a folder
    auto items = ReadList(Files("abc", {{0, 3, 0x81, "f"}}), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, u"f");
    Bytes b;
    Listing(&b, {}, 0);
    const uint64_t emptyEnd = b.size();
    // Inside Root the same flags is read as a folder, so the path gets leading and trailing
    // backslashes.
    Listing(&b, {{0, emptyEnd, 0x81, "Empty"}}, 0);
    const uint64_t rootEnd = b.size();
    Listing(&b, {{0, rootEnd, 0x80, "Root"}}, 0);
    Trailer(&b);
    items = ReadList(b, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, u"\\Root\\Empty\\");
    TempDir t;
    const RootDir empty;
    ASSERT_TRUE(Extract(b, empty.Host()));
    EXPECT_TRUE(fs::is_directory(empty.Host("Root/Empty")));
    // One item by path, ignoring case
    MakeTree(t.Join("tree"));
    ASSERT_EQ(zr::test::Run({ZR_TEST_PACK, "pack", t.Join("tree"), t.Join("c.bin")}).exitCode, 0);
    const Bytes c = ReadFileBytes(t.Join("c.bin"));
    const RootDir one;
    // The path matches ignoring case. Only that file and its CtrlFiles folder are written, which
    // is why two entries are counted.
    ASSERT_TRUE(Extract(c, one.Host(), u"\\ctrlfiles\\setupscript.XML"));
    EXPECT_EQ(ReadFileText(one.Host("CtrlFiles/SetupScript.xml")), "<Config/>");
    size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(one.Host()); it != fs::end(it); ++it) ++entries;
    EXPECT_EQ(entries, 2u);
    // A path that matches no item makes the extraction fail.
    EXPECT_FALSE(Extract(c, one.Host(), u"\\CtrlFiles\\missing.xml"));
}

}  // namespace
}  // namespace zr::test
