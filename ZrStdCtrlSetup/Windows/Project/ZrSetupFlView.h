// The installer dialog's window in FLTK: logo area, status text, progress
// bar and the Install/Uninstall and Cancel/Finish pairs sharing their places,
// and the message boxes it asks and tells with. Other threads reach it only
// through Post (Fl::awake).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ZrStdCtrlSetup/Windows/Project/ZrSetupNewDlg.h"

class Fl_Box;
class Fl_Button;
class Fl_Progress;

namespace zr::setup {

class CZrSetupFlView : public ZrSetupView {
public:
    // Connects to the display; a program that cannot gets lost(why) and
    // must end in it, as it must when the display goes away later.
    static void OpenDisplay(void (*lost)(const char* why));

    CZrSetupFlView();
    ~CZrSetupFlView() override;

    void Attach(CZrSetupNewDlg* logic) { logic_ = logic; }
    // stopFd turns readable when the process is asked to stop: an open
    // message box is answered with its default, else the logic is told.
    void WatchStop(int stopFd);
    // The picture file the logo area is painted from.
    void LoadLogo(const std::string& path);
    // Shows the window and runs until Close; returns its status.
    int Run();
    // Nothing is shown any more; posts are dropped.
    void Abandon() { dead_.store(true); }

    void SetCaption(const std::string& text) override;
    void SetStatus(const std::string& text) override;
    void SetButtonText(ZrButton b, const std::string& text) override;
    void ShowButton(ZrButton b, bool shown) override;
    void EnableButton(ZrButton b, bool enabled) override;
    void ShowProgress() override;
    void HideProgress() override;
    void SetProgress(int percent) override;
    void FocusButton(ZrButton b) override;
    bool AskYesNo(const std::string& caption, const std::string& text, const std::string& yes,
                  const std::string& no) override;
    void ShowError(const std::string& caption, const std::string& text,
                   const std::string& ok) override;
    void Close(int status) override;
    void Post(std::function<void()> fn) override;

    class Window;
    class LogoBox;

private:
    Fl_Button* Button(ZrButton b);
    // A modal message with buttons (left to right); the index of the one
    // pressed, or defaultButton when closed or stopped.
    int Message(const std::string& caption, const std::string& text,
                const std::vector<std::string>& buttons, int defaultButton);
    static void OnStopFd(int fd, void* data);

    CZrSetupNewDlg* logic_ = nullptr;
    std::unique_ptr<Window> window_;
    LogoBox* logo_ = nullptr;
    Fl_Box* status_ = nullptr;
    Fl_Progress* progress_ = nullptr;
    Fl_Button* buttons_[4] = {};
    std::string caption_, statusText_, buttonText_[4];
    int focus_ = -1;  // the button that should have the focus
    int stopFd_ = -1;
    bool messageOpen_ = false, messageStopped_ = false;
    std::atomic<bool> dead_{false};
    int exitStatus_ = 1;
    bool closed_ = false;
};

}  // namespace zr::setup
