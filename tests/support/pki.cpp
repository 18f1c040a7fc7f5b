/*
 * Makes certificates for TLS tests with OpenSSL and writes them as PEM files into one temporary
 * folder. The Pki constructor builds the CA first, since issue() signs with it, and then issues
 * the default server pair through that same method. issue() checks its input, makes a fresh key,
 * lets make_cert() fill and sign the certificate, and writes both files under a mutex. OpenSSL
 * failures go through fail() and become exceptions. Destroying the Impl deletes the folder, so
 * paths handed out last only as long as their Pki.
 */
#include "pki.h"

#include "files.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <stdexcept>

namespace vanteo::test {
namespace {

namespace fs = std::filesystem;

// Turns a C free function into a deleter type, so the handles below release their objects even
// when a later step throws.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

constexpr long kHour = 3600;
constexpr long kDay = 24 * kHour;

// Drains the OpenSSL error queue into the message so the cause is visible
// and stale errors do not surface in a later, unrelated call.
[[noreturn]] void fail(const std::string& what) {
    std::string msg = "test pki: " + what;
    while (unsigned long err = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(err, buf, sizeof buf);
        msg += "; ";
        msg += buf;
    }
    throw std::runtime_error(msg);
}

// OpenSSL reports failure as 0 or a negative number, but success is not always 1: X509_sign
// returns the signature's size, so anything positive passes.
void check(int result, const std::string& what) {
    if (result <= 0) fail(what);
}

PKeyPtr make_key() {
    PKeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("generating a P-256 key");
    return key;
}

void set_random_serial(X509* cert) {
    unsigned char bytes[16];
    check(RAND_bytes(bytes, sizeof bytes), "RAND_bytes");
    // Positive and full length, so it is never zero.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x40);
    BignumPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
    if (!bn) fail("BN_bin2bn");
    if (!BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert))) fail("setting the serial number");
}

NamePtr make_name(const std::string& common_name) {
    NamePtr name(X509_NAME_new());
    if (!name) fail("X509_NAME_new");
    auto add = [&](const char* field, const std::string& value) {
        // The first -1 has OpenSSL measure the value itself, the second appends the entry at the
        // end. OpenSSL refuses a CN above 64 characters, so a longer name fails here.
        check(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0),
              std::string("name entry ") + field + "=" + value);
    };
    add("O", "Vanteo Test");
    add("CN", common_name);
    return name;
}

void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
    if (!ext) fail(std::string("extension ") + OBJ_nid2sn(nid) + "=" + value);
    check(X509_add_ext(cert, ext.get(), -1), std::string("adding extension ") + OBJ_nid2sn(nid));
}

std::string san_value(const CertSpec& spec) {
    std::string out;
    auto append = [&](const char* kind, const std::string& value) {
        // The conf syntax is comma separated; a comma would smuggle in another entry.
        if (value.empty() || value.find(',') != std::string::npos)
            throw std::invalid_argument("test pki: bad subjectAltName entry '" + value + "'");
        if (!out.empty()) out += ',';
        out += kind;
        out += value;
    };
    for (const auto& dns : spec.dns_names) append("DNS:", dns);
    for (const auto& ip : spec.ip_addresses) append("IP:", ip);
    return out;
}

bool full_length_signature(const X509* cert) {
    const ASN1_BIT_STRING* bits = nullptr;
    X509_get0_signature(&bits, nullptr, cert);
    const unsigned char* der = ASN1_STRING_get0_data(bits);
    std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>> sig(d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(bits)));
    if (!sig) fail("reading an ECDSA signature");
    // BN_num_bytes leaves out leading zero bytes, so a value below 2^248 counts as 31 or fewer.
    // The 32 belongs to P-256: another curve in make_key() may need another length here.
    return BN_num_bytes(ECDSA_SIG_get0_r(sig.get())) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(sig.get())) == 32;
}

// Borrowed pointers to the issuer, which must outlive the make_cert() call. Both are null for a
// self-signed certificate, where the subject's own name and key take their place.
struct Signer {
    X509* cert;  // nullptr: self-signed
    EVP_PKEY* key;
};

X509Ptr make_cert(const std::string& common_name, EVP_PKEY* key, const Signer& signer, bool is_ca,
                  bool expired, const std::string& san) {
    X509Ptr cert(X509_new());
    if (!cert) fail("X509_new");
    check(X509_set_version(cert.get(), X509_VERSION_3), "X509_set_version");
    set_random_serial(cert.get());

    // Backdated an hour so small clock differences never make a fresh cert "not yet valid".
    const long not_before = expired ? -30 * kDay : -kHour;
    // An expired certificate ran from 30 days ago to one day ago. The CA lasts longest, 3650 *
    // 86400 = 315,360,000 seconds, which still fits the 32-bit long of Windows.
    const long not_after = expired ? -kDay : (is_ca ? 3650 : 365) * kDay;
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before)) fail("setting notBefore");
    if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after)) fail("setting notAfter");

    NamePtr subject = make_name(common_name);
    check(X509_set_subject_name(cert.get(), subject.get()), "X509_set_subject_name");
    X509_NAME* issuer_name = signer.cert ? X509_get_subject_name(signer.cert) : subject.get();
    check(X509_set_issuer_name(cert.get(), issuer_name), "X509_set_issuer_name");
    check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Two extensions are computed from this context: "hash" reads the subject's public key,
    // "keyid:always" the issuer's key identifier. The public key must therefore be set before the
    // extensions are added, and a self-signed certificate is its own issuer.
    X509V3_set_ctx(&ctx, signer.cert ? signer.cert : cert.get(), cert.get(), nullptr, nullptr, 0);
    if (is_ca) {
        add_ext(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
        // keyCertSign on a self-signed leaf lets OpenSSL report it as self-signed
        // rather than as having an unknown issuer, matching real-world ones.
        add_ext(cert.get(), &ctx, NID_key_usage,
                signer.cert ? "critical,digitalSignature" : "critical,digitalSignature,keyCertSign");
        add_ext(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    }
    add_ext(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (signer.cert) add_ext(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    if (!san.empty()) add_ext(cert.get(), &ctx, NID_subject_alt_name, san);

    // Wine's ECDSA check refuses a valid signature whose r or s is shorter than 32 bytes (about one
    // in 64), so sign again, with fresh randomness, until both have their full length.
    for (int attempt = 0;; ++attempt) {
        // Signing comes last because the signature covers every field set above. Attempts run from
        // 0 to 100, so fail() follows the 101st short signature.
        check(X509_sign(cert.get(), signer.key ? signer.key : key, EVP_sha256()), "signing " + common_name);
        if (full_length_signature(cert.get())) break;
        if (attempt == 100) fail("no full-length signature for " + common_name);
    }
    return cert;
}

BioPtr open_for_write(const fs::path& path) {
    BioPtr bio(BIO_new_file(path_utf8(path).c_str(), "w"));
    if (!bio) fail("opening " + path.string());
    return bio;
}

void write_cert(const fs::path& path, X509* cert) {
    BioPtr bio = open_for_write(path);
    check(PEM_write_bio_X509(bio.get(), cert), "writing " + path.string());
    // A buffered write may fail only when it is flushed, and the deleter reports nothing on
    // closing, so a full disk has to be caught here.
    check(BIO_flush(bio.get()), "flushing " + path.string());
}

void write_key(const fs::path& path, EVP_PKEY* key) {
    BioPtr bio = open_for_write(path);
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
          "writing " + path.string());
    check(BIO_flush(bio.get()), "flushing " + path.string());
}

}  // namespace

CertSpec loopback_names() { return {{"localhost"}, {"127.0.0.1"}}; }

const std::vector<UntrustedCert>& untrusted_certs() {
    // Built once, on the first call. Each entry has a single defect: the first two keep the
    // loopback names, and the third is in date and signed by the CA, so a refusal points at that
    // defect.
    static const std::vector<UntrustedCert> certs = [] {
        CertSpec self_signed = loopback_names(), expired = loopback_names();
        self_signed.self_signed = true;
        expired.expired = true;
#ifdef _WIN32
        return std::vector<UntrustedCert>{{"self-signed", self_signed, "CERT_TRUST_IS_UNTRUSTED_ROOT"},
                                          {"expired", expired, "CERT_TRUST_IS_NOT_TIME_VALID"},
                                          {"another host's", {{"other.example"}, {}}, "failed to match"}};
#else
        return std::vector<UntrustedCert>{{"self-signed", self_signed, "self-signed"},
                                          {"expired", expired, "expired"},
                                          {"another host's", {{"other.example"}, {}}, "subject name"}};
#endif
    }();
    return certs;
}

struct Pki::Impl {
    fs::path dir;
    fs::path ca_file;
    KeyPair server;
    PKeyPtr ca_key;
    X509Ptr ca_cert;
    std::mutex mutex;

    // Runs even when the Pki constructor throws, since impl_ is complete by then. If
    // make_temp_dir() was what threw, dir is empty and nothing is removed.
    ~Impl() {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
};

Pki::Pki() : impl_(std::make_unique<Impl>()) {
    impl_->dir = make_temp_dir("vanteo-pki");
    impl_->ca_key = make_key();
    impl_->ca_cert = make_cert("Vanteo Test CA", impl_->ca_key.get(), Signer{nullptr, nullptr}, true, false, "");
    impl_->ca_file = impl_->dir / "ca.crt";
    write_cert(impl_->ca_file, impl_->ca_cert.get());

    // issue() accepts the name "server" only while server.cert_file is empty, as it is until this
    // assignment is done.
    impl_->server = issue("server", loopback_names());
}

Pki::~Pki() = default;

const std::filesystem::path& Pki::ca_file() const { return impl_->ca_file; }
const KeyPair& Pki::server() const { return impl_->server; }

KeyPair Pki::issue(const std::string& name, const CertSpec& spec) const {
    // "ca" and "server" would overwrite files that servers and clients already point at.
    const bool reserved = name == "ca" || (name == "server" && !impl_->server.cert_file.empty());
    if (reserved || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::invalid_argument("test pki: unusable certificate name '" + name + "'");
    const std::string san = san_value(spec);

    // Keeps two calls with the same name from mixing their files, which could pair one call's
    // certificate with the other's key.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    PKeyPtr key = make_key();
    const Signer signer = spec.self_signed ? Signer{nullptr, nullptr}
                                           : Signer{impl_->ca_cert.get(), impl_->ca_key.get()};
    X509Ptr cert = make_cert(name, key.get(), signer, false, spec.expired, san);

    KeyPair pair{impl_->dir / (name + ".crt"), impl_->dir / (name + ".key")};
    write_cert(pair.cert_file, cert.get());
    write_key(pair.key_file, key.get());
    return pair;
}

const Pki& shared_pki() {
    // A local static is built by the first caller while other threads wait, and tried again if the
    // constructor threw. It is destroyed at normal process exit, which removes the folder.
    static const Pki pki;
    return pki;
}

std::string shared_ca() { return path_utf8(shared_pki().ca_file()); }

}  // namespace vanteo::test
