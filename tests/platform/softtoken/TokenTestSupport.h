// Software tokens for tests: a state file of their own and ready-made
// devices.
#pragma once

#include <optional>
#include <string>

#include "platform/softtoken/SoftTokenSetup.h"
#include "tests/support/TestSupport.h"

namespace zr::softtoken::test {

inline constexpr char kDevice[] = "ZRTESTDEVICE001";
inline constexpr char kOtherDevice[] = "ZRTESTDEVICE002";
inline constexpr char kApp[] = "VornaAppNetBankV2";
inline constexpr char kAuthKey[] = "0123456789abcdef";
inline constexpr char kAdminPin[] = "88888888";
inline constexpr char kUserPin[] = "123456";
// Cheap PIN hashes: tests log in many times.
inline constexpr PinKdf kCheapPinKdf{PinKdf::kScrypt, 16, 1, 1, 0};

// Points ZR_SOFTTOKEN_STATE at a fresh file while it lives.
class TokenStateFile {
public:
    TokenStateFile();
    ~TokenStateFile();
    TokenStateFile(const TokenStateFile&) = delete;
    TokenStateFile& operator=(const TokenStateFile&) = delete;
    const std::string& path() const { return path_; }
    const zr::test::TempDir& dir() const { return dir_; }

private:
    zr::test::TempDir dir_;
    std::string path_;
    std::optional<std::string> old_;
};

// A present device with the authentication key kAuthKey (SM4-ECB) and,
// when `app` is set, the application kApp with kAdminPin and kUserPin;
// PIN hashes of kCheapPinKdf.
DevicePlan Plan(const std::string& name = kDevice, bool app = true);
// Builds and adds the device; fails the test on error.
void AddDevice(const std::string& statePath, const DevicePlan& plan);

std::string ToolPath();

// The answer to a device authentication challenge: SM4-ECB under `key` of
// the challenge padded with zero bytes to one block.
Bytes AuthResponse(ByteView challenge, std::string_view key);

}  // namespace zr::softtoken::test
