#include "test_server.h"

#include "files.h"

#include <csignal>
#include <stdexcept>

namespace vanteo::test {
namespace {

std::unique_ptr<httplib::Server> make_tls_server(const KeyPair& cert) {
    auto server = std::make_unique<httplib::SSLServer>(path_utf8(cert.cert_file).c_str(), path_utf8(cert.key_file).c_str());
    if (!server->is_valid())
        throw std::runtime_error("test server: cannot load " + path_utf8(cert.cert_file) + " / " + path_utf8(cert.key_file));
    return server;
}

}  // namespace

TestServer::TestServer(bool tls)
    : tls_(tls),
      server_(tls ? make_tls_server(shared_pki().server()) : std::make_unique<httplib::Server>()) {
    configure();
}

TestServer::TestServer(const KeyPair& cert) : tls_(true), server_(make_tls_server(cert)) { configure(); }

TestServer::~TestServer() { stop(); }

void TestServer::configure() {
#ifdef _WIN32
    // A port held by another socket must be refused; Windows' SO_REUSEADDR would let us take it.
    server_->set_socket_options([](socket_t sock) {
        BOOL yes = TRUE;
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
#else
    // httplib writes with plain send()/SSL_write, so a client hanging up would
    // otherwise raise SIGPIPE and end the whole test binary.
    std::signal(SIGPIPE, SIG_IGN);

    // httplib's default adds SO_REUSEPORT, with which a second server binds a port already taken and
    // the two share its connections; a fixed port must be refused while another holds it.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
#endif

    // Without it a response written in two pieces (head, then body) waits for the client's delayed
    // acknowledgement of the first: some 40 ms per request on loopback.
    server_->set_tcp_nodelay(true);
    server_->set_read_timeout(std::chrono::seconds(2));
    server_->set_write_timeout(std::chrono::seconds(5));
    // An idle keep-alive connection holds a worker until this expires, and stop() joins the workers.
    server_->set_keep_alive_timeout(1);
    // Each open connection occupies a worker, stalled ones included; the default of
    // about one per core is easily exhausted by a test of parallel downloads.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
}

httplib::Server& TestServer::routes() { return *server_; }

int TestServer::bind(int port) {
    if (bound_) throw std::logic_error("test server: bound twice");
    bound_ = true;
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else if (server_->bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1:" + std::to_string(port));
    return port_;
}

void TestServer::start() { start(0); }

void TestServer::start(int port) {
    if (started_) throw std::logic_error("test server: start() called twice");
    started_ = true;
    if (!bound_) bind(port);

    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listen_returned_ = true;
    });
    // The socket already accepts into its backlog, but stop() only works once the
    // accept loop runs, so wait for that.
    while (!server_->is_running()) {
        if (listen_returned_) {
            thread_.join();
            throw std::runtime_error("test server: listening failed on port " + std::to_string(port_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TestServer::stop() {
    stopping_ = true;
    release();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

int TestServer::port() const { return port_; }

std::string TestServer::host() const {
#ifdef _WIN32
    // curl's Schannel checks a certificate's DNS names only, never an IP address entry.
    return "localhost:" + std::to_string(port_);
#else
    return "127.0.0.1:" + std::to_string(port_);
#endif
}

std::string TestServer::base_url() const { return (tls_ ? "https://" : "http://") + host(); }

bool TestServer::stall(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return released_cv_.wait_for(lock, limit, [this] { return released_; });
}

void TestServer::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    released_cv_.notify_all();
}

bool TestServer::stopping() const { return stopping_; }

}  // namespace vanteo::test
