#pragma once

// The main window and its buttons' handlers; what a press is, around them, lives in press.h.
#include "app/press.h"
#include "app/settings.h"
#include "platform/http.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>

/// The main window: fixed controls on one panel, a handler per button.
class Frame : public wxFrame {
public:
    /// Builds the window and asks for the notice at settings.notice_address, unless it is empty.
    explicit Frame(vanteo::Settings settings);

    // The key to the program's short names, which are pinyin initials: a control's kind and a serial
    // number, in the order the controls are made. qdck 启动窗口 "start window": the panel; an 按钮
    // "button"; bq 标签 "label"; bjk 编辑框 "edit box"; tpk 图片框 "picture box"; a handler is its
    // button's name and _anbdj, 按钮被单击 "button clicked". Elsewhere: myApp, the application;
    // geturlToimg, the cover from its address to a picture; res_, the current result (结果).
    wxPanel* qdck = nullptr;            // the panel under every control
    wxStaticBitmap* tpk1 = nullptr;     // the cover's preview
    wxStaticText* bq2 = nullptr;        // the status: 暂无下载, 正在解析~, 解析完成, ...
    wxTextCtrl* bjk1 = nullptr;         // the link box, where the share text is pasted
    wxStaticText* bq1 = nullptr;        // its caption, 视频链接 "video link"
    wxButton* an1 = nullptr;            // 解析视频 "analyse the video"
    wxButton* an2 = nullptr;            // 下载封面 "download the cover"
    wxButton* an3 = nullptr;            // 下载视频 "download the video"
    wxButton* an4 = nullptr;            // 下载音乐 "download the music"
    wxStaticText* bq4 = nullptr;        // the apps whose links the service knows, 支持 "supported"

    void an1_anbdj(wxCommandEvent& event);
    void an2_anbdj(wxCommandEvent& event);
    void an3_anbdj(wxCommandEvent& event);
    void an4_anbdj(wxCommandEvent& event);

    /// A published notice has closed the window during its construction.
    bool retired() const { return retired_; }

    /// The presses of the window's buttons, which the event dispatch runs each handler inside.
    vanteo::Press& press() { return press_; }

private:
    /// What the requests of a press's handler share: the build's trust, and the press's turns.
    vanteo::http::Context context();
    void on_close(wxCloseEvent& event);

    int preview_side() const;
    void show_preview(const wxBitmap& cover);
    void set_status(const char* text);
    void save(const char* pressed_line, const std::string& link, const char* extension);

    vanteo::Settings settings_;
    bool retired_ = false;
    vanteo::Press press_;
};
