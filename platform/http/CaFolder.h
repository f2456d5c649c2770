#pragma once
// The certificates of a CA folder (Android's /system/etc/security/cacerts) as one PEM
// text for libcurl: such a folder's files are named by a subject hash that OpenSSL's
// folder lookup does not compute (Android uses the older one), so the folder alone
// would trust nothing.
#include <memory>
#include <string>

namespace ORB::Platform {

// Every "CERTIFICATE" PEM block of the folder's files, in file-name order. Read once per
// folder and process (a system folder does not change while an app runs); empty when
// the folder cannot be read or holds none.
std::shared_ptr<const std::string> CaFolderCertificates(const std::string& folder);

}  // namespace ORB::Platform
