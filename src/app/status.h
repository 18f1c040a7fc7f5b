#pragma once

// The only texts the status label shows.
namespace vanteo::status {

inline constexpr const char* kIdle = "暂无下载";
inline constexpr const char* kAnalysing = "正在解析~";
inline constexpr const char* kAnalysed = "解析完成";
inline constexpr const char* kAnalysisFailed = "解析失败";
inline constexpr const char* kDownloading = "正在下载";
inline constexpr const char* kDownloaded = "下载完成";

}  // namespace vanteo::status
