#include "support/TestTls.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// An EC P-256 key and a certificate for it, made once with OpenSSL: subject
// and alternative name 127.0.0.1, its own issuer (a CA for server use),
// valid from 2000 to 9999, so that no clock makes it expire.
const char* const Key = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgx46hHlBaFA1I5XaD
ZVcCKFhF3geIxwJ/xLUdSRNPD9ehRANCAATjrRvVvJbqKzS1dp58IpLYRq2TfDY8
urJeoVkSoBcdwEPtqkOriXHHC7IO/1oPIepTtzgedLcq2bBXISAcuDnX
-----END PRIVATE KEY-----
)";
const char* const Cert = R"(-----BEGIN CERTIFICATE-----
MIIBYTCCAQigAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w
LjEwIBcNMDAwMTAxMDAwMDAwWhgPOTk5OTEyMzEyMzU5NTlaMBQxEjAQBgNVBAMM
CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABOOtG9W8luorNLV2
nnwikthGrZN8Njy6sl6hWRKgFx3AQ+2qQ6uJcccLsg7/Wg8h6lO3OB50tyrZsFch
IBy4OdejSTBHMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgKEMBMGA1Ud
JQQMMAoGCCsGAQUFBwMBMA8GA1UdEQQIMAaHBH8AAAEwCgYIKoZIzj0EAwIDRwAw
RAIgOP4IELXVZZNuLcA3o55JVQ6mbcxZuIB7Q5lXVjBnuD0CIFStggMajvLZ5Eia
OE1glXxmB8kd2I15oG2q9gz87Dll
-----END CERTIFICATE-----
)";

void WritePem(const std::string& path, const char* pem) {
    std::ofstream file(path);
    if (!(file << pem && file.flush()))
        throw std::runtime_error("TTestTls: cannot write " + path);
}

} // namespace

TTestTls::TTestTls() {
    if (!dir_.isValid())
        throw std::runtime_error("TTestTls: no temporary folder");
    WritePem(KeyFile(), Key);
    WritePem(CertFile(), Cert);
    if (const char* old = std::getenv("SSL_CERT_FILE")) {
        hadBundle_ = true;
        bundle_ = old;
    }
    ::setenv("SSL_CERT_FILE", CertFile().c_str(), 1);
    ::unsetenv("CURL_CA_BUNDLE");
}

TTestTls::~TTestTls() {
    if (hadBundle_)
        ::setenv("SSL_CERT_FILE", bundle_.c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

std::string TTestTls::CertFile() const {
    return dir_.filePath(QStringLiteral("cert.pem")).toStdString();
}

std::string TTestTls::KeyFile() const {
    return dir_.filePath(QStringLiteral("key.pem")).toStdString();
}
