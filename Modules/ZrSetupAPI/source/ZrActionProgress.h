// The progress of an action-list run as its callback sees it, and the
// callback's contract.
#pragma once

#include <cstdint>

#include "Modules/ZrSetupBase/source/ZrData.h"
#include "Modules/ZrSetupBase/source/ZrRefObject.h"
#include "Modules/ZrSetupBase/source/ZrString.h"

namespace zr::setup {

class CZrActionProgress : public CZrRefObject {
public:
    // result of an element that no action class has.
    static constexpr uint32_t kNoAction = 0xFFFFFFFFu;

    void Reset() {
        total = 0;
        done = 0;
        actionName.Clear();
        description.Clear();
        finished = 0;
        result = 0;
    }

    uint32_t total = 0;     // element children of the list
    uint32_t done = 0;      // Do calls completed (a repeated action counts once)
    CZrString actionName;   // element name of the current action
    CZrString description;  // its description
    uint32_t finished = 0;  // 0 while described, 1 after its Do
    uint32_t result = 0;    // the last Do's result
};

// What a progress callback answers.
inline constexpr int kProgressContinue = 0;
inline constexpr int kProgressStop = 1;
inline constexpr int kProgressRepeat = 2;  // after Do: run the same action again

using ZrProgressCallback = int (*)(CZrActionProgress* progress, CZrData* userData);

}  // namespace zr::setup
