#include "test_server.h"

#include "files.h"

#include <csignal>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace vanteo::test {

// The TLS connections that clients keep open. A worker that waits for a kept connection's next
// request holds stop() for the keep-alive time, and clients keep their connections: stop() shuts them
// down instead. Wine does not wake that wait for a socket its own process shut down, so there a kept
// connection still holds stop() until the keep-alive time is up.
class TestServer::Kept {
public:
    // Called by OpenSSL for each connection that has completed its handshake.
    static void on_state(const SSL* ssl, int where, int) {
        if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
        auto* kept = static_cast<Kept*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        SSL* mutable_ssl = const_cast<SSL*>(ssl);
        if (SSL_get_ex_data(mutable_ssl, index())) return;
        SSL_set_ex_data(mutable_ssl, index(), kept);
        std::lock_guard<std::mutex> lock(kept->mutex_);
        kept->sockets_.insert(SSL_get_fd(ssl));
    }

    void end_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const int socket : sockets_) shutdown(static_cast<socket_t>(socket), kBoth);
    }

private:
#ifdef _WIN32
    static constexpr int kBoth = SD_BOTH;
#else
    static constexpr int kBoth = SHUT_RDWR;
#endif

    // httplib frees a connection's SSL before it closes the socket, so a socket is forgotten while
    // its number is still its own; end_all() holds the lock meanwhile.
    static int index() {
        static const int index = SSL_get_ex_new_index(
            0, nullptr, nullptr, nullptr, [](void* parent, void* kept, CRYPTO_EX_DATA*, int, long, void*) {
                if (!kept) return;
                auto& self = *static_cast<Kept*>(kept);
                std::lock_guard<std::mutex> lock(self.mutex_);
                self.sockets_.erase(SSL_get_fd(static_cast<SSL*>(parent)));
            });
        return index;
    }

    std::mutex mutex_;
    std::set<int> sockets_;
};

namespace {

std::unique_ptr<httplib::Server> make_tls_server(const KeyPair& cert) {
    auto server = std::make_unique<httplib::SSLServer>(path_utf8(cert.cert_file).c_str(), path_utf8(cert.key_file).c_str());
    if (!server->is_valid())
        throw std::runtime_error("test server: cannot load " + path_utf8(cert.cert_file) + " / " + path_utf8(cert.key_file));
    return server;
}

// How long a connection waits for its next request, its first one included: 1 s, or what
// VANTEO_TEST_KEEP_ALIVE_SECONDS says. The 32-bit tests' emulated machine (scripts/windows/guest-x86)
// sets more: a client there may take over a second from its handshake to its first request.
time_t keep_alive_seconds() {
    const char* setting = std::getenv("VANTEO_TEST_KEEP_ALIVE_SECONDS");
    const int seconds = setting ? std::atoi(setting) : 0;
    return seconds > 0 ? seconds : 1;
}

}  // namespace

std::time_t TestServer::keep_alive() { return keep_alive_seconds(); }

namespace {

SSL_CTX* context_of(httplib::Server& server) {
    auto* tls = dynamic_cast<httplib::SSLServer*>(&server);
    return tls ? tls->ssl_context() : nullptr;
}

// The server's pool of workers, counting what it is handed and what it has done: one task per
// accepted connection, which ends once the connection is closed.
class CountingQueue : public httplib::TaskQueue {
public:
    CountingQueue(std::atomic<int>& accepted, std::function<void()> ended)
        : accepted_(accepted), ended_(std::move(ended)) {}
    void enqueue(std::function<void()> task) override {
        ++accepted_;
        pool_.enqueue([this, task = std::move(task)] {
            task();
            ended_();
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    std::atomic<int>& accepted_;
    std::function<void()> ended_;
    // Each open connection occupies a worker, stalled ones included; the default of about one per
    // core is easily exhausted by a test of parallel downloads.
    httplib::ThreadPool pool_{32};
};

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
    server_->set_keep_alive_timeout(keep_alive_seconds());
    server_->new_task_queue = [this] {
        return new CountingQueue(accepted_, [this] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++ended_;
            }
            ended_cv_.notify_all();
        });
    };
    if (SSL_CTX* context = context_of(*server_)) {
        kept_ = std::make_unique<Kept>();
        SSL_CTX_set_app_data(context, kept_.get());
        SSL_CTX_set_info_callback(context, &Kept::on_state);
    }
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
        if (kept_) kept_->end_all();
        thread_.join();
    }
}

int TestServer::port() const { return port_; }

int TestServer::accepted() const { return accepted_; }

int TestServer::ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

bool TestServer::wait_until_ended(int connections, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_cv_.wait_for(lock, limit, [&] { return ended_ >= connections; });
}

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

void TestServer::answer_ranges_itself(const httplib::Request& req) {
    // httplib hands its handlers a request it owns and reads its parsed ranges back afterwards.
    const_cast<httplib::Request&>(req).ranges.clear();
}

void Gate::arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    arrived_ = open_ = timed_out_ = false;
}

void Gate::pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++requests_;
    if (!armed_) return;
    armed_ = false;
    arrived_ = true;
    changed_.notify_all();
    timed_out_ = !changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
}

bool Gate::wait_for_arrival() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_; });
}

void Gate::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
}

int Gate::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool Gate::timed_out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timed_out_;
}

}  // namespace vanteo::test
