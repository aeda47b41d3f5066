#include "ZrStdCtrlSetup/Windows/Project/ZrSetupFlView.h"

#include <chrono>
#include <thread>

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Shared_Image.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include "ZrStdCtrlSetup/Windows/Project/ZrLogoRect.h"

namespace zr::setup {

namespace {

// Dialog units of the layout scaled to pixels.
constexpr int kScale = 3;  // pixels per two dialog units
int Px(int du) {
    return du * kScale / 2;
}

// FLTK 1.3 draws boxes for CJK text unless a font that has the glyphs is
// set by its Xft name.
constexpr Fl_Font kFont = FL_FREE_FONT;
constexpr const char* kFontName = "WenQuanYi Zen Hei";

void RunPosted(void* p) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
    (*fn)();
}

}  // namespace

class CZrSetupFlView::Window : public Fl_Double_Window {
public:
    Window(int w, int h) : Fl_Double_Window(w, h) {}
    int handle(int event) override {
        // Enter clicks the focused button.
        if ((event == FL_KEYBOARD || event == FL_SHORTCUT) &&
            (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
            if (auto* b = dynamic_cast<Fl_Button*>(Fl::focus());
                b != nullptr && b->visible() && b->active()) {
                b->do_callback();
                return 1;
            }
        }
        return Fl_Double_Window::handle(event);
    }
};

class CZrSetupFlView::LogoBox : public Fl_Box {
public:
    LogoBox(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
    ~LogoBox() override {
        if (image_ != nullptr) image_->release();
    }
    void Load(const std::string& path) {
        image_ = Fl_Shared_Image::get(path.c_str());
        if (image_ != nullptr && (image_->w() <= 0 || image_->h() <= 0)) {
            image_->release();
            image_ = nullptr;
        }
        redraw();
    }
    void draw() override {
        if (image_ == nullptr) return;  // a missing picture leaves the area as it is
        const ZrRect area{x(), y(), w(), h()};
        const ZrRect r = LogoRect(area, image_->w(), image_->h(), true);
        const ZrRect clip = ClipToArea(r, area);
        if (clip.w <= 0) return;
        std::unique_ptr<Fl_Image> scaled(image_->copy(r.w, r.h));
        fl_push_clip(clip.x, clip.y, clip.w, clip.h);
        scaled->draw(r.x, r.y);
        fl_pop_clip();
    }

private:
    Fl_Shared_Image* image_ = nullptr;
};

CZrSetupFlView::CZrSetupFlView() {
    Fl::lock();  // lets the worker wake the loop with Fl::awake
    fl_register_images();
    Fl::set_font(kFont, kFontName);
    fl_message_font(kFont, FL_NORMAL_SIZE);

    window_ = std::make_unique<Window>(Px(320), Px(200));
    logo_ = new LogoBox(Px(0), Px(0), Px(320), Px(70));
    status_ = new Fl_Box(Px(10), Px(85), Px(300), Px(45));
    status_->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
    progress_ = new Fl_Progress(Px(10), Px(135), Px(300), Px(16));
    progress_->minimum(0);
    progress_->maximum(100);
    progress_->selection_color(FL_DARK_GREEN);
    progress_->hide();
    const int bx[4] = {Px(64), Px(64), Px(196), Px(196)};
    for (int i = 0; i < 4; ++i) {
        buttons_[i] = new Fl_Button(bx[i], Px(165), Px(60), Px(20));
        buttons_[i]->labelfont(kFont);
    }
    status_->labelfont(kFont);
    buttons_[static_cast<int>(ZrButton::Uninstall)]->hide();
    buttons_[static_cast<int>(ZrButton::Finish)]->hide();
    buttons_[static_cast<int>(ZrButton::Finish)]->clear_visible_focus();
    auto onButton = [](Fl_Widget* w, void* data) {
        auto* self = static_cast<CZrSetupFlView*>(data);
        if (self->logic_ == nullptr) return;
        if (w == self->Button(ZrButton::Install) || w == self->Button(ZrButton::Uninstall)) {
            self->logic_->OnInstall();
        } else if (w == self->Button(ZrButton::Cancel)) {
            self->logic_->OnCancel();
        } else {
            self->logic_->OnFinish();
        }
    };
    for (Fl_Button* b : buttons_) b->callback(onButton, this);
    window_->callback(
        [](Fl_Widget*, void* data) {
            // Escape never closes the dialog; the close box asks the logic.
            if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
            auto* self = static_cast<CZrSetupFlView*>(data);
            if (self->logic_ != nullptr) self->logic_->OnClose();
        },
        this);
    window_->end();
}

CZrSetupFlView::~CZrSetupFlView() = default;

Fl_Button* CZrSetupFlView::Button(ZrButton b) {
    return buttons_[static_cast<int>(b)];
}

void CZrSetupFlView::LoadLogo(const std::string& path) {
    logo_->Load(path);
}

int CZrSetupFlView::Run() {
    if (closed_) return exitStatus_;
    window_->show();
    for (Fl_Button* b : buttons_) {
        if (b->visible() && b->active()) {
            b->take_focus();
            break;
        }
    }
    while (!closed_ && Fl::wait() >= 0) {
    }
    window_->hide();
    return exitStatus_;
}

// FLTK keeps label pointers; the texts live in the view.
void CZrSetupFlView::SetCaption(const std::string& text) {
    caption_ = text;
    window_->label(caption_.c_str());
}

void CZrSetupFlView::SetStatus(const std::string& text) {
    statusText_ = text;
    status_->label(statusText_.c_str());
    window_->redraw();
}

void CZrSetupFlView::SetButtonText(ZrButton b, const std::string& text) {
    const int i = static_cast<int>(b);
    buttonText_[i] = text;
    buttons_[i]->label(buttonText_[i].c_str());
}

void CZrSetupFlView::ShowButton(ZrButton b, bool shown) {
    Fl_Button* w = Button(b);
    if (shown) {
        w->show();
        if (window_->shown() && w->active()) w->take_focus();
    } else {
        w->hide();
    }
    window_->redraw();
}

void CZrSetupFlView::EnableButton(ZrButton b, bool enabled) {
    if (enabled) {
        Button(b)->activate();
    } else {
        Button(b)->deactivate();
    }
}

void CZrSetupFlView::ShowProgress() {
    progress_->show();
}

void CZrSetupFlView::SetProgress(int percent) {
    progress_->value(static_cast<float>(percent));
}

bool CZrSetupFlView::AskYesNo(const std::string& caption, const std::string& text) {
    fl_message_title(caption.c_str());
    return fl_choice("%s", "No", "Yes", nullptr, text.c_str()) == 1;
}

void CZrSetupFlView::ShowError(const std::string& caption, const std::string& text) {
    fl_message_title(caption.c_str());
    fl_alert("%s", text.c_str());
}

void CZrSetupFlView::Close(int status) {
    exitStatus_ = status;
    closed_ = true;
}

void CZrSetupFlView::Post(std::function<void()> fn) {
    auto* p = new std::function<void()>(std::move(fn));
    // A full wake-up queue empties as the window's loop runs; no update
    // (least of all the run's result) is dropped.
    while (Fl::awake(&RunPosted, p) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace zr::setup
