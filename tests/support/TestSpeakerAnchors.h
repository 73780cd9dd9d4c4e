#pragma once

// Six test anchors standing in for the ones the library ships (same names,
// "NodraProd1" to "NodraDev3"), written as a resource bundle in a temporary folder,
// and speaker identities issued under them that name the speaker's serial number, as
// speaker certificates do. A speaker session reads its anchors from bundle().

#include "Resources/ResourceBundle.h"

#include "TestCertificates.h"

#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace TestSupport {

class TestSpeakerAnchors {
public:
    // Where a speaker's certificate names its serial number.
    enum class SerialPlace { commonName, alternativeName };

    TestSpeakerAnchors();
    ~TestSpeakerAnchors();

    ResourceBundle bundle() const;
    // One of the six, by name.
    const TestCertificateAuthority& anchor(const QString& name) const;

    // A speaker's identity under the named anchor: valid for 127.0.0.1, its leaf
    // naming the serial number (as the common name, or as a DNS subject alternative
    // name beside the common name "Nodra").
    TestIdentity issueSpeakerIdentity(const QString& serialNumber,
                                      const QString& anchorName = QStringLiteral("NodraDev1"),
                                      SerialPlace place = SerialPlace::commonName,
                                      const CertificateValidity& validity = {}) const;

    // Takes one anchor file away, or replaces it with bytes that are no certificate.
    void removeAnchorFile(const QString& name) const;
    void damageAnchorFile(const QString& name) const;

private:
    QString filePath(const QString& name) const;

    // Holds certificates only, so no log scan on removal (a process-wide set of
    // anchors goes away after the test harness).
    QTemporaryDir m_folder;
    QHash<QString, std::shared_ptr<TestCertificateAuthority>> m_anchors;
};

} // namespace TestSupport
