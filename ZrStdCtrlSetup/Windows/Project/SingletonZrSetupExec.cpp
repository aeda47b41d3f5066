#include "ZrStdCtrlSetup/Windows/Project/SingletonZrSetupExec.h"

#include <mutex>

namespace zr::setup {
namespace {

std::mutex g_lock;
// Not an owning pointer of static storage: that one would destroy the
// engine at exit.
CZrSetupExec* g_instance = nullptr;

}  // namespace

CZrSetupExec* SingletonZrSetupExec::GetInstance() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_instance == nullptr) g_instance = new CZrSetupExec();
    return g_instance;
}

void SingletonZrSetupExec::Release() {
    CZrSetupExec* engine = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        engine = g_instance;
        g_instance = nullptr;
    }
    delete engine;
}

}  // namespace zr::setup
