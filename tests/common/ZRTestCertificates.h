// Test certificates made with the openssl tool: a self-signed one, and a
// server certificate signed by a test authority that a client can trust.
#pragma once

#include <string>
#include <vector>

#include "ZRTestSupport.h"

namespace zr::test {

// A self-signed certificate and its key for CN=<name> (also a subject
// alternative name) in a new folder; a pass phrase encrypts the key.
struct TestCertificate {
  std::string dir, cert, key;
  explicit TestCertificate(const std::string& name = "localhost", const std::string& passPhrase = "") {
    dir = MakeTempDir("cert");
    cert = dir + "/server.cert";
    key = dir + "/server.key";
    std::vector<std::string> argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                      "-subj", "/CN=" + name, "-addext", "subjectAltName=DNS:" + name,
                                      "-days", "2", "-keyout", key, "-out", cert};
    if (passPhrase.empty())
      argv.push_back("-nodes");
    else {
      argv.push_back("-passout");
      argv.push_back("pass:" + passPhrase);
    }
    Run(argv, {}, 60000);
  }
};

// A certificate authority and a server certificate it signed for a name,
// in a new folder (ca.cert is what a client trusts).
struct SignedCertificate {
  std::string dir, ca, caKey, cert, key;
  explicit SignedCertificate(const std::string& name) {
    dir = MakeTempDir("ca");
    ca = dir + "/ca.cert";
    caKey = dir + "/ca.key";
    cert = dir + "/server.cert";
    key = dir + "/server.key";
    std::string request = dir + "/server.csr", extensions = dir + "/ext.cnf";
    WriteFile(extensions, "subjectAltName=DNS:" + name + "\n");
    Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Test CA", "-days", "2",
         "-keyout", caKey, "-out", ca},
        {}, 60000);
    Run({"/usr/bin/openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", key,
         "-out", request},
        {}, 60000);
    Run({"/usr/bin/openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-days",
         "2", "-extfile", extensions, "-out", cert},
        {}, 60000);
  }
};

}  // namespace zr::test
