/*
 * Turns a caught exception into two texts, a Chinese sentence for the user and a technical line,
 * and delivers them. report_failure() writes the technical line to standard error first, then
 * hands both texts to the alert. The sentence depends on the stage and, for some stages, on the
 * exception's type, which is found by rethrowing it.
 */
#include "app/failure.h"

#include "analysis/answer.h"
#include "platform/alert.h"
#include "platform/http.h"
#include "platform/self.h"

#include <nlohmann/json.hpp>
#include <wx/window.h>

#include <iostream>
#include <memory>
#include <system_error>
#include <typeinfo>

#ifdef __GNUG__
#include <cxxabi.h>
#endif

namespace vanteo {
namespace {

std::string type_name(const std::type_info& type) {
#ifdef __GNUG__
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free, not
    // delete; when it fails, the raw name is used.
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    if (status == 0 && name) return name.get();
#endif
    return type.name();
}

// Rethrows to test the type, so a class derived from Kind matches too; `failure` must not be null,
// which rethrow_exception() does not allow.
template <typename Kind>
bool is(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Kind&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string what_failed(Stage stage, std::exception_ptr failure) {
    switch (stage) {
        case Stage::start:
            return "无法获取启动通知，Vanteo 无法启动。请检查网络连接后再试。";
        case Stage::service:
            if (is<http::Error>(failure)) return "无法连接视频解析服务。请检查网络连接后再试。";
            return "视频解析服务的回答无法读取。";
        case Stage::cover:
            if (is<http::Error>(failure)) return "无法获取视频封面。";
            // The answer is read at both steps of an analysis: its cover's address at the second.
            if (is<nlohmann::json::exception>(failure) || is<analysis::UnreadableAnswer>(failure))
                return "视频解析服务的回答无法读取。";
            return "视频封面无法显示。";
        case Stage::download:
            if (is<std::system_error>(failure))
                return "文件无法写入这个文件夹：\n" + platform::program_folder().u8string();
            return "文件下载失败。";
        case Stage::other:
            break;
    }
    return "Vanteo 出错了。";
}

std::string technical_report(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // Through the reference, typeid gives the thrown object's own class, not std::exception.
        return "vanteo: " + type_name(typeid(e)) + ": " + e.what();
    } catch (...) {
        return "vanteo: unknown failure";
    }
}

void report_failure(Stage stage, std::exception_ptr failure, wxWindow* owner) {
    const std::string report = technical_report(failure);
    std::cerr << report << std::endl;
    platform::alert_if_unread("Vanteo！", what_failed(stage, failure) + "\n\n" + report,
                              owner ? owner->GetHandle() : nullptr);
}

}  // namespace vanteo
