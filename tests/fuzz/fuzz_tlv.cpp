// The general TLV tree with the built-in codec. A chain that parses must
// write (always in the long length form) to octets that parse to a tree of
// the same shape, tags and contents (the lengths of constructed elements
// grow with their children's longer headers), and write to themselves again.
#include <cstring>
#include <vector>

#include "ZrError.h"
#include "ZrTlv.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

struct Tree {
    ZrTlvNode* root = nullptr;
    ~Tree() { ZrTlvTreeFree(&root); }
};

std::vector<uint8_t> Flat(const ZrTlvCodec* codec, const ZrTlvNode* node) {
    uint32_t len = 0;
    FUZZ_CHECK(ZrTlvTreeFlat(codec, node, nullptr, &len) == ZR_OK);
    std::vector<uint8_t> out(len);
    FUZZ_CHECK(ZrTlvTreeFlat(codec, node, out.data(), &len) == ZR_OK);
    FUZZ_CHECK(len == out.size());
    return out;
}

// Same tags, same children, same content of every leaf.
bool SameShape(const ZrTlvNode* a, const ZrTlvNode* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->tag != b->tag) return false;
        if ((a->firstChild == nullptr) != (b->firstChild == nullptr)) return false;
        if (a->firstChild != nullptr) {
            if (!SameShape(a->firstChild, b->firstChild)) return false;
        } else if (a->len != b->len ||
                   (a->len != 0 && std::memcmp(a->value, b->value, a->len) != 0)) {
            return false;
        }
    }
    return a == nullptr && b == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ZrTlvCodec* codec = [] {
        ZrTlvCodec* c = nullptr;
        FUZZ_CHECK(ZrTlvInit(nullptr, nullptr, nullptr, &c) == ZR_OK);
        return c;
    }();
    const auto len = static_cast<uint32_t>(size);
    {
        Tree one;
        if (ZrTlvNewOneNode(codec, data, len, &one.root) == ZR_OK) {
            FUZZ_CHECK(one.root->len <= size);
        }
    }
    Tree tree;
    if (ZrTlvTreeDeflat(codec, data, len, &tree.root) != ZR_OK || tree.root == nullptr) return 0;
    const std::vector<uint8_t> once = Flat(codec, tree.root);
    Tree again;
    FUZZ_CHECK(ZrTlvTreeDeflat(codec, once.data(), static_cast<uint32_t>(once.size()),
                               &again.root) == ZR_OK);
    FUZZ_CHECK(SameShape(tree.root, again.root));
    FUZZ_CHECK(ZrTlvTreeCompare(again.root, again.root) == 1);
    FUZZ_CHECK(Flat(codec, again.root) == once);
    return 0;
}
