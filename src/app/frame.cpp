#include "app/frame.h"

#include "analysis/answer.h"
#include "analysis/link.h"
#include "analysis/notice.h"
#include "analysis/result.h"
#include "app/accessible.h"
#include "app/cover_bitmap.h"
#include "app/fonts.h"
#include "app/icon.h"
#include "app/layout.h"
#include "app/notice.h"
#include "app/status.h"
#include "download/download.h"
#include "download/file_name.h"

#include <iostream>

namespace {

using vanteo::layout::Control;

// The layout is in pixels at 100 %; above that it grows with the fonts (the same on GTK).
wxPoint position(const wxWindow* parent, const Control& c) { return wxWindow::FromDIP(wxPoint(c.x, c.y), parent); }
wxSize size(const wxWindow* parent, const Control& c) { return wxWindow::FromDIP(wxSize(c.width, c.height), parent); }
wxString text(const char* utf8) { return wxString::FromUTF8(utf8); }

wxStaticText* make_label(wxWindow* parent, const Control& c) {
    return new wxStaticText(parent, wxID_ANY, text(c.text), position(parent, c), size(parent, c), c.style, c.name);
}

wxButton* make_button(wxWindow* parent, const Control& c) {
    return new wxButton(parent, wxID_ANY, text(c.text), position(parent, c), size(parent, c), c.style, wxDefaultValidator, c.name);
}

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

// The layout holds the style as a plain number, so the build stops here if the toolkit's flags no
// longer add up to it.
static_assert(vanteo::layout::kFrameStyle ==
              (wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX));

Frame::Frame(vanteo::Settings settings)
    : wxFrame(nullptr, wxID_ANY, text(vanteo::layout::kTitle), wxDefaultPosition,
              wxWindow::FromDIP(wxSize(vanteo::layout::kWidth, vanteo::layout::kHeight), nullptr), vanteo::layout::kFrameStyle, "frame"),
      settings_(std::move(settings)),
      press_(*this) {
    namespace layout = vanteo::layout;
    SetIcon(vanteo::program_icon());

    qdck = new wxPanel(this);
    if (const wxFont font = vanteo::panel_font(); font.IsOk()) qdck->SetFont(font);

    tpk1 = new wxStaticBitmap(qdck, wxID_ANY, wxNullBitmap, position(qdck, layout::kPreview), size(qdck, layout::kPreview),
                              layout::kPreview.style, layout::kPreview.name);
    vanteo::accessible::name(*tpk1, layout::kPreviewReadAs);
    bq2 = make_label(qdck, layout::kStatus);
    bq2->SetFont(vanteo::chinese_font(layout::kStatusFont.points, layout::kStatusFont.weight));
    bjk1 = new wxTextCtrl(qdck, wxID_ANY, text(layout::kLinkBox.text), position(qdck, layout::kLinkBox),
                          size(qdck, layout::kLinkBox), layout::kLinkBox.style, wxDefaultValidator, layout::kLinkBox.name);
    bq1 = make_label(qdck, layout::kLinkCaption);
    // A screen reader names the link box by the label just before it, which in this order is the status.
    vanteo::accessible::caption(*bjk1, *bq1);
    an1 = make_button(qdck, layout::kAnalyse);
    an1->Bind(wxEVT_BUTTON, &Frame::an1_anbdj, this);
    an2 = make_button(qdck, layout::kSaveCover);
    an2->Disable();
    an2->Bind(wxEVT_BUTTON, &Frame::an2_anbdj, this);
    an3 = make_button(qdck, layout::kSaveVideo);
    an3->Disable();
    an3->Bind(wxEVT_BUTTON, &Frame::an3_anbdj, this);
    an4 = make_button(qdck, layout::kSaveMusic);
    an4->Disable();
    an4->Bind(wxEVT_BUTTON, &Frame::an4_anbdj, this);
    bq4 = make_label(qdck, layout::kSources);
    bq4->SetFont(vanteo::chinese_font(layout::kSourcesFont.points, layout::kSourcesFont.weight));
    Bind(wxEVT_CLOSE_WINDOW, &Frame::on_close, this);

    if (!settings_.notice_address.empty())
        retired_ = vanteo::apply_notice(
            vanteo::analysis::fetch_notice(settings_.notice_address, vanteo::http::Context{settings_.ca_file}), *this);
}

void Frame::on_close(wxCloseEvent& event) {
    if (!press_.holds_close()) {
        event.Skip();   // the toolkit destroys the window, and the program ends
        return;
    }
    if (event.CanVeto()) event.Veto();
}

vanteo::http::Context Frame::context() {
    vanteo::http::Context context{settings_.ca_file};
    context.turns = press_.turns();
    return context;
}

void Frame::set_status(const char* utf8_text) {
    bq2->SetLabel(text(utf8_text));
    // The handler may wait next, and the toolkit would draw the text only once it is back in its
    // event loop: draw it now, handling no event, so that no press is taken early.
    bq2->Update();
}

// The width alone serves as the side because the box is square: 300 at 100 %, 450 at 150 %.
int Frame::preview_side() const {
    // The box grows with the display's scale, as the whole layout does; the cover fills it.
    return FromDIP(vanteo::layout::kPreview.width);
}

// A 400 x 200 cover, scaled to 300 x 150, makes the control 300 x 150, with its top left corner
// unmoved.
void Frame::show_preview(const wxBitmap& cover) {
    // A static bitmap keeps its creation size as its minimum and centres a smaller picture in it;
    // the picture is to be shown at its own size from the corner.
    tpk1->SetMinSize(cover.GetSize());
    tpk1->SetBitmap(cover);
    tpk1->SetSize(cover.GetSize());
}

void Frame::an1_anbdj(wxCommandEvent&) {
    namespace analysis = vanteo::analysis;
    std::cout << "an1,按钮被单击" << std::endl;
    press_.doing(vanteo::Stage::service);
    const auto link = analysis::extract_link(utf8(bjk1->GetLineText(0)));
    if (!link) return;
    std::cout << *link << std::endl;
    set_status(vanteo::status::kAnalysing);

    const analysis::Answer answer = analysis::ask_service(settings_.service_prefix, *link, context());
    if (answer.succeeded()) {
        press_.doing(vanteo::Stage::cover);
        show_preview(vanteo::geturlToimg(answer.cover(), preview_side(), context()));
        vanteo::res_cover = answer.cover();
        vanteo::res_video = answer.url();
        vanteo::res_title = analysis::clean_title(answer.title());
        an2->Enable();
        an3->Enable();
        std::cout << "gogogogogogogo" << std::endl;
        if (answer.has_music()) {
            vanteo::res_music = answer.music();
            an4->Enable();
        } else {
            an4->Disable();
        }
        set_status(vanteo::status::kAnalysed);
    } else {
        set_status(vanteo::status::kAnalysisFailed);
    }
    std::cout << answer.dump() << std::endl;
}

void Frame::an2_anbdj(wxCommandEvent&) { save("an2,按钮被单击", vanteo::res_cover, ".png"); }
void Frame::an3_anbdj(wxCommandEvent&) { save("an3,按钮被单击", vanteo::res_video, ".mp4"); }
void Frame::an4_anbdj(wxCommandEvent&) { save("an4,按钮被单击", vanteo::res_music, ".mp3"); }

void Frame::save(const char* pressed_line, const std::string& link, const char* extension) {
    std::cout << pressed_line << std::endl;
    press_.doing(vanteo::Stage::download);
    set_status(vanteo::status::kDownloading);
    const std::string name = vanteo::file_name_for(vanteo::res_title, extension, vanteo::native_rules());
    std::cout << "文件下载:" << name << std::endl;
    vanteo::DownloadOptions options;
    options.progress = [this](const vanteo::FileProgress& progress) { press_.moved(progress); };
    vanteo::download_file(link, name, context(), options);
    std::cout << name << " 下载完成!" << std::endl << std::endl;
    set_status(vanteo::status::kDownloaded);
}
