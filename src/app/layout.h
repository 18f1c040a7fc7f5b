#pragma once

// The window's fixed layout, one row per control in creation (and Tab) order.
namespace vanteo::layout {

struct Control {
    int x, y, width, height;
    const char* text;
    const char* name;   // the toolkit's window name
    long style;
};

inline constexpr const char* kTitle = "Vanteo！";
inline constexpr int kWidth = 460, kHeight = 415;
// The toolkit's default frame style without wxRESIZE_BORDER and wxMAXIMIZE_BOX.
inline constexpr long kFrameStyle = 541072384;

inline constexpr Control kPreview{15, 60, 300, 300, "", "staticBitmap", 0};  // tpk1
inline constexpr Control kStatus{330, 180, 100, 28, "暂无下载", "staticText", 2313};  // bq2
inline constexpr Control kLinkBox{70, 20, 250, 25, "", "text", 0};  // bjk1
inline constexpr Control kLinkCaption{8, 23, 61, 25, "视频链接：", "staticText", 2309};  // bq1
inline constexpr Control kAnalyse{330, 18, 100, 28, "解析视频", "button", 0};  // an1
inline constexpr Control kSaveCover{330, 60, 100, 28, "下载封面", "button", 0};  // an2
inline constexpr Control kSaveVideo{330, 100, 100, 28, "下载视频", "button", 0};  // an3
inline constexpr Control kSaveMusic{330, 140, 100, 28, "下载音乐", "button", 0};  // an4
inline constexpr Control kSources{334, 215, 98, 160, "支持↓\n抖音\n快手\n轻视频\n皮皮虾\n全民K歌\nVUE Vlog",
                                  "staticText", 2313};  // bq4

// What a screen reader calls the preview, which shows no text of its own; the link box it calls by
// its caption.
inline constexpr const char* kPreviewReadAs = "视频封面";   // "video cover"

struct Font {
    int points;
    int weight;
};
inline constexpr Font kStatusFont{15, 700};
inline constexpr Font kSourcesFont{11, 400};

}  // namespace vanteo::layout
