/*
 * Writes six freshly made root authorities, in DER, into a subfolder of a temporary folder and
 * keeps them in memory to issue speaker identities. The constructor throws when the folder or any
 * file cannot be made. removeAnchorFile and damageAnchorFile alter those files in place, while the
 * authorities in memory stay intact.
 */
#include "TestSpeakerAnchors.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace TestSupport {

namespace {

const char* const subdirectory = "Nodra Certificates";
const char* const names[] = { "NodraProd1", "NodraProd2", "NodraProd3", "NodraDev1", "NodraDev2", "NodraDev3" };

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed open or a short write throws.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("test speaker anchors: cannot write an anchor file");
}

} // namespace

TestSpeakerAnchors::TestSpeakerAnchors()
{
    // Throws when the temporary folder was not made or the subfolder cannot be created.
    if (!m_folder.isValid() || !QDir(m_folder.path()).mkpath(QLatin1String(subdirectory)))
        throw std::runtime_error("test speaker anchors: cannot make the folder");
    for (const char* name : names) {
        const QString text = QLatin1String(name);
        // Held through shared_ptr because the authority is move-only and QHash needs copyable
        // values.
        auto anchor = std::make_shared<TestCertificateAuthority>(text);
        writeFile(filePath(text), anchor->certificate().toDer());
        m_anchors.insert(text, std::move(anchor));
    }
}

TestSpeakerAnchors::~TestSpeakerAnchors() = default;

ResourceBundle TestSpeakerAnchors::bundle() const
{
    return ResourceBundle(m_folder.path());
}

const TestCertificateAuthority& TestSpeakerAnchors::anchor(const QString& name) const
{
    const auto found = m_anchors.constFind(name);
    // A name outside the six throws std::invalid_argument.
    if (found == m_anchors.cend())
        throw std::invalid_argument("test speaker anchors: no such anchor");
    return **found;
}

TestIdentity TestSpeakerAnchors::issueSpeakerIdentity(const QString& serialNumber, const QString& anchorName,
                                                      SerialPlace place, const CertificateValidity& validity) const
{
    if (place == SerialPlace::commonName)
        return anchor(anchorName).issueServerIdentity(serialNumber, validity);
    return anchor(anchorName).issueServerIdentity(QStringLiteral("Nodra"), validity, "serverAuth", { serialNumber });
}

void TestSpeakerAnchors::removeAnchorFile(const QString& name) const
{
    // The result is ignored, so removing a file that is already missing does nothing.
    QFile::remove(filePath(name));
}

void TestSpeakerAnchors::damageAnchorFile(const QString& name) const
{
    writeFile(filePath(name), "not a certificate");
}

QString TestSpeakerAnchors::filePath(const QString& name) const
{
    // The file is <name>.der inside the subfolder; the constructor, remove and damage all use this
    // path.
    return m_folder.filePath(QLatin1String(subdirectory) + u'/' + name + QStringLiteral(".der"));
}

} // namespace TestSupport
