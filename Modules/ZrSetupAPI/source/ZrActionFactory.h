// CZrActionFactory: turns an element of an action list into its action
// object by the element's name (letter case counts). The fourteen built-in
// actions are registered at construction; further ones may be added.
#pragma once

#include <cstdint>

#include "Modules/ZrSetupAPI/source/ZrAction.h"
#include "Modules/ZrSetupBase/source/ZrConfigItem.h"
#include "Modules/ZrSetupBase/source/ZrRefObject.h"

namespace zr::setup {

// Makes a new action on the element, or returns null.
using ZrActionCreator = CZrAction* (*)(CZrXmlConfigItem* node);

class CZrActionFactory : public CZrRefObject {
public:
    static constexpr uint32_t kMaxActions = 256;
    static constexpr uint32_t kMaxNameLength = 64;

    CZrActionFactory();
    ~CZrActionFactory() override;

    // 1 when registered; 0 for a full table, a null or empty name or a null
    // creator. A longer name is registered under its first 64 characters;
    // a name registered twice keeps its first creator.
    int AddZrAction(const char* name, ZrActionCreator creator);
    // A new action the caller deletes, or null when no entry has the
    // element's name (or its creator returned null).
    virtual CZrAction* CreateAction(CZrXmlConfigItem* node);

    uint32_t Count() const { return count_; }

private:
    struct Entry {
        char name[kMaxNameLength + 1];
        ZrActionCreator creator;
    };
    uint32_t count_ = 0;
    Entry entries_[kMaxActions] = {};
};

}  // namespace zr::setup
