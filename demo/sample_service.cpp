// A stand-in for the video-parsing service and the notice host, on 127.0.0.1 over HTTPS, serving the
// sample answers in samples.tsv and the media beside them.
//
//     vanteo_sample_service --cert PEM --key PEM [--port N] [--port-file FILE] [--data DIR] [--notice TEXT]
//
// Port 0 (the default) takes a free one; --port-file receives the port once the server listens.
#include "test_server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

// An empty path or notice stands for an option that was not given: parse() refuses an empty cert
// or key, and main() writes no port file when port_file is empty.
struct Options {
    int port = 0;
    fs::path data = VANTEO_DEMO_DATA;
    fs::path cert, key, port_file;
    std::string notice;
};

// Reads the arguments as name and value pairs, two for each round of the loop. A repeated option
// takes its last value; an unknown name or a port that is no number throws, which main() turns
// into exit status 1.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 == argc) throw std::invalid_argument("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--port") options.port = std::stoi(value);
        else if (arg == "--port-file") options.port_file = value;
        else if (arg == "--data") options.data = value;
        else if (arg == "--cert") options.cert = value;
        else if (arg == "--key") options.key = value;
        else if (arg == "--notice") options.notice = value;
        else throw std::invalid_argument("unknown option " + arg);
    }
    if (options.cert.empty() || options.key.empty()) throw std::invalid_argument("--cert and --key are required");
    return options;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Resumes the search after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: an empty string is found at every position, and the loop would
// not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Link -> answer text, with "{media}" where the media's address goes.
std::map<std::string, std::string> load_answers(const fs::path& data) {
    std::map<std::string, std::string> answers;
    std::ifstream table(data / "samples.tsv");
    if (!table) throw std::runtime_error("cannot read " + (data / "samples.tsv").string());
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::string app, file, link;
        // The third getline also succeeds when the link ends the row; columns after it are
        // ignored.
        if (!std::getline(row, app, '\t') || !std::getline(row, file, '\t') || !std::getline(row, link, '\t'))
            throw std::runtime_error("samples.tsv: a row starts with app, answer file and link: " + line);
        // emplace() keeps the first answer when a link is listed twice. The answer files are read
        // here, so a missing one stops the program before it listens.
        answers.emplace(link, read_file(data / "answers" / file));
    }
    return answers;
}

// The comparison is case-sensitive, which is enough for the media route: its pattern admits only
// lower-case letters and digits in the extension.
const char* media_type(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".jpg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".mp4") return "video/mp4";
    if (ext == ".mp3") return "audio/mpeg";
    return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) try {
    const Options options = parse(argc, argv);

    // Blocked before the server's threads exist, so that they inherit the mask and only sigwait() sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    vanteo::test::TestServer server(vanteo::test::KeyPair{options.cert, options.key});
    httplib::Server& routes = server.routes();
    std::mutex log_mutex;
    // httplib calls the logger from its worker threads, so the lock keeps the pieces of one line
    // together.
    routes.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::cout << req.method << ' ' << req.path;
        if (req.has_param("url")) std::cout << " url=" << req.get_param_value("url");
        std::cout << " -> " << res.status << ", " << res.body.size() << " bytes" << std::endl;
    });

    routes.Get("/p/update/d/update/git/raw/master/README.md",
               [&](const httplib::Request&, httplib::Response& res) {
                   res.set_content(options.notice, "text/plain; charset=utf-8");
               });

    const auto answers = load_answers(options.data);
    const std::string unknown = read_file(options.data / "answers" / "unknown.json");
    routes.Get("/video/", [&](const httplib::Request& req, httplib::Response& res) {
        // get_param_value() gives the decoded link, or an empty string when the request has no
        // url; a link that is not in the table gets the text of unknown.json.
        const auto found = answers.find(req.get_param_value("url"));
        // A copy, since the loaded text is shared by concurrent requests and must keep its {media}
        // mark.
        std::string answer = found != answers.end() ? found->second : unknown;
        // Filled in here: with --port 0 the port is known only after start().
        replace_all(answer, "{media}", server.base_url() + "/media");
        res.set_content(answer, "application/json; charset=utf-8");
    });

    const fs::path media = options.data / "media";
    // The name may hold no slash and just one dot, so it names an entry of the media directory
    // itself: `/media/a1.mp4` matches, `/media/x/a1.mp4` does not.
    routes.Get(R"(/media/([A-Za-z0-9_-]+\.[a-z0-9]+))", [&](const httplib::Request& req, httplib::Response& res) {
        const fs::path file = media / req.matches[1].str();
        if (!fs::is_regular_file(file)) {
            res.status = 404;
            return;
        }
        res.set_content(read_file(file), media_type(file));
    });

    server.start(options.port);

    std::cout << "sample service on " << server.base_url() << ", " << answers.size() << " sample links" << std::endl;
    if (!options.port_file.empty()) {
        // Renamed into place, so whoever polls for it never reads half of it.
        const fs::path part = options.port_file.string() + ".part";
        // The temporary stream is closed at the end of this statement, so the port is written out
        // before the rename.
        std::ofstream(part) << server.port() << '\n';
        fs::rename(part, options.port_file);
    }

    int signal = 0;
    sigwait(&stop_signals, &signal);
    // The handlers refer to locals of main(), so the server is stopped before those are destroyed.
    server.stop();
    std::cout << "sample service stopped" << std::endl;
    return 0;
} catch (const std::exception& e) {
    std::cerr << "vanteo_sample_service: " << e.what() << std::endl;
    return 1;
}
