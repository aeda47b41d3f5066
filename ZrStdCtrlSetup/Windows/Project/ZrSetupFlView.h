// The installer dialog's window in FLTK: logo area, status text, progress
// bar and the Install/Uninstall and Cancel/Finish pairs sharing their places.
// Other threads reach it only through Post (Fl::awake).
#pragma once

#include <memory>
#include <string>

#include "ZrStdCtrlSetup/Windows/Project/ZrSetupDlgLogic.h"

class Fl_Box;
class Fl_Button;
class Fl_Progress;
class Fl_Image;

namespace zr::setup {

class CZrSetupFlView : public ZrSetupView {
public:
    CZrSetupFlView();
    ~CZrSetupFlView() override;

    void Attach(CZrSetupDlgLogic* logic) { logic_ = logic; }
    void LoadLogo(const std::string& path);
    // Shows the window and runs until Close; returns its status.
    int Run();

    void SetCaption(const std::string& text) override;
    void SetStatus(const std::string& text) override;
    void SetButtonText(ZrButton b, const std::string& text) override;
    void ShowButton(ZrButton b, bool shown) override;
    void EnableButton(ZrButton b, bool enabled) override;
    void ShowProgress() override;
    void SetProgress(int percent) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    void ShowError(const std::string& caption, const std::string& text) override;
    void Close(int status) override;
    void Post(std::function<void()> fn) override;

    class Window;
    class LogoBox;

private:
    Fl_Button* Button(ZrButton b);

    CZrSetupDlgLogic* logic_ = nullptr;
    std::unique_ptr<Window> window_;
    LogoBox* logo_ = nullptr;
    Fl_Box* status_ = nullptr;
    Fl_Progress* progress_ = nullptr;
    Fl_Button* buttons_[4] = {};
    std::string caption_, statusText_, buttonText_[4];
    int exitStatus_ = 1;
    bool closed_ = false;
};

}  // namespace zr::setup
