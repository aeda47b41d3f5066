/*
 * Helpers that give each test its own software-token state: TokenStateFile points
 * ZR_SOFTTOKEN_STATE at state.json in a fresh temporary folder while it lives and restores the old
 * value afterwards. Plan fills a DevicePlan from the shared test constants, AddDevice builds and
 * stores one, and AuthResponse computes the answer a device challenge expects.
 */
#include "tests/platform/softtoken/TokenTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/skf/Skf.h"

namespace zr::softtoken::test {

// dir_ is declared before path_, so it already exists when Join builds the path.
TokenStateFile::TokenStateFile() : path_(dir_.Join("state.json")) {
    if (const char* old = std::getenv("ZR_SOFTTOKEN_STATE")) old_ = old;
    setenv("ZR_SOFTTOKEN_STATE", path_.c_str(), 1);
}

TokenStateFile::~TokenStateFile() {
    if (old_) {
        setenv("ZR_SOFTTOKEN_STATE", old_->c_str(), 1);
    } else {
        unsetenv("ZR_SOFTTOKEN_STATE");
    }
}

DevicePlan Plan(const std::string& name, bool app) {
    DevicePlan plan;
    plan.name = name;
    plan.authKey.assign(kAuthKey, kAuthKey + 16);
    plan.authAlg = SGD_SM4_ECB;
    plan.pinKdf = kCheapPinKdf;
    if (app) {
        plan.app = kApp;
        plan.adminPin = kAdminPin;
        plan.userPin = kUserPin;
    }
    return plan;
}

void AddDevice(const std::string& statePath, const DevicePlan& plan) {
    Device device;
    std::string why = BuildDevice(plan, &device);
    // A failing ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(why, "");
    why = zr::softtoken::AddDevice(statePath, device);
    ASSERT_EQ(why, "");
}

std::string ToolPath() {
    return ZR_SOFTTOKEN_TOOL;
}

Bytes AuthResponse(ByteView challenge, std::string_view key) {
    SecureBytes block(challenge.begin(), challenge.end());
    // resize pads a short challenge with zeros to one 16-byte block and cuts a longer one down to
    // 16; an 8-byte challenge gets 8 zero bytes.
    block.resize(16, 0);
    SecureBytes out;
    EXPECT_TRUE(Sm4Crypt(SGD_SM4_ECB, ByteView(key), {}, true, ByteView(block.data(), 16), &out));
    return Bytes(out.begin(), out.end());
}

}  // namespace zr::softtoken::test
