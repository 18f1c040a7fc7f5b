#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vanteo::test {

struct CertSpec {
    std::vector<std::string> dns_names;     // subjectAltName DNS entries
    std::vector<std::string> ip_addresses;  // subjectAltName IP entries, e.g. "127.0.0.1"
    bool self_signed = false;               // signed by its own key instead of the test CA
    bool expired = false;                   // validity entirely in the past
};

/// SAN DNS:localhost and IP:127.0.0.1, the names of a loopback test server.
CertSpec loopback_names();

/// A certificate a client must refuse, and words of the refusal it reports: OpenSSL's, or
/// Schannel's on Windows.
struct UntrustedCert {
    const char* why;
    CertSpec spec;
    const char* refusal;
};
/// Self-signed, expired, and another host's.
const std::vector<UntrustedCert>& untrusted_certs();

/// PEM certificate and unencrypted PEM private key.
struct KeyPair {
    std::filesystem::path cert_file, key_file;
};

/// A throw-away CA with EC P-256 keys, living in a fresh temporary directory.
class Pki {
public:
    /// Creates the directory, the CA and the default server certificate; throws std::runtime_error.
    Pki();
    /// Removes the directory and everything issued into it.
    ~Pki();
    Pki(const Pki&) = delete;
    Pki& operator=(const Pki&) = delete;

    /// PEM of the CA certificate, for CURLOPT_CAINFO.
    const std::filesystem::path& ca_file() const;
    /// loopback_names(), valid now, signed by the CA.
    const KeyPair& server() const;
    /// Writes NAME.crt and NAME.key (CN=NAME) beside the CA; NAME is a plain file stem other
    /// than "ca" or "server". Reissuing a NAME replaces its files. Thread-safe.
    KeyPair issue(const std::string& name, const CertSpec& spec) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// One Pki per test process, made on first use.
const Pki& shared_pki();

/// shared_pki().ca_file() in UTF-8, as Options::ca_file and CURLOPT_CAINFO take it.
std::string shared_ca();

}  // namespace vanteo::test
